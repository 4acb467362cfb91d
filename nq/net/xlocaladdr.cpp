/*
 * Asks Winsock for the interface table through a short-lived UDP socket and lists the IPv4
 * addresses of the interfaces that are up; also converts between four numbers and dotted text.
 */
#include "nq/net/xlocaladdr.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "nq/net/socket.h"

namespace {

// Room for 32 interface records.
constexpr DWORD interfaceListBytes = 2432;
// Pins the arithmetic behind the buffer: 2432 / 76 gives exactly 32 records.
static_assert(sizeof(INTERFACE_INFO) == 76, "interface record size");

} // namespace

XStringList GetLocalIPv4Addresses()
{
    XStringList list;
    Nq::startWinsock();
    const SOCKET probe = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, 0);
    if (probe == INVALID_SOCKET)
        return list;
    INTERFACE_INFO records[interfaceListBytes / sizeof(INTERFACE_INFO)];
    DWORD bytes = 0;
    const int result =
        WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, records, interfaceListBytes, &bytes, nullptr, nullptr);
    closesocket(probe);
    if (result != 0)
        return list;
    // bytes is what the call filled in, so 152 bytes mean 152 / 76 = 2 records.
    const DWORD count = bytes / sizeof(INTERFACE_INFO);
    for (DWORD i = 0; i < count && i < ARRAYSIZE(records); ++i)
        if (records[i].iiFlags & IFF_UP)
            AddIPv4Text(list, ntohl(records[i].iiAddress.AddressIn.sin_addr.s_addr));
    return list;
}

void AddIPv4Text(XStringList& list, uint32_t address)
{
    // 0xC0A80105 is split into 192, 168, 1 and 5, the top octet first.
    list.Add(FormatDottedQuad(int(address >> 24), int((address >> 16) & 0xFF), int((address >> 8) & 0xFF),
                              int(address & 0xFF)),
             0);
}

XString FormatDottedQuad(int a, int b, int c, int d)
{
    return XString::Formatted(L"%d.%d.%d.%d", a, b, c, d);
}

void ParseDottedQuad(const wchar_t* text, int& a, int& b, int& c, int& d)
{
    a = b = c = d = 0;
    XStringList parts;
    parts.Split(text, L".");
    // "10.0.1" splits into three parts and so leaves all four outputs at 0.
    if (parts.GetCount() != 4)
        return;
    a = int(parts[0].ToInt64());
    b = int(parts[1].ToInt64());
    c = int(parts[2].ToInt64());
    d = int(parts[3].ToInt64());
}
