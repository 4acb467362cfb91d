#include "nq/net/xtcpserver.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "nq/net/socket.h"
#include "nq/net/xtcpsocket.h"
#include "tests/common/stopwatch.h"
#include "tests/common/tcppeers.h"

namespace {

// Greets each connection with "hi\n", then echoes what comes until the client closes or the server
// stops. A client that sends "f" is never reset for idleness; one that sends "d" has a deadline of 1 s.
// With throwing, a client that sends "x" makes the handler throw, and the two hooks throw too.
class TestServer : public XTCPServerSocket {
public:
    ~TestServer() { Stop(); }

    void HandleConnection(SOCKET socket, const sockaddr_in&, XEvent& stopEvent) override
    {
        ++handled;
        XTCPSocket connection;
        if (!connection.Attach(socket, L"test server"))
            return;
        connection.Write("hi\n", 3);
        char buffer[256];
        for (;;) {
            const int n = connection.Read(buffer, sizeof(buffer), &stopEvent);
            if (n <= 0) {
                if (n < 0 && WSAGetLastError() == WSAECONNABORTED)
                    ++sawStop;
                break;
            }
            if (buffer[0] == 'x' && throwing)
                throw std::runtime_error("handler failure");
            if (buffer[0] == 'f')
                SetConnectionDeadline(socket, 0, true);
            else if (buffer[0] == 'd')
                SetConnectionDeadline(socket, 1000, false);
            if (!connection.Write(buffer, uint32_t(n)))
                break;
        }
    }

    void OnConnectionRejected(SOCKET, const sockaddr_in&, uint32_t workerCount) override
    {
        ++rejected;
        rejectedWorkerCount = workerCount;
        if (throwing)
            throw std::runtime_error("rejection hook failure");
    }

    void OnIdleTimeout(SOCKET, const sockaddr_in&) override
    {
        ++idleResets;
        if (throwing)
            throw std::runtime_error("idle hook failure");
    }

    std::atomic<bool> throwing{false};
    std::atomic<int> handled{0};
    std::atomic<int> sawStop{0};
    std::atomic<int> rejected{0};
    std::atomic<uint32_t> rejectedWorkerCount{0};
    std::atomic<int> idleResets{0};
};

// Winsock for the test's own client sockets.
class XTCPServerTest : public ::testing::Test {
protected:
    Nq::winsockStartup m_winsock;
};

// Starts the server on a port of the system's choice, and native clients for it; null when either failed.
std::unique_ptr<NativeClients> StartServer(TestServer& server, uint32_t workers, uint32_t idleTimeoutMs,
                                           uint32_t perIp)
{
    if (!server.Start(0, workers, idleTimeoutMs, perIp, "127.0.0.1") || server.GetListeningPort() == 0) {
        ADD_FAILURE() << "the server did not start: " << WSAGetLastError();
        return nullptr;
    }
    auto clients = std::make_unique<NativeClients>(int(server.GetListeningPort()));
    if (!clients->IsReady()) {
        ADD_FAILURE() << clients->Error();
        return nullptr;
    }
    return clients;
}

bool OpenAll(NativeClients& clients, std::initializer_list<const char*> ids)
{
    for (const char* id : ids) {
        if (!clients.Open(id))
            return false;
    }
    return true;
}

// The client's connection is being served: the greeting came.
void ExpectServed(NativeClients& clients, const std::string& id)
{
    EXPECT_EQ(clients.Read(id, 3, 20).data, "hi\n") << id;
}

// A connection that was cut: a reset, or the close that comes first when the connection's handler was
// still running.
bool Ended(const NativeClients::Result& result)
{
    return result.how == "reset" || result.how == "eof";
}

// A Winsock client of our own; INVALID_SOCKET when refused.
SOCKET ConnectLoopback(uint32_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(u_short(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

TEST_F(XTCPServerTest, MoreClientsThanWorkersWaitInTheQueue)
{
    TestServer server;
    auto clients = StartServer(server, 2, 0, 0);
    ASSERT_TRUE(clients);
    ASSERT_TRUE(OpenAll(*clients, {"a", "b", "c"}));
    ExpectServed(*clients, "a");
    ExpectServed(*clients, "b");
    const NativeClients::Result waiting = clients->Read("c", 3, 0.5);
    EXPECT_EQ(waiting.how, "timeout");
    EXPECT_EQ(waiting.data, "") << "both workers are busy";
    ASSERT_TRUE(clients->Send("b", "echo"));
    EXPECT_EQ(clients->Read("b", 4, 20).data, "echo");

    // A worker that becomes free takes the queued connection.
    ASSERT_TRUE(clients->Close("a"));
    ExpectServed(*clients, "c");
    EXPECT_EQ(server.handled, 3);
    EXPECT_EQ(server.rejected, 0);
}

TEST_F(XTCPServerTest, ConnectionsPerAddressAreLimited)
{
    TestServer server;
    auto clients = StartServer(server, 2, 0, 1);
    ASSERT_TRUE(clients);
    ASSERT_TRUE(clients->Open("first"));
    ExpectServed(*clients, "first");
    // The same address again is reset; another address is served.
    ASSERT_TRUE(clients->Open("second"));
    EXPECT_EQ(clients->End("second", 20).how, "reset");
    EXPECT_EQ(server.rejected, 1);
    EXPECT_EQ(server.rejectedWorkerCount, 2u);
    ASSERT_TRUE(clients->Open("other", "127.0.0.2"));
    ExpectServed(*clients, "other");

    // Queued connections count too: one busy worker and one queued connection use up a limit of 2.
    TestServer single;
    auto queued = StartServer(single, 1, 0, 2);
    ASSERT_TRUE(queued);
    ASSERT_TRUE(queued->Open("busy"));
    ExpectServed(*queued, "busy");
    ASSERT_TRUE(queued->Open("waiting"));
    ASSERT_TRUE(queued->Open("over"));
    EXPECT_EQ(queued->End("over", 20).how, "reset");
    EXPECT_EQ(single.rejected, 1);
    ASSERT_TRUE(queued->Close("busy"));
    ExpectServed(*queued, "waiting");
}

TEST_F(XTCPServerTest, IdleSweepResetsConnectionsByTheirDeadlines)
{
    // Sweeps run every 5 s: the deadline of 1 s ends at the first, the idle time-out of 8 s at the
    // second; the connection without a deadline stays.
    TestServer server;
    auto clients = StartServer(server, 3, 8000, 0);
    ASSERT_TRUE(clients);
    ASSERT_TRUE(OpenAll(*clients, {"idle", "deadline", "forever"}));
    Stopwatch sinceOpen;
    for (const char* id : {"idle", "deadline", "forever"})
        ExpectServed(*clients, id);
    ASSERT_TRUE(clients->Send("deadline", "d"));
    ASSERT_TRUE(clients->Send("forever", "f"));
    EXPECT_EQ(clients->Read("deadline", 1, 20).data, "d");
    EXPECT_EQ(clients->Read("forever", 1, 20).data, "f");
    Stopwatch sinceDeadline;

    ASSERT_TRUE(clients->AskEnd("idle", 40));
    ASSERT_TRUE(clients->AskEnd("deadline", 40));
    const NativeClients::Result deadline = clients->AnswerEnd("deadline", 40);
    EXPECT_TRUE(Ended(deadline)) << deadline.how;
    EXPECT_GE(sinceDeadline.seconds(), 1.0 - TickSlack);
    const NativeClients::Result idle = clients->AnswerEnd("idle", 40);
    EXPECT_TRUE(Ended(idle)) << idle.how;
    EXPECT_GE(sinceOpen.seconds(), 8.0 - TickSlack);
    EXPECT_GT(idle.ms, deadline.ms) << "the deadline came first";
    EXPECT_EQ(server.idleResets, 2);

    ASSERT_TRUE(clients->Send("forever", "still"));
    EXPECT_EQ(clients->Read("forever", 5, 20).data, "still");
}

TEST_F(XTCPServerTest, SweepRunsWhileAllWorkersAreIdleAndOneWaits)
{
    TestServer server;
    auto clients = StartServer(server, 2, 1000, 0);
    ASSERT_TRUE(clients);
    ASSERT_TRUE(OpenAll(*clients, {"a", "b", "c"}));
    ExpectServed(*clients, "a");
    ExpectServed(*clients, "b");
    ASSERT_TRUE(clients->AskEnd("a", 40));
    ASSERT_TRUE(clients->AskEnd("b", 40));
    // The queued connection is served once the sweep has freed a worker.
    EXPECT_EQ(clients->Read("c", 3, 30).data, "hi\n");
    EXPECT_TRUE(Ended(clients->AnswerEnd("a", 40)));
    EXPECT_TRUE(Ended(clients->AnswerEnd("b", 40)));
    EXPECT_GE(server.idleResets, 2);
}

TEST_F(XTCPServerTest, WhatHandlersAndHooksThrowEndsOnlyTheirConnection)
{
    TestServer server;
    server.throwing = true;
    auto clients = StartServer(server, 1, 1000, 1);
    ASSERT_TRUE(clients);
    // The handler throws: its connection ends, and the one worker serves the next connection.
    ASSERT_TRUE(clients->Open("a"));
    ExpectServed(*clients, "a");
    ASSERT_TRUE(clients->Send("a", "x"));
    EXPECT_TRUE(Ended(clients->End("a", 20)));
    ASSERT_TRUE(clients->Open("b"));
    ExpectServed(*clients, "b");
    // The rejection hook throws: the connection over the limit is reset all the same.
    ASSERT_TRUE(clients->Open("c"));
    EXPECT_EQ(clients->End("c", 20).how, "reset");
    EXPECT_EQ(server.rejected, 1);
    // The idle hook throws: the sweep still resets the idle connection.
    ASSERT_TRUE(clients->AskEnd("b", 40));
    EXPECT_TRUE(Ended(clients->AnswerEnd("b", 40)));
    EXPECT_GE(server.idleResets, 1);
    ASSERT_TRUE(clients->Open("d"));
    ExpectServed(*clients, "d");
    EXPECT_EQ(server.handled, 3);
}

TEST_F(XTCPServerTest, StopEndsHandlersAndResetsQueuedConnections)
{
    TestServer server;
    auto clients = StartServer(server, 1, 0, 0);
    ASSERT_TRUE(clients);
    ASSERT_TRUE(clients->Open("served"));
    ExpectServed(*clients, "served");
    ASSERT_TRUE(clients->Open("queued"));
    Sleep(200);  // accepted and queued

    Stopwatch clock;
    server.Stop();
    EXPECT_LT(clock.seconds(), 8.0) << "the handler saw its stop event";
    EXPECT_EQ(server.sawStop, 1);
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(clients->End("served", 20).how, "eof") << "its handler closed it";
    EXPECT_EQ(clients->End("queued", 20).how, "reset");
    EXPECT_EQ(server.handled, 1);
    server.Stop();  // again: nothing to do
}

TEST_F(XTCPServerTest, ServesAConnectionMadeRightAfterStartAndRestartsOnTheSamePort)
{
    TestServer server;
    ASSERT_TRUE(server.Start(0, 2, 0, 0, "127.0.0.1"));
    const uint32_t port = server.GetListeningPort();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_TRUE(server.Start(port, 2, 0, 0, "127.0.0.1")) << WSAGetLastError();
        }
        const SOCKET client = ConnectLoopback(port);
        ASSERT_NE(client, INVALID_SOCKET);
        char greeting[3] = {};
        int got = 0;
        for (int n; got < 3 && (n = recv(client, greeting + got, 3 - got, 0)) > 0;)
            got += n;
        EXPECT_EQ(std::string(greeting, size_t(got)), "hi\n");
        // The server closes first, so its side of the connection lingers (TIME_WAIT) on the port.
        server.Stop();
        closesocket(client);
    }
    EXPECT_EQ(server.handled, 3);
}

TEST_F(XTCPServerTest, StartFailures)
{
    TestServer first;
    ASSERT_TRUE(first.Start(0, 1, 0, 0, "127.0.0.1"));
    TestServer second;
    EXPECT_FALSE(second.Start(first.GetListeningPort(), 1, 0, 0, "127.0.0.1")) << "the port is in use";
    EXPECT_FALSE(second.IsListening());
    EXPECT_FALSE(second.Start(0, 1, 0, 0, "not an address"));
    EXPECT_FALSE(second.Start(0, 0, 0, 0, "127.0.0.1")) << "no workers";
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(second.GetListeningPort(), 0u);
    EXPECT_TRUE(second.Start(0, 1)) << "any address";
    EXPECT_TRUE(second.IsListening());
}

}  // namespace
