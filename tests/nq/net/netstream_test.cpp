/*
 * Exercises Nq::netStream and its wrapper Nq::netStreamSecure, mostly over real loopback
 * connections to an echo or canned peer. The wrapper keeps the actual stream in inner, and connect
 * picks that stream by its flags, so the wrapper tests check what reaches it: time-outs, callbacks
 * and the chosen type. Tests that need particular resolver results replace getaddrinfo through a
 * netSystemScope and point g_entries at their own list before they connect. Many failures are
 * checked by message text, where a nested cause follows its outer message after a colon.
 */
#include "nq/net/netstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nq/net/netsystem.h"
#include "nq/net/tls_schannel.h"
#include "tests/common/peerlauncher.h"
#include "tests/common/thrown.h"

namespace {

std::string Port(const PeerLauncher& peer)
{
    return std::to_string(peer.Port());
}

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
std::string FreePort()
{
    // Port 0 lets the system pick an unused port, which localPort then reports. The probe is bound
    // but never listens.
    Nq::socket_t probe;
    probe.openTcp();
    probe.bind(Nq::netAddress::fromDotted("127.0.0.1", 0));
    return std::to_string(probe.localPort());
}

// Reads up to length bytes and cuts the text to the count that read returned, so a connection that
// ends early gives a shorter string and the comparison fails visibly instead of matching padding.
std::string ReadExactText(Nq::streamIn& stream, size_t length)
{
    std::string text(length, '\0');
    const size_t got = stream.read(&text[0], length);
    text.resize(got);
    return text;
}

// ---- netStreamSecure without a connection

void ExpectNoConnection(Nq::netStreamSecure& stream)
{
    // Shared by the fresh and the closed stream, which must behave alike. Calls that need a socket
    // throw; waits, shutdown, setNoDelay and checkConnection must return quietly, since an
    // exception from them here would fail the test.
    char byte = 0;
    EXPECT_FALSE(stream.isOpen());
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { stream.read(&byte, 1); }, [&] { stream.readSome(&byte, 1); },
             [&] { stream.readSomeWait(&byte, 1); }, [&] { stream.socket(); },
             [&] { static_cast<const Nq::netStreamSecure&>(stream).socket(); }, [&] { stream.write(&byte, 1); },
             [&] { stream.writeSome(&byte, 1); }, [&] { stream.readExact(&byte, 1); }})
        EXPECT_EQ(ThrownText<std::runtime_error>(use), "Socket not open");
    stream.write(&byte, 0);  // nothing to write: no check
    stream.waitRead();
    stream.waitWrite();
    stream.shutdown(2);
    stream.setNoDelay(true);
    stream.checkConnection();
    EXPECT_FALSE(stream.canRead());
    EXPECT_FALSE(stream.canWrite());
    EXPECT_FALSE(stream.isKindOf(Nq::tlsStreamType));
    Nq::netStreamSecure other;
    // Starting TLS has its own message, different from the "Socket not open" of the reads and
    // writes. The other stream is unconnected too, so only the state of the target stream decides
    // here.
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { stream.startTlsClient("localhost"); }), "Not connected");
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { stream.startTlsReusing("localhost", other); }), "Not connected");
}

TEST(NetStreamSecure, FreshStreamHasNoConnection)
{
    Nq::netStreamSecure stream;
    EXPECT_EQ(stream.timeout, 0.0);
    ExpectNoConnection(stream);
    stream.setTimeout(4.0);
    EXPECT_EQ(stream.timeout, 4.0) << "kept for the next connection";
}

TEST(NetStreamSecure, ClosedStreamHasNoConnection)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    Nq::netStreamSecure stream;
    stream.connect("127.0.0.1", Port(echo).c_str(), 0);
    EXPECT_TRUE(stream.isOpen());
    stream.close();
    ExpectNoConnection(stream);
}

TEST(NetStreamSecure, ConnectFlagsChooseTheStream)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    // Flags 0 and connectPlain must both give a netStream as inner; the echo round trip then shows
    // that the wrapper really passes data through it.
    for (int flags : {0, int(Nq::connectPlain)}) {
        SCOPED_TRACE(flags);
        Nq::netStreamSecure stream;
        stream.connect("127.0.0.1", Port(echo).c_str(), flags);
        EXPECT_NE(dynamic_cast<Nq::netStream*>(stream.inner.get()), nullptr);
        stream.write("ping", 4);
        EXPECT_EQ(ReadExactText(stream, 4), "ping");
        EXPECT_TRUE(stream.canWrite());
        EXPECT_NE(stream.socket(), nullptr);
    }
    // TLS makes the provider's TLS stream (its handshake with an echo fails, being TLS).
    Nq::netStreamSecure stream;
    // Set before connect so that a handshake that stalls ends in an exception rather than hanging
    // the test.
    stream.setTimeout(10.0);
    EXPECT_THROW(stream.connect("localhost", Port(echo).c_str(), Nq::connectTls), std::exception);
    // inner stays in place after the failed connect, which is what lets the test look at its type.
    // The assertion guards the dereference on the next line.
    ASSERT_NE(stream.inner, nullptr);
    EXPECT_TRUE(stream.inner->isKindOf(Nq::tlsStreamType));

    // A plain stream refuses TLS.
    Nq::netStream plain;
    EXPECT_EQ(ThrownText<Nq::not_implemented>([&] { plain.connect("127.0.0.1", Port(echo).c_str(), 1); }),
              "not implemented");
}

TEST(NetStreamSecure, TimeoutIsHandedOnWhenPositive)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    Nq::netStreamSecure stream;
    stream.connect("127.0.0.1", Port(echo).c_str(), 0);
    // The two classes mark "no limit" differently: the wrapper's default is 0.0, the socket's is
    // -1.0. Only a positive wrapper value replaces the latter.
    EXPECT_EQ(stream.socket()->timeout, -1.0) << "a time-out of 0 leaves the inner stream without a limit";

    stream.setTimeout(30.0);
    EXPECT_EQ(stream.socket()->timeout, 30.0) << "forwarded to the connection";
    // Connecting again on the same object makes a new connection, so the 30.0 seen afterwards must
    // come from the value the wrapper stored.
    stream.connect("127.0.0.1", Port(echo).c_str(), Nq::connectPlain);
    EXPECT_EQ(stream.socket()->timeout, 30.0) << "handed to the new connection";

    // A wait on the connection ends after the time-out.
    stream.setTimeout(0.3);
    char byte;
    // Nothing was written, so the echo has nothing to send back and the read can only end through
    // the 0.3 limit.
    EXPECT_THROW(stream.read(&byte, 1), Nq::network_error_timeout);
}

TEST(NetStreamSecure, SocketCallbacksInOrderFromTheNextConnect)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    // Declared before the stream because the callbacks keep a reference to it. The loop's name is
    // captured by value, since that variable is gone when connect runs the callbacks.
    std::vector<std::string> calls;
    Nq::netStreamSecure stream;
    for (const char* name : {"a", "b"})
        stream.addSocketCallback([&calls, name](Nq::socket_t& s, int status) {
            EXPECT_TRUE(s.isOpen());
            s.setNoDelay(true);
            calls.push_back(std::string(name) + std::to_string(status));
        });
    stream.connect("127.0.0.1", Port(echo).c_str(), 0);
    // Every callback runs for status 1 before any runs for status 2, in order of registration: a1,
    // b1, then a2, b2, not a1, a2, b1, b2.
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));

    calls.clear();
    // Added while a connection is open, so it must stay silent during the following write and read
    // and first run at the next connect, after a and b.
    stream.addSocketCallback([&calls](Nq::socket_t&, int status) { calls.push_back("c" + std::to_string(status)); });
    stream.write("x", 1);
    EXPECT_EQ(ReadExactText(stream, 1), "x");
    EXPECT_TRUE(calls.empty()) << "the connection that exists is not told";
    stream.connect("127.0.0.1", Port(echo).c_str(), Nq::connectPlain);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "c2"}));

    // The TLS stream takes no callbacks.
    EXPECT_EQ(ThrownText<Nq::not_implemented>([&] { stream.connect("localhost", Port(echo).c_str(), 1); }),
              "not implemented");

    // An empty callback of a plain stream.
    Nq::netStream plain;
    // Adding an empty callback is accepted; calling it during connect raises
    // std::bad_function_call, which reaches the caller.
    plain.addSocketCallback(Nq::socketCallback());
    EXPECT_THROW(plain.connect("127.0.0.1", Port(echo).c_str(), 0), std::bad_function_call);
}

TEST(NetStreamSecure, TlsFlagsHook)
{
    Nq::netStreamSecure stream;
    EXPECT_FALSE(stream.tlsFlagsFor("a.test"));
    std::vector<std::string> asked;
    // The hook decides per host, and its answer is stored in tlsFlags: relaxed.test gives 1, so
    // tlsFlagsFor returns true, while strict.test gives 0 and false. asked shows one hook call per
    // query.
    stream.tlsFlagsHook = [&asked](const char* host) -> uint8_t {
        asked.push_back(host);
        return std::strcmp(host, "relaxed.test") == 0 ? 1 : 0;
    };
    EXPECT_TRUE(stream.tlsFlagsFor("relaxed.test"));
    EXPECT_EQ(stream.tlsFlags, 1);
    EXPECT_FALSE(stream.tlsFlagsFor("strict.test"));
    EXPECT_EQ(asked, (std::vector<std::string>{"relaxed.test", "strict.test"}));
    stream.tlsFlagsHook = nullptr;
    // Any nonzero stored value counts as true, not just 1.
    stream.tlsFlags = 5;
    EXPECT_TRUE(stream.tlsFlagsFor("any.test")) << "the stored answer counts without a hook";
}

// ---- Connecting

TEST(NetStream, RefusedConnection)
{
    Nq::netStream stream;
    const std::string port = FreePort();
    try {
        stream.connect("127.0.0.1", port.c_str(), 0);
        ADD_FAILURE() << "connected to a port where nothing listens";
    } catch (const Nq::network_error_connect& error) {
        const std::string text = error.what();
        // Tests for a prefix: rfind with start position 0 can only match at the beginning. The
        // text after the three nested connect messages is left open.
        EXPECT_EQ(text.rfind("could not connect: could not connect: could not connect: network error", 0), 0u)
            << text;
    }
}

// A resolver that answers with fixed entries.
struct FakeEntries {
    // The infos entries point into v6 and v4 and link to each other, so none of the three vectors
    // may grow or be copied once BuildEntries has filled them.
    std::vector<sockaddr_in6> v6;
    std::vector<sockaddr_in> v4;
    std::vector<addrinfo> infos;
};
// getaddrinfo has no parameter for caller data, so the fake finds its entries through this
// pointer. It must be set before a connect that uses the fake.
FakeEntries* g_entries = nullptr;

int WSAAPI FakeGetaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result)
{
    *result = g_entries->infos.empty() ? nullptr : &g_entries->infos[0];
    // Reports success even for an empty list, where the result is null.
    return 0;
}

// Frees nothing, because the nodes belong to the vectors in FakeEntries.
void WSAAPI FakeFreeaddrinfo(addrinfo*) {}

// The entries in order: "6" ::1, "4" 127.0.0.1, "u" a family that is neither; each with the port.
void BuildEntries(FakeEntries& entries, const std::string& kinds, uint16_t port)
{
    // Reserving up front keeps push_back from moving the elements, which would leave the ai_addr
    // pointers taken below dangling.
    entries.v6.reserve(kinds.size());
    entries.v4.reserve(kinds.size());
    for (char kind : kinds) {
        addrinfo info = {};
        info.ai_socktype = SOCK_STREAM;
        info.ai_protocol = IPPROTO_TCP;
        if (kind == '6') {
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            a.sin6_addr.s6_addr[15] = 1;
            entries.v6.push_back(a);
            info.ai_family = AF_INET6;
            info.ai_addr = reinterpret_cast<sockaddr*>(&entries.v6.back());
            info.ai_addrlen = sizeof(sockaddr_in6);
        } else {
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            entries.v4.push_back(a);
            // Any kind but '6' and '4' still carries valid IPv4 bytes, so only the family value
            // can make the connecting code pass it over.
            info.ai_family = kind == '4' ? AF_INET : 1;
            info.ai_addr = reinterpret_cast<sockaddr*>(&entries.v4.back());
            info.ai_addrlen = sizeof(sockaddr_in);
        }
        entries.infos.push_back(info);
    }
    // Links are made only after all pushes, since infos was not reserved and may have moved while
    // growing. For "64" one link is set, from the IPv6 entry to the IPv4 one; the last ai_next
    // stays null from the zero initialisation. Writing i + 1 < size avoids the unsigned wrap of
    // size - 1 on an empty list.
    for (size_t i = 0; i + 1 < entries.infos.size(); ++i)
        entries.infos[i].ai_next = &entries.infos[i + 1];
}

TEST(NetStream, SecondAddressAfterARefusingFirst)
{
    PeerLauncher echo;  // on 127.0.0.1 only: ::1 refuses its port
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    FakeEntries entries;
    BuildEntries(entries, "64", uint16_t(echo.Port()));
    g_entries = &entries;
    Nq::netSystemScope scope;
    scope.calls().getaddrinfo = FakeGetaddrinfo;
    scope.calls().freeaddrinfo = FakeFreeaddrinfo;

    Nq::netStream stream;
    Nq::addrInfo_t used;
    // The IPv6 entry comes first and is refused, so success depends on moving on to the second.
    // used reports the address that finally connected.
    stream.connectTo("dual.test", Port(echo).c_str(), &used);
    EXPECT_EQ(used.family, AF_INET);
    EXPECT_EQ(used.address.toString(), "127.0.0.1:" + Port(echo));
    stream.write("ok", 2);
    EXPECT_EQ(ReadExactText(stream, 2), "ok");
}

TEST(NetStream, NoAddressToTry)
{
    FakeEntries entries;
    BuildEntries(entries, "u", 80);
    g_entries = &entries;
    Nq::netSystemScope scope;
    scope.calls().getaddrinfo = FakeGetaddrinfo;
    scope.calls().freeaddrinfo = FakeFreeaddrinfo;
    Nq::netStream stream;
    // With no usable entry there was no attempt and so no cause, and the message stands alone. The
    // direct attempt below does fail in the network layer and gets ": network error" appended.
    EXPECT_EQ(ThrownText<Nq::network_error_connect>([&] { stream.connect("odd.test", "80", 0); }),
              "could not connect");

    // An entry without address bytes.
    Nq::addrInfo_t empty;
    empty.family = AF_INET;
    empty.socketType = SOCK_STREAM;
    empty.protocol = IPPROTO_TCP;
    EXPECT_EQ(ThrownText<Nq::network_error_connect>([&] { stream.connectAddress(empty); }),
              "could not connect: network error");
}

// ---- Reading and writing

TEST(NetStream, ReadUntilLengthOrClose)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    auto stream = std::make_shared<Nq::netStream>();
    stream->connect("127.0.0.1", Port(echo).c_str(), 0);
    stream->write("0123456789", 10);
    // Takes 4 of the 10 echoed bytes; the other 6 must still be there for the read after the
    // shutdown.
    EXPECT_EQ(ReadExactText(*stream, 4), "0123");
    stream->shutdown(SD_SEND);  // the echo ends the connection after the rest
    EXPECT_EQ(ReadExactText(*stream, 100), "456789") << "read returns what came before the close";
    char byte;
    // At the end of the stream readSome returns 0 instead of throwing, and checkConnection accepts
    // that state too.
    EXPECT_EQ(stream->readSome(&byte, 1), 0u);
    stream->checkConnection();
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    stream->checkConnection();  // no socket: nothing to check
}

TEST(NetStream, WriteSomeSendsAtMost16384)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    Nq::netStream stream;
    stream.connect("127.0.0.1", Port(echo).c_str(), 0);
    // Far larger than the limit of 16384, so the upper bound is really put to the test. The amount
    // sent may be smaller, hence the range and the comparison with just that prefix.
    const std::string data(100000, 'w');
    const size_t sent = stream.writeSome(data.data(), data.size());
    EXPECT_GT(sent, 0u);
    EXPECT_LE(sent, 16384u);
    EXPECT_EQ(ReadExactText(stream, sent), data.substr(0, sent)) << "what writeSome reported went out";
}

TEST(NetStream, WriteUntilReadableStopsWhenThePeerAnswers)
{
    PeerLauncher canned;  // answers the first bytes, then reads and drops the rest
    ASSERT_TRUE(canned.Start("canned", {"--hex", "48545450", "--stay"})) << canned.Error();
    // 32 << 20 is 33554432 bytes, large enough that a write which ignored the answer would show up
    // as a full count.
    const std::string body(32 << 20, 'b');

    Nq::netStream stream;
    stream.sock.timeout = 30.0;
    stream.connect("127.0.0.1", Port(canned).c_str(), 0);
    EXPECT_EQ(stream.writeUntilReadable(body.data(), 0), 0u);
    stream.write("GET", 3);
    // Waits until the answer is readable before the body is started; without this the stop would
    // depend on timing.
    ASSERT_EQ(stream.sock.wait(true, false), 1);
    const size_t written = stream.writeUntilReadable(body.data(), body.size());
    EXPECT_LT(written, body.size()) << "the answer was there: the body stops";
    // Stopping must not consume the answer: all 4 bytes are still there to read.
    EXPECT_EQ(ReadExactText(stream, 4), "HTTP");

    // The connection that callers hold writes the whole body all the same.
    Nq::netStreamSecure secure;
    secure.setTimeout(30.0);
    secure.connect("127.0.0.1", Port(canned).c_str(), 0);
    secure.write("GET", 3);
    secure.waitRead();
    // Here the answer is readable as well, yet all 1048576 bytes are written. The peer keeps
    // reading and dropping, so the write can finish.
    EXPECT_EQ(secure.writeUntilReadable(body.data(), 1 << 20), size_t(1) << 20);
    EXPECT_EQ(ReadExactText(secure, 4), "HTTP");
}

TEST(NetStream, ListenAndAccept)
{
    Nq::netStream server;
    EXPECT_EQ(ThrownText<Nq::network_error>([&] { server.listenAndAccept(Nq::netAddress()); }), "network error");

    const std::string port = FreePort();
    // An exception that left the thread function would end the whole process, so it is stored here
    // and looked at only after the join.
    std::exception_ptr failure;
    std::thread accepting([&] {
        try {
            server.listenAndAccept(Nq::netAddress::fromDotted("127.0.0.1", uint16_t(std::stoi(port))));
            server.write("hello", 5);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    Nq::netStream client;
    client.sock.timeout = 10.0;
    bool connected = false;
    // The accepting thread may not be listening yet, so a refused connect is retried, up to 100
    // times with 50 ms between, about 5 seconds of sleeping. Other exceptions are not caught.
    for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
        try {
            client.connect("127.0.0.1", port.c_str(), 0);
            connected = true;
        } catch (const Nq::network_error_connect&) {
            Sleep(50);
        }
    }
    ASSERT_TRUE(connected);
    EXPECT_EQ(ReadExactText(client, 5), "hello");
    // Joining first makes it safe to read failure and to use server from this thread.
    accepting.join();
    ASSERT_FALSE(failure);
    client.write("back", 4);
    server.sock.timeout = 10.0;
    EXPECT_EQ(ReadExactText(server, 4), "back");
    // The accepted connection lives in server itself and keeps the port that was listened on.
    EXPECT_EQ(server.sock.localPort(), std::stoi(port));
}

} // namespace
