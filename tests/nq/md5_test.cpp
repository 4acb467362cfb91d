/*
 * Checks the MD5 hasher against published digests, against a second implementation reached through
 * advapiMd5, and against fixed digests of huge zero-filled inputs. md5Hex and advapiHex turn both
 * sides into hex text, so that results compare as strings. Random content and random piece sizes
 * come from seeded generators, which keeps failures repeatable. In each test a digest is read once
 * per message, and a hasher that is used again goes through reset before its next write.
 */
#include "nq/md5.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "nq/numbers.h"
#include "nq/streams.h"
#include "tests/common/advapimd5.h"

namespace {

// Both copy operations must stay deleted: making either one available stops the build here.
static_assert(!std::is_copy_constructible<Nq::hasherMD5>::value && !std::is_copy_assignable<Nq::hasherMD5>::value,
              "a hasher owns its state");

std::string md5Hex(const void* bytes, size_t length)
{
    // A new hasher for each call, so results never depend on earlier calls; the whole input goes
    // in as one write.
    Nq::hasherMD5 hasher;
    hasher.write(bytes, length);
    return hasher.hexDigest();
}

std::string md5Hex(const std::string& text)
{
    // Passes size(), not a NUL-terminated length, so an empty string becomes a write of zero
    // bytes.
    return md5Hex(text.data(), text.size());
}

std::string advapiHex(const void* bytes, size_t length)
{
    uint8_t digest[16];
    advapiMd5(bytes, length, digest);
    return Nq::bytesToHex(digest, 16);
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    // The standard fixes the output of mt19937 for a given seed, so a seed names the same bytes on
    // every run. Each draw gives one byte, its low 8 bits.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

struct Rfc1321Case {
    const char* name;
    const char* message;
    const char* digest;
};

class Rfc1321Suite : public ::testing::TestWithParam<Rfc1321Case> {};

TEST_P(Rfc1321Suite, PublishedDigests)
{
    EXPECT_EQ(md5Hex(GetParam().message), GetParam().digest);
}

// The lambda's name becomes the end of the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Md5, Rfc1321Suite,
    ::testing::Values(
        Rfc1321Case{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        Rfc1321Case{"A", "a", "0cc175b9c0f1b6a831c399e269772661"},
        Rfc1321Case{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        Rfc1321Case{"MessageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Rfc1321Case{"Alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Rfc1321Case{"AlphaNumerics", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                    "d174ab98d277d9f5a5611c2c9f419d9f"},
        Rfc1321Case{"EightyDigits",
                    "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                    "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const ::testing::TestParamInfo<Rfc1321Case>& info) { return info.param.name; });

TEST(Md5, EveryLengthAroundThePaddingBoundariesAgreesWithAdvapi)
{
    // 55/56 and 63/64 are where the padding needs a second block; 119/120 and 127/128 the same one block on.
    const std::vector<uint8_t> bytes = randomBytes(200, 1);
    // The bound is inclusive, so 0 and 200 are both tried. At 55 bytes the 0x80 marker and the
    // 8-byte length just fill a block (55 + 1 + 8 = 64); at 56 they no longer fit.
    for (size_t length = 0; length <= bytes.size(); ++length)
        EXPECT_EQ(md5Hex(bytes.data(), length), advapiHex(bytes.data(), length)) << length << " bytes";
}

TEST(Md5, RandomBuffersInRandomPiecesAgreeWithAdvapi)
{
    std::mt19937 random(2);
    for (int round = 0; round < 200; ++round) {
        // A size of 0 can come up; the piece loop then does nothing and the digest is that of an
        // empty message.
        const std::vector<uint8_t> bytes = randomBytes(random() % 5000, random());
        Nq::hasherMD5 hasher;
        for (size_t done = 0; done < bytes.size();) {
            // Mostly short pieces, sometimes empty ones and long ones.
            size_t piece = random() % 8 == 0 ? random() % 1500 : random() % 70;
            // The last piece is cut to what is left: with 40 bytes to go, a draw of 65 becomes 40.
            // A draw of 0 makes no progress and the loop draws again.
            piece = std::min(piece, bytes.size() - done);
            hasher.write(bytes.data() + done, piece);
            done += piece;
        }
        EXPECT_EQ(hasher.hexDigest(), advapiHex(bytes.data(), bytes.size())) << bytes.size() << " bytes";
    }
}

TEST(Md5, ByteByByteEqualsOneWrite)
{
    // 1000 bytes are 15 whole blocks and 40 bytes more, so blocks have to be gathered across many
    // calls.
    const std::vector<uint8_t> bytes = randomBytes(1000, 3);
    Nq::hasherMD5 hasher;
    for (uint8_t b : bytes)
        hasher.write(&b, 1);
    EXPECT_EQ(hasher.hexDigest(), md5Hex(bytes.data(), bytes.size()));
}

TEST(Md5, AccessorsGiveTheSameDigest)
{
    const std::string message = "message digest";
    const std::vector<uint8_t> expected = {0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7, 0x93, 0x8d,
                                           0x52, 0x5a, 0x2f, 0x31, 0xaa, 0xf1, 0x61, 0xd0};

    Nq::hasherMD5 hasher;
    hasher.write(message.data(), message.size());
    uint8_t raw[16];
    hasher.digest(raw);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 16), expected);

    // Each accessor gets a newly fed hasher, so the test does not depend on reading two digests in
    // a row.
    hasher.reset();
    hasher.write(message.data(), message.size());
    EXPECT_EQ(hasher.digestBytes(), expected);

    // The halves XORed, little-endian: byte i ^ byte i + 8 at weight 8 * i.
    uint64_t folded = 0;
    // Byte 0 is 0xf9 ^ 0x52 = 0xab in the lowest place, byte 7 is 0x8d ^ 0xd0 = 0x5d in the
    // highest. The cast comes before the shift because an int cannot be shifted by 32 or more.
    for (int i = 0; i < 8; ++i)
        folded |= uint64_t(expected[i] ^ expected[i + 8]) << (8 * i);
    hasher.reset();
    hasher.write(message.data(), message.size());
    EXPECT_EQ(hasher.digest64(), folded);
}

TEST(Md5, ResetStartsAFreshMessage)
{
    Nq::hasherMD5 hasher;
    hasher.write("abc", 3);
    EXPECT_EQ(hasher.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
    hasher.reset();
    hasher.write("abc", 3);
    EXPECT_EQ(hasher.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");

    // Reset in the middle of a message drops what was fed.
    hasher.reset();
    // 70 bytes are one whole block and 6 bytes over, so reset has to drop both the state already
    // mixed and the bytes still waiting.
    hasher.write("something else entirely, longer than one block of sixty-four bytes....", 70);
    hasher.reset();
    EXPECT_EQ(hasher.hexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, FedThroughStreamCopies)
{
    const std::vector<uint8_t> bytes = randomBytes(100000, 4);
    Nq::streamInMemRef source(bytes.data(), bytes.size());
    Nq::hasherMD5 hasher;
    // The returned count shows that the source was copied to its end, whatever the digest says.
    EXPECT_EQ(Nq::copyStream(source, hasher, Nq::npos, 4096), bytes.size());
    EXPECT_EQ(hasher.hexDigest(), advapiHex(bytes.data(), bytes.size()));

    hasher.reset();
    Nq::writeFully(hasher, "abc", 3);
    EXPECT_EQ(hasher.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

// A committed, never-written (so all-zero) buffer: the pages are only ever read, so they cost no memory.
class ZeroPages {
public:
    explicit ZeroPages(size_t size) : m_size(size)
    {
        // On failure m_data stays null; callers must look at data() before using the pages.
        m_data = static_cast<const uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY));
    }
    // Two copies would release the same pages twice.
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;
    ~ZeroPages()
    {
        // MEM_RELEASE takes the base address and a size of 0, and frees the whole reservation.
        if (m_data)
            VirtualFree(const_cast<uint8_t*>(m_data), 0, MEM_RELEASE);
    }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size;
};

struct HugeWriteCase {
    const char* name;
    size_t length;
    const char* digest;  // of that many zero bytes (coreutils md5sum)
};

class HugeWrites : public ::testing::TestWithParam<HugeWriteCase> {};

// One write beyond 2 GiB, and one beyond 4 GiB whose byte count carries into the high half; both have a
// bit count beyond 32 bits.
TEST_P(HugeWrites, OneWriteOfZeros)
{
    const HugeWriteCase& c = GetParam();
    ZeroPages zeros(c.length);
    // A machine that cannot commit this much skips the case, since that says nothing about the
    // hasher.
    if (!zeros.data())
        GTEST_SKIP() << "no " << c.length << " bytes of address space to commit";
    Nq::hasherMD5 hasher;
    hasher.write(zeros.data(), zeros.size());
    EXPECT_EQ(hasher.hexDigest(), c.digest);
}

// 2 GiB + 3 bytes are 2^34 + 24 bits, and 4 GiB + 5 bytes are 2^35 + 40. The few extra bytes leave
// a partial block at the end.
INSTANTIATE_TEST_SUITE_P(Md5, HugeWrites,
                         ::testing::Values(HugeWriteCase{"Beyond2GiB", (size_t(2) << 30) + 3,
                                                         "3f082206ff2ec77183bd3418249b2d85"},
                                           HugeWriteCase{"Beyond4GiB", (size_t(4) << 30) + 5,
                                                         "968a8809aa0886d87f385d88733a98d2"}),
                         [](const ::testing::TestParamInfo<HugeWriteCase>& info) { return info.param.name; });

} // namespace
