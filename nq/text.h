// Building, comparing, cutting and searching UTF-8 text.
//
// Positions are zero-based and "not found" is npos (all bits set); a length of npos means "up to the first
// NUL". Comparisons return -1, 0 or 1 and compare bytes as signed 8-bit values, so every byte from 0x80
// up orders before every ASCII byte. Case folding is ASCII only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "nq/errors.h"
#include "nq/numbers.h"

namespace Nq {

// Concatenation: C strings (up to their NUL), std::string (whole) and integers in decimal.
inline void appendPiece(std::string& out, const char* text)
{
    out.append(text);
}
inline void appendPiece(std::string& out, const std::string& text)
{
    out.append(text);
}
inline void appendPiece(std::string& out, int value)
{
    appendSignedDecimal(out, value);
}
inline void appendPiece(std::string& out, long value)
{
    appendSignedDecimal(out, value);
}
inline void appendPiece(std::string& out, long long value)
{
    appendSignedDecimal(out, value);
}
inline void appendPiece(std::string& out, unsigned value)
{
    appendDecimal(out, value);
}
inline void appendPiece(std::string& out, unsigned long value)
{
    appendDecimal(out, value);
}
inline void appendPiece(std::string& out, unsigned long long value)
{
    appendDecimal(out, value);
}
// Characters, truth values and floating-point values are no pieces.
void appendPiece(std::string&, char) = delete;
void appendPiece(std::string&, signed char) = delete;
void appendPiece(std::string&, unsigned char) = delete;
void appendPiece(std::string&, wchar_t) = delete;
void appendPiece(std::string&, char16_t) = delete;
void appendPiece(std::string&, char32_t) = delete;
void appendPiece(std::string&, bool) = delete;
void appendPiece(std::string&, float) = delete;
void appendPiece(std::string&, double) = delete;
void appendPiece(std::string&, long double) = delete;

// Appends the pieces in order.
template <class... Pieces>
std::string& concatTo(std::string& out, const Pieces&... pieces)
{
    (appendPiece(out, pieces), ...);
    return out;
}

// The pieces in order: concat("network error (", 10061, ")").
template <class... Pieces>
std::string concat(const Pieces&... pieces)
{
    std::string out;
    concatTo(out, pieces...);
    return out;
}

// Case mapping within ASCII.
inline char toLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}
inline char toUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}
inline wchar_t toLowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c;
}
inline wchar_t toUpperAscii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c;
}
std::string toLowerCopy(const char* text);
std::string toUpperCopy(const char* text);
std::wstring toLowerCopy(const wchar_t* text);
std::wstring toUpperCopy(const wchar_t* text);

// Byte-wise comparison; the texts end at their first NUL.
int compare(const std::string& a, const char* b);
int compare(const char* a, const std::string& b);
inline bool equals(const std::string& a, const char* b)
{
    return compare(a, b) == 0;
}
inline bool equals(const char* a, const std::string& b)
{
    return compare(a, b) == 0;
}

// ASCII case-insensitive comparison. In the (pointer, length) form a position past a length reads as NUL,
// and the texts are equal where both read NUL.
int compareNoCase(const char* a, size_t aLength, const char* b, size_t bLength);
int compareNoCase(const char* a, const char* b);
int compareNoCase(const std::string& a, const char* b);
int compareNoCase(const char* a, const std::string& b);
int compareNoCase(const std::string& a, const std::string& b);
inline bool equalsNoCase(const char* a, size_t aLength, const char* b, size_t bLength)
{
    return compareNoCase(a, aLength, b, bLength) == 0;
}
inline bool equalsNoCase(const char* a, const char* b)
{
    return compareNoCase(a, b) == 0;
}
inline bool equalsNoCase(const std::string& a, const char* b)
{
    return compareNoCase(a, b) == 0;
}
inline bool equalsNoCase(const char* a, const std::string& b)
{
    return compareNoCase(a, b) == 0;
}
inline bool equalsNoCase(const std::string& a, const std::string& b)
{
    return compareNoCase(a, b) == 0;
}

// Natural order: digit runs compare as numbers ("file9" < "file10", "x01" == "x1"), everything else
// byte-wise, ASCII-folded when fold is set.
int compareEx(const char* a, size_t aLength, const char* b, size_t bLength, bool fold);
inline int compareEx(const char* a, const char* b)
{
    return compareEx(a, npos, b, npos, false);
}
// Numeric order of two runs of decimal digits; leading zeros do not matter.
int compareDigits(const char* a, size_t aLength, const char* b, size_t bLength);

// Orders std::map keys by compareNoCase; looks up C strings without a copy.
struct lessNoCase {
    typedef void is_transparent;
    bool operator()(const std::string& a, const std::string& b) const { return compareNoCase(a, b) < 0; }
    bool operator()(const std::string& a, const char* b) const { return compareNoCase(a, b) < 0; }
    bool operator()(const char* a, const std::string& b) const { return compareNoCase(a, b) < 0; }
};

// The value of a key in a map that orders by compareNoCase; an absent key throws invalid_input.
template <class Value>
Value& getOrThrow(std::map<std::string, Value, lessNoCase>& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end())
        throwDefault<invalid_input>();
    return found->second;
}
template <class Value>
const Value& getOrThrow(const std::map<std::string, Value, lessNoCase>& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end())
        throwDefault<invalid_input>();
    return found->second;
}

// Prefixes and suffixes; an empty prefix or suffix is always there.
bool startsWith(const char* text, const char* prefix);
bool startsWith(const char* text, const std::string& prefix);
bool startsWith(const std::string& text, const char* prefix);
bool startsWith(const std::string& text, const std::string& prefix);
bool startsWithNoCase(const char* text, const char* prefix);
bool startsWithNoCase(const std::string& text, const std::string& prefix);
bool endsWith(const char* text, const char* suffix);
// Whether the last byte is c (false for an empty text).
bool endsWith(const char* text, char c);
bool endsWith(const std::string& text, char c);
bool endsWithNoCase(const char* text, const std::string& suffix);

// Appends c unless the text already ends with it.
void appendIfMissing(std::string& text, char c);
std::string appendIfMissing(const char* text, char c);
// Removes every trailing c.
void trimRight(std::string& text, char c);
std::string trimRight(const char* text, char c);

// Whether a byte is a control character or a space (value 32 or less; bytes from 0x80 up are not).
inline bool isTrimmed(char c)
{
    return uint8_t(c) <= 32;
}
// Moves begin forward and end backward past control characters and spaces, never past each other.
template <class Iterator>
void trimRange(Iterator& begin, Iterator& end)
{
    while (begin != end && isTrimmed(*begin))
        ++begin;
    while (end != begin && isTrimmed(*(end - 1)))
        --end;
}
// Replaces the text with the range narrowed by trimRange.
template <class Iterator>
void assignTrimmed(std::string& text, Iterator begin, Iterator end)
{
    trimRange(begin, end);
    text.assign(begin, end);
}
// The text without leading and trailing control characters and spaces.
std::string trim(const char* text);

typedef std::list<std::string> stringList;

// Splits at every occurrence of the separator, keeping empty pieces: "a,,b" gives "a", "", "b"; "" gives
// one empty piece. The forms with a list append to it. An empty separator throws invalid_input.
void split(const char* text, const char* separator, stringList& pieces);
void split(const std::string& text, const char* separator, stringList& pieces);
void split(const char* text, char separator, stringList& pieces);
void split(const std::string& text, char separator, stringList& pieces);
stringList split(const char* text, const char* separator);
stringList split(const std::string& text, const char* separator);
stringList split(const char* text, char separator);
stringList split(const std::string& text, char separator);
// Splits at c; each piece is trimmed as by trimRange, and pieces left empty are dropped.
stringList splitTrim(const char* text, char separator);
// Splits at c and drops the empty pieces.
void splitNonEmpty(const char* text, char separator, stringList& pieces);
stringList splitNonEmpty(const char* text, char separator);
stringList splitNonEmptyBackslash(const char* text);
stringList splitNonEmptySlash(const char* text);
// {before, after} the first occurrence of the separator; {whole text, ""} without one.
std::pair<std::string, std::string> splitOnce(const char* text, const char* separator);
// Erases every empty string.
void removeEmpty(stringList& pieces);

// The items separated by single spaces, an item that holds a space in double quotes (nothing else is
// escaped). An empty item adds nothing but its separator.
std::string joinArgs(const stringList& items);

inline bool isPathSeparator(char c)
{
    return c == '/' || c == '\\';
}
inline bool isPathSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}
// Appends a backslash unless the path is empty or already ends in a separator, then the name.
void pathJoin(std::string& path, const char* name);
void pathJoin(std::string& path, const std::string& name);

// Moves position to the next c (or to the end), then past every c that follows; whether a byte other
// than NUL follows.
bool nextToken(const char*& position, char c);

// False for an empty name and for names made only of dots ("." and ".."), true otherwise.
bool hasNonDot(const wchar_t* name);

// First position at or after start where the needle matches, or npos. Each length (npos: up to the
// first NUL) also ends at an earlier NUL. An empty needle matches at start unless start is past the end.
size_t find(const char* text, size_t length, const char* needle, size_t needleLength, size_t start);
size_t find(const char* text, const char* needle, size_t start = 0);
// First c at or after start, before the end of the text (its length or its first NUL).
size_t find(const char* text, char c, size_t start = 0);
size_t find(const char* text, size_t length, char c, size_t start);
// First c at or after start before the length; NUL bytes are ordinary.
size_t findChar(const char* text, size_t length, char c, size_t start = 0);
// As find, but the position of the terminating NUL instead of npos.
size_t findOrEnd(const char* text, const char* needle, size_t start = 0);
size_t findOrEnd(const char* text, char c, size_t start = 0);
// Last position at or before start where the needle matches, or npos; npos when the needle is longer
// than the text.
size_t rfind(const char* text, size_t length, const char* needle, size_t start = npos);
size_t rfind(const char* text, const char* needle, size_t start = npos);
size_t rfind(const char* text, size_t length, char c, size_t start = npos);
size_t rfind(const char* text, char c, size_t start = npos);

// Copies the bytes of [begin, end) to destination; returns the end of the copy.
template <class Byte>
Byte* copyBytes(const Byte* begin, const Byte* end, Byte* destination)
{
    static_assert(sizeof(Byte) == 1, "copyBytes copies bytes");
    const size_t count = size_t(end - begin);
    if (count > 0)
        std::memmove(destination, begin, count);
    return destination + count;
}

// Sets the bytes to 0 with stores the compiler cannot drop (for wiping secrets).
void zeroBytes(void* bytes, size_t count);

// The first byte of a contiguous byte container (vector, string view), or null when it is empty.
template <class Container>
auto dataOrNull(Container&& bytes) -> decltype(bytes.data())
{
    return bytes.size() ? bytes.data() : nullptr;
}

// Matching. Lists are one C string of items separated by ';' (',' for matchesNumberedList); folding is
// ASCII only.

// Whether the bytes are equal, after ASCII lower-casing when fold is set.
inline bool equalChar(char a, char b, bool fold)
{
    return a == b || (fold && toLowerAscii(a) == toLowerAscii(b));
}
// Whether the whole text equals a non-empty item, ignoring case: ("JPG", "bmp;jpg") is true.
bool matchesList(const char* text, const char* list);
// The same for the text's head: the text before its first ';' without the spaces before it, or the whole
// text when it holds none. ("Text/HTML ; charset=x", "text/plain;text/html") is true.
bool matchesListUpToSemicolon(const char* text, const char* list);
// Whether the text begins with an item of the ','-list (case-sensitive) and goes on with decimal digits
// only, or none: "COM1" and "LPT" are in "COM,LPT". Empty items take part and match a text of digits
// only; a null list matches every text.
bool matchesNumberedList(const char* text, const char* list);
// Whether the pattern matches the whole text, ignoring case: '*' stands for any run of bytes (empty
// included), '?' for exactly one byte. An empty pattern matches only an empty text. Time is bounded by
// text length × pattern length, however many stars the pattern holds.
bool wildcardMatch(const char* text, const char* pattern);
// Whether any pattern of the ';'-list matches; an empty item matches only an empty text.
bool wildcardMatchAny(const char* text, const char* patterns);

// Scans the text with a scanf-like pattern and returns whether all of it matches; each conversion fills
// the next of count outputs with a view into the text:
//   %d, %u  one or more decimal digits       %i  an optional '-', then one or more decimal digits
//   %x      one or more hexadecimal digits   %s  the shortest run of one or more bytes after which the
//   %%      a '%' in the text                    rest of the pattern matches the rest of the text
// Other pattern bytes must equal the text's (ASCII-folded when fold is set). A conversion character
// other than these, a '%' that ends the pattern, or a number of outputs other than the number of
// conversions throws invalid_input when the walk reaches it. The views stay text: convert them with
// the parsers of nq/numbers.h.
bool scanPattern(const char* text, const char* pattern, std::string_view* outputs, size_t count, bool fold);
inline bool scanPatternNoCase(const char* text, const char* pattern, std::string_view* outputs, size_t count)
{
    return scanPattern(text, pattern, outputs, count, true);
}

// Escaping for XML and HTML: '"' as "&quot;", '&' as "&amp;", '<' as "&lt;", '>' as "&gt;"; xmlEscapeAll
// also writes '\'' as "&apos;". Every other byte is copied.
std::string xmlEscape(const char* text);
std::string xmlEscapeAll(const char* text);
// <a href="address">text</a>, the address through xmlEscape and the text through xmlEscapeAll.
std::string htmlLink(const char* address, const char* text);

} // namespace Nq
