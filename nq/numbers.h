// Numbers to text and back, locale-free. Parsing is strict: digits only, no blanks; a foreign character
// throws invalid_input and a value out of range overflow. An empty text parses as 0. A length of npos
// means "up to the first NUL".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Nq {

// All bits set: "not found" as a position, "up to the first NUL" as a length.
constexpr size_t npos = size_t(-1);

// Flags of formatDouble.
enum : uint8_t {
    formatPlus = 1,         // "+" before a value greater than zero
    formatPlusMinus = 2,    // "±" before a value that is neither greater nor less than zero
    formatKeepZeros = 4,    // keep the trailing zeros of the fraction
};

// 0-9 for '0'-'9'; anything else throws invalid_input.
unsigned decimalDigitValue(char c);
// 0-15 for '0'-'9', 'a'-'f', 'A'-'F'; anything else throws invalid_input.
unsigned hexDigitValue(char c);
// '0' plus the value modulo 10.
inline char decimalDigitChar(unsigned value)
{
    return char('0' + value % 10);
}
// The digit of the value's low four bits, lower case unless upper is set.
inline char hexDigitChar(unsigned value, bool upper = false)
{
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

uint32_t parseUInt(const char* text, size_t length);
uint32_t parseUInt(const char* text);
uint64_t parseUInt64(const char* text, size_t length);
uint64_t parseUInt64(const std::string& text);
// An optional first '+' or '-', then digits that must fit 2147483647 ("-2147483648" overflows; "-" is 0).
int32_t parseInt(const char* text, size_t length);
// Hexadecimal; leading zeros are free.
uint8_t parseHex8(const char* text, size_t length);
uint64_t parseHex64(const char* text, size_t length);
uint64_t parseHex64(const std::string& text);

// Decimal text with an optional sign, fraction and exponent ("-1.5e-3", ".5", "5.", "1e"). Blanks,
// separators, a second '.', "inf" and "nan" throw invalid_input; more integer or fraction digits than
// 64 bits hold throw overflow.
double toDouble(const char* text, size_t length);

// The value when it fits in 32 bits, else invalid_input.
uint32_t checkedU32(uint64_t value);

// 10^n (meaningful for n up to 19).
uint64_t pow10(unsigned n);

// Appends the decimal digits of value, zero-padded on the left to minDigits (at least one digit).
void appendDecimal(std::string& out, uint64_t value, unsigned minDigits = 0);
// Appends "-" and the magnitude for a negative value, the digits alone otherwise.
void appendSignedDecimal(std::string& out, int64_t value);

std::string toDecimal(unsigned long long value, unsigned minDigits);
std::string toDecimal(long long value);
// One-argument forms for every integer type, so that no unsigned value goes through the signed form.
inline std::string toDecimal(int value)
{
    return toDecimal(static_cast<long long>(value));
}
inline std::string toDecimal(long value)
{
    return toDecimal(static_cast<long long>(value));
}
inline std::string toDecimal(unsigned value)
{
    return toDecimal(static_cast<unsigned long long>(value), 0);
}
inline std::string toDecimal(unsigned long value)
{
    return toDecimal(static_cast<unsigned long long>(value), 0);
}
inline std::string toDecimal(unsigned long long value)
{
    return toDecimal(value, 0);
}

// Base 16, zero-padded on the left to minDigits, lower case unless upper is set.
std::string toHex(uint64_t value, unsigned minDigits = 0, bool upper = false);
// Each byte as two hexadecimal digits, with the separator (when not null) between bytes.
std::string bytesToHex(const void* bytes, size_t count, const char* separator = nullptr, bool upper = false);

// Fixed-point text: the sign as the flags ask, at least integerDigits integer digits, then up to
// fractionDigits rounded fraction digits (trailing zeros dropped unless formatKeepZeros). A small negative
// value may give "-0". Infinities and NaN give "inf", "-inf" and "nan".
std::string formatDouble(double value, unsigned integerDigits, unsigned fractionDigits, uint8_t flags = 0);
// Up to nine fraction digits for moderate magnitudes, an exponent for those below 1e-9 and above 1e9
// ("2.5e-10", "3e+12", "10e+9").
std::string formatDoubleAuto(double value);

} // namespace Nq
