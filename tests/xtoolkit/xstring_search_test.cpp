/*
 * These tests pin how XString searches, replaces, compares, folds and quotes text. Positions count
 * from 1, with 0 for not found, and the comparisons return -1, 0 or 1. Table rows feed the same
 * calls, and the failure message names the text concerned. The natural order and the accent table
 * go together: an accented letter sorts directly by the base letter it folds to.
 */
#include "xtoolkit/xstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

TEST(XStringSearch, Find)
{
    XString s(L"abcABCabc");
    // A start outside 1 to 9 gives 0, even for empty text; it is not moved into range. Within
    // range, an empty or null text is found at start itself. Searching "abc" from 2 finds 7
    // exactly, but 4 with noCase.
    struct Case {
        const wchar_t* text;
        int start;
        bool noCase;
        int expected;
    } cases[] = {
        {L"abc", 1, false, 1},   {L"abc", 2, false, 7},   {L"abc", 2, true, 4},   {L"ABC", 1, false, 4},
        {L"bca", 1, true, 2},    {L"c", 9, false, 9},     {L"abc", 8, false, 0},  {L"abcd", 1, false, 0},
        {L"abc", 0, false, 0},   {L"abc", 10, false, 0},  {L"abc", -1, false, 0}, {L"", 5, false, 5},
        {L"", 0, false, 0},      {L"", 10, false, 0},     {nullptr, 3, false, 3}, {L"abcABCabc", 1, false, 1},
        {L"abcABCabcX", 1, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.Find(c.text, c.start, c.noCase), c.expected)
            << ::testing::PrintToString(c.text ? c.text : L"(null)") << " from " << c.start;
    EXPECT_EQ(s.Find(L'B'), 5);
    EXPECT_EQ(s.Find(L'B', 6), 0);
    EXPECT_EQ(XString().Find(L""), 0);
    EXPECT_EQ(XString().Find(L'a'), 0);
}

TEST(XStringSearch, ReverseFindAndFindLast)
{
    XString s(L"a\\b\\c");
    EXPECT_EQ(s.ReverseFind(L'\\'), 4);
    // The second argument is where the backward search begins: from 3 the backslash at 4 is out of
    // reach and the one at 2 is found. A start of 0 or beyond the text gives 0.
    EXPECT_EQ(s.ReverseFind(L'\\', 3), 2);
    EXPECT_EQ(s.ReverseFind(L'\\', 1), 0);
    EXPECT_EQ(s.ReverseFind(L'a', 5), 1);
    EXPECT_EQ(s.ReverseFind(L'a', 6), 0);
    EXPECT_EQ(s.ReverseFind(L'a', 0), 0);
    EXPECT_EQ(XString().ReverseFind(L'a'), 0);

    // Matches may overlap, so "aa" is last found at 2 in "aaa". Empty text is found at the last
    // character, 3 in "abc", which makes it 0 in an empty string.
    struct Case {
        const wchar_t* text;
        const wchar_t* find;
        bool noCase;
        int expected;
    } cases[] = {
        {L"aaa", L"aa", false, 2}, {L"abcabc", L"bc", false, 5}, {L"abcABC", L"bc", true, 5},
        {L"abcABC", L"bc", false, 2}, {L"abc", L"x", false, 0}, {L"abc", L"abcd", false, 0},
        {L"abc", L"", false, 3},   {L"", L"", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XString(c.text).FindLast(c.find, c.noCase), c.expected) << ::testing::PrintToString(c.text);
}

TEST(XStringSearch, StartsAndEndsWith)
{
    XString s(L"report.TXT");
    EXPECT_TRUE(s.EndsWith(L".TXT"));
    EXPECT_FALSE(s.EndsWith(L".txt"));
    EXPECT_TRUE(s.EndsWith(L".txt", true));
    EXPECT_TRUE(s.EndsWith(L""));
    EXPECT_TRUE(s.EndsWith(nullptr));
    EXPECT_TRUE(s.EndsWith(L"report.TXT"));
    // A suffix longer than the text must fail on its length, before a comparison could start ahead
    // of the buffer.
    EXPECT_FALSE(s.EndsWith(L"xreport.TXT"));
    EXPECT_TRUE(XString().EndsWith(L""));
    EXPECT_FALSE(XString().EndsWith(L"a"));
    EXPECT_TRUE(s.StartsWith(L"rep"));
    EXPECT_TRUE(s.StartsWith(L"REP", true));
    EXPECT_FALSE(s.StartsWith(L"REP"));
    EXPECT_TRUE(s.StartsWith(L""));
    EXPECT_FALSE(XString(L"re").StartsWith(L"rep"));
}

TEST(XStringSearch, Replace)
{
    // The scan resumes after each match: in "xyxyx" the first three characters become Z, and the
    // remaining "yx" is no match, so the count is 1. An empty or null find changes nothing, and a
    // null replacement deletes the match.
    struct Case {
        const wchar_t* text;
        const wchar_t* find;
        const wchar_t* replacement;
        bool noCase;
        const wchar_t* expected;
        int count;
    } cases[] = {
        {L"aaa", L"a", L"aa", false, L"aaaaaa", 3},  // inserted text is not searched again
        {L"a.b.c", L".", L"\\", false, L"a\\b\\c", 2},
        {L"abcABC", L"b", L"x", false, L"axcABC", 1},
        {L"abcABC", L"b", L"x", true, L"axcAxC", 2},
        {L"aAaA", L"aa", L"-", true, L"--", 2},
        {L"xyxyx", L"xyx", L"Z", false, L"Zyx", 1},
        {L"remove me", L" me", L"", false, L"remove", 1},
        {L"remove me", L" me", nullptr, false, L"remove", 1},
        {L"abc", L"", L"x", false, L"abc", 0},
        {L"abc", nullptr, L"x", false, L"abc", 0},
        {L"abc", L"abc", L"", false, L"", 1},
        {L"", L"a", L"b", false, L"", 0},
        {L"%1 and %1", L"%1", L"%1%1", false, L"%1%1 and %1%1", 2},
    };
    for (const Case& c : cases) {
        XString s(c.text);
        EXPECT_EQ(s.Replace(c.find, c.replacement, c.noCase), c.count) << ::testing::PrintToString(c.text);
        EXPECT_STREQ(s.GetBuffer(), c.expected) << ::testing::PrintToString(c.text);
        EXPECT_EQ(s.GetLength(), std::wcslen(c.expected) + 1);
    }
}

TEST(XStringSearch, ReplaceWithOwnText)
{
    XString s(L"abcabc");
    // find points into the buffer being rewritten, so its characters must stay intact until the
    // last match is done. The same holds for the replacement in the two calls below.
    s.Replace(s.GetBuffer() + 3, L"-");  // find is "abc", this string's own tail
    EXPECT_STREQ(s.GetBuffer(), L"--");
    XString t(L"xy");
    t.Replace(L"y", t.GetBuffer());
    EXPECT_STREQ(t.GetBuffer(), L"xxy");
    XString u(L"ab");
    u.Replace(u.GetBuffer(), u.GetBuffer());
    EXPECT_STREQ(u.GetBuffer(), L"ab");
}

TEST(XStringCompare, Compare)
{
    // max selects the mode: 0 compares whole texts, 0xFFFFFFFF asks whether a begins with b, and 3
    // looks at three units, so "abcX" equals "abcY". Null is not symmetric: as a it is the empty
    // text, but as b it sorts below even that. With noCase, "[" (0x5B) sorts before "a" (0x61);
    // folding to upper case would reverse this, as A is 0x41.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        uint32_t max;
        bool noCase;
        int expected;
    } cases[] = {
        {L"abc", L"ab", 0xFFFFFFFFu, false, 0},  // abc begins with ab
        {L"ab", L"abc", 0xFFFFFFFFu, false, -1},
        {L"abc", L"", 0xFFFFFFFFu, false, 1},    // empty b: whole-text compare
        {L"", L"", 0xFFFFFFFFu, false, 0},
        {L"B", L"a", 0, true, 1},
        {L"ABC", L"abc", 0, true, 0},
        {L"ABC", L"abc", 0, false, -1},
        {L"abc", L"abc", 0, false, 0},
        {L"abc", L"abd", 0, false, -1},
        {L"abd", L"abc", 0, false, 1},
        {L"ab", L"abc", 0, false, -1},
        {L"abc", L"ab", 0, false, 1},
        {L"abcX", L"abcY", 3, false, 0},
        {L"abX", L"abcY", 3, false, -1},
        {L"ab", L"abc", 3, false, -1},
        {L"\x00E9", L"z", 0, false, 1},          // unsigned 16-bit units
        {L"\xFFFF", L"\x0001", 0, false, 1},
        {L"[", L"a", 0, true, -1},               // ASCII lowering only of A-Z
        {L"abc", nullptr, 0, false, 1},
        {L"", nullptr, 0, false, 1},
        {nullptr, L"", 0, false, 0},             // a null first text is the empty text
        {nullptr, L"a", 0, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XString::Compare(c.a, c.b, c.max, c.noCase), c.expected)
            << ::testing::PrintToString(c.a ? c.a : L"(null)") << " vs "
            << ::testing::PrintToString(c.b ? c.b : L"(null)") << " max " << c.max << " noCase " << c.noCase;
        EXPECT_EQ(XString::Differs(c.a, c.b, c.max, c.noCase), c.expected != 0);
    }
    EXPECT_EQ(XString::Compare(L"abc", L"ab", static_cast<uint32_t>(-1)), 0);
    EXPECT_TRUE(XString::Equals(L"abc", L"abc"));
    EXPECT_FALSE(XString::Equals(L"abc", L"ABC"));
    EXPECT_TRUE(XString::Equals(nullptr, L""));
    EXPECT_TRUE(XString::EqualsNoCase(L"abc", L"ABC"));
    EXPECT_FALSE(XString::EqualsNoCase(L"abc", L"ABCD"));
    EXPECT_TRUE(XString(L"x") == L"x");
    EXPECT_TRUE(XString(L"x") != XString(L"y"));
    EXPECT_TRUE(XString(L"a") < XString(L"b"));
}

// Whole, exact comparisons go four units at a time over aligned texts: a difference or an end at each
// place of a word, with the texts aligned and not.
TEST(XStringCompare, CompareAtEveryUnitOfAWord)
{
    // A shift of one unit takes a text off its 16-byte alignment, so the four combinations cover
    // both, one or neither text aligned. With at from 0 to 11, each place in the first three
    // four-unit words gets a turn.
    for (int shiftA = 0; shiftA < 2; ++shiftA) {
        for (int shiftB = 0; shiftB < 2; ++shiftB) {
            for (int at = 0; at < 12; ++at) {
                alignas(16) wchar_t bufferA[32];
                alignas(16) wchar_t bufferB[32];
                wchar_t* a = bufferA + shiftA;
                wchar_t* b = bufferB + shiftB;
                for (int i = 0; i < 20; ++i)
                    a[i] = b[i] = static_cast<wchar_t>(L'a' + i);
                a[20] = b[20] = 0;
                EXPECT_EQ(XString::Compare(a, b), 0);
                // The tilde is above the letters used, a to t, so b becomes the greater text.
                b[at] = L'~';
                EXPECT_EQ(XString::Compare(a, b), -1) << at << " shifts " << shiftA << shiftB;
                EXPECT_EQ(XString::Compare(b, a), 1) << at;
                b[at] = 0;
                EXPECT_EQ(XString::Compare(a, b), 1) << at;
                EXPECT_EQ(XString::Compare(b, a), -1) << at;
                // Both end here; what follows the ends differs and does not count.
                a[at] = 0;
                // b keeps a letter here, so two words can differ although the texts are equal. A
                // word comparison has to look for the terminator before it relies on a difference.
                a[at + 1] = L'#';
                EXPECT_EQ(XString::Compare(a, b), 0) << at;
                EXPECT_EQ(XString::Compare(b, a), 0) << at;
            }
        }
    }
}

TEST(XStringCompare, CompareNatural)
{
    // A run of digits compares by value without its leading zeros, so "a007b" equals "a7b". The
    // long numbers do not fit in 64 bits; the one with more digits is greater. Letters compare by
    // folded form, and between equal folds the raw unit decides at once, not as a late tie-break:
    // an accented e followed by a sorts after "eb".
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    } cases[] = {
        {L"file9", L"file10", -1},
        {L"file10", L"file9", 1},
        {L"a007b", L"a7b", 0},
        {L"a7b", L"a007c", -1},
        {L"Abc", L"abc", -1},
        {L"abc", L"Abc", 1},
        {L"e", L"\x00E9", -1},
        {L"\x00E9", L"f", -1},
        {L"\x00E9", L"e", 1},
        {L"\x00E9" L"a", L"eb", 1},               // raw units decide at the first position
        {L"x2y", L"x2z", -1},
        {L"x12", L"x012", 0},
        {L"x", L"x1", -1},
        {L"", L"", 0},
        {L"", L"a", -1},
        {nullptr, L"", 0},
        {L"a", nullptr, 1},
        {L"track 2 - b", L"track 10 - a", -1},
        {L"99999999999999999999999", L"100000000000000000000000", -1},  // longer than 64 bits
        {L"file_", L"filea", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XString::CompareNatural(c.a, c.b), c.expected)
            << ::testing::PrintToString(c.a ? c.a : L"(null)") << " vs "
            << ::testing::PrintToString(c.b ? c.b : L"(null)");

    std::vector<std::wstring> names = {L"file10", L"File2", L"file1", L"f\x00EFle3", L"file2", L"file"};
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return XString::CompareNatural(a.c_str(), b.c_str()) < 0;
    });
    // "File2" comes before the shorter "file" because F is below f and the first position decides.
    // The accented name is last for the same reason: its second unit folds to i, but its raw value
    // 0xEF is above i.
    std::vector<std::wstring> expected = {L"File2", L"file", L"file1", L"file2", L"file10", L"f\x00EFle3"};
    EXPECT_EQ(names, expected);
}

TEST(XStringCompare, AccentTable)
{
    struct Row {
        wchar_t base;
        std::vector<wchar_t> chars;
    } rows[] = {
        {L'A', {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0x100, 0x102, 0x104}},
        {L'C', {0xC7, 0x106, 0x108, 0x10A, 0x10C}},
        {L'D', {0x10E, 0x110}},
        {L'E', {0xC8, 0xC9, 0xCA, 0xCB, 0x112, 0x114, 0x116, 0x118, 0x11A}},
        {L'G', {0x11C, 0x11E, 0x120, 0x122}},
        {L'I', {0xCC, 0xCD, 0xCE, 0xCF, 0x128, 0x12A, 0x12C, 0x12E, 0x130}},
        {L'J', {0x134}},
        {L'K', {0x136}},
        {L'L', {0x139, 0x13B, 0x13D, 0x13F, 0x141}},
        {L'N', {0xD1, 0x143, 0x145, 0x147, 0x14A}},
        {L'O', {0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0x14C, 0x14E, 0x150}},
        {L'R', {0x154, 0x156, 0x158}},
        {L'S', {0x15A, 0x15C, 0x15E, 0x160}},
        {L'T', {0x162, 0x164, 0x166}},
        {L'U', {0xD9, 0xDA, 0xDB, 0xDC, 0x168, 0x16A, 0x16C, 0x16E, 0x170, 0x172}},
        {L'W', {0x174}},
        {L'Y', {0xDD, 0x176, 0x178}},
        {L'Z', {0x179, 0x17B, 0x17D}},
        {L'a', {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0x101, 0x103, 0x105}},
        {L'c', {0xE7, 0x107, 0x109, 0x10B, 0x10D}},
        {L'd', {0x10F, 0x111}},
        {L'e', {0xE8, 0xE9, 0xEA, 0xEB, 0x113, 0x115, 0x117, 0x119, 0x11B}},
        {L'g', {0x11D, 0x11F, 0x121, 0x123}},
        {L'i', {0xEC, 0xED, 0xEE, 0xEF, 0x129, 0x12B, 0x12D, 0x12F, 0x131}},
        {L'j', {0x135}},
        {L'k', {0x137}},
        {L'l', {0x13A, 0x13C, 0x13E, 0x140, 0x142}},
        {L'n', {0xF1, 0x144, 0x146, 0x148, 0x149, 0x14B}},
        {L'o', {0xF0, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0x14D, 0x14F, 0x151}},
        {L'r', {0x155, 0x157, 0x159}},
        {L's', {0x15B, 0x15D, 0x15F, 0x161}},
        {L't', {0x163, 0x165, 0x167}},
        {L'u', {0xF9, 0xFA, 0xFB, 0xFC, 0x169, 0x16B, 0x16D, 0x16F, 0x171, 0x173}},
        {L'w', {0x175}},
        {L'y', {0xFD, 0x177}},
        {L'z', {0x17A, 0x17C, 0x17E}},
    };
    std::vector<bool> listed(0x10000, false);
    size_t pairs = 0;
    for (const Row& row : rows) {
        for (wchar_t ch : row.chars) {
            EXPECT_EQ(XString::FoldAccent(ch), row.base) << std::hex << int(ch);
            // FoldLower gives the accent fold in lower case; ASCII cases lie 32 apart, so 0xC0
            // folds to A and then to a.
            wchar_t lower = row.base >= L'A' && row.base <= L'Z' ? wchar_t(row.base + 32) : row.base;
            EXPECT_EQ(XString::FoldLower(ch), lower) << std::hex << int(ch);
            listed[ch] = true;
            ++pairs;
        }
    }
    // The count also catches a character listed twice, which the checks in the loop would pass.
    EXPECT_EQ(pairs, 173u);
    // Everything else from 128 up folds to '_'; below 128 nothing changes.
    for (unsigned ch = 128; ch < 0x10000; ++ch)
        if (!listed[ch]) {
            // ASSERT stops the test at the first failure, where EXPECT could report tens of
            // thousands.
            ASSERT_EQ(XString::FoldAccent(wchar_t(ch)), L'_') << std::hex << ch;
        }
    for (unsigned ch = 1; ch < 128; ++ch)
        ASSERT_EQ(XString::FoldAccent(wchar_t(ch)), wchar_t(ch));
    EXPECT_EQ(XString::FoldAccent(0xDF), L'_');
    EXPECT_EQ(XString::FoldAccent(0xFF), L'_');
    EXPECT_EQ(XString::FoldAccent(L'~'), L'~');
    EXPECT_EQ(XString::FoldLower(L'Q'), L'q');
    EXPECT_TRUE(XString::IsDigit(L'0'));
    EXPECT_TRUE(XString::IsDigit(L'9'));
    EXPECT_FALSE(XString::IsDigit(L'a'));
    EXPECT_FALSE(XString::IsDigit(0x0660));  // Arabic-Indic zero is not an ASCII digit
}

TEST(XStringQuote, QuoteArgument)
{
    // Text with a space is quoted whole, unless it starts with a dash and has an =. Then only the
    // part after the last = is considered: "-a=-b=c d" gets quotes around c d, while in "- =x" the
    // space comes before the = and nothing is quoted. Text that already contains a quote is
    // returned unchanged. Empty or null text becomes a pair of quotes so that it still counts as
    // an argument, but the empty value in "-name=" stays bare.
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"-out=C:\\My Files", L"-out=\"C:\\My Files\""},
        {L"C:\\My Files\\a.wav", L"\"C:\\My Files\\a.wav\""},
        {L"plain", L"plain"},
        {L"has \"quote\" and space", L"has \"quote\" and space"},
        {L"", L"\"\""},
        {nullptr, L"\"\""},
        {L"-name=", L"-name="},
        {L"-name=value", L"-name=value"},
        {L"-flag", L"-flag"},
        {L"-a=-b=c d", L"-a=-b=\"c d\""},
        {L"x=a b", L"\"x=a b\""},
        {L"- =x", L"- =x"},
        {L"-d=a \"b\"", L"-d=a \"b\""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(XString::QuoteArgument(c.text).GetBuffer(), c.expected)
            << ::testing::PrintToString(c.text ? c.text : L"(null)");
}

}  // namespace
