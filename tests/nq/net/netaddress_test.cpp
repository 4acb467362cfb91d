/*
 * Checks socket address blocks, the listing of the machine's own addresses, host resolution and
 * the retry loop. Byte blocks built by the helpers at the top are wrapped in GuardedAddress, so
 * that reading beyond their end faults. The adapter and resolver tests replace system calls
 * through a netSystemScope: SetUp points a global at the fixture's fake and installs plain
 * functions that read and update it. The resolver fake also supplies the clock, which moves when
 * the code pauses or yields, so long time-outs pass without waiting. The last tests use the
 * system's own calls with numeric or loopback addresses.
 */
#include "nq/net/netaddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nq/net/netsystem.h"
#include "nq/threads.h"
#include "tests/common/guardedcopy.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the address and port in host order and stores both in network order, as sockets expect.
// The structure starts zeroed, so its padding is defined and blocks can be compared byte by byte.
Bytes Ipv4Bytes(uint32_t value, uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(value);
    const auto* p = reinterpret_cast<const uint8_t*>(&address);
    return Bytes(p, p + sizeof(address));
}

// Groups are stored high byte first: 0x2001 becomes 0x20, 0x01. Fewer than eight leave the rest
// zero, so an empty list gives the all-zero address; more than eight would write beyond the 16
// address bytes.
Bytes Ipv6Bytes(std::initializer_list<uint16_t> groups, uint16_t port)
{
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    int i = 0;
    for (uint16_t group : groups) {
        address.sin6_addr.s6_addr[2 * i] = uint8_t(group >> 8);
        address.sin6_addr.s6_addr[2 * i + 1] = uint8_t(group);
        ++i;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&address);
    return Bytes(p, p + sizeof(address));
}

// A block of the given family field and size (the rest zero).
Bytes FamilyBlock(uint16_t family, size_t size)
{
    Bytes bytes(size, 0);
    // A block too short for the family field stays as it is. Otherwise the low byte goes first,
    // the order in which a little-endian machine reads the 16-bit field.
    if (size >= 2) {
        bytes[0] = uint8_t(family);
        bytes[1] = uint8_t(family >> 8);
    }
    return bytes;
}

// The parameters are unsigned 32-bit so that shifting an octet of 128 or more by 24 stays defined.
// Ip(10, 0, 0, 7) is 0x0A000007, in host order.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// An address whose bytes end right before a no-access page: a read past them faults.
class GuardedAddress {
public:
    explicit GuardedAddress(const Bytes& bytes) : m_copy(bytes)
    {
        // The address borrows the copy's memory rather than holding its own. The cast is needed
        // because data is a pointer to non-const bytes.
        address.data = const_cast<uint8_t*>(m_copy.data());
        address.size = m_copy.size();
    }
    ~GuardedAddress()
    {
        // Detaches the borrowed bytes first. Members are destroyed in reverse order, so m_copy is
        // gone before address is, and address must not refer to its memory by then.
        address.data = nullptr;
        address.size = 0;
    }

    Nq::netAddress address;

private:
    GuardedCopy m_copy;
};

// ---- Text forms

struct TextCase {
    const char* what;
    Bytes bytes;
    const char* text;
};

TEST(NetAddress, TextForms)
{
    // The longest run of zero groups becomes "::", and the first wins a tie. For 1,0,2,0,0,0,3,4
    // the run of three at index 3 beats the single zero at index 1, giving 1:0:2::3:4. A port of 0
    // is left out. Family and size must fit together exactly, 16 bytes for IPv4 and 28 for IPv6; a
    // mismatch is described in the text instead of thrown, and a block under 16 bytes reports
    // family 0.
    const TextCase cases[] = {
        {"IPv4 without port", Ipv4Bytes(Ip(10, 0, 0, 7), 0), "10.0.0.7"},
        {"IPv4 with port", Ipv4Bytes(Ip(10, 0, 0, 7), 8080), "10.0.0.7:8080"},
        {"IPv4 highest", Ipv4Bytes(0xFFFFFFFF, 65535), "255.255.255.255:65535"},
        {"IPv6 loopback with port", Ipv6Bytes({0, 0, 0, 0, 0, 0, 0, 1}, 443), "[::1]:443"},
        {"IPv6 all zero", Ipv6Bytes({}, 0), "[::]"},
        {"two runs of two: the first", Ipv6Bytes({0x2001, 0x470, 0, 0, 1, 0, 0, 1}, 0), "[2001:470::1:0:0:1]"},
        {"the longer run later", Ipv6Bytes({1, 0, 2, 0, 0, 0, 3, 4}, 0), "[1:0:2::3:4]"},
        {"one zero group", Ipv6Bytes({1, 0, 2, 3, 4, 5, 6, 7}, 0), "[1::2:3:4:5:6:7]"},
        {"no zero group", Ipv6Bytes({1, 2, 3, 4, 5, 6, 7, 8}, 0), "[1:2:3:4:5:6:7:8]"},
        {"run at the start", Ipv6Bytes({0, 0, 1, 2, 3, 4, 5, 6}, 0), "[::1:2:3:4:5:6]"},
        {"run at the end", Ipv6Bytes({1, 0, 0, 0, 0, 0, 0, 0}, 0), "[1::]"},
        {"lower-case hex without leading zeros", Ipv6Bytes({0x2001, 0xdb8, 0xABCD, 0x12, 0, 0, 0, 0xff00}, 80),
         "[2001:db8:abcd:12::ff00]:80"},
        {"family 23 in 16 bytes", FamilyBlock(AF_INET6, 16), "invalid address, 16 bytes"},
        {"family 2 in 28 bytes", FamilyBlock(AF_INET, 28), "invalid address, 28 bytes"},
        {"family 23 in 27 bytes", FamilyBlock(AF_INET6, 27), "invalid address, 27 bytes"},
        {"family 17", FamilyBlock(17, 16), "[AF=17]"},
        {"shorter than 16 bytes", FamilyBlock(AF_INET, 15), "[AF=0]"},
        {"two bytes", FamilyBlock(AF_INET, 2), "[AF=0]"},
        {"empty", Bytes(), "[AF=0]"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedAddress guarded(c.bytes);
        EXPECT_EQ(guarded.address.toString(), c.text);
    }
}

TEST(NetAddress, HostPortTextRefusesWhatToStringExplains)
{
    // One block for each kind of misfit: right family with the wrong size, unknown family, and too
    // short. toString still describes them, and serves here as the failure message.
    for (const Bytes& bytes : {FamilyBlock(AF_INET6, 16), FamilyBlock(17, 16), FamilyBlock(AF_INET, 8)}) {
        GuardedAddress guarded(bytes);
        EXPECT_THROW(guarded.address.hostPortText(), Nq::invalid_input) << guarded.address.toString();
    }
}

TEST(NetAddress, SplitGivesHostAndPort)
{
    // Unlike the text form, the split pair spells out a port of 0. An IPv6 host keeps its
    // brackets.
    struct {
        Bytes bytes;
        const char* host;
        const char* port;
    } const cases[] = {
        {Ipv4Bytes(Ip(10, 0, 0, 7), 8080), "10.0.0.7", "8080"},
        {Ipv4Bytes(Ip(10, 0, 0, 7), 0), "10.0.0.7", "0"},
        {Ipv6Bytes({0, 0, 0, 0, 0, 0, 0, 1}, 443), "[::1]", "443"},
    };
    for (const auto& c : cases) {
        GuardedAddress guarded(c.bytes);
        const auto parts = guarded.address.split();
        EXPECT_EQ(parts.first, c.host);
        EXPECT_EQ(parts.second, c.port);
        EXPECT_EQ(guarded.address.port(), std::stoi(c.port)) << "the address itself keeps its port";
    }
    // Twelve bytes are too few for an IPv4 address, and split throws rather than hand back a
    // description as the host.
    GuardedAddress shortBlock(FamilyBlock(AF_INET, 12));
    EXPECT_THROW(shortBlock.address.split(), Nq::invalid_input);
}

// ---- Values and accessors

TEST(NetAddress, BuildersAndAccessors)
{
    const Nq::netAddress any = Nq::netAddress::any();
    EXPECT_EQ(any.size, 16u);
    EXPECT_EQ(any.family(), AF_INET);
    EXPECT_TRUE(any.isAny());
    EXPECT_EQ(any.port(), 0);

    Nq::netAddress a = Nq::netAddress::fromIPv4(Ip(192, 168, 1, 5));
    EXPECT_EQ(a.ipv4Value(), Ip(192, 168, 1, 5));
    EXPECT_FALSE(a.isAny());
    a.setPort(8080);
    EXPECT_EQ(a.port(), 8080);
    // 8080 is 0x1F90. The port follows the two family bytes, so its high byte is at index 2.
    EXPECT_EQ(a.data[2], 0x1F) << "network order inside the bytes";
    EXPECT_EQ(a.data[3], 0x90);
    EXPECT_TRUE(a.equals(Nq::netAddress::fromDotted("192.168.1.5", 8080)));
    EXPECT_FALSE(a.equals(Nq::netAddress::fromDotted("192.168.1.5", 8081)));
    // The first 15 bytes are identical, so this comparison can fail on the size alone.
    EXPECT_FALSE(a.equals(Nq::netAddress(a.data, 15)));

    EXPECT_TRUE(Nq::netAddress::fromDotted("127.0.0.1", 1).isLoopback());
    EXPECT_FALSE(Nq::netAddress::fromDotted("127.0.0.2", 1).isLoopback()) << "only 127.0.0.1 itself";

    // A bad text does not throw at this level: the caller gets an address with all bits set and
    // has to tell the failure from that, while family and port are filled in as usual.
    const sockaddr_in bad = Nq::makeSockaddrIn("not an address", 80);
    EXPECT_EQ(bad.sin_family, AF_INET);
    EXPECT_EQ(bad.sin_addr.s_addr, 0xFFFFFFFFu) << "inet_addr's failure value";
    EXPECT_EQ(ntohs(bad.sin_port), 80);

    const Nq::addrInfo_t info = Nq::addrInfo_t::fromDotted("10.1.2.3");
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(info.family, AF_INET);
    EXPECT_EQ(info.socketType, SOCK_STREAM);
    EXPECT_EQ(info.protocol, IPPROTO_TCP);
    EXPECT_EQ(info.toString(), "10.1.2.3");
    EXPECT_TRUE(info.name.empty());
}

TEST(NetAddress, AccessorsRefuseBlocksThatDoNotFit)
{
    // The port can be read here although the IPv4 accessors refuse the block, because sockaddr_in
    // and sockaddr_in6 both keep the port at offset 2.
    GuardedAddress ipv6(Ipv6Bytes({0, 0, 0, 0, 0, 0, 0, 1}, 443));
    EXPECT_THROW(ipv6.address.ipv4Value(), Nq::invalid_input);
    EXPECT_THROW(ipv6.address.isLoopback(), Nq::invalid_input);
    EXPECT_THROW(ipv6.address.isAny(), Nq::invalid_input);
    EXPECT_FALSE(ipv6.address.isPrivate()) << "isPrivate answers false instead";
    EXPECT_EQ(ipv6.address.port(), 443);

    // One byte short of the smallest accepted block. family() answers 0 where the other accessors
    // throw, so it can be asked before the size is known to fit.
    GuardedAddress shortBlock(FamilyBlock(AF_INET, 15));
    EXPECT_EQ(shortBlock.address.family(), 0);
    EXPECT_THROW(shortBlock.address.port(), Nq::invalid_input);
    EXPECT_THROW(shortBlock.address.setPort(1), Nq::invalid_input);
    EXPECT_THROW(shortBlock.address.ipv4Value(), Nq::invalid_input);
    // Only the message is checked here. Should nothing be thrown, this block would pass silently,
    // which is why the EXPECT_THROW above is needed as well.
    try {
        shortBlock.address.ipv4Value();
    } catch (const Nq::invalid_input& e) {
        EXPECT_STREQ(e.what(), "invalid input");
    }
    GuardedAddress longBlock(FamilyBlock(AF_INET, 28));
    EXPECT_THROW(longBlock.address.ipv4Value(), Nq::invalid_input) << "exactly 16 bytes";
}

TEST(NetAddress, ParseIPv4)
{
    struct {
        const char* text;
        bool ok;
        uint32_t value;
    } const cases[] = {
        {"10.0.0.1", true, Ip(10, 0, 0, 1)},
        {"0.0.0.0", true, 0},
        {"192.168.255.254", true, Ip(192, 168, 255, 254)},
        {"255.255.255.255", false, 0},
        {"", false, 0},
        {"abc", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4x", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The added 1 copies the terminator too, so the guarded bytes end with it and a parser
        // that reads on behind the text faults.
        GuardedCopy text(std::string(c.text, std::strlen(c.text) + 1));
        // A recognisable start value shows whether a failed parse wrote to the output.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(Nq::tryParseIPv4(text.text(), value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEF) << "left alone on failure";
        if (c.ok) {
            EXPECT_EQ(Nq::parseIPv4(text.text()), c.value);
        } else {
            EXPECT_THROW(Nq::parseIPv4(text.text()), Nq::invalid_input);
        }
    }
}

TEST(NetAddress, PrivateRangesBothSidesOfEachBound)
{
    struct {
        const char* text;
        bool isPrivate;
    } const cases[] = {
        {"192.167.255.255", false}, {"192.168.0.0", true},     {"192.168.255.255", true},
        {"192.169.0.0", false},     {"172.15.255.255", false}, {"172.16.0.0", true},
        {"172.31.255.255", true},   {"172.32.0.0", false},     {"9.255.255.255", false},
        {"10.0.0.0", true},         {"10.255.255.255", true},  {"11.0.0.0", false},
        {"169.253.255.255", false}, {"169.254.0.0", true},     {"169.254.10.1", true},
        {"169.254.255.255", true},  {"169.255.0.0", false},    {"169.154.10.1", false},
        {"127.0.0.1", true},        {"127.0.0.0", false},      {"127.0.0.2", false},
        {"8.8.8.8", false},         {"0.0.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Nq::isPrivateIPv4(Nq::parseIPv4(c.text)), c.isPrivate);
        EXPECT_EQ(Nq::netAddress::fromDotted(c.text, 80).isPrivate(), c.isPrivate);
    }
}

TEST(NetAddress, CommonOctets)
{
    struct {
        uint32_t a, b;
        int score;
    } const cases[] = {
        {Ip(10, 1, 2, 3), Ip(10, 1, 2, 3), 4},     {Ip(10, 1, 2, 3), Ip(10, 1, 2, 4), 3},
        {Ip(192, 168, 1, 5), Ip(192, 168, 1, 77), 3}, {Ip(10, 1, 0, 0), Ip(10, 2, 0, 0), 1},
        {Ip(10, 0, 0, 1), Ip(11, 0, 0, 1), 0},     {0, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Nq::commonOctets(c.a, c.b), c.score);
        EXPECT_EQ(Nq::commonOctets(c.b, c.a), c.score);
    }
}

TEST(NetAddress, ListBuilders)
{
    Nq::addrInfoList_t list;
    // The default matters to resolveHost, which takes its time limit from the list.
    EXPECT_EQ(list.timeout, 1.0);
    list.entries.push_back(Nq::addrInfo_t::fromDotted("10.0.0.1"));
    // Appending leaves the existing entry in place, whereas setLoopback and setAny below replace
    // the whole list.
    list.addLoopback();
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1].toString(), "127.0.0.1");
    EXPECT_EQ(list.entries[1].socketType, SOCK_STREAM);
    EXPECT_EQ(list.entries[1].protocol, IPPROTO_TCP);
    list.setLoopback();
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].toString(), "127.0.0.1");
    list.setAny();
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_TRUE(list.entries[0].address.isAny());
}

TEST(NetAddress, WinsockErrorText)
{
    try {
        Nq::throwSocketError(10061);
        FAIL();
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "network error (10061)");
    }
    EXPECT_TRUE(Nq::isWouldBlock(10035));
    EXPECT_FALSE(Nq::isWouldBlock(10036));
    // The last error is kept per thread by Winsock, so it is set and read back on this thread with
    // no socket call between.
    WSASetLastError(10054);
    EXPECT_EQ(Nq::lastSocketError(), 10054);
}

// ---- Adapter lists through the seam

struct FakeAdapter {
    std::string name;
    std::vector<Bytes> addresses;
};

struct AdapterFake {
    std::vector<FakeAdapter> adapters;
    ULONG failure = NO_ERROR;  // returned instead of a list when set
    int extraOverflows = 0;    // ERROR_BUFFER_OVERFLOW this many times even when the buffer is large enough
    int calls = 0;
    std::vector<ULONG> families;
    std::vector<ULONG> sizesOffered;
};
// The replaced system call is a plain function without a context argument, so it reaches the
// test's data through this pointer. It is valid from SetUp to TearDown.
AdapterFake* g_adapters = nullptr;

// Rounds up to a multiple of 8, so that 13 becomes 16 and 16 stays 16. The records hold pointers
// and need that alignment when packed one after another.
size_t AlignUp(size_t n)
{
    return (n + 7) & ~size_t(7);
}

// Imitates the system's protocol: a buffer that is too small gets ERROR_BUFFER_OVERFLOW and the
// needed size, a large enough one gets linked records whose names and addresses lie in the same
// buffer. The family is noted but does not filter the addresses.
ULONG WINAPI FakeGetAdaptersAddresses(ULONG family, ULONG, void*, IP_ADAPTER_ADDRESSES* buffer, ULONG* size)
{
    AdapterFake& fake = *g_adapters;
    ++fake.calls;
    fake.families.push_back(family);
    fake.sizesOffered.push_back(*size);
    if (fake.failure != NO_ERROR)
        return fake.failure;
    if (fake.adapters.empty())
        return ERROR_NO_DATA;
    // This sum has to mirror the steps by which p advances below. If one changes without the
    // other, the records run past the size the caller was told to provide.
    size_t needed = 0;
    for (const FakeAdapter& adapter : fake.adapters) {
        needed += AlignUp(sizeof(IP_ADAPTER_ADDRESSES)) + AlignUp(adapter.name.size() + 1);
        for (const Bytes& address : adapter.addresses)
            needed += AlignUp(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + AlignUp(address.size());
    }
    // A forced overflow uses up one count even when the buffer was too small anyway, so
    // extraOverflows = 3 means exactly three refusals and not three more.
    if (fake.extraOverflows > 0 || *size < needed) {
        if (fake.extraOverflows > 0)
            --fake.extraOverflows;
        *size = ULONG(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(buffer);
    // Zeroing ends both linked lists, since a Next that is not set later stays null, and it leaves
    // FirstUnicastAddress null for an adapter without addresses.
    std::memset(p, 0, needed);
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const FakeAdapter& adapter : fake.adapters) {
        auto* record = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(p);
        p += AlignUp(sizeof(IP_ADAPTER_ADDRESSES));
        record->Length = sizeof(IP_ADAPTER_ADDRESSES);
        // The name lies in the buffer behind its record, so a caller that keeps it longer than the
        // buffer has to copy it.
        record->AdapterName = reinterpret_cast<char*>(p);
        std::memcpy(p, adapter.name.c_str(), adapter.name.size() + 1);
        p += AlignUp(adapter.name.size() + 1);
        // Starts over with each adapter: null means the first address hangs on the record itself,
        // later ones on the address before them.
        IP_ADAPTER_UNICAST_ADDRESS* previousAddress = nullptr;
        for (const Bytes& address : adapter.addresses) {
            auto* unicast = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(p);
            p += AlignUp(sizeof(IP_ADAPTER_UNICAST_ADDRESS));
            std::memcpy(p, address.data(), address.size());
            unicast->Address.lpSockaddr = reinterpret_cast<sockaddr*>(p);
            unicast->Address.iSockaddrLength = INT(address.size());
            p += AlignUp(address.size());
            (previousAddress ? previousAddress->Next : record->FirstUnicastAddress) = unicast;
            previousAddress = unicast;
        }
        (previous ? previous->Next : buffer) = record;
        previous = record;
    }
    return NO_ERROR;
}

class AdapterSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake must be reachable before its function is installed, since that function
        // dereferences the pointer without a check.
        g_adapters = &fake;
        scope.calls().getAdaptersAddresses = FakeGetAdaptersAddresses;
    }
    void TearDown() override { g_adapters = nullptr; }

    // Gives each address an adapter of its own, named adapter1, adapter2 and so on. An empty list
    // leaves no adapters, which the fake reports as ERROR_NO_DATA.
    void Machine(std::initializer_list<const char*> addresses)
    {
        fake.adapters.clear();
        int n = 0;
        for (const char* text : addresses)
            fake.adapters.push_back({"adapter" + std::to_string(++n), {Ipv4Bytes(Nq::parseIPv4(text), 0)}});
    }

    Nq::netSystemScope scope;
    AdapterFake fake;
};

std::vector<std::string> Texts(const std::vector<Nq::addrInfo_t>& entries)
{
    std::vector<std::string> texts;
    for (const Nq::addrInfo_t& entry : entries)
        texts.push_back(entry.toString());
    return texts;
}

TEST_F(AdapterSeam, EntriesFollowAdaptersAndCarryTheirNames)
{
    // The three entries do not stand for three adapters: the first adapter gives two, the second
    // one, and the third has no address and gives none. An empty adapter name is carried over as
    // it is.
    fake.adapters = {{"{first}", {Ipv4Bytes(Ip(10, 1, 2, 3), 0), Ipv6Bytes({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 0)}},
                     {"", {Ipv4Bytes(Ip(127, 0, 0, 1), 0)}},
                     {"{third}", {}}};
    const std::vector<Nq::addrInfo_t> entries = Nq::getAdapterAddresses(AF_UNSPEC);
    EXPECT_EQ(Texts(entries), (std::vector<std::string>{"10.1.2.3", "[fe80::1]", "127.0.0.1"}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "{first}");
    EXPECT_EQ(entries[1].name, "{first}");
    EXPECT_EQ(entries[1].family, AF_INET6);
    EXPECT_EQ(entries[1].address.size, 28u);
    EXPECT_EQ(entries[2].name, "");
    for (const Nq::addrInfo_t& entry : entries) {
        EXPECT_EQ(entry.flags, 0);
        EXPECT_EQ(entry.socketType, SOCK_STREAM);
        EXPECT_EQ(entry.protocol, IPPROTO_TCP);
    }
    EXPECT_EQ(fake.families, (std::vector<ULONG>{AF_UNSPEC}));
    EXPECT_EQ(fake.sizesOffered, (std::vector<ULONG>{16384})) << "one call into a first buffer of 16384 bytes";

    // The fake ignores the family, so the same entries come back. What is checked is that the list
    // gets filled and the requested family reaches the system call.
    Nq::addrInfoList_t list;
    Nq::localAddresses(AF_INET, list);
    EXPECT_EQ(Texts(list.entries), Texts(entries));
    EXPECT_EQ(fake.families.back(), ULONG(AF_INET));
}

TEST_F(AdapterSeam, GrowsTheBufferAndTriesUpToThreeTimesMore)
{
    // More than 16384 bytes of records: one overflow, then the size the system asked for.
    FakeAdapter big{"big", {}};
    for (int i = 0; i < 300; ++i)
        big.addresses.push_back(Ipv4Bytes(Ip(10, 0, i / 256, i % 256), 0));
    fake.adapters = {big};
    EXPECT_EQ(Nq::getAdapterAddresses(AF_INET).size(), 300u);
    ASSERT_EQ(fake.calls, 2);
    EXPECT_GT(fake.sizesOffered[1], 16384u);

    // A list that keeps growing between the calls: three more tries, then the error.
    Machine({"10.0.0.1"});
    // The count goes on from the first part of the test, so it is reset. Three refusals and one
    // success make four calls.
    fake.calls = 0;
    fake.extraOverflows = 3;
    EXPECT_EQ(Nq::getAdapterAddresses(AF_INET).size(), 1u);
    EXPECT_EQ(fake.calls, 4);
    fake.calls = 0;
    // Now the fourth call is refused as well. No fifth is made and the overflow ends as a network
    // error.
    fake.extraOverflows = 4;
    EXPECT_THROW(Nq::getAdapterAddresses(AF_INET), Nq::network_error);
    EXPECT_EQ(fake.calls, 4);
}

TEST_F(AdapterSeam, NoDataIsAnEmptyListAndOtherFailuresThrow)
{
    // The same answer has three outcomes: the plain listing is empty, the private listing throws a
    // network error, and localAddressFor throws a runtime error with its own message.
    fake.failure = ERROR_NO_DATA;
    EXPECT_TRUE(Nq::getAdapterAddresses(AF_INET).empty());
    EXPECT_THROW(Nq::listPrivateIPv4Addresses(AF_INET), Nq::network_error);
    try {
        Nq::localAddressFor(Nq::netAddress::fromDotted("192.168.1.77", 0));
        FAIL();
    } catch (const Nq::network_error&) {
        // This handler has to come before the one for std::runtime_error, which would also take a
        // network error derived from it and hide the difference.
        FAIL() << "no list is no network error here";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Machine not connected to a network");
    }

    fake.failure = ERROR_INVALID_PARAMETER;
    try {
        Nq::getAdapterAddresses(AF_INET);
        FAIL();
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "network error");
    }
}

TEST_F(AdapterSeam, PrivateAddressesInRangeOrder)
{
    Machine({"10.1.2.3", "8.8.8.8", "192.168.1.5", "127.0.0.1", "169.254.3.4", "172.20.0.9", "10.9.9.9",
             "192.168.7.7"});
    // An IPv6 address among the adapters must be passed over, not make the listing throw.
    fake.adapters[1].addresses.push_back(Ipv6Bytes({0, 0, 0, 0, 0, 0, 0, 1}, 0));
    const std::vector<Nq::addrInfo_t> list = Nq::listPrivateIPv4Addresses(AF_INET);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"192.168.1.5", "192.168.7.7", "172.20.0.9", "10.1.2.3",
                                                     "10.9.9.9", "169.254.3.4"}));
    EXPECT_EQ(list[0].name, "adapter3");
    EXPECT_EQ(Nq::firstPrivateIPv4Address(AF_INET).toString(), "192.168.1.5");

    Machine({"10.1.2.3", "192.168.1.5", "172.20.0.9"});
    EXPECT_EQ(Texts(Nq::listPrivateIPv4Addresses(AF_INET)),
              (std::vector<std::string>{"192.168.1.5", "172.20.0.9", "10.1.2.3"}));

    Machine({"127.0.0.1", "8.8.8.8"});
    EXPECT_THROW(Nq::listPrivateIPv4Addresses(AF_INET), Nq::network_error) << "loopback and public only";
    Machine({});
    EXPECT_THROW(Nq::listPrivateIPv4Addresses(AF_INET), Nq::network_error);
}

TEST_F(AdapterSeam, LocalAddressForAPeer)
{
    struct {
        std::initializer_list<const char*> machine;
        const char* peer;
        const char* chosen;
    } const cases[] = {
        {{"10.0.0.2", "192.168.1.5"}, "192.168.1.77", "192.168.1.5"},
        {{"10.0.0.2", "192.168.1.5"}, "8.8.8.8", "10.0.0.2"},
        {{"127.0.0.1", "10.0.0.2", "192.168.1.5"}, "8.8.8.8", "10.0.0.2"},
        {{"127.0.0.1", "10.0.0.2"}, "0.0.0.0", "10.0.0.2"},
        {{"10.0.1.1", "10.0.2.2", "10.0.3.3"}, "10.0.9.9", "10.0.1.1"},  // a tie: the first
        {{"10.0.1.1", "10.1.0.1", "10.0.3.3"}, "10.0.3.4", "10.0.3.3"},  // the highest score
        {{"192.168.1.5", "127.0.0.1"}, "127.0.0.9", "127.0.0.1"},        // 127/8 is scored like others
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        Machine(c.machine);
        EXPECT_EQ(Nq::localAddressFor(Nq::netAddress::fromDotted(c.peer, 0)).toString(), c.chosen);
        EXPECT_EQ(fake.families.back(), ULONG(AF_INET));
    }

    fake.calls = 0;
    EXPECT_EQ(Nq::localAddressFor(Nq::netAddress::fromDotted("127.0.0.1", 5000)).toString(), "127.0.0.1");
    EXPECT_EQ(fake.calls, 0) << "a loopback peer needs no list";

    // A loopback address that shares no octet with the peer is no candidate even when it is the
    // only one, so the machine counts as not connected.
    Machine({"127.0.0.1"});
    EXPECT_THROW(Nq::localAddressFor(Nq::netAddress::fromDotted("192.168.1.77", 0)), std::runtime_error);
}

// ---- Resolution and retry through the seam

struct ResolverFake {
    std::vector<int> failures;  // results of the first calls; success afterwards
    std::vector<Bytes> chain;   // what a success returns (empty: a null chain)
    size_t calls = 0;
    int frees = 0;
    addrinfo hints = {};
    std::vector<double> sleeps;
    int yields = 0;
    // Milliseconds on a clock that moves when the code under test pauses or yields. The real time
    // a test takes has no influence on the time-outs.
    ULONGLONG now = 100000;
    // When set, the pause with the number abortAfterPauses signals this aborter, which places an
    // abort at an exact point in a retry sequence.
    Nq::aborter* abortAtPause = nullptr;
    size_t abortAfterPauses = 0;
};
ResolverFake* g_resolver = nullptr;

int WSAAPI FakeGetaddrinfo(const char*, const char*, const addrinfo* hints, addrinfo** result)
{
    ResolverFake& fake = *g_resolver;
    // The hints are copied because the test looks at them after the call, when the caller's
    // structure may be gone.
    fake.hints = *hints;
    *result = nullptr;
    // The call number picks the result: with two failures listed, calls 0 and 1 fail and call 2
    // succeeds. A failing call leaves the result null.
    const size_t call = fake.calls++;
    if (call < fake.failures.size())
        return fake.failures[call];
    addrinfo* previous = nullptr;
    for (const Bytes& bytes : fake.chain) {
        auto* entry = new addrinfo();
        entry->ai_flags = 0x400;
        // The family is inferred from the size, so blocks in the chain have to be proper 16-byte
        // IPv4 or 28-byte IPv6 addresses.
        entry->ai_family = bytes.size() == 16 ? AF_INET : AF_INET6;
        entry->ai_socktype = SOCK_STREAM;
        entry->ai_protocol = IPPROTO_TCP;
        entry->ai_addrlen = bytes.size();
        // Allocated as an array of bytes, and FakeFreeaddrinfo has to release it as the same type.
        entry->ai_addr = reinterpret_cast<sockaddr*>(new uint8_t[bytes.size()]);
        std::memcpy(entry->ai_addr, bytes.data(), bytes.size());
        (previous ? previous->ai_next : *result) = entry;
        previous = entry;
    }
    return 0;
}

void WSAAPI FakeFreeaddrinfo(addrinfo* chain)
{
    ++g_resolver->frees;
    while (chain) {
        // The link is read before its node is deleted.
        addrinfo* next = chain->ai_next;
        delete[] reinterpret_cast<uint8_t*>(chain->ai_addr);
        delete chain;
        chain = next;
    }
}

void FakePause(double seconds)
{
    ResolverFake& fake = *g_resolver;
    fake.sleeps.push_back(seconds);
    // The half rounds to the nearest millisecond: 1.6875 s moves the clock by 1688, where plain
    // truncation would give 1687.
    fake.now += ULONGLONG(seconds * 1000 + 0.5);
    // Testing for equality signals once. The exception then leaves through this function into the
    // retry loop, as it would from a real pause.
    if (fake.abortAtPause && fake.sleeps.size() == fake.abortAfterPauses) {
        fake.abortAtPause->signal();
        Nq::sleep(seconds);  // the real pause sees the aborter
    }
}

void FakeYield()
{
    ++g_resolver->yields;
    // Each yield must cost time. Without this step a loop that waits by yielding would see the
    // clock stand still and not end.
    g_resolver->now += 1;
}

ULONGLONG WINAPI FakeTick()
{
    return g_resolver->now;
}

class ResolverSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_resolver = &fake;
        // Resolver, release, both kinds of pause and the clock are replaced together, because the
        // retry tests need the pauses to move the same clock that the time limit is measured by.
        scope.calls().getaddrinfo = FakeGetaddrinfo;
        scope.calls().freeaddrinfo = FakeFreeaddrinfo;
        scope.calls().sleep = FakePause;
        scope.calls().yield = FakeYield;
        scope.calls().tickCount = FakeTick;
    }
    void TearDown() override { g_resolver = nullptr; }

    Nq::netSystemScope scope;
    ResolverFake fake;
    Nq::addrInfoList_t list;
};

TEST_F(ResolverSeam, FillsEntriesInChainOrderKeepingNames)
{
    fake.chain = {Ipv4Bytes(Ip(10, 0, 0, 1), 80), Ipv6Bytes({0, 0, 0, 0, 0, 0, 0, 1}, 80),
                  Ipv4Bytes(Ip(10, 0, 0, 2), 80)};
    // Two old entries meet a chain of three: the first two are overwritten in place, which keeps
    // their names, and the third is appended without one.
    list.entries.resize(2);
    list.entries[0].name = "kept";
    list.entries[0].address = Nq::netAddress::fromIPv4(1);
    // The old block has 16 bytes like the new IPv4 address. The pointer must stay the same
    // although the vector may move its entries when it grows to three.
    const uint8_t* sameSize = list.entries[0].address.data;
    list.entries[1].name = "also kept";
    // Family, socket type, protocol and flags are left to their defaults, which the hints checked
    // below reveal.
    Nq::resolveHost(list, "host", "80");
    EXPECT_EQ(Texts(list.entries), (std::vector<std::string>{"10.0.0.1:80", "[::1]:80", "10.0.0.2:80"}));
    EXPECT_EQ(list.entries[0].name, "kept");
    EXPECT_EQ(list.entries[1].name, "also kept");
    EXPECT_EQ(list.entries[2].name, "");
    EXPECT_EQ(list.entries[0].address.data, sameSize) << "a block of the same size is reused";
    EXPECT_EQ(list.entries[1].family, AF_INET6);
    EXPECT_EQ(list.entries[1].flags, 0x400);
    EXPECT_EQ(fake.frees, 1);
    EXPECT_EQ(fake.hints.ai_family, AF_UNSPEC);
    EXPECT_EQ(fake.hints.ai_socktype, SOCK_STREAM);
    EXPECT_EQ(fake.hints.ai_protocol, IPPROTO_TCP);
    EXPECT_EQ(fake.hints.ai_flags, 0);

    fake.calls = 0;
    // A shorter chain cuts the list down to one entry, and that entry still keeps its name.
    fake.chain = {Ipv4Bytes(Ip(10, 0, 0, 9), 0)};
    Nq::resolveHost(list, "host", nullptr, AF_INET, SOCK_DGRAM, IPPROTO_UDP, AI_PASSIVE);
    EXPECT_EQ(Texts(list.entries), (std::vector<std::string>{"10.0.0.9"}));
    EXPECT_EQ(list.entries[0].name, "kept");
    EXPECT_EQ(fake.hints.ai_family, AF_INET);
    EXPECT_EQ(fake.hints.ai_socktype, SOCK_DGRAM);
    EXPECT_EQ(fake.hints.ai_protocol, IPPROTO_UDP);
    EXPECT_EQ(fake.hints.ai_flags, AI_PASSIVE);
}

TEST_F(ResolverSeam, AnEmptyChainIsANetworkError)
{
    // The fake's chain is empty, so the call succeeds with a null result. The error has to come
    // before the old entries are touched.
    list.entries.resize(1);
    list.entries[0].name = "untouched";
    EXPECT_THROW(Nq::resolveHost(list, "host", "80"), Nq::network_error);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].name, "untouched");
}

struct TemporaryCase {
    const char* what;
    double timeout;
    // Zero means the number is not checked, as for the rows with millisecond pauses, where the
    // yields are bounded instead.
    size_t attempts;  // getaddrinfo calls until it gave up
    size_t sleeps;    // 0.5 s pauses
    int minYields, maxYields;
};

TEST_F(ResolverSeam, TemporaryFailuresUnderEachTimeoutClass)
{
    const TemporaryCase cases[] = {
        {"no time at all: the first failure ends it", 0.0, 1, 0, 0, 0},
        // 1 ms pauses until more than 0.5 s have passed since the first failure.
        {"up to a second: shortest pauses", 0.5, 0, 0, 500, 502},
        {"a second exactly: shortest pauses", 1.0, 0, 0, 1000, 1002},
        // 0.5 s pauses: failures at 0, 0.5 ... 5.5 s; the one at 5.5 s is the first past 5 s.
        {"longer: half-second pauses", 5.0, 12, 11, 0, 0},
    };
    for (const TemporaryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The assignment resets the object in place, so g_resolver still points at it.
        fake = ResolverFake();
        // More failures than a row can use up, about 1000 at most. A success would end the loop
        // without the expected time-out.
        fake.failures.assign(5000, WSATRY_AGAIN);
        fake.chain = {Ipv4Bytes(Ip(10, 0, 0, 1), 0)};
        list.timeout = c.timeout;
        try {
            Nq::resolveHost(list, "host", "80");
            FAIL() << "no time-out";
        } catch (const Nq::network_error_timeout& e) {
            EXPECT_STREQ(e.what(), "network timeout");
        }
        // Twelve attempts belong to eleven pauses, because no pause follows the failure that ends
        // the loop.
        if (c.attempts) {
            EXPECT_EQ(fake.calls, c.attempts);
        }
        EXPECT_EQ(fake.sleeps.size(), c.sleeps);
        for (double s : fake.sleeps)
            EXPECT_EQ(s, 0.5);
        EXPECT_GE(fake.yields, c.minYields);
        EXPECT_LE(fake.yields, c.maxYields);
        // A failed call returns no chain, so there must be nothing to release.
        EXPECT_EQ(fake.frees, 0);
    }
}

TEST_F(ResolverSeam, WithoutALimitTemporaryFailuresAreTriedUntilTheyPass)
{
    // Forty pauses of half a second make 20 s, far beyond the limits in the table above. A
    // negative timeout must not be taken for one that has already run out.
    fake.failures.assign(40, WSATRY_AGAIN);
    fake.chain = {Ipv4Bytes(Ip(10, 0, 0, 1), 0)};
    list.timeout = -1;
    Nq::resolveHost(list, "host", "80");
    EXPECT_EQ(fake.calls, 41u);
    EXPECT_EQ(fake.sleeps, std::vector<double>(40, 0.5));
    EXPECT_EQ(Texts(list.entries), (std::vector<std::string>{"10.0.0.1"}));
}

TEST_F(ResolverSeam, PermanentFailuresEndAtOnce)
{
    // The second sequence starts with a temporary failure, to show that a permanent one also ends
    // a retry already under way: one call for the first sequence, two for the second.
    for (const std::vector<int>& failures : {std::vector<int>{WSAHOST_NOT_FOUND}, std::vector<int>{WSATRY_AGAIN,
                                                                                                   WSANO_DATA}}) {
        fake = ResolverFake();
        fake.failures = failures;
        list.timeout = 5.0;
        try {
            Nq::resolveHost(list, "no.such.host", "80");
            FAIL();
        } catch (const Nq::network_error_timeout&) {
            FAIL() << "a permanent failure is no time-out";
        } catch (const Nq::network_error& e) {
            EXPECT_STREQ(e.what(), "network error");
        }
        EXPECT_EQ(fake.calls, failures.size());
    }
}

TEST_F(ResolverSeam, AnAbortEndsTheRetries)
{
    Nq::aborter abort;
    Nq::aborterScope current(abort);
    // Enough failures that the abort, not a success, has to end the loop, since the timeout of -1
    // sets no limit.
    fake.failures.assign(100, WSATRY_AGAIN);
    fake.abortAtPause = &abort;
    fake.abortAfterPauses = 3;
    list.timeout = -1;
    EXPECT_THROW(Nq::resolveHost(list, "host", "80"), Nq::user_abort);
    EXPECT_EQ(fake.calls, 3u) << "no attempt after the aborted pause";

    // The new fake has no failures and an empty chain, so an attempt made in spite of the signal
    // would show as a network error instead of an abort.
    fake = ResolverFake();
    abort.signal();
    EXPECT_THROW(Nq::resolveHost(list, "host", "80"), Nq::user_abort);
    EXPECT_EQ(fake.calls, 0u) << "an aborter signalled before stops the first attempt";
}

// Carries the attempt number so that a test can tell the last failure from earlier ones, and that
// the exception kept its own type on the way out.
struct ActionFailure : std::runtime_error {
    explicit ActionFailure(int n) : std::runtime_error("action failed"), attempt(n) {}
    int attempt;
};

TEST_F(ResolverSeam, RetryUntilPausesGrowAndTheLastFailureIsRethrown)
{
    // The pauses start at 0.5 s and grow by half. After five they add up to about 6.6 s, so a
    // sixth is still taken, and the failure behind that one is thrown on.
    int actions = 0, retries = 0;
    try {
        Nq::retryUntil(
            10.0, [&] { throw ActionFailure(++actions); }, [&] { ++retries; });
        FAIL();
    } catch (const ActionFailure& failure) {
        EXPECT_EQ(failure.attempt, actions) << "the action's own exception, the last one";
    }
    // Pauses 0.5, 0.75 ... add up to 10.39 s after six; the seventh failure is past 10 s.
    EXPECT_EQ(fake.sleeps, (std::vector<double>{0.5, 0.75, 1.125, 1.6875, 2.53125, 3.796875}));
    EXPECT_EQ(actions, 7);
    EXPECT_EQ(retries, 7) << "on-retry after every failure, the last too";
}

TEST_F(ResolverSeam, RetryUntilPausesStopGrowingAtTenSeconds)
{
    // Uses std::logic_error where the other tests throw std::runtime_error types, so retrying is
    // not tied to one family of exceptions.
    EXPECT_THROW(Nq::retryUntil(
                     120.0, [] { throw std::logic_error("always"); }, [] {}),
                 std::logic_error);
    // The ninth pause is the first that the limit cuts, from about 12.8 s to 10 s. More than
    // twelve pauses make sure the loop below covers both the growth and the constant part.
    ASSERT_GT(fake.sleeps.size(), 12u);
    for (size_t i = 1; i < fake.sleeps.size(); ++i)
        EXPECT_EQ(fake.sleeps[i], std::min(fake.sleeps[i - 1] * 1.5, 10.0)) << i;
    EXPECT_EQ(fake.sleeps.back(), 10.0);
}

TEST_F(ResolverSeam, RetryUntilReturnsOnceTheActionSucceeds)
{
    int actions = 0, retries = 0;
    // Two failures give two pauses and two on-retry calls. The third run succeeds, so neither
    // happens again.
    Nq::retryUntil(
        10.0,
        [&] {
            if (++actions < 3)
                throw std::runtime_error("not yet");
        },
        [&] { ++retries; });
    EXPECT_EQ(actions, 3);
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(fake.sleeps, (std::vector<double>{0.5, 0.75}));

    fake.sleeps.clear();
    actions = 0;
    // A limit of zero still allows the first attempt; it would forbid a second.
    Nq::retryUntil(
        0.0, [&] { ++actions; }, [] {});
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(ResolverSeam, RetryUntilEndsWithAnAbortInAPause)
{
    Nq::aborter abort;
    Nq::aborterScope current(abort);
    fake.abortAtPause = &abort;
    fake.abortAfterPauses = 2;
    int actions = 0;
    // The abort comes in the second pause, so a third action is not run. It reaches the caller as
    // user_abort, not as the last ActionFailure.
    EXPECT_THROW(Nq::retryUntil(
                     60.0, [&] { throw ActionFailure(++actions); }, [] {}),
                 Nq::user_abort);
    EXPECT_EQ(actions, 2);
}

TEST_F(ResolverSeam, RetryUntilRefusesEmptyCallables)
{
    EXPECT_THROW(Nq::retryUntil(1.0, std::function<void()>(), [] {}), std::bad_function_call);
    // The action would succeed at once and on-retry would not be needed, yet the empty callable is
    // refused. Both are thus checked regardless of whether they get called.
    EXPECT_THROW(Nq::retryUntil(1.0, [] {}, std::function<void()>()), std::bad_function_call);
}

// ---- The system's own resolver and names (numeric hosts only: nothing leaves the machine)

TEST(NetResolve, NumericHosts)
{
    Nq::addrInfoList_t list;
    // No system call is replaced here, so this goes through the real resolver. A numeric host
    // needs no name lookup.
    Nq::resolveHost(list, "127.0.0.1", "8080");
    ASSERT_FALSE(list.entries.empty());
    for (const Nq::addrInfo_t& entry : list.entries) {
        EXPECT_EQ(entry.toString(), "127.0.0.1:8080");
        EXPECT_EQ(entry.family, AF_INET);
        EXPECT_EQ(entry.socketType, SOCK_STREAM);
    }
    // The list is reused, so entries from the IPv4 answer must not survive in front of the new
    // one.
    Nq::resolveHost(list, "::1", "443");
    ASSERT_FALSE(list.entries.empty());
    EXPECT_EQ(list.entries[0].toString(), "[::1]:443");
    EXPECT_EQ(list.entries[0].family, AF_INET6);
}

TEST(NetResolve, ReverseLookupOfLoopback)
{
    // The name itself depends on the machine, so the test asks for a non-empty one without an
    // embedded zero byte, as would appear if a whole fixed-size buffer were returned.
    const std::string name = Nq::netAddress::fromDotted("127.0.0.1", 0).hostName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(NetResolve, TheMachineListsItsLoopbackAddress)
{
    bool loopback = false;
    // The loopback address may appear at any position, so the loop looks through the entire list
    // instead of at a fixed index.
    for (const Nq::addrInfo_t& entry : Nq::getAdapterAddresses(AF_UNSPEC))
        loopback = loopback || entry.toString() == "127.0.0.1";
    EXPECT_TRUE(loopback);
}

} // namespace
