/*
 * Drives XTCPSocket over real loopback connections: connecting, transfer, time-outs, aborts,
 * throttling, buffer sizes, resets and the adoption of an accepted socket. Most tests start a
 * peer, connect to the port it reports, and check the return value together with WSAGetLastError,
 * which has to be read before another Winsock call replaces it. The fixture keeps Winsock up for
 * the length of a test; the text helpers need no network and use plain TEST. Timed checks have a
 * lower bound loosened by TickSlack and a generous upper one, so that a slow machine doesn't fail
 * them.
 */
#include "nq/net/xtcpsocket.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "nq/net/socket.h"
#include "tests/common/stopwatch.h"
#include "tests/common/tcppeers.h"

namespace {

// Winsock for the test's own sockets.
class XTCPSocketTest : public ::testing::Test {
protected:
    // As a member it is built before the test body and destroyed after it, so sockets local to a
    // test are closed while Winsock is still up.
    Nq::winsockStartup m_winsock;
};

// With the default of 0 there is no idle time-out, and a Read then waits until data, the end of
// the connection or an abort comes.
bool ConnectTo(XTCPSocket& socket, int port, uint32_t idleTimeoutMs = 0)
{
    return socket.Connect("127.0.0.1", uint32_t(port), "test agent", false, nullptr, 0, nullptr, nullptr,
                          idleTimeoutMs);
}

// Reads until count bytes came or the socket ends.
std::string ReadBytes(XTCPSocket& socket, size_t count)
{
    std::string data;
    char buffer[4096];
    // TCP keeps no message borders, so one echo may arrive in several pieces. A result shorter
    // than count means that the socket ended or failed, and the caller's comparison shows it. The
    // last piece may also carry the result past count.
    while (data.size() < count) {
        const int n = socket.Read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        data.append(buffer, size_t(n));
    }
    return data;
}

// A listener of our own on a loopback port the system chose.
struct Listener {
    SOCKET socket = INVALID_SOCKET;
    int port = 0;

    Listener()
    {
        socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        // The port in the zeroed address is 0, which makes bind take a free one; getsockname then
        // tells which. If a step fails, port stays 0.
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(socket, 4) == 0 &&
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    // A test that closes the socket itself has to set it to INVALID_SOCKET, or this would close a
    // handle value that the system may have given out again.
    ~Listener() { closesocket(socket); }
};

// Counts what passes and aborts once allowedWaits calls of Wait are used up (-1: never).
class CountingThrottle : public XNetThrottle {
public:
    void OnBytesSent(uint32_t count) override
    {
        sent += count;
        // Keeps the largest single count, which the tests compare with the socket's chunk size.
        if (count > largestSend)
            largestSend = count;
    }
    void OnBytesReceived(uint32_t count) override { received += count; }
    // With allowedWaits at -1 the first test decides and waits isn't counted. Otherwise a limit of
    // 2 lets the calls with waits at 0 and 1 through and refuses the third.
    bool Wait(uint32_t) override { return allowedWaits < 0 || waits++ < allowedWaits; }

    uint64_t sent = 0;
    uint64_t received = 0;
    uint32_t largestSend = 0;
    int waits = 0;
    int allowedWaits = -1;
};

TEST(XTCPSocketHelpers, IsAllDigits)
{
    const struct {
        const wchar_t* text;
        bool digits;
    } cases[] = {
        {L"0", true}, {L"127", true}, {L"0123456789", true}, {L"", false}, {L"12a", false}, {L" 1", false},
        {L"-1", false}, {L"1.2", false}, {L"\x0661", false},  // an Arabic-Indic digit is no ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAllDigits(c.text), c.digits) << static_cast<const void*>(c.text);
    EXPECT_FALSE(IsAllDigits(nullptr));
}

TEST(XTCPSocketHelpers, SplitAtFirstDot)
{
    const struct {
        const wchar_t* text;
        const wchar_t* before;
        const wchar_t* after;
    } cases[] = {
        {L"127.0.0.1", L"127", L"0.0.1"}, {L"host", L"host", L""}, {L".a", L"", L"a"},
        {L"a.", L"a", L""},               {L"", L"", L""},         {L"a..b", L"a", L".b"},
    };
    for (const auto& c : cases) {
        XString text = c.text;
        // The argument is changed: the part before the first dot is returned, and text keeps what
        // follows, without that dot. So a..b returns a and leaves .b, while host has no dot, is
        // returned whole and leaves an empty text.
        const XString before = SplitAtFirstDot(text);
        EXPECT_STREQ(before, c.before) << static_cast<const wchar_t*>(c.text);
        EXPECT_STREQ(text, c.after) << static_cast<const wchar_t*>(c.text);
    }
}

TEST_F(XTCPSocketTest, ConnectsToNumericAndNamedHostsAndEchoes)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    // The name localhost has to be resolved, and 127.1 is the two-part form of 127.0.0.1. GetHost
    // still has to return the text as it was given.
    for (const char* host : {"127.0.0.1", "localhost", "127.1"}) {
        SCOPED_TRACE(host);
        XTCPSocket socket;
        ASSERT_TRUE(socket.Connect(host, uint32_t(echo.Port()), "agent")) << WSAGetLastError();
        EXPECT_TRUE(socket.HasSocket());
        EXPECT_STREQ(socket.GetHost(), XString(host, false));
        EXPECT_EQ(socket.GetPort(), uint32_t(echo.Port()));
        EXPECT_STREQ(socket.GetUserAgent(), L"agent");
        EXPECT_GE(socket.GetSendChunkSize(), 8192u);
        const std::string text(100000, 'e');
        ASSERT_TRUE(socket.Write(text.data(), uint32_t(text.size())));
        // ReadBytes takes at most 4096 bytes at a time, so this needs at least 25 reads.
        EXPECT_EQ(ReadBytes(socket, text.size()), text);
        socket.Close();
        EXPECT_FALSE(socket.HasSocket());
    }
}

TEST_F(XTCPSocketTest, ConnectFailures)
{
    // Opening a listener and closing it at once yields a port that was free a moment ago and on
    // which nothing listens.
    Listener closed;
    const int port = closed.port;
    closesocket(closed.socket);
    closed.socket = INVALID_SOCKET;

    XTCPSocket socket;
    // Nothing listens: the connect fails, and the socket is kept until the next connect or close.
    EXPECT_FALSE(socket.Connect("127.0.0.1", uint32_t(port), "agent"));
    EXPECT_TRUE(socket.HasSocket());
    // A name that does not resolve closes the socket.
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", uint32_t(port), "agent"));
    EXPECT_FALSE(socket.HasSocket());
    // As a numeric host, a name is no address: nothing is connected.
    EXPECT_FALSE(socket.Connect("localhost", uint32_t(port), "agent", false, nullptr, 0, nullptr, nullptr, 0, true));
    EXPECT_FALSE(socket.HasSocket());
    // Connect leaves no socket behind here, yet the reason for its failure must still be readable.
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST_F(XTCPSocketTest, WithoutSocketReadAndWriteFail)
{
    XTCPSocket socket;
    char buffer[4];
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_FALSE(socket.Write("x", 1));
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    // A length of 0 succeeds even without a socket, unlike the single byte above.
    EXPECT_TRUE(socket.Write("", 0)) << "nothing to send";
}

TEST_F(XTCPSocketTest, IdleTimeOutEndsAReadOfASilentPeer)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"hold"})) << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(ConnectTo(socket, peer.Port(), 400));
    EXPECT_EQ(socket.GetIdleTimeout(), 400u);
    char buffer[16];
    Stopwatch clock;
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), -1);
    // Time-out and abort both make Read return -1; only the error code tells them apart,
    // WSAETIMEDOUT here and WSAECONNABORTED after an abort.
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(clock.seconds(), 0.4 - TickSlack);
    EXPECT_LT(clock.seconds(), 10.0);
}

TEST_F(XTCPSocketTest, AbortEventEndsAPendingRead)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"hold"})) << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(ConnectTo(socket, peer.Port()));
    XEvent abort;
    std::atomic<bool> set{false};
    std::thread setter([&] {
        Sleep(300);
        // Stored before the event is set, so a read that the event ended finds it true. If it is
        // false, Read came back early for another reason.
        set = true;
        abort.Set();
    });
    char buffer[16];
    const int n = socket.Read(buffer, sizeof(buffer), &abort);
    // Saved at once, because the checks and the join that follow may change the thread's last
    // error.
    const int error = WSAGetLastError();
    EXPECT_TRUE(set) << "the read waited for data or the abort, with no idle time-out";
    // No ASSERT may stand between the start of the thread and this join: it would return from the
    // test and destroy a joinable std::thread, which terminates the program.
    setter.join();
    EXPECT_EQ(n, -1);
    EXPECT_EQ(error, WSAECONNABORTED);
    // A set event stops the next read before it waits.
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer), &abort), -1);
    EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED);
}

TEST_F(XTCPSocketTest, ThrottleSeesTheBytesAndCanAbort)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    XTCPSocket socket;
    ASSERT_TRUE(ConnectTo(socket, echo.Port(), 5000));
    CountingThrottle throttle;
    // SetThrottle returns the throttle it replaces, and a new socket starts with the shared
    // default.
    EXPECT_EQ(socket.SetThrottle(&throttle), &XNetThrottle::Default());
    const std::string text(50000, 't');
    ASSERT_TRUE(socket.Write(text.data(), uint32_t(text.size())));
    EXPECT_EQ(ReadBytes(socket, text.size()), text);
    EXPECT_EQ(throttle.sent, text.size());
    EXPECT_EQ(throttle.received, text.size());
    EXPECT_LE(throttle.largestSend, socket.GetSendChunkSize());

    char buffer[16];
    // Counting was off so far, so waits is 0 and the limit becomes 0: the next Wait returns false.
    // The Write below is refused as well, since waits only grows.
    throttle.allowedWaits = throttle.waits;
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED);
    EXPECT_FALSE(socket.Write("x", 1));
    EXPECT_EQ(WSAGetLastError(), WSAECONNABORTED);

    EXPECT_EQ(socket.SetThrottle(nullptr), &throttle);
    EXPECT_TRUE(socket.Write("back", 4)) << "the default throttle is back";
    // The aborted calls left the connection usable. Had the refused x gone out, the echo would
    // begin with it.
    EXPECT_EQ(ReadBytes(socket, 4), "back");
}

TEST_F(XTCPSocketTest, SendChunkSizeFollowsTheOutputBuffer)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    XTCPSocket socket;
    ASSERT_TRUE(ConnectTo(socket, echo.Port(), 5000));
    EXPECT_TRUE(socket.SetOutputBufferSize(1000));
    // 8192 is the lower limit of the chunk size: 1000 is raised to it, while 20000 below is used
    // as it is.
    EXPECT_EQ(socket.GetSendChunkSize(), 8192u);
    EXPECT_TRUE(socket.SetOutputBufferSize(20000));
    EXPECT_EQ(socket.GetSendChunkSize(), 20000u);
    EXPECT_TRUE(socket.SetReceiveBufferSize(65536));

    CountingThrottle throttle;
    socket.SetThrottle(&throttle);
    const std::string text(200000, 'c');
    ASSERT_TRUE(socket.Write(text.data(), uint32_t(text.size())));
    EXPECT_LE(throttle.largestSend, 20000u);
    EXPECT_EQ(ReadBytes(socket, text.size()), text);
}

TEST_F(XTCPSocketTest, PeerResetEndsTheRead)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"read:5", "reset"})) << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(ConnectTo(socket, peer.Port(), 10000));
    ASSERT_TRUE(socket.Write("hello", 5));
    EXPECT_EQ(peer.NextDone().bytes, "hello");
    // Windows reports the reset (-1, 10054); Wine's Winsock shows it as a close (0).
    char buffer[16];
    const int n = socket.Read(buffer, sizeof(buffer));
    if (n < 0)
        EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    else
        EXPECT_EQ(n, 0);
}

TEST_F(XTCPSocketTest, AbortiveCloseResetsTheConnection)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"drain"})) << peer.Error();
    for (bool abortive : {false, true}) {
        SCOPED_TRACE(abortive ? "abortive" : "orderly");
        XTCPSocket socket;
        ASSERT_TRUE(ConnectTo(socket, peer.Port()));
        ASSERT_TRUE(socket.Write("bye", 3));
        Sleep(100);  // the bytes reach the peer before the reset, which would drop them
        if (abortive) {
            // Detach gives up the handle first, so the destructor of socket has nothing left to
            // close.
            AbortiveCloseSocket(socket.Detach());
            EXPECT_FALSE(socket.HasSocket());
        } else {
            socket.Close();
        }
        const TcpScriptPeer::Done done = peer.NextDone();
        ASSERT_TRUE(done.seen);
        EXPECT_EQ(done.bytes, "bye");
        EXPECT_EQ(done.reset, abortive);
    }
}

TEST_F(XTCPSocketTest, WriteStallTimeOut)
{
    // The peer reads nothing through a small window: the writes stop moving soon.
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"hold"}, {"--rcvbuf", "4096"})) << peer.Error();
    // The stall time-out has to work in both modes. The idle time-out of 30 s is above the 20 s
    // allowed below, so it can't be what ended the write.
    for (uint32_t idle : {0u, 30000u}) {
        SCOPED_TRACE(idle ? "non-blocking" : "blocking");
        XTCPSocket socket;
        ASSERT_TRUE(ConnectTo(socket, peer.Port(), idle));
        EXPECT_EQ(socket.GetWriteStallTimeout(), 45000u);
        socket.SetWriteStallTimeout(500);
        socket.SetOutputBufferSize(8192);
        // 64 MiB is far more than the small send buffer and the peer's window can take in, so
        // Write can't finish.
        const std::string block(64 * 1024 * 1024, 's');
        Stopwatch clock;
        EXPECT_FALSE(socket.Write(block.data(), uint32_t(block.size())));
        EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
        EXPECT_GE(clock.seconds(), 0.5 - TickSlack);
        EXPECT_LT(clock.seconds(), 20.0);
    }
}

TEST_F(XTCPSocketTest, WriteStopsWhenThePeerAnswers)
{
    TcpScriptPeer peer;
    // The bytes 6f 6b are the text ok, read at the end of the test.
    ASSERT_TRUE(peer.Start({"send:6f6b", "hold"}, {"--rcvbuf", "4096"})) << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(ConnectTo(socket, peer.Port(), 30000));
    // The answer has to be there before Write begins, so that the outcome doesn't depend on
    // timing.
    ASSERT_EQ(socket.WaitReadable(10.0), 1);
    socket.SetStopOnIncomingData(true);
    const std::string block(64 * 1024 * 1024, 's');
    // Stopping early because of incoming data counts as success, so true doesn't mean here that
    // the whole block was sent. The answer itself stays unread for the caller.
    EXPECT_TRUE(socket.Write(block.data(), uint32_t(block.size())));
    EXPECT_EQ(ReadBytes(socket, 2), "ok");
}

TEST_F(XTCPSocketTest, AttachAdoptsAnAcceptedSocket)
{
    Listener listener;
    ASSERT_GT(listener.port, 0);
    NativeClients clients(listener.port);
    ASSERT_TRUE(clients.IsReady()) << clients.Error();
    ASSERT_TRUE(clients.Open("a"));
    // The client connects first, because accept blocks until there is a connection to take.
    const SOCKET accepted = accept(listener.socket, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);

    XTCPSocket socket;
    // The idle time-out counts from the hand-over: a peer that answers within it is read.
    ASSERT_TRUE(socket.Attach(accepted, L"server", L"example.test", 2000));
    // The host is the text handed to Attach and the port is 0; neither is taken from the peer's
    // address.
    EXPECT_STREQ(socket.GetHost(), L"example.test");
    EXPECT_EQ(socket.GetPort(), 0u);
    EXPECT_FALSE(socket.UsesProxy());
    EXPECT_EQ(socket.GetIdleTimeout(), 2000u);
    ASSERT_TRUE(clients.Send("a", "ping"));
    EXPECT_EQ(ReadBytes(socket, 4), "ping");
    ASSERT_TRUE(socket.Write("pong", 4));
    EXPECT_EQ(clients.Read("a", 4, 10).data, "pong");

    // Blocking again: no idle time-out.
    EXPECT_TRUE(socket.SetBlocking());
    EXPECT_EQ(socket.GetIdleTimeout(), 0u);
    // The wait is given in seconds, and 0 means that nothing came in that time.
    EXPECT_EQ(socket.WaitReadable(0.1), 0);
    ASSERT_TRUE(clients.Close("a"));
    char buffer[4];
    EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), 0) << "the peer closed";

    // A failed Attach leaves no socket behind, not even the one adopted above.
    EXPECT_FALSE(socket.Attach(INVALID_SOCKET, L"server"));
    EXPECT_FALSE(socket.HasSocket());
}

}  // namespace
