/*
 * Checks the conversion between four numbers and dotted IPv4 text in both directions, the
 * appending of an address to a string list, and the listing of the machine's own addresses, which
 * has to include loopback.
 */
#include "nq/net/xlocaladdr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XLocalAddr, FormatDottedQuad)
{
    EXPECT_STREQ(FormatDottedQuad(10, 0, 0, 1).GetBuffer(), L"10.0.0.1");
    EXPECT_STREQ(FormatDottedQuad(255, 255, 255, 255).GetBuffer(), L"255.255.255.255");
    EXPECT_STREQ(FormatDottedQuad(0, 0, 0, 0).GetBuffer(), L"0.0.0.0");
}

TEST(XLocalAddr, ParseDottedQuad)
{
    struct {
        const wchar_t* text;
        int a, b, c, d;
    } const cases[] = {
        {L"10.0.0.1", 10, 0, 0, 1},
        {L"192.168.100.254", 192, 168, 100, 254},
        {L"300.1.1.1", 300, 1, 1, 1},  // no range check
        {L"10.0.1", 0, 0, 0, 0},
        {L"1.2.3.4.5", 0, 0, 0, 0},
        {L"", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.text).size());
        // The start values of -1 show that a malformed text sets all four outputs to 0 instead of
        // leaving them untouched.
        int a = -1, b = -1, cc = -1, d = -1;
        ParseDottedQuad(c.text, a, b, cc, d);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(cc, c.c);
        EXPECT_EQ(d, c.d);
    }
}

TEST(XLocalAddr, AddIPv4TextWithDataZero)
{
    XStringList list;
    list.Add(L"first", 7);
    // The highest byte is written first: 0xC0, 0xA8, 0x01, 0x05 become 192.168.1.5. The entry goes
    // after the existing one.
    AddIPv4Text(list, 0xC0A80105);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetText(1), L"192.168.1.5");
    EXPECT_EQ(list.GetData(1), 0u);
}

TEST(XLocalAddr, LocalAddressesHoldLoopback)
{
    const XStringList list = GetLocalIPv4Addresses();
    bool loopback = false;
    for (int i = 0; i < list.GetCount(); ++i)
        loopback = loopback || std::wstring(list.GetText(i)) == L"127.0.0.1";
    EXPECT_TRUE(loopback) << list.GetCount() << " addresses";
}

} // namespace
