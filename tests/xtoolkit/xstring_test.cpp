/*
 * Exercises a wide-character string class by running small edits, usually from tables of cases,
 * and comparing the result with literal text. Most checks go through Holds, which tests text,
 * stored length and capacity together, so an edit that writes the right characters but leaves a
 * wrong length still fails. GetLength counts the terminating NUL while GetCharCount does not, and
 * positions start at 1, so "abc" has length 4, character count 3 and its 'a' at position 1.
 * Several tests also fix exact capacities and buffer addresses, which makes the growth policy and
 * the shared empty text part of the tested contract. The conversion tests at the end cover UTF-8,
 * ANSI, UTF-16 bytes and the narrow text a string caches.
 */
#include "xtoolkit/xstring.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <utility>

#include "xtoolkit/xlists.h"

namespace {

// The stored length matches the text up to its NUL.
::testing::AssertionResult Holds(const XString& s, const wchar_t* expected)
{
    // Building from the bare pointer stops at the first NUL, so this length is measured
    // independently of the one the string stores.
    std::wstring text(s.GetBuffer());
    if (text != expected)
        return ::testing::AssertionFailure() << "text is \"" << ::testing::PrintToString(text) << "\"";
    // The stored length includes the NUL: "abc" measures 3 characters and must store 4.
    if (s.GetLength() != text.size() + 1)
        return ::testing::AssertionFailure() << "length " << s.GetLength() << " for " << text.size() << " chars";
    // The shared empty text reports length 1 with capacity 0, so the capacity rule can apply only
    // to strings that own a buffer.
    if (s.OwnsBuffer() && s.GetCapacity() < s.GetLength())
        return ::testing::AssertionFailure() << "capacity " << s.GetCapacity() << " below length";
    return ::testing::AssertionSuccess();
}

// Default, null and empty construction point at one static text and own nothing, which is why the
// length is 1 while the capacity is 0.
TEST(XStringCore, DefaultIsTheSharedEmptyText)
{
    XString s;
    EXPECT_EQ(s.GetLength(), 1u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetBuffer(), XString::GetSharedEmpty());
    EXPECT_EQ(s.GetTag(), 0u);
    // Edits that add nothing must not allocate. This holds for Empty and Append, whereas += with
    // an empty text does reserve a buffer, as the capacity table further down shows.
    s.Empty();
    s.Append(L"");
    s.Append(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(s.GetBuffer(), XString::GetSharedEmpty());
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_TRUE(XString(static_cast<const wchar_t*>(nullptr)).GetBuffer() == XString::GetSharedEmpty());
    EXPECT_TRUE(XString(L"").GetBuffer() == XString::GetSharedEmpty());
}

TEST(XStringCore, SharedEmptyTextIsReadOnly)
{
    // VirtualQuery reports the protection of the page that holds the text and returns 0 on
    // failure. The assertion stops the test there, since info would otherwise still be zeroed and
    // the mask check would pass without proof.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(XString::GetSharedEmpty(), &info, sizeof info), 0u);
    // Copy-on-write counts as writable too: a store there would succeed and change the text seen
    // by the strings in this process that share it.
    DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    EXPECT_EQ(info.Protect & writable, 0u) << std::hex << info.Protect;
    EXPECT_EQ(XString::GetSharedEmpty()[0], L'\0');
}

TEST(XStringCore, ConstructionAndConcatenation)
{
    EXPECT_TRUE(Holds(XString(L"abc"), L"abc"));
    EXPECT_TRUE(Holds(XString(L"ab", L"cd"), L"abcd"));
    EXPECT_TRUE(Holds(XString(nullptr, L"cd"), L"cd"));
    EXPECT_TRUE(Holds(XString(L"ab", nullptr), L"ab"));
    // Two null parts add up to no text, so no buffer is allocated.
    EXPECT_EQ(XString(nullptr, nullptr).GetCapacity(), 0u);
    // Exactly the needed length.
    EXPECT_EQ(XString(L"abc").GetCapacity(), 4u);
    // The two parts are measured before allocating: 2 + 2 characters plus the NUL give 5, with no
    // reserve.
    EXPECT_EQ(XString(L"ab", L"cd").GetCapacity(), 5u);
    XString a(L"x");
    EXPECT_TRUE(Holds(a + L"y", L"xy"));
    EXPECT_TRUE(Holds(L"w" + a, L"wx"));
    EXPECT_TRUE(Holds(a + a, L"xx"));
}

TEST(XStringCore, TagTravelsOnlyWithCopiesAndMoves)
{
    XString s(L"hello");
    // The value needs 37 bits, so a tag cut to 32 bits anywhere on the way would fail the
    // comparisons below.
    s.SetTag(0x1234567890ull);
    XString copy(s);
    EXPECT_EQ(copy.GetTag(), 0x1234567890ull);
    XString assigned;
    assigned = s;
    EXPECT_EQ(assigned.GetTag(), 0x1234567890ull);
    // Results computed from a string are new strings and start with tag 0, even when their text
    // would equal the source.
    EXPECT_EQ(s.SubString(1, 2).GetTag(), 0u);
    EXPECT_EQ(s.Left(2).GetTag(), 0u);
    EXPECT_EQ(s.ToUpper().GetTag(), 0u);
    EXPECT_EQ(s.ToLower().GetTag(), 0u);
    EXPECT_EQ((s + L"x").GetTag(), 0u);
    EXPECT_EQ(XString::QuoteArgument(s).GetTag(), 0u);
    // A move transfers the tag and resets the source to 0, so the tag does not end up on two
    // strings. Reading the moved-from string is intended here.
    XString moved(std::move(copy));
    EXPECT_EQ(moved.GetTag(), 0x1234567890ull);
    EXPECT_EQ(copy.GetTag(), 0u);
    XString moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.GetTag(), 0x1234567890ull);
    EXPECT_EQ(moved.GetTag(), 0u);
    // Assign keeps this string's tag.
    moveAssigned.Assign(L"other");
    EXPECT_EQ(moveAssigned.GetTag(), 0x1234567890ull);
}

TEST(XStringCore, MoveLeavesAnEmptySourceWithItsNarrowCache)
{
    XString s(L"text");
    // The narrow pointer is taken before the move, so that the check after the move can tell
    // whether the cached block survived.
    const char* narrow = s.GetAnsi();
    ASSERT_STREQ(narrow, "text");
    const wchar_t* buffer = s.GetBuffer();
    XString t(std::move(s));
    // An equal address shows that the move hands over the buffer instead of copying the text.
    EXPECT_EQ(t.GetBuffer(), buffer);
    EXPECT_TRUE(Holds(t, L"text"));
    EXPECT_TRUE(Holds(s, L""));
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetBuffer(), XString::GetSharedEmpty());
    EXPECT_TRUE(s == L"");
    EXPECT_STREQ(narrow, "text");  // the cache stayed with the source and is still alive
    // The cache did not travel with the text, so the new owner converts again for itself.
    EXPECT_STREQ(t.GetAnsi(), "text");
}

TEST(XStringCore, SelfAssignmentIsANoOp)
{
    XString s(L"keep me");
    s.SetTag(7);
    XString& alias = s;
    // Going through an alias performs a real self-assignment without the compiler warning about
    // it. Releasing the old buffer before reading the source would lose the text.
    s = alias;
    EXPECT_TRUE(Holds(s, L"keep me"));
    // A self-move must not treat the string as a source to be emptied, so text and tag both stay.
    s = std::move(alias);
    EXPECT_TRUE(Holds(s, L"keep me"));
    EXPECT_EQ(s.GetTag(), 7u);
    s = s.GetBuffer();
    EXPECT_TRUE(Holds(s, L"keep me"));
    // The source lies inside the destination buffer: skipping the 5 units of "keep " leaves "me".
    // The copy therefore has to cope with overlapping ranges.
    s.Assign(s.GetBuffer() + 5);
    EXPECT_TRUE(Holds(s, L"me"));
}

TEST(XStringCore, AssignCountsUnitsAndStopsAtTheNul)
{
    // The count n includes room for the NUL: 3 keeps two characters, 1 keeps none and 7 takes all
    // of "abcdef". Zero means the whole text, not an empty one, and null gives an empty string
    // whatever the count.
    struct Case {
        const wchar_t* text;
        uint32_t n;
        const wchar_t* expected;
    } cases[] = {
        {L"abcdef", 0, L"abcdef"},
        {L"abcdef", 1, L""},
        {L"abcdef", 3, L"ab"},
        {L"abcdef", 7, L"abcdef"},
        {L"ab\0XYZ", 6, L"ab"},  // never past the text's own NUL
        {L"ab", 50, L"ab"},
        {nullptr, 5, L""},
    };
    for (const Case& c : cases) {
        XString s(L"previous");
        s.Assign(c.text, c.n);
        EXPECT_TRUE(Holds(s, c.expected)) << ::testing::PrintToString(c.text ? c.text : L"(null)") << " n=" << c.n;
    }
    // Nine characters and the NUL give a capacity of 10, which the shorter text and Empty must
    // both leave alone.
    XString s(L"123456789");
    uint32_t capacity = s.GetCapacity();
    s.Assign(L"ab");
    EXPECT_EQ(s.GetCapacity(), capacity);  // no shrink
    s.Empty();
    EXPECT_EQ(s.GetCapacity(), capacity);  // emptying keeps the buffer
    EXPECT_TRUE(Holds(s, L""));
}

TEST(XStringCore, CapacityAfterEachGrowthPath)
{
    // Each expected capacity is written as needed length, NUL included, plus the reserve of the
    // edit that last grew the buffer. In "Append then +=" the first edit gives 3 + 1 = 4 units,
    // the second needs 5 and so reallocates to 5 + 25. InsertChar grows before it checks the
    // position, so an invalid position changes the capacity but not the text. At 74 units a third
    // is 24, less than 25, so the fixed reserve still applies.
    struct Case {
        const char* name;
        void (*edit)(XString&);
        const wchar_t* text;
        uint32_t capacity;
    } cases[] = {
        {"+= reserves 25", [](XString& s) { s += L"abc"; }, L"abc", 4 + 25},
        {"+= of nothing", [](XString& s) { s += L""; }, L"", 1 + 25},
        {"+= of an XString reserves 25", [](XString& s) { s += XString(L"abc"); }, L"abc", 4 + 25},
        {"+= of a character reserves 25", [](XString& s) { s += L'x'; }, L"x", 2 + 25},
        {"Append reserves a third", [](XString& s) { s.Append(L"abcdefghi"); }, L"abcdefghi", 10 + 3},
        {"Append then +=", [](XString& s) { s.Append(L"ab"); s += L"cd"; }, L"abcd", 5 + 25},
        {"AppendChar", [](XString& s) { s.AppendChar(L'x'); }, L"x", 2},
        {"InsertChar reserves 32", [](XString& s) { s.InsertChar(L'x'); }, L"x", 2 + 32},
        {"InsertChar invalid still grows", [](XString& s) { s.InsertChar(L'x', 5); }, L"", 2 + 32},
        {"Insert reserves 32", [](XString& s) { s.Insert(L"abc", 1); }, L"abc", 4 + 32},
        {"SetLength exact", [](XString& s) { s.SetLength(5, L'x', true); }, L"xxxxx", 6},
        {"Assign exact", [](XString& s) { s.Assign(L"abcde"); }, L"abcde", 6},
        {"Assign within capacity", [](XString& s) { s.Assign(L"abcde"); s.Assign(L"xy"); }, L"xy", 6},
        {"Append within capacity", [](XString& s) { s += L"abc"; s.Append(L"de"); }, L"abcde", 29},
        // += reserves a third of the new length once that is more than 25 (from 75 units on).
        {"+= at 74 units", [](XString& s) { s.SetLength(72, L'a', true); s += L"b"; }, nullptr, 74 + 25},
        {"+= at 300 units", [](XString& s) { s.SetLength(298, L'a', true); s += L"b"; }, nullptr, 300 + 100},
        {"+= of an XString at 300", [](XString& s) { s.SetLength(298, L'a', true); s += XString(L"b"); }, nullptr,
         300 + 100},
    };
    for (const Case& c : cases) {
        XString s;
        c.edit(s);
        // The long cases leave the text null because only their capacity is of interest.
        if (c.text) {
            EXPECT_TRUE(Holds(s, c.text)) << c.name;
        }
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.name;
    }
}

// Repeated appends stay linear: a million of them grow the buffer only a few dozen times.
TEST(XStringCore, RepeatedAppendsGrowGeometrically)
{
    // Growing by a third each time reaches 3,000,001 units in roughly 40 to 50 steps, so 60 leaves
    // some slack. A fixed reserve of 25 units would take more than a hundred thousand.
    struct Case {
        const char* name;
        void (*append)(XString&);
    } cases[] = {
        {"+=", [](XString& s) { s += L"abc"; }},
        {"Append", [](XString& s) { s.Append(L"abc"); }},
    };
    for (const Case& c : cases) {
        XString s;
        int growths = 0;
        for (int i = 0; i < 1000000; ++i) {
            uint32_t capacity = s.GetCapacity();
            c.append(s);
            // A changed capacity is the sign of a reallocation, as appends that fit leave it as it
            // was.
            if (s.GetCapacity() != capacity)
                ++growths;
        }
        EXPECT_EQ(s.GetCharCount(), 3000000) << c.name;
        EXPECT_LT(growths, 60) << c.name;
        // In "abcabc..." the first "cab" starts at the third character, which also checks the seam
        // between the first two appends.
        EXPECT_EQ(s.Find(L"cab"), 3) << c.name;
        EXPECT_EQ(s.GetAt(), L'c') << c.name;
    }
}

// Large buffers (reserved address space, committed as they grow) behave as any other: growth in place and
// past the first reservation, copies, moves, assignment, emptying and write buffers.
TEST(XStringCore, LargeBuffers)
{
    const uint32_t large = XString::kLargeUnits;
    // A std::wstring receives the same appends and serves as the reference for the whole content.
    std::wstring expected;
    XString s;
    // Through small, large and past the 16 MB reservation of a growing buffer (8 M units).
    std::wstring chunk(4093, L'x');
    // The loop stops past 9,437,184 characters, beyond the 8 M units of the first reservation. The
    // chunk length is no multiple of a page, so the seams fall at shifting offsets, and its first
    // letter cycles through A to Z so that a lost or misplaced chunk shows up.
    for (int i = 0; s.GetCharCount() < 9 * 1024 * 1024; ++i) {
        chunk[0] = static_cast<wchar_t>(L'A' + i % 26);
        s += chunk.c_str();
        expected += chunk;
    }
    // The sizes must agree before wmemcmp runs, because it reads expected.size() units from both
    // buffers.
    ASSERT_EQ(static_cast<size_t>(s.GetCharCount()), expected.size());
    EXPECT_EQ(std::wmemcmp(s.GetBuffer(), expected.data(), expected.size()), 0);
    EXPECT_TRUE(Holds(s, expected.c_str()));

    XString copy(s);
    EXPECT_TRUE(copy == s);
    // A copy is sized for the text alone and does not inherit the reserve that the appends built
    // up in the source.
    EXPECT_EQ(copy.GetCapacity(), s.GetLength());
    XString moved(std::move(copy));
    EXPECT_TRUE(moved == s);
    EXPECT_TRUE(Holds(copy, L""));
    XString assigned;
    assigned = s;
    EXPECT_TRUE(assigned == s);
    assigned = std::move(moved);
    EXPECT_TRUE(assigned == s);
    uint32_t capacity = assigned.GetCapacity();
    // Emptying and then assigning a short text reuses the large buffer, so the switch back to
    // small content has to work without a new allocation.
    assigned.Empty();
    EXPECT_EQ(assigned.GetCapacity(), capacity);
    assigned.Assign(L"small again");
    EXPECT_TRUE(Holds(assigned, L"small again"));

    // A large write buffer, at and around the limit between heap and reserved buffers.
    for (uint32_t units : {large - 1, large, large + 1, 3 * large}) {
        XString w;
        wchar_t* buffer = w.GetWriteBuffer(units);
        // The last unit is left for the NUL: units - 1 characters are written, which makes
        // GetLength equal to units.
        for (uint32_t i = 0; i + 1 < units; ++i)
            buffer[i] = L'w';
        // The argument is the number of characters without the NUL.
        w.ReleaseWriteBuffer(static_cast<int>(units) - 1);
        EXPECT_EQ(w.GetLength(), units);
        EXPECT_EQ(w.GetAt(), L'w');
        // The text already takes up the requested units, so one more character needs units + 1 and
        // must keep what was written through the raw pointer.
        w.Append(L"!");
        EXPECT_EQ(w.GetAt(), L'!');
        // The "!" stands at position units, so the pair "w!" starts one before it.
        EXPECT_EQ(w.Find(L"w!"), static_cast<int>(units) - 1);
        w.Assign(L"");
        EXPECT_TRUE(Holds(w, L""));
    }
    // A small buffer grown once into a large one.
    XString one(L"head");
    // A single append takes the string from 5 units to more than twice the limit, so the old text
    // must be carried over from a small buffer to a large one. Finding "heady" at 1 checks both
    // that text and the seam.
    one.Append(std::wstring(2 * large, L'y').c_str());
    EXPECT_EQ(one.Find(L"heady"), 1);
    EXPECT_EQ(one.GetCharCount(), 4 + 2 * static_cast<int>(large));
}

TEST(XStringCore, GrowKeepsTextAndAllocBufferDropsIt)
{
    XString s(L"abc");
    // Grow takes the needed units and an extra reserve: 10 + 5 gives 15.
    s.Grow(10, 5);
    EXPECT_EQ(s.GetCapacity(), 15u);
    EXPECT_TRUE(Holds(s, L"abc"));
    // The reserve counts only when the needed units do not fit. Here 12 fit into 15, so the 100 is
    // ignored.
    s.Grow(12, 100);  // big enough already
    EXPECT_EQ(s.GetCapacity(), 15u);
    // A request that already fits leaves buffer and text alone. A larger one replaces the buffer,
    // and after it only the capacity is checked, so callers must not count on the text.
    s.AllocBuffer(15);
    EXPECT_TRUE(Holds(s, L"abc"));
    s.AllocBuffer(40);
    EXPECT_EQ(s.GetCapacity(), 40u);
    XString t;
    // One unit is more than the capacity of 0, so the string leaves the shared text for a buffer
    // of its own that holds just the NUL.
    t.AllocBuffer(1);
    EXPECT_EQ(t.GetCapacity(), 1u);
    EXPECT_TRUE(Holds(t, L""));
    EXPECT_NE(t.GetBuffer(), XString::GetSharedEmpty());
}

TEST(XStringCore, AppendingAndInsertingOwnText)
{
    XString s(L"abc");
    // The argument points into the buffer being grown: "abc" fills its 4 units and the result
    // needs 7. Freeing the old block before copying from it would read released memory.
    s += s.GetBuffer();
    EXPECT_TRUE(Holds(s, L"abcabc"));
    // Offset 4 in "abcabc" is the tail "bc", so a source in the middle of the buffer has to be
    // followed to its new place as well.
    s.Append(s.GetBuffer() + 4);
    EXPECT_TRUE(Holds(s, L"abcabcbc"));
    s.Append(s);
    EXPECT_TRUE(Holds(s, L"abcabcbcabcabcbc"));
    s += s;
    EXPECT_EQ(s.GetCharCount(), 32);
    XString t(L"xyz");
    // Inserting before position 2 splits the source itself: "x", then the whole "xyz", then the
    // old tail "yz".
    t.Insert(t.GetBuffer(), 2);
    EXPECT_TRUE(Holds(t, L"xxyzyz"));
    // Inserting at the front shifts the entire text, the source "yz" included, so the inserted
    // characters must be those from before the shift.
    t.Insert(t.GetBuffer() + 4, 1);
    EXPECT_TRUE(Holds(t, L"yzxxyzyz"));
    // Many self-appends through every reallocation.
    XString grow(L"ab");
    // Two characters doubled 12 times give 8192. The text alternates a and b throughout, so a "bb"
    // would mean a broken seam, and Find returns 0 for no match.
    for (int i = 0; i < 12; ++i)
        grow += grow.GetBuffer();
    EXPECT_EQ(grow.GetCharCount(), 2 << 12);
    EXPECT_EQ(grow.Find(L"bb"), 0);
}

TEST(XStringCore, EnsureEndsWith)
{
    // The character is added only when the last one differs. A NUL is not added, since it would
    // count as text in the length while ending the string early.
    struct Case {
        const wchar_t* text;
        wchar_t ch;
        const wchar_t* expected;
    } cases[] = {
        {L"", L'\\', L"\\"}, {L"a", L'\\', L"a\\"}, {L"a\\", L'\\', L"a\\"}, {L"", L'\0', L""}, {L"ab", L'\0', L"ab"},
    };
    for (const Case& c : cases) {
        XString s(c.text);
        s.EnsureEndsWith(c.ch);
        EXPECT_TRUE(Holds(s, c.expected)) << ::testing::PrintToString(c.text);
    }
}

TEST(XStringCore, InsertCharAndInsertPositions)
{
    // Text goes in before the given position, and count + 1 appends: 4 for "abc". Positions
    // outside 1 to count + 1 change nothing. XString::Last means append for InsertChar but is just
    // an out-of-range number for Insert, and -1 is invalid for both.
    struct Case {
        const wchar_t* text;
        int position;
        const wchar_t* withChar;
        const wchar_t* withText;
    } cases[] = {
        {L"", XString::Last, L"x", L""},     // Insert has no sentinel
        {L"", 1, L"x", L"XY"},
        {L"abc", 1, L"xabc", L"XYabc"},
        {L"abc", 3, L"abxc", L"abXYc"},
        {L"abc", 4, L"abcx", L"abcXY"},
        {L"abc", XString::Last, L"abcx", L"abc"},
        {L"abc", 5, L"abc", L"abc"},
        {L"abc", 0, L"abc", L"abc"},
        {L"abc", -1, L"abc", L"abc"},
    };
    for (const Case& c : cases) {
        XString a(c.text);
        a.InsertChar(L'x', c.position);
        EXPECT_TRUE(Holds(a, c.withChar)) << ::testing::PrintToString(c.text) << " at " << c.position;
        XString b(c.text);
        b.Insert(L"XY", c.position);
        EXPECT_TRUE(Holds(b, c.withText)) << ::testing::PrintToString(c.text) << " at " << c.position;
    }
    XString s(L"abc");
    s.Insert(L"", 1);
    s.Insert(nullptr, 1);
    s.InsertChar(L'\0', 2);  // would end the text early
    EXPECT_TRUE(Holds(s, L"abc"));
}

TEST(XStringCore, DeleteCharAndDelete)
{
    XString ab(L"ab");
    // Without a position the last character goes. The removed character is returned, and a NUL
    // means that nothing was removed.
    EXPECT_EQ(ab.DeleteChar(), L'b');
    EXPECT_TRUE(Holds(ab, L"a"));
    EXPECT_EQ(ab.DeleteChar(2), L'\0');
    EXPECT_EQ(ab.DeleteChar(0), L'\0');
    EXPECT_EQ(ab.DeleteChar(1), L'a');
    EXPECT_TRUE(Holds(ab, L""));
    EXPECT_EQ(ab.DeleteChar(), L'\0');

    // Both ends are inclusive, so {2, 3} removes "bc". An end past the text is clamped, but a
    // start outside 1 to 6 or a reversed range makes the call do nothing.
    struct Case {
        int start, end;
        const wchar_t* expected;
    } cases[] = {
        {3, 100, L"ab"}, {1, 1, L"bcdef"}, {1, 6, L""}, {6, 6, L"abcde"}, {2, 3, L"adef"},
        {0, 2, L"abcdef"}, {7, 8, L"abcdef"}, {3, 2, L"abcdef"}, {-5, 2, L"abcdef"},
    };
    for (const Case& c : cases) {
        XString s(L"abcdef");
        s.Delete(c.start, c.end);
        EXPECT_TRUE(Holds(s, c.expected)) << c.start << ".." << c.end;
    }
}

TEST(XStringCore, RemoveAndRemoveRight)
{
    // The second number is a count here, not an end: {2, 2} removes "bc". With 0x7FFFFFFF the sum
    // of position and count does not fit in an int, so the clamp must not depend on that sum.
    struct Case {
        int position, count;
        const wchar_t* expected;
    } removes[] = {
        {2, 2, L"adef"}, {1, 6, L""}, {4, 100, L"abc"}, {6, 1, L"abcde"}, {2, 0, L"abcdef"},
        {2, -3, L"abcdef"}, {0, 2, L"abcdef"}, {7, 1, L"abcdef"}, {3, 0x7FFFFFFF, L"ab"},
    };
    for (const Case& c : removes) {
        XString s(L"abcdef");
        s.Remove(c.position, c.count);
        EXPECT_TRUE(Holds(s, c.expected)) << c.position << "," << c.count;
    }
    // Counts of zero or less change nothing, and a count beyond the text empties it.
    struct Right {
        int n;
        const wchar_t* expected;
    } rights[] = {{0, L"abcdef"}, {-1, L"abcdef"}, {1, L"abcde"}, {5, L"a"}, {6, L""}, {60, L""}};
    for (const Right& c : rights) {
        XString s(L"abcdef");
        s.RemoveRight(c.n);
        EXPECT_TRUE(Holds(s, c.expected)) << c.n;
    }
    // Trimming an empty string must not write to or replace the shared text.
    XString empty;
    empty.RemoveRight(3);
    EXPECT_EQ(empty.GetBuffer(), XString::GetSharedEmpty());
}

TEST(XStringCore, SetLength)
{
    // The length is given in characters without the NUL. Cutting works with either flag,
    // lengthening needs allowGrow and pads with the given character, so 5 gives "abc--". A
    // negative length is ignored.
    struct Case {
        int n;
        bool allowGrow;
        const wchar_t* expected;
    } cases[] = {
        {-1, true, L"abc"}, {2, false, L"ab"}, {0, false, L""}, {3, false, L"abc"}, {5, false, L"abc"},
        {5, true, L"abc--"}, {3, true, L"abc"}, {1, true, L"a"},
    };
    for (const Case& c : cases) {
        XString s(L"abc");
        s.SetLength(c.n, L'-', c.allowGrow);
        EXPECT_TRUE(Holds(s, c.expected)) << c.n << " " << c.allowGrow;
    }
}

TEST(XStringCore, Trimming)
{
    // Only spaces are trimmed: the tabs in the second case stay.
    struct Case {
        const wchar_t* text;
        const wchar_t* left;
        const wchar_t* right;
    } cases[] = {
        {L"  a b  ", L"a b  ", L"  a b"}, {L"\ta\t", L"\ta\t", L"\ta\t"}, {L"   ", L"", L""}, {L"", L"", L""},
        {L"x", L"x", L"x"},
    };
    for (const Case& c : cases) {
        XString l(c.text), r(c.text);
        l.TrimLeft();
        r.TrimRight();
        EXPECT_TRUE(Holds(l, c.left)) << ::testing::PrintToString(c.text);
        EXPECT_TRUE(Holds(r, c.right)) << ::testing::PrintToString(c.text);
    }
    // The literal ends in three backslashes, and the whole run is removed, not just the last one.
    XString s(L"path\\\\\\");
    s.TrimRightChar(L'\\');
    EXPECT_TRUE(Holds(s, L"path"));
}

TEST(XStringCore, Extracting)
{
    XString abc(L"abc");
    EXPECT_EQ(abc.GetAt(1), L'a');
    EXPECT_EQ(abc.GetAt(), L'c');
    // Position 3 is the last character of "abc". Positions 0 and 4 give a NUL instead of reading
    // outside the text.
    EXPECT_EQ(abc.GetAt(3), L'c');
    EXPECT_EQ(abc.GetAt(4), L'\0');
    EXPECT_EQ(abc.GetAt(0), L'\0');
    EXPECT_EQ(XString().GetAt(), L'\0');

    // Ends are inclusive and an end past the text is clamped, but a start of 0 gives an empty
    // string and is not moved up to 1.
    struct Sub {
        int start, end;
        const wchar_t* expected;
    } subs[] = {
        {2, 100, L"bc"}, {3, 2, L""}, {1, 3, L"abc"}, {0, 2, L""}, {4, 4, L""}, {3, 3, L"c"}, {1, -1, L""},
    };
    for (const Sub& c : subs)
        EXPECT_TRUE(Holds(abc.SubString(c.start, c.end), c.expected)) << c.start << ".." << c.end;

    // Left and Right take a character count, while Mid takes a start position and runs to the end.
    // Thus 2 gives "ab", "bc" and "bc", and 1 gives the whole text only for Mid.
    struct Cut {
        int n;
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* mid;
    } parts[] = {
        {0, L"", L"", L""},        {1, L"a", L"c", L"abc"},     {2, L"ab", L"bc", L"bc"},
        {3, L"abc", L"abc", L"c"}, {9, L"abc", L"abc", L""},    {-2, L"", L"", L""},
        {0x7FFFFFFF, L"abc", L"abc", L""},
    };
    for (const Cut& c : parts) {
        EXPECT_TRUE(Holds(abc.Left(c.n), c.left)) << c.n;
        EXPECT_TRUE(Holds(abc.Right(c.n), c.right)) << c.n;
        EXPECT_TRUE(Holds(abc.Mid(c.n), c.mid)) << c.n;
    }
    // Case mapping covers the ASCII letters only, so the accented letters come back unchanged in
    // both directions.
    EXPECT_TRUE(Holds(XString(L"aBc\x00E9Z").ToUpper(), L"ABC\x00E9Z"));
    EXPECT_TRUE(Holds(XString(L"aBc\x00C9Z").ToLower(), L"abc\x00C9z"));
}

TEST(XStringCore, SplitAt)
{
    // The search begins at the given position: in "a::b::c" a start of 3 skips the separator at 2
    // and splits at the one at 5. Without a match the whole text goes left and right becomes
    // empty.
    struct Case {
        const wchar_t* text;
        const wchar_t* separator;
        int start;
        bool noCase;
        const wchar_t* left;
        const wchar_t* right;
    } cases[] = {
        {L"name=value", L"=", 1, false, L"name", L"value"},
        {L"a::b::c", L"::", 1, false, L"a", L"b::c"},
        {L"a::b::c", L"::", 3, false, L"a::b", L"c"},
        {L"keyXYval", L"xy", 1, true, L"key", L"val"},
        {L"keyXYval", L"xy", 1, false, L"keyXYval", L""},
        {L"=x", L"=", 1, false, L"", L"x"},
        {L"x=", L"=", 1, false, L"x", L""},
        {L"", L"=", 1, false, L"", L""},
    };
    for (const Case& c : cases) {
        // The outputs start with old text, so a side that was not written would be noticed.
        XString s(c.text), left(L"old"), right(L"old");
        s.SplitAt(c.separator, left, right, c.start, c.noCase);
        EXPECT_TRUE(Holds(left, c.left)) << ::testing::PrintToString(c.text);
        EXPECT_TRUE(Holds(right, c.right)) << ::testing::PrintToString(c.text);
        // Into the string itself, on either side.
        XString self(c.text), other;
        // With the string as its own output, storing one half overwrites the text the other half
        // is read from. Both halves must therefore be taken before either is stored.
        self.SplitAt(c.separator, self, other, c.start, c.noCase);
        EXPECT_TRUE(Holds(self, c.left)) << "left is self: " << ::testing::PrintToString(c.text);
        EXPECT_TRUE(Holds(other, c.right));
        XString self2(c.text), other2;
        self2.SplitAt(c.separator, other2, self2, c.start, c.noCase);
        EXPECT_TRUE(Holds(other2, c.left));
        EXPECT_TRUE(Holds(self2, c.right)) << "right is self: " << ::testing::PrintToString(c.text);
    }
}

TEST(XStringCore, CopyText)
{
    wchar_t buffer[10];
    std::wmemset(buffer, L'#', 10);
    // The count includes the NUL: 3 writes 'a', 'b' and the NUL, and the fill character at index 3
    // proves that nothing went beyond.
    XString::CopyText(buffer, L"abcdef", 3);
    EXPECT_STREQ(buffer, L"ab");
    EXPECT_EQ(buffer[3], L'#');
    std::wmemset(buffer, L'#', 10);
    XString::CopyText(buffer, L"abcdef", XString::Last);
    EXPECT_STREQ(buffer, L"abcdef");
    EXPECT_EQ(buffer[7], L'#');
    std::wmemset(buffer, L'#', 10);
    // A count of zero leaves no room even for the NUL, so the target stays untouched.
    XString::CopyText(buffer, L"abcdef", 0);
    EXPECT_EQ(buffer[0], L'#');

    XString s(L"copy");
    // Four characters and the NUL fill the array exactly. The copy takes no size, so the caller
    // must provide GetLength() units.
    wchar_t out[5];
    s.CopyTo(out);
    EXPECT_STREQ(out, L"copy");
    char narrow[5];
    s.CopyAnsiTo(narrow);
    EXPECT_STREQ(narrow, "copy");
}

TEST(XStringCore, WriteBuffer)
{
    XString s(L"ab");
    // The request counts units with the NUL, and the existing text stays readable in the returned
    // buffer.
    wchar_t* p = s.GetWriteBuffer(MAX_PATH);
    EXPECT_GE(s.GetCapacity(), static_cast<uint32_t>(MAX_PATH));
    EXPECT_STREQ(p, L"ab");
    DWORD n = GetEnvironmentVariableW(L"SystemRoot", p, MAX_PATH);
    // On success GetEnvironmentVariableW returns the count without the NUL, which is what
    // ReleaseWriteBuffer expects. Until this call the stored length still belongs to the old text.
    s.ReleaseWriteBuffer(static_cast<int>(n));
    EXPECT_GT(s.GetCharCount(), 0);
    EXPECT_EQ(s.GetLength(), std::wcslen(s.GetBuffer()) + 1);
    XString t;
    wcscpy(t.GetWriteBuffer(10), L"xyz");
    // Without an argument the length is measured up to the NUL, so the caller must have written
    // one.
    t.ReleaseWriteBuffer();
    EXPECT_TRUE(Holds(t, L"xyz"));
    XString u;
    // Even a request for zero units needs a private buffer, because the caller may write to it and
    // the shared empty text is on a read-only page.
    EXPECT_NE(u.GetWriteBuffer(0), XString::GetSharedEmpty());
}

// Conversions

TEST(XStringConversion, FromUtf8)
{
    // The split literal "a\xFF" "b" keeps the letter b from being read as another hex digit of the
    // escape. The four-byte sequence becomes two UTF-16 units, a surrogate pair, and each invalid
    // byte in "\xFF\xFE\xFD" gives its own replacement character.
    struct Case {
        const char* text;
        const wchar_t* expected;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"h\xC3\xA9llo", L"h\x00E9llo"},
        {"\xE2\x82\xAC", L"\x20AC"},
        {"\xF0\x9F\x8E\xB5", L"\xD83C\xDFB5"},
        {"a\xFF" "b", L"a\xFFFD" "b"},          // invalid byte
        {"\xC3", L"\xFFFD"},                    // truncated sequence
        {"\xFF\xFE\xFD", L"\xFFFD\xFFFD\xFFFD"},
        // Lead bytes that promise more than remains: neither the terminator nor the bytes after them go
        // into the bad sequence.
        {"\xEF", L"\xFFFD"},
        {"a\xEF", L"a\xFFFD"},
        {"\xF1R", L"\xFFFDR"},
        {"x\xF1Ry", L"x\xFFFDRy"},
        {"\xEFx", L"\xFFFDx"},
    };
    for (const Case& c : cases) {
        // Both entry points get the same bytes: the constructor finds the end by the NUL, the
        // other by its count, and they must agree on malformed input too.
        EXPECT_TRUE(Holds(XString(c.text, true), c.expected)) << ::testing::PrintToString(c.text);
        EXPECT_TRUE(Holds(XString::FromUtf8Bytes(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.expected));
    }
    EXPECT_TRUE(Holds(XString::FromUtf8Bytes("ab\0cd", 5), L"ab"));  // up to a NUL in the block
    EXPECT_TRUE(Holds(XString(static_cast<const char*>(nullptr), true), L""));
    // Byte blocks need no terminator and are read only up to their count.
    const char block[] = {'a', 'b', 'c', 'd'};
    EXPECT_TRUE(Holds(XString::FromUtf8Bytes(block, 3), L"abc"));
    EXPECT_TRUE(Holds(XString::FromUtf8Bytes(block, 0), L""));
    EXPECT_TRUE(Holds(XString::FromUtf8Bytes(nullptr, 5), L""));
    XByteBuffer buffer;
    // The count is in bytes: two for each accented letter and one for the t make 5, which decode
    // to 3 characters.
    ASSERT_TRUE(buffer.Assign("\xC3\xA9t\xC3\xA9", 5));
    EXPECT_TRUE(Holds(XString::FromUtf8Bytes(buffer), L"\x00E9t\x00E9"));
}

TEST(XStringConversion, FromAnsi)
{
    // The second argument selects the decoder: false for ANSI, true for UTF-8. Plain ASCII text
    // keeps these checks independent of the machine's code page.
    EXPECT_TRUE(Holds(XString("plain ascii", false), L"plain ascii"));
    EXPECT_TRUE(Holds(XString("", false), L""));
    XString s(L"old text");
    s.AssignAnsi("new");
    EXPECT_TRUE(Holds(s, L"new"));
    s.AssignAnsi("");
    EXPECT_TRUE(Holds(s, L""));
    s.AssignAnsi(nullptr);
    EXPECT_TRUE(Holds(s, L""));
    const char block[] = {'x', 'y', 'z'};
    EXPECT_TRUE(Holds(XString::FromAnsiBytes(block, 2), L"xy"));
    XByteBuffer buffer;
    ASSERT_TRUE(buffer.Assign("ansi", 4));
    EXPECT_TRUE(Holds(XString::FromAnsiBytes(buffer), L"ansi"));
}

TEST(XStringConversion, FromAnsiInCodePage1252)
{
    // The byte E9 stands for this letter in code page 1252 but may mean something else under
    // another one, so the test runs only there.
    if (GetACP() != 1252)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    EXPECT_TRUE(Holds(XString("caf\xE9", false), L"caf\x00E9"));
    XString cafe(L"caf\x00E9");
    EXPECT_STREQ(cafe.GetAnsi(), "caf\xE9");
}

TEST(XStringConversion, FromUtf16BytesWithOddCounts)
{
    // Pairs of bytes form little-endian units and a lone trailing byte is dropped: 5 bytes give
    // two units, 1 byte gives none.
    const char bytes[] = {'a', 0, 'b', 0, 'c', 0, 'd', 0};
    struct Case {
        uint32_t n;
        const wchar_t* expected;
    } cases[] = {{0, L""}, {1, L""}, {2, L"a"}, {3, L"a"}, {5, L"ab"}, {8, L"abcd"}};
    for (const Case& c : cases)
        EXPECT_TRUE(Holds(XString::FromUtf16Bytes(bytes, c.n), c.expected)) << c.n;
}

TEST(XStringConversion, NarrowRequestsReuseTheCache)
{
    XString s(L"h\x00E9llo \x20AC");
    const char* utf8 = s.GetUtf8();
    EXPECT_STREQ(utf8, "h\xC3\xA9llo \xE2\x82\xAC");
    // Pointer equality shows that a repeated request writes into the block it already has.
    EXPECT_EQ(s.GetUtf8(), utf8);  // same size, same block
    EXPECT_STREQ(s.GetNarrow(CP_UTF8), "h\xC3\xA9llo \xE2\x82\xAC");
    // A surrogate pair must become one four-byte sequence, not two separate three-byte ones.
    XString pair(L"\xD83C\xDFB5");
    EXPECT_STREQ(pair.GetUtf8(), "\xF0\x9F\x8E\xB5");
    XString empty;
    EXPECT_STREQ(empty.GetUtf8(), "");
    EXPECT_STREQ(empty.GetAnsi(), "");
}

TEST(XStringConversion, FailedNarrowConversionGivesEmptyText)
{
    XString s(L"some text");
    // This fills the cache first, so that old text left behind by the failing conversion would be
    // visible.
    EXPECT_STREQ(s.GetAnsi(), "some text");
    const char* failed = s.GetNarrow(54321);  // no such code page
    // Failure is reported as empty text, not as null, so callers can use the pointer without a
    // check but cannot tell failure from an empty string.
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed, "");
    // A failed request must not spoil the cache for the next one.
    EXPECT_STREQ(s.GetNarrow(CP_UTF8), "some text");
}

TEST(XStringConversion, ToUsAscii)
{
    EXPECT_TRUE(Holds(XString::ToUsAscii(L"plain"), L"plain"));
    EXPECT_TRUE(Holds(XString::ToUsAscii(L""), L""));
    EXPECT_TRUE(Holds(XString::ToUsAscii(nullptr), L""));
    // The replacement for the accented letter is left open: the test demands only that it is one
    // character below 128 and that its neighbours keep their places.
    XString mixed = XString::ToUsAscii(L"a\x00E9z");
    EXPECT_EQ(mixed.GetCharCount(), 3);
    EXPECT_EQ(mixed.GetAt(1), L'a');
    EXPECT_EQ(mixed.GetAt(3), L'z');
    EXPECT_LT(mixed.GetAt(2), 128);
}

TEST(XStringConversion, DoubleByteCodePage)
{
    if (!IsValidCodePage(932))
        GTEST_SKIP() << "code page 932 not installed";
    XString s(L"\x65E5\x672C");
    // Both characters take two bytes in this code page, hence 4 bytes for 2 units. A buffer sized
    // by character count would be too small.
    const char* sjis = s.GetNarrow(932);
    EXPECT_EQ(std::strlen(sjis), 4u);
    wchar_t back[8] = {};
    // Decoding with the system call checks the bytes independently of the class's own conversion.
    // The -1 makes it convert the NUL as well.
    MultiByteToWideChar(932, 0, sjis, -1, back, 8);
    EXPECT_STREQ(back, L"\x65E5\x672C");
}

}  // namespace
