/*
 * Runs XTCPSocket against a scripted peer on the local machine and compares the bytes on both
 * sides exactly. A typical test starts the peer with a script, connects, sends a request, takes
 * the peer's record of what it read and then looks at the reply held by the socket. Further tests
 * cover the send and receive logs, the rules by which a reply counts as complete, and lookups in
 * its head. The last group calls static helpers for URLs, paths, MIME types and dates, which need
 * no connection.
 */
#include "nq/net/xhttp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/stopwatch.h"
#include "tests/common/tcppeers.h"
#include "tests/common/testpaths.h"
#include "xtoolkit/xbase64.h"
#include "xtoolkit/xdatetime.h"

namespace {

// The announced length matches the five bytes of "world"; change both together, since several
// tests compare the body as well as the whole reply.
const std::string kReply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nworld";

// Passing -1 makes the conversion count the terminating NUL, hence n - 1. A failure, such as text
// too long for the 256 bytes, returns 0 and gives an empty string.
std::string Ansi(const wchar_t* text)
{
    char buffer[256];
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer), nullptr, nullptr);
    return n > 0 ? std::string(buffer, size_t(n - 1)) : std::string();
}

// The string is sized before the encoder writes into it: four characters for each started group of
// three bytes. "user:secret" has 11 bytes, so 4 * (13 / 3) gives 16.
std::string Base64(const std::string& bytes)
{
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    Base64EncodeSimple(&encoded[0], uint32_t(bytes.size()), bytes.data());
    return encoded;
}

// A missing body becomes "(none)", so that tests can tell it from a body that is present but
// empty.
std::string Body(const XTCPSocket& socket)
{
    uint32_t length = 0;
    const uint8_t* body = socket.GetReplyBody(&length);
    return body ? std::string(reinterpret_cast<const char*>(body), length) : std::string("(none)");
}

// Uses the received count as the length, so the comparison covers the whole reply and does not end
// at a NUL.
std::string ReplyBytes(const XTCPSocket& socket)
{
    return std::string(reinterpret_cast<const char*>(socket.GetReplyBuffer().GetData()), socket.GetReceivedCount());
}

TEST(XHttp, RequestBytes)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(kReply), "close"})) << peer.Error();
    const std::string port = std::to_string(peer.Port());
    const std::string proxyAuth = "\r\nProxy-Authorization: Basic " + Base64("u:p");

    // Through a proxy the request line carries the full URL, with the port left out when it is 80,
    // whereas the Host line names the port even then. Content-Length includes the CR LF sent after
    // the body: "hello" gives 7 with it and 5 without, and an empty body still gives 2.
    const struct Case {
        const char* name;
        const char* host;  // with a proxy: the target, on port 80 unless targetPort
        uint32_t targetPort;
        const char* user;
        const char* method;
        const char* path;
        const char* headers;
        const char* body;
        bool crLf;
        const char* version;
        std::string expected;
    } cases[] = {
        {"direct GET", nullptr, 0, nullptr, "GET", "/index.html", nullptr, nullptr, true, "HTTP/1.1",
         "GET /index.html HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
        {"proxy GET with credentials", "h", 0, "u", "GET", "/index.html", nullptr, nullptr, true, "HTTP/1.1",
         "GET http://h/index.html HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: h:80" + proxyAuth + "\r\n\r\n"},
        {"proxy GET to another port", "h", 8080, nullptr, "GET", "/x?y=1", "Accept: */*", nullptr, true,
         "HTTP/1.0",
         "GET http://h:8080/x?y=1 HTTP/1.0\r\nUser-Agent: agent/1\r\nHost: h:8080\r\nAccept: */*\r\n\r\n"},
        {"POST with headers", nullptr, 0, nullptr, "POST", "/form", "Content-Type: text/plain\r\nX-A: 1",
         "hello", true, "HTTP/1.1",
         "POST /form HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: 127.0.0.1:" + port +
             "\r\nContent-Type: text/plain\r\nX-A: 1\r\nContent-Length: 7\r\n\r\nhello\r\n"},
        {"POST without CR LF", nullptr, 0, nullptr, "POST", "/form", nullptr, "hello", false, "HTTP/1.1",
         "POST /form HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: 127.0.0.1:" + port +
             "\r\nContent-Length: 5\r\n\r\nhello"},
        {"POST of an empty body", nullptr, 0, nullptr, "POST", "/form", nullptr, "", true, "HTTP/1.1",
         "POST /form HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: 127.0.0.1:" + port +
             "\r\nContent-Length: 2\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XTCPSocket socket;
        // A null host selects the direct connection. Otherwise the target is just text in the
        // request, and the connection goes to the peer, which plays the proxy.
        if (c.host) {
            ASSERT_TRUE(socket.Connect(c.host, c.targetPort ? c.targetPort : 80, "agent/1", true, "127.0.0.1",
                                       uint32_t(peer.Port()), c.user, c.user ? "p" : nullptr));
        } else {
            ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1"));
        }
        // The setting has to be in place before the request is built, because it changes both the
        // Content-Length and the bytes that follow the body.
        socket.SetBodyFollowedByCrLf(c.crLf);
        const bool done = std::string(c.method) == "GET"
                              ? socket.HttpGet(c.path, c.headers, XHttpReplyUntilClose, 0, c.version, false)
                              : socket.HttpPost(c.body, 0, c.path, c.headers, XHttpReplyUntilClose, 0, c.version,
                                                false);
        EXPECT_TRUE(done);
        EXPECT_EQ(peer.NextDone().bytes, c.expected);
        EXPECT_EQ(ReplyBytes(socket), kReply);
        EXPECT_EQ(Body(socket), "world");
    }
}

TEST(XHttp, RequestWithoutConnectionIsLoggedAndFails)
{
    const std::wstring log = TestExeFolder() + UniqueName(L"xhttp-send") + L".log";
    XTCPSocket socket;
    // The name does not resolve, so no socket is left; the target stays for the request.
    EXPECT_FALSE(socket.Connect("h.invalid", 80, "agent/1"));
    socket.SetSendLogPath(log.c_str());
    EXPECT_FALSE(socket.SendHttpRequest("GET", "/", nullptr, nullptr, 0, "HTTP/1.1", false));
    EXPECT_TRUE(socket.HasNoConnection());
    // The request is logged although it could not be sent. Without a proxy the Host line omits
    // port 80, unlike in the proxy cases of RequestBytes.
    EXPECT_EQ(ReadFileBytes(log), "GET / HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: h.invalid\r\n\r\n")
        << "port 80 is not named";
    // No user agent, no path, no version.
    socket.SetUserAgent(L"");
    // Null parts disappear together with the blank in front of them, and an empty user agent
    // removes its whole line, so the bare method is left.
    EXPECT_FALSE(socket.SendHttpRequest("OPTIONS", nullptr, nullptr, nullptr, 0, nullptr, false));
    EXPECT_EQ(ReadFileBytes(log), "OPTIONS\r\nHost: h.invalid\r\n\r\n") << "the log holds the last request only";
    DeleteFileW(log.c_str());
}

TEST(XHttp, SendLogMasksCredentials)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(kReply), "close"})) << peer.Error();
    const std::wstring log = TestExeFolder() + UniqueName(L"xhttp-mask") + L".log";
    XTCPSocket socket;
    ASSERT_TRUE(socket.Connect("h", 80, "agent/1", true, "127.0.0.1", uint32_t(peer.Port()), "user", "secret"));
    socket.SetSendLogPath(log.c_str());
    // The lower-case name must still be masked, while X-Authorization merely ends in the same word
    // and must stay. The body starts like a credentials line to show that masking stops at the end
    // of the head.
    const char* headers = "authorization: Bearer token123\r\nX-Authorization: keep\r\nCookie: c=1";
    ASSERT_TRUE(socket.HttpPost("Authorization: body", 0, "/p", headers, XHttpReplyUntilClose, 0, "HTTP/1.1", false));
    const std::string sent = peer.NextDone().bytes;
    const std::string logged = ReadFileBytes(log);
    // The peer must receive the real credentials; masking applies to the logged copy and must not
    // touch the buffer that is sent.
    EXPECT_NE(sent.find("Proxy-Authorization: Basic " + Base64("user:secret") + "\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("authorization: Bearer token123\r\n"), std::string::npos) << sent;
    // The scheme word stays readable and the rest of the value becomes "***". The length of 21 is
    // the 19 characters of the body plus CR LF.
    const std::string expected = "POST http://h/p HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: h:80\r\n"
                                 "Proxy-Authorization: Basic ***\r\nauthorization: Bearer ***\r\n"
                                 "X-Authorization: keep\r\nCookie: c=1\r\nContent-Length: 21\r\n\r\n"
                                 "Authorization: body\r\n";
    EXPECT_EQ(logged, expected);
    DeleteFileW(log.c_str());
}

TEST(XHttp, ProxyOptionsKeepTheirTexts)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(kReply), "close"})) << peer.Error();
    XTCPConnectOptions options;
    options.useProxy = true;
    options.proxyHost = L"127.0.0.1";
    options.proxyPort = uint32_t(peer.Port());
    options.proxyUser = L"us\x00e9r";
    options.proxyPassword = L"p\x00e4ss";
    XTCPSocket socket;
    ASSERT_TRUE(socket.Connect("h", 81, "agent/1", &options));
    EXPECT_TRUE(socket.UsesProxy());
    ASSERT_TRUE(socket.HttpGet("/", nullptr, XHttpReplyUntilClose, 0, "HTTP/1.1", false));
    // The credentials are converted to the system's ANSI code page before Base64. The expected
    // bytes are computed at run time because the two accented letters differ between code pages.
    const std::string credentials = Ansi(L"us\x00e9r:p\x00e4ss");
    EXPECT_EQ(peer.NextDone().bytes, "GET http://h:81/ HTTP/1.1\r\nUser-Agent: agent/1\r\nHost: h:81\r\n"
                                     "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n\r\n");

    // Null options: no proxy.
    XTCPSocket direct;
    ASSERT_TRUE(direct.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1", nullptr));
    EXPECT_FALSE(direct.UsesProxy());
}

TEST(XHttp, LineBreaksInRequestLinePartsSendNothing)
{
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(kReply), "close"})) << peer.Error();
    const std::wstring log = TestExeFolder() + UniqueName(L"xhttp-crlf") + L".log";
    // Each row spoils one part and leaves the others plain, so a refusal can be traced to that
    // part. The version row has a lone LF, which must be refused as well as CR LF.
    const struct {
        const char* name;
        const char* host;
        const wchar_t* userAgent;
        const char* method;
        const char* path;
        const char* version;
    } cases[] = {
        {"method", "h", L"a", "GET /x HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET", "/", "HTTP/1.1"},
        {"path", "h", L"a", "GET", "/a HTTP/1.1\r\nX-Evil: 1", "HTTP/1.1"},
        {"version", "h", L"a", "GET", "/", "HTTP/1.1\nX-Evil: 1"},
        {"user agent", "h", L"a\r\nX-Evil: 1", "GET", "/", "HTTP/1.1"},
        {"host", "h\r\nX-Evil: 1", L"a", "GET", "/", "HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XTCPSocket socket;
        // Going through the proxy address lets the connection succeed even for the host with a
        // line break, so that the refusal has to come from building the request.
        ASSERT_TRUE(socket.Connect(c.host, 80, "agent", true, "127.0.0.1", uint32_t(peer.Port())));
        socket.SetUserAgent(c.userAgent);
        socket.SetSendLogPath(log.c_str());
        EXPECT_FALSE(socket.SendHttpRequest(c.method, c.path, nullptr, nullptr, 0, c.version, false));
        // The log path was set, so a missing file shows that the check comes before both logging
        // and sending. The cases share the path, and a file left by one would also fail the next.
        EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing was sent or logged";
        EXPECT_FALSE(socket.HasNoConnection());
        // A refused request leaves the connection open. It is closed here because the peer still
        // waits for a request and could not finish its script otherwise.
        socket.Close();
        const TcpScriptPeer::Done done = peer.NextDone();
        EXPECT_TRUE(done.seen);
        EXPECT_EQ(done.bytes, "") << "the peer read nothing";
    }
}

TEST(XHttp, HalfCloseEndsTheRequestForAPeerThatReadsToTheEnd)
{
    // This peer reads until the sender ends its side. The last argument of HttpGet asks for that
    // half-close; without it the peer would wait for the end of the request and the client for the
    // reply.
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"drain", "send:" + ToHex(kReply), "close"})) << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1"));
    ASSERT_TRUE(socket.HttpGet("/", nullptr, XHttpReplyUntilCloseStrict, 0, "HTTP/1.0", true));
    EXPECT_EQ(Body(socket), "world");
}

TEST(XHttp, HeadOnlyModeReturnsBeforeTheBody)
{
    // The cut after 20 bytes falls inside "Content-Length", three letters past the 17 bytes of the
    // status line, so the end of the head can be found only by joining both pieces.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    TcpScriptPeer peer;
    // The head arrives in two pieces, the body only much later.
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(head.substr(0, 20)), "sleep:200",
                            "send:" + ToHex(head.substr(20)), "sleep:30000", "send:" + ToHex("body"), "close"}))
        << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1"));
    Stopwatch clock;
    ASSERT_TRUE(socket.HttpGet("/", nullptr, XHttpReplyHeadOnly, 0, "HTTP/1.1", false));
    // The limit lies far above the 200 ms pause within the head and well below the 30 s before the
    // body, so a slow machine passes but waiting for the body does not.
    EXPECT_LT(clock.seconds(), 20.0);
    EXPECT_EQ(ReplyBytes(socket), head);
    // The body is present but empty: its length counts the bytes received after the head, not the
    // 4 announced.
    EXPECT_EQ(Body(socket), "");
    EXPECT_EQ(socket.GetReplyBuffer().GetData()[socket.GetReceivedCount()], 0) << "a NUL after the data";
}

TEST(XHttp, ReplyModesAtAPause)
{
    // The peer sends part of a reply and then nothing; the idle time-out ends the read.
    const std::string part = "HTTP/1.1 200 OK\r\nContent-Le";
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(part), "hold"})) << peer.Error();
    // The two lenient modes accept whatever came before the pause. The strict one needs the peer
    // to close, and the head-only one needs the blank line, which this cut header never reaches.
    const struct {
        int mode;
        bool result;
    } cases[] = {
        {XHttpReplyUntilClose, true},
        {XHttpReplyUntilPause, true},
        {XHttpReplyUntilCloseStrict, false},
        {XHttpReplyHeadOnly, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        XTCPSocket socket;
        // The final 300 is the idle time-out, kept short because each case has to wait for it.
        ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1", false, nullptr, 0, nullptr,
                                   nullptr, 300));
        EXPECT_EQ(socket.HttpGet("/", nullptr, c.mode, 0, "HTTP/1.1", false), c.result);
        // The bytes received stay available even when the call reports failure.
        EXPECT_EQ(ReplyBytes(socket), part);
    }
    // Nothing at all before the pause fails in every mode.
    ASSERT_TRUE(peer.SetScript({"request", "hold"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        XTCPSocket socket;
        ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1", false, nullptr, 0, nullptr,
                                   nullptr, 300));
        EXPECT_FALSE(socket.HttpGet("/", nullptr, c.mode, 0, "HTTP/1.1", false));
        EXPECT_EQ(socket.GetReceivedCount(), 0u);
    }
}

TEST(XHttp, ExpectedSizeEndsTheReplyAndTheReceiveLogAppends)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'b');
    TcpScriptPeer peer;
    // The peer holds the connection open, and strict mode does not accept a pause, so reaching the
    // expected size is what lets the read succeed. That size covers head and body: 41 + 3000 =
    // 3041 bytes.
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(reply), "hold"})) << peer.Error();
    const std::wstring log = TestExeFolder() + UniqueName(L"xhttp-receive") + L".log";
    XTCPSocket socket;
    socket.SetReceiveLogPath(log.c_str());
    // One socket is used for both rounds. The reply buffer starts over with each round, whereas
    // the log keeps both replies one after the other.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1"));
        ASSERT_TRUE(socket.HttpGet("/", nullptr, XHttpReplyUntilCloseStrict, uint32_t(reply.size()), "HTTP/1.1",
                                   false));
        EXPECT_EQ(ReplyBytes(socket), reply);
        EXPECT_EQ(Body(socket), std::string(3000, 'b'));
    }
    EXPECT_EQ(ReadFileBytes(log), reply + reply);
    DeleteFileW(log.c_str());
}

TEST(XHttp, ReplyLookups)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 42\r\nX-Dup: one\r\nx-dup: two\r\n"
                              "X-Empty: \r\nSet-Cookie: a=1\r\n\r\nX-Dup: in the body";
    TcpScriptPeer peer;
    ASSERT_TRUE(peer.Start({"request", "send:" + ToHex(reply), "close"})) << peer.Error();
    XTCPSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", uint32_t(peer.Port()), "agent/1"));
    ASSERT_TRUE(socket.HttpGet("/", nullptr, XHttpReplyUntilClose, 0, "HTTP/1.1", false));

    const struct {
        const char* pattern;
        bool ignoreCase;
        int index;
        const wchar_t* value;
    } cases[] = {
        {"content-length: ", true, 0, L"42"},
        {"content-length: ", false, 0, L""},
        {"Content-Length: ", false, 0, L"42"},
        {"X-Dup: ", false, 0, L"one"},
        {"X-Dup: ", false, 1, L""},  // the body is not searched
        {"X-Dup: ", true, 1, L"two"},
        {"X-Dup: ", true, 2, L""},
        {"X-???: ", false, 0, L"one"},
        {"?-dup: ", false, 0, L"two"},
        {"X-Empty: ", false, 0, L""},
        {"Cookie: ", false, 0, L"a=1"},  // anywhere in a line
        {"HTTP/1.1 ", false, 0, L"200 OK"},
        {"", false, 0, L""},
        {"X-Dup: ", true, -1, L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(socket.GetReplyHeader(c.pattern, c.ignoreCase, c.index), c.value)
            << c.pattern << " " << c.ignoreCase << " " << c.index;
    EXPECT_STREQ(socket.GetReplyHeader(nullptr, false), L"");

    EXPECT_EQ(Body(socket), "X-Dup: in the body");
    const XString head = socket.GetReplyHead();
    // The head includes its closing blank line, hence the 4 added to the position where that
    // sequence starts.
    EXPECT_EQ(head.GetCharCount(), int(reply.find("\r\n\r\n") + 4));
    EXPECT_TRUE(head.EndsWith(L"a=1\r\n\r\n"));
    // The argument limits the number of characters, and "HTTP/1.1" is exactly 8 long.
    EXPECT_STREQ(socket.GetReplyHead(8), L"HTTP/1.1");
}

TEST(XHttp, ReplyWithoutHead)
{
    XTCPSocket socket;
    // A start value other than 0 shows that the length is written even when there is no body.
    uint32_t length = 7;
    EXPECT_EQ(socket.GetReplyBody(&length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(socket.GetReplyHead(), L"");
    EXPECT_STREQ(socket.GetReplyHeader("A: ", false), L"");
    EXPECT_FALSE(socket.ReceiveReply(XHttpReplyUntilClose, 0)) << "no socket";
}

TEST(XHttpHelpers, ParseUrl)
{
    // Ports that are zero, negative, not numeric or above 65535 fall back to the default, which is
    // 443 for https and 80 otherwise. The scheme comes back in lower case, and a missing path
    // becomes "/".
    const struct {
        const wchar_t* url;
        const wchar_t* host;
        uint32_t port;
        const wchar_t* path;
        const wchar_t* scheme;
    } cases[] = {
        {L"https://h:8443/a/b?c", L"h", 8443, L"/a/b?c", L"https"},
        {L"HTTPS://h/x", L"h", 443, L"/x", L"https"},
        {L"http://example.com", L"example.com", 80, L"/", L"http"},
        {L"h/x", L"h", 80, L"/x", L""},
        {L"h:81/x", L"h", 81, L"/x", L"h"},
        {L"http://h:0/", L"h", 80, L"/", L"http"},
        {L"http://h:x/", L"h", 80, L"/", L"http"},
        {L"http://h:99999/", L"h", 80, L"/", L"http"},
        {L"http://h:-5/", L"h", 80, L"/", L"http"},
        {L"", L"", 80, L"/", L""},
    };
    for (const auto& c : cases) {
        XString host = L"stale", path = L"stale", scheme = L"stale";
        uint32_t port = 1;
        XTCPSocket::ParseUrl(c.url, host, port, path, &scheme);
        EXPECT_STREQ(host, c.host) << static_cast<const wchar_t*>(c.url);
        EXPECT_EQ(port, c.port) << static_cast<const wchar_t*>(c.url);
        EXPECT_STREQ(path, c.path) << static_cast<const wchar_t*>(c.url);
        EXPECT_STREQ(scheme, c.scheme) << static_cast<const wchar_t*>(c.url);
    }
    XString host, path;
    uint32_t port = 0;
    // The scheme output may be null; the scheme still decides the default port.
    XTCPSocket::ParseUrl(L"https://h", host, port, path, nullptr);
    EXPECT_EQ(port, 443u);
}

TEST(XHttpHelpers, ResolveRelativePath)
{
    // Parts are taken one by one: ".." removes the part before it and has no effect at the base,
    // so "a/../../../b" ends as "b" directly under the root. Slashes become backslashes, repeated
    // ones count once, and a single "." is kept. An empty result means refusal, which differs from
    // the base with a trailing backslash given for "..".
    const struct {
        const wchar_t* base;
        const wchar_t* relative;
        const wchar_t* result;
    } cases[] = {
        {L"C:\\root", L"a/./b/../c", L"C:\\root\\a\\.\\c"},
        {L"C:\\root", L"../x", L"C:\\root\\x"},
        {L"C:\\root\\", L"a\\b", L"C:\\root\\a\\b"},
        {L"C:/root", L"/a//b/", L"C:\\root\\a\\b"},
        {L"C:\\root", L"a/../../../b", L"C:\\root\\b"},
        {L"C:\\root", L"..", L"C:\\root\\"},
        {L"C:\\root", L"", L"C:\\root\\"},
        {L"C:\\root", L"a/b/../../c/d/..", L"C:\\root\\c"},
        // Dots and blanks that Windows or Wine would read as "..": refused.
        {L"C:\\root", L".../x", L""},
        {L"C:\\root", L"a/.. /x", L""},
        {L"C:\\root", L"a/ ../x", L""},
        {L"C:\\root", L"a/. ./x", L""},
        {L"C:\\root", L"a/  /x", L""},
        {L"C:\\root", L"a/..../x", L""},
        {L"C:\\root", L"a/.b/x.", L"C:\\root\\a\\.b\\x."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(XTCPSocket::ResolveRelativePath(c.base, c.relative), c.result)
            << static_cast<const wchar_t*>(c.base) << " + " << static_cast<const wchar_t*>(c.relative);
}

TEST(XHttpHelpers, MimeTypeForExtension)
{
    // What counts is the text from the last dot of the file name, compared whole and without
    // regard to case. A dot in a folder name does not count, and "a.mp" does not match ".mp3".
    const struct {
        const wchar_t* path;
        const wchar_t* type;
    } cases[] = {
        {L"C:\\a\\Song.MP3", L"audio/mpeg"},
        {L"C:\\a\\noextension", L""},
        {L"page.html", L"text/html"},
        {L"page.htm", L"text/html"},
        {L"data.XML", L"text/xml; charset=\"utf-8\""},
        {L"x.png", L"image/png"},
        {L"archive.tar.bz2", L"application/x-bzip2"},
        {L"C:\\dir.mp3\\file", L""},
        {L"clip.divx", L"video/x-msvideo"},
        {L"a.mp", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(XTCPSocket::MimeTypeForExtension(c.path), c.type) << static_cast<const wchar_t*>(c.path);

    int count = 0;
    const XMimeType* table = XMimeTypeTable(&count);
    // The count is fixed on purpose of the comparison below, so adding or removing a table entry
    // means changing this number too.
    EXPECT_EQ(count, 44);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(table[i].extension[0], L'.');
        // Looking up each entry by its own extension would fail if an earlier row had the same
        // extension with a different type, since the later row could not be reached.
        EXPECT_STREQ(XTCPSocket::MimeTypeForExtension(XString(L"f", table[i].extension)), table[i].type);
    }
}

TEST(XHttpHelpers, FindItemByStem)
{
    const XStringList list = {L"song.jpg", L"Song.png", L"cover.jpg", L"song-large.jpg"};
    // Stems are compared whole and with case: "Song.flac" passes over "song.jpg" to find
    // "Song.png", and "song-large.x" does not settle for "song.jpg". A name without a dot is its
    // own stem.
    const struct {
        const wchar_t* fileName;
        const wchar_t* item;
    } cases[] = {
        {L"song.mp3", L"song.jpg"},   {L"Song.flac", L"Song.png"}, {L"cover", L"cover.jpg"},
        {L"song-large.x", L"song-large.jpg"}, {L"other.mp3", L""},  {L"a.b.c", L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(XTCPSocket::FindItemByStem(c.fileName, list), c.item) << static_cast<const wchar_t*>(c.fileName);
    EXPECT_STREQ(XTCPSocket::FindItemByStem(L"song.mp3", XStringList()), L"");
}

TEST(XHttpHelpers, FormatHttpDate)
{
    // The arguments are day, month, year and then the time. The weekday is not passed in, so it
    // has to be derived from the date; a missing time reads as midnight.
    EXPECT_STREQ(XTCPSocket::FormatHttpDate(XDateTime(6, 11, 1994, 8, 49, 37)), L"Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_STREQ(XTCPSocket::FormatHttpDate(XDateTime(29, 2, 2000, 23, 5, 9)), L"Tue, 29 Feb 2000 23:05:09 GMT");
    EXPECT_STREQ(XTCPSocket::FormatHttpDate(XDateTime(31, 12, 2024)), L"Tue, 31 Dec 2024 00:00:00 GMT");
    // Fields out of range take the first name.
    SYSTEMTIME odd = {};
    odd.wYear = 2020;
    odd.wMonth = 13;
    odd.wDayOfWeek = 9;
    odd.wDay = 1;
    EXPECT_STREQ(XTCPSocket::FormatHttpDate(XDateTime(odd)), L"Sun, 01 Jan 2020 00:00:00 GMT");
}

}  // namespace
