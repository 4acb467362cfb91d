// Native network peers for the tests (an echo server, TLS and HTTP servers ...), started through our
// python3 launcher (tests/peers/launcher.py, copied to tests/peers/ beside the test programs).
//
// Wine starts native programs without a process handle and with their output on our own stdout, so
// the launcher reports back over a loopback control connection: the peer's port and other values once
// it is up, and any lines the peer sends later. Closing that connection, or the test's process ending
// in any way, ends the peer. A launcher that does not report in time is started again (Wine now and
// then fails to start a process under load), up to three starts.
//
//     PeerLauncher echo;
//     ASSERT_TRUE(echo.Start("echo", {"--host", "::1"})) << echo.Error();
//     connect to ::1 port echo.Port() ...
//
// Each peer is a file tests/peers/<name>.py; the launcher's head comment says how to add one.
#pragma once

#include <winsock2.h>

#include <map>
#include <string>
#include <vector>

class PeerLauncher {
public:
    PeerLauncher();
    // Stop.
    ~PeerLauncher();
    PeerLauncher(const PeerLauncher&) = delete;
    PeerLauncher& operator=(const PeerLauncher&) = delete;

    // Starts the peer with its arguments and waits until it reports ready. False, with Error() saying
    // why, when it reported an error or no launcher called back after three starts.
    bool Start(const std::string& peer, const std::vector<std::string>& args = {});
    // Ends the peer: closes our side and waits (up to 10 s) until the launcher has ended it.
    void Stop();
    bool IsRunning() const { return m_control != INVALID_SOCKET; }

    // The values of the ready line: Port() is "port" as a number (0 without one); Value gives "" for a
    // key the peer did not report.
    int Port() const;
    std::string Value(const std::string& key) const;
    const std::string& Error() const { return m_error; }

    // A line to the peer (its on_line), and the next line the peer sent (false on time-out or end).
    bool SendLine(const std::string& line);
    bool ReadLine(std::string& line, double seconds);

    // How long one start may take to call back, and to be ready afterwards.
    double helloSeconds = 20.0;
    double readySeconds = 60.0;

private:
    bool StartOnce(const std::string& peer, const std::vector<std::string>& args, bool& retry);

    bool m_winsock = false;
    SOCKET m_control = INVALID_SOCKET;
    std::string m_pending;
    std::map<std::string, std::string> m_values;
    std::string m_error;
};

// The native path of a Windows path (Wine's own conversion), for a peer's arguments; false when Wine
// cannot convert it.
bool UnixPath(const std::wstring& path, std::string& unix);
