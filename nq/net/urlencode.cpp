/*
 * Turns bytes into percent or form encoding and back, and cuts query strings into a name-to-value
 * map. The encoders share one loop, encodeInto, and differ in the set of bytes they keep and in
 * the text they write for a blank. Query parsing cuts the raw text first and decodes each name and
 * value afterwards, so an escaped '&' or '=' stays data.
 */
#include "nq/net/urlencode.h"

#include <cstdint>
#include <cstring>

#include "nq/encoding.h"
#include "nq/numbers.h"

namespace Nq {

namespace {

// A set of bytes as a 256-bit map.
class byteSet {
public:
    // ASCII letters and digits, and the bytes of extra.
    constexpr explicit byteSet(const char* extra)
    {
        for (unsigned c = '0'; c <= '9'; ++c)
            add(c);
        for (unsigned c = 'A'; c <= 'Z'; ++c) {
            add(c);
            // In ASCII each lower-case letter lies 32 above its capital.
            add(c + 32);
        }
        for (; *extra; ++extra)
            add(uint8_t(*extra));
    }
    // The upper two bits of the byte choose one of four words, the lower six the bit in it: 'a' is
    // 97, so word 1, bit 33.
    constexpr bool has(uint8_t c) const { return (m_bits[c >> 6] >> (c & 63)) & 1; }

private:
    // The 1 must be 64 bits wide, since shifts go up to 63.
    constexpr void add(unsigned c) { m_bits[c >> 6] |= uint64_t(1) << (c & 63); }

    uint64_t m_bits[4] = {};
};

// None of these five sets holds '+' or '%', so the encoders that use them write "%2B" and "%25",
// and percentDecode gives the original characters back.
constexpr byteSet alphanumeric("");
constexpr byteSet componentKept("_-!.~'()*");
constexpr byteSet pathKept("_-!.~'()*/");
constexpr byteSet formTextKept("-.");
constexpr byteSet unreserved("_-.~");

// Appends the bytes, those of kept unchanged, a blank as blank, all others as "%XX".
template <class Sink, class Char>
void encodeInto(Sink& out, const char* data, size_t length, const byteSet& kept, const Char* blank)
{
    for (size_t i = 0; i < length; ++i) {
        // The cast keeps a negative char from becoming a wrong index into the set. The set is
        // asked before the blank is, so a set that holds ' ' keeps it.
        const uint8_t c = uint8_t(data[i]);
        if (kept.has(c)) {
            out += char(c);
        } else if (c == ' ') {
            out += blank;
        } else {
            out += '%';
            out += hexDigitChar(c >> 4, true);
            out += hexDigitChar(c, true);
        }
    }
}

std::string encoded(const char* text, const byteSet& kept, const char* blank)
{
    const size_t length = std::strlen(text);
    std::string out;
    // This is the least size needed; a byte that is escaped takes three, and the string grows
    // then.
    out.reserve(length);
    encodeInto(out, text, length, kept, blank);
    return out;
}

// The value of a hexadecimal digit, or -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool isUnreservedChar(char c)
{
    return unreserved.has(uint8_t(c));
}

std::string percentDecode(const char* text)
{
    return percentDecode(text, std::strlen(text));
}

std::string percentDecode(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
            continue;
        }
        // Both digits must lie within length, since the text may go on after it without a NUL:
        // parseQuery hands over pieces of a longer string. "%4" at the end stays as it is.
        if (c == '%' && length - i > 2) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            // "%00" is refused, so an escape can't put a NUL into the result.
            if (high >= 0 && low >= 0 && (high | low) != 0) {
                // "%41" gives 4 * 16 + 1 = 65, 'A'. The result is not read again, so "%2541"
                // becomes "%41" and not "A".
                out += char(high << 4 | low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string percentEncode(const char* text, const char* extra)
{
    // extra is read up to its NUL, so it may be empty but not null.
    return encoded(text, byteSet(extra), "%20");
}

std::string percentEncodeComponent(const char* text)
{
    return encoded(text, componentKept, "%20");
}

std::string percentEncodePath(const char* text)
{
    return encoded(text, pathKept, "%20");
}

std::string formEncodeText(const char* text)
{
    return encoded(text, formTextKept, "+");
}

void formEncodeAppend(std::string& out, const char* text)
{
    encodeInto(out, text, std::strlen(text), unreserved, "+");
}

void formEncode(std::string& out, const void* data, size_t length)
{
    // The length is given, so the data may hold NULs; they come out as "%00".
    encodeInto(out, static_cast<const char*>(data), length, unreserved, "+");
}

XString urlEncodeWide(const wchar_t* text)
{
    // Escapes stand for bytes, so the text becomes UTF-8 first: U+00E9 is two bytes and gives
    // "%C3%A9".
    const std::string utf8 = toUtf8(text);
    std::wstring out;
    out.reserve(utf8.size());
    encodeInto(out, utf8.data(), utf8.size(), alphanumeric, L"%20");
    return XString(out.c_str());
}

void plusEscape(XString& text, bool escapeAmpersands)
{
    text.Replace(L"@", L"+");
    text.Replace(L" ", L"+");
    if (escapeAmpersands)
        text.Replace(L"&", L"&amp;");
}

void parseQueryParameter(parameterMap& parameters, const char* piece, size_t length)
{
    // The search is bounded by length because the piece has no NUL of its own. "a=b=c" splits at
    // the first '=' into "a" and "b=c".
    const char* equals = static_cast<const char*>(std::memchr(piece, '=', length));
    if (!equals) {
        // The name is added if new; clear also empties a value that an earlier piece gave it.
        parameters[percentDecode(piece, length)].clear();
        return;
    }
    const size_t nameLength = size_t(equals - piece);
    parameters[percentDecode(piece, nameLength)] = percentDecode(equals + 1, length - nameLength - 1);
}

void parseQuery(parameterMap& parameters, const char* text, size_t start)
{
    const size_t length = std::strlen(text);
    // "a=1&&b=2" gives the pieces "a=1", an empty one that is skipped, and "b=2". After the last
    // piece begin is length + 1, which ends the loop.
    for (size_t begin = start; begin < length;) {
        const char* amp = static_cast<const char*>(std::memchr(text + begin, '&', length - begin));
        const size_t end = amp ? size_t(amp - text) : length;
        if (end > begin)
            parseQueryParameter(parameters, text + begin, end - begin);
        begin = end + 1;
    }
}

void splitPathQuery(std::string& path, parameterMap& parameters, const char* target)
{
    parameters.clear();
    const char* question = std::strchr(target, '?');
    if (!question) {
        path.assign(target);
        return;
    }
    // The query is read after path has been overwritten, so target must not point into path. The
    // path is not decoded.
    path.assign(target, question);
    parseQuery(parameters, question + 1);
}

bool parametersContained(const parameterMap& a, const parameterMap& b)
{
    // The test goes one way only, and an empty a is contained in every map.
    for (const auto& parameter : a) {
        const auto found = b.find(parameter.first);
        if (found == b.end() || found->second != parameter.second)
            return false;
    }
    return true;
}

} // namespace Nq
