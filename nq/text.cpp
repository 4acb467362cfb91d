/*
 * Byte-wise text helpers: comparing, searching, splitting, trimming, joining, pattern matching,
 * XML escaping and clearing memory. The public overloads reduce their arguments to pointers and
 * lengths and pass them to a few internal walkers, so a change in a walker such as findBytes or
 * compareWalk reaches the whole overload family. A length argument of npos stands for the whole C
 * string, and a returned npos means not found; positions are counted from the start of the text
 * even when the search begins later. No state is kept between calls, and failures of usage, such
 * as an empty separator or a malformed scan pattern, are thrown as invalid_input.
 */
#include "nq/text.h"

#include <algorithm>

namespace Nq {

namespace {

// The byte at i, or NUL at and past the length.
inline char byteAt(const char* text, size_t length, size_t i)
{
    // With a length of npos the test holds for every position reached, so the caller has to stop
    // at the NUL itself; the walks below do so.
    return i < length ? text[i] : '\0';
}

// The order of two bytes already known to differ. Bytes from 0x80 up count as negative, so they
// sort before ASCII and even before the end of a text: "a" against "a\xE9" compares 0 with -23 and
// gives 1, the shorter text being the greater.
inline int signedOrder(char a, char b)
{
    return static_cast<signed char>(a) < static_cast<signed char>(b) ? -1 : 1;
}

// A plain range test needs no locale and takes negative char values, which std::isdigit does not
// allow.
inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Byte-wise walk; a position past a length reads NUL and the walk ends where both read NUL.
int compareWalk(const char* a, size_t aLength, const char* b, size_t bLength, bool fold)
{
    // There is no bound on i because the NUL test ends the loop. A NUL inside a counted range
    // therefore also ends the comparison if the other side reads NUL at that position.
    for (size_t i = 0;; ++i) {
        char ca = byteAt(a, aLength, i);
        char cb = byteAt(b, bLength, i);
        // Folding comes before the order is taken, so letters are ranked by their lower-case
        // values: 'B' against '_' is 0x62 against 0x5F and sorts after it, while without folding
        // 0x42 sorts before it.
        if (fold) {
            ca = toLowerAscii(ca);
            cb = toLowerAscii(cb);
        }
        if (ca != cb)
            return signedOrder(ca, cb);
        if (ca == '\0')
            return 0;
    }
}

bool startsWithWalk(const char* text, const char* prefix, bool fold)
{
    // A text that ends first reads its NUL against a prefix byte that is not NUL.
    for (; *prefix; ++prefix, ++text) {
        if (fold ? toLowerAscii(*text) != toLowerAscii(*prefix) : *text != *prefix)
            return false;
    }
    // An empty prefix gets here at once, so every text starts with it.
    return true;
}

// The length up to the first NUL within length (npos: the whole C string).
size_t boundedLength(const char* text, size_t length)
{
    // npos cannot go to memchr as a count, since it would claim a range far beyond the string;
    // strlen finds the end instead.
    if (length == npos)
        return std::strlen(text);
    const void* nul = std::memchr(text, 0, length);
    return nul ? size_t(static_cast<const char*>(nul) - text) : length;
}

// The first match at or after start. memchr jumps to the next candidate for the first needle byte
// and memcmp checks the rest. For "ab" in "aab" last is 1: the candidate at 0 fails on its second
// byte, the one at 1 matches, and 1 is returned.
size_t findBytes(const char* text, size_t length, const char* needle, size_t needleLength, size_t start)
{
    // The first test must come first: with start beyond length the subtraction would wrap to a
    // huge value and let the search run out of the text.
    if (start > length || needleLength > length - start)
        return npos;
    // An empty needle matches where the search starts, even at the very end. This must return
    // before needle[0] is read and needleLength - 1 wraps.
    if (needleLength == 0)
        return start;
    const size_t last = length - needleLength;
    for (size_t pos = start; pos <= last; ++pos) {
        // Only positions up to last are searched, so a hit always leaves room for the whole needle
        // and memcmp stays within the text.
        const void* hit = std::memchr(text + pos, needle[0], last - pos + 1);
        if (!hit)
            return npos;
        pos = size_t(static_cast<const char*>(hit) - text);
        if (std::memcmp(text + pos + 1, needle + 1, needleLength - 1) == 0)
            return pos;
    }
    return npos;
}

size_t findByte(const char* text, size_t length, char c, size_t start)
{
    if (start >= length)
        return npos;
    const void* hit = std::memchr(text + start, c, length - start);
    return hit ? size_t(static_cast<const char*>(hit) - text) : npos;
}

// The last match that begins at or before start; the match itself may extend past start. With
// start npos, "ab" in "abab" is first tried at 4 - 2 = 2 and found there. An empty needle gives
// the smaller of start and length.
size_t rfindBytes(const char* text, size_t length, const char* needle, size_t needleLength, size_t start)
{
    if (needleLength > length)
        return npos;
    for (size_t pos = std::min(start, length - needleLength);; --pos) {
        if (std::memcmp(text + pos, needle, needleLength) == 0)
            return pos;
        // Tested before the decrement because pos is unsigned: going below 0 would wrap and never
        // end the loop.
        if (pos == 0)
            return npos;
    }
}

// Appends to pieces without clearing it. Empty pieces are kept, so there is always one piece more
// than there are separators: "a,,b" gives "a", "" and "b", "a," gives "a" and "", and an empty
// text gives one empty piece.
void splitBytes(const char* text, size_t length, const char* separator, size_t separatorLength, stringList& pieces)
{
    // An empty separator would be found at pieceStart again and again, and the loop would add
    // empty pieces forever.
    if (separatorLength == 0)
        throwDefault<invalid_input>();
    size_t pieceStart = 0;
    for (;;) {
        const size_t hit = findBytes(text, length, separator, separatorLength, pieceStart);
        if (hit == npos)
            break;
        pieces.emplace_back(text + pieceStart, hit - pieceStart);
        pieceStart = hit + separatorLength;
    }
    pieces.emplace_back(text + pieceStart, length - pieceStart);
}

// Callers name Char explicitly; that picks the matching overload of the mapping function, which is
// passed by its overloaded name.
template <class Char>
std::basic_string<Char> mappedCopy(const Char* text, Char (*map)(Char))
{
    std::basic_string<Char> copy(text);
    for (Char& c : copy)
        c = map(c);
    return copy;
}

} // namespace

std::string toLowerCopy(const char* text)
{
    return mappedCopy<char>(text, toLowerAscii);
}

std::string toUpperCopy(const char* text)
{
    return mappedCopy<char>(text, toUpperAscii);
}

std::wstring toLowerCopy(const wchar_t* text)
{
    return mappedCopy<wchar_t>(text, toLowerAscii);
}

std::wstring toUpperCopy(const wchar_t* text)
{
    return mappedCopy<wchar_t>(text, toUpperAscii);
}

// Both sides are read as C strings, so a std::string holding a NUL is compared only up to it. The
// other std::string overloads here behave the same way.
int compare(const std::string& a, const char* b)
{
    return compareWalk(a.c_str(), npos, b, npos, false);
}

int compare(const char* a, const std::string& b)
{
    return compareWalk(a, npos, b.c_str(), npos, false);
}

int compareNoCase(const char* a, size_t aLength, const char* b, size_t bLength)
{
    return compareWalk(a, aLength, b, bLength, true);
}

int compareNoCase(const char* a, const char* b)
{
    return compareWalk(a, npos, b, npos, true);
}

int compareNoCase(const std::string& a, const char* b)
{
    return compareWalk(a.c_str(), npos, b, npos, true);
}

int compareNoCase(const char* a, const std::string& b)
{
    return compareWalk(a, npos, b.c_str(), npos, true);
}

int compareNoCase(const std::string& a, const std::string& b)
{
    return compareWalk(a.c_str(), npos, b.c_str(), npos, true);
}

// Orders runs of digits by their numeric value and other bytes one by one, so "file9" comes before
// "file10", where a byte-wise comparison puts it after. A result of 0 does not mean identical
// bytes: "a007" and "a7" are equal here. That is why the two sides need separate positions i and
// j.
int compareEx(const char* a, size_t aLength, const char* b, size_t bLength, bool fold)
{
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        char ca = byteAt(a, aLength, i);
        char cb = byteAt(b, bLength, j);
        if (ca == '\0' && cb == '\0')
            return 0;
        // Only when both sides stand at a digit are runs compared; a digit against anything else,
        // including the end, is ordered as a plain byte.
        if (isDigit(ca) && isDigit(cb)) {
            size_t iEnd = i + 1;
            while (isDigit(byteAt(a, aLength, iEnd)))
                ++iEnd;
            size_t jEnd = j + 1;
            while (isDigit(byteAt(b, bLength, jEnd)))
                ++jEnd;
            const int order = compareDigits(a + i, iEnd - i, b + j, jEnd - j);
            if (order != 0)
                return order;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (fold) {
            ca = toLowerAscii(ca);
            cb = toLowerAscii(cb);
        }
        if (ca != cb)
            return signedOrder(ca, cb);
        ++i;
        ++j;
    }
}

// Compares digit strings of any length without converting them to a number, so nothing can
// overflow. For "9" and "10" the length is 2 and aPad is 1, so '0' meets '1' and the result is -1.
// An empty string counts as zero.
int compareDigits(const char* a, size_t aLength, const char* b, size_t bLength)
{
    if (aLength == npos)
        aLength = std::strlen(a);
    if (bLength == npos)
        bLength = std::strlen(b);
    // Right-aligned in the longer length, the missing leading digits reading '0'.
    const size_t length = std::max(aLength, bLength);
    const size_t aPad = length - aLength;
    const size_t bPad = length - bLength;
    for (size_t k = 0; k < length; ++k) {
        const char da = k < aPad ? '0' : a[k - aPad];
        const char db = k < bPad ? '0' : b[k - bPad];
        if (da != db)
            return da > db ? 1 : -1;
    }
    return 0;
}

bool startsWith(const char* text, const char* prefix)
{
    return startsWithWalk(text, prefix, false);
}

bool startsWith(const char* text, const std::string& prefix)
{
    return startsWithWalk(text, prefix.c_str(), false);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return startsWithWalk(text.c_str(), prefix, false);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return startsWithWalk(text.c_str(), prefix.c_str(), false);
}

bool startsWithNoCase(const char* text, const char* prefix)
{
    return startsWithWalk(text, prefix, true);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return startsWithWalk(text.c_str(), prefix.c_str(), true);
}

bool endsWith(const char* text, const char* suffix)
{
    const size_t length = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    // The length test must come first; otherwise the pointer would land before the start of the
    // text.
    return suffixLength <= length && std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

bool endsWith(const char* text, char c)
{
    const size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == c;
}

bool endsWith(const std::string& text, char c)
{
    return !text.empty() && text.back() == c;
}

bool endsWithNoCase(const char* text, const std::string& suffix)
{
    const size_t length = std::strlen(text);
    if (suffix.size() > length)
        return false;
    const char* tail = text + length - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (toLowerAscii(tail[i]) != toLowerAscii(suffix[i]))
            return false;
    }
    return true;
}

void appendIfMissing(std::string& text, char c)
{
    // An empty text receives the character too.
    if (text.empty() || text.back() != c)
        text += c;
}

std::string appendIfMissing(const char* text, char c)
{
    std::string copy(text);
    appendIfMissing(copy, c);
    return copy;
}

void trimRight(std::string& text, char c)
{
    size_t length = text.size();
    while (length > 0 && text[length - 1] == c)
        --length;
    text.resize(length);
}

std::string trimRight(const char* text, char c)
{
    std::string copy(text);
    trimRight(copy, c);
    return copy;
}

std::string trim(const char* text)
{
    const char* begin = text;
    const char* end = text + std::strlen(text);
    // trimRange narrows the range through both pointers, so only the bytes that remain are copied.
    trimRange(begin, end);
    return std::string(begin, end);
}

void split(const char* text, const char* separator, stringList& pieces)
{
    splitBytes(text, std::strlen(text), separator, std::strlen(separator), pieces);
}

// The size comes from the string, so NUL bytes inside it do not end the split and are kept in the
// pieces. The const char* overloads stop at the first NUL.
void split(const std::string& text, const char* separator, stringList& pieces)
{
    splitBytes(text.data(), text.size(), separator, std::strlen(separator), pieces);
}

void split(const char* text, char separator, stringList& pieces)
{
    // The parameter itself serves as a one-byte needle; it needs no terminator because its length
    // is passed along. A character separator is thus never empty, and invalid_input cannot arise.
    splitBytes(text, std::strlen(text), &separator, 1, pieces);
}

void split(const std::string& text, char separator, stringList& pieces)
{
    splitBytes(text.data(), text.size(), &separator, 1, pieces);
}

stringList split(const char* text, const char* separator)
{
    stringList pieces;
    split(text, separator, pieces);
    return pieces;
}

stringList split(const std::string& text, const char* separator)
{
    stringList pieces;
    split(text, separator, pieces);
    return pieces;
}

stringList split(const char* text, char separator)
{
    stringList pieces;
    split(text, separator, pieces);
    return pieces;
}

stringList split(const std::string& text, char separator)
{
    stringList pieces;
    split(text, separator, pieces);
    return pieces;
}

// Each piece is trimmed first and dropped if nothing is left, so pieces of blanks alone vanish as
// well as empty ones.
stringList splitTrim(const char* text, char separator)
{
    stringList pieces;
    const char* end = text + std::strlen(text);
    const char* pieceStart = text;
    for (;;) {
        const char* hit = static_cast<const char*>(std::memchr(pieceStart, separator, size_t(end - pieceStart)));
        // The end of the piece is a copy because trimRange moves it, while hit must still mark the
        // separator from which the next piece starts.
        const char* pieceEnd = hit ? hit : end;
        const char* begin = pieceStart;
        trimRange(begin, pieceEnd);
        if (begin != pieceEnd)
            pieces.emplace_back(begin, pieceEnd);
        if (!hit)
            return pieces;
        pieceStart = hit + 1;
    }
}

void splitNonEmpty(const char* text, char separator, stringList& pieces)
{
    // A separate list keeps removeEmpty away from empty entries the caller already had in pieces;
    // splice then moves the new ones over without copying the strings.
    stringList all;
    split(text, separator, all);
    removeEmpty(all);
    pieces.splice(pieces.end(), all);
}

stringList splitNonEmpty(const char* text, char separator)
{
    stringList pieces;
    splitNonEmpty(text, separator, pieces);
    return pieces;
}

stringList splitNonEmptyBackslash(const char* text)
{
    return splitNonEmpty(text, '\\');
}

stringList splitNonEmptySlash(const char* text)
{
    return splitNonEmpty(text, '/');
}

// Splits at the first separator only: "a=b=c" with "=" gives "a" and "b=c". Without a separator
// the second part is empty, so "key" and "key=" give the same result.
std::pair<std::string, std::string> splitOnce(const char* text, const char* separator)
{
    const size_t length = std::strlen(text);
    const size_t separatorLength = std::strlen(separator);
    const size_t hit = findBytes(text, length, separator, separatorLength, 0);
    if (hit == npos)
        return {std::string(text, length), std::string()};
    return {std::string(text, hit), std::string(text + hit + separatorLength)};
}

void removeEmpty(stringList& pieces)
{
    pieces.remove_if([](const std::string& piece) { return piece.empty(); });
}

std::string joinArgs(const stringList& items)
{
    std::string line;
    for (const std::string& item : items) {
        if (!line.empty())
            line += ' ';
        if (item.find(' ') != std::string::npos)
            concatTo(line, "\"", item, "\"");
        else
            line += item;
    }
    return line;
}

void pathJoin(std::string& path, const char* name)
{
    // An empty path gets no separator, as a leading backslash would turn a relative name into a
    // rooted one.
    if (!path.empty() && !isPathSeparator(path.back()))
        path += '\\';
    path += name;
}

void pathJoin(std::string& path, const std::string& name)
{
    pathJoin(path, name.c_str());
}

// Moves position past the rest of the current token and the whole run of separators after it, and
// tells whether another token follows. In "a  b" with ' ' the first call goes from 'a' to 'b' and
// returns true; the second reaches the end and returns false.
bool nextToken(const char*& position, char c)
{
    while (*position && *position != c)
        ++position;
    // With c as NUL the inner loop would match the terminator and run past the end of the string.
    if (c != '\0') {
        while (*position == c)
            ++position;
    }
    return *position != '\0';
}

// False for a null or empty name and for names made of dots alone, such as "." and "..".
bool hasNonDot(const wchar_t* name)
{
    for (; name && *name; ++name) {
        if (*name != L'.')
            return true;
    }
    return false;
}

// Both ranges are cut at their first NUL, even when the given length reaches further.
size_t find(const char* text, size_t length, const char* needle, size_t needleLength, size_t start)
{
    return findBytes(text, boundedLength(text, length), needle, boundedLength(needle, needleLength), start);
}

size_t find(const char* text, const char* needle, size_t start)
{
    return findBytes(text, std::strlen(text), needle, std::strlen(needle), start);
}

size_t find(const char* text, char c, size_t start)
{
    return findByte(text, std::strlen(text), c, start);
}

size_t find(const char* text, size_t length, char c, size_t start)
{
    return findByte(text, boundedLength(text, length), c, start);
}

// Unlike find, this searches the full length given, across NUL bytes: for 'b' in the three bytes
// 'a', NUL, 'b' it returns 2, where find returns npos.
size_t findChar(const char* text, size_t length, char c, size_t start)
{
    return findByte(text, length == npos ? std::strlen(text) : length, c, start);
}

// Returning the text length instead of npos lets the result serve directly as the end of a piece.
size_t findOrEnd(const char* text, const char* needle, size_t start)
{
    const size_t length = std::strlen(text);
    const size_t hit = findBytes(text, length, needle, std::strlen(needle), start);
    return hit == npos ? length : hit;
}

size_t findOrEnd(const char* text, char c, size_t start)
{
    const size_t length = std::strlen(text);
    const size_t hit = findByte(text, length, c, start);
    return hit == npos ? length : hit;
}

size_t rfind(const char* text, size_t length, const char* needle, size_t start)
{
    return rfindBytes(text, boundedLength(text, length), needle, std::strlen(needle), start);
}

size_t rfind(const char* text, const char* needle, size_t start)
{
    return rfindBytes(text, std::strlen(text), needle, std::strlen(needle), start);
}

size_t rfind(const char* text, size_t length, char c, size_t start)
{
    return rfindBytes(text, boundedLength(text, length), &c, 1, start);
}

size_t rfind(const char* text, char c, size_t start)
{
    return rfindBytes(text, std::strlen(text), &c, 1, start);
}

void zeroBytes(void* bytes, size_t count)
{
    // Volatile stores: the compiler may not drop them even when the memory is never read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    // Single bytes until the address is a multiple of 8, so that the 8-byte stores are aligned.
    // For 20 bytes at an address with remainder 5 this clears 3, the word loop 16 and the last
    // loop 1.
    for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --count)
        *p++ = 0;
    volatile uint64_t* words = reinterpret_cast<volatile uint64_t*>(p);
    for (; count >= 8; count -= 8)
        *words++ = 0;
    p = reinterpret_cast<volatile uint8_t*>(words);
    for (; count > 0; --count)
        *p++ = 0;
}

namespace {

// Calls visit(begin, end) for each item of the list in turn until it returns true; whether one did.
template <class Visit>
bool anyItem(const char* list, char separator, bool skipEmpty, Visit visit)
{
    for (const char* item = list;;) {
        const char* end = item;
        while (*end && *end != separator)
            ++end;
        // Without skipEmpty, neighbouring separators, a trailing separator and an empty list each
        // yield an empty item for visit to judge.
        if ((!skipEmpty || end != item) && visit(item, end))
            return true;
        if (*end == '\0')
            return false;
        item = end + 1;
    }
}

bool equalsNoCase(const char* text, size_t length, const char* item, const char* end)
{
    const size_t itemLength = size_t(end - item);
    return itemLength == length && compareNoCase(text, length, item, itemLength) == 0;
}

// The whole text against the pattern [pattern, patternEnd). On a mismatch the walk goes back to the last
// '*': that star then takes one byte more. Only the last star needs a way back, because whatever an
// earlier star would take more, the last one can take instead.
bool wildcardMatchRange(const char* text, const char* pattern, const char* patternEnd)
{
    const char* star = nullptr;  // the pattern byte after the last '*'
    const char* starText = nullptr;  // where the text stood when that star was reached
    while (*text) {
        // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where
        // the text holds a '*' too. For "a*b" on "aXbYb" the star first takes "X"; the pattern
        // then ends with "Yb" left over, so the walk returns, widens the star to "XbY" and matches
        // the final 'b'.
        if (pattern != patternEnd && *pattern == '*') {
            star = ++pattern;
            starText = text;
        } else if (pattern != patternEnd && (*pattern == '?' || equalChar(*pattern, *text, true))) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star;
            text = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, and stars left in the pattern can match nothing at all; any other byte
    // left means no match.
    while (pattern != patternEnd && *pattern == '*')
        ++pattern;
    return pattern == patternEnd;
}

inline bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Matches the whole text against a pattern of literals and conversions. Digit runs are taken
// greedily and never shortened, so "%d5" cannot match "125"; only %s tries other lengths. Outputs
// are views into text, which must outlive them, and some may already be overwritten when the
// result is false.
bool scanFrom(const char* text, const char* pattern, std::string_view* outputs, size_t left, bool fold)
{
    for (;;) {
        if (*pattern == '\0') {
            // The number of outputs must equal the number of conversions. This is noticed only
            // when the end of the pattern is reached; a text that mismatches earlier returns false
            // instead.
            if (left != 0)
                throwDefault<invalid_input>();
            return *text == '\0';
        }
        if (*pattern != '%') {
            if (*text == '\0' || !equalChar(*pattern, *text, fold))
                return false;
            ++pattern;
            ++text;
            continue;
        }
        const char conversion = pattern[1];
        if (conversion == '\0')
            throwDefault<invalid_input>();
        pattern += 2;
        if (conversion == '%') {
            if (*text != '%')
                return false;
            ++text;
            continue;
        }
        // Checked before any conversion stores its result, so nothing is written past the end of
        // outputs.
        if (left == 0)
            throwDefault<invalid_input>();
        const char* end = text;
        switch (conversion) {
        case 'd':
        case 'u':
            while (isDecimalDigit(*end))
                ++end;
            break;
        // The only conversion that accepts a minus sign; at least one digit has to follow it.
        case 'i':
            if (*end == '-')
                ++end;
            if (!isDecimalDigit(*end))
                return false;
            while (isDecimalDigit(*end))
                ++end;
            break;
        case 'x':
            while (isHexDigit(*end))
                ++end;
            break;
        // "%s-%d" on "a-b-12" first tries "a", but 'b' is no digit; "a-" fails on the '-', and
        // "a-b" succeeds, leaving "12" for %d. The run is never empty.
        case 's':
            // The shortest run after which the rest matches.
            for (size_t length = 1; text[length - 1] != '\0'; ++length) {
                *outputs = std::string_view(text, length);
                // Each attempt gets the same remaining pattern and output slots, so a later
                // attempt overwrites what a failed one stored. Several %s nest their retries, and
                // the work multiplies with each of them.
                if (scanFrom(text + length, pattern, outputs + 1, left - 1, fold))
                    return true;
            }
            return false;
        default:
            throwDefault<invalid_input>();
        }
        // The digit conversions need at least one character.
        if (end == text)
            return false;
        *outputs++ = std::string_view(text, size_t(end - text));
        --left;
        text = end;
    }
}

// Every '&' is replaced, including one that already begins an entity, so escaping twice changes
// the text again: "&lt;" becomes "&amp;lt;".
std::string escape(const char* text, bool apostrophe)
{
    std::string out;
    out.reserve(std::strlen(text) + 16);
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'':
            if (apostrophe) {
                out += "&apos;";
                break;
            }
            out += *p;
            break;
        default: out += *p; break;
        }
    }
    return out;
}

} // namespace

// True when the text equals one of the items separated by ';', ignoring case. Blanks around an
// item count as part of it, and an empty text matches nothing because empty items are skipped.
bool matchesList(const char* text, const char* list)
{
    const size_t length = std::strlen(text);
    return anyItem(list, ';', true, [&](const char* item, const char* end) { return equalsNoCase(text, length, item, end); });
}

// Compares only what precedes the first ';' of the text, without the blanks before it: "Text/HTML
// ; x" has its semicolon at 10, and one blank less leaves the 9 bytes "Text/HTML". Without a
// semicolon trailing blanks stay and prevent a match.
bool matchesListUpToSemicolon(const char* text, const char* list)
{
    size_t length = std::strlen(text);
    if (const char* semicolon = std::strchr(text, ';')) {
        length = size_t(semicolon - text);
        while (length > 0 && text[length - 1] == ' ')
            --length;
    }
    return anyItem(list, ';', true, [&](const char* item, const char* end) { return equalsNoCase(text, length, item, end); });
}

// True when the text is an item followed by nothing but digits, or by nothing: "disk" in the list
// accepts "disk" and "disk12" but not "disk1a". Case counts. A null list accepts everything, and
// an empty item accepts a text of digits alone or an empty one.
bool matchesNumberedList(const char* text, const char* list)
{
    if (!list)
        return true;
    return anyItem(list, ',', false, [&](const char* item, const char* end) {
        const size_t length = size_t(end - item);
        // Equality here also proves that the text has at least length bytes, so the digit loop
        // starts within it.
        if (std::strncmp(text, item, length) != 0)
            return false;
        for (const char* p = text + length; *p; ++p) {
            if (!isDecimalDigit(*p))
                return false;
        }
        return true;
    });
}

bool wildcardMatch(const char* text, const char* pattern)
{
    return wildcardMatchRange(text, pattern, pattern + std::strlen(pattern));
}

bool wildcardMatchAny(const char* text, const char* patterns)
{
    // Empty patterns are not skipped, and one of them matches only an empty text; a trailing ';'
    // is enough to produce one.
    return anyItem(patterns, ';', false, [&](const char* item, const char* end) { return wildcardMatchRange(text, item, end); });
}

bool scanPattern(const char* text, const char* pattern, std::string_view* outputs, size_t count, bool fold)
{
    return scanFrom(text, pattern, outputs, count, fold);
}

// Leaves apostrophes as they are, so the result does not fit an attribute value delimited by
// apostrophes; xmlEscapeAll does.
std::string xmlEscape(const char* text)
{
    return escape(text, false);
}

std::string xmlEscapeAll(const char* text)
{
    return escape(text, true);
}

std::string htmlLink(const char* address, const char* text)
{
    // The address stands between double quotes, which xmlEscape replaces, so it cannot end the
    // attribute early.
    return concat("<a href=\"", xmlEscape(address), "\">", xmlEscapeAll(text), "</a>");
}

} // namespace Nq
