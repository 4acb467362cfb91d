#include "xtoolkit/xbase64.h"

#include <immintrin.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Set in a decode table entry for a character outside the alphabet.
constexpr uint32_t kInvalid = 0x01000000;

constexpr int ValueOf(int c)
{
    return c >= 'A' && c <= 'Z'   ? c - 'A'
           : c >= 'a' && c <= 'z' ? c - 'a' + 26
           : c >= '0' && c <= '9' ? c - '0' + 52
           : c == '+'             ? 62
           : c == '/'             ? 63
                                  : -1;
}

struct Tables {
    // Two characters for 12 bits, the first in the low byte.
    uint16_t pairs[4096];
    // For each of the 4 positions of a group: the 6 bits moved into place, or kInvalid.
    uint32_t decode[4][256];
};

constexpr Tables MakeTables()
{
    Tables t{};
    for (int i = 0; i < 4096; ++i)
        t.pairs[i] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[i >> 6]) |
                                           static_cast<uint8_t>(kAlphabet[i & 63]) << 8);
    for (int c = 0; c < 256; ++c) {
        const int v = ValueOf(c);
        for (int position = 0; position < 4; ++position)
            t.decode[position][c] = v < 0 ? kInvalid : static_cast<uint32_t>(v) << (18 - 6 * position);
    }
    return t;
}

constexpr Tables kTables = MakeTables();

bool HasAvx2()
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

// Whether n bytes from p lie in one 4 KiB page: a read of them cannot fault when p itself is readable.
// Used where a NUL may end the text before the length the caller gave.
inline bool InOnePage(const void* p, size_t n)
{
    return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - n;
}

// Groups of 24 bytes into 32 characters while 28 bytes can be read; returns the bytes consumed.
__attribute__((target("avx2"))) size_t EncodeAvx2(const uint8_t* in, size_t n, size_t readable, char* out)
{
    // Per 3 bytes s0 s1 s2 the 32-bit word s1 s0 s2 s1, in each 12-byte half.
    const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                             1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Offset from a 6-bit value to its character, by the value's range.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    size_t done = 0;
    while (done + 24 <= n && done + 28 <= readable) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        v = _mm256_shuffle_epi8(v, shuffle);
        // Four 6-bit values per word, one in each byte.
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                              _mm256_set1_epi32(0x01000010));
        v = _mm256_or_si256(ac, bd);
        // 0 for A-Z, 1 for a-z, 2 to 11 for digits, 12 for '+', 13 for '/'.
        __m256i range = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(v, _mm256_set1_epi8(25)));
        v = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        done += 24;
        out += 32;
    }
    return done;
}

// Groups of 32 valid characters into 24 bytes while room allows; stops before a group that holds any
// other character. Returns the characters consumed.
__attribute__((target("avx2"))) size_t DecodeAvx2(const uint8_t* in, size_t n, uint8_t* out, size_t room)
{
    // A character is outside the alphabet when the bits chosen by its low and by its high nibble meet.
    const __m256i byLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A,  //
                                           0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i byHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10,  //
                                            0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10);
    // Offset from a character to its value, by the high nibble ('/' moved to index 1).
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                          2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    size_t done = 0, written = 0;
    while (done + 32 <= n && written + 24 <= room && InOnePage(in + done, 32)) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        // Only bits 0-3 (and 7, which the masks clear) of a shuffle index count.
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask2F);
        const __m256i low = _mm256_and_si256(v, mask2F);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(byLow, low), _mm256_shuffle_epi8(byHigh, high)))
            break;
        const __m256i slash = _mm256_cmpeq_epi8(v, mask2F);
        v = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
        // 4 x 6 bits into 24 bits per word, then 3 bytes per word, high byte first.
        v = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
        v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00011000));
        v = _mm256_shuffle_epi8(v, pack);
        v = _mm256_permutevar8x32_epi32(v, join);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written + 16), _mm256_extracti128_si256(v, 1));
        done += 32;
        written += 24;
    }
    return done;
}

inline uint32_t Bytes3(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
}

// n (a multiple of 3) bytes into 4n / 3 characters; readable bytes may be read from in (at least n).
char* EncodeGroups(const uint8_t* in, size_t n, size_t readable, char* out)
{
    if (n >= 24 && HasAvx2()) {
        const size_t done = EncodeAvx2(in, n, readable, out);
        in += done;
        n -= done;
        readable -= done;
        out += done / 3 * 4;
    }
    const uint16_t* pairs = kTables.pairs;
    for (; n >= 6; n -= 6, in += 6, out += 8) {
        const uint32_t a = Bytes3(in), b = Bytes3(in + 3);
        const uint64_t chars = static_cast<uint64_t>(pairs[a >> 12]) | static_cast<uint64_t>(pairs[a & 0xFFF]) << 16 |
                               static_cast<uint64_t>(pairs[b >> 12]) << 32 |
                               static_cast<uint64_t>(pairs[b & 0xFFF]) << 48;
        std::memcpy(out, &chars, 8);
    }
    if (n >= 3) {
        const uint32_t a = Bytes3(in);
        const uint32_t chars = static_cast<uint32_t>(pairs[a >> 12]) | static_cast<uint32_t>(pairs[a & 0xFFF]) << 16;
        std::memcpy(out, &chars, 4);
        out += 4;
    }
    return out;
}

// The 1 or 2 bytes after the last group: 2 or 3 characters, then padding unless it is off.
char* EncodeRest(const uint8_t* in, size_t rest, bool pad, char* out)
{
    if (rest == 0)
        return out;
    const uint32_t a = in[0], b = rest == 2 ? in[1] : 0;
    *out++ = kAlphabet[a >> 2];
    *out++ = kAlphabet[(a & 3) << 4 | b >> 4];
    if (rest == 2)
        *out++ = kAlphabet[(b & 15) << 2];
    if (pad) {
        for (size_t i = rest; i < 3; ++i)
            *out++ = '=';
    }
    return out;
}

// Encodes into a char block sized by Base64EncodedLength, then widens it; empty on failure.
XString EncodeToString(const void* bytes, uint64_t n, uint32_t flags, bool safe)
{
    XString result;
    if (!bytes || n > 0xFFFFFFFFull)
        return result;
    const uint64_t size = Base64EncodedLength(n, flags) + 4;
    if (size > 0x7FFFFFF0ull)
        return result;
    std::vector<char> block(static_cast<size_t>(size));
    uint32_t length = static_cast<uint32_t>(size);
    if (!Base64EncodeCore(bytes, static_cast<uint32_t>(n), block.data(), &length, flags, false))
        return result;
    wchar_t* text = result.GetWriteBuffer(length + 1);
    for (uint32_t i = 0; i < length; ++i) {
        const char c = block[i];
        text[i] = safe && c == '/' ? L'-' : static_cast<wchar_t>(static_cast<uint8_t>(c));
    }
    text[length] = 0;
    result.ReleaseWriteBuffer(static_cast<int>(length));
    return result;
}

// Decodes into a zero-filled block of the text's length + 4 bytes; the byte count, or -1 on failure.
int64_t DecodeZeroPadded(const char* text, XByteBuffer& out)
{
    if (!text)
        return -1;
    const size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFull - 16 || !out.Resize(length + 4, false, true))
        return -1;
    uint32_t count = out.GetSize();
    if (!Base64DecodeCore(text, static_cast<uint32_t>(length), out.GetData(), &count))
        return -1;
    return count;
}

XString BytesToText(const XByteBuffer& buffer, int mode)
{
    const char* bytes = reinterpret_cast<const char*>(buffer.GetData());
    if (mode == Base64TextUtf16)
        return XString(reinterpret_cast<const wchar_t*>(bytes));
    return XString(bytes, mode == Base64TextUtf8);
}

}  // namespace

int Base64CharValue(int c)
{
    return c >= 0 && c < 256 ? ValueOf(c) : -1;
}

uint64_t Base64EncodedLength(uint64_t n, uint32_t flags)
{
    uint64_t c = 4 * n / 3 + ((flags & Base64NoPadding) ? 0 : n % 3);
    const uint64_t lines = c / 76;
    const uint64_t inLastLine = c - 76 * lines;
    if (inLastLine % 4 != 0)
        c += 4 - inLastLine % 4;
    return (flags & Base64NoLineBreaks) ? c : c + 2 * lines + 2;
}

bool Base64EncodeCore(const void* bytes, uint32_t n, char* out, uint32_t* inOutLength, uint32_t flags,
                      bool terminate)
{
    if (!bytes || !out || !inOutLength)
        return false;
    if (*inOutLength < Base64EncodedLength(n, flags) + (terminate ? 1 : 0))
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    const size_t whole = n / 3 * 3;
    char* o = out;
    if (flags & Base64NoLineBreaks) {
        o = EncodeGroups(in, whole, n, o);
    } else {
        // 57 bytes make one line of 76 characters.
        for (size_t start = 0; start < whole; start += 57) {
            if (start != 0) {
                *o++ = '\r';
                *o++ = '\n';
            }
            const size_t chunk = whole - start < 57 ? whole - start : 57;
            o = EncodeGroups(in + start, chunk, n - start, o);
        }
        if (whole != n && whole != 0 && whole % 57 == 0) {
            *o++ = '\r';
            *o++ = '\n';
        }
    }
    o = EncodeRest(in + whole, n - whole, !(flags & Base64NoPadding), o);
    if (terminate)
        *o = 0;
    *inOutLength = static_cast<uint32_t>(o - out);
    return true;
}

void Base64EncodeSimple(char* out, uint32_t n, const void* bytes)
{
    if (!out || !bytes)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    const size_t whole = n / 3 * 3;
    EncodeRest(in + whole, n - whole, true, EncodeGroups(in, whole, n, out));
}

XString Base64Encode(const char* text, uint32_t flags)
{
    return text ? EncodeToString(text, std::strlen(text), flags, false) : XString();
}

XString Base64EncodeWide(const wchar_t* text, uint32_t flags)
{
    return text ? EncodeToString(text, std::wcslen(text) * sizeof(wchar_t), flags, false) : XString();
}

XString Base64EncodeSafe(const char* text, uint32_t flags)
{
    return text ? EncodeToString(text, std::strlen(text), flags, true) : XString();
}

XString Base64EncodeWideSafe(const wchar_t* text, uint32_t flags)
{
    return text ? EncodeToString(text, std::wcslen(text) * sizeof(wchar_t), flags, true) : XString();
}

bool Base64DecodeCore(const char* text, uint32_t length, uint8_t* out, uint32_t* inOutCount)
{
    if (!text || !inOutCount)
        return false;
    if (length == 0) {
        *inOutCount = 0;
        return out != nullptr;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    const uint8_t* const end = p + length;
    const uint64_t capacity = out ? *inOutCount : 0;
    bool writing = out != nullptr;
    uint64_t total = 0;  // bytes decoded; while writing, also the bytes written
    uint32_t bits = 0;
    int pending = 0;  // valid characters of the current group
    const auto& decode = kTables.decode;
    while (p < end) {
        if (pending == 0 && writing) {
            // Whole groups of 4 valid characters go the fast way: 32 at a time where the processor can,
            // a few groups one by one past what it refused (a page edge, or another character).
            for (;;) {
                if (HasAvx2() && end - p >= 32) {
                    const size_t used = DecodeAvx2(p, end - p, out + total, capacity - total);
                    p += used;
                    total += used / 4 * 3;
                }
                int groups = 0;
                for (; groups < 8 && end - p >= 4 && capacity - total >= 3 && InOnePage(p, 4); ++groups) {
                    const uint32_t group = decode[0][p[0]] | decode[1][p[1]] | decode[2][p[2]] | decode[3][p[3]];
                    if (group & kInvalid)
                        break;
                    out[total] = static_cast<uint8_t>(group >> 16);
                    out[total + 1] = static_cast<uint8_t>(group >> 8);
                    out[total + 2] = static_cast<uint8_t>(group);
                    total += 3;
                    p += 4;
                }
                if (groups < 8)
                    break;
            }
            if (p == end)
                break;
        }
        const uint8_t c = *p++;
        if (c == 0)
            break;
        const uint32_t value = decode[3][c];
        if (value & kInvalid)
            continue;
        bits = bits << 6 | value;
        if (++pending == 4) {
            if (writing && capacity - total >= 3) {
                out[total] = static_cast<uint8_t>(bits >> 16);
                out[total + 1] = static_cast<uint8_t>(bits >> 8);
                out[total + 2] = static_cast<uint8_t>(bits);
            } else {
                writing = false;
            }
            total += 3;
            bits = 0;
            pending = 0;
        }
    }
    // 2 characters give 1 byte, 3 give 2, 1 gives none.
    const uint32_t restBytes = pending * 6 / 8;
    if (restBytes > 0) {
        if (writing && capacity - total >= restBytes) {
            const uint32_t rest = bits >> (pending * 6 - restBytes * 8);
            if (restBytes == 2)
                out[total++] = static_cast<uint8_t>(rest >> 8);
            out[total++] = static_cast<uint8_t>(rest);
        } else {
            writing = false;
            total += restBytes;
        }
    }
    *inOutCount = static_cast<uint32_t>(total);
    return out != nullptr && writing;
}

bool Base64Decode(const char* text, XByteBuffer& out, bool appendZeros)
{
    const int64_t count = DecodeZeroPadded(text, out);
    if (count < 0)
        return false;
    out.SetLength(static_cast<uint32_t>(count));
    if (!out.Resize(count + (appendZeros ? 8 : 0), true))
        return false;
    if (appendZeros)
        std::memset(out.GetData() + count, 0, 8);
    return true;
}

XString Base64DecodeText(const char* text, int mode)
{
    XByteBuffer buffer;
    if (DecodeZeroPadded(text, buffer) < 0)
        return XString();
    return BytesToText(buffer, mode);
}

XString Base64DecodeSafeText(const char* text, int mode)
{
    if (!text)
        return XString();
    std::vector<char> copy(text, text + std::strlen(text) + 1);
    for (char& c : copy) {
        if (c == '-')
            c = '/';
    }
    return Base64DecodeText(copy.data(), mode);
}
