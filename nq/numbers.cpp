#include "nq/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "nq/errors.h"

namespace Nq {

namespace {

size_t resolvedLength(const char* text, size_t length)
{
    // Only npos needs a terminated text; with an explicit length the text is not touched here, so
    // slices of a larger buffer work.
    return length == npos ? std::strlen(text) : length;
}

// value × 10 + digit for each byte; overflow as soon as the value would pass max.
template <class T>
T parseDecimal(const char* text, size_t length, T max)
{
    T value = 0;
    for (size_t i = 0; i < length; ++i) {
        const T digit = decimalDigitValue(text[i]);
        // Testing before the multiplication keeps the arithmetic from wrapping. With max
        // 4294967295 and value 429496729, digit 5 gives a bound of 429496729 and passes, while
        // digit 6 gives 429496728 and throws.
        if (value > (max - digit) / 10)
            throwDefault<overflow>();
        value = value * 10 + digit;
    }
    return value;
}

// Before each digit the value's top four bits must be clear, so leading zeros are free.
template <class T>
T parseHex(const char* text, size_t length)
{
    const int topShift = sizeof(T) * 8 - 4;
    T value = 0;
    for (size_t i = 0; i < length; ++i) {
        // For uint8_t the shift is 4: "0FF" goes 0, 0x0F, 0xFF, while "100" reaches 0x10 and
        // throws at its third digit. Since the top four bits are clear, the narrowing cast below
        // loses nothing.
        if (value >> topShift)
            throwDefault<overflow>();
        value = T(value << 4 | hexDigitValue(text[i]));
    }
    return value;
}

// Appends '.' and the fraction digits, trailing zeros dropped unless kept; nothing when no digit is left.
void appendFraction(std::string& out, const char* digits, size_t count, bool keepZeros)
{
    // "500" shrinks to "5", and "000" shrinks to nothing, in which case the point is left out as
    // well.
    if (!keepZeros)
        while (count > 0 && digits[count - 1] == '0')
            --count;
    if (count == 0)
        return;
    out += '.';
    out.append(digits, count);
}

// formatDouble for a magnitude whose scaled value does not fit in 64 bits: the decimal expansion of the
// binary value, rounded to the fraction digits.
void appendLargeFixed(std::string& out, double magnitude, unsigned integerDigits, unsigned fractionDigits,
                      bool keepZeros)
{
    // The largest double has 309 integer digits, so 330 plus the fraction leaves room for the
    // point too. The conversion cannot run out of space, and r.ptr marks where the text ends.
    std::string text(size_t(330) + fractionDigits, '\0');
    const std::to_chars_result r = std::to_chars(&text[0], &text[0] + text.size(), magnitude,
                                                 std::chars_format::fixed, int(fractionDigits));
    text.resize(size_t(r.ptr - text.data()));
    const size_t dot = text.find('.');
    const size_t integerLength = dot == std::string::npos ? text.size() : dot;
    if (integerLength < integerDigits)
        out.append(integerDigits - integerLength, '0');
    out.append(text, 0, integerLength);
    if (dot != std::string::npos)
        appendFraction(out, text.data() + dot + 1, text.size() - dot - 1, keepZeros);
}

} // namespace

unsigned decimalDigitValue(char c)
{
    if (c < '0' || c > '9')
        throwDefault<invalid_input>();
    return unsigned(c - '0');
}

unsigned hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return unsigned(c - 'A' + 10);
    throwDefault<invalid_input>();
}

uint32_t parseUInt(const char* text, size_t length)
{
    return parseDecimal<uint32_t>(text, resolvedLength(text, length), UINT32_MAX);
}

uint32_t parseUInt(const char* text)
{
    return parseUInt(text, std::strlen(text));
}

uint64_t parseUInt64(const char* text, size_t length)
{
    return parseDecimal<uint64_t>(text, resolvedLength(text, length), UINT64_MAX);
}

uint64_t parseUInt64(const std::string& text)
{
    return parseUInt64(text.data(), text.size());
}

int32_t parseInt(const char* text, size_t length)
{
    length = resolvedLength(text, length);
    const bool negative = length > 0 && text[0] == '-';
    const size_t skip = length > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // The sign is at most one character, so a second one, as in "+-5", reaches the digit check and
    // throws. Limiting the magnitude to INT32_MAX also makes the negation below free of overflow.
    const uint32_t magnitude = parseDecimal<uint32_t>(text + skip, length - skip, INT32_MAX);
    return negative ? -int32_t(magnitude) : int32_t(magnitude);
}

uint8_t parseHex8(const char* text, size_t length)
{
    return parseHex<uint8_t>(text, resolvedLength(text, length));
}

uint64_t parseHex64(const char* text, size_t length)
{
    return parseHex<uint64_t>(text, resolvedLength(text, length));
}

uint64_t parseHex64(const std::string& text)
{
    return parseHex64(text.data(), text.size());
}

double toDouble(const char* text, size_t length)
{
    length = resolvedLength(text, length);
    // Must come before the sign test, which reads text[0].
    if (length == 0)
        return 0;
    const bool negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') {
        ++text;
        --length;
    }
    // The mantissa ends at the first 'e', or without one at the first 'E'.
    const void* marker = std::memchr(text, 'e', length);
    // A text with both letters, such as "1E2e3", is cut at the 'e'; the 'E' then stays in the
    // mantissa and fails the digit check.
    if (!marker)
        marker = std::memchr(text, 'E', length);
    const size_t mantissaLength = marker ? size_t(static_cast<const char*>(marker) - text) : length;
    const void* dot = std::memchr(text, '.', mantissaLength);
    const size_t integerLength = dot ? size_t(static_cast<const char*>(dot) - text) : mantissaLength;
    // "12.5e3" has mantissaLength 4 and integerLength 2, so the fraction is "5" with length 1.
    // Without a point the fraction is an empty piece at the end of the mantissa, which parses as
    // 0.
    const char* fractionText = text + integerLength + (dot ? 1 : 0);
    const size_t fractionLength = dot ? mantissaLength - integerLength - 1 : 0;

    // Every check first: the parts are digits that fit in 64 bits, the exponent a 32-bit integer.
    const uint64_t integer = parseUInt64(text, integerLength);
    const uint64_t fraction = parseUInt64(fractionText, fractionLength);
    int32_t exponent = 0;
    if (marker && mantissaLength + 1 < length)
        exponent = parseInt(text + mantissaLength + 1, length - mantissaLength - 1);

    // The nearest double to the checked text.
    std::string canonical;
    canonical.reserve(mantissaLength + 16);
    // from_chars gets one uniform shape: ".5" becomes "0.5e0" and "1E" becomes "1e0". The sign
    // stays out and is applied at the end.
    if (integerLength == 0)
        canonical += '0';
    canonical.append(text, mantissaLength);
    canonical += 'e';
    appendSignedDecimal(canonical, exponent);
    double value = 0;
    const std::from_chars_result r = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    // On a range error from_chars leaves value unset, so it is computed here: "1e400" gives
    // infinity and "1e-400" gives 0. A zero mantissa is handled apart, because 0 times an infinite
    // power would be NaN.
    if (r.ec != std::errc()) {
        // Beyond the range of double: infinity or zero.
        value = integer == 0 && fraction == 0
                    ? 0.0
                    : (double(integer) + double(fraction) / std::pow(10.0, double(fractionLength))) *
                          std::pow(10.0, double(exponent));
    }
    return negative ? -value : value;
}

uint32_t checkedU32(uint64_t value)
{
    if (value > UINT32_MAX)
        throwDefault<invalid_input>();
    return uint32_t(value);
}

uint64_t pow10(unsigned n)
{
    uint64_t value = 1;
    while (n-- > 0)
        value *= 10;
    return value;
}

void appendDecimal(std::string& out, uint64_t value, unsigned minDigits)
{
    // Twenty characters hold the longest value, 18446744073709551615. Digits are stored from the
    // back, lowest first, and the loop runs once even for 0 so that "0" comes out.
    char digits[20];
    char* first = digits + sizeof digits;
    do {
        *--first = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const size_t count = size_t(digits + sizeof digits - first);
    if (count < minDigits)
        out.append(minDigits - count, '0');
    out.append(first, count);
}

void appendSignedDecimal(std::string& out, int64_t value)
{
    if (value < 0) {
        out += '-';
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude,
        // 2^63, has no signed 64-bit form.
        appendDecimal(out, 0 - uint64_t(value));
    } else {
        appendDecimal(out, uint64_t(value));
    }
}

std::string toDecimal(unsigned long long value, unsigned minDigits)
{
    std::string out;
    appendDecimal(out, value, minDigits);
    return out;
}

std::string toDecimal(long long value)
{
    std::string out;
    appendSignedDecimal(out, value);
    return out;
}

std::string toHex(uint64_t value, unsigned minDigits, bool upper)
{
    char digits[16];
    char* first = digits + sizeof digits;
    do {
        *--first = hexDigitChar(unsigned(value & 15), upper);
        value >>= 4;
    } while (value != 0);
    const size_t count = size_t(digits + sizeof digits - first);
    std::string out;
    if (count < minDigits)
        out.append(minDigits - count, '0');
    out.append(first, count);
    return out;
}

std::string bytesToHex(const void* bytes, size_t count, const char* separator, bool upper)
{
    std::string out;
    // Returning early keeps count - 1 below from wrapping around to a huge reservation.
    if (count == 0)
        return out;
    const size_t separatorLength = separator ? std::strlen(separator) : 0;
    out.reserve(count * 2 + (count - 1) * separatorLength);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && separatorLength > 0)
            out.append(separator, separatorLength);
        out += hexDigitChar(p[i] >> 4, upper);
        out += hexDigitChar(p[i], upper);
    }
    return out;
}

std::string formatDouble(double value, unsigned integerDigits, unsigned fractionDigits, uint8_t flags)
{
    // NaN and the infinities have to leave before the scaling, since they have no integer form to
    // split into digits.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::string out;
    out.reserve(32);
    double magnitude = value;
    if (value < 0) {
        out += '-';
        magnitude = -value;
    } else if (value > 0) {
        if (flags & formatPlus)
            out += '+';
    } else if (flags & formatPlusMinus) {
        // Only a zero of either sign gets this far, as NaN has returned already. The two bytes are
        // ± in UTF-8.
        out += "\xC2\xB1";
    }
    const bool keepZeros = (flags & formatKeepZeros) != 0;
    // 10^19 is the largest power of ten that fits in 64 bits; more fraction digits take the large
    // path below.
    if (fractionDigits <= 19) {
        const uint64_t scale = pow10(fractionDigits);
        // Rounds halves away from zero, because the sign is already written. With two fraction
        // digits 3.14159 becomes 314, split into 3 and 14; 0.999 becomes 100, so the carry reaches
        // the integer part and gives "1".
        const double scaled = std::floor(double(scale) * magnitude + 0.5);
        // Converting a double of 2^64 or more to uint64_t is undefined, so this test must come
        // before the cast.
        if (scaled < 18446744073709551616.0) {  // 2^64
            const uint64_t n = uint64_t(scaled);
            appendDecimal(out, n / scale, integerDigits);
            if (fractionDigits > 0) {
                std::string fraction;
                // The padding restores zeros after the point: 1.05 with three digits leaves a
                // remainder of 50, written "050" and then trimmed to "05".
                appendDecimal(fraction, n % scale, fractionDigits);
                appendFraction(out, fraction.data(), fraction.size(), keepZeros);
            }
            return out;
        }
    }
    appendLargeFixed(out, magnitude, integerDigits, fractionDigits, keepZeros);
    return out;
}

std::string formatDoubleAuto(double value)
{
    if (value == 0)
        return "0";
    // Infinity must not reach the loops below: dividing it by 10 leaves it infinite, so the loop
    // would not end.
    if (std::isnan(value) || std::isinf(value))
        return formatDouble(value, 1, 9);
    std::string out;
    double m = value;
    if (m < 0) {
        out += '-';
        m = -m;
    }
    int exponent = 0;
    // Scaling brings m to at least 1, where nine fraction digits are useful: 2.5e-10 becomes 2.5
    // after ten steps. Exactly 1e-9 is not scaled, as nine digits can still show it.
    if (m < 1e-9) {
        while (m < 1) {
            m *= 10;
            --exponent;
        }
    } else if (m > 1e9) {
        // The comparison is strict, so a value that lands on 10 stops there: 1e10 ends as 10 with
        // exponent 9.
        while (m > 10) {
            m /= 10;
            ++exponent;
        }
    }
    out += formatDouble(m, 1, 9);
    if (exponent != 0) {
        out += 'e';
        // appendSignedDecimal writes no plus sign, so it is added here.
        if (exponent > 0)
            out += '+';
        appendSignedDecimal(out, exponent);
    }
    return out;
}

} // namespace Nq
