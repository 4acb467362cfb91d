/*
 * Checks the Nq text conversions between UTF-8, UTF-16, Windows-1252 and other code pages,
 * together with byte order marks, clipboard text and window text. Expected results come from
 * literal tables, from Windows' own converters, and from reference conversions that go one code
 * point at a time through the Nq codecs. Those codecs are pinned by literals in their own test,
 * which the reference comparisons lean on. Many inputs are placed in a GuardedCopy, so that a read
 * past the given length faults instead of passing unnoticed.
 */
#include "nq/encoding.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nq/errors.h"
#include "tests/common/guardedcopy.h"

namespace {

// Takes numbers instead of a literal because a hex escape swallows any hex digits that follow it,
// and because a zero byte would end a C string.
std::string Bytes(std::initializer_list<uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One input with the result of the lenient form. When strict is false, utf16 still holds what the
// lenient form must give, while the strict form must throw.
struct Utf8Case {
    const char* what;
    std::string utf8;
    std::wstring utf16;  // what the lenient form gives
    bool strict;         // whether the strict form takes the whole text (it then gives the same)
};

class ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToUtf16, ConvertsUpToTheFirstMalformedSequence)
{
    const Utf8Case& c = GetParam();
    // The bytes end right before a no-access page: nothing past the length is read.
    GuardedCopy copy(c.utf8);
    // The same input goes through the pointer-and-length form, the string form and the
    // output-parameter form, which must agree.
    EXPECT_EQ(Nq::toUtf16(copy.text(), copy.size()), c.utf16) << c.what;
    EXPECT_EQ(Nq::toUtf16(c.utf8), c.utf16) << c.what;
    // Starts non-empty so that a conversion that appends, or that leaves an old tail, shows up.
    std::wstring out = L"old contents";
    Nq::toUtf16(out, c.utf8);
    EXPECT_EQ(out, c.utf16) << c.what;

    if (c.strict) {
        EXPECT_EQ(Nq::toUtf16Strict(copy.text(), copy.size()), c.utf16) << c.what;
        EXPECT_EQ(Nq::toUtf16Strict(c.utf8), c.utf16) << c.what;
    } else {
        EXPECT_THROW(Nq::toUtf16Strict(copy.text(), copy.size()), Nq::invalid_input) << c.what;
        // A refused text must leave the caller's string as it was, so the strict form may not
        // write to it before the whole input has passed.
        std::wstring kept = L"kept";
        EXPECT_THROW(Nq::toUtf16Strict(kept, c.utf8), Nq::invalid_input) << c.what;
        EXPECT_EQ(kept, L"kept") << c.what;
    }
}

// The lenient form stops at the first malformed sequence and does not skip it: 41 80 42 gives "A",
// not "AB". A well-formed sequence beyond UTF-16 is different: F4 90 80 80 decodes to 0x110000,
// becomes "?" and conversion goes on, so a following 41 gives "?A". The strict form refuses both
// kinds. ED A0 80 decodes to the surrogate value D800 and both forms take it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToUtf16,
    ::testing::Values(Utf8Case{"empty", "", L"", true},
                      Utf8Case{"ASCII", "abc", L"abc", true},
                      Utf8Case{"two and three bytes", "\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC", true},
                      Utf8Case{"four bytes", Bytes({0xF0, 0x9F, 0x8E, 0xB5}), std::wstring{wchar_t(0xD83C), wchar_t(0xDFB5)}, true},
                      Utf8Case{"C0 lead", Bytes({0x41, 0xC0, 0x80, 0x42}), L"A", false},
                      Utf8Case{"C1 lead", Bytes({0x41, 0xC1, 0xBF}), L"A", false},
                      Utf8Case{"stray continuation", Bytes({0x41, 0x80, 0x42}), L"A", false},
                      Utf8Case{"FE lead", Bytes({0x41, 0xFE, 0x42}), L"A", false},
                      Utf8Case{"FF lead", Bytes({0x41, 0xFF}), L"A", false},
                      Utf8Case{"missing continuation", Bytes({0x41, 0xE2, 0x82, 0x42}), L"A", false},
                      Utf8Case{"cut at the end", Bytes({0x41, 0xE2, 0x82}), L"A", false},
                      Utf8Case{"cut four bytes", Bytes({0x41, 0xF0, 0x9F, 0x8E}), L"A", false},
                      Utf8Case{"overlong dot of three bytes", Bytes({0x41, 0xE0, 0x80, 0xAE}), L"A", false},
                      Utf8Case{"overlong backslash of four bytes", Bytes({0x41, 0xF0, 0x80, 0x81, 0x9C}), L"A", false},
                      Utf8Case{"overlong four bytes", Bytes({0x41, 0xF0, 0x82, 0x82, 0xAC}), L"A", false},
                      Utf8Case{"overlong five bytes", Bytes({0x41, 0xF8, 0x80, 0x80, 0x80, 0xAF}), L"A", false},
                      Utf8Case{"overlong six bytes", Bytes({0x41, 0xFC, 0x80, 0x80, 0x80, 0x80, 0xAF}), L"A", false},
                      Utf8Case{"shortest three bytes", Bytes({0xE0, 0xA0, 0x80}), L"\u0800", true},
                      Utf8Case{"surrogate value", Bytes({0xED, 0xA0, 0x80}), std::wstring(1, wchar_t(0xD800)), true},
                      Utf8Case{"last of UTF-16", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}, true},
                      Utf8Case{"beyond UTF-16", Bytes({0xF4, 0x90, 0x80, 0x80, 0x41}), L"?A", false},
                      Utf8Case{"F7 lead", Bytes({0xF7, 0xBF, 0xBF, 0xBF}), L"?", false},
                      Utf8Case{"five bytes", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), L"?", false},
                      Utf8Case{"six bytes", Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), L"?", false},
                      Utf8Case{"NUL ends the text", std::string("a\0b", 3), L"a", false},
                      Utf8Case{"NUL last", std::string("ab\0", 3), L"ab", false}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) {
        // Test names may hold just letters, digits and underscores, so "C0 lead" becomes
        // "C0_lead". Two labels that differ only in punctuation would collide, and names within a
        // suite must be unique.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += isalnum(uint8_t(*p)) ? *p : '_';
        return name;
    });

TEST(ToUtf16, LengthEndsTheText)
{
    // The length wins over the terminator. A length of 1 cuts the two-byte character after its
    // lead byte, which leaves nothing to convert.
    EXPECT_EQ(Nq::toUtf16("abc", 2), L"ab");
    EXPECT_EQ(Nq::toUtf16("abc"), L"abc");
    EXPECT_EQ(Nq::toUtf16("\xC3\xA9", 1), L"");
}

TEST(ToUtf8, SurrogatesNulAndCount)
{
    const std::wstring pair{wchar_t(0xD83C), wchar_t(0xDFB5)};
    EXPECT_EQ(Nq::toUtf8(pair), Bytes({0xF0, 0x9F, 0x8E, 0xB5}));
    // A lone surrogate is its own code point; so is a high surrogate that the count cuts off.
    EXPECT_EQ(Nq::toUtf8(std::wstring{wchar_t(0xD800), L'A'}), Bytes({0xED, 0xA0, 0x80, 0x41}));
    // With a count of 1 the high half D83C stands alone. Its bits split as 1101, 100000 and
    // 111100, which gives ED A0 BC.
    EXPECT_EQ(Nq::toUtf8(pair.c_str(), 1), Bytes({0xED, 0xA0, 0xBC}));
    EXPECT_EQ(Nq::toUtf8(std::wstring{wchar_t(0xDC00)}), Bytes({0xED, 0xB0, 0x80}));
    EXPECT_EQ(Nq::toUtf8(std::wstring(L"a\0b", 3)), "a");
    EXPECT_EQ(Nq::toUtf8(L"x\u00E9y"), "x\xC3\xA9y");
    EXPECT_EQ(Nq::toUtf8(L"xyz", 2), "xy");
    EXPECT_EQ(Nq::toUtf8(L""), "");
    // GuardedCopy is given bytes and toUtf8 units: two euro signs are 4 bytes but a count of 2.
    GuardedCopy units(L"\u20AC\u20AC", 4);
    EXPECT_EQ(Nq::toUtf8(reinterpret_cast<const wchar_t*>(units.data()), 2), "\xE2\x82\xAC\xE2\x82\xAC");
    std::string out = "old contents";
    Nq::toUtf8(out, std::wstring(L"new"));
    EXPECT_EQ(out, "new");
    Nq::toUtf8(out, L"n", 1);
    EXPECT_EQ(out, "n");
}

// Pins the single code point functions at the edges of their ranges. The encoders return how many
// bytes or units they produce, the decoders how many they consume, and 0 means that nothing could
// be encoded or decoded.
TEST(Codecs, LimitsOfEachForm)
{
    char bytes[8] = {};
    // Six bytes carry 1 + 5 * 6 = 31 bits, so 0x7FFFFFFF is the largest value that fits. The next
    // one, 0x80000000, gives 0.
    EXPECT_EQ(Nq::encodeUtf8(0x7FFFFFFF, bytes), 6u);
    EXPECT_EQ(std::string(bytes, 6), Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
    EXPECT_EQ(Nq::encodeUtf8(0x80000000u, bytes), 0u);
    // A null buffer asks for the length alone.
    EXPECT_EQ(Nq::encodeUtf8(0x10FFFF, nullptr), 4u);
    // The values sit on both sides of each change of length: 0x7F takes one byte and 0x80 two,
    // 0x7FF two and 0x800 three, and so on up to the six-byte limit.
    for (uint32_t value : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu,
                           0x4000000u, 0x7FFFFFFFu}) {
        const size_t length = Nq::encodeUtf8(value, bytes);
        uint32_t back = 0;
        EXPECT_EQ(Nq::decodeUtf8(bytes, length, back), length) << std::hex << value;
        EXPECT_EQ(back, value);
        // One byte short must fail and also reset the output to 0. For 0x7F this is the case of an
        // empty input.
        EXPECT_EQ(Nq::decodeUtf8(bytes, length - 1, back), 0u) << std::hex << value;
        EXPECT_EQ(back, 0u);
    }
    // Set to 1 so that the reset to 0 can be seen. The byte read here is the terminator, and a NUL
    // counts as nothing decoded.
    uint32_t point = 1;
    EXPECT_EQ(Nq::decodeUtf8("", 1, point), 0u);
    EXPECT_EQ(point, 0u);

    wchar_t units[2] = {};
    // 0x10FFFF - 0x10000 is 0xFFFFF, twenty one-bits. Ten go to each half: D800 + 3FF = DBFF and
    // DC00 + 3FF = DFFF.
    EXPECT_EQ(Nq::encodeUtf16(0x10FFFF, units), 2u);
    EXPECT_EQ(units[0], wchar_t(0xDBFF));
    EXPECT_EQ(units[1], wchar_t(0xDFFF));
    // One above the limit is replaced by a single "?" instead of being refused, which is where the
    // "?" of the conversion tables comes from.
    EXPECT_EQ(Nq::encodeUtf16(0x110000, units), 1u);
    EXPECT_EQ(units[0], L'?');
    EXPECT_EQ(Nq::encodeUtf16(0xDC00, units), 1u);
    EXPECT_EQ(units[0], wchar_t(0xDC00));

    const wchar_t lone[] = {wchar_t(0xD800), L'A', 0};
    // The step functions advance the position themselves. At the end they return 0 and leave it
    // alone, so a loop can run until 0 and then read from the position how far it got.
    size_t position = 0;
    EXPECT_EQ(Nq::stepUtf16(lone, position, 2), 0xD800u);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(Nq::stepUtf16(lone, position, 2), 0x41u);
    EXPECT_EQ(Nq::stepUtf16(lone, position, 2), 0u);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(Nq::decodeUtf16(lone, 0, point), 0u);

    const char text[] = "\xC3\xA9x";
    position = 0;
    // The first step consumes C3 A9, the second the "x", and the third finds the end at position
    // 3.
    EXPECT_EQ(Nq::stepUtf8(text, position, 3), 0xE9u);
    EXPECT_EQ(Nq::stepUtf8(text, position, 3), 0x78u);
    EXPECT_EQ(Nq::stepUtf8(text, position, 3), 0u);
    EXPECT_EQ(position, 3u);
}

TEST(Conversions, AgreeWithWindowsOnRandomText)
{
    // The seed is fixed and the output of mt19937 is set by the standard, so a failing round fails
    // again on the next run.
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        std::wstring wide;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            // Mostly small code points, some from every plane; no surrogate values and no NUL.
            uint32_t point;
            // The ranges are 1 to 7F, 80 to 7FF, 800 to FFFF and 10000 to 10FFFF, one for each
            // UTF-8 length from one to four bytes.
            switch (random() % 4) {
            case 0: point = 1 + random() % 0x7F; break;
            case 1: point = 0x80 + random() % 0x780; break;
            case 2: point = 0x800 + random() % 0xF800; break;
            default: point = 0x10000 + random() % 0x100000; break;
            }
            // Surrogate values are swapped for the euro sign because Windows replaces a lone one
            // with U+FFFD, whereas Nq encodes it as its own code point. The two would disagree on
            // such text.
            if (point >= 0xD800 && point <= 0xDFFF)
                point = 0x20AC;
            wchar_t units[2];
            wide.append(units, Nq::encodeUtf16(point, units));
        }
        // Three bytes per unit is enough room: a single unit needs at most three, and a pair,
        // being two units, needs four. For empty text the Windows call returns 0, so the resize
        // leaves an empty string, which is the right answer.
        std::string expected(wide.size() * 3, '\0');
        expected.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &expected[0],
                                                   int(expected.size()), nullptr, nullptr)));
        EXPECT_EQ(Nq::toUtf8(wide), expected);
        EXPECT_EQ(Nq::toUtf16(expected), wide);
    }
}

// One code point at a time through the public codecs: what the conversions must give. strictOk tells
// whether the whole text converts and every code point fits UTF-16.
std::wstring ReferenceToUtf16(const std::string& text, bool& strictOk)
{
    std::wstring out;
    size_t position = 0;
    strictOk = true;
    for (;;) {
        uint32_t point;
        const size_t used = Nq::decodeUtf8(text.data() + position, text.size() - position, point);
        // A count of 0 stands for the end of the text, a NUL or a malformed sequence alike. The
        // check after the loop tells them apart by whether the position reached the size.
        if (used == 0)
            break;
        // Such a point is still appended as "?", because the lenient result needs it. Just the
        // strict verdict changes.
        strictOk = strictOk && point <= 0x10FFFF;
        wchar_t units[2];
        out.append(units, Nq::encodeUtf16(point, units));
        position += used;
    }
    strictOk = strictOk && position == text.size();
    return out;
}

std::string ReferenceToUtf8(const std::wstring& text)
{
    std::string out;
    size_t position = 0;
    for (;;) {
        uint32_t point;
        const size_t used = Nq::decodeUtf16(text.data() + position, text.size() - position, point);
        // Both tests are needed to cover the end of the text and a NUL unit, which ends the text
        // as well.
        if (used == 0 || point == 0)
            break;
        char bytes[6];
        out.append(bytes, Nq::encodeUtf8(point, bytes));
        position += used;
    }
    return out;
}

// Both forms of UTF-8 to UTF-16 and the validity test against the reference, the text ending right
// before a no-access page.
bool ConvertsAsReference(const std::string& text)
{
    bool strictOk;
    const std::wstring expected = ReferenceToUtf16(text, strictOk);
    // The expected text is computed from the plain string, while the functions under test read the
    // guarded copy.
    GuardedCopy bytes(text);
    if (Nq::toUtf16(bytes.text(), bytes.size()) != expected)
        return false;
    bool strictThrew = false;
    try {
        if (Nq::toUtf16Strict(bytes.text(), bytes.size()) != expected)
            return false;
    } catch (const Nq::invalid_input&) {
        strictThrew = true;
    }
    // Walks to the first place where decoding stops. Values beyond UTF-16 are passed over here, so
    // this verdict differs from strictOk: F4 90 80 80 is valid UTF-8 but the strict conversion
    // refuses it.
    size_t position = 0;
    while (Nq::stepUtf8(text.data(), position, text.size()) != 0) {
    }
    // The first comparison demands a throw exactly when the reference says the text is not strict.
    // The second holds for texts without a NUL: isValidUtf8 accepts a text at its NUL, while the
    // walk above would stop short of the size.
    return strictThrew != strictOk && Nq::isValidUtf8(bytes.text(), bytes.size()) == (position == text.size());
}

// Pieces from which the texts below are made: every sequence length, bad and cut sequences, surrogates,
// NUL and values beyond UTF-16.
const char* const kUtf8Pieces[] = {"a", "Z", "\xC3\xA9", "\xDF\xBF", "\xE4\xB8\xAD", "\xEF\xBF\xBF", "\xE0\xA0\x80",
                                   "\xF0\x9F\x8E\xB5", "\xF4\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\x80",
                                   "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80", "\xE4\xB8",
                                   "\xFF", "\xF8\x88\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80", "\x7F"};

TEST(Utf8ToUtf16, EveryPieceAtEveryPositionOfABlock)
{
    // An ASCII lead of every length up to three blocks, then a piece, then a tail of both kinds.
    for (const char* piece : kUtf8Pieces) {
        // Moving the piece along by one byte at a time puts its start, and any cut inside it, at
        // each offset of a block.
        for (size_t lead = 0; lead <= 48; ++lead) {
            // The empty tail leaves the piece as the very last bytes before the guard page. The
            // other two check that conversion resumes properly after the piece, in ASCII and in
            // mixed text.
            for (const char* tail : {"", "bcdefghijklmnopqrstu", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5xyz\xC3\xA9\xC3\xA9"}) {
                std::string text(lead, 'x');
                text += piece;
                text += tail;
                ASSERT_TRUE(ConvertsAsReference(text)) << testing::PrintToString(text);
            }
        }
    }
    // A NUL inside a given length ends the lenient text and refuses the strict one.
    for (size_t at = 0; at <= 40; ++at) {
        // After the insertion the text has 41 bytes. The NUL wanders from the first byte to the
        // last, and the lenient result is the x's before it.
        std::string text(40, 'x');
        text.insert(at, 1, '\0');
        GuardedCopy bytes(text);
        EXPECT_EQ(Nq::toUtf16(bytes.text(), bytes.size()), std::wstring(at, L'x'));
        EXPECT_THROW(Nq::toUtf16Strict(bytes.text(), bytes.size()), Nq::invalid_input);
        // Without a length the NUL is the ordinary terminator, so the strict form has nothing to
        // refuse.
        EXPECT_EQ(Nq::toUtf16Strict(text.c_str()), std::wstring(at, L'x'));
    }
}

TEST(Utf8ToUtf16, RandomTextsAgreeWithTheReference)
{
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // The first 11 entries of kUtf8Pieces are the well-formed ones that fit UTF-16. Seven
        // draws in eight take from those and the eighth from all 21, so the order and the size of
        // that table matter here: a new piece has to go on the proper side of the first 11, and
        // both numbers must follow.
        const int pieces = int(random() % 60);
        // Mostly well-formed text, now and then a piece that ends it.
        for (int i = 0; i < pieces; ++i)
            text += random() % 8 ? kUtf8Pieces[random() % 11] : kUtf8Pieces[random() % 21];
        ASSERT_TRUE(ConvertsAsReference(text)) << testing::PrintToString(text);
    }
}

TEST(Utf16ToUtf8, RandomUnitsAgreeWithTheReference)
{
    // Every kind of unit: ASCII, two and three bytes, pairs, lone halves of both kinds, NUL.
    const std::wstring pieces[] = {L"a", L"\u00E9", L"\u07FF", L"\u4E2D", L"\uFFFF", L"\U0001F3B5", L"\U0010FFFF",
                                   std::wstring(1, wchar_t(0xD800)), std::wstring(1, wchar_t(0xDFFF)),
                                   std::wstring(1, L'\0')};
    std::mt19937 random(9);
    for (int round = 0; round < 20000; ++round) {
        std::wstring text;
        // The first seven pieces are complete characters, and the lone halves and the NUL come
        // after them. Five draws in six stay within the seven. A high half followed by a low half
        // forms a pair, which the reference handles in the same way.
        const int count = int(random() % 50);
        for (int i = 0; i < count; ++i)
            text += random() % 6 ? pieces[random() % 7] : pieces[random() % 10];
        // The size is in bytes here, while the call below counts units.
        GuardedCopy units(text.data(), text.size() * sizeof(wchar_t));
        ASSERT_EQ(Nq::toUtf8(reinterpret_cast<const wchar_t*>(units.data()), text.size()), ReferenceToUtf8(text))
            << testing::PrintToString(Nq::toUtf8(text));
    }
    // A lone half at every position of a block, and a pair that the end of a block cuts.
    for (size_t lead = 0; lead <= 24; ++lead) {
        for (wchar_t half : {wchar_t(0xD83C), wchar_t(0xDFB5)}) {
            // The lead is made of three-byte characters, so each lead unit moves the UTF-8 output
            // by three bytes. Neither half can pair up: what precedes it is U+4E2D and what
            // follows is U+00E9.
            std::wstring text(lead, L'\u4E2D');
            text += half;
            text += L"\u00E9\U0001F3B5bcdefgh\u4E2D";
            ASSERT_EQ(Nq::toUtf8(text), ReferenceToUtf8(text)) << lead;
            // Names read from Windows come back through the strict form unchanged.
            ASSERT_EQ(Nq::toUtf16Strict(Nq::toUtf8(text)), text) << lead;
        }
    }
}

TEST(Cp1252, EveryByteAgreesWithWindows)
{
    std::string all, back;
    // Starts at 1 because a zero byte would end the collected text. Byte 0 is checked separately
    // at the end.
    for (int b = 1; b < 256; ++b) {
        const uint8_t byte = uint8_t(b);
        uint32_t point = 0xDEADBEEF;
        // Windows-1252 assigns no character to these five bytes. Windows itself maps them to
        // control codes, so they are left out of the comparison with it, and Nq must report them
        // as unmapped.
        const bool unassigned = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        all += char(byte);
        // An unassigned byte becomes "?" on the way to UTF-8 and stays "?" on the way back, so the
        // round trip is not the identity for those five.
        back += unassigned ? '?' : char(byte);
        if (unassigned) {
            EXPECT_FALSE(Nq::fromCp1252(byte, point)) << b;
            continue;
        }
        ASSERT_TRUE(Nq::fromCp1252(byte, point)) << b;
        wchar_t unit = 0;
        const char c = char(byte);
        ASSERT_EQ(MultiByteToWideChar(1252, 0, &c, 1, &unit, 1), 1);
        EXPECT_EQ(point, uint32_t(unit)) << b;
        uint8_t again = 0;
        EXPECT_TRUE(Nq::toCp1252(point, again)) << b;
        EXPECT_EQ(again, byte);
    }
    const std::string utf8 = Nq::cp1252ToUtf8(all.data(), all.size());
    EXPECT_EQ(Nq::utf8ToCp1252(utf8.data(), utf8.size()), back);
    // Each of the 255 bytes becomes one character that fits a single unit.
    EXPECT_EQ(Nq::toUtf16(utf8).size(), 255u);
    uint32_t point = 1;
    EXPECT_FALSE(Nq::fromCp1252(0, point));
}

TEST(Cp1252, UnmappedCharactersAndEnds)
{
    uint8_t byte = 0;
    EXPECT_EQ(Nq::cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(Nq::cp1252ToUtf8("\x81"), "?");
    EXPECT_EQ(Nq::cp1252ToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(Nq::cp1252ToUtf8("a\0b", 3), "a");
    EXPECT_EQ(Nq::cp1252ToUtf8("abc", 2), "ab");
    EXPECT_EQ(Nq::utf8ToCp1252("\xE2\x82\xAC"), "\x80");
    EXPECT_EQ(Nq::utf8ToCp1252("\xC4\x80"), "?");
    // C2 80 is the control U+0080, not the euro sign that byte 80 stands for, so it has no
    // counterpart. Passing low values straight through would get this wrong.
    EXPECT_EQ(Nq::utf8ToCp1252("\xC2\x80"), "?");
    EXPECT_EQ(Nq::utf8ToCp1252("x\xF0\x9F\x8E\xB5y"), "x?y");
    // A malformed sequence ends the text, whereas a valid character that the code page lacks, as
    // in the line above, becomes "?" and the rest follows.
    EXPECT_EQ(Nq::utf8ToCp1252("a\xC0\x80" "b"), "a");
    // Four bytes are C3 A9 74 C3: the last character is cut after its lead byte and dropped.
    EXPECT_EQ(Nq::utf8ToCp1252("\xC3\xA9t\xC3\xA9", 4), "\xE9t");
    EXPECT_FALSE(Nq::toCp1252(0, byte));
    EXPECT_FALSE(Nq::toCp1252(0x81, byte));
    // The lookup goes by code point, not by byte value: 0x9F as a code point is refused, while
    // 0x178 maps to byte 9F.
    EXPECT_FALSE(Nq::toCp1252(0x9F, byte));
    EXPECT_TRUE(Nq::toCp1252(0x178, byte));
    EXPECT_EQ(byte, 0x9F);
}

TEST(CodePages, ThroughWindows)
{
    EXPECT_EQ(Nq::codePageToWide(1252, "caf\xE9"), L"caf\u00E9");
    EXPECT_EQ(Nq::codePageToWide(1252, "a\0b", 3), L"a");
    EXPECT_EQ(Nq::codePageToWide(1252, ""), L"");
    EXPECT_EQ(Nq::codePageToWide(932, "\x82\xA0", 2), L"\u3042");
    // With this flag Windows fails the whole call on a bad byte, so the result is empty and not
    // "a".
    EXPECT_EQ(Nq::codePageToWide(CP_UTF8, "a\xFF", 2, MB_ERR_INVALID_CHARS), L"");
    EXPECT_EQ(Nq::wideToCodePage(1252, L"\u20AC"), "\x80");
    EXPECT_EQ(Nq::wideToCodePage(932, L"\u3042"), "\x82\xA0");
    EXPECT_EQ(Nq::wideToCodePage(1252, L"a\0b", 3), "a");
    EXPECT_EQ(Nq::wideToCodePage(1252, L""), "");
    EXPECT_EQ(Nq::codePageToUtf8(1252, "caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(Nq::codePageToUtf8(932, "\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC");
    // Windows takes int counts; a longer text is refused before anything is read.
    EXPECT_THROW(Nq::codePageToWide(1252, "x", size_t(INT_MAX) + 1), Nq::overflow);
    EXPECT_THROW(Nq::wideToCodePage(1252, L"x", size_t(INT_MAX) + 1), Nq::overflow);
}

// Run again by CTest in a process whose ANSI code page is 932.
TEST(Ansi, FollowsTheSystemCodePage)
{
    for (const wchar_t* text : {L"plain", L"caf\u00E9", L"\u65E5\u672C\u8A9E", L"\u20AC \u0100"}) {
        // A length of -1 makes Windows count the terminator too, so the buffer has room for it and
        // the resize below takes it off again.
        const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(size_t(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, text, -1, &ansi[0], n, nullptr, nullptr);
        ansi.resize(ansi.find('\0'));
        EXPECT_EQ(Nq::utf8ToAnsi(Nq::toUtf8(text).c_str()), ansi) << Nq::toUtf8(text);
        // Expected text is made from the ANSI bytes, not from the original: a character that the
        // code page lacks has already been replaced there and cannot come back.
        wchar_t wide[64] = {};
        MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide, 64);
        EXPECT_EQ(Nq::ansiToUtf8(ansi.c_str()), Nq::toUtf8(wide)) << Nq::toUtf8(text);
    }
    EXPECT_EQ(Nq::utf8ToAnsi("a\xC0\x80" "b"), "a");
    EXPECT_EQ(Nq::utf8ToAnsi("abc", 2), "ab");
    EXPECT_EQ(Nq::ansiToUtf8("a\0b", 3), "a");
    EXPECT_EQ(Nq::ansiToUtf8(""), "");
}

TEST(Ansi, DoubleByteCodePage)
{
    // The byte literals below are Shift-JIS and mean something else under another ANSI code page,
    // so the test is skipped there.
    if (GetACP() != 932)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 932";
    EXPECT_EQ(Nq::utf8ToAnsi("\xE6\x97\xA5\xE6\x9C\xAC"), "\x93\xFA\x96\x7B");
    EXPECT_EQ(Nq::ansiToUtf8("\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC");
    // The second byte of U+8868 is a backslash.
    EXPECT_EQ(Nq::ansiToUtf8("\x95\x5C"), "\xE8\xA1\xA8");
}

// The bytes serve as input and are rewritten in place as UTF-8, so result is the whole vector
// afterwards. The field marked is the return value, which tells whether a mark was found.
struct BomCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> result;
    bool marked;
};

TEST(DecodeBomText, MarksAndOddLengths)
{
    // A UTF-16 mark fixes the byte order of what follows: FE FF 20 AC is U+20AC, or E2 82 AC in
    // UTF-8. A leftover odd byte is dropped and a NUL unit ends the text. Without a complete mark
    // the bytes stay as they are, even a lone FF that is no valid UTF-8.
    const BomCase cases[] = {
        {"big-endian", {0xFE, 0xFF, 0x00, 0x41}, {0x41}, true},
        {"little-endian", {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, {0x41, 0x42}, true},
        {"UTF-8", {0xEF, 0xBB, 0xBF, 0x78}, {0x78}, true},
        {"none", {0x41, 0x42}, {0x41, 0x42}, false},
        {"little-endian mark alone", {0xFF, 0xFE}, {}, true},
        {"big-endian mark alone", {0xFE, 0xFF}, {}, true},
        {"UTF-8 mark alone", {0xEF, 0xBB, 0xBF}, {}, true},
        {"odd little-endian", {0xFF, 0xFE, 0x41, 0x00, 0x42}, {0x41}, true},
        {"odd big-endian", {0xFE, 0xFF, 0x00, 0x41, 0x00}, {0x41}, true},
        {"odd mark", {0xFF, 0xFE, 0x41}, {}, true},
        {"big-endian pair and euro", {0xFE, 0xFF, 0x20, 0xAC, 0xD8, 0x3C, 0xDF, 0xB5}, {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x8E, 0xB5}, true},
        {"NUL unit ends", {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, {0x41}, true},
        {"cut UTF-8 mark", {0xEF, 0xBB}, {0xEF, 0xBB}, false},
        {"one byte", {0xFF}, {0xFF}, false},
        {"empty", {}, {}, false},
    };
    for (const BomCase& c : cases) {
        // A copy, since the call modifies its argument and the table is const.
        std::vector<uint8_t> bytes = c.bytes;
        EXPECT_EQ(Nq::decodeBomText(bytes), c.marked) << c.what;
        EXPECT_EQ(bytes, c.result) << c.what;
    }
    EXPECT_EQ(Nq::utf8BomLength("\xEF\xBB\xBFx", 4), 3u);
    // The length cuts the mark after two bytes, so nothing is reported although the third is there
    // in memory.
    EXPECT_EQ(Nq::utf8BomLength("\xEF\xBB\xBF", 2), 0u);
    uint16_t units[] = {0x1234, 0xABCD, 0x00FF};
    // The count is in units, not bytes: two are swapped and the third must stay as it was.
    Nq::swapBytes16(units, 2);
    EXPECT_EQ(units[0], 0x3412);
    EXPECT_EQ(units[1], 0xCDAB);
    EXPECT_EQ(units[2], 0x00FF);
}

TEST(IsValidUtf8, WholeTextsUpToTheirNul)
{
    EXPECT_TRUE(Nq::isValidUtf8(""));
    // C3 announces a continuation byte, and 28 is not one.
    EXPECT_FALSE(Nq::isValidUtf8("\xC3\x28"));
    EXPECT_TRUE(Nq::isValidUtf8("caf\xC3\xA9 \xF0\x9F\x8E\xB5"));
    EXPECT_FALSE(Nq::isValidUtf8("a\xC0\x80"));
    EXPECT_FALSE(Nq::isValidUtf8("\xE0\x80\xAE"));
    // Six-byte forms and surrogate values decode.
    EXPECT_TRUE(Nq::isValidUtf8("\xFD\xBF\xBF\xBF\xBF\xBF\xED\xA0\x80"));
    // Bytes after a NUL are not looked at, so the FF does no harm.
    EXPECT_TRUE(Nq::isValidUtf8("a\0\xFF", 3));
    // A sequence cut by the length is invalid. With a length of 1 the lead byte lies outside the
    // text and the rest is valid.
    EXPECT_FALSE(Nq::isValidUtf8("a\xC3", 2));
    EXPECT_TRUE(Nq::isValidUtf8("a\xC3", 1));
}

TEST(DecodeText, KeepsUtf8AndConvertsTheRest)
{
    EXPECT_EQ(Nq::decodeText(1252, std::string("caf\xE9")), "caf\xC3\xA9");
    // C3 A9 would also be two characters in 1252, but text that is valid UTF-8 is taken as UTF-8
    // whatever code page is given.
    EXPECT_EQ(Nq::decodeText(1252, std::string("caf\xC3\xA9")), "caf\xC3\xA9");
    // Valid up to its NUL: the buffer comes back whole.
    EXPECT_EQ(Nq::decodeText(1252, std::string("ok\0\xE9", 4)), std::string("ok\0\xE9", 4));
    EXPECT_EQ(Nq::decodeText(932, "\x93\xFA", 2), "\xE6\x97\xA5");
    EXPECT_EQ(Nq::decodeText(1252, std::string()), "");
}

// Puts the text on the clipboard (CF_UNICODETEXT), or empties it for null; waits while another program
// holds the clipboard.
bool SetClipboard(const wchar_t* text)
{
    // After 200 pauses of 10 ms, about two seconds, it gives up and returns false.
    for (int attempt = 0; !OpenClipboard(nullptr); ++attempt) {
        if (attempt == 200)
            return false;
        Sleep(10);
    }
    EmptyClipboard();
    bool ok = true;
    if (text) {
        // Includes the terminator, which CF_UNICODETEXT needs to mark its end.
        const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        // SetClipboardData calls for movable memory, which has to be locked to get a pointer for
        // the copy.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
        ok = block != nullptr;
        if (ok) {
            memcpy(GlobalLock(block), text, bytes);
            GlobalUnlock(block);
            // On success the system owns the block and it must not be freed here. Ownership stays
            // with this function just when the call fails.
            ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
            if (!ok)
                GlobalFree(block);
        }
    }
    CloseClipboard();
    return ok;
}

// One case for all of it: the cases of a program run in parallel and share the clipboard.
TEST(ClipboardText, UnicodeTextEmptyAndHeld)
{
    const wchar_t* text = L"clip \u00E9 \U0001F3B5 end";
    ASSERT_TRUE(SetClipboard(text));
    EXPECT_EQ(Nq::clipboardText(), text);

    // While another window holds the clipboard open it cannot be read.
    std::atomic<int> stage{0};
    // The window is created, used and destroyed on this one thread, since a window can be
    // destroyed only by the thread that made it, and the clipboard has to be closed by the thread
    // that opened it.
    std::thread holder([&] {
        HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        stage = window && OpenClipboard(window) ? 1 : 3;
        while (stage == 1)
            Sleep(1);
        if (stage == 2)
            CloseClipboard();
        if (window)
            DestroyWindow(window);
    });
    while (stage == 0)
        Sleep(1);
    // An EXPECT, because an ASSERT would return with the thread still joinable, and destroying
    // such a thread object ends the program.
    EXPECT_EQ(stage, 1);
    EXPECT_EQ(Nq::clipboardText(), L"");
    stage = 2;
    // The clipboard has to be released before it is emptied below, or SetClipboard would wait for
    // it.
    holder.join();

    ASSERT_TRUE(SetClipboard(nullptr));
    EXPECT_EQ(Nq::clipboardText(), L"");
}

TEST(WindowText, TitleAndControlText)
{
    const std::wstring title = L"title \u00E9 \U0001F3B5";
    HWND window = CreateWindowExW(0, L"STATIC", title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Nq::windowText(window), title);
    // Long enough that a small fixed buffer would cut it. The whole text must come back.
    const std::wstring longText(5000, L'\u4E2D');
    SetWindowTextW(window, longText.c_str());
    EXPECT_EQ(Nq::windowText(window), longText);
    SetWindowTextW(window, L"");
    EXPECT_EQ(Nq::windowText(window), L"");
    DestroyWindow(window);
    // A null window gives empty text instead of an error.
    EXPECT_EQ(Nq::windowText(nullptr), L"");
}

} // namespace
