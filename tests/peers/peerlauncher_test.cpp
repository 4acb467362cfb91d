// The peer launcher with its echo peer: started, used and ended, also when the test's process ends
// without letting go of it.
#include "tests/common/peerlauncher.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/common/testpaths.h"
#include "tests/common/xsync_fixture.h"

namespace {

// A blocking client socket connected to the loopback port; INVALID_SOCKET when refused.
SOCKET Connect(const char* host, int port)
{
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0)
        return INVALID_SOCKET;
    SOCKET s = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET && connect(s, found->ai_addr, int(found->ai_addrlen)) != 0) {
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return s;
}

// Sends the text and reads until as many bytes have come back, since TCP may split the reply at
// will. The 10000 byte text needs at least 40 recv calls with this 256 byte buffer.
std::string Echo(SOCKET s, const std::string& text)
{
    send(s, text.data(), int(text.size()), 0);
    std::string back;
    char buffer[256];
    while (back.size() < text.size()) {
        const int n = recv(s, buffer, sizeof(buffer), 0);
        // 0 means the peer closed the connection, a negative value an error. Either way the caller
        // gets a short text and its comparison fails.
        if (n <= 0)
            break;
        back.append(buffer, size_t(n));
    }
    return back;
}

// Whether connections to the port are refused within the time.
bool RefusedWithin(const char* host, int port, double seconds)
{
    // Only the sleeps are counted, not the time spent in Connect, so 1.0 second means about ten
    // tries. The first failed connection ends the loop early.
    for (double waited = 0; waited < seconds; waited += 0.1) {
        const SOCKET s = Connect(host, port);
        if (s == INVALID_SOCKET)
            return true;
        closesocket(s);
        Sleep(100);
    }
    return false;
}

class PeerLauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &m_data), 0); }
    void TearDown() override { WSACleanup(); }

    WSADATA m_data;
};

TEST_F(PeerLauncherTest, EchoPeerStartedUsedAndEnded)
{
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        PeerLauncher peer;
        ASSERT_TRUE(peer.Start("echo", {"--host", host})) << peer.Error();
        EXPECT_TRUE(peer.IsRunning());
        const int port = peer.Port();
        ASSERT_GT(port, 0);
        EXPECT_EQ(peer.Value("host"), host);
        EXPECT_EQ(peer.Value("no such key"), "");

        // Both connections are open before either is used, so the peer has to serve the second
        // while the first still exists.
        const SOCKET first = Connect(host, port);
        const SOCKET second = Connect(host, port);
        ASSERT_NE(first, INVALID_SOCKET);
        ASSERT_NE(second, INVALID_SOCKET);
        EXPECT_EQ(Echo(first, "hello peer"), "hello peer");
        EXPECT_EQ(Echo(second, std::string(10000, 'z')), std::string(10000, 'z'));
        closesocket(first);
        closesocket(second);

        peer.Stop();
        EXPECT_FALSE(peer.IsRunning());
        EXPECT_TRUE(RefusedWithin(host, port, 1.0)) << "Stop returns once the peer has ended";
    }
}

TEST_F(PeerLauncherTest, PeerErrorsAreReported)
{
    PeerLauncher peer;
    EXPECT_FALSE(peer.Start("no_such_peer"));
    EXPECT_NE(peer.Error().find("no such peer"), std::string::npos) << peer.Error();
    // The same launcher is started again after a failure, and this second call has to report its
    // own reason.
    EXPECT_FALSE(peer.Start("echo", {"--host", "192.0.2.1"}));
    EXPECT_NE(peer.Error().find("bad arguments"), std::string::npos) << peer.Error();
    EXPECT_FALSE(peer.IsRunning());
}

TEST_F(PeerLauncherTest, PeerEndsWhenTheTestProcessEnds)
{
    // The child starts an echo peer and exits with its port, without closing anything.
    const std::wstring program = TestExeFolder() + L"peer_child.exe";
    const int port = FinishProgram(StartProgram(program, L"\"" + program + L"\""));
    // Without this check a child that failed would go unnoticed: no connection to such a port
    // succeeds, and RefusedWithin would return true at once.
    ASSERT_GT(port, 0);
    EXPECT_TRUE(RefusedWithin("127.0.0.1", port, 20.0));
}

} // namespace
