/*
 * Checks the number parsers and formatters of Nq against tables of texts, and against
 * std::to_chars and std::from_chars on random values. The parsers report errors through two
 * exception types, which the tests turn into an Outcome, so that a table row can name either a
 * value or the error it expects. Input is often placed in a GuardedCopy, where a read past the
 * given length faults instead of passing unnoticed. The random generators have fixed seeds, so a
 * failing value comes back on the next run.
 */
#include "nq/numbers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "nq/errors.h"
#include "tests/common/guardedcopy.h"

namespace {

enum Outcome { Value, Invalid, Overflow };

const char* OutcomeName(Outcome o)
{
    return o == Value ? "a value" : o == Invalid ? "invalid_input" : "overflow";
}

// What a parse of the text gives; the value only with Value.
template <class Parse>
Outcome OutcomeOf(Parse parse, uint64_t& value)
{
    try {
        // The assignment happens only after parse has returned, so an exception leaves the
        // caller's old value in place, which the tests check. Exceptions of other types pass
        // through and fail the test.
        value = parse();
        return Value;
    } catch (const Nq::overflow&) {
        return Overflow;
    } catch (const Nq::invalid_input&) {
        return Invalid;
    }
}

TEST(DigitValues, OnlyTheDigitsOfTheBase)
{
    // Goes through all 256 byte values, which includes the negative ones where char is signed.
    for (int b = 0; b < 256; ++b) {
        const char c = char(b);
        const bool decimal = c >= '0' && c <= '9';
        const bool hex = decimal || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        uint64_t v = 0;
        EXPECT_EQ(OutcomeOf([&] { return uint64_t(Nq::decimalDigitValue(c)); }, v), decimal ? Value : Invalid) << b;
        if (decimal) {
            EXPECT_EQ(v, uint64_t(c - '0'));
        }
        EXPECT_EQ(OutcomeOf([&] { return uint64_t(Nq::hexDigitValue(c)); }, v), hex ? Value : Invalid) << b;
        if (hex) {
            EXPECT_EQ(v, uint64_t(std::strtoul(std::string(1, c).c_str(), nullptr, 16)));
        }
    }
    EXPECT_EQ(Nq::decimalDigitChar(7), '7');
    // Only the last digit in the base counts: 13 gives 3, and 0x1A gives the digit for 0xA.
    EXPECT_EQ(Nq::decimalDigitChar(13), '3');
    EXPECT_EQ(Nq::hexDigitChar(0x1A), 'a');
    EXPECT_EQ(Nq::hexDigitChar(0x1A, true), 'A');
}

// One row of the parser table. The parser name selects the function in ParseWith, and value is
// compared only when the outcome is Value.
struct ParseCase {
    const char* parser;
    std::string text;
    Outcome outcome;
    uint64_t value;  // int32 results as their 64-bit two's complement
};

uint64_t ParseWith(const char* parser, const char* text, size_t length)
{
    const std::string p = parser;
    if (p == "parseUInt")
        return Nq::parseUInt(text, length);
    if (p == "parseUInt64")
        return Nq::parseUInt64(text, length);
    // The step through int64_t extends the sign: -2147483647 becomes 0xFFFFFFFF80000001, the form
    // in which the table holds it.
    if (p == "parseInt")
        return uint64_t(int64_t(Nq::parseInt(text, length)));
    if (p == "parseHex8")
        return Nq::parseHex8(text, length);
    // A name that matches none of the tests above ends up here, so a new parser needs its own
    // branch before rows can use it.
    return Nq::parseHex64(text, length);
}

class Parsers : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parsers, ValueOrTheNamedError)
{
    const ParseCase& c = GetParam();
    // The text ends right before a no-access page: nothing past the length is read.
    GuardedCopy copy(c.text);
    // The marker has to survive a failed parse, which shows that no partial result gets out.
    uint64_t value = 0xDEADBEEF;
    const Outcome outcome = OutcomeOf([&] { return ParseWith(c.parser, copy.text(), copy.size()); }, value);
    EXPECT_EQ(outcome, c.outcome) << c.parser << "(\"" << c.text << "\") gave " << OutcomeName(outcome);
    EXPECT_EQ(value, c.outcome == Value ? c.value : 0xDEADBEEFu) << c.parser << "(\"" << c.text << "\")";
    // The same through the NUL-terminated form.
    uint64_t again = 0;
    // With npos as length the parser finds the end by the NUL. This second pass starts from 0, so
    // a failure has to leave 0.
    EXPECT_EQ(OutcomeOf([&] { return ParseWith(c.parser, c.text.c_str(), Nq::npos); }, again), c.outcome);
    EXPECT_EQ(again, c.outcome == Value ? c.value : 0);
}

// All 64 bits set, the largest uint64_t: 18446744073709551615.
const uint64_t kMinusOne = uint64_t(-1);

// An empty text and a lone sign both parse as 0, and leading zeros don't count towards overflow.
// Characters are judged from the left: 4294967296a has overflowed before the letter is reached,
// 12a is invalid. In the same way 10g is an overflow for parseHex8, as two digits already fill the
// byte, but 1g is invalid. The limit of uint32 is tested on both sides of a step: 4294967290 + 6
// goes over in the addition, 429496730 * 10 already in the multiplication. parseInt limits the
// magnitude to 2147483647 for both signs, so -2147483648 is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Parsers,
    ::testing::Values(
        ParseCase{"parseUInt", "", Value, 0},
        ParseCase{"parseUInt", "0", Value, 0},
        ParseCase{"parseUInt", "4294967295", Value, 4294967295u},
        ParseCase{"parseUInt", "00000000000000000004294967295", Value, 4294967295u},
        ParseCase{"parseUInt", "4294967296", Overflow, 0},
        ParseCase{"parseUInt", "4294967300", Overflow, 0},
        ParseCase{"parseUInt", "99999999999", Overflow, 0},
        ParseCase{"parseUInt", "4294967296a", Overflow, 0},
        ParseCase{"parseUInt", "12a", Invalid, 0},
        ParseCase{"parseUInt", " 1", Invalid, 0},
        ParseCase{"parseUInt", "1 ", Invalid, 0},
        ParseCase{"parseUInt", "+1", Invalid, 0},
        ParseCase{"parseUInt", "-1", Invalid, 0},
        ParseCase{"parseUInt", "\xD9\xA1", Invalid, 0},  // ARABIC-INDIC DIGIT ONE
        ParseCase{"parseUInt64", "", Value, 0},
        ParseCase{"parseUInt64", "18446744073709551615", Value, kMinusOne},
        ParseCase{"parseUInt64", "18446744073709551616", Overflow, 0},
        ParseCase{"parseUInt64", "36893488147419103232", Overflow, 0},
        ParseCase{"parseUInt64", "1.5", Invalid, 0},
        ParseCase{"parseUInt64", "1,000", Invalid, 0},
        ParseCase{"parseInt", "", Value, 0},
        ParseCase{"parseInt", "2147483647", Value, 2147483647},
        ParseCase{"parseInt", "-2147483647", Value, uint64_t(int64_t(-2147483647))},
        ParseCase{"parseInt", "2147483648", Overflow, 0},
        ParseCase{"parseInt", "-2147483648", Overflow, 0},
        ParseCase{"parseInt", "+7", Value, 7},
        ParseCase{"parseInt", "-0", Value, 0},
        ParseCase{"parseInt", "-", Value, 0},
        ParseCase{"parseInt", "+", Value, 0},
        ParseCase{"parseInt", "--1", Invalid, 0},
        ParseCase{"parseInt", "+-1", Invalid, 0},
        ParseCase{"parseInt", "1-", Invalid, 0},
        ParseCase{"parseInt", " -1", Invalid, 0},
        ParseCase{"parseHex8", "", Value, 0},
        ParseCase{"parseHex8", "ff", Value, 255},
        ParseCase{"parseHex8", "0ff", Value, 255},
        ParseCase{"parseHex8", "000000Ff", Value, 255},
        ParseCase{"parseHex8", "100", Overflow, 0},
        ParseCase{"parseHex8", "10g", Overflow, 0},
        ParseCase{"parseHex8", "1g", Invalid, 0},
        ParseCase{"parseHex8", "0x1", Invalid, 0},
        ParseCase{"parseHex64", "ffffffffffffffff", Value, kMinusOne},
        ParseCase{"parseHex64", "0ffffffffffffffff", Value, kMinusOne},
        ParseCase{"parseHex64", "10000000000000000", Overflow, 0},
        ParseCase{"parseHex64", "DEADbeef", Value, 0xDEADBEEFu},
        ParseCase{"parseHex64", "-1", Invalid, 0}));

TEST(Parsers, ExplicitLengthEndsTheText)
{
    // The length wins over the NUL: two characters of 12345 give 12.
    EXPECT_EQ(Nq::parseUInt("12345", 2), 12u);
    EXPECT_EQ(Nq::parseUInt("12345"), 12345u);
    EXPECT_EQ(Nq::parseUInt64(std::string("77")), 77u);
    EXPECT_EQ(Nq::parseHex64(std::string("7f")), 0x7Fu);
    // The sign counts as a character, so a length of 2 leaves -1 of -12.
    EXPECT_EQ(Nq::parseInt("-12", 2), -1);
    // A NUL inside the length is a foreign byte.
    EXPECT_THROW(Nq::parseUInt("1\0" "2", 3), Nq::invalid_input);
    // The count of 2 is needed to get the NUL into the string; without it the constructor would
    // stop there.
    EXPECT_THROW(Nq::parseUInt64(std::string("1\0", 2)), Nq::invalid_input);
}

TEST(Parsers, AgreeWithFromCharsOnRandomValues)
{
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 20000; ++i) {
        // Values of every magnitude, not only huge ones.
        const uint64_t v = random() >> (random() % 64);
        // Large enough for each conversion here: a uint64_t has at most 20 decimal digits, so the
        // error code of to_chars isn't checked.
        char buf[32];
        const std::string dec(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        const std::string hex(buf, std::to_chars(buf, buf + sizeof buf, v, 16).ptr);
        EXPECT_EQ(Nq::parseUInt64(dec), v) << dec;
        EXPECT_EQ(Nq::parseHex64(hex), v) << hex;
        uint32_t u32 = 0;
        // from_chars serves as the judge of what fits: it reports an error for values beyond
        // uint32_t, and for those parseUInt has to throw overflow.
        const std::from_chars_result r32 = std::from_chars(dec.data(), dec.data() + dec.size(), u32);
        if (r32.ec == std::errc()) {
            EXPECT_EQ(Nq::parseUInt(dec.c_str()), u32) << dec;
        } else {
            EXPECT_THROW(Nq::parseUInt(dec.c_str()), Nq::overflow) << dec;
        }
        // The lowest bit picks the sign, so odd values are tested as negative numbers.
        const std::string sign = (v & 1) ? "-" : "";
        const std::string signedText = sign + dec;
        int32_t i32 = 0;
        const std::from_chars_result ri = std::from_chars(signedText.data(), signedText.data() + signedText.size(), i32);
        // from_chars accepts INT32_MIN but parseInt doesn't, so that value belongs to the overflow
        // branch.
        if (ri.ec == std::errc() && i32 != INT32_MIN) {
            EXPECT_EQ(Nq::parseInt(signedText.data(), signedText.size()), i32) << signedText;
        } else {
            EXPECT_THROW(Nq::parseInt(signedText.data(), signedText.size()), Nq::overflow) << signedText;
        }
    }
}

struct DoubleCase {
    std::string text;
    Outcome outcome;
    double value;
};

class ToDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(ToDouble, ValueOrTheNamedError)
{
    const DoubleCase& c = GetParam();
    GuardedCopy copy(c.text);
    // A marker that differs from the value of each row, so an assignment on failure would show.
    double value = 1234.5;
    Outcome outcome = Value;
    try {
        value = Nq::toDouble(copy.text(), copy.size());
    } catch (const Nq::overflow&) {
        outcome = Overflow;
    } catch (const Nq::invalid_input&) {
        outcome = Invalid;
    }
    // Stops the test on a wrong outcome, since comparing values would then tell nothing.
    ASSERT_EQ(outcome, c.outcome) << '"' << c.text << "\" gave " << OutcomeName(outcome);
    if (c.outcome != Value) {
        EXPECT_EQ(value, 1234.5);
        return;
    }
    EXPECT_EQ(value, c.value) << c.text;
    // The comparison above treats 0.0 and -0.0 as equal, so the sign needs its own check: the
    // texts -0 and - have to give -0.0.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
}

const double kInf = std::numeric_limits<double>::infinity();

// Missing parts are tolerated: 5., .5 and 1e are numbers, and e5 is 0. A result out of range is no
// error: 1e400 gives infinity and 1e-400 gives 0. Overflow means that the digits or the exponent
// can't be held: 21 significant digits are too many, also behind the point, but leading zeros
// don't count, so the long fraction with e31 is exactly 1. Rounding goes to the nearest double:
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and becomes the even
// 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToDouble,
    ::testing::Values(DoubleCase{"", Value, 0.0},
                      DoubleCase{"1.5e-3", Value, 0.0015},
                      DoubleCase{".5", Value, 0.5},
                      DoubleCase{"5.", Value, 5.0},
                      DoubleCase{"1e", Value, 1.0},
                      DoubleCase{"1e+", Value, 1.0},
                      DoubleCase{"e5", Value, 0.0},
                      DoubleCase{"-0", Value, -0.0},
                      DoubleCase{"-", Value, -0.0},
                      DoubleCase{"+", Value, 0.0},
                      DoubleCase{".", Value, 0.0},
                      DoubleCase{"+2.5", Value, 2.5},
                      DoubleCase{"-3.75", Value, -3.75},
                      DoubleCase{"1024.0625", Value, 1024.0625},
                      DoubleCase{"0.1", Value, 0.1},
                      DoubleCase{"1E3", Value, 1000.0},
                      DoubleCase{"2.5E+2", Value, 250.0},
                      DoubleCase{"9007199254740993", Value, 9007199254740992.0},
                      DoubleCase{"18446744073709551615", Value, 18446744073709551616.0},
                      DoubleCase{"1e22", Value, 1e22},
                      DoubleCase{"1.7976931348623157e308", Value, 1.7976931348623157e308},
                      DoubleCase{"4.9406564584124654e-324", Value, 4.9406564584124654e-324},
                      DoubleCase{"0.0000000000000000000000000000001e31", Value, 1.0},
                      DoubleCase{"1e400", Value, kInf},
                      DoubleCase{"-1e400", Value, -kInf},
                      DoubleCase{"1e-400", Value, 0.0},
                      DoubleCase{"0e999999", Value, 0.0},
                      DoubleCase{"1,5", Invalid, 0},
                      DoubleCase{"1.2.3", Invalid, 0},
                      DoubleCase{" 1", Invalid, 0},
                      DoubleCase{"1 ", Invalid, 0},
                      DoubleCase{"inf", Invalid, 0},
                      DoubleCase{"nan", Invalid, 0},
                      DoubleCase{"0x10", Invalid, 0},
                      DoubleCase{"1e3E", Invalid, 0},
                      DoubleCase{"1e3.5", Invalid, 0},
                      DoubleCase{"--1", Invalid, 0},
                      DoubleCase{"123456789012345678901", Overflow, 0},
                      DoubleCase{"0.123456789012345678901", Overflow, 0},
                      DoubleCase{"1e2147483648", Overflow, 0}));

TEST(ToDouble, ShortestTextsOfRandomDoublesComeBackExactly)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bits instead of random numbers reach every exponent, subnormal values and both
        // signs.
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // About one pattern in 2048 has all exponent bits set and is an infinity or a NaN, which
        // has no digits to read back.
        if (!std::isfinite(d))
            continue;
        char buf[64];
        const std::string text(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr);
        EXPECT_EQ(Nq::toDouble(text.data(), text.size()), d) << text;
    }
}

TEST(CheckedU32AndPow10, Limits)
{
    EXPECT_EQ(Nq::checkedU32(4294967295u), 4294967295u);
    // A number that is too large is reported as invalid_input here, not as overflow as in the
    // parsers.
    EXPECT_THROW(Nq::checkedU32(4294967296u), Nq::invalid_input);
    EXPECT_EQ(Nq::pow10(0), 1u);
    // 10^19 is the largest power of ten in 64 bits, whose limit is about 1.8 * 10^19.
    EXPECT_EQ(Nq::pow10(19), 10000000000000000000u);
}

TEST(ToDecimal, DigitsSignsAndPadding)
{
    EXPECT_EQ(Nq::toDecimal(0ull, 0), "0");
    // The second argument is a minimum width: 7 is padded to three digits, while 1234 with width 2
    // keeps all of its digits. Zero with width 0 still gives one digit.
    EXPECT_EQ(Nq::toDecimal(7ull, 3), "007");
    EXPECT_EQ(Nq::toDecimal(1234ull, 2), "1234");
    EXPECT_EQ(Nq::toDecimal(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
    // The lowest value has no positive counterpart in its own type, so a conversion that merely
    // negates it would overflow.
    EXPECT_EQ(Nq::toDecimal(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(Nq::toDecimal(-1), "-1");
    EXPECT_EQ(Nq::toDecimal(4294967295u), "4294967295");
    // On Windows long has 32 bits, hence the 32-bit limits as expected texts.
    EXPECT_EQ(Nq::toDecimal(std::numeric_limits<unsigned long>::max()), "4294967295");
    EXPECT_EQ(Nq::toDecimal(std::numeric_limits<long>::min()), "-2147483648");
    std::string out = "x=";
    // The append functions add to what the string already holds. The width pads 5 to 05, and the
    // sign of -3 follows directly.
    Nq::appendDecimal(out, 5, 2);
    Nq::appendSignedDecimal(out, -3);
    EXPECT_EQ(out, "x=05-3");
}

TEST(ToDecimal, AgreesWithToCharsOnRandomValues)
{
    std::mt19937_64 random(99);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t u = random() >> (random() % 64);
        // Shifting a negative number right keeps its sign, so s covers both signs at every
        // magnitude.
        const int64_t s = int64_t(random()) >> (random() % 64);
        char buf[32];
        EXPECT_EQ(Nq::toDecimal(static_cast<unsigned long long>(u)),
                  std::string(buf, std::to_chars(buf, buf + sizeof buf, u).ptr));
        EXPECT_EQ(Nq::toDecimal(static_cast<long long>(s)),
                  std::string(buf, std::to_chars(buf, buf + sizeof buf, s).ptr));
        EXPECT_EQ(Nq::toHex(u), std::string(buf, std::to_chars(buf, buf + sizeof buf, u, 16).ptr));
    }
}

TEST(ToHex, PaddingAndCase)
{
    // As with toDecimal, the width is a minimum: 255 is ff and gets two zeros in front. The last
    // argument selects capital letters.
    EXPECT_EQ(Nq::toHex(255, 4, false), "00ff");
    EXPECT_EQ(Nq::toHex(0xABC, 0, true), "ABC");
    EXPECT_EQ(Nq::toHex(0), "0");
    EXPECT_EQ(Nq::toHex(UINT64_MAX), "ffffffffffffffff");
}

TEST(BytesToHex, SeparatorOnlyBetweenBytes)
{
    const uint8_t bytes[] = {0x01, 0xAB, 0x00};
    GuardedCopy copy(bytes, sizeof bytes);
    EXPECT_EQ(Nq::bytesToHex(copy.data(), 2, ":", true), "01:AB");
    EXPECT_EQ(Nq::bytesToHex(copy.data(), 3), "01ab00");
    EXPECT_EQ(Nq::bytesToHex(copy.data(), 3, ", "), "01, ab, 00");
    // A single byte, the last before the guard: no separator may follow it, and nothing behind it
    // may be read.
    EXPECT_EQ(Nq::bytesToHex(copy.data() + 2, 1, ":"), "00");
    EXPECT_EQ(Nq::bytesToHex(copy.data(), 0, ":"), "");
    // With a count of 0 a null pointer is allowed, and the text is empty.
    EXPECT_EQ(Nq::bytesToHex(nullptr, 0), "");
}

// One row of the formatDouble table. integerDigits is a minimum, filled with zeros in front;
// fractionDigits is the precision after rounding, with zeros at the end dropped unless
// formatKeepZeros is set.
struct FormatCase {
    double value;
    unsigned integerDigits;
    unsigned fractionDigits;
    uint8_t flags;
    const char* text;
};

class FormatDouble : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDouble, Text)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(Nq::formatDouble(c.value, c.integerDigits, c.fractionDigits, c.flags), c.text)
        << c.value << " " << c.integerDigits << " " << c.fractionDigits << " " << int(c.flags);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// formatPlus marks positive values but not zero, formatPlusMinus marks only zero, of either sign,
// so 2 with both flags gives +2. The mark is UTF-8, and its literal is split because the 0 after
// it would be read as part of the hex escape. Rounding keeps the sign: -0.004 with two digits
// gives -0. The value 0.125 is exact in binary, a true half, and goes up to 0.13. Padding counts
// digits without the sign: -1e20 has 21, so a width of 25 adds four zeros. Infinity and NaN take
// neither padding nor a plus mark.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatDouble,
    ::testing::Values(FormatCase{2.5, 1, 2, 0, "2.5"},
                      FormatCase{2.5, 1, 2, Nq::formatKeepZeros, "2.50"},
                      FormatCase{2.0, 1, 2, 0, "2"},
                      FormatCase{0.0, 1, 1, Nq::formatPlusMinus, "\xC2\xB1" "0"},
                      FormatCase{-0.0, 1, 1, Nq::formatPlusMinus, "\xC2\xB1" "0"},
                      FormatCase{0.0, 1, 1, Nq::formatPlus, "0"},
                      FormatCase{3.14159, 2, 3, Nq::formatPlus, "+03.142"},
                      FormatCase{2.0, 1, 0, Nq::formatPlus | Nq::formatPlusMinus, "+2"},
                      FormatCase{-0.004, 1, 2, 0, "-0"},
                      FormatCase{-2.5, 1, 1, Nq::formatPlus, "-2.5"},
                      FormatCase{0.125, 1, 2, 0, "0.13"},  // halves round up
                      FormatCase{0.5, 0, 0, 0, "1"},
                      FormatCase{0.4, 0, 0, 0, "0"},
                      FormatCase{1.0, 3, 0, 0, "001"},
                      FormatCase{1.0, 1, 3, Nq::formatKeepZeros, "1.000"},
                      FormatCase{1.05, 1, 3, 0, "1.05"},
                      FormatCase{123.456, 1, 0, 0, "123"},
                      FormatCase{1e19, 1, 0, 0, "10000000000000000000"},
                      FormatCase{0.5, 1, 19, 0, "0.5"},
                      FormatCase{1e20, 1, 2, 0, "100000000000000000000"},
                      FormatCase{-1e20, 25, 1, Nq::formatKeepZeros, "-0000100000000000000000000.0"},
                      FormatCase{1.5, 1, 25, 0, "1.5"},
                      FormatCase{1.5, 1, 22, Nq::formatKeepZeros, "1.5000000000000000000000"},
                      FormatCase{kInf, 1, 2, Nq::formatPlus, "inf"},
                      FormatCase{-kInf, 1, 2, 0, "-inf"},
                      FormatCase{kNaN, 1, 2, Nq::formatPlusMinus, "nan"}));

TEST(FormatDouble, HugeValuesGiveAllTheirDigits)
{
    const std::string text = Nq::formatDouble(1.7976931348623157e308, 1, 2);
    // The largest double is about 1.8 * 10^308, which has 309 digits before the point. The
    // fraction is zero and is dropped together with the point.
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(text.substr(0, 17), "17976931348623157");
    // Finds anything that is no digit, so an exponent, a point or a sign would fail here.
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

struct AutoCase {
    double value;
    const char* text;
};

class FormatDoubleAuto : public ::testing::TestWithParam<AutoCase> {};

TEST_P(FormatDoubleAuto, Text)
{
    EXPECT_EQ(Nq::formatDoubleAuto(GetParam().value), GetParam().text) << GetParam().value;
}

// At most nine digits follow the point: a third gives 0.333333333. Plain notation holds for 1e9
// and 0.000123, while 1e10 and 2.5e-10 get an exponent. The part before the exponent may have two
// digits: 1e10 gives 10e+9. Negative zero loses its sign here, unlike the -0 that formatDouble
// gives for -0.004.
INSTANTIATE_TEST_SUITE_P(Values, FormatDoubleAuto,
                         ::testing::Values(AutoCase{1234.5, "1234.5"},
                                           AutoCase{0.000123, "0.000123"},
                                           AutoCase{2.5e-10, "2.5e-10"},
                                           AutoCase{3e12, "3e+12"},
                                           AutoCase{1e10, "10e+9"},
                                           AutoCase{1e9, "1000000000"},
                                           AutoCase{-1234.5, "-1234.5"},
                                           AutoCase{0.0, "0"},
                                           AutoCase{-0.0, "0"},
                                           AutoCase{1.0 / 3, "0.333333333"},
                                           AutoCase{1.7976931348623157e308, "1.797693135e+308"},
                                           AutoCase{4.9406564584124654e-324, "4.940656458e-324"},
                                           AutoCase{kInf, "inf"},
                                           AutoCase{-kInf, "-inf"},
                                           AutoCase{kNaN, "nan"}));

} // namespace
