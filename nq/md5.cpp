/*
 * Computes MD5 incrementally over data that arrives in pieces of any size. write cuts its input
 * into lengths that fit 32 bits and passes them to update, which counts the bytes, sends full
 * 64-byte blocks to transform and keeps the rest in the state's block. digest lets finish pad and
 * emit the result, then wipes the state; the other digest forms go through it. After a digest,
 * reset has to run before the next message, since the wiped chaining values are zeros and not the
 * MD5 start values.
 */
#include "nq/md5.h"

#include <algorithm>
#include <cstring>

#include "nq/numbers.h"
#include "nq/text.h"

namespace Nq {

// The block buffer, the chaining values and the byte count.
struct md5State_t {
    // Holds the input bytes not yet transformed. Their number is not stored: it is countLow & 63,
    // and it stays below 64 between calls because a full block is transformed at once.
    uint8_t block[64];
    uint32_t a, b, c, d;
    // Bytes fed so far, as a 64-bit count in two halves.
    uint32_t countLow, countHigh;
};

namespace {

void initialise(md5State_t& s)
{
    s.a = 0x67452301;
    s.b = 0xefcdab89;
    s.c = 0x98badcfe;
    s.d = 0x10325476;
    s.countLow = s.countHigh = 0;
}

// memcpy is used because p may have any alignment; reading through a uint32_t pointer would not be
// allowed there.
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);  // the platform is little-endian
    return v;
}

inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// s must be 1 to 31, as a shift by 32 is undefined. The steps below use 4 to 23.
template <int s>
inline uint32_t rotl(uint32_t x)
{
    return (x << s) | (x >> (32 - s));
}

// The four rounds, one step each; x is a message word, t the sine constant. The word and the constant
// are added first and b's function last, so each step waits for b as briefly as it can; G is split in
// two ((c & ~d) does not wait for b).
#define NQ_MD5_F(a, b, c, d, x, t, s) \
    a += (x) + (t); \
    a += (d) ^ ((b) & ((c) ^ (d))); \
    a = rotl<s>(a) + (b);
// G is (b & d) | (c & ~d). The two parts never have a bit in common, so adding them one after the
// other gives the same sum as adding their OR.
#define NQ_MD5_G(a, b, c, d, x, t, s) \
    a += (x) + (t); \
    a += (c) & ~(d); \
    a += (b) & (d); \
    a = rotl<s>(a) + (b);
#define NQ_MD5_H(a, b, c, d, x, t, s) \
    a += (x) + (t); \
    a += (b) ^ ((c) ^ (d)); \
    a = rotl<s>(a) + (b);
#define NQ_MD5_I(a, b, c, d, x, t, s) \
    a += (x) + (t); \
    a += (c) ^ ((b) | ~(d)); \
    a = rotl<s>(a) + (b);

// Runs the compression function over count 64-byte blocks.
void transform(md5State_t& state, const uint8_t* p, size_t count)
{
    // Works on local copies and writes them back after the last block, so a count of 0 leaves the
    // state as it was.
    uint32_t a = state.a, b = state.b, c = state.c, d = state.d;
    for (; count > 0; --count, p += 64) {
        // The values before the block are added to the result of its 64 steps; this sum is the
        // chaining value for the next block.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
#define X(i) load32(p + 4 * (i))
        // Each step changes its first argument, and the names rotate so that the next step builds
        // on the new value. The message words are taken in order in the first round, then from
        // word 1 in steps of 5, from 5 in steps of 3, and from 0 in steps of 7, all modulo 16.
        NQ_MD5_F(a, b, c, d, X(0), 0xd76aa478, 7)
        NQ_MD5_F(d, a, b, c, X(1), 0xe8c7b756, 12)
        NQ_MD5_F(c, d, a, b, X(2), 0x242070db, 17)
        NQ_MD5_F(b, c, d, a, X(3), 0xc1bdceee, 22)
        NQ_MD5_F(a, b, c, d, X(4), 0xf57c0faf, 7)
        NQ_MD5_F(d, a, b, c, X(5), 0x4787c62a, 12)
        NQ_MD5_F(c, d, a, b, X(6), 0xa8304613, 17)
        NQ_MD5_F(b, c, d, a, X(7), 0xfd469501, 22)
        NQ_MD5_F(a, b, c, d, X(8), 0x698098d8, 7)
        NQ_MD5_F(d, a, b, c, X(9), 0x8b44f7af, 12)
        NQ_MD5_F(c, d, a, b, X(10), 0xffff5bb1, 17)
        NQ_MD5_F(b, c, d, a, X(11), 0x895cd7be, 22)
        NQ_MD5_F(a, b, c, d, X(12), 0x6b901122, 7)
        NQ_MD5_F(d, a, b, c, X(13), 0xfd987193, 12)
        NQ_MD5_F(c, d, a, b, X(14), 0xa679438e, 17)
        NQ_MD5_F(b, c, d, a, X(15), 0x49b40821, 22)

        NQ_MD5_G(a, b, c, d, X(1), 0xf61e2562, 5)
        NQ_MD5_G(d, a, b, c, X(6), 0xc040b340, 9)
        NQ_MD5_G(c, d, a, b, X(11), 0x265e5a51, 14)
        NQ_MD5_G(b, c, d, a, X(0), 0xe9b6c7aa, 20)
        NQ_MD5_G(a, b, c, d, X(5), 0xd62f105d, 5)
        NQ_MD5_G(d, a, b, c, X(10), 0x02441453, 9)
        NQ_MD5_G(c, d, a, b, X(15), 0xd8a1e681, 14)
        NQ_MD5_G(b, c, d, a, X(4), 0xe7d3fbc8, 20)
        NQ_MD5_G(a, b, c, d, X(9), 0x21e1cde6, 5)
        NQ_MD5_G(d, a, b, c, X(14), 0xc33707d6, 9)
        NQ_MD5_G(c, d, a, b, X(3), 0xf4d50d87, 14)
        NQ_MD5_G(b, c, d, a, X(8), 0x455a14ed, 20)
        NQ_MD5_G(a, b, c, d, X(13), 0xa9e3e905, 5)
        NQ_MD5_G(d, a, b, c, X(2), 0xfcefa3f8, 9)
        NQ_MD5_G(c, d, a, b, X(7), 0x676f02d9, 14)
        NQ_MD5_G(b, c, d, a, X(12), 0x8d2a4c8a, 20)

        NQ_MD5_H(a, b, c, d, X(5), 0xfffa3942, 4)
        NQ_MD5_H(d, a, b, c, X(8), 0x8771f681, 11)
        NQ_MD5_H(c, d, a, b, X(11), 0x6d9d6122, 16)
        NQ_MD5_H(b, c, d, a, X(14), 0xfde5380c, 23)
        NQ_MD5_H(a, b, c, d, X(1), 0xa4beea44, 4)
        NQ_MD5_H(d, a, b, c, X(4), 0x4bdecfa9, 11)
        NQ_MD5_H(c, d, a, b, X(7), 0xf6bb4b60, 16)
        NQ_MD5_H(b, c, d, a, X(10), 0xbebfbc70, 23)
        NQ_MD5_H(a, b, c, d, X(13), 0x289b7ec6, 4)
        NQ_MD5_H(d, a, b, c, X(0), 0xeaa127fa, 11)
        NQ_MD5_H(c, d, a, b, X(3), 0xd4ef3085, 16)
        NQ_MD5_H(b, c, d, a, X(6), 0x04881d05, 23)
        NQ_MD5_H(a, b, c, d, X(9), 0xd9d4d039, 4)
        NQ_MD5_H(d, a, b, c, X(12), 0xe6db99e5, 11)
        NQ_MD5_H(c, d, a, b, X(15), 0x1fa27cf8, 16)
        NQ_MD5_H(b, c, d, a, X(2), 0xc4ac5665, 23)

        NQ_MD5_I(a, b, c, d, X(0), 0xf4292244, 6)
        NQ_MD5_I(d, a, b, c, X(7), 0x432aff97, 10)
        NQ_MD5_I(c, d, a, b, X(14), 0xab9423a7, 15)
        NQ_MD5_I(b, c, d, a, X(5), 0xfc93a039, 21)
        NQ_MD5_I(a, b, c, d, X(12), 0x655b59c3, 6)
        NQ_MD5_I(d, a, b, c, X(3), 0x8f0ccc92, 10)
        NQ_MD5_I(c, d, a, b, X(10), 0xffeff47d, 15)
        NQ_MD5_I(b, c, d, a, X(1), 0x85845dd1, 21)
        NQ_MD5_I(a, b, c, d, X(8), 0x6fa87e4f, 6)
        NQ_MD5_I(d, a, b, c, X(15), 0xfe2ce6e0, 10)
        NQ_MD5_I(c, d, a, b, X(6), 0xa3014314, 15)
        NQ_MD5_I(b, c, d, a, X(13), 0x4e0811a1, 21)
        NQ_MD5_I(a, b, c, d, X(4), 0xf7537e82, 6)
        NQ_MD5_I(d, a, b, c, X(11), 0xbd3af235, 10)
        NQ_MD5_I(c, d, a, b, X(2), 0x2ad7d2bb, 15)
        NQ_MD5_I(b, c, d, a, X(9), 0xeb86d391, 21)
#undef X
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state.a = a;
    state.b = b;
    state.c = c;
    state.d = d;
}

#undef NQ_MD5_F
#undef NQ_MD5_G
#undef NQ_MD5_H
#undef NQ_MD5_I

// Buffers and transforms length bytes; the length stays far from where the block arithmetic could wrap.
void update(md5State_t& s, const uint8_t* in, uint32_t length)
{
    // Has to be read before the count is raised, as it is the fill of the block from earlier
    // calls.
    const size_t used = s.countLow & 63;
    s.countLow += length;
    // A sum below one of its addends has wrapped: 0xfffffff0 + 0x20 gives 0x10, which is less than
    // 0x20, so one is carried into countHigh.
    if (s.countLow < length)
        ++s.countHigh;
    size_t i = 0;
    if (used + length >= 64) {
        if (used > 0) {
            // With 60 bytes waiting and 100 coming in, 4 complete the block, one full block is
            // taken straight from the input, and the last 32 go to the start of the buffer. The
            // new count, 160, gives 160 & 63 = 32 again.
            i = 64 - used;
            std::memcpy(s.block + used, in, i);
            transform(s, s.block, 1);
        }
        const size_t blocks = (length - i) / 64;
        transform(s, in + i, blocks);
        i += blocks * 64;
        std::memcpy(s.block, in + i, length - i);
    } else {
        std::memcpy(s.block + used, in, length);
    }
}

// Pads, transforms the last block and stores A, B, C, D little-endian.
void finish(md5State_t& s, uint8_t* out)
{
    // The length is in bits and taken modulo 2^64, as MD5 defines it. It must come from the count
    // of message bytes, without the padding added below.
    const uint64_t bits = (uint64_t(s.countHigh) << 32 | s.countLow) << 3;
    size_t used = s.countLow & 63;
    s.block[used++] = 0x80;
    // The length needs the last 8 bytes. After 55 bytes the 0x80 makes 56 and everything fits;
    // after 56 it makes 57, so this block is filled with zeros and a second one carries the
    // length.
    if (used > 56) {
        std::memset(s.block + used, 0, 64 - used);
        transform(s, s.block, 1);
        used = 0;
    }
    std::memset(s.block + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i)
        s.block[56 + i] = uint8_t(bits >> (8 * i));
    transform(s, s.block, 1);
    store32(out, s.a);
    store32(out + 4, s.b);
    store32(out + 8, s.c);
    store32(out + 12, s.d);
}

} // namespace

// The block is left unset: update writes bytes before they are transformed, and finish fills
// whatever remains.
hasherMD5::hasherMD5() : m_state(new md5State_t)
{
    initialise(*m_state);
}

// The object owns the state alone, as it cannot be copied. Wiping comes first because the memory
// may not be touched after delete.
hasherMD5::~hasherMD5()
{
    zeroBytes(m_state, sizeof *m_state);
    delete m_state;
}

void hasherMD5::write(const void* buffer, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    // Fits uint32_t, and adding up to 63 waiting bytes does not wrap even a 32-bit size_t. A write
    // of 5 GiB runs as pieces of 2, 2 and 1 GiB. A length of 0 does not touch the buffer.
    const size_t maxPiece = size_t(1) << 31;
    while (length > 0) {
        const size_t piece = std::min(length, maxPiece);
        update(*m_state, in, uint32_t(piece));
        in += piece;
        length -= piece;
    }
}

void hasherMD5::reset()
{
    // After a digest everything is zero already; otherwise the block may hold message bytes.
    if (m_state->countLow != 0 || m_state->countHigh != 0)
        zeroBytes(m_state->block, sizeof m_state->block);
    initialise(*m_state);
}

// out must have room for 16 bytes. A second call without reset would not give the digest of an
// empty message, because it would start from zeroed chaining values.
void hasherMD5::digest(uint8_t* out)
{
    finish(*m_state, out);
    zeroBytes(m_state, sizeof *m_state);
}

std::vector<uint8_t> hasherMD5::digestBytes()
{
    std::vector<uint8_t> bytes(digestSize);
    digest(bytes.data());
    return bytes;
}

std::string hasherMD5::hexDigest()
{
    uint8_t bytes[digestSize];
    digest(bytes);
    return bytesToHex(bytes, digestSize);
}

// Each result byte is the XOR of digest bytes i and i + 8, with byte 0 lowest: a digest with d4 at
// 0 and e9 at 8 gives 3d as the lowest byte.
uint64_t hasherMD5::digest64()
{
    uint8_t bytes[digestSize];
    digest(bytes);
    uint64_t low, high;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
    return low ^ high;
}

} // namespace Nq
