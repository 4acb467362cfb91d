/*
 * Checks the socket layer at three depths: plain operations on fd_set values, the wait loop with a
 * replaced select, and real TCP connections over loopback. In the middle part the fixture points a
 * global at its fake, the fake logs what each select call was given, and the tests compare that
 * log with the expected slices. The loopback tests build their sockets with Listener, Client and
 * Accept in that order, since Client needs the port the listener was bound to and Accept waits for
 * a connection already made. Where two sockets or threads work together, an aborter or a time-out
 * bounds the wait.
 */
#include "nq/net/socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nq/net/netsystem.h"
#include "nq/threads.h"
#include "tests/common/stopwatch.h"

namespace {

// ---- Sets

TEST(FdSet, AddRemoveContainsAndTheLimitOf64)
{
    fd_set set = {};
    EXPECT_EQ(Nq::fdSetOrNull(set), nullptr);
    // The numbers are no open sockets; the set functions only store and compare them. 1000 to 1063
    // makes 64 entries, which fills the array exactly, so the next add meets the limit.
    for (SOCKET s = 1000; s < 1064; ++s)
        Nq::fdSetAdd(set, s);
    EXPECT_EQ(set.fd_count, 64u);
    EXPECT_EQ(Nq::fdSetOrNull(set), &set);
    Nq::fdSetAdd(set, 2000);
    EXPECT_EQ(set.fd_count, 64u) << "a 65th socket is not added";
    EXPECT_FALSE(Nq::fdSetContains(set, 2000));

    Nq::fdSetRemove(set, 1010);
    EXPECT_EQ(set.fd_count, 63u);
    EXPECT_FALSE(Nq::fdSetContains(set, 1010));
    // 1000 sits at index 0, so 1010 was at index 10. After its removal 1011 moves from 11 to 10
    // and the last entry, 1063, from 63 to 62.
    EXPECT_EQ(set.fd_array[10], SOCKET(1011)) << "later entries move down in order";
    EXPECT_EQ(set.fd_array[62], SOCKET(1063));
    Nq::fdSetRemove(set, 1010);
    EXPECT_EQ(set.fd_count, 63u) << "removing an absent socket changes nothing";

    Nq::fdSetAdd(set, 1000);
    EXPECT_EQ(set.fd_count, 63u) << "a socket already present is not added again";
    // With one place free again, the socket refused above now fits: the limit depends on the
    // present count and not on earlier refusals.
    Nq::fdSetAdd(set, 2000);
    EXPECT_EQ(set.fd_count, 64u);
    EXPECT_TRUE(Nq::fdSetContains(set, 2000));
    // A 4-byte count, 4 bytes of padding and 64 handles of 8 bytes give 520. This holds in a
    // 64-bit build with FD_SETSIZE at 64; another limit in one translation unit would change the
    // layout.
    EXPECT_EQ(sizeof(fd_set), 520u);
}

// ---- selectWait through the seam: a select that only counts

struct SelectCall {
    bool read, write, error;  // non-null sets
    long seconds, microseconds;
};

// Script and log in one: a call's place in the log also picks its result. Clearing the calls
// therefore starts the results again from the first one.
struct SelectFake {
    std::vector<SelectCall> calls;
    std::vector<int> results;  // per call; 0 after the list
    SOCKET keepReadable = INVALID_SOCKET;
    Nq::aborter* abortAt = nullptr;
    // Counted from 1, because it is compared with the log's size after the call has been added.
    size_t abortAtCall = 0;
};
// Select is a plain function pointer with no room for a context argument, so the fake reaches its
// state through this global. It must be set before the first wait.
SelectFake* g_select = nullptr;

// Reads the limit without a null test, so selectWait has to pass a timeval even for a wait without
// end.
int WSAAPI FakeSelect(int, fd_set* read, fd_set* write, fd_set* error, const timeval* limit)
{
    SelectFake& fake = *g_select;
    fake.calls.push_back({read != nullptr, write != nullptr, error != nullptr, limit->tv_sec, limit->tv_usec});
    // The signal comes while the call is running, and the call still returns its normal result.
    // Only the next look at the aborter can notice it.
    if (fake.abortAt && fake.calls.size() == fake.abortAtCall)
        fake.abortAt->signal();
    const size_t i = fake.calls.size() - 1;
    const int result = i < fake.results.size() ? fake.results[i] : 0;
    if (result > 0) {
        // Only the readable socket remains.
        if (read) {
            // A count of zero empties the set, as entries beyond the count have no meaning. The
            // one ready socket is then put back, the way select reports its result in the caller's
            // sets.
            read->fd_count = 0;
            Nq::fdSetAdd(*read, fake.keepReadable);
        }
        if (write)
            write->fd_count = 0;
        if (error)
            error->fd_count = 0;
    }
    return result;
}

// Replaces select, and nothing else, in the scope's call table. GoogleTest builds a new fixture
// object for each test, so log, script and sets start empty every time.
class SelectSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_select = &fake;
        scope.calls().select = FakeSelect;
    }
    // The fake ends with the fixture object, so the global must not go on pointing at it.
    void TearDown() override { g_select = nullptr; }

    Nq::netSystemScope scope;
    SelectFake fake;
    Nq::selectSet set;
};

// One wait and what it must turn into: the time asked for, the number of select calls, and the
// timeval that each of these calls receives.
struct SliceCase {
    const char* what;
    bool withAborter;
    double seconds;
    size_t calls;
    long sliceSeconds, sliceMicroseconds;
};

TEST_F(SelectSeam, TimeIsCountedInSlices)
{
    // With an aborter the time is cut into slices of 50 ms and rounded up: 2.5 / 0.05 gives 50
    // calls, and 0.051 gives 2. In the rounding case 1.9999999 must carry into the seconds, giving
    // 2 s and 0 µs instead of a microsecond field of 1000000.
    const SliceCase cases[] = {
        {"no aborter: the whole time in one select", false, 2.5, 1, 2, 500000},
        {"no aborter, no time: one poll", false, 0.0, 1, 0, 0},
        {"no aborter, rounded to the microsecond", false, 1.9999999, 1, 2, 0},
        {"aborter: 50 slices for 2.5 s", true, 2.5, 50, 0, 50000},
        {"aborter, no time: still one slice", true, 0.0, 1, 0, 50000},
        {"aborter, a part of a slice: a whole one", true, 0.01, 1, 0, 50000},
        {"aborter, just over one slice: two", true, 0.051, 2, 0, 50000},
        {"aborter, 0.3 s: six", true, 0.3, 6, 0, 50000},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is empty, so each call returns 0 at once. The loop runs through all its
        // slices without real waiting.
        fake.calls.clear();
        Nq::aborter abort;
        Nq::aborterScope current(c.withAborter ? &abort : nullptr);
        set.addRead(1234);
        EXPECT_FALSE(Nq::selectWait(set, c.seconds));
        ASSERT_EQ(fake.calls.size(), c.calls);
        // The last slice is a full one as well: 0.051 s becomes two times 50000 µs, so a wait with
        // an aborter can last up to one slice longer than asked.
        for (const SelectCall& call : fake.calls) {
            EXPECT_EQ(call.seconds, c.sliceSeconds);
            EXPECT_EQ(call.microseconds, c.sliceMicroseconds);
        }
        EXPECT_TRUE(set.isReadable(1234)) << "the set keeps its input on false";
    }
}

TEST_F(SelectSeam, WithoutLimitOrAborterHourLongSlicesUntilReady)
{
    // Three time-outs and then one ready socket: a wait without limit must go on after a slice has
    // run out, so four calls are expected.
    fake.results = {0, 0, 0, 1};
    fake.keepReadable = 7;
    set.addRead(7);
    set.addRead(8);
    // Puts 7 into the error set too, so that this set is passed and then emptied by the fake.
    // Being readable must not show up as an error.
    set.addError(7);
    EXPECT_TRUE(Nq::selectWait(set, -1));
    ASSERT_EQ(fake.calls.size(), 4u);
    for (const SelectCall& call : fake.calls)
        EXPECT_EQ(call.seconds, 3600);
    EXPECT_TRUE(set.isReadable(7));
    EXPECT_FALSE(set.isReadable(8)) << "only what select reported remains";
    EXPECT_FALSE(set.hasError(7));
}

TEST_F(SelectSeam, EmptySetsGoToSelectAsNull)
{
    // Only the write set has a member, so the two others must arrive as null. Zero time without an
    // aborter makes this a single poll.
    set.addWrite(5);
    Nq::selectWait(set, 0);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_FALSE(fake.calls[0].read);
    EXPECT_TRUE(fake.calls[0].write);
    EXPECT_FALSE(fake.calls[0].error);
}

TEST_F(SelectSeam, AbortBeforeAndDuringTheWait)
{
    Nq::aborter abort;
    Nq::aborterScope current(abort);
    set.addRead(5);
    fake.abortAt = &abort;
    // The fifth call signals and returns 0. The look before a sixth slice then throws, which
    // leaves five calls in the log.
    fake.abortAtCall = 5;
    EXPECT_THROW(Nq::selectWait(set, -1), Nq::user_abort);
    EXPECT_EQ(fake.calls.size(), 5u) << "the aborter is looked at before each slice";

    fake.calls.clear();
    // The aborter is still signalled from the first wait, so even a wait with a limit must throw
    // before its first slice.
    EXPECT_THROW(Nq::selectWait(set, 10), Nq::user_abort);
    EXPECT_TRUE(fake.calls.empty()) << "a signalled aborter: no select at all";
}

TEST_F(SelectSeam, FailuresAndTimeOutsThrow)
{
    set.addRead(5);
    fake.results = {-1};
    try {
        Nq::selectWait(set, 1);
        FAIL();
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "network error");
    }
    // An empty script makes the fake return 0, which is a time-out. The test therefore gets the
    // exception at once, although it asks for one second.
    fake.results.clear();
    try {
        Nq::selectWaitOrThrow(set, 1);
        FAIL();
    } catch (const Nq::network_error_timeout& e) {
        EXPECT_STREQ(e.what(), "network timeout");
    }
}

// ---- Loopback sockets

// A listening socket on the loopback address of the family, port 0.
Nq::socket_t Listener(int family = AF_INET, int backlog = 0x7fffffff)
{
    Nq::socket_t listener;
    listener.open(family, SOCK_STREAM, IPPROTO_TCP);
    if (family == AF_INET) {
        listener.bind(Nq::netAddress::fromDotted("127.0.0.1", 0));
    } else {
        // The zeroed structure leaves the port at 0, so here too the system picks a free one.
        // Callers learn it from localAddress.
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        listener.bind(&address, sizeof(address));
    }
    listener.listen(backlog);
    return listener;
}

// A connected, non-blocking client of the listener.
Nq::socket_t Client(const Nq::socket_t& listener, double timeout = 10.0)
{
    // Taking family and port from the listener's real address lets the same helper serve IPv4 and
    // IPv6.
    const Nq::netAddress target = listener.localAddress();
    Nq::socket_t client;
    client.open(target.family(), SOCK_STREAM, IPPROTO_TCP);
    // Must come before connect: on a blocking socket Winsock's own connect would hold the thread,
    // and the time-out set below could not bound it. The system completes the handshake from the
    // backlog, so this succeeds before anyone calls accept and one thread is enough.
    client.setNonBlocking();
    client.timeout = timeout;
    client.connect(target);
    return client;
}

// Needs a client that has already connected or is about to. It leaves the listener with a time-out
// of 10 s, so a test that wants another value must set it afterwards.
Nq::socket_t Accept(Nq::socket_t& listener, Nq::netAddress* peer = nullptr)
{
    listener.timeout = 10.0;
    // A listening socket counts as readable when a connection is pending, so accept has something
    // to take after this wait.
    listener.wait(true, false);
    Nq::netAddress ignored;
    return Nq::socket_t(listener.accept(peer ? *peer : ignored));
}

TEST(Socket, AcceptedPeerAndLocalAddresses)
{
    Nq::socket_t listener = Listener();
    const uint16_t port = listener.localPort();
    EXPECT_NE(port, 0);
    const auto text = listener.localAddressText();
    EXPECT_EQ(text.first, "127.0.0.1");
    EXPECT_EQ(text.second, std::to_string(port));

    Nq::socket_t client = Client(listener);
    Nq::netAddress peer;
    Nq::socket_t server = Accept(listener, &peer);
    EXPECT_EQ(peer.size, 16u);
    // The address seen by the accepting side must carry the port the system gave the client, so
    // both ends are compared crosswise.
    EXPECT_EQ(peer.toString(), "127.0.0.1:" + std::to_string(client.localPort()));
    EXPECT_TRUE(client.peerAddress().equals(listener.localAddress()));
    EXPECT_TRUE(server.peerAddress().equals(peer));
}

TEST(Socket, IPv6LoopbackAddresses)
{
    Nq::socket_t listener = Listener(AF_INET6);
    const Nq::netAddress local = listener.localAddress();
    EXPECT_EQ(local.size, 28u);
    EXPECT_EQ(local.toString(), "[::1]:" + std::to_string(local.port()));
    EXPECT_THROW(listener.localPort(), Nq::invalid_input) << "localPort is for IPv4";
    EXPECT_EQ(listener.localAddressText().first, "[::1]");

    Nq::socket_t client = Client(listener);
    Nq::netAddress peer;
    Nq::socket_t server = Accept(listener, &peer);
    EXPECT_EQ(peer.size, 28u);
    EXPECT_EQ(peer.toString(), client.localAddress().toString());
}

TEST(Socket, RefusedConnect)
{
    Nq::netAddress target;
    {
        // The listener closes at the end of this block while its address lives on in target, which
        // then names a port where nobody listens.
        Nq::socket_t listener = Listener();
        target = listener.localAddress();
    }
    Nq::socket_t client;
    client.openTcp();
    client.setNonBlocking();
    client.timeout = 10.0;
    try {
        client.connect(target);
        FAIL() << "connected to a closed port";
    } catch (const Nq::network_error_connect& e) {
        // A search limited to position 0 is a test for the prefix, so a code in parentheses may
        // follow.
        EXPECT_EQ(std::string(e.what()).rfind("could not connect: network error", 0), 0u) << e.what();
    }
}

TEST(Socket, ConnectTimeOut)
{
    // Backlog 0 takes one connection that nobody accepts; the next one hangs in its handshake.
    Nq::socket_t listener = Listener(AF_INET, 0);
    // Fills the only place in the backlog and has to stay open to the end, or the second
    // connection could go through.
    Nq::socket_t first = Client(listener);
    Nq::socket_t second;
    second.openTcp();
    second.setNonBlocking();
    second.timeout = 1.0;
    Stopwatch clock;
    try {
        second.connect(listener.localAddress());
        FAIL() << "the second connection went through";
    } catch (const Nq::network_error_connect& e) {
        EXPECT_STREQ(e.what(), "could not connect: network timeout");
    }
    // The text shows that the time-out ended the attempt; the clock shows that it did not end too
    // early.
    EXPECT_GE(clock.seconds(), 1.0 - TickSlack);
}

TEST(Socket, AnAbortIsNoConnectError)
{
    Nq::socket_t listener = Listener();
    Nq::socket_t client;
    client.openTcp();
    client.setNonBlocking();
    Nq::aborter abort;
    abort.signal();
    // The abort must come out as user_abort itself and not be wrapped into a connect error, or
    // callers would report a cancelled connect as a network failure.
    EXPECT_THROW(Nq::runWithAborter(&abort, [&] { client.connect(listener.localAddress()); }), Nq::user_abort);

    // Signalled while the connect waits.
    Nq::socket_t full = Listener(AF_INET, 0);
    Nq::socket_t first = Client(full);
    Nq::socket_t second;
    second.openTcp();
    second.setNonBlocking();
    // Still signalled from the first half; without the reset the connect would throw at once and
    // the waiting would go untested.
    abort.reset();
    Nq::threadEx signaller;
    signaller.start([&] {
        Sleep(200);
        abort.signal();
    });
    Stopwatch clock;
    EXPECT_THROW(Nq::runWithAborter(&abort, [&] { second.connect(full.localAddress()); }), Nq::user_abort);
    EXPECT_LT(clock.seconds(), 20.0);
}

TEST(Socket, WinsockFailuresCarryTheirCode)
{
    // Never opened, so bind hands Winsock an invalid handle, and the code of that failure must
    // appear in the text.
    Nq::socket_t closed;
    try {
        closed.bind(Nq::netAddress::fromDotted("127.0.0.1", 0));
        FAIL();
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "network error (10038)") << "not a socket";
    }
    Nq::socket_t first = Listener();
    Nq::socket_t second;
    second.openTcp();
    try {
        second.bind(first.localAddress());
        FAIL();
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "network error (10048)") << "address in use";
    }
    try {
        // The socket is open but neither bound nor listening after the failed bind, so accept has
        // to fail.
        second.accept();
        FAIL();
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "network error") << "a failed accept has no code";
    }
}

TEST(Socket, OptionsReadBack)
{
    Nq::socket_t socket;
    socket.openTcp();
    struct {
        void (Nq::socket_t::*set)(bool);
        int level, option;
    } const options[] = {
        {&Nq::socket_t::setNoDelay, IPPROTO_TCP, TCP_NODELAY},
        {&Nq::socket_t::setReuseAddress, SOL_SOCKET, SO_REUSEADDR},
    };
    for (const auto& o : options) {
        // On comes first and then off, so a setter that ignores its argument fails in one of the
        // two passes.
        for (bool on : {true, false}) {
            (socket.*o.set)(on);
            int value = 0;  // Windows writes TCP_NODELAY as one byte
            // Getsockopt writes the size it used back into length, so both variables start anew in
            // each pass. A zeroed value also keeps the test against 0 right when only one byte is
            // written.
            int length = sizeof(value);
            ASSERT_EQ(getsockopt(socket.handle, o.level, o.option, reinterpret_cast<char*>(&value), &length), 0);
            EXPECT_EQ(value != 0, on) << o.option;
        }
    }
    const int size = 12345;
    socket.setOption(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // SO_RCVBUF takes an int, so a length of one byte is refused and setOption has to turn that
    // into an exception.
    EXPECT_THROW(socket.setOption(SOL_SOCKET, SO_RCVBUF, &size, 1), Nq::network_error);
}

TEST(Socket, CloseOfAClosedRecordMakesNoWinsockCall)
{
    Nq::socket_t socket;
    socket.openTcp();
    const SOCKET handle = socket.handle;
    socket.close();
    EXPECT_EQ(socket.handle, INVALID_SOCKET);
    // A marker in the thread's last error: a Winsock call on the invalid handle would fail and
    // replace it, so finding it unchanged shows that no such call was made.
    WSASetLastError(0xBEEF);
    socket.close();
    socket.shutdown(SD_BOTH);
    EXPECT_EQ(WSAGetLastError(), 0xBEEF);
    int type = 0, length = sizeof(type);
    EXPECT_NE(getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length), 0)
        << "the first close closed the socket";
}

TEST(Socket, OpenMoveAndRelease)
{
    Nq::socket_t socket = Listener();
    // Taken before open gives the object another handle, because afterwards the listener's address
    // can no longer be asked for.
    const Nq::netAddress listening = socket.localAddress();
    const SOCKET second = socket.open(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(socket.handle, second);
    Nq::socket_t client;
    client.openTcp();
    client.setNonBlocking();
    client.timeout = 10;
    EXPECT_THROW(client.connect(listening), Nq::network_error_connect) << "open closed the listener before";

    socket.timeout = 3.0;
    Nq::socket_t moved(std::move(socket));
    EXPECT_EQ(socket.handle, INVALID_SOCKET);
    EXPECT_EQ(moved.handle, second);
    EXPECT_EQ(moved.timeout, 3.0);
    // Release gives up the handle without closing it, and from here on the caller owns it. The
    // next object adopts it, so it has exactly one owner again.
    const SOCKET released = moved.release();
    EXPECT_FALSE(moved.isOpen());
    Nq::socket_t adopted(released);
    EXPECT_EQ(adopted.handle, second);
}

// Two ends of one loopback connection. The client must connect before Accept runs, and the
// listener stays open beside the pair.
class ConnectedPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = Listener();
        client = Client(listener);
        server = Accept(listener);
    }

    Nq::socket_t listener, client, server;
};

TEST_F(ConnectedPair, CanReadWithAndWithoutAborter)
{
    // Twenty looks take less time than ten slices of waiting.
    Stopwatch clock;
    // If each look waited one slice of 50 ms, the loop would take a full second, twice the bound
    // below.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(client.canRead());
    EXPECT_LT(clock.seconds(), 0.5) << "no waiting without an aborter";
    EXPECT_TRUE(client.canWrite());

    Nq::aborter abort;
    {
        Nq::aborterScope current(abort);
        clock.restart();
        EXPECT_FALSE(client.canRead());
        EXPECT_GE(clock.seconds(), 0.05 - TickSlack) << "one slice with an aborter";
        abort.signal();
        EXPECT_THROW(client.canRead(), Nq::user_abort);
        EXPECT_THROW(client.canWrite(), Nq::user_abort);
        EXPECT_THROW(client.checkConnection(), Nq::user_abort);
    }
    // The scope has ended, so the signalled aborter no longer affects the calls that follow.
    ASSERT_EQ(send(server.handle, "x", 1, 0), 1);
    client.timeout = 10;
    EXPECT_EQ(client.wait(true, false), 1);
    EXPECT_TRUE(client.canRead());
    // The result is a sum of bits, 1 for readable and 2 for writable. The byte has not been
    // received yet and the send buffer has room, so both are set.
    EXPECT_EQ(client.wait(true, true), 3);
    EXPECT_NO_THROW(client.checkConnection());
}

TEST_F(ConnectedPair, WaitsEndByTimeOutDataOrAbort)
{
    client.timeout = 0.2;
    Stopwatch clock;
    EXPECT_THROW(client.wait(true, false), Nq::network_error_timeout);
    EXPECT_GE(clock.seconds(), 0.2 - TickSlack);

    client.timeout = -1;
    Nq::threadEx sender;
    sender.start([&] {
        Sleep(100);
        send(server.handle, "y", 1, 0);
    });
    EXPECT_EQ(client.wait(true, false), 1);
    sender.join();
    char byte;
    // Takes the byte out again. Left in the buffer, it would make the last wait return at once
    // instead of staying until the abort.
    ASSERT_EQ(recv(client.handle, &byte, 1, 0), 1);

    Nq::aborter abort;
    Nq::threadEx signaller;
    signaller.start([&] {
        Sleep(100);
        abort.signal();
    });
    clock.restart();
    // The time-out is still -1 and no data is coming, so only the signal can end this wait.
    EXPECT_THROW(Nq::runWithAborter(&abort, [&] { client.wait(true, false); }), Nq::user_abort);
    EXPECT_LT(clock.seconds(), 20.0);
}

TEST(ConnectError, TextOfTheCaughtException)
{
    try {
        // The prefix goes before the whole original text, so the Winsock code in parentheses is
        // kept.
        Nq::rethrowAsConnectError(Nq::network_error("network error (10049)"));
    } catch (const Nq::network_error_connect& e) {
        EXPECT_STREQ(e.what(), "could not connect: network error (10049)");
    }
}

TEST(WinsockStartup, ClassStartsAndCleansUp)
{
    {
        Nq::winsockStartup started;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        // Closed inside the block, because the clean-up at its end may be the last one of the
        // process.
        closesocket(s);
    }
}

} // namespace
