// XString: searching, replacing, comparison, natural order and argument quoting.
#include "xtoolkit/xstring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Searches, replaces and compares wide texts, and quotes command-line arguments. The forward
// searches and Replace go through FindIndex, which works with 0-based indexes and -1; the public
// methods translate to 1-based positions and 0. Ignoring case covers the ASCII letters only, while
// the natural order also folds accents through a table. Most entry points read a null text as this
// empty one, so the loops below them need no null checks.
const wchar_t kNone[1] = {0};

inline const wchar_t* OrEmpty(const wchar_t* text)
{
    return text ? text : kNone;
}

// Letters outside a to z pass unchanged, so a search ignoring case still tells É from é.
inline wchar_t UpperAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
}

// Compare folds down rather than up, which settles the order against the marks between Z and a: an
// underscore sorts before every letter when case is ignored.
inline wchar_t LowerAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

// Whole texts, case-sensitive: the common comparison. Texts that are both 8-byte aligned (as heap
// buffers are) are compared four units at a time; an aligned 8-byte read never crosses a page, so
// reading the units after a terminator within its word is safe.
int CompareExact(const wchar_t* a, const wchar_t* b)
{
    size_t i = 0;
    if (((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 7) == 0) {
        // The test finds a zero 16-bit unit in a word: subtracting 1 from it sets its top bit,
        // while ~wa discards units that had that bit already. It relies on wchar_t being 16 bits
        // wide.
        const uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
        for (;; i += 4) {
            uint64_t wa, wb;
            std::memcpy(&wa, a + i, 8);
            std::memcpy(&wb, b + i, 8);
            // Unequal words don't yet mean unequal texts, since units after a terminator may
            // differ. The loop below rechecks this word unit by unit and stops at the terminator.
            if (wa != wb)
                break;
            if ((wa - kLow) & ~wa & kHigh)
                return 0;  // equal words holding the terminator: equal texts
        }
    }
    while (a[i] == b[i]) {
        if (a[i] == 0)
            return 0;
        ++i;
    }
    // The order is that of the UTF-16 units, not of any language or of full code points.
    return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
}

// Does text (tl characters) match at data[i]? data holds at least tl characters from i.
inline bool MatchAt(const wchar_t* data, const wchar_t* text, size_t tl, bool noCase)
{
    if (!noCase)
        return std::wmemcmp(data, text, tl) == 0;
    for (size_t k = 0; k < tl; ++k)
        if (UpperAscii(data[k]) != UpperAscii(text[k]))
            return false;
    return true;
}

// First index >= from where text matches in data (n characters), or -1.
long long FindIndex(const wchar_t* data, size_t n, size_t from, const wchar_t* text, size_t tl, bool noCase)
{
    if (tl == 0)
        return from <= n ? static_cast<long long>(from) : -1;
    // Without this check the unsigned subtraction below would wrap and the scan would run far past
    // the data.
    if (tl > n)
        return -1;
    size_t lastStart = n - tl;
    if (!noCase) {
        wchar_t first = text[0];
        for (size_t i = from; i <= lastStart;) {
            // Looks only where the whole text still fits. Searching "ananas" for "nas", the last
            // start is 3: the n at 1 fails on the next two units, the scan resumes at 2, and the n
            // at 3 matches.
            const wchar_t* hit = std::wmemchr(data + i, first, lastStart - i + 1);
            if (!hit)
                return -1;
            i = static_cast<size_t>(hit - data);
            if (std::wmemcmp(hit + 1, text + 1, tl - 1) == 0)
                return static_cast<long long>(i);
            ++i;
        }
        return -1;
    }
    // The first character is folded once, outside the loop, and MatchAt is called only for the
    // places where it agrees.
    wchar_t first = UpperAscii(text[0]);
    for (size_t i = from; i <= lastStart; ++i)
        if (UpperAscii(data[i]) == first && MatchAt(data + i + 1, text + 1, tl - 1, true))
            return static_cast<long long>(i);
    return -1;
}

// Accent folding: (character, base letter), searched from the start.
struct AccentPair {
    wchar_t ch;
    wchar_t base;
};

const AccentPair kAccents[] = {
    {0x00C0, L'A'}, {0x00C1, L'A'}, {0x00C2, L'A'}, {0x00C3, L'A'}, {0x00C4, L'A'}, {0x00C5, L'A'},
    {0x0100, L'A'}, {0x0102, L'A'}, {0x0104, L'A'},
    {0x00C7, L'C'}, {0x0106, L'C'}, {0x0108, L'C'}, {0x010A, L'C'}, {0x010C, L'C'},
    {0x010E, L'D'}, {0x0110, L'D'},
    {0x00C8, L'E'}, {0x00C9, L'E'}, {0x00CA, L'E'}, {0x00CB, L'E'}, {0x0112, L'E'}, {0x0114, L'E'},
    {0x0116, L'E'}, {0x0118, L'E'}, {0x011A, L'E'},
    {0x011C, L'G'}, {0x011E, L'G'}, {0x0120, L'G'}, {0x0122, L'G'},
    {0x00CC, L'I'}, {0x00CD, L'I'}, {0x00CE, L'I'}, {0x00CF, L'I'}, {0x0128, L'I'}, {0x012A, L'I'},
    {0x012C, L'I'}, {0x012E, L'I'}, {0x0130, L'I'},
    {0x0134, L'J'}, {0x0136, L'K'},
    {0x0139, L'L'}, {0x013B, L'L'}, {0x013D, L'L'}, {0x013F, L'L'}, {0x0141, L'L'},
    {0x00D1, L'N'}, {0x0143, L'N'}, {0x0145, L'N'}, {0x0147, L'N'}, {0x014A, L'N'},
    {0x00D2, L'O'}, {0x00D3, L'O'}, {0x00D4, L'O'}, {0x00D5, L'O'}, {0x00D6, L'O'}, {0x00D8, L'O'},
    {0x014C, L'O'}, {0x014E, L'O'}, {0x0150, L'O'},
    {0x0154, L'R'}, {0x0156, L'R'}, {0x0158, L'R'},
    {0x015A, L'S'}, {0x015C, L'S'}, {0x015E, L'S'}, {0x0160, L'S'},
    {0x0162, L'T'}, {0x0164, L'T'}, {0x0166, L'T'},
    {0x00D9, L'U'}, {0x00DA, L'U'}, {0x00DB, L'U'}, {0x00DC, L'U'}, {0x0168, L'U'}, {0x016A, L'U'},
    {0x016C, L'U'}, {0x016E, L'U'}, {0x0170, L'U'}, {0x0172, L'U'},
    {0x0174, L'W'},
    {0x00DD, L'Y'}, {0x0176, L'Y'}, {0x0178, L'Y'},
    {0x0179, L'Z'}, {0x017B, L'Z'}, {0x017D, L'Z'},
    {0x00E0, L'a'}, {0x00E1, L'a'}, {0x00E2, L'a'}, {0x00E3, L'a'}, {0x00E4, L'a'}, {0x00E5, L'a'},
    {0x0101, L'a'}, {0x0103, L'a'}, {0x0105, L'a'},
    {0x00E7, L'c'}, {0x0107, L'c'}, {0x0109, L'c'}, {0x010B, L'c'}, {0x010D, L'c'},
    {0x010F, L'd'}, {0x0111, L'd'},
    {0x00E8, L'e'}, {0x00E9, L'e'}, {0x00EA, L'e'}, {0x00EB, L'e'}, {0x0113, L'e'}, {0x0115, L'e'},
    {0x0117, L'e'}, {0x0119, L'e'}, {0x011B, L'e'},
    {0x011D, L'g'}, {0x011F, L'g'}, {0x0121, L'g'}, {0x0123, L'g'},
    {0x00EC, L'i'}, {0x00ED, L'i'}, {0x00EE, L'i'}, {0x00EF, L'i'}, {0x0129, L'i'}, {0x012B, L'i'},
    {0x012D, L'i'}, {0x012F, L'i'}, {0x0131, L'i'},
    {0x0135, L'j'}, {0x0137, L'k'},
    {0x013A, L'l'}, {0x013C, L'l'}, {0x013E, L'l'}, {0x0140, L'l'}, {0x0142, L'l'},
    {0x00F1, L'n'}, {0x0144, L'n'}, {0x0146, L'n'}, {0x0148, L'n'}, {0x0149, L'n'}, {0x014B, L'n'},
    {0x00F0, L'o'}, {0x00F2, L'o'}, {0x00F3, L'o'}, {0x00F4, L'o'}, {0x00F5, L'o'}, {0x00F6, L'o'},
    {0x00F8, L'o'}, {0x014D, L'o'}, {0x014F, L'o'}, {0x0151, L'o'},
    {0x0155, L'r'}, {0x0157, L'r'}, {0x0159, L'r'},
    {0x015B, L's'}, {0x015D, L's'}, {0x015F, L's'}, {0x0161, L's'},
    {0x0163, L't'}, {0x0165, L't'}, {0x0167, L't'},
    {0x00F9, L'u'}, {0x00FA, L'u'}, {0x00FB, L'u'}, {0x00FC, L'u'}, {0x0169, L'u'}, {0x016B, L'u'},
    {0x016D, L'u'}, {0x016F, L'u'}, {0x0171, L'u'}, {0x0173, L'u'},
    {0x0175, L'w'},
    {0x00FD, L'y'}, {0x0177, L'y'},
    {0x017A, L'z'}, {0x017C, L'z'}, {0x017E, L'z'},
};

// Adding or removing a pair has to be matched by the count here, or the build stops.
static_assert(sizeof(kAccents) / sizeof(kAccents[0]) == 173, "accent table holds 173 pairs");

}  // namespace

// Searching

int XString::Find(wchar_t ch, int start) const
{
    // A NUL as ch makes an empty search text, so the result is then start itself when start is a
    // valid position.
    wchar_t text[2] = {ch, 0};
    return Find(text, start, false);
}

int XString::Find(const wchar_t* text, int start, bool noCase) const
{
    int chars = GetCharCount();
    // An empty string has no valid start, so even an empty text isn't found in it. Elsewhere an
    // empty text is found at start.
    if (start < 1 || start > chars)
        return 0;
    text = OrEmpty(text);
    long long i = FindIndex(m_data, static_cast<size_t>(chars), static_cast<size_t>(start - 1), text,
                            std::wcslen(text), noCase);
    return i < 0 ? 0 : static_cast<int>(i + 1);
}

// Searches from start towards the front, start included, and returns a position counted from the
// front. In "a.b.c" the point is found at 4, or at 2 when starting from 3.
int XString::ReverseFind(wchar_t ch, int start) const
{
    int chars = GetCharCount();
    if (start == Last)
        start = chars;
    if (start < 1 || start > chars)
        return 0;
    for (int i = start; i >= 1; --i)
        if (m_data[i - 1] == ch)
            return i;
    return 0;
}

int XString::FindLast(const wchar_t* text, bool noCase) const
{
    // Same result as repeated forward searches that resume one past each hit.
    int chars = GetCharCount();
    if (chars < 1)
        return 0;
    text = OrEmpty(text);
    size_t tl = std::wcslen(text);
    // An empty text is found at the last character, which is where repeated forward searches would
    // end.
    if (tl == 0)
        return chars;
    if (tl > static_cast<size_t>(chars))
        return 0;
    // The index is unsigned, so it is tested before it is lowered; i >= 0 would always hold.
    // Overlapping hits count: "aa" in "aaa" is found at 2.
    for (size_t i = static_cast<size_t>(chars) - tl + 1; i-- > 0;)
        if (MatchAt(m_data + i, text, tl, noCase))
            return static_cast<int>(i + 1);
    return 0;
}

bool XString::EndsWith(const wchar_t* text, bool noCase) const
{
    text = OrEmpty(text);
    size_t tl = std::wcslen(text);
    size_t chars = static_cast<size_t>(GetCharCount());
    if (tl > chars)
        return false;
    // Has to be answered here, because Compare takes a maximum of 0 as a request for whole texts.
    if (tl == 0)
        return true;
    return Compare(m_data + chars - tl, text, static_cast<uint32_t>(tl), noCase) == 0;
}

bool XString::StartsWith(const wchar_t* text, bool noCase) const
{
    text = OrEmpty(text);
    // Compare would turn an empty b into a maximum of 0 and compare whole texts, so a filled
    // string would seem not to begin with an empty one.
    if (!*text)
        return true;
    return Compare(m_data, text, 0xFFFFFFFFu, noCase) == 0;
}

// Builds the new text in a separate string and copies it back at the end, so the hits are found in
// unchanged text. Ignoring case affects the matching only; the replacement goes in as given.
// Without a hit the string stays untouched.
int XString::Replace(const wchar_t* find, const wchar_t* replacement, bool noCase)
{
    find = OrEmpty(find);
    replacement = OrEmpty(replacement);
    size_t fl = std::wcslen(find);
    if (fl == 0)
        return 0;
    // Own copies of the arguments: either may point into this buffer.
    XString findCopy(find);
    XString replacementCopy(replacement);
    size_t rl = replacementCopy.m_length - 1;
    size_t chars = static_cast<size_t>(GetCharCount());

    // Hits are taken left to right in the original text; inserted text is never searched again.
    long long hit = FindIndex(m_data, chars, 0, findCopy.m_data, fl, noCase);
    if (hit < 0)
        return 0;
    int count = 0;
    XString result;
    size_t from = 0;
    while (hit >= 0) {
        size_t at = static_cast<size_t>(hit);
        // The stored length already counts the terminator, so only the gap and the replacement are
        // added. For "a,b,c" with "," replaced by "--", this gives 1 + 1 + 2 = 4 and then 4 + 1 +
        // 2 = 7.
        uint64_t needed = static_cast<uint64_t>(result.m_length) + (at - from) + rl;
        if (needed > 0xFFFFFFFFull)
            throw std::bad_alloc();
        // Reserving a third more spares a reallocation at every hit; near the 32-bit limit the
        // reserve shrinks to what still fits.
        uint64_t extra = needed / 3;
        if (needed + extra > 0xFFFFFFFFull)
            extra = 0xFFFFFFFFull - needed;
        result.Grow(static_cast<uint32_t>(needed), static_cast<uint32_t>(extra));
        // Points at the current terminator, which the next piece overwrites; a new one is set
        // after the length.
        wchar_t* out = result.m_data + result.m_length - 1;
        std::memcpy(out, m_data + from, (at - from) * sizeof(wchar_t));
        std::memcpy(out + (at - from), replacementCopy.m_data, rl * sizeof(wchar_t));
        result.m_length = static_cast<uint32_t>(needed);
        result.m_data[result.m_length - 1] = 0;
        from = at + fl;
        ++count;
        hit = FindIndex(m_data, chars, from, findCopy.m_data, fl, noCase);
    }
    // Adds what follows the last hit. from is at most the character count, so it points at the
    // terminator when the text ended with a hit.
    result.Append(m_data + from);
    // Into this string's buffer, replacing it only when it is too small.
    Grow(result.m_length, 32);
    std::memcpy(m_data, result.m_data, result.m_length * sizeof(wchar_t));
    m_length = result.m_length;
    return count;
}

// Comparing

int XString::Compare(const wchar_t* a, const wchar_t* b, uint32_t max, bool noCase)
{
    // A null b ranks below everything, even a null a, whereas a null a is read as empty.
    if (!b)
        return 1;
    a = OrEmpty(a);
    if (max == 0 && !noCase)
        return CompareExact(a, b);
    if (max == 0xFFFFFFFFu)
        max = static_cast<uint32_t>(std::wcslen(b));
    uint32_t i = 0;
    // Only a is tested for its end: if b ends first, its NUL differs from a's character and the
    // loop returns, so b is never read past its terminator.
    for (; a[i]; ++i) {
        wchar_t ca = a[i];
        wchar_t cb = b[i];
        if (noCase) {
            ca = LowerAscii(ca);
            cb = LowerAscii(cb);
        }
        if (ca != cb)
            return static_cast<uint16_t>(ca) < static_cast<uint16_t>(cb) ? -1 : 1;
        // Reached only after this pair was equal: "abcX" and "abcY" with a maximum of 3 return 0
        // at i = 2. A maximum of 0 switches the limit off.
        if (max > 0 && i == max - 1)
            return 0;
    }
    // a ended; b is longer unless it ends here too.
    return b[i] ? -1 : 0;
}

bool XString::Differs(const wchar_t* a, const wchar_t* b, uint32_t max, bool noCase)
{
    return Compare(a, b, max, noCase) != 0;
}

bool XString::Equals(const wchar_t* a, const wchar_t* b)
{
    // Null and empty are the same here, on both sides.
    return std::wcscmp(OrEmpty(a), OrEmpty(b)) == 0;
}

bool XString::EqualsNoCase(const wchar_t* a, const wchar_t* b)
{
    return Compare(a, b, 0, true) == 0;
}

wchar_t XString::FoldAccent(wchar_t ch)
{
    if (ch < 128)
        return ch;
    for (const AccentPair& pair : kAccents)
        if (pair.ch == ch)
            return pair.base;
    // All characters missing from the table share this one result, so folding alone can't tell
    // them apart; CompareNatural goes on to compare the raw characters.
    return L'_';
}

wchar_t XString::FoldLower(wchar_t ch)
{
    // The accent has to go first, as lowering knows ASCII only: É becomes E and then e.
    return LowerAscii(FoldAccent(ch));
}

// Orders runs of digits by their value and everything else by folded character, so "file9" comes
// before "file10". Where two characters fold alike but differ, their raw values decide at once,
// before any later character is looked at.
int XString::CompareNatural(const wchar_t* a, const wchar_t* b)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;;) {
        wchar_t ca = *a;
        wchar_t cb = *b;
        if (IsDigit(ca) && IsDigit(cb)) {
            size_t la = 0, lb = 0;
            while (IsDigit(a[la]))
                ++la;
            while (IsDigit(b[lb]))
                ++lb;
            // The shorter run is read as if it had zeros in front, so numbers of any length
            // compare digit by digit without overflow. 9 against 10 becomes 09 against 10. Leading
            // zeros don't count: "a07" and "a7" are equal.
            size_t n = la > lb ? la : lb;
            for (size_t k = 0; k < n; ++k) {
                wchar_t da = k < n - la ? L'0' : a[k - (n - la)];
                wchar_t db = k < n - lb ? L'0' : b[k - (n - lb)];
                if (da != db)
                    return da < db ? -1 : 1;
            }
            a += la;
            b += lb;
            continue;
        }
        wchar_t fa = FoldLower(ca);
        wchar_t fb = FoldLower(cb);
        if (fa != fb)
            return fa < fb ? -1 : 1;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both texts end here together. If only one had ended, its NUL would have folded to 0 and
        // ranked it lower above.
        if (ca == 0)
            return 0;
        ++a;
        ++b;
    }
}

// Command-line quoting

namespace {

// Puts quotes around a text with spaces, for an option around its value only: -name=John Smith
// becomes -name="John Smith". A text that already contains a quote is returned as it is.
XString QuoteValue(const XString& text, bool whole)
{
    // Without the pair of quotes an empty argument would vanish from the command line. An empty
    // option value stays bare, as the option is still there: "-x=" is unchanged.
    if (whole && text.IsEmpty())
        return XString(L"\"\"");
    int equals = text.GetAt(1) == L'-' ? text.Find(L'=') : 0;
    if (equals > 0) {
        XString result = text.Left(equals);
        // The value goes through the same steps, so one that is itself an option is split again:
        // -a=-b=c d becomes -a=-b="c d".
        result += QuoteValue(text.Mid(equals + 1), false);
        return result;
    }
    if (text.Find(L' ') && !text.Find(L'"'))
        return XString(XString(L"\"", text.GetBuffer()).GetBuffer(), L"\"");
    return XString(text.GetBuffer());
}

}  // namespace

XString XString::QuoteArgument(const wchar_t* text)
{
    return QuoteValue(XString(text), true);
}
