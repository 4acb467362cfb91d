// XString: numbers to text and back, and printf-style formatting.
#include "xtoolkit/xstring.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// Turns numbers into text and back, and formats printf-style. Decimal text comes from one digit
// writer filling a small buffer from its end, hex from a nibble table, and the parsers read a
// leading number and stop at the first character that doesn't belong to it. The variadic entry
// points only collect their arguments and pass them to FormatV, which tries the runtime's
// formatter with growing buffers and then falls back to FormatFallbackV. Both build their result
// outside this string and assign it last, since arguments may point into its text.
const wchar_t kUpperHex[] = L"0123456789ABCDEF";

// Digits of a value, right-aligned in a small buffer; returns the first digit.
wchar_t* Digits(uint64_t value, wchar_t (&buffer)[24])
{
    // 24 units hold the longest case: 20 digits of a 64-bit value and the terminator, with room
    // for a sign in front.
    wchar_t* p = buffer + 23;
    *p = 0;
    // Runs at least once, so 0 gives "0". 407 is written as 7, 0, 4 from right to left.
    do {
        *--p = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

// Skips leading spaces, accepts one sign (when allowed) and accumulates digits, wrapping in 64 bits.
uint64_t AccumulateDecimal(const wchar_t* p, bool allowMinus, bool* negative)
{
    *negative = false;
    // Only spaces are skipped; a tab or line break ends the number at once, and the result is 0.
    while (*p == L' ')
        ++p;
    if (*p == L'+') {
        ++p;
    } else if (*p == L'-' && allowMinus) {
        *negative = true;
        ++p;
    }
    // Reading stops at the first non-digit, so "12ab" gives 12 and a text without leading digits
    // gives 0.
    uint64_t value = 0;
    while (*p >= L'0' && *p <= L'9')
        value = value * 10 + static_cast<uint64_t>(*p++ - L'0');
    return value;
}

// Pads text on the left to width with pad.
void AppendPadded(XString& out, const XString& text, int width, wchar_t pad)
{
    // Padding only widens: a text already as long as width is added whole, never cut.
    for (int n = text.GetCharCount(); n < width; ++n)
        out.AppendChar(pad);
    out += text;
}

}  // namespace

// Number to text

XString::XString(int value) : XString(FormatInt64(value)) {}
// The unsigned overloads widen without a sign, so 4294967295 stays that number instead of becoming
// -1.
XString::XString(unsigned int value) : XString(FormatUInt64(value)) {}
XString::XString(long value) : XString(FormatInt64(value)) {}
XString::XString(unsigned long value) : XString(FormatUInt64(value)) {}
XString::XString(long long value) : XString(FormatInt64(value)) {}
XString::XString(unsigned long long value) : XString(FormatUInt64(value)) {}

XString XString::FormatInt64(int64_t value)
{
    if (value == 0)
        return XString(L"0");
    // The lowest value has no positive counterpart in 64 bits, so negating it below would
    // overflow.
    if (value == INT64_MIN)
        return XString(L"-9223372036854775808");
    wchar_t buffer[24];
    wchar_t* p = Digits(static_cast<uint64_t>(value < 0 ? -value : value), buffer);
    // Digits leaves free units in front of its first digit, so the sign goes there without moving
    // anything.
    if (value < 0)
        *--p = L'-';
    return XString(p);
}

XString XString::FormatUInt64(uint64_t value)
{
    wchar_t buffer[24];
    return XString(Digits(value, buffer));
}

// Writes exactly digits characters, upper-case: 0x2F with 4 digits gives "002F", and 0x12345 with
// 4 keeps the low part, "2345". A digit count below 1 gives an empty string.
XString XString::FormatHex(uint64_t value, int digits)
{
    XString result;
    if (digits < 1)
        return result;
    wchar_t* p = result.GetWriteBuffer(static_cast<uint32_t>(digits) + 1);
    for (int i = 0; i < digits; ++i) {
        // The check against 16 also keeps the shift below 64 bits, beyond which it would be
        // undefined.
        int nibble = digits - 1 - i;  // more than 16 digits: zeros in front
        p[i] = nibble >= 16 ? L'0' : kUpperHex[(value >> (4 * nibble)) & 0xF];
    }
    result.ReleaseWriteBuffer(digits);
    return result;
}

XString XString::FormatHexTrimmed(uint64_t value)
{
    XString hex = FormatHex(value, 16);
    int skip = 0;
    // Stops after 15 zeros at the latest, so the last digit stays and 0 gives "0". For 0x1A3, 13
    // zeros are skipped and "1A3" remains.
    while (skip < 15 && hex.GetAt(skip + 1) == L'0')
        ++skip;
    return hex.Mid(skip + 1);
}

XString::XString(const unsigned char* bytes, uint32_t n) : XString()
{
    if (!bytes || n == 0)
        return;
    // Computed in 64 bits because doubling a large n would wrap in 32 and yield a buffer far too
    // small.
    uint64_t units = static_cast<uint64_t>(n) * 2 + 1;
    if (units > 0xFFFFFFFFull)
        throw std::bad_alloc();
    wchar_t* p = GetWriteBuffer(static_cast<uint32_t>(units));
    for (uint32_t i = 0; i < n; ++i) {
        p[2 * i] = kUpperHex[bytes[i] >> 4];
        p[2 * i + 1] = kUpperHex[bytes[i] & 0xF];
    }
    ReleaseWriteBuffer(static_cast<int>(n * 2));
}

XString::XString(double value, int decimals, bool keepZeros) : XString()
{
    if (std::isnan(value)) {
        Assign(std::signbit(value) ? L"-nan" : L"nan");
        return;
    }
    if (std::isinf(value)) {
        Assign(value < 0 ? L"-inf" : L"inf");
        return;
    }
    bool negative = value < 0;
    double m = std::fabs(value);
    double scale = 1.0;
    // The bound keeps the scale itself finite however many decimals are asked for.
    for (int i = 0; i < decimals && scale < 1e300; ++i)
        scale *= 10.0;
    // A value below 1 would lose its leading zeros as an integer, so 1 is added here and taken off
    // the first digit later. 0.05 with 2 decimals becomes 1.05, then 105, "1.05" and finally
    // "0.05".
    bool belowOne = m < 1.0;
    if (belowOne)
        m += 1.0;
    double scaled = scale * m + 0.49;
    XString text;
    // The limit is 2 to the power of 64; converting a larger double to uint64_t would be
    // undefined. An infinite product fails this test too and takes the other branch.
    if (scaled < 18446744073709551616.0) {
        text = FormatUInt64(static_cast<uint64_t>(scaled));
    } else {
        // Beyond 64 bits: the runtime's fixed-point digits of m, without the point.
        int places = decimals > 0 ? decimals : 0;
        int n = _scwprintf(L"%.*f", places, m);
        if (n > 0) {
            wchar_t* p = text.GetWriteBuffer(static_cast<uint32_t>(n) + 1);
            _snwprintf(p, static_cast<size_t>(n) + 1, L"%.*f", places, m);
            text.ReleaseWriteBuffer(n);
            text.Remove(text.Find(L'.'), 1);
        }
    }
    // The position is 1-based: "105" with 2 decimals gets its point at 3 - 2 + 1 = 2.
    if (decimals > 0 && text.GetCharCount() > decimals)
        text.InsertChar(L'.', text.GetCharCount() - decimals + 1);
    // The first digit is 1, or 2 when rounding carried: 0.999 with 2 decimals gives "2.00" here
    // and ends as "1.00".
    if (belowOne && !text.IsEmpty()) {
        wchar_t* p = text.GetWriteBuffer(text.GetLength());
        p[0] = static_cast<wchar_t>(p[0] - 1);
    }
    if (negative)
        text.Insert(L"-", 1);
    // Without a point the zeros belong to the number, and trimming would turn "100" into "1". With
    // one, "1.500" becomes "1.5" and "2.00" becomes "2".
    if (!keepZeros && text.Find(L'.')) {
        text.TrimRightChar(L'0');
        text.TrimRightChar(L'.');
    }
    Assign(text.GetBuffer(), text.GetLength());
}

// Text to number

int64_t XString::ToInt64() const
{
    bool negative;
    uint64_t value = AccumulateDecimal(m_data, true, &negative);
    // Negating in unsigned arithmetic is defined for every value, so the text of INT64_MIN comes
    // back exactly.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

uint64_t XString::ToUInt64() const
{
    bool negative;
    // With the minus not accepted, "-5" stops before its first digit and gives 0.
    return AccumulateDecimal(m_data, false, &negative);
}

bool XString::ToBool() const
{
    // Only the low 32 bits of the number count: "4294967296" is false although it isn't zero. The
    // word is matched in any letter case.
    return static_cast<int32_t>(static_cast<uint32_t>(ToInt64())) != 0 || EqualsNoCase(m_data, L"tRue");
}

uint64_t XString::ParseHex() const
{
    return ParseHex(m_data);
}

// Takes hex digits in either case up to the first other character. No prefix is understood: "0x1F"
// stops at the x and gives 0. Beyond 16 digits the upper ones are shifted out.
uint64_t XString::ParseHex(const wchar_t* text)
{
    uint64_t value = 0;
    if (!text)
        return 0;
    for (const wchar_t* p = text;; ++p) {
        wchar_t c = *p;
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - 32);
        if (c >= L'0' && c <= L'9')
            value = value * 16 + static_cast<uint64_t>(c - L'0');
        else if (c >= L'A' && c <= L'F')
            value = value * 16 + static_cast<uint64_t>(c - L'A' + 10);
        else
            return value;
    }
}

// n must be half the text's length, rounded down, so the caller has to know the size beforehand;
// an odd last character is ignored. With n at 0 the call succeeds without touching out, which may
// then be null.
bool XString::HexToBytes(const wchar_t* text, unsigned char* out, uint32_t n)
{
    size_t chars = text ? std::wcslen(text) : 0;
    if (n != chars / 2)
        return false;
    if (n == 0)
        return true;
    if (!out)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        // ParseHex needs a terminated text, so each pair is copied out with its own NUL.
        wchar_t pair[3] = {text[2 * i], text[2 * i + 1], 0};
        out[i] = static_cast<unsigned char>(ParseHex(pair));
    }
    return true;
}

double XString::ToDouble() const
{
    const wchar_t* p = m_data;
    while (*p == L' ')
        ++p;
    const wchar_t* end = p;
    while (*end && *end != L' ')
        ++end;
    if (p < end && *p == L'+')
        ++p;
    bool negative = false;
    if (p < end && *p == L'-') {
        negative = true;
        ++p;
    }
    double value = 0.0;
    while (p < end && *p >= L'0' && *p <= L'9')
        value = value * 10.0 + (*p++ - L'0');
    if (p < end && *p == L'.') {
        // The fraction is read from the end backwards; a non-digit met there stops it.
        double fraction = 0.0;
        // Each step adds a digit and divides by ten: for "1.25" the 5 gives 0.5, then the 2 gives
        // 0.25. The bound keeps q behind the point.
        for (const wchar_t* q = end; q-- > p + 1;) {
            if (*q < L'0' || *q > L'9')
                break;
            fraction = ((*q - L'0') + fraction) / 10.0;
        }
        value += fraction;
    }
    return negative ? -value : value;
}

double XString::ToDoubleExp() const
{
    int e = Find(L'e');
    if (e == 0)
        e = Find(L'E');
    if (e == 0)
        return ToDouble();
    // "1.5e3" has its e at position 4: the mantissa is Left(3), the exponent is Mid(5), and the
    // result is 1500.
    return Left(e - 1).ToDouble() * std::pow(10.0, Mid(e + 1).ToDouble());
}

// Formatting

XString::XString(const FormatTag&, const wchar_t* format, ...) : XString()
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

XString XString::Formatted(const wchar_t* format, ...)
{
    XString result;
    va_list args;
    va_start(args, format);
    result.FormatV(format, args);
    va_end(args);
    return result;
}

XString XString::FormattedV(const wchar_t* format, va_list args)
{
    XString result;
    result.FormatV(format, args);
    return result;
}

XString& XString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return *this;
}

// The caller's list is never advanced: each attempt and the fallback work on their own copy,
// because a formatter uses up the list it reads. Sizes run 1000, 5000, 25000 and so on, ending
// below 104857600 units.
XString& XString::FormatV(const wchar_t* format, va_list args)
{
    if (!format) {
        Empty();
        return *this;
    }
    // Into a temporary first: the format or an argument may be this string's own text.
    for (size_t size = 1000; size < 104857600; size *= 5) {
        std::unique_ptr<wchar_t, decltype(&std::free)> temp(
            static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t))), &std::free);
        if (!temp)
            throw std::bad_alloc();
        va_list copy;
        va_copy(copy, args);
        // The runtime gets one unit less than the buffer holds. When the text fills that count
        // exactly, it writes no terminator, and the unit held back takes the one set below.
        int r = _vsnwprintf(temp.get(), size - 1, format, copy);  // msvcrt: %s is a wide string
        va_end(copy);
        if (r >= 0 && static_cast<size_t>(r) <= size - 1) {
            temp.get()[r] = 0;
            if (r == 0)
                Empty();
            else
                Assign(temp.get(), static_cast<uint32_t>(r) + 1);
            return *this;
        }
    }
    va_list copy;
    va_copy(copy, args);
    FormatFallbackV(format, copy);
    va_end(copy);
    return *this;
}

XString& XString::FormatFallback(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatFallbackV(format, args);
    va_end(args);
    return *this;
}

// Scans for percent signs, copies the text between them and reads marks until a conversion letter
// ends the inner loop. Unlike FormatV, it advances the caller's list. Width applies to the integer
// conversions only and precision to %f only.
XString& XString::FormatFallbackV(const wchar_t* format, va_list args)
{
    XString out;
    const wchar_t* p = format ? format : L"";
    for (;;) {
        const wchar_t* percent = std::wcschr(p, L'%');
        if (!percent) {
            out.Append(p);
            break;
        }
        if (percent > p) {
            XString before;
            before.Assign(p, static_cast<uint32_t>(percent - p) + 1);
            out += before;
        }
        p = percent + 1;

        bool plus = false, point = false;
        int width = 0, precision = 6;
        wchar_t pad = L' ';
        bool done = false;
        while (!done) {
            wchar_t c = *p++;
            switch (c) {
            case 0:
                // A format such as "100%" leaves this string empty; the part already built is
                // dropped.
                Empty();  // the format ends inside a conversion
                return *this;
            case L'+':
                plus = true;
                break;
            case L'.':
                if (point) {
                    Empty();
                    return *this;
                }
                point = true;
                precision = 0;
                break;
            case L'c': {
                // Integers are fetched as 64-bit values and cut down afterwards, which fits 64-bit
                // Windows, where each variadic argument takes an 8-byte slot whose upper half may
                // hold anything for a narrower type.
                wchar_t ch = static_cast<wchar_t>(va_arg(args, unsigned long long) & 0xFFFF);
                out.AppendChar(ch);
                done = true;
                break;
            }
            case L'%':
                out.AppendChar(L'%');
                done = true;
                break;
            case L'd':
            case L'i': {
                int32_t v = static_cast<int32_t>(static_cast<uint32_t>(va_arg(args, unsigned long long)));
                const wchar_t* sign = v < 0 ? L"-" : (plus ? L"+" : nullptr);
                uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
                int w = width;
                // The sign takes one place of the width.
                if (sign && w > 0)
                    --w;
                XString digits = FormatUInt64(magnitude);
                // Zeros go between sign and digits, spaces in front of the sign: 42 with %+05d
                // gives "+0042", and -42 with %5d gives two spaces and "-42".
                if (pad == L'0') {
                    if (sign)
                        out += sign;
                    AppendPadded(out, digits, w, pad);
                } else {
                    for (int n = digits.GetCharCount(); n < w; ++n)
                        out.AppendChar(L' ');
                    if (sign)
                        out += sign;
                    out += digits;
                }
                done = true;
                break;
            }
            case L'u':
                AppendPadded(out, FormatUInt64(static_cast<uint32_t>(va_arg(args, unsigned long long))), width, pad);
                done = true;
                break;
            case L'x':
            case L'X': {
                XString hex = FormatHexTrimmed(static_cast<uint32_t>(va_arg(args, unsigned long long)));
                AppendPadded(out, c == L'x' ? hex.ToLower() : hex, width, pad);
                done = true;
                break;
            }
            case L's': {
                const wchar_t* s = va_arg(args, const wchar_t*);
                if (s)
                    out.Append(s);
                done = true;
                break;
            }
            case L'f': {
                double v = va_arg(args, double);
                if (v > 0.0 && plus)
                    out += L"+";
                out += XString(v, precision, true);
                done = true;
                break;
            }
            default:
                if (c >= L'0' && c <= L'9') {
                    int d = c - L'0';
                    // Checked before the multiplication, so neither number passes 100000009 and
                    // the int can't overflow.
                    if (width > 10000000 || precision > 10000000)
                        break;  // absurd widths stop growing
                    if (point)
                        precision = precision * 10 + d;
                    else if (d == 0 && width == 0)
                        pad = L'0';
                    else
                        width = width * 10 + d;
                }
                // Anything else (length letters such as l or h, other marks) is skipped.
                break;
            }
        }
    }
    Assign(out.GetBuffer(), out.GetLength());
    return *this;
}
