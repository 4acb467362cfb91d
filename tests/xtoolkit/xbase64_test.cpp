/*
 * Checks the Base64 functions against fixed tables and against two slow bit-by-bit models,
 * ReferenceEncode and ReferenceDecode. EncodeCore and DecodeCore run the code under test in
 * buffers with a guard byte behind the output, so a write too far fails a test even when the text
 * is right. The tables pin down padding, line breaks and skipped characters; random data from
 * fixed seeds then covers lengths and positions the tables miss, and a failure repeats. Other
 * tests cover capacities, null pointers and the wrappers that return XString or fill an
 * XByteBuffer.
 */
#include "xtoolkit/xbase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bit by bit, as the format describes it: 6 bits per character, '=' to a multiple of 4, CR LF after
// every 76 characters but the last.
std::string ReferenceEncode(const std::string& bytes, uint32_t flags)
{
    std::string chars;
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char b : bytes) {
        // At most 5 bits are left over when 8 come in, so 13 of the 32 are in use and older ones
        // may fall off the top. 'a' is 0x61: 011000 gives 24, 'Y', and 01 stays.
        bits = bits << 8 | b;
        held += 8;
        while (held >= 6) {
            held -= 6;
            chars += kAlphabet[(bits >> held) & 63];
        }
    }
    // The left-over bits are filled with zeros on the right: 01 becomes 010000 = 16, 'Q', and
    // padding makes "YQ==".
    if (held > 0)
        chars += kAlphabet[(bits << (6 - held)) & 63];
    if (!(flags & Base64NoPadding)) {
        while (chars.size() % 4 != 0)
            chars += '=';
    }
    if (flags & Base64NoLineBreaks)
        return chars;
    std::string lines;
    // The break is put before each line but the first, so a text of exactly 76 characters, from 57
    // bytes, ends without one.
    for (size_t i = 0; i < chars.size(); i += 76)
        lines += (i ? "\r\n" : "") + chars.substr(i, 76);
    return lines;
}

// Skips what is not in the alphabet; groups of 4 values, 1 to 3 left over give 0 to 2 bytes.
std::string ReferenceDecode(const std::string& text)
{
    std::string bytes;
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        // strchr would find the alphabet's own NUL here and give the value 64.
        if (c == 0)
            break;
        const char* at = std::strchr(kAlphabet, c);
        if (!at)
            continue;
        bits = bits << 6 | uint32_t(at - kAlphabet);
        held += 6;
        // A byte comes out once 8 bits are held; what remains at the end is dropped, so a lone "Y"
        // with 6 bits gives nothing and "YQ" with 12 gives one byte.
        if (held >= 8) {
            held -= 8;
            bytes += char((bits >> held) & 0xFF);
        }
    }
    return bytes;
}

std::string RandomBytes(std::mt19937& random, size_t n)
{
    std::string bytes(n, '\0');
    for (char& b : bytes)
        b = char(random());
    return bytes;
}

// Encodes through the core into a buffer of exactly the required size, followed by a guard byte.
std::string EncodeCore(const std::string& bytes, uint32_t flags)
{
    const uint64_t size = Base64EncodedLength(bytes.size(), flags);
    std::vector<char> buffer(size + 1, '\x5A');
    uint32_t length = uint32_t(size);
    // length is the capacity on entry and the count on return. The count can be below size: 1 byte
    // without padding or breaks makes 2 characters but asks for room for 4.
    EXPECT_TRUE(Base64EncodeCore(bytes.data(), uint32_t(bytes.size()), buffer.data(), &length, flags, false));
    EXPECT_EQ(buffer[size], '\x5A') << "guard byte after " << size;
    return std::string(buffer.data(), length);
}

std::string DecodeCore(const std::string& text)
{
    std::vector<uint8_t> buffer(text.size() + 1, 0x5A);
    uint32_t count = uint32_t(text.size());
    EXPECT_TRUE(Base64DecodeCore(text.data(), uint32_t(text.size()), buffer.data(), &count));
    EXPECT_EQ(buffer[count], 0x5A);
    return std::string(reinterpret_cast<const char*>(buffer.data()), count);
}

std::string Narrow(const XString& text)
{
    std::string out;
    for (const wchar_t* p = text; *p; ++p)
        out += char(*p);
    return out;
}

TEST(Base64, EncodesTheTable)
{
    const std::string bytes57(57, 'x'), bytes58(58, 'x'), bytes114(114, 'x');
    const std::string line(ReferenceEncode(bytes57, Base64NoLineBreaks));
    struct Case {
        std::string bytes;
        uint32_t flags;
        std::string expected;
    } cases[] = {
        {"abc", 0, "YWJj"},
        {"a", 0, "YQ=="},
        {"a", Base64NoPadding, "YQ"},
        {"ab", 0, "YWI="},
        {"ab", Base64NoPadding | Base64NoLineBreaks, "YWI"},
        {"", 0, ""},
        {std::string("\0\0\0", 3), 0, "AAAA"},
        {"\xFB\xFF\xBF", 0, "+/+/"},
        {bytes57, 0, line},
        {bytes58, 0, line + "\r\neA=="},
        {bytes58, Base64NoPadding, line + "\r\neA"},
        {bytes114, 0, line + "\r\n" + line},
        {bytes114, Base64NoLineBreaks, line + line},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeCore(c.bytes, c.flags), c.expected) << c.bytes.size() << " bytes, flags " << c.flags;
        // Base64Encode takes a NUL-terminated string and would stop at an embedded NUL.
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(Narrow(Base64Encode(c.bytes.c_str(), c.flags)), c.expected);
        }
    }
    EXPECT_EQ(bytes57.size(), 57u);
    EXPECT_EQ(line.size(), 76u);
}

TEST(Base64, EncodesEveryLengthAndFlagLikeTheReference)
{
    std::mt19937 random(7);
    for (size_t n = 0; n <= 400; ++n) {
        const std::string bytes = RandomBytes(random, n);
        for (uint32_t flags = 0; flags < 4; ++flags)
            ASSERT_EQ(EncodeCore(bytes, flags), ReferenceEncode(bytes, flags)) << n << " bytes, flags " << flags;
    }
    const std::string large = RandomBytes(random, 100003);
    EXPECT_EQ(EncodeCore(large, Base64NoLineBreaks), ReferenceEncode(large, Base64NoLineBreaks));
    EXPECT_EQ(EncodeCore(large, 0), ReferenceEncode(large, 0));
}

TEST(Base64, RequiredLengths)
{
    // The length is an upper bound: 4 per started group of 3 bytes, padded or not, and with line
    // breaks 2 for each full 76 characters and 2 on top. For 57 bytes that is 76 + 2 + 2 = 80, for
    // 58 bytes 80 + 2 + 2 = 84.
    struct Case {
        uint64_t n;
        uint32_t flags;
        uint64_t expected;
    } cases[] = {
        {0, 0, 2}, {1, 0, 6}, {57, 0, 80}, {58, 0, 84}, {0, Base64NoLineBreaks, 0}, {1, Base64NoLineBreaks, 4},
        {1, Base64NoLineBreaks | Base64NoPadding, 4}, {3, Base64NoLineBreaks, 4}, {4, Base64NoLineBreaks, 8},
        // Beyond 32 bits of characters.
        {3000000000ull, Base64NoLineBreaks, 4000000000ull},
        {3221225472ull, Base64NoLineBreaks, 4294967296ull},
    };
    // The last case, 3221225472, is 3 * 2^30, so its length is 2^32, one more than 32 bits can
    // hold.
    for (const Case& c : cases)
        EXPECT_EQ(Base64EncodedLength(c.n, c.flags), c.expected) << c.n << " bytes, flags " << c.flags;
}

TEST(Base64, EncoderRefusesNullPointersAndShortBuffers)
{
    const char bytes[] = "abcd";
    char out[16];
    std::memset(out, 'Z', sizeof out);
    uint32_t length = sizeof out;
    EXPECT_FALSE(Base64EncodeCore(nullptr, 4, out, &length, 0, false));
    EXPECT_FALSE(Base64EncodeCore(bytes, 4, nullptr, &length, 0, false));
    EXPECT_FALSE(Base64EncodeCore(bytes, 4, out, nullptr, 0, false));

    // 4 bytes in one line take 8 characters; the terminator needs one more.
    for (uint32_t flags : {0u, uint32_t(Base64NoLineBreaks)}) {
        std::memset(out, 'Z', sizeof out);
        // With line breaks this is 8 + 2 = 10 although 8 characters are written; a capacity of 9
        // is refused all the same.
        const uint32_t required = uint32_t(Base64EncodedLength(4, flags));
        length = required - 1;
        EXPECT_FALSE(Base64EncodeCore(bytes, 4, out, &length, flags, false));
        EXPECT_EQ(length, required - 1) << "left alone";
        EXPECT_EQ(out[0], 'Z') << "nothing written";
        length = required;
        EXPECT_FALSE(Base64EncodeCore(bytes, 4, out, &length, flags, true)) << "no room for the NUL";
        EXPECT_EQ(out[0], 'Z');
        length = required + 1;
        ASSERT_TRUE(Base64EncodeCore(bytes, 4, out, &length, flags, true));
        EXPECT_EQ(length, 8u);
        EXPECT_STREQ(out, "YWJjZA==");
    }
    // Exactly sized with the NUL: nothing after it is touched.
    std::memset(out, 'Z', sizeof out);
    length = uint32_t(Base64EncodedLength(3, Base64NoLineBreaks)) + 1;
    ASSERT_TRUE(Base64EncodeCore("abc", 3, out, &length, Base64NoLineBreaks, true));
    EXPECT_EQ(std::string(out, 6), std::string("YWJj\0Z", 6));
}

TEST(Base64, SimpleEncodingFillsExactlyItsGroups)
{
    for (const char* text : {"", "a", "ab", "abc", "abcd", "user:secret"}) {
        // n + 2 rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, 8 characters. This
        // function pads and adds no NUL, so the next byte stays 'Z'.
        const size_t n = std::strlen(text), size = 4 * ((n + 2) / 3);
        std::vector<char> out(size + 1, 'Z');
        Base64EncodeSimple(out.data(), uint32_t(n), text);
        EXPECT_EQ(std::string(out.data(), size), ReferenceEncode(text, Base64NoLineBreaks)) << text;
        EXPECT_EQ(out[size], 'Z') << text;
    }
}

TEST(Base64, WideAndSafeEncoders)
{
    EXPECT_EQ(Narrow(Base64EncodeWide(L"hi")), "aABpAA==");
    EXPECT_EQ(Narrow(Base64Encode("\xFF\xFF\xFF?")), "////Pw==");
    // The safe form puts '-' where the standard one has '/', and keeps the padding.
    EXPECT_EQ(Narrow(Base64EncodeSafe("\xFF\xFF\xFF?")), "----Pw==");
    EXPECT_EQ(Narrow(Base64EncodeWideSafe(L"\xFFFF\xFFFF\xFFFF")), "--------");
    EXPECT_TRUE(Base64Encode(nullptr).IsEmpty());
    EXPECT_TRUE(Base64EncodeWide(nullptr).IsEmpty());
}

TEST(Base64, DecodesTheTable)
{
    // '=' is skipped like other foreign characters wherever it stands and does not end the text; a
    // NUL does. '-' is foreign too, so text of the safe form needs its own decoder.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"YWJj\r\nZA==", "abcd"},
        {"Y W J j", "abc"},
        {"Y", ""},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"=Y=W=J=j=", "abc"},
        {"YW\x80Jj\xFF", "abc"},
        {std::string("YWJj\0ZA==", 9), "abc"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"----", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeCore(c.text), c.expected) << c.text;
}

TEST(Base64, DecodesEveryCharacterLikeTheReference)
{
    // Long texts take the fast paths; one character of every value at several places.
    for (int value = 0; value < 256; ++value) {
        for (size_t at : {0u, 5u, 31u, 32u, 47u, 70u}) {
            // 60 bytes make 80 characters. The places lie near the start, on both sides of 32, and
            // further on; a skipped character shifts all later ones by 6 bits, so the rest of the
            // text is tested too.
            std::string text = ReferenceEncode(std::string(60, '\x5B'), Base64NoLineBreaks);
            text[at] = char(value);
            ASSERT_EQ(DecodeCore(text), ReferenceDecode(text)) << "character " << value << " at " << at;
        }
    }
}

TEST(Base64, DecodesRandomTextLikeTheReference)
{
    std::mt19937 random(11);
    const char extras[] = "=\r\n \t-_.!";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const size_t n = random() % 700;
        // About one character in 23 is a foreign one. sizeof extras - 1 leaves out the NUL, which
        // would end the text early.
        for (size_t i = 0; i < n; ++i)
            text += random() % 23 == 0 ? extras[random() % (sizeof extras - 1)] : kAlphabet[random() % 64];
        ASSERT_EQ(DecodeCore(text), ReferenceDecode(text)) << text;
    }
    for (size_t n : {0u, 1u, 2u, 23u, 24u, 25u, 57u, 58u, 1000u, 65536u}) {
        const std::string bytes = RandomBytes(random, n);
        for (uint32_t flags = 0; flags < 4; ++flags)
            ASSERT_EQ(DecodeCore(EncodeCore(bytes, flags)), bytes) << n << " bytes, flags " << flags;
    }
}

TEST(Base64, DecoderCountsWhatDoesNotFit)
{
    const char text[] = "YWJjZGVmZw==";  // abcdefg
    // Output is written in whole groups: capacity 5 takes "abc" and not "abcde", and 2 takes
    // nothing. The last group, here the single 'g', needs just its own size, so 7 is enough.
    struct Case {
        uint32_t capacity;
        bool result;
        std::string written;
    } cases[] = {
        {7, true, "abcdefg"}, {8, true, "abcdefg"}, {6, false, "abcdef"}, {5, false, "abc"}, {2, false, ""},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        std::memset(out, 'Z', sizeof out);
        uint32_t count = c.capacity;
        EXPECT_EQ(Base64DecodeCore(text, uint32_t(std::strlen(text)), out, &count), c.result) << c.capacity;
        // count comes back as the full decoded size even when the result is false, so a caller can
        // allocate and try again.
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.written.size()), c.written);
        EXPECT_EQ(out[c.written.size()], 'Z') << "nothing more written, capacity " << c.capacity;
    }
    // A long text that does not fit stops at a group, also past the fast paths.
    const std::string bytes(3000, 'q');
    const std::string encoded = ReferenceEncode(bytes, Base64NoLineBreaks);
    std::vector<uint8_t> out(2000, 'Z');
    // 1000 / 3 = 333 groups, 999 bytes. Index 999 is within the capacity, yet stays 'Z' because a
    // whole group no longer fits.
    uint32_t count = 1000;
    EXPECT_FALSE(Base64DecodeCore(encoded.data(), uint32_t(encoded.size()), out.data(), &count));
    EXPECT_EQ(count, 3000u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 999), std::string(999, 'q'));
    EXPECT_EQ(out[999], 'Z');

    count = 99;
    // A null output is counted but reported as false, even for empty text, as the last check
    // shows.
    EXPECT_FALSE(Base64DecodeCore(text, 12, nullptr, &count)) << "count only";
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(Base64DecodeCore(nullptr, 4, out.data(), &count));
    EXPECT_FALSE(Base64DecodeCore(text, 4, out.data(), nullptr));
    count = 99;
    EXPECT_TRUE(Base64DecodeCore(text, 0, out.data(), &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(Base64DecodeCore(text, 0, nullptr, &count));
}

TEST(Base64, DecodesIntoByteBuffers)
{
    XByteBuffer buffer;
    ASSERT_TRUE(Base64Decode("YWJj", buffer, true));
    // With true, 8 zero bytes follow the data: they count in GetSize but not in GetLength.
    EXPECT_EQ(buffer.GetSize(), 11u);
    EXPECT_EQ(buffer.GetLength(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), 11), std::string("abc\0\0\0\0\0\0\0\0", 11));

    ASSERT_TRUE(Base64Decode("YWJjZA==", buffer, false));
    EXPECT_EQ(buffer.GetSize(), 4u);
    EXPECT_EQ(buffer.GetLength(), 4u);
    EXPECT_EQ(std::memcmp(buffer.GetData(), "abcd", 4), 0);

    ASSERT_TRUE(Base64Decode("", buffer, false));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_FALSE(Base64Decode(nullptr, buffer, false));
}

TEST(Base64, DecodesToText)
{
    EXPECT_EQ(Base64DecodeText(Narrow(Base64EncodeWide(L"hi")).c_str(), Base64TextUtf16), L"hi");
    // Stops at the first NUL unit.
    EXPECT_EQ(Base64DecodeText("aAAAAGkA", Base64TextUtf16), L"h");
    EXPECT_EQ(Base64DecodeText("w6k=", Base64TextUtf8), L"\x00E9");
    EXPECT_EQ(Base64DecodeText("YWJj", Base64TextAnsi), L"abc");
    EXPECT_EQ(Base64DecodeText("YWJj", 7), L"abc");
    EXPECT_TRUE(Base64DecodeText(nullptr, Base64TextUtf8).IsEmpty());

    const XString safe = Base64EncodeSafe("\xFF\xFF\xFF?>");
    EXPECT_EQ(Narrow(safe), "----Pz4=");
    EXPECT_EQ(Base64DecodeSafeText("----Pz4=", Base64TextAnsi), Base64DecodeText("////Pz4=", Base64TextAnsi));
    // The units are FF 3F FF FF in bytes, so '/' occurs in the standard form, is written as '-'
    // and has to be turned back.
    EXPECT_EQ(Base64DecodeSafeText(Narrow(Base64EncodeWideSafe(L"\x3FFF\xFFFF")).c_str(), Base64TextUtf16),
              L"\x3FFF\xFFFF");
}

TEST(Base64, CharacterValues)
{
    // The argument is an int: 0xC1 is 'A' with the top bit set and 'A' + 256 has 'A' as its low
    // byte, so a function that cut the value down would return 0 for them.
    const std::pair<int, int> cases[] = {{'A', 0},  {'Z', 25},  {'a', 26}, {'z', 51}, {'0', 52},   {'9', 61},
                                         {'+', 62}, {'/', 63},  {'=', -1}, {'-', -1}, {'\r', -1}, {' ', -1},
                                         {0, -1},   {0xC1, -1}, {-1, -1},  {'A' + 256, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(Base64CharValue(c.first), c.second) << c.first;
}

}  // namespace
