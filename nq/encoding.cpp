#include "nq/encoding.h"

#include <emmintrin.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "nq/errors.h"

namespace Nq {

namespace {

// The smallest value each sequence length may carry; a smaller one is an overlong form.
const uint32_t minimumOfLength[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

inline size_t decodeUtf8At(const char* text, size_t available, uint32_t& codePoint)
{
    codePoint = 0;
    if (available == 0)
        return 0;
    const uint8_t lead = uint8_t(text[0]);
    if (lead < 0x80) {
        codePoint = lead;
        return lead ? 1 : 0;
    }
    size_t length;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    else if ((lead & 0xFC) == 0xF8)
        length = 5;
    else if ((lead & 0xFE) == 0xFC)
        length = 6;
    else
        return 0;
    if (length > available)
        return 0;
    uint32_t value = lead & (0x7Fu >> length);
    // Each continuation byte is tested before the next is read, so a NUL ends the walk.
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = uint8_t(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < minimumOfLength[length])
        return 0;
    codePoint = value;
    return length;
}

inline size_t encodeUtf8To(uint32_t codePoint, char* out)
{
    size_t length;
    if (codePoint < 0x80)
        length = 1;
    else if (codePoint < 0x800)
        length = 2;
    else if (codePoint < 0x10000)
        length = 3;
    else if (codePoint < 0x200000)
        length = 4;
    else if (codePoint < 0x4000000)
        length = 5;
    else if (codePoint <= 0x7FFFFFFF)
        length = 6;
    else
        return 0;
    if (out) {
        if (length == 1) {
            out[0] = char(codePoint);
        } else {
            static const uint8_t marker[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
            for (size_t i = length - 1; i > 0; --i) {
                out[i] = char(0x80 | (codePoint & 0x3F));
                codePoint >>= 6;
            }
            out[0] = char(marker[length] | codePoint);
        }
    }
    return length;
}

inline size_t decodeUtf16At(const wchar_t* text, size_t available, uint32_t& codePoint)
{
    codePoint = 0;
    if (available == 0)
        return 0;
    const uint32_t first = uint16_t(text[0]);
    if (available == 1) {
        codePoint = first;
        return 1;
    }
    if (first == 0)
        return 0;
    if (first >= 0xD800 && first < 0xDC00) {
        const uint32_t second = uint16_t(text[1]);
        if (second >= 0xDC00 && second <= 0xDFFF) {
            codePoint = ((first & 0x3FF) << 10 | (second & 0x3FF)) + 0x10000;
            return 2;
        }
    }
    codePoint = first;
    return 1;
}

inline size_t encodeUtf16To(uint32_t codePoint, wchar_t* out)
{
    if (codePoint < 0x10000) {
        out[0] = wchar_t(codePoint);
        return 1;
    }
    if (codePoint <= 0x10FFFF) {
        out[0] = wchar_t(0xD800 + ((codePoint - 0x10000) >> 10));
        out[1] = wchar_t(0xDC00 + (codePoint & 0x3FF));
        return 2;
    }
    out[0] = L'?';
    return 1;
}

inline bool isContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

inline unsigned lowestBit(unsigned mask)
{
    return unsigned(__builtin_ctz(mask));
}

inline unsigned highestBit(unsigned mask)
{
    return unsigned(31 - __builtin_clz(mask));
}

// Set bits of a 16-bit mask, through a table (the processor's own instruction is not assumed).
struct bitCounts {
    uint8_t ofByte[256];
};

constexpr bitCounts makeBitCounts()
{
    bitCounts t{};
    for (int i = 0; i < 256; ++i)
        t.ofByte[i] = uint8_t((i & 1) + (i >> 1 & 1) + (i >> 2 & 1) + (i >> 3 & 1) + (i >> 4 & 1) + (i >> 5 & 1) +
                              (i >> 6 & 1) + (i >> 7 & 1));
    return t;
}

constexpr bitCounts bitCountTable = makeBitCounts();

inline unsigned bitCount16(unsigned mask)
{
    return unsigned(bitCountTable.ofByte[mask & 0xFF]) + bitCountTable.ofByte[mask >> 8 & 0xFF];
}

inline __m128i bytesEqual(__m128i v, int mask, int value)
{
    return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(mask))), _mm_set1_epi8(char(value)));
}

inline unsigned maskOf(__m128i v)
{
    return unsigned(_mm_movemask_epi8(v));
}

// Sixteen bytes that hold only ASCII (no NUL) and whole, well-formed sequences of two to four bytes with
// leads C2-DF, E0-EF and F0-F3: how many of them to take (the last sequence may run past them and is
// left for the next block) and the units they give. False for anything else, which the caller then reads
// one sequence at a time.
inline bool scanUtf8Block(const uint8_t* p, size_t& taken, size_t& units)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = maskOf(v);
    if (maskOf(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0)
        return false;
    if (high == 0) {
        taken = 16;
        units = 16;
        return true;
    }
    const unsigned continuation = maskOf(bytesEqual(v, 0xC0, 0x80));
    const unsigned lead2 = maskOf(_mm_and_si128(bytesEqual(v, 0xE0, 0xC0), _mm_cmpgt_epi8(v, _mm_set1_epi8(char(0xC1)))));
    const unsigned lead3 = maskOf(bytesEqual(v, 0xF0, 0xE0));
    const unsigned lead4 = maskOf(bytesEqual(v, 0xFC, 0xF0));
    const unsigned leads = lead2 | lead3 | lead4;
    if (high != (continuation | leads))
        return false;
    const unsigned expected = leads << 1 | (lead3 | lead4) << 2 | lead4 << 3;
    if ((expected & 0xFFFF) != continuation)
        return false;
    // Overlong forms: E0 before 80-9F, F0 before 80-8F.
    const unsigned afterE0 = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xE0)))) << 1;
    const unsigned afterF0 = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xF0)))) << 1;
    if ((afterE0 & maskOf(bytesEqual(v, 0xE0, 0x80))) | (afterF0 & maskOf(bytesEqual(v, 0xF0, 0x80))))
        return false;
    taken = expected >> 16 ? highestBit(leads) : 16;
    const unsigned within = (1u << taken) - 1;
    units = bitCount16(~continuation & within) + bitCount16(lead4 & within);
    return true;
}

// The first pass of UTF-8 to UTF-16: how far the text converts and how many units it gives there. The
// walk stops at the length, at a NUL and at a malformed sequence; in the strict form also at a code point
// beyond UTF-16. Returns the bytes that convert.
template <bool Strict>
size_t scanUtf8(const uint8_t* const text, size_t length, size_t& unitsOut)
{
    const uint8_t* p = text;
    const uint8_t* const end = text + length;
    size_t units = 0;
    while (p < end) {
        const uint8_t* limit = end;
        if (end - p >= 16) {
            size_t taken, blockUnits;
            if (scanUtf8Block(p, taken, blockUnits)) {
                p += taken;
                units += blockUnits;
                continue;
            }
            limit = p + 16;
        }
        // One sequence at a time up to the limit (the last may run past it).
        while (p < limit) {
            const uint8_t lead = *p;
            const size_t left = size_t(end - p);
            if (lead < 0x80) {
                if (lead == 0)
                    goto done;
                p += 1;
                units += 1;
            } else if (lead < 0xE0) {
                if (lead < 0xC2 || left < 2 || !isContinuation(p[1]))
                    goto done;
                p += 2;
                units += 1;
            } else if (lead < 0xF0) {
                if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2]) || (lead == 0xE0 && p[1] < 0xA0))
                    goto done;
                p += 3;
                units += 1;
            } else if (lead < 0xF8) {
                if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]) ||
                    (lead == 0xF0 && p[1] < 0x90))
                    goto done;
                // Above 0x10FFFF: one '?', or the end of a strict text.
                const bool beyond = lead > 0xF4 || (lead == 0xF4 && p[1] >= 0x90);
                if (Strict && beyond)
                    goto done;
                p += 4;
                units += beyond ? 1 : 2;
            } else {
                uint32_t codePoint;
                const size_t used = decodeUtf8At(reinterpret_cast<const char*>(p), left, codePoint);
                if (used == 0 || Strict)
                    goto done;
                p += used;
                units += 1;
            }
        }
    }
done:
    unitsOut = units;
    return size_t(p - text);
}

// The second pass: text that the first pass accepted, into exactly the units it counted.
void writeUtf16(const uint8_t* p, const uint8_t* const end, wchar_t* out, wchar_t* const outEnd)
{
    const __m128i zero = _mm_setzero_si128();
    while (p < end) {
        if (end - p >= 16 && outEnd - out >= 16) {
            // Sixteen units stored, as many kept as ASCII bytes lead the block.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
            const unsigned high = maskOf(v);
            const unsigned run = high ? lowestBit(high) : 16;
            p += run;
            out += run;
            if (run == 16)
                continue;
        } else {
            while (p < end && *p < 0x80)
                *out++ = wchar_t(*p++);
        }
        while (p < end && *p >= 0x80) {
            const uint32_t lead = *p;
            if (lead < 0xE0) {
                *out++ = wchar_t((lead & 0x1F) << 6 | (p[1] & 0x3F));
                p += 2;
            } else if (lead < 0xF0) {
                *out++ = wchar_t((lead & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
                p += 3;
            } else if (lead < 0xF8) {
                const uint32_t codePoint = (lead & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
                out += encodeUtf16To(codePoint, out);
                p += 4;
            } else {
                uint32_t codePoint;
                p += decodeUtf8At(reinterpret_cast<const char*>(p), size_t(end - p), codePoint);
                *out++ = L'?';
            }
        }
    }
}

inline size_t lengthOf(const char* text, size_t length)
{
    if (!text)
        return 0;
    return length == npos ? std::strlen(text) : length;
}

// The strict form throws invalid_input unless the whole text converts.
template <bool Strict> void utf8ToUtf16(std::wstring& out, const char* text, size_t length)
{
    length = lengthOf(text, length);
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(text);
    size_t units;
    const size_t end = scanUtf8<Strict>(bytes, length, units);
    if (Strict && end != length)
        throwDefault<invalid_input>();
    out.resize(units);
    writeUtf16(bytes, bytes + end, &out[0], &out[0] + units);
}

inline bool isHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

inline bool isLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit < 0xE000;
}

// Eight units that hold no NUL and in which every surrogate is one half of a pair inside them.
inline bool isPlainUtf16Block(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i surrogate =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xF800))), _mm_set1_epi16(short(0xD800)));
    const __m128i high =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFC00))), _mm_set1_epi16(short(0xD800)));
    // Each high half is followed by a low half and each low half follows a high one.
    const __m128i lowExpected = _mm_slli_si128(high, 2);
    const __m128i wrong = _mm_or_si128(_mm_xor_si128(_mm_andnot_si128(high, surrogate), lowExpected),
                                       _mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_srli_si128(high, 14)));
    return maskOf(wrong) == 0;
}

// The UTF-8 length of the code point at p (a surrogate pair counts once, with its 4 bytes) and the units
// it takes; units 0 at a NUL.
inline size_t utf8LengthAt(const uint16_t* p, const uint16_t* end, size_t& units)
{
    const uint32_t unit = *p;
    units = 1;
    if (unit < 0x80) {
        units = unit != 0;
        return 1;
    }
    if (unit < 0x800)
        return 2;
    if (isHighSurrogate(unit) && end - p >= 2 && isLowSurrogate(p[1])) {
        units = 2;
        return 4;
    }
    return 3;
}

// The first pass of UTF-16 to UTF-8: the units before the first NUL unit (or all count), and the bytes
// they give.
size_t scanUtf16(const uint16_t* const text, size_t count, size_t& bytesOut)
{
    const uint16_t* p = text;
    const uint16_t* const end = text + count;
    const __m128i zero = _mm_setzero_si128();
    size_t bytes = 0;
    while (p < end) {
        // Plain blocks of eight: three bytes a unit, one less below 0x800 and for a surrogate (a pair
        // makes four), one less again below 0x80. The lanes' counts are summed every few thousand blocks.
        __m128i less = zero;
        for (unsigned blocks = 0; end - p >= 8 && blocks < 8192; ++blocks) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (!isPlainUtf16Block(v))
                break;
            const __m128i top = _mm_and_si128(v, _mm_set1_epi16(short(0xF800)));
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF80))), zero);
            const __m128i small = _mm_cmpeq_epi16(top, zero);
            const __m128i surrogate = _mm_cmpeq_epi16(top, _mm_set1_epi16(short(0xD800)));
            less = _mm_sub_epi16(less, _mm_add_epi16(_mm_add_epi16(ascii, small), surrogate));
            bytes += 24;
            p += 8;
        }
        alignas(16) int32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(less, _mm_set1_epi16(1)));
        bytes -= size_t(sums[0]) + size_t(sums[1]) + size_t(sums[2]) + size_t(sums[3]);
        // One code point past what stopped the blocks.
        if (p < end) {
            size_t units;
            const size_t length = utf8LengthAt(p, end, units);
            if (units == 0)
                break;
            bytes += length;
            p += units;
        }
    }
    bytesOut = bytes;
    return size_t(p - text);
}

// Writes the code point at p (accepted by the first pass); returns the units used.
inline size_t writeUtf8At(const uint16_t* p, const uint16_t* end, char*& out)
{
    const uint32_t unit = *p;
    if (unit < 0x80) {
        *out++ = char(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = char(0xC0 | unit >> 6);
        out[1] = char(0x80 | (unit & 0x3F));
        out += 2;
        return 1;
    }
    if (isHighSurrogate(unit) && end - p >= 2 && isLowSurrogate(p[1])) {
        const uint32_t codePoint = ((unit & 0x3FF) << 10 | (p[1] & 0x3FF)) + 0x10000;
        out[0] = char(0xF0 | codePoint >> 18);
        out[1] = char(0x80 | (codePoint >> 12 & 0x3F));
        out[2] = char(0x80 | (codePoint >> 6 & 0x3F));
        out[3] = char(0x80 | (codePoint & 0x3F));
        out += 4;
        return 2;
    }
    out[0] = char(0xE0 | unit >> 12);
    out[1] = char(0x80 | (unit >> 6 & 0x3F));
    out[2] = char(0x80 | (unit & 0x3F));
    out += 3;
    return 1;
}

// For four units whose sequences are 1 + (bit i of the low nibble) + (bit i of the high nibble) bytes
// long: the shuffle that packs the bytes of their four 32-bit slots together, and their count.
struct packTables {
    uint8_t shuffle[256][16];
    uint8_t length[256];
};

constexpr packTables makePackTables()
{
    packTables t{};
    for (int key = 0; key < 256; ++key) {
        int n = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const int length = 1 + (key >> lane & 1) + (key >> (lane + 4) & 1);
            for (int i = 0; i < length; ++i)
                t.shuffle[key][n++] = uint8_t(lane * 4 + i);
        }
        t.length[key] = uint8_t(n);
        for (int i = n; i < 16; ++i)
            t.shuffle[key][i] = 0x80;
    }
    return t;
}

constexpr packTables packTable = makePackTables();

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i set16(int value)
{
    return _mm_set1_epi16(short(value));
}

// Plain blocks of eight units while 32 bytes of room remain; returns the units written. Each unit gets a
// 32-bit slot with its sequence's bytes (a high surrogate the first two of its pair's four, the low half
// the last two), and a shuffle per four slots packs them.
__attribute__((target("ssse3"))) size_t writeUtf8Blocks(const uint16_t* p, const uint16_t* const end, char*& out,
                                                         char* const outEnd)
{
    const uint16_t* const start = p;
    const __m128i zero = _mm_setzero_si128();
    char* o = out;
    while (end - p >= 8 && outEnd - o >= 32) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (!isPlainUtf16Block(u))
            break;
        const __m128i low6 = _mm_and_si128(u, set16(0x3F));
        const __m128i low6High = _mm_slli_epi16(low6, 8);
        // The first two bytes of each length (low byte first) and the third of three.
        const __m128i three =
            _mm_or_si128(_mm_or_si128(set16(0x80E0), _mm_srli_epi16(u, 12)), _mm_and_si128(_mm_slli_epi16(u, 2), set16(0x3F00)));
        const __m128i two = _mm_or_si128(_mm_or_si128(set16(0x80C0), _mm_srli_epi16(u, 6)), low6High);
        const __m128i third = _mm_or_si128(set16(0x80), low6);
        // A pair's code point is ((high & 3FF) + 0x40) << 10 | (low & 3FF).
        const __m128i top = _mm_add_epi16(_mm_and_si128(u, set16(0x3FF)), set16(0x40));
        const __m128i first = _mm_or_si128(_mm_or_si128(set16(0x80F0), _mm_srli_epi16(top, 8)),
                                           _mm_and_si128(_mm_slli_epi16(top, 6), set16(0x3F00)));
        const __m128i second = _mm_or_si128(
            _mm_or_si128(set16(0x8080), _mm_slli_epi16(_mm_and_si128(_mm_slli_si128(top, 2), set16(3)), 4)),
            _mm_or_si128(_mm_srli_epi16(_mm_and_si128(u, set16(0x3FF)), 6), low6High));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, set16(0xFF80)), zero);
        const __m128i small = _mm_cmpeq_epi16(_mm_and_si128(u, set16(0xF800)), zero);
        const __m128i surrogate = _mm_cmpeq_epi16(_mm_and_si128(u, set16(0xF800)), set16(0xD800));
        const __m128i high = _mm_cmpeq_epi16(_mm_and_si128(u, set16(0xFC00)), set16(0xD800));
        __m128i lead = select(small, two, three);
        lead = select(ascii, u, lead);
        lead = select(high, first, lead);
        lead = select(_mm_andnot_si128(high, surrogate), second, lead);
        // One mask bit per unit: more than one byte; three bytes.
        const unsigned more = ~maskOf(_mm_packs_epi16(ascii, ascii)) & 0xFF;
        const unsigned three3 = ~maskOf(_mm_packs_epi16(_mm_or_si128(small, surrogate), zero)) & 0xFF;
        const unsigned keyLow = (more & 15) | (three3 & 15) << 4, keyHigh = more >> 4 | (three3 & 0xF0);
        const __m128i slotsLow = _mm_unpacklo_epi16(lead, third), slotsHigh = _mm_unpackhi_epi16(lead, third);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_shuffle_epi8(slotsLow, _mm_loadu_si128(reinterpret_cast<const __m128i*>(packTable.shuffle[keyLow]))));
        o += packTable.length[keyLow];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_shuffle_epi8(slotsHigh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(packTable.shuffle[keyHigh]))));
        o += packTable.length[keyHigh];
        p += 8;
    }
    out = o;
    return size_t(p - start);
}

bool hasSsse3()
{
    static const bool present = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return present;
}

// The second pass: units that the first pass accepted, into exactly the bytes it counted.
void writeUtf8(const uint16_t* p, const uint16_t* const end, char* out, char* const outEnd)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i notAscii = _mm_set1_epi16(short(0xFF80));
    const bool packed = hasSsse3();
    while (p < end) {
        // ASCII, eight units at a time.
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (maskOf(_mm_cmpeq_epi16(_mm_and_si128(v, notAscii), zero)) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
            p += 8;
            out += 8;
        }
        if (packed)
            p += writeUtf8Blocks(p, end, out, outEnd);
        if (p < end)
            p += writeUtf8At(p, end, out);
    }
}

void utf16ToUtf8(std::string& out, const wchar_t* text, size_t count)
{
    if (!text)
        count = 0;
    else if (count == npos)
        count = std::wcslen(text);
    const uint16_t* const units = reinterpret_cast<const uint16_t*>(text);
    size_t bytes;
    const size_t end = scanUtf16(units, count, bytes);
    out.resize(bytes);
    writeUtf8(units, units + end, &out[0], &out[0] + bytes);
}

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code page assigns none.
const uint16_t cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Windows limits a text to an int count; npos becomes -1, "up to the first NUL".
int windowsLength(size_t length)
{
    if (length == npos)
        return -1;
    if (length > size_t(INT_MAX))
        throwDefault<overflow>();
    return int(length);
}

// Closes the clipboard when the reader leaves.
struct clipboardOpen {
    clipboardOpen() : open(OpenClipboard(nullptr) != FALSE) {}
    ~clipboardOpen()
    {
        if (open)
            CloseClipboard();
    }
    clipboardOpen(const clipboardOpen&) = delete;
    clipboardOpen& operator=(const clipboardOpen&) = delete;
    const bool open;
};

} // namespace

size_t decodeUtf8(const char* text, size_t available, uint32_t& codePoint)
{
    return decodeUtf8At(text, available, codePoint);
}

size_t encodeUtf8(uint32_t codePoint, char* out)
{
    return encodeUtf8To(codePoint, out);
}

size_t decodeUtf16(const wchar_t* text, size_t available, uint32_t& codePoint)
{
    return decodeUtf16At(text, available, codePoint);
}

size_t encodeUtf16(uint32_t codePoint, wchar_t* out)
{
    return encodeUtf16To(codePoint, out);
}

uint32_t stepUtf8(const char* text, size_t& position, size_t length)
{
    uint32_t codePoint;
    position += decodeUtf8At(text + position, length - position, codePoint);
    return codePoint;
}

uint32_t stepUtf16(const wchar_t* text, size_t& position, size_t length)
{
    uint32_t codePoint;
    position += decodeUtf16At(text + position, length - position, codePoint);
    return codePoint;
}

std::string toUtf8(const std::wstring& text)
{
    std::string out;
    utf16ToUtf8(out, text.data(), text.size());
    return out;
}

std::string toUtf8(const wchar_t* text, size_t count)
{
    std::string out;
    utf16ToUtf8(out, text, count);
    return out;
}

void toUtf8(std::string& out, const std::wstring& text)
{
    utf16ToUtf8(out, text.data(), text.size());
}

void toUtf8(std::string& out, const wchar_t* text, size_t count)
{
    utf16ToUtf8(out, text, count);
}

std::wstring toUtf16(const std::string& text)
{
    std::wstring out;
    utf8ToUtf16<false>(out, text.data(), text.size());
    return out;
}

std::wstring toUtf16(const char* text, size_t length)
{
    std::wstring out;
    utf8ToUtf16<false>(out, text, length);
    return out;
}

void toUtf16(std::wstring& out, const std::string& text)
{
    utf8ToUtf16<false>(out, text.data(), text.size());
}

void toUtf16(std::wstring& out, const char* text, size_t length)
{
    utf8ToUtf16<false>(out, text, length);
}

std::wstring toUtf16Strict(const std::string& text)
{
    std::wstring out;
    utf8ToUtf16<true>(out, text.data(), text.size());
    return out;
}

std::wstring toUtf16Strict(const char* text, size_t length)
{
    std::wstring out;
    utf8ToUtf16<true>(out, text, length);
    return out;
}

void toUtf16Strict(std::wstring& out, const std::string& text)
{
    utf8ToUtf16<true>(out, text.data(), text.size());
}

void toUtf16Strict(std::wstring& out, const char* text, size_t length)
{
    utf8ToUtf16<true>(out, text, length);
}

bool isValidUtf8(const char* text)
{
    return isValidUtf8(text, npos);
}

bool isValidUtf8(const char* text, size_t length)
{
    length = lengthOf(text, length);
    size_t units;
    const size_t end = scanUtf8<false>(reinterpret_cast<const uint8_t*>(text), length, units);
    return end == length || text[end] == 0;
}

bool fromCp1252(uint8_t byte, uint32_t& codePoint)
{
    codePoint = byte >= 0x80 && byte < 0xA0 ? cp1252High[byte - 0x80] : byte;
    return codePoint != 0;
}

bool toCp1252(uint32_t codePoint, uint8_t& byte)
{
    if ((codePoint >= 1 && codePoint < 0x80) || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        byte = uint8_t(codePoint);
        return true;
    }
    for (unsigned i = 0; i < 32; ++i) {
        if (cp1252High[i] != 0 && cp1252High[i] == codePoint) {
            byte = uint8_t(0x80 + i);
            return true;
        }
    }
    return false;
}

std::string cp1252ToUtf8(const char* text, size_t length)
{
    length = lengthOf(text, length);
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(text);
    size_t end = 0, size = 0;
    uint32_t codePoint;
    for (; end < length && bytes[end] != 0; ++end)
        size += fromCp1252(bytes[end], codePoint) ? encodeUtf8To(codePoint, nullptr) : 1;
    std::string out(size, '\0');
    char* write = &out[0];
    for (size_t i = 0; i < end; ++i) {
        if (fromCp1252(bytes[i], codePoint))
            write += encodeUtf8To(codePoint, write);
        else
            *write++ = '?';
    }
    return out;
}

std::string utf8ToCp1252(const char* text, size_t length)
{
    length = lengthOf(text, length);
    size_t count = 0;
    for (size_t position = 0; stepUtf8(text, position, length) != 0;)
        ++count;
    std::string out(count, '\0');
    char* write = &out[0];
    uint8_t byte;
    for (size_t position = 0, i = 0; i < count; ++i)
        *write++ = toCp1252(stepUtf8(text, position, length), byte) ? char(byte) : '?';
    return out;
}

std::wstring codePageToWide(unsigned codePage, const char* text, size_t length, DWORD flags)
{
    std::wstring out;
    const int n = windowsLength(length);
    if (!text || n == 0)
        return out;
    int units = MultiByteToWideChar(codePage, flags, text, n, nullptr, 0);
    if (units <= 0)
        return out;
    out.resize(size_t(units));
    units = MultiByteToWideChar(codePage, flags, text, n, &out[0], units);
    out.resize(units > 0 ? size_t(units) : 0);
    const size_t nul = out.find(L'\0');
    if (nul != std::wstring::npos)
        out.resize(nul);
    return out;
}

std::string wideToCodePage(unsigned codePage, const wchar_t* text, size_t count, DWORD flags)
{
    std::string out;
    const int n = windowsLength(count);
    if (!text || n == 0)
        return out;
    int bytes = WideCharToMultiByte(codePage, flags, text, n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return out;
    out.resize(size_t(bytes));
    bytes = WideCharToMultiByte(codePage, flags, text, n, &out[0], bytes, nullptr, nullptr);
    out.resize(bytes > 0 ? size_t(bytes) : 0);
    const size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return out;
}

std::string codePageToUtf8(unsigned codePage, const char* text, size_t length)
{
    return toUtf8(codePageToWide(codePage, text, length, 0));
}

std::string ansiToUtf8(const char* text, size_t length)
{
    return codePageToUtf8(CP_ACP, text, length);
}

std::string utf8ToAnsi(const char* text, size_t length)
{
    const std::wstring wide = toUtf16(text, length);
    return wideToCodePage(CP_ACP, wide.c_str(), npos, 0);
}

size_t utf8BomLength(const char* text, size_t length)
{
    return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

void swapBytes16(void* units, size_t count)
{
    uint8_t* bytes = static_cast<uint8_t*>(units);
    for (size_t i = 0; i < count; ++i, bytes += 2) {
        const uint8_t first = bytes[0];
        bytes[0] = bytes[1];
        bytes[1] = first;
    }
}

bool decodeBomText(std::vector<uint8_t>& bytes)
{
    const size_t n = bytes.size();
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        swapBytes16(bytes.data(), n / 2);
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        const std::string text = toUtf8(reinterpret_cast<const wchar_t*>(bytes.data() + 2), n / 2 - 1);
        bytes.assign(text.begin(), text.end());
        return true;
    }
    if (utf8BomLength(reinterpret_cast<const char*>(bytes.data()), n) != 0) {
        bytes.erase(bytes.begin(), bytes.begin() + 3);
        return true;
    }
    return false;
}

std::string decodeText(unsigned codePage, const std::string& bytes)
{
    if (isValidUtf8(bytes.data(), bytes.size()))
        return bytes;
    return codePageToUtf8(codePage, bytes.data(), bytes.size());
}

std::string decodeText(unsigned codePage, const char* bytes, size_t size)
{
    if (isValidUtf8(bytes, size))
        return std::string(bytes, size);
    return codePageToUtf8(codePage, bytes, size);
}

std::wstring clipboardText()
{
    std::wstring text;
    const clipboardOpen clipboard;
    if (!clipboard.open)
        return text;
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data)
        return text;
    if (const wchar_t* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        const size_t count = wcsnlen(units, GlobalSize(data) / sizeof(wchar_t));
        try {
            text.assign(units, count);
        } catch (...) {
            GlobalUnlock(data);
            throw;
        }
        GlobalUnlock(data);
    }
    return text;
}

std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text(size_t(length > 0 ? length : 0) + 1, L'\0');
    GetWindowTextW(window, &text[0], int(text.size()));
    text.resize(wcsnlen(text.data(), text.size()));
    return text;
}

} // namespace Nq
