/*
 * Checks Nq's Base64 encoder and decoder against fixed texts and against Crypt32, and the hex text
 * made from digests and GUIDs. The tables settle padding, refusals and what happens to old
 * contents of the output. The random test compares the encoder with Crypt32 and then decodes the
 * same text again, so an error in the decoder shows as a failed round trip. Guarded buffers turn
 * an access past the end into a fault, and fixed seeds bring a failing buffer up again on the next
 * run.
 */
#include "nq/base64.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "tests/common/guardedcopy.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(Base64Encode, GroupsAndPadding)
{
    // The last two rows reach the two signs of the alphabet: FB EF BE splits into four groups of
    // 111110, which is 62 or "+".
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
                 {"\xFB\xEF\xBE", "++++"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Nq::base64Encode(c.bytes, strlen(c.bytes)), c.text) << c.bytes;
        EXPECT_EQ(Nq::base64Encode(std::string(c.bytes)), c.text) << c.bytes;
        // Longer than each expected text, so old characters would show if the call did not replace
        // them.
        std::string reused = "old contents that are longer";
        Nq::base64Encode(reused, c.bytes, strlen(c.bytes));
        EXPECT_EQ(reused, c.text);
    }
    EXPECT_EQ(Nq::base64Encode(nullptr, 0), "");
    // Zero bytes need a string that knows its length, as strlen would stop at the first one.
    EXPECT_EQ(Nq::base64Encode(std::string("\0\0", 2)), "AAA=");
}

TEST(Base64Decode, WellFormedTexts)
{
    // In "Zh==" the "h" is 33, or 100001. Its top two bits complete 0x66, which is "f", and the
    // low four are dropped, so encoding the result gives "Zg==" and not the same text.
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {{"", ""},
                 {"Zg==", "f"},
                 {"Zm8=", "fo"},
                 {"Zm9v", "foo"},
                 {"Zm9vYmFy", "foobar"},
                 {"Zm9vYmE=", "fooba"},
                 {"AAA=", std::string("\0\0", 2)},
                 {"//79", "\xFF\xFE\xFD"},
                 // Bits below the last whole byte are not looked at.
                 {"Zh==", "f"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Nq::base64Decode(c.text), Bytes(c.bytes)) << c.text;
        std::string raw = "old";
        Nq::base64Decode(c.text, raw);
        EXPECT_EQ(raw, c.bytes) << c.text;
        EXPECT_EQ(Nq::base64DecodedSize(c.text), c.bytes.size()) << c.text;
    }
    EXPECT_EQ(Nq::base64DecodedSize("Zm9vYmFy"), 6u);
    // The length 4 ends the text after its first group, although more characters follow.
    EXPECT_EQ(Nq::base64Decode("Zm9vYmFy", 4), Bytes("foo"));
}

TEST(Base64Decode, RefusesMalformedText)
{
    const std::string cases[] = {
        "Zm9",            // length 3
        "Zm9vY",          // length 5
        "Zm9v\n",         // a trailing line feed
        "Zm9vYmFy\r\n",   // a line end after whole groups
        "Zg=a",           // a data character after "="
        "Z=g=",           // the same, padding in the middle
        "Zg==Zm9v",       // a first group that ends in "="
        "Zm-v",           // a character outside the alphabet
        "Zm9vYm-y",       // the same in the last group
        "Zm_v",           // the URL-safe alphabet
        "Zm 9",           // a blank
        "Z===",           // one data character
        "====",           // no data character
        "Zm9v====",       // a last group of padding only
        "\xC3\xA9\xC3\xA9",
        std::string("Zm\0v", 4),
    };
    for (const std::string& c : cases) {
        EXPECT_THROW(Nq::base64Decode(c.data(), c.size()), Nq::invalid_input) << c;
        // A refused text must leave the output as it was, even "Zm9vYm-y", whose first group is
        // valid.
        std::string raw = "kept";
        EXPECT_THROW(Nq::base64Decode(c.data(), c.size(), raw), Nq::invalid_input) << c;
        EXPECT_EQ(raw, "kept");
    }
    // The length has to be a multiple of 4. Each group then counts 3 bytes, less one for each "=":
    // 3 - 2 = 1 for "Zg==".
    EXPECT_THROW(Nq::base64DecodedSize("abc"), Nq::invalid_input);
    EXPECT_THROW(Nq::base64DecodedSize("abcde"), Nq::invalid_input);
    EXPECT_EQ(Nq::base64DecodedSize("Zg=="), 1u);
    EXPECT_EQ(Nq::base64DecodedSize("Zm8="), 2u);
    uint8_t out[8];
    // The text needs 6 bytes and the stated capacity is 5. The array has 8, so a decoder that
    // missed the limit would fail the test without writing outside it.
    EXPECT_THROW(Nq::base64Decode("Zm9vYmFy", Nq::npos, out, 5), Nq::overflow);
}

TEST(Base64, AgreesWithCrypt32OnRandomBuffers)
{
    std::mt19937 random(21);
    for (int round = 0; round < 3000; ++round) {
        // The first 200 rounds take each length from 0 to 199 once, which covers the three forms
        // of the last group; later rounds take random lengths below 5000.
        std::vector<uint8_t> bytes(round < 200 ? round : random() % 5000);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        DWORD n = 0;
        const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
        std::string expected;
        if (!bytes.empty()) {
            // With a null buffer the call gives the size with the terminating zero. The second
            // call sets n to the length without it, so the second resize drops the zero.
            ASSERT_TRUE(CryptBinaryToStringA(bytes.data(), DWORD(bytes.size()), flags, nullptr, &n));
            expected.resize(n);
            ASSERT_TRUE(CryptBinaryToStringA(bytes.data(), DWORD(bytes.size()), flags, &expected[0], &n));
            expected.resize(n);
        }
        // The input ends right before a no-access page.
        GuardedCopy input(bytes);
        const std::string text = Nq::base64Encode(input.data(), input.size());
        ASSERT_EQ(text, expected) << bytes.size();
        GuardedCopy guardedText(text);
        ASSERT_EQ(Nq::base64Decode(guardedText.text(), guardedText.size()), bytes) << bytes.size();
    }
}

// Every length of the last group, decoded into a buffer of exactly its size that ends right before a
// no-access page: a store past the decoded bytes faults.
TEST(Base64Decode, WritesNothingPastTheDecodedBytes)
{
    std::mt19937 random(4);
    for (size_t size = 0; size <= 40; ++size) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        const std::string text = Nq::base64Encode(bytes.data(), bytes.size());
        GuardedCopy target(std::vector<uint8_t>(size, 0xEE));
        uint8_t* out = const_cast<uint8_t*>(target.data());
        // The capacity is exactly the decoded size, which has to be enough: overflow may be thrown
        // only when a byte does not fit.
        ASSERT_EQ(Nq::base64Decode(text.data(), text.size(), out, size), size);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), bytes) << size;
    }
}

TEST(DigestToHex, SixteenBytesOnly)
{
    std::vector<uint8_t> digest(16);
    for (size_t i = 0; i < 16; ++i)
        digest[i] = uint8_t(i);
    EXPECT_EQ(Nq::digestToHex(digest), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(Nq::digestToHex(std::vector<uint8_t>(16, 0xAB)), "abababababababababababababababab");
    // 15 and 17 are the nearest lengths on either side of the accepted one.
    for (size_t size : {0u, 15u, 17u})
        EXPECT_THROW(Nq::digestToHex(std::vector<uint8_t>(size)), Nq::invalid_input) << size;
}

TEST(GuidText, BytesInMemoryOrder)
{
    // {00112233-4455-6677-8899-AABBCCDDEEFF}
    const GUID guid = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    // The first three fields are little-endian in memory, so 0x00112233 reads 33221100 and 0x4455
    // reads 5544. The last eight bytes are an array and keep their order.
    EXPECT_EQ(Nq::guidText(guid), "33221100554477668899aabbccddeeff");
}

// No CoInitialize in this program: CoCreateGuid needs none.
TEST(GuidText, NewGuidsAreFreshHexText)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = Nq::newGuidText();
        ASSERT_EQ(text.size(), 32u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    // The set drops duplicates, so 100 entries mean that no two texts were equal.
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
