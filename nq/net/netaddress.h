// Socket addresses held as the bytes Winsock reads and writes, resolved-address records and their lists,
// address texts, the IPv4 tests, the machine's own addresses, name resolution under a time-out, the
// general retry loop, and the two functions through which Winsock failures become exceptions.
//
// An IPv4 address is a 16-byte sockaddr_in (family 2), an IPv6 address a 28-byte sockaddr_in6 (family
// 23). Ports and IPv4 values are in network byte order inside the bytes and in host order here.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nq/errors.h"
#include "nq/streams.h"

namespace Nq {

// The calling thread's last Winsock error (WSAGetLastError).
int lastSocketError();
// True exactly for 10035 (WSAEWOULDBLOCK).
inline bool isWouldBlock(int code)
{
    return code == WSAEWOULDBLOCK;
}
// Throws Nq::network_error "network error (<code>)".
[[noreturn]] void throwSocketError(int32_t code);

// One socket address. The accessors below throw Nq::invalid_input when the bytes do not fit them.
class netAddress : public memBlock {
public:
    netAddress() = default;
    netAddress(const void* bytes, size_t length) : memBlock(bytes, length) {}

    // 0.0.0.0, port 0.
    static netAddress any();
    // An IPv4 address (host order), port 0.
    static netAddress fromIPv4(uint32_t value);
    // The address inet_addr reads from the text (all ones when it cannot), with the port.
    static netAddress fromDotted(const char* text, uint16_t port);

    // The first two bytes (little-endian) of a block of at least 16 bytes; 0 for a shorter one.
    uint16_t family() const;
    // Family 2 and exactly 16 bytes; host order.
    uint32_t ipv4Value() const;
    // At least 16 bytes; host order.
    uint16_t port() const;
    void setPort(uint16_t port);

    bool isAny() const;
    // Exactly 127.0.0.1, not the whole 127/8 block.
    bool isLoopback() const;
    // isPrivateIPv4 of the value; false for anything that is not an IPv4 address.
    bool isPrivate() const;
    bool equals(const netAddress& other) const;

    // hostPortText for families 2 and 23, "[AF=n]" for other families, "invalid address, N bytes" when
    // the block does not fit its family. Never throws.
    std::string toString() const;
    // "10.0.0.7", "[2001:470::1:0:0:1]", then ":" and the port unless it is 0.
    std::string hostPortText() const;
    // The host text (port left out) and the port in decimal ("0" for none).
    std::pair<std::string, std::string> split() const;
    // Reverse lookup (getnameinfo).
    std::string hostName() const;
};

// A sockaddr_in of the dotted text (inet_addr) and the port.
sockaddr_in makeSockaddrIn(const char* text, uint16_t port);

// inet_addr of the text in host order; false for a text it cannot read and for 255.255.255.255.
bool tryParseIPv4(const char* text, uint32_t& value);
// The same, throwing Nq::invalid_input.
uint32_t parseIPv4(const char* text);

// 127.0.0.1 and the ranges 192.168/16, 172.16/12, 10/8 and 169.254/16 (host order).
bool isPrivateIPv4(uint32_t value);
// How many leading octets two IPv4 values (host order) share, 0 to 4.
int commonOctets(uint32_t a, uint32_t b);

// One resolved or enumerated address: the leading integers of a Winsock address-information record, the
// address bytes and a name (the adapter's, for a local address).
struct addrInfo_t {
    int32_t flags = 0;
    int32_t family = 0;
    int32_t socketType = 0;
    int32_t protocol = 0;
    netAddress address;
    std::string name;

    // {0, 2, stream, TCP, the address of the text with port 0, no name}.
    static addrInfo_t fromDotted(const char* text);
    std::string toString() const { return address.toString(); }
};

// What a resolution fills: the entries in the resolver's order and the time the resolution may take
// (seconds; negative: no limit).
struct addrInfoList_t {
    std::vector<addrInfo_t> entries;
    double timeout = 1.0;

    // Appends 127.0.0.1 (stream, TCP, port 0).
    void addLoopback();
    // Only 127.0.0.1, or only 0.0.0.0.
    void setLoopback();
    void setAny();
};

// One entry per unicast address of every adapter for the family (0 all, 2, 23), in the system's order,
// named after the adapter. No adapter address at all gives an empty list.
std::vector<addrInfo_t> getAdapterAddresses(int family);
// getAdapterAddresses as the list's entries.
void localAddresses(int family, addrInfoList_t& list);
// The private addresses among the local ones: 192.168/16 first, then 172.16/12, 10/8 and 169.254/16,
// each range in the adapters' order. None: Nq::network_error.
std::vector<addrInfo_t> listPrivateIPv4Addresses(int family);
netAddress firstPrivateIPv4Address(int family);
// The local IPv4 address to offer to the peer: 127.0.0.1 to a loopback peer, else the first with the
// most leading octets in common, else the first that is not 127.0.0.1. None: std::runtime_error.
netAddress localAddressFor(const netAddress& peer);

// Fills the list's entries from getaddrinfo. A temporary failure of the name server (11002) is tried
// again until the list's timeout has passed since the first one (Nq::network_error_timeout); any other
// failure, or no address, throws Nq::network_error. The entries' names are kept.
void resolveHost(addrInfoList_t& list, const char* host, const char* service, int family, int socketType,
                 int protocol, int flags);
// Any family, stream, TCP.
void resolveHost(addrInfoList_t& list, const char* host, const char* service);

// Runs the action until it returns without throwing. After each failure onRetry runs; once more than
// totalSeconds have passed since the start, the failure is thrown again, else the loop pauses (0.5 s,
// growing by half each time up to 10 s; abortable) and tries again. Empty callables throw
// std::bad_function_call.
void retryUntil(double totalSeconds, std::function<void()> action, std::function<void()> onRetry);

} // namespace Nq
