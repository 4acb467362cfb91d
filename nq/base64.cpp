#include "nq/base64.h"

#include <objbase.h>
#include <tmmintrin.h>

#include <cstring>
#include <stdexcept>

#include "nq/errors.h"
#include "nq/numbers.h"

namespace Nq {

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Set in a decoded value for a character outside the alphabet.
constexpr uint32_t notInAlphabet = 0x80000000u;

struct codecTables {
    // The two characters of each 12-bit value, the first in the low byte.
    uint16_t charPairs[4096];
    // Per position in a group of four: a character's six bits at their place in the group's 24 bits, or
    // notInAlphabet.
    uint32_t sextets[4][256];
};

constexpr codecTables makeTables()
{
    codecTables t{};
    for (int i = 0; i < 4096; ++i)
        t.charPairs[i] = uint16_t(uint8_t(alphabet[i >> 6]) | uint8_t(alphabet[i & 63]) << 8);
    for (int position = 0; position < 4; ++position) {
        for (int c = 0; c < 256; ++c)
            t.sextets[position][c] = notInAlphabet;
        for (int value = 0; value < 64; ++value)
            t.sextets[position][uint8_t(alphabet[value])] = uint32_t(value) << (18 - 6 * position);
    }
    return t;
}

constexpr codecTables tables = makeTables();

inline uint64_t load64BigEndian(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, 8);
    return __builtin_bswap64(value);
}

bool hasSsse3()
{
    static const bool present = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return present;
}

// Twelve bytes into sixteen characters while sixteen bytes can be read; returns the bytes encoded.
__attribute__((target("ssse3"))) size_t encodeBlocks(const uint8_t* in, size_t count, char* out)
{
    // Each group of three bytes as a 32-bit value b0 << 16 | b1 << 8 | b2.
    const __m128i groups = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    size_t done = 0;
    for (; done + 16 <= count; done += 12, out += 16) {
        const __m128i w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done)), groups);
        // The four six-bit values of a group, first in the low byte.
        const __m128i values = _mm_or_si128(
            _mm_or_si128(_mm_srli_epi32(w, 18), _mm_and_si128(_mm_srli_epi32(w, 4), _mm_set1_epi32(0x3F00))),
            _mm_or_si128(_mm_and_si128(_mm_slli_epi32(w, 10), _mm_set1_epi32(0x3F0000)),
                         _mm_and_si128(_mm_slli_epi32(w, 24), _mm_set1_epi32(0x3F000000))));
        // 'A' + v, then 6 more from 26 ('a'), 75 less from 52 ('0'), 15 less for '+', 3 more for '/'.
        __m128i offset = _mm_set1_epi8(65);
        offset = _mm_add_epi8(offset, _mm_and_si128(_mm_cmpgt_epi8(values, _mm_set1_epi8(25)), _mm_set1_epi8(6)));
        offset = _mm_add_epi8(offset, _mm_and_si128(_mm_cmpgt_epi8(values, _mm_set1_epi8(51)), _mm_set1_epi8(-75)));
        offset = _mm_add_epi8(offset, _mm_and_si128(_mm_cmpgt_epi8(values, _mm_set1_epi8(61)), _mm_set1_epi8(-15)));
        offset = _mm_add_epi8(offset, _mm_and_si128(_mm_cmpgt_epi8(values, _mm_set1_epi8(62)), _mm_set1_epi8(3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(values, offset));
    }
    return done;
}

// The whole groups of three bytes of count into 4 characters each; returns the bytes encoded.
size_t encodeGroups(const uint8_t* in, size_t count, char* out)
{
    const uint16_t* const pairs = tables.charPairs;
    const size_t groups = count / 3;
    size_t done = 0;
    if (count >= 16 && hasSsse3()) {
        done = encodeBlocks(in, count, out);
        out += done / 3 * 4;
    }
    // Six bytes into eight characters while an eight-byte read stays inside the input.
    for (; done + 8 <= count && done + 6 <= groups * 3; done += 6, out += 8) {
        const uint64_t bits = load64BigEndian(in + done);
        const uint64_t chars = uint64_t(pairs[bits >> 52]) | uint64_t(pairs[bits >> 40 & 0xFFF]) << 16 |
                               uint64_t(pairs[bits >> 28 & 0xFFF]) << 32 | uint64_t(pairs[bits >> 16 & 0xFFF]) << 48;
        std::memcpy(out, &chars, 8);
    }
    for (; done < groups * 3; done += 3, out += 4) {
        const uint32_t bits = uint32_t(in[done]) << 16 | uint32_t(in[done + 1]) << 8 | in[done + 2];
        const uint32_t chars = uint32_t(pairs[bits >> 12]) | uint32_t(pairs[bits & 0xFFF]) << 16;
        std::memcpy(out, &chars, 4);
    }
    return done;
}

void encodeInto(const uint8_t* in, size_t count, char* out)
{
    const size_t done = encodeGroups(in, count, out);
    out += done / 3 * 4;
    const size_t rest = count - done;
    if (rest == 0)
        return;
    // 8 or 16 bits left: two or three characters, then padding.
    const uint32_t first = in[done], second = rest == 2 ? in[done + 1] : 0;
    out[0] = alphabet[first >> 2];
    out[1] = alphabet[(first & 3) << 4 | second >> 4];
    out[2] = rest == 2 ? alphabet[(second & 15) << 2] : '=';
    out[3] = '=';
}

inline size_t textLength(const char* text, size_t length)
{
    if (!text)
        return 0;
    return length == npos ? std::strlen(text) : length;
}

size_t decodedSize(const char* text, size_t length)
{
    if (length % 4 != 0)
        throwDefault<invalid_input>();
    size_t size = length / 4 * 3;
    if (length > 0 && text[length - 1] == '=')
        size -= text[length - 2] == '=' ? 2 : 1;
    return size;
}

// Decodes length characters (a multiple of 4, not 0) into out, which holds decodedSize bytes.
void decodeInto(const uint8_t* in, size_t length, uint8_t* out)
{
    const auto& s = tables.sextets;
    const size_t bodyGroups = length / 4 - 1;
    uint32_t seen = 0;
    size_t group = 0;
    // Every group but the last: three bytes each. Its four-byte store reaches at most the first byte of
    // the last group, which is written after.
    for (; group + 2 <= bodyGroups; group += 2, in += 8, out += 6) {
        const uint32_t a = s[0][in[0]] | s[1][in[1]] | s[2][in[2]] | s[3][in[3]];
        const uint32_t b = s[0][in[4]] | s[1][in[5]] | s[2][in[6]] | s[3][in[7]];
        seen |= a | b;
        const uint32_t bytesA = __builtin_bswap32(a << 8), bytesB = __builtin_bswap32(b << 8);
        std::memcpy(out, &bytesA, 4);
        std::memcpy(out + 3, &bytesB, 4);
    }
    for (; group < bodyGroups; ++group, in += 4, out += 3) {
        const uint32_t a = s[0][in[0]] | s[1][in[1]] | s[2][in[2]] | s[3][in[3]];
        seen |= a;
        const uint32_t bytesA = __builtin_bswap32(a << 8);
        std::memcpy(out, &bytesA, 4);
    }
    if (seen & notInAlphabet)
        throwDefault<invalid_input>();
    // The last group apart: "xxxx", "xxx=" or "xx==", and only its whole bytes are stored.
    const size_t data = in[3] != '=' ? 4 : in[2] != '=' ? 3 : 2;
    if (data == 2 && in[1] == '=')
        throwDefault<invalid_input>();
    uint32_t bits = 0;
    for (size_t i = 0; i < data; ++i)
        bits |= s[i][in[i]];
    if (bits & notInAlphabet)
        throwDefault<invalid_input>();
    out[0] = uint8_t(bits >> 16);
    if (data >= 3)
        out[1] = uint8_t(bits >> 8);
    if (data == 4)
        out[2] = uint8_t(bits);
}

template <class Bytes>
void decodeTo(const char* text, size_t length, Bytes& bytes)
{
    length = textLength(text, length);
    Bytes decoded(decodedSize(text, length), 0);
    if (length > 0)
        decodeInto(reinterpret_cast<const uint8_t*>(text), length, reinterpret_cast<uint8_t*>(&decoded[0]));
    bytes.swap(decoded);
}

} // namespace

std::string base64Encode(const void* bytes, size_t count)
{
    std::string text;
    base64Encode(text, bytes, count);
    return text;
}

void base64Encode(std::string& text, const void* bytes, size_t count)
{
    text.resize((count + 2) / 3 * 4);
    if (count > 0)
        encodeInto(static_cast<const uint8_t*>(bytes), count, &text[0]);
}

std::string base64Encode(const std::string& bytes)
{
    return base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> base64Decode(const char* text)
{
    return base64Decode(text, npos);
}

std::vector<uint8_t> base64Decode(const char* text, size_t length)
{
    std::vector<uint8_t> bytes;
    decodeTo(text, length, bytes);
    return bytes;
}

void base64Decode(const char* text, std::string& bytes)
{
    decodeTo(text, npos, bytes);
}

void base64Decode(const char* text, size_t length, std::string& bytes)
{
    decodeTo(text, length, bytes);
}

size_t base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity)
{
    length = textLength(text, length);
    const size_t size = decodedSize(text, length);
    if (size > capacity)
        throwDefault<overflow>();
    if (length > 0)
        decodeInto(reinterpret_cast<const uint8_t*>(text), length, out);
    return size;
}

size_t base64DecodedSize(const char* text)
{
    return decodedSize(text, textLength(text, npos));
}

size_t base64DecodedSize(const char* text, size_t length)
{
    return decodedSize(text, textLength(text, length));
}

std::string digestToHex(const std::vector<uint8_t>& digest)
{
    if (digest.size() != 16)
        throwDefault<invalid_input>();
    return bytesToHex(digest.data(), 16);
}

std::string guidText(const GUID& guid)
{
    uint8_t bytes[16];
    static_assert(sizeof(GUID) == 16, "a GUID is sixteen bytes");
    std::memcpy(bytes, &guid, 16);
    return bytesToHex(bytes, 16);
}

std::string newGuidText()
{
    GUID guid;
    if (FAILED(CoCreateGuid(&guid)))
        throw std::runtime_error("CoCreateGuid failure");
    return guidText(guid);
}

} // namespace Nq
