#include "nq/encoding.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/common/guardedcopy.h"

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

struct Utf8Case {
    const char* what;
    std::string utf8;
    std::wstring utf16;
};

class ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToUtf16, ConvertsUpToTheFirstMalformedSequence)
{
    const Utf8Case& c = GetParam();
    // The bytes end right before a no-access page: nothing past the length is read.
    GuardedCopy copy(c.utf8);
    EXPECT_EQ(Nq::toUtf16(copy.text(), copy.size()), c.utf16) << c.what;
    EXPECT_EQ(Nq::toUtf16(c.utf8), c.utf16) << c.what;
    std::wstring out = L"old contents";
    Nq::toUtf16(out, c.utf8);
    EXPECT_EQ(out, c.utf16) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ToUtf16,
    ::testing::Values(Utf8Case{"empty", "", L""},
                      Utf8Case{"ASCII", "abc", L"abc"},
                      Utf8Case{"two and three bytes", "\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC"},
                      Utf8Case{"four bytes", Bytes({0xF0, 0x9F, 0x8E, 0xB5}), std::wstring{wchar_t(0xD83C), wchar_t(0xDFB5)}},
                      Utf8Case{"C0 lead", Bytes({0x41, 0xC0, 0x80, 0x42}), L"A"},
                      Utf8Case{"C1 lead", Bytes({0x41, 0xC1, 0xBF}), L"A"},
                      Utf8Case{"stray continuation", Bytes({0x41, 0x80, 0x42}), L"A"},
                      Utf8Case{"FE lead", Bytes({0x41, 0xFE, 0x42}), L"A"},
                      Utf8Case{"missing continuation", Bytes({0x41, 0xE2, 0x82, 0x42}), L"A"},
                      Utf8Case{"cut at the end", Bytes({0x41, 0xE2, 0x82}), L"A"},
                      Utf8Case{"overlong three bytes", Bytes({0x41, 0xE0, 0x80, 0xAF}), L"A"},
                      Utf8Case{"overlong four bytes", Bytes({0x41, 0xF0, 0x82, 0x82, 0xAC}), L"A"},
                      Utf8Case{"surrogate value", Bytes({0xED, 0xA0, 0x80}), std::wstring(1, wchar_t(0xD800))},
                      Utf8Case{"last of UTF-16", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
                      Utf8Case{"beyond UTF-16", Bytes({0xF4, 0x90, 0x80, 0x80, 0x41}), L"?A"},
                      Utf8Case{"six bytes", Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), L"?"},
                      Utf8Case{"NUL ends the text", std::string("a\0b", 3), L"a"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += isalnum(uint8_t(*p)) ? *p : '_';
        return name;
    });

TEST(ToUtf16, LengthEndsTheText)
{
    EXPECT_EQ(Nq::toUtf16("abc", 2), L"ab");
    EXPECT_EQ(Nq::toUtf16("abc"), L"abc");
    EXPECT_EQ(Nq::toUtf16("\xC3\xA9", 1), L"");
}

TEST(ToUtf8, SurrogatesNulAndCount)
{
    const std::wstring pair{wchar_t(0xD83C), wchar_t(0xDFB5)};
    EXPECT_EQ(Nq::toUtf8(pair), Bytes({0xF0, 0x9F, 0x8E, 0xB5}));
    // A lone surrogate is its own code point; so is a high surrogate that the count cuts off.
    EXPECT_EQ(Nq::toUtf8(std::wstring{wchar_t(0xD800), L'A'}), Bytes({0xED, 0xA0, 0x80, 0x41}));
    EXPECT_EQ(Nq::toUtf8(pair.c_str(), 1), Bytes({0xED, 0xA0, 0xBC}));
    EXPECT_EQ(Nq::toUtf8(std::wstring{wchar_t(0xDC00)}), Bytes({0xED, 0xB0, 0x80}));
    EXPECT_EQ(Nq::toUtf8(std::wstring(L"a\0b", 3)), "a");
    EXPECT_EQ(Nq::toUtf8(L"x\u00E9y"), "x\xC3\xA9y");
    EXPECT_EQ(Nq::toUtf8(L"xyz", 2), "xy");
    EXPECT_EQ(Nq::toUtf8(L""), "");
    GuardedCopy units(L"\u20AC\u20AC", 4);
    EXPECT_EQ(Nq::toUtf8(reinterpret_cast<const wchar_t*>(units.data()), 2), "\xE2\x82\xAC\xE2\x82\xAC");
    std::string out = "old contents";
    Nq::toUtf8(out, std::wstring(L"new"));
    EXPECT_EQ(out, "new");
    Nq::toUtf8(out, L"n", 1);
    EXPECT_EQ(out, "n");
}

TEST(Codecs, LimitsOfEachForm)
{
    char bytes[8] = {};
    EXPECT_EQ(Nq::encodeUtf8(0x7FFFFFFF, bytes), 6u);
    EXPECT_EQ(std::string(bytes, 6), Bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
    EXPECT_EQ(Nq::encodeUtf8(0x80000000u, bytes), 0u);
    EXPECT_EQ(Nq::encodeUtf8(0x10FFFF, nullptr), 4u);
    for (uint32_t value : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu,
                           0x4000000u, 0x7FFFFFFFu}) {
        const size_t length = Nq::encodeUtf8(value, bytes);
        uint32_t back = 0;
        EXPECT_EQ(Nq::decodeUtf8(bytes, length, back), length) << std::hex << value;
        EXPECT_EQ(back, value);
        EXPECT_EQ(Nq::decodeUtf8(bytes, length - 1, back), 0u) << std::hex << value;
        EXPECT_EQ(back, 0u);
    }
    uint32_t point = 1;
    EXPECT_EQ(Nq::decodeUtf8("", 1, point), 0u);
    EXPECT_EQ(point, 0u);

    wchar_t units[2] = {};
    EXPECT_EQ(Nq::encodeUtf16(0x10FFFF, units), 2u);
    EXPECT_EQ(units[0], wchar_t(0xDBFF));
    EXPECT_EQ(units[1], wchar_t(0xDFFF));
    EXPECT_EQ(Nq::encodeUtf16(0x110000, units), 1u);
    EXPECT_EQ(units[0], L'?');
    EXPECT_EQ(Nq::encodeUtf16(0xDC00, units), 1u);
    EXPECT_EQ(units[0], wchar_t(0xDC00));

    const wchar_t lone[] = {wchar_t(0xD800), L'A', 0};
    size_t position = 0;
    EXPECT_EQ(Nq::stepUtf16(lone, position, 2), 0xD800u);
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(Nq::stepUtf16(lone, position, 2), 0x41u);
    EXPECT_EQ(Nq::stepUtf16(lone, position, 2), 0u);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(Nq::decodeUtf16(lone, 0, point), 0u);

    const char text[] = "\xC3\xA9x";
    position = 0;
    EXPECT_EQ(Nq::stepUtf8(text, position, 3), 0xE9u);
    EXPECT_EQ(Nq::stepUtf8(text, position, 3), 0x78u);
    EXPECT_EQ(Nq::stepUtf8(text, position, 3), 0u);
    EXPECT_EQ(position, 3u);
}

TEST(Conversions, AgreeWithWindowsOnRandomText)
{
    std::mt19937 random(11);
    for (int round = 0; round < 500; ++round) {
        std::wstring wide;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            // Mostly small code points, some from every plane; no surrogate values and no NUL.
            uint32_t point;
            switch (random() % 4) {
            case 0: point = 1 + random() % 0x7F; break;
            case 1: point = 0x80 + random() % 0x780; break;
            case 2: point = 0x800 + random() % 0xF800; break;
            default: point = 0x10000 + random() % 0x100000; break;
            }
            if (point >= 0xD800 && point <= 0xDFFF)
                point = 0x20AC;
            wchar_t units[2];
            wide.append(units, Nq::encodeUtf16(point, units));
        }
        std::string expected(wide.size() * 3, '\0');
        expected.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &expected[0],
                                                   int(expected.size()), nullptr, nullptr)));
        EXPECT_EQ(Nq::toUtf8(wide), expected);
        EXPECT_EQ(Nq::toUtf16(expected), wide);
    }
}

} // namespace
