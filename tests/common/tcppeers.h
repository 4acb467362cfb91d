// The two TCP peers of the toolkit socket and server tests, on the peer launcher
// (tests/common/peerlauncher.h):
//
//     TcpScriptPeer server;                    // tests/peers/tcpscript.py: a scripted server
//     ASSERT_TRUE(server.Start({"request", "send:" + ToHex(reply), "close"})) << server.Error();
//     ... connect to 127.0.0.1 port server.Port() and talk ...
//     TcpScriptPeer::Done done = server.NextDone();   // what that connection read
//
//     NativeClients clients(port);             // tests/peers/tcpclients.py: clients of a server of ours
//     ASSERT_TRUE(clients.Open("a"));
//     EXPECT_EQ(clients.End("a", 20).how, "reset");
//
// Both are native programs: only a native peer tells an abortive close (a reset) from an orderly one.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tests/common/peerlauncher.h"

std::string ToHex(const std::string& bytes);
// "-" gives the empty text.
std::string FromHex(const std::string& hex);

// Reads a peer's lines by the words they begin with; lines meant for another reader wait for it.
class PeerLines {
public:
    explicit PeerLines(PeerLauncher& peer) : m_peer(peer) {}
    // The next line that begins with prefix; rest gets what follows it. False after seconds.
    bool Next(const std::string& prefix, std::string& rest, double seconds);

private:
    PeerLauncher& m_peer;
    std::deque<std::string> m_waiting;
};

class TcpScriptPeer {
public:
    struct Done {
        bool seen = false;   // a "done" line came in time
        std::string bytes;   // what the connection read
        bool reset = false;  // the client reset it
    };

    TcpScriptPeer() : m_lines(m_peer) {}
    // The steps of tests/peers/tcpscript.py; extra: arguments before them (such as --rcvbuf N).
    bool Start(const std::vector<std::string>& steps, const std::vector<std::string>& extra = {});
    // A new script for the connections made after it.
    bool SetScript(const std::vector<std::string>& steps);
    int Port() const { return m_peer.Port(); }
    const std::string& Error() const { return m_peer.Error(); }
    // The report of the next connection that ended.
    Done NextDone(double seconds = 20.0);

private:
    PeerLauncher m_peer;
    PeerLines m_lines;
};

class NativeClients {
public:
    struct Result {
        std::string how;   // "eof", "reset", "timeout", "error" or "" (all bytes came)
        std::string data;  // read: the bytes
        int ms = -1;       // end: how long the wait took
    };

    explicit NativeClients(int port);
    bool IsReady() const { return m_peer.IsRunning(); }
    const std::string& Error() const { return m_peer.Error(); }

    // Connects a client called id from the loopback address source.
    bool Open(const std::string& id, const std::string& source = "127.0.0.1");
    bool Send(const std::string& id, const std::string& bytes);
    // Up to count bytes within seconds.
    Result Read(const std::string& id, size_t count, double seconds);
    // Until the connection ends (eof or reset) or seconds pass (timeout).
    Result End(const std::string& id, double seconds);
    bool Close(const std::string& id);

    // The same in two halves, for clients that wait at the same time: Ask sends the command, Answer
    // reads its reply.
    bool AskEnd(const std::string& id, double seconds);
    Result AnswerEnd(const std::string& id, double seconds);

private:
    bool Ask(const std::string& command, const std::string& id, const std::string& arguments = "");
    bool Answer(const std::string& command, const std::string& id, std::string& rest, double seconds);

    PeerLauncher m_peer;
    PeerLines m_lines;
};
