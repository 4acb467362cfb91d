/*
 * These tests pin how XString turns numbers into text and back, and how its printf-style
 * formatting behaves. Table rows hold an input and its expected result, and EXPECT_TEXT checks the
 * characters and the stored length together. Two formatting engines are covered, Format and
 * FormatFallback. Both write into the string they are called on, so some tests reuse one object
 * and rely on each call replacing the former text.
 */
#include "xtoolkit/xstring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>
#include <type_traits>

namespace {

// The reference evaluates s once and keeps a temporary alive for both checks. GetLength counts the
// terminator, so the empty text has length 1. The do/while makes the macro one statement, which
// the unbraced for loops below need.
#define EXPECT_TEXT(s, expected)                                   \
    do {                                                           \
        const XString& text_ = (s);                                \
        EXPECT_STREQ(text_.GetBuffer(), expected);                 \
        EXPECT_EQ(text_.GetLength(), std::wcslen(text_.GetBuffer()) + 1); \
    } while (0)

TEST(XStringNumbers, IntegersToText)
{
    // The magnitude of INT64_MIN does not fit in int64_t, so negating it as a signed value before
    // taking the digits would overflow. INT64_MIN + 1 is the first value that can be negated.
    struct Case {
        int64_t value;
        const wchar_t* expected;
    } cases[] = {
        {0, L"0"}, {5, L"5"}, {-5, L"-5"}, {1234567890123, L"1234567890123"},
        {INT64_MAX, L"9223372036854775807"}, {INT64_MIN, L"-9223372036854775808"}, {INT64_MIN + 1, L"-9223372036854775807"},
    };
    for (const Case& c : cases)
        EXPECT_TEXT(XString::FormatInt64(c.value), c.expected);
    EXPECT_TEXT(XString::FormatUInt64(0), L"0");
    EXPECT_TEXT(XString::FormatUInt64(UINT64_MAX), L"18446744073709551615");
    EXPECT_TEXT(XString(-5), L"-5");
    EXPECT_TEXT(XString(INT32_MIN), L"-2147483648");
    EXPECT_TEXT(XString(4000000000u), L"4000000000");
    EXPECT_TEXT(XString(static_cast<int64_t>(-9000000000LL)), L"-9000000000");
    EXPECT_TEXT(XString(static_cast<unsigned long>(7)), L"7");
    EXPECT_TEXT(XString(UINT64_MAX), L"18446744073709551615");
    EXPECT_EQ(XString(12).GetTag(), 0u);
}

TEST(XStringNumbers, Hex)
{
    // digits is an exact width, not a minimum: the low digits are kept, so 255 (FF) gives F at
    // width 1 and 00FF at width 4. A width of zero or less gives the empty text.
    struct Case {
        uint64_t value;
        int digits;
        const wchar_t* expected;
    } cases[] = {
        {255, 4, L"00FF"},
        {255, 0, L""},
        {255, -3, L""},
        {255, 1, L"F"},
        {0xABCDEF, 6, L"ABCDEF"},
        {0x123456789ABCDEF0ull, 16, L"123456789ABCDEF0"},
        {0xFFFFFFFFFFFFFFFFull, 18, L"00FFFFFFFFFFFFFFFF"},  // beyond 16 digits: zeros
        {1, 20, L"00000000000000000001"},
    };
    for (const Case& c : cases)
        EXPECT_TEXT(XString::FormatHex(c.value, c.digits), c.expected);
    EXPECT_TEXT(XString::FormatHex32(0x1A), L"0000001A");
    EXPECT_TEXT(XString::FormatHexTrimmed(0), L"0");
    EXPECT_TEXT(XString::FormatHexTrimmed(0x1A), L"1A");
    EXPECT_TEXT(XString::FormatHexTrimmed(0x8000000000000000ull), L"8000000000000000");

    const unsigned char bytes[] = {0x00, 0x0A, 0xFF, 0x7B};
    EXPECT_TEXT(XString(bytes, 4u), L"000AFF7B");
    EXPECT_TEXT(XString(bytes, 0u), L"");
    unsigned char digest[16];
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(i * 17);
    EXPECT_EQ(XString(digest, 16u).GetCharCount(), 32);

    EXPECT_EQ(XString::ParseHex(L"ff"), 0xFFu);
    EXPECT_EQ(XString::ParseHex(L"1A2bz9"), 0x1A2Bu);
    EXPECT_EQ(XString::ParseHex(L"g1"), 0u);
    EXPECT_EQ(XString::ParseHex(nullptr), 0u);
    EXPECT_EQ(XString(L"DEADbeef").ParseHex(), 0xDEADBEEFu);
    EXPECT_EQ(XString(L"1FFFFFFFFFFFFFFFF").ParseHex(), 0xFFFFFFFFFFFFFFFFull);  // wraps

    // The fill value 0xEE shows whether a byte was written. The last argument counts bytes and has
    // to match the number of whole digit pairs: "0aF" holds one pair, so it fails for 2 and passes
    // for 1, while "0a0b" fails for 1.
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(XString::HexToBytes(L"0aFF", out, 2));
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_FALSE(XString::HexToBytes(L"0aF", out, 2));
    EXPECT_TRUE(XString::HexToBytes(L"0aF", out, 1));
    EXPECT_TRUE(XString::HexToBytes(L"", out, 0));
    EXPECT_FALSE(XString::HexToBytes(L"0a0b", out, 1));
    // Bad digits do not make the call fail. Each pair is read up to its first non-hex character,
    // so "3z" gives 3 and "x1" gives 0.
    EXPECT_TRUE(XString::HexToBytes(L"3zx1", out, 2));
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x00);
}

TEST(XStringNumbers, DoubleToText)
{
    // A decimals value of -1 acts as 0. keepZeros governs only zeros after the point: 12340 keeps
    // its final zero either way, while 3.0 at two decimals becomes "3.00" or "3". Rounding can
    // carry into the whole part, so 0.999 prints "1.00". The double nearest to 1.005 lies just
    // below it, hence "1.00".
    struct Case {
        double value;
        int decimals;
        bool keepZeros;
        const wchar_t* expected;
    } cases[] = {
        {2.5, 2, false, L"2.5"},
        {2.5, 2, true, L"2.50"},
        {0.7, 0, false, L"1"},
        {-0.25, 1, false, L"-0.2"},  // an exact half rounds down
        {12340.0, 0, true, L"12340"},
        {12340.0, 0, false, L"12340"},
        {3.0, 2, false, L"3"},
        {3.0, 2, true, L"3.00"},
        {0.0, 2, true, L"0.00"},
        {0.0, 2, false, L"0"},
        {0.05, 1, true, L"0.0"},
        {0.999, 2, true, L"1.00"},
        {1.005, 2, true, L"1.00"},
        {-12.346, 2, true, L"-12.35"},
        {-12.345, 2, true, L"-12.34"},
        {123.456, -1, false, L"123"},
        {1e6, 3, false, L"1000000"},
    };
    for (const Case& c : cases)
        EXPECT_TEXT(XString(c.value, c.decimals, c.keepZeros), c.expected);
    EXPECT_TEXT(XString(std::numeric_limits<double>::quiet_NaN(), 2, false), L"nan");
    // NaN compares false with everything, so a test such as value < 0 would miss this minus; it
    // has to come from the sign bit.
    EXPECT_TEXT(XString(-std::numeric_limits<double>::quiet_NaN(), 2, false), L"-nan");
    EXPECT_TEXT(XString(std::numeric_limits<double>::infinity(), 2, false), L"inf");
    EXPECT_TEXT(XString(-std::numeric_limits<double>::infinity(), 2, false), L"-inf");
    // Beyond 64 bits the digits still come out as a number.
    XString big(1e25, 0, false);
    EXPECT_EQ(big.GetCharCount(), 26);
    EXPECT_EQ(big.GetAt(1), L'1');
    XString bigNegative(-3e20, 2, false);
    EXPECT_EQ(bigNegative.GetAt(1), L'-');
    EXPECT_NEAR(bigNegative.ToDouble(), -3e20, 1e9);
    // Also when the scaled value does not fit in a double.
    XString huge(1e307, 2, false);
    // Scaled for two decimals the value would be 1e309, above the largest double of about 1.8e308.
    // The count is 307 and not 308 because the double nearest to 1e307 is slightly smaller.
    EXPECT_EQ(huge.GetCharCount(), 307);
    EXPECT_NEAR(huge.ToDouble() / 1e307, 1.0, 1e-9);
    XString places(1.0, 400, true);
    ASSERT_EQ(places.GetCharCount(), 402);
    EXPECT_TEXT(places.Left(3), L"1.0");
    EXPECT_EQ(places.Find(L"1", 2), 0);
    EXPECT_TEXT(XString(0.5, 320, false), L"0.5");
}

TEST(XStringNumbers, TextToIntegers)
{
    // Reading skips spaces, takes at most one sign, then digits up to the first other character.
    // The unsigned read accepts a plus but yields 0 at a minus. Overflow wraps:
    // 18446744073709551617 is 2 to the 64 plus 1 and gives 1.
    struct Case {
        const wchar_t* text;
        int64_t value;
        uint64_t unsignedValue;
    } cases[] = {
        {L"  -42abc", -42, 0},
        {L"4-2", 4, 4},
        {L"+7", 7, 7},
        {L"-7", -7, 0},
        {L"", 0, 0},
        {L"abc", 0, 0},
        {L" +-3", 0, 0},
        {L"\t5", 0, 0},  // only spaces are skipped
        {L"9223372036854775807", INT64_MAX, 9223372036854775807ull},
        {L"-9223372036854775808", INT64_MIN, 0},
        {L"9223372036854775808", INT64_MIN, 9223372036854775808ull},  // wraps
        {L"18446744073709551616", 0, 0},
        {L"18446744073709551617", 1, 1},
    };
    for (const Case& c : cases) {
        XString s(c.text);
        EXPECT_EQ(s.ToInt64(), c.value) << ::testing::PrintToString(c.text);
        EXPECT_EQ(s.ToUInt64(), c.unsignedValue) << ::testing::PrintToString(c.text);
        EXPECT_STREQ(s.GetBuffer(), c.text);  // unchanged
    }
    EXPECT_EQ(XString(L"123").ToInt(), 123);

    // The word true counts in any letter case, but only as the whole text. Otherwise the number's
    // low 32 bits decide: 4294967296 is 2 to the 32, which leaves 0 and gives false, while
    // 4294967297 leaves 1.
    struct Bool {
        const wchar_t* text;
        bool expected;
    } bools[] = {
        {L"true", true},  {L"TRUE", true},        {L"tRuE", true},  {L"1", true},  {L"-1", true},
        {L"0", false},    {L"false", false},      {L"", false},     {L"yes", false},
        {L"4294967296", false}, {L"4294967297", true}, {L" true", false}, {L"true ", false},
    };
    for (const Bool& c : bools)
        EXPECT_EQ(XString(c.text).ToBool(), c.expected) << ::testing::PrintToString(c.text);
}

TEST(XStringNumbers, TextToDouble)
{
    // A space ends the number, so "3.14 and more" keeps its fraction, but a letter directly after
    // the fraction drops it: "1.5x" is 1. In "12x.5" the whole part stops at x, before the point.
    struct Case {
        const wchar_t* text;
        double expected;
    } cases[] = {
        {L"3.14 and more", 3.14}, {L"-0.5", -0.5}, {L"  +2.25", 2.25}, {L"1.5x", 1.0}, {L"1.25", 1.25},
        {L"42", 42.0}, {L"", 0.0}, {L"abc", 0.0}, {L"-", 0.0}, {L".5", 0.5}, {L"7.", 7.0}, {L"12x.5", 12.0},
        {L"1.2.3", 1.3},  // the fraction is read from the end back to the point
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(XString(c.text).ToDouble(), c.expected) << ::testing::PrintToString(c.text);

    // The exponent is itself read as a decimal number, so "4e0.5" is 4 times the square root of
    // 10, about 12.65.
    struct Exp {
        const wchar_t* text;
        double expected;
    } exps[] = {
        {L"1.5e3", 1500.0}, {L"2E2", 200.0}, {L"25e-1", 2.5}, {L"4e0.5", 4.0 * std::pow(10.0, 0.5)},
        {L"12.5", 12.5}, {L"e3", 0.0},
    };
    for (const Exp& c : exps)
        EXPECT_DOUBLE_EQ(XString(c.text).ToDoubleExp(), c.expected) << ::testing::PrintToString(c.text);
}

// Formatting

TEST(XStringFormat, ConstructorsDoNotClash)
{
    // Two wide texts concatenate; formatting has its own entry.
    EXPECT_TEXT(XString(L"%s", L"x"), L"%sx");
    EXPECT_TEXT(XString(XString::Fmt, L"%s", L"x"), L"x");
    EXPECT_TEXT(XString(L"x"), L"x");
    EXPECT_TEXT(XString::Formatted(L"%d-%s", 5, L"five"), L"5-five");
    // va_list is char* here: no constructor takes one, so a char* argument cannot bind to it.
    static_assert(!std::is_constructible<XString, const wchar_t*, char*>::value, "no va_list constructor");
    static_assert(!std::is_convertible<int, XString>::value, "numbers convert explicitly");
    char narrow[] = "narrow";
    char* p = narrow;
    EXPECT_TEXT(XString::Formatted(L"%hs", p), L"narrow");
    EXPECT_TEXT(XString(p, false), L"narrow");
}

TEST(XStringFormat, EveryVariadicEntryReadsAllArguments)
{
    // More arguments than registers, of mixed kinds.
    const wchar_t* format = L"%d %s %d %s %.1f %d %s %c";
    const wchar_t* expected = L"1 two 3 four 5.5 6 seven 8";
    // Eight values follow the format. The double in the middle and the values after it come out
    // wrong if an entry steps through the arguments with the wrong slot size. L'8' is promoted to
    // int and %c turns it back into a character.
    EXPECT_TEXT(XString(XString::Fmt, format, 1, L"two", 3, L"four", 5.5, 6, L"seven", L'8'), expected);
    EXPECT_TEXT(XString::Formatted(format, 1, L"two", 3, L"four", 5.5, 6, L"seven", L'8'), expected);
    XString s;
    EXPECT_TEXT(s.Format(format, 1, L"two", 3, L"four", 5.5, 6, L"seven", L'8'), expected);
    EXPECT_TEXT(s.FormatFallback(format, 1, L"two", 3, L"four", 5.5, 6, L"seven", L'8'), expected);
}

TEST(XStringFormat, RuntimeFormatter)
{
    XString s;
    EXPECT_TEXT(s.Format(L"%s|%S|%hs|%ls", L"wide", "narrow", "h", L"l"), L"wide|narrow|h|l");
    EXPECT_TEXT(s.Format(L"%d %u %x %X %5.2f %c %%", -3, 4000000000u, 255, 255, 3.14159, L'Z'),
                L"-3 4000000000 ff FF  3.14 Z %");
    EXPECT_TEXT(s.Format(L"%I64d %lld", INT64_MIN, 12345678901234LL), L"-9223372036854775808 12345678901234");
    EXPECT_TEXT(s.Format(L"%s", L"\x00E9\x20AC"), L"\x00E9\x20AC");
    EXPECT_TEXT(s.Format(L""), L"");
    EXPECT_TEXT(s.Format(L"plain"), L"plain");
    s.SetTag(3);
    s.Format(L"x");
    EXPECT_EQ(s.GetTag(), 3u);
    EXPECT_EQ(XString(XString::Fmt, L"%d", 1).GetTag(), 0u);
}

TEST(XStringFormat, ResultsAboveTheFirstBuffer)
{
    // 998, 999 and 1000 lie side by side so that an off-by-one around a thousand units, with the
    // terminator counted, would show. The larger sizes need far more room.
    for (size_t n : {998u, 999u, 1000u, 3000u, 5001u, 200000u}) {
        std::wstring long_(n, L'q');
        XString s;
        s.Format(L"%s", long_.c_str());
        EXPECT_EQ(s.GetCharCount(), static_cast<int>(n));
        EXPECT_EQ(std::wstring(s.GetBuffer()), long_);
        s.Format(L"<%s>", long_.c_str());
        EXPECT_EQ(s.GetCharCount(), static_cast<int>(n) + 2);
        EXPECT_EQ(s.GetAt(), L'>');
    }
}

TEST(XStringFormat, FromItsOwnText)
{
    // The format and the arguments may point into the string being written, so the result has to
    // be complete before the old buffer is changed or freed. Otherwise the second %s in "%s%s"
    // could read overwritten text.
    XString s(L"value %d");
    s.Format(s.GetBuffer(), 42);
    EXPECT_TEXT(s, L"value 42");
    s.Format(L"[%s]", s.GetBuffer());
    EXPECT_TEXT(s, L"[value 42]");
    s.Format(L"%s%s", s.GetBuffer(), s.GetBuffer());
    EXPECT_TEXT(s, L"[value 42][value 42]");
    XString f(L"%s=%d");
    f.FormatFallback(f.GetBuffer(), L"n", 1);
    EXPECT_TEXT(f, L"n=1");
    XString g(L"ab");
    g.FormatFallback(L"%s%s", g.GetBuffer(), g.GetBuffer());
    EXPECT_TEXT(g, L"abab");
}

TEST(XStringFormat, Fallback)
{
    XString s;
    // The sign counts towards the width and goes before zero padding, so -42 at width 5 becomes
    // -0042.
    EXPECT_TEXT(s.FormatFallback(L"%05d", -42), L"-0042");
    EXPECT_TEXT(s.FormatFallback(L"%5d", -42), L"  -42");
    EXPECT_TEXT(s.FormatFallback(L"%+d", 0), L"+0");
    EXPECT_TEXT(s.FormatFallback(L"%+5d|%+05d", 7, 7), L"   +7|+0007");
    EXPECT_TEXT(s.FormatFallback(L"%d|%i", INT32_MIN, 12), L"-2147483648|12");
    // A malformed or unfinished conversion empties the whole result; even the "abc " before the
    // lone % is dropped.
    EXPECT_TEXT(s.FormatFallback(L"%5.2.1f", 1.0), L"");
    EXPECT_TEXT(s.FormatFallback(L"abc %", 1), L"");
    EXPECT_TEXT(s.FormatFallback(L"%u|%6u|%06u", 4000000000u, 12u, 12u), L"4000000000|    12|000012");
    EXPECT_TEXT(s.FormatFallback(L"%x|%X|%04x", 0xBEEFu, 0xBEEFu, 0xAu), L"beef|BEEF|000a");
    // A width on %s is accepted but adds no padding, and a null text prints as nothing.
    EXPECT_TEXT(s.FormatFallback(L"%s|%10s|%s!", L"wide", L"w", static_cast<const wchar_t*>(nullptr)), L"wide|w|!");
    EXPECT_TEXT(s.FormatFallback(L"%c%c", L'o', L'k'), L"ok");
    EXPECT_TEXT(s.FormatFallback(L"100%%"), L"100%");
    EXPECT_TEXT(s.FormatFallback(L"%f|%.2f|%.0f|%+.1f|%+.1f", 2.5, 2.5, 2.5, 1.25, -1.25),
                L"2.500000|2.50|2|+1.2|-1.2");
    EXPECT_TEXT(s.FormatFallback(L"%ld|%hd|%lld", 5, 6, 7LL), L"5|6|7");
    EXPECT_TEXT(s.FormatFallback(L"no conversions"), L"no conversions");
    EXPECT_TEXT(s.FormatFallback(L""), L"");
    EXPECT_TEXT(s.FormatFallback(L"%d", 0x100000005LL), L"5");  // the low 32 bits of the slot
}

}  // namespace
