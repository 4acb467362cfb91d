// HTTP peers for the tests: the scripted server (tests/peers/http_script.py), which plays a table of
// replies and records every request byte and connection, and the content of the files that the nginx
// and pyhttp peers serve.
//
//     ScriptedHttpServer server;
//     ASSERT_TRUE(server.Start()) << server.Error();
//     server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
//     request.execute(server.Url("/a").c_str());
//     EXPECT_EQ(server.RequestText(0), "GET /a HTTP/1.1\r\n...");
#pragma once

#include <string>
#include <vector>

#include "tests/common/peerlauncher.h"

// The bytes of a file of the nginx and pyhttp peers (--file NAME:SIZE): byte i is i % 251.
std::string PeerFileBytes(size_t size, size_t first = 0);

// The access log of an nginx peer started with --access-log, once it has at least count lines (or after
// its 5 s wait): one line per request, "GET /a.bin range=bytes=20000- status=206". A single line
// "(no log: ...)" when the peer did not answer.
std::vector<std::string> NginxLog(PeerLauncher& nginx, size_t count);

class ScriptedHttpServer {
public:
    // Arguments of the peer: {"--host", "::1"}, {"--digest", "user:password"}, {"--nonce", "n"}.
    bool Start(const std::vector<std::string>& args = {});
    const std::string& Error() const { return m_peer.Error(); }
    int Port() const { return m_peer.Port(); }
    // "http://127.0.0.1:PORT" and the path.
    std::string Url(const std::string& path) const;

    // Appends a reply to the table. Options, separated by blanks: "split=N,N" (pieces ending at these
    // offsets), "cut=N" (only N bytes, then close), "close" (close after it), "hangup" (take the next
    // request on that connection and close unanswered), "wait=S" (seconds before it).
    bool Reply(const std::string& bytes, const std::string& options = "");
    // Empties the table and the request records (connections keep their numbers).
    bool Clear();

    struct Stats {
        int connections = -1;
        int requests = -1;
        int open = -1;
    };
    Stats GetStats();
    // Request index (from 0) as received: its bytes, the connection it came on, the peer's own Digest
    // check ("ok", "bad", "none"). False when there is no such request.
    bool Request(int index, std::string& bytes, int* connection = nullptr, std::string* digest = nullptr);
    // The bytes of request index; "" when there is none.
    std::string RequestText(int index);
    // Every byte connection index (from 0) has received so far.
    std::string ConnectionBytes(int index);

private:
    std::string Ask(const std::string& line);

    PeerLauncher m_peer;
};
