/*
 * Converts socket address bytes to values and text, ranks the machine's own addresses, resolves
 * names and runs the general retry loop. Range tests and octet comparisons work on host-order
 * integers, so the conversion happens once, where the bytes are read or written. One adapter
 * enumeration feeds both the private-address list and the choice of a local address for a peer.
 * Adapter and resolver calls, the clock and the pauses go through the table from netSystemCalls,
 * while inet_addr, getnameinfo and WSAGetLastError are called directly.
 */
#include "nq/net/netaddress.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "nq/net/netsystem.h"
#include "nq/net/socket.h"
#include "nq/text.h"
#include "nq/threads.h"

namespace Nq {

namespace {

constexpr size_t ipv4Size = sizeof(sockaddr_in);
constexpr size_t ipv6Size = sizeof(sockaddr_in6);
static_assert(ipv4Size == 16 && ipv6Size == 28, "Winsock address sizes");

constexpr uint32_t ipv4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr uint32_t loopbackValue = ipv4(127, 0, 0, 1);

struct ipv4Range {
    uint32_t first;
    uint32_t last;
};

// The private ranges in the order local addresses are offered.
constexpr ipv4Range privateRanges[] = {
    {ipv4(192, 168, 0, 0), ipv4(192, 168, 255, 255)},
    {ipv4(172, 16, 0, 0), ipv4(172, 31, 255, 255)},
    {ipv4(10, 0, 0, 0), ipv4(10, 255, 255, 255)},
    {ipv4(169, 254, 0, 0), ipv4(169, 254, 255, 255)},
};

uint16_t readBE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// The port accessors need only a minimum size, because bytes 2 and 3 hold the port in sockaddr_in
// and sockaddr_in6 alike. ipv4Value insists on the exact size instead.
void requireSize(const netAddress& address, size_t atLeast)
{
    if (address.size < atLeast)
        throwDefault<invalid_input>();
}

void appendDottedQuad(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        appendDecimal(out, (value >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
}

// Eight groups in lower-case hexadecimal, the first longest run of zero groups as "::".
void appendIPv6Groups(std::string& out, const uint8_t* bytes)
{
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = readBE16(bytes + 2 * i);
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // Strictly greater keeps the first of two equal runs: in 2001:470:0:0:1:0:0:1 the run at
        // group 2 stays and the one at group 5 is written as zeros.
        if (j - i > runLength) {
            runStart = i;
            runLength = j - i;
        }
        i = j;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            out += "::";
            // The loop's own ++i adds the last step, so a run of 2 at group 2 continues at group
            // 4.
            i += runLength - 1;
            continue;
        }
        // No colon goes before the first group or right after the run, where "::" already
        // separates. Eight zero groups give just "::".
        if (i > 0 && i != runStart + runLength)
            out += ':';
        out += toHex(groups[i]);
    }
}

// Frees a getaddrinfo chain through the table it came from.
struct chainOwner {
    addrinfo* chain = nullptr;
    ~chainOwner()
    {
        if (chain)
            netSystemCalls().freeaddrinfo(chain);
    }
};

bool isIPv4Entry(const addrInfo_t& entry)
{
    return entry.address.size == ipv4Size && entry.address.family() == AF_INET;
}

} // namespace

int lastSocketError()
{
    return WSAGetLastError();
}

void throwSocketError(int32_t code)
{
    throw network_error(concat(network_error::defaultMessage(), " (", code, ")"));
}

// --- netAddress

netAddress netAddress::any()
{
    return fromIPv4(0);
}

netAddress netAddress::fromIPv4(uint32_t value)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(value);
    return netAddress(&address, sizeof(address));
}

netAddress netAddress::fromDotted(const char* text, uint16_t port)
{
    const sockaddr_in address = makeSockaddrIn(text, port);
    return netAddress(&address, sizeof(address));
}

uint16_t netAddress::family() const
{
    if (size < ipv4Size)
        return 0;
    // The family is stored in the machine's little-endian order, unlike the port and address that
    // follow it.
    return uint16_t(data[0] | (data[1] << 8));
}

uint32_t netAddress::ipv4Value() const
{
    if (size != ipv4Size || family() != AF_INET)
        throwDefault<invalid_input>();
    uint32_t value;
    std::memcpy(&value, data + 4, 4);
    return ntohl(value);
}

uint16_t netAddress::port() const
{
    requireSize(*this, ipv4Size);
    return readBE16(data + 2);
}

void netAddress::setPort(uint16_t port)
{
    requireSize(*this, ipv4Size);
    data[2] = uint8_t(port >> 8);
    data[3] = uint8_t(port);
}

bool netAddress::isAny() const
{
    // ipv4Value throws for anything but an IPv4 address, so this and isLoopback throw for an IPv6
    // one, where isPrivate returns false.
    return ipv4Value() == 0;
}

bool netAddress::isLoopback() const
{
    return ipv4Value() == loopbackValue;
}

bool netAddress::isPrivate() const
{
    if (size != ipv4Size || family() != AF_INET)
        return false;
    return isPrivateIPv4(ipv4Value());
}

bool netAddress::equals(const netAddress& other) const
{
    // All bytes count, so the port and the padding must agree as well as the address. Two empty
    // blocks are equal without handing memcmp a possibly null pointer.
    return size == other.size && (size == 0 || std::memcmp(data, other.data, size) == 0);
}

std::string netAddress::toString() const
{
    const uint16_t f = family();
    // A block shorter than 16 bytes has family 0 and ends here as "[AF=0]". The catch below serves
    // known families of the wrong size: family 23 in 16 bytes gives "invalid address, 16 bytes".
    if (f != AF_INET && f != AF_INET6)
        return concat("[AF=", f, "]");
    try {
        return hostPortText();
    } catch (const std::exception&) {
        return concat("invalid address, ", size, " bytes");
    }
}

std::string netAddress::hostPortText() const
{
    std::string text;
    const uint16_t f = family();
    if (f == AF_INET && size == ipv4Size) {
        appendDottedQuad(text, ipv4Value());
    } else if (f == AF_INET6 && size == ipv6Size) {
        text += '[';
        appendIPv6Groups(text, data + offsetof(sockaddr_in6, sin6_addr));
        text += ']';
    } else {
        throwDefault<invalid_input>();
    }
    const uint16_t p = port();
    if (p != 0) {
        text += ':';
        appendDecimal(text, p);
    }
    return text;
}

std::pair<std::string, std::string> netAddress::split() const
{
    netAddress host(*this);
    // Port 0 makes hostPortText leave the port out, so the copy yields the bare host, with
    // brackets for IPv6. The port text comes from this object, which keeps its port.
    host.setPort(0);
    std::string portText;
    appendDecimal(portText, port());
    return {host.hostPortText(), portText};
}

std::string netAddress::hostName() const
{
    startWinsock();
    char host[NI_MAXHOST];
    const int result = getnameinfo(reinterpret_cast<const sockaddr*>(dataOrNull(*this)), int(size), host,
                                   sizeof(host), nullptr, 0, 0);
    if (result != 0)
        throwSocketError(result);
    return host;
}

// --- IPv4 values

sockaddr_in makeSockaddrIn(const char* text, uint16_t port)
{
    startWinsock();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(text);
    return address;
}

bool tryParseIPv4(const char* text, uint32_t& value)
{
    startWinsock();
    const unsigned long parsed = inet_addr(text);
    if (parsed == INADDR_NONE)
        return false;
    value = ntohl(parsed);
    return true;
}

uint32_t parseIPv4(const char* text)
{
    uint32_t value;
    if (!tryParseIPv4(text, value))
        throwDefault<invalid_input>();
    return value;
}

bool isPrivateIPv4(uint32_t value)
{
    if (value == loopbackValue)
        return true;
    for (const ipv4Range& range : privateRanges)
        if (value >= range.first && value <= range.last)
            return true;
    return false;
}

int commonOctets(uint32_t a, uint32_t b)
{
    int shifts = 0;
    while (a != b) {
        a >>= 8;
        b >>= 8;
        ++shifts;
    }
    return 4 - shifts;
}

// --- Records and lists

addrInfo_t addrInfo_t::fromDotted(const char* text)
{
    addrInfo_t entry;
    entry.family = AF_INET;
    entry.socketType = SOCK_STREAM;
    entry.protocol = IPPROTO_TCP;
    entry.address = netAddress::fromDotted(text, 0);
    return entry;
}

void addrInfoList_t::addLoopback()
{
    addrInfo_t entry;
    entry.family = AF_INET;
    entry.socketType = SOCK_STREAM;
    entry.protocol = IPPROTO_TCP;
    entry.address = netAddress::fromIPv4(loopbackValue);
    entries.push_back(std::move(entry));
}

void addrInfoList_t::setLoopback()
{
    entries.clear();
    addLoopback();
}

void addrInfoList_t::setAny()
{
    entries.clear();
    entries.push_back(addrInfo_t::fromDotted("0.0.0.0"));
}

// --- Local addresses

std::vector<addrInfo_t> getAdapterAddresses(int family)
{
    const netSystem& system = netSystemCalls();
    ULONG size = 16384;
    // Allocated as 64-bit words so that the adapter records, which contain pointers, are suitably
    // aligned.
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[size / sizeof(uint64_t)]);
    ULONG result;
    // The list may grow between the size query and the next call: a few more tries.
    for (int retries = 0;; ++retries) {
        result = system.getAdaptersAddresses(ULONG(family), 0, nullptr,
                                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
        // On overflow the call has stored the needed byte count in size. At most four calls are
        // made; a fourth overflow ends as the network_error below.
        if (result != ERROR_BUFFER_OVERFLOW || retries == 3)
            break;
        // Rounds up to whole words: 20001 bytes need 2501 words, where plain division would give
        // 2500.
        buffer.reset(new uint64_t[(size + sizeof(uint64_t) - 1) / sizeof(uint64_t)]);
    }
    std::vector<addrInfo_t> addresses;
    if (result == ERROR_NO_DATA)
        return addresses;
    if (result != NO_ERROR)
        throwDefault<network_error>();
    addresses.reserve(16);
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter;
         adapter = adapter->Next) {
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            const SOCKET_ADDRESS& socketAddress = unicast->Address;
            if (!socketAddress.lpSockaddr || socketAddress.iSockaddrLength <= 0)
                continue;
            addrInfo_t entry;
            entry.address.assign(socketAddress.lpSockaddr, size_t(socketAddress.iSockaddrLength));
            entry.family = entry.address.family();
            entry.socketType = SOCK_STREAM;
            entry.protocol = IPPROTO_TCP;
            if (adapter->AdapterName)
                entry.name = adapter->AdapterName;
            addresses.push_back(std::move(entry));
        }
    }
    return addresses;
}

void localAddresses(int family, addrInfoList_t& list)
{
    list.entries = getAdapterAddresses(family);
}

std::vector<addrInfo_t> listPrivateIPv4Addresses(int family)
{
    const std::vector<addrInfo_t> all = getAdapterAddresses(family);
    if (all.empty())
        throwDefault<network_error>();
    std::vector<addrInfo_t> list;
    for (const ipv4Range& range : privateRanges) {
        for (const addrInfo_t& entry : all) {
            if (!isIPv4Entry(entry))
                continue;
            const uint32_t value = entry.address.ipv4Value();
            if (value >= range.first && value <= range.last)
                list.push_back(entry);
        }
    }
    if (list.empty())
        throwDefault<network_error>();
    return list;
}

netAddress firstPrivateIPv4Address(int family)
{
    return listPrivateIPv4Addresses(family).front().address;
}

netAddress localAddressFor(const netAddress& peer)
{
    if (peer.isLoopback())
        return netAddress::fromIPv4(loopbackValue);
    const std::vector<addrInfo_t> all = getAdapterAddresses(AF_INET);
    if (!peer.isAny()) {
        const uint32_t peerValue = peer.ipv4Value();
        const addrInfo_t* best = nullptr;
        int bestScore = 0;
        for (const addrInfo_t& entry : all) {
            if (!isIPv4Entry(entry))
                continue;
            const int score = commonOctets(entry.address.ipv4Value(), peerValue);
            if (score > bestScore) {
                best = &entry;
                bestScore = score;
            }
        }
        if (best)
            return best->address;
    }
    for (const addrInfo_t& entry : all)
        if (isIPv4Entry(entry) && entry.address.ipv4Value() != loopbackValue)
            return entry.address;
    throw std::runtime_error("Machine not connected to a network");
}

// --- Resolution and retry

void resolveHost(addrInfoList_t& list, const char* host, const char* service, int family, int socketType,
                 int protocol, int flags)
{
    startWinsock();
    const netSystem& system = netSystemCalls();
    addrinfo hints = {};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    chainOwner result;
    checkAbort();
    int status = system.getaddrinfo(host, service, &hints, &result.chain);
    bool failedBefore = false;
    ULONGLONG firstFailure = 0;
    while (status != 0) {
        if (status != WSATRY_AGAIN)
            throwDefault<network_error>();
        const double t = list.timeout;
        // A timeout of 0 allows a single attempt. A negative one skips the clock, so only a
        // different status or an abort ends the retries.
        if (t == 0)
            throwDefault<network_error_timeout>();
        if (t > 0) {
            const ULONGLONG now = system.tickCount();
            // Time spent in the first lookup does not count. With t = 3 and a first failure at
            // tick 1000, a failure at 4000 is tried again and one at 4001 throws.
            if (!failedBefore) {
                failedBefore = true;
                firstFailure = now;
            } else if (double(now - firstFailure) / 1000.0 > t) {
                throwDefault<network_error_timeout>();
            }
        }
        // Half a second would use up much of a limit of one second or less, so short limits only
        // yield between tries.
        if (t > 0 && t <= 1.0)
            system.yield();
        else
            system.sleep(0.5);
        checkAbort();
        status = system.getaddrinfo(host, service, &hints, &result.chain);
    }
    size_t count = 0;
    for (const addrinfo* entry = result.chain; entry; entry = entry->ai_next)
        ++count;
    if (count == 0)
        throwDefault<network_error>();
    // Resizing instead of clearing is what keeps the names of existing records; the loop below
    // overwrites their other fields. A failed resolution does not get here and leaves the old
    // entries.
    list.entries.resize(count);
    size_t i = 0;
    for (const addrinfo* entry = result.chain; entry; entry = entry->ai_next, ++i) {
        addrInfo_t& target = list.entries[i];
        target.flags = entry->ai_flags;
        target.family = entry->ai_family;
        target.socketType = entry->ai_socktype;
        target.protocol = entry->ai_protocol;
        target.address.assign(entry->ai_addr, entry->ai_addr ? entry->ai_addrlen : 0);
    }
}

void resolveHost(addrInfoList_t& list, const char* host, const char* service)
{
    resolveHost(list, host, service, AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP, 0);
}

void retryUntil(double totalSeconds, std::function<void()> action, std::function<void()> onRetry)
{
    if (!action || !onRetry)
        throw std::bad_function_call();
    const netSystem& system = netSystemCalls();
    const ULONGLONG start = system.tickCount();
    double delay = 0.5;
    for (;;) {
        try {
            action();
            return;
        } catch (...) {
            // Runs after the final failure too, before the time is checked. If onRetry throws, its
            // exception replaces the action's and ends the loop.
            onRetry();
            if (double(system.tickCount() - start) / 1000.0 > totalSeconds)
                throw;
        }
        // The pause lies outside the try, so an exception from it leaves the loop instead of
        // counting as a failed action.
        system.sleep(delay);
        // The pauses run 0.5, 0.75, 1.125 seconds and so on, until they are held at 10.
        delay = std::min(delay * 1.5, 10.0);
    }
}

} // namespace Nq
