// The HTTP client: status lines, header lookups and values on their own; then whole exchanges with the
// scripted server (exact request bytes, reply tables cut and split at chosen bytes, connection counts),
// nginx (keep-alive, ranges, chunked replies, Basic authentication) and python3's http.server (HTTP/1.0,
// a close after every reply).
#include "nq/net/httprequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nq/base64.h"
#include "nq/errors.h"
#include "nq/net/mime.h"
#include "nq/streams.h"
#include "nq/time.h"
#include "tests/common/httpscript.h"
#include "tests/common/testcerts.h"
#include "tests/common/thrown.h"

namespace {

using Nq::httpRequest;

std::string ReadBody(httpRequest& request)
{
    std::vector<uint8_t> bytes;
    Nq::readAll(request, bytes, 1 << 26);
    return std::string(bytes.begin(), bytes.end());
}

std::string Reply200(const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// The head every default GET of the server sends after its request line.
std::string HostLine(const ScriptedHttpServer& server)
{
    return "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
}

class HttpScripted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Error(); }

    ScriptedHttpServer server;
    httpRequest request;
};

// --- status lines, header lookups, values

TEST(HttpStatusLine, Table)
{
    struct Row {
        const char* line;
        bool ok;
        uint32_t code;
        const char* reason;
    } rows[] = {
        {"HTTP/1.1 200 OK", true, 200, "OK"},
        {"HTTP/1.0 404", true, 404, "Unspecified HTTP Response"},
        {"HTTP/1.1   302   Found it", true, 302, "Found it"},
        {"HTTP/1.1 500 ", true, 500, "Unspecified HTTP Response"},
        {"HTTP/1.1 20 OK", false, 0, ""},
        {"HTTP/1.1 2000", false, 0, ""},
        {"HTTP/1.1 20x OK", false, 0, ""},
        {"HTTP/1.1", false, 0, ""},
        {"", false, 0, ""},
        {"garbage 12", false, 0, ""},
    };
    for (const Row& row : rows) {
        Nq::httpStatus_t status;
        status.code = 7;
        EXPECT_EQ(httpRequest::parseStatusLine(status, row.line), row.ok) << row.line;
        if (row.ok) {
            EXPECT_EQ(status.code, row.code) << row.line;
            EXPECT_EQ(status.reason, row.reason) << row.line;
        }
    }
    Nq::httpStatus_t status;
    status.code = 500;
    status.reason = "Unspecified HTTP Response";
    EXPECT_EQ(httpRequest::statusText(status), "Unspecified HTTP Response (500)");
}

TEST(HttpHeaders, LookupsInTheReplyHead)
{
    httpRequest request;
    request.replyHead = "Content-Type: text/html\r\nX:  v \r\nno colon here\r\nSet-Cookie: a=1\r\nset-cookie:b=2\r\n"
                        "Connection: Keep-Alive\r\nX-Long: 1\r\n";
    EXPECT_EQ(request.header("x"), "v ");
    EXPECT_EQ(request.header("content-type"), "text/html");
    EXPECT_EQ(request.header("absent"), "");
    std::string value = "untouched";
    EXPECT_FALSE(request.findHeader("X-Lon", value));
    EXPECT_EQ(value, "untouched");
    Nq::stringList cookies = {"old"};
    EXPECT_TRUE(request.findAllHeaders("SET-COOKIE", cookies));
    EXPECT_EQ(cookies, (Nq::stringList{"a=1", "b=2"}));
    EXPECT_FALSE(request.findAllHeaders("nothing", cookies));
    EXPECT_TRUE(cookies.empty());
    EXPECT_TRUE(request.headerEqualsNoCase("connection", "keep-alive"));
    EXPECT_FALSE(request.headerEquals("connection", "keep-alive"));
    EXPECT_TRUE(request.headerEquals("connection", "Keep-Alive"));
    EXPECT_FALSE(request.headerEqualsNoCase("missing", ""));

    const char* found = nullptr;
    size_t length = 0;
    EXPECT_TRUE(Nq::findHeaderInBlock("A: 1\r\nB:\t2", "b", found, length));
    EXPECT_EQ(std::string(found, length), "2");
}

TEST(HttpHeaders, LengthSeekableAndDate)
{
    struct Row {
        uint32_t status;
        const char* head;
        uint64_t length;  // 0xBAD: invalid_reply
        bool seekable;
    } rows[] = {
        {200, "Content-Length: 10\r\n", 10, true},
        {200, "Content-Length: 10\r\nAccept-Ranges: None\r\n", 10, false},
        {200, "Content-Length: 10\r\nAccept-Ranges: bytes\r\n", 10, true},
        {200, "", UINT64_MAX, false},
        {206, "", UINT64_MAX, true},
        {200, "Content-Length: \r\n", 0, true},
        {200, "Content-Length: 10 \r\n", 0xBAD, false},
        {200, "Content-Length: -1\r\n", 0xBAD, false},
        {200, "Content-Length: 99999999999999999999\r\n", 0xBAD, false},
    };
    for (const Row& row : rows) {
        httpRequest request;
        request.statusCode = row.status;
        request.replyHead = row.head;
        if (row.length == 0xBAD) {
            EXPECT_THROW(request.contentLength(), httpRequest::invalid_reply) << row.head;
            EXPECT_THROW(request.isSeekable(), httpRequest::invalid_reply) << row.head;
            continue;
        }
        EXPECT_EQ(request.contentLength(), row.length) << row.head;
        EXPECT_EQ(request.isSeekable(), row.seekable) << row.head;
    }
    httpRequest request;
    request.replyHead = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
    Nq::dateTime date = {1994, 11, 6, 8, 49, 37};
    EXPECT_EQ(request.lastModified(), Nq::dateTimeToFileTime(date));
    request.replyHead = "Last-Modified: Sun, 31 Feb 1994 08:49:37 GMT\r\n";
    EXPECT_EQ(request.lastModified(), 0u);
    request.replyHead = "Last-Modified: yesterday\r\n";
    EXPECT_EQ(request.lastModified(), 0u);
}

TEST(HttpHeaders, CallerLines)
{
    httpRequest request;
    request.addHeader("X-A: 1");
    EXPECT_THROW(request.addHeader("X-B: 2\r\nX-C: 3"), std::invalid_argument);
    EXPECT_THROW(request.addDirectHeader("X-B: 2\n"), std::invalid_argument);
    EXPECT_THROW(request.addProxyHeader("X-B: \r2"), std::invalid_argument);
    EXPECT_EQ(ThrownText<std::invalid_argument>([&] { request.addHeader("a\nb"); }), "invalid HTTP header");
    EXPECT_EQ(request.headersAll, "X-A: 1\r\n");
    EXPECT_TRUE(request.headersDirect.empty());
    EXPECT_TRUE(request.headersProxy.empty());
    request.addHeaderText("");
    request.addHeaderText("Connection: keep-alive\r\nx-a: 2");
    EXPECT_EQ(request.headersAll, "X-A: 1\r\nConnection: keep-alive\r\nx-a: 2\r\n");
    EXPECT_TRUE(request.hasRequestHeader("connection"));
    EXPECT_TRUE(request.removeRequestHeader("X-a"));
    EXPECT_EQ(request.headersAll, "Connection: keep-alive\r\n");
    EXPECT_FALSE(request.removeRequestHeader("X-A"));
    request.addDirectHeader("D: 1");
    request.addProxyHeader("P: 1");
    EXPECT_EQ(request.headersDirect, "D: 1\r\n");
    EXPECT_EQ(request.headersProxy, "P: 1\r\n");
    EXPECT_FALSE(request.hasRequestHeader("D"));
}

TEST(HttpBodies, UrlEncodedUpToItsLimit)
{
    httpRequest request;
    EXPECT_TRUE(request.canSendUrlEncoded());
    std::string data(16383, 'x');
    request.addFormPart("a", data.data(), data.size());
    EXPECT_TRUE(request.canSendUrlEncoded());
    request.addFormPart("b", "y", 1);
    EXPECT_FALSE(request.canSendUrlEncoded());
    httpRequest withFile;
    withFile.addFormPart("f", "1", 1, "a.txt");
    EXPECT_FALSE(withFile.canSendUrlEncoded());
    httpRequest withType;
    withType.addFormPart("f", "1", 1, "", "text/plain");
    EXPECT_FALSE(withType.canSendUrlEncoded());
    EXPECT_THROW(withType.addFormPart("g", "1", 1, "", "text/plain\r\nX: 1"), std::invalid_argument);
    EXPECT_EQ(withType.formParts.size(), 1u);
    EXPECT_THROW(withType.setBody("1", 1, "a\nb"), std::invalid_argument);
    EXPECT_EQ(withType.body.size, 0u);
}

// Refused before any connection: the server sees nothing.
TEST_F(HttpScripted, BadUrlsAndInputBeforeAnyConnection)
{
    const std::string port = std::to_string(server.Port());
    const char* badUrls[] = {"127.0.0.1/a", "ftp://127.0.0.1/a", "http://", "http:///a", "mailto:x"};
    for (const char* url : badUrls)
        EXPECT_EQ(ThrownText<httpRequest::bad_url>([&] { request.execute(url); }), "invalid URL") << url;
    for (const std::string& url : {server.Url("/a\r\nX-Injected: 1"), server.Url("/a\nb"), server.Url("/a\tb"),
                                   server.Url("/\x7f"), "http://us\rer:pw@127.0.0.1:" + port + "/"})
        EXPECT_EQ(ThrownText<httpRequest::bad_url>([&] { request.execute(url.c_str()); }), "invalid URL");

    request.setProxy("socks://127.0.0.1:1080");
    EXPECT_EQ(ThrownText<Nq::invalid_proxy_url>([&] { request.execute(server.Url("/").c_str()); }),
              "invalid proxy URL");
    request.setProxy(nullptr);

    request.addHeaderText("Range: bytes=1-");
    EXPECT_EQ(ThrownText<Nq::invalid_input>([&] { request.execute(server.Url("/").c_str()); }), "invalid input");
    request.headersAll.clear();
    EXPECT_THROW(request.execute(server.Url("/").c_str(), "GE T"), Nq::invalid_input);
    request.formParts.push_back({"a", "", "text/plain\r\nX: 1", {}});
    EXPECT_THROW(request.execute(server.Url("/").c_str(), "POST"), std::invalid_argument);
    EXPECT_EQ(server.GetStats().connections, 0);
}

// --- exact request heads

TEST_F(HttpScripted, DefaultGet)
{
    ASSERT_TRUE(server.Reply(Reply200("hello")));
    request.execute(server.Url("/a").c_str(), "GET");
    EXPECT_EQ(request.statusCode, 200u);
    EXPECT_EQ(request.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(ReadBody(request), "hello");
    EXPECT_EQ(server.RequestText(0), "GET /a HTTP/1.1\r\n" + HostLine(server) + "Connection: close\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(request.effectiveUrl(), server.Url("/a"));
}

TEST_F(HttpScripted, HeadForms)
{
    struct Row {
        bool keepAlive;
        int64_t first;
        int64_t last;
        const char* callerLines;
        const char* url;
        const char* path;      // in the request line
        const char* expected;  // after the request line and Host
    } rows[] = {
        {false, -1, -1, "", "/a", "/a", "Connection: close\r\nAccept: */*\r\n"},
        {true, -1, -1, "", "/a", "/a", "Accept: */*\r\n"},
        {true, -1, -1, "Connection: close\r\nX-Kept: 1\r\n", "/a", "/a", "Accept: */*\r\nX-Kept: 1\r\n"},
        {true, 100, -1, "", "/a", "/a", "Range: bytes=100-\r\nAccept: */*\r\n"},
        {true, -1, 99, "", "/a", "/a", "Range: bytes=0-99\r\nAccept: */*\r\n"},
        {true, 5, 9, "", "/a", "/a", "Range: bytes=5-9\r\nAccept: */*\r\n"},
        {true, -1, -1, "User-Agent: me/1\r\nAccept: text/plain\r\n", "/a", "/a",
         "User-Agent: me/1\r\nAccept: text/plain\r\n"},
        {true, -1, -1, "", "/a?q=1#fragment", "/a?q=1", "Accept: */*\r\n"},
        {true, -1, -1, "", "/a b/\xC3\xA9?x y", "/a%20b/%c3%a9?x%20y", "Accept: */*\r\n"},
        {true, -1, -1, "", "", "/", "Accept: */*\r\n"},
    };
    for (const Row& row : rows) {
        httpRequest request;
        request.keepAlive = row.keepAlive;
        request.addHeaderText(row.callerLines);
        ASSERT_TRUE(server.Clear());
        ASSERT_TRUE(server.Reply(Reply200("")));
        request.execute(server.Url(row.url).c_str(), "GET", row.first, row.last);
        EXPECT_EQ(server.RequestText(0), "GET " + std::string(row.path) + " HTTP/1.1\r\n" + HostLine(server) + row.expected + "\r\n")
            << row.url << " " << row.callerLines;
    }
}

TEST_F(HttpScripted, CookiesFromTheJar)
{
    Nq::cookieJar jar;
    request.jar = &jar;
    request.keepAlive = true;
    ASSERT_TRUE(server.Reply(Reply200("", "Set-Cookie: b=2\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: c=3; Path=/other\r\n")));
    ASSERT_TRUE(server.Reply(Reply200("")));
    request.execute(server.Url("/").c_str());
    ReadBody(request);
    request.execute(server.Url("/").c_str());
    EXPECT_EQ(server.RequestText(0), "GET / HTTP/1.1\r\n" + HostLine(server) + "Accept: */*\r\n\r\n");
    EXPECT_EQ(server.RequestText(1), "GET / HTTP/1.1\r\n" + HostLine(server) + "Accept: */*\r\nCookie: a=1; b=2\r\n\r\n");
}

TEST_F(HttpScripted, AbsoluteFormThroughAProxy)
{
    request.setProxy(("127.0.0.1:" + std::to_string(server.Port())).c_str());
    request.addHeader("X-All: 1");
    request.addProxyHeader("X-Proxy: 1");
    request.addDirectHeader("X-Direct: 1");
    request.tunnelHttps = false;
    ASSERT_TRUE(server.Reply(Reply200("a")));
    ASSERT_TRUE(server.Reply(Reply200("b")));
    request.execute("http://user:pw@example.test/x?y=1#f");
    EXPECT_EQ(ReadBody(request), "a");
    request.execute("https://u:p@example.test:8443/z");
    EXPECT_EQ(ReadBody(request), "b");
    EXPECT_EQ(server.RequestText(0), "GET http://example.test/x?y=1 HTTP/1.1\r\nHost: example.test\r\n"
                                     "Connection: close\r\nAccept: */*\r\nX-All: 1\r\nX-Proxy: 1\r\n\r\n");
    // Over TLS the credentials go with the first request.
    EXPECT_EQ(server.RequestText(1), "GET https://example.test:8443/z HTTP/1.1\r\nHost: example.test:8443\r\n"
                                     "Authorization: Basic dTpw\r\nConnection: close\r\nAccept: */*\r\nX-All: 1\r\nX-Proxy: 1\r\n\r\n");
    EXPECT_EQ(request.effectiveUrl(), "https://example.test:8443/z");
    EXPECT_EQ(request.connectedHost, "127.0.0.1");
    // The resolver is asked at every attempt.
    std::vector<std::string> asked;
    request.proxyResolver = [&](const std::string& url) {
        asked.push_back(url);
        return std::string();
    };
    ASSERT_TRUE(server.Reply(Reply200("c")));
    request.execute(server.Url("/direct").c_str());
    EXPECT_EQ(asked, std::vector<std::string>{server.Url("/direct")});
    EXPECT_EQ(server.RequestText(2), "GET /direct HTTP/1.1\r\n" + HostLine(server) +
                                         "Connection: close\r\nAccept: */*\r\nX-All: 1\r\nX-Direct: 1\r\n\r\n");
}

TEST_F(HttpScripted, TunnelAllGoesThroughConnect)
{
    request.setProxy(server.Url("").c_str());
    request.tunnelAll = true;
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 Connection established\r\n\r\n"));
    ASSERT_TRUE(server.Reply(Reply200("tunneled")));
    request.execute("http://example.test/p");
    EXPECT_EQ(ReadBody(request), "tunneled");
    EXPECT_EQ(server.RequestText(0), "CONNECT example.test:80 HTTP/1.1\r\nHost: example.test:80\r\n\r\n");
    // Through the tunnel the request goes in origin form.
    EXPECT_EQ(server.RequestText(1).compare(0, 17, "GET /p HTTP/1.1\r\n"), 0) << server.RequestText(1);
}

TEST_F(HttpScripted, ProxyChallengeAnsweredOnce)
{
    request.setProxy(("http://pu:pp@127.0.0.1:" + std::to_string(server.Port())).c_str());
    const std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                                  "Content-Length: 0\r\n\r\n";
    ASSERT_TRUE(server.Reply(challenge));
    ASSERT_TRUE(server.Reply(Reply200("ok")));
    request.execute("http://example.test/x");
    EXPECT_EQ(ReadBody(request), "ok");
    EXPECT_EQ(server.RequestText(1), "GET http://example.test/x HTTP/1.1\r\nHost: example.test\r\n"
                                     "Proxy-Authorization: Basic cHU6cHA=\r\nConnection: close\r\nAccept: */*\r\n\r\n");
    // The challenge is kept: the next exchange answers it at once; a second 407 is an error.
    ASSERT_TRUE(server.Reply(challenge));
    EXPECT_EQ(ThrownText<httpRequest::error>([&] { request.execute("http://example.test/y"); }),
              "Proxy Authentication Required (407)");
    EXPECT_NE(server.RequestText(2).find("Proxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
}

// --- bodies

TEST_F(HttpScripted, Bodies)
{
    const std::string port = std::to_string(server.Port());
    const std::string start = HostLine(server) + "Connection: close\r\nAccept: */*\r\n";
    struct Row {
        const char* name;
        std::function<void(httpRequest&)> fill;
        const char* method;
        std::string expected;  // after the request line and the default lines
    } rows[] = {
        {"empty form", [](httpRequest&) {}, "POST",
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n"},
        {"urlencoded",
         [](httpRequest& r) {
             r.addFormPart("a", "1 2", 3);
             r.addFormPart("b", "x&y", 3);
             r.addFormPart("n m&", "\xC3\xA9~", 3);
         },
         "POST", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 28\r\n\r\na=1+2&b=x%26y&n+m%26=%C3%A9~"},
        {"raw", [](httpRequest& r) { r.setBody("{\"a\":1}", 7, "application/json"); }, "PUT",
         "Content-Length: 7\r\nContent-Type: application/json\r\n\r\n{\"a\":1}"},
        {"raw untyped", [](httpRequest& r) { r.setBody("xyz", 3, ""); }, "NOTIFY", "Content-Length: 3\r\n\r\nxyz"},
        {"no body for other methods", [](httpRequest& r) { r.setBody("xyz", 3, ""); }, "DELETE", "\r\n"},
    };
    int index = 0;
    for (Row& row : rows) {
        httpRequest request;
        row.fill(request);
        ASSERT_TRUE(server.Reply(Reply200("done"), "close"));
        request.execute(server.Url("/f").c_str(), row.method);
        EXPECT_EQ(ReadBody(request), "done");
        const std::string expected = std::string(row.method) + " /f HTTP/1.1\r\n" + start + row.expected;
        EXPECT_EQ(server.RequestText(index), expected) << row.name;
        // The urlencoded forms end with a line end not counted in their length.
        const bool form = std::string(row.method) == "POST";
        for (int wait = 0; wait < 100 && server.ConnectionBytes(index).size() < expected.size() + (form ? 2 : 0); ++wait)
            Sleep(20);
        EXPECT_EQ(server.ConnectionBytes(index), expected + (form ? "\r\n" : "")) << row.name;
        ++index;
    }
}

TEST_F(HttpScripted, MultipartParsedBack)
{
    const std::string big(16384, 'z');
    struct Row {
        const char* name;
        std::vector<Nq::formPart_t> parts;
        std::vector<Nq::formPart_t> expected;
    } rows[] = {
        {"file part",
         {{"a", "", "", {'1'}}, {"up", "x.bin", "application/octet-stream", {0, 1, 2}}},
         {{"a", "", "", {'1'}}, {"up", "x.bin", "application/octet-stream", {0, 1, 2}}}},
        {"16384 bytes", {{"big", "", "", std::vector<uint8_t>(big.begin(), big.end())}},
         {{"big", "", "", std::vector<uint8_t>(big.begin(), big.end())}}},
        {"quotes and line ends", {{"n\"a\r\nme", "f\"\n.txt", "text/plain", {'x'}}},
         {{"n%22a%0D%0Ame", "f%22%0A.txt", "text/plain", {'x'}}}},
        {"no parts with a file", {{"f", "e.txt", "", {}}}, {{"f", "e.txt", "", {}}}},
    };
    int index = 0;
    for (const Row& row : rows) {
        httpRequest request;
        for (const Nq::formPart_t& part : row.parts)
            request.addFormPart(part.name.c_str(), part.data.data(), part.data.size(), part.filename.c_str(),
                                part.contentType.c_str());
        ASSERT_TRUE(server.Reply(Reply200("")));
        request.execute(server.Url("/m").c_str(), "POST");
        const std::string sent = server.RequestText(index++);
        const size_t headEnd = sent.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << row.name;
        request.replyHead = sent.substr(sent.find("\r\n") + 2, headEnd - sent.find("\r\n"));
        const std::string type = request.header("content-type");
        ASSERT_EQ(type.compare(0, 30, "multipart/form-data; boundary="), 0) << type;
        const std::string boundary = type.substr(30);
        EXPECT_EQ(boundary.size(), 32u);
        const std::string data = sent.substr(headEnd + 4);
        EXPECT_EQ(request.header("content-length"), std::to_string(data.size()));
        const std::list<Nq::formPart_t> parsed = Nq::parseMultipartFormData(data.data(), data.size(), boundary.c_str());
        ASSERT_EQ(parsed.size(), row.expected.size()) << row.name;
        auto expected = row.expected.begin();
        for (const Nq::formPart_t& part : parsed) {
            EXPECT_EQ(part.name, expected->name) << row.name;
            EXPECT_EQ(part.filename, expected->filename) << row.name;
            EXPECT_EQ(part.contentType, expected->contentType) << row.name;
            EXPECT_EQ(part.data, expected->data) << row.name;
            ++expected;
        }
    }
    // An empty list sends only the closing delimiter line.
    httpRequest empty;
    empty.addFormPart("f", "1", 1, "f.txt");
    empty.formParts.clear();
    EXPECT_TRUE(empty.canSendUrlEncoded());
}

// --- reply tables

TEST_F(HttpScripted, ReplyBodies)
{
    struct Row {
        const char* name;
        std::string reply;
        std::string options;
        std::string body;  // or the exception: "!reply", "!input"
    } rows[] = {
        {"length", Reply200("0123456789"), "", "0123456789"},
        {"surplus after the length", Reply200("0123456789") + "SURPLUS", "", "0123456789"},
        {"split everywhere", Reply200("0123456789"), "split=1,5,9,15,18,20,30,40,41", "0123456789"},
        {"no length, closed", "HTTP/1.1 200 OK\r\n\r\nuntil the end", "close", "until the end"},
        {"cut body (short, not reported)", Reply200("0123456789"), "cut=44", "01234"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", "hello"},
        {"chunked in pieces", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n",
         "split=50,51,52,55,58,60,61,62,63,70", "hello0123456789"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", "hello"},
        {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n", "", "!reply"},
        {"trailer field", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: 1\r\n\r\n", "", "!reply"},
        {"bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "", "!reply"},
        {"empty first size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n\r\n", "", "!reply"},
        {"empty size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n\r\n\r\n", "", "!reply"},
        {"size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nhello\r\n", "", "!reply"},
        {"no line end after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n", "",
         "!reply"},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "close", "!reply"},
        {"cut before a size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "close", "!reply"},
        {"cut after the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", "close",
         "!input"},
    };
    for (const Row& row : rows) {
        httpRequest request;
        request.keepAlive = true;
        ASSERT_TRUE(server.Reply(row.reply, row.options));
        request.execute(server.Url("/").c_str());
        if (row.body == "!reply") {
            EXPECT_THROW(ReadBody(request), httpRequest::invalid_reply) << row.name;
        } else if (row.body == "!input") {
            EXPECT_THROW(ReadBody(request), Nq::invalid_input) << row.name;
        } else {
            EXPECT_EQ(ReadBody(request), row.body) << row.name;
            char more;
            EXPECT_EQ(request.read(&more, 1), 0u) << row.name;
        }
    }
}

TEST_F(HttpScripted, BadReplyHeads)
{
    std::string endless = "HTTP/1.1 200 OK\r\n";
    while (endless.size() <= 70000)
        endless += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    struct Row {
        const char* name;
        std::string reply;
        std::string options;
        const char* error;  // "reply" or "input"
    } rows[] = {
        {"nothing at all", "", "close", "reply"},
        {"no status line", "garbage\r\n\r\n", "", "reply"},
        {"cut in the status line", "HTTP/1.1 200", "close", "reply"},
        {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", "close", "reply"},
        {"endless head", endless + "\r\n", "", "reply"},
        {"line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\n", "", "input"},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 10 \r\n\r\n0123456789", "", "reply"},
    };
    for (const Row& row : rows) {
        httpRequest request;
        ASSERT_TRUE(server.Reply(row.reply, row.options));
        if (std::string(row.error) == "reply")
            EXPECT_EQ(ThrownText<httpRequest::invalid_reply>([&] { request.execute(server.Url("/").c_str()); }),
                      "invalid server response")
                << row.name;
        else
            EXPECT_THROW(request.execute(server.Url("/").c_str()), Nq::invalid_input) << row.name;
    }
}

TEST_F(HttpScripted, InterimRepliesAndBodilessStatuses)
{
    request.keepAlive = true;
    ASSERT_TRUE(server.Reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Reply200("ok")));
    request.execute(server.Url("/").c_str());
    EXPECT_EQ(request.statusCode, 200u);
    EXPECT_EQ(request.replyHead, "Content-Length: 2\r\n");
    EXPECT_EQ(ReadBody(request), "ok");
    ASSERT_TRUE(server.Reply("HTTP/1.1 204 No Content\r\n\r\n"));
    request.execute(server.Url("/").c_str());
    EXPECT_EQ(request.statusCode, 204u);
    EXPECT_EQ(request.remaining, 0u);
    EXPECT_EQ(ReadBody(request), "");
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"));
    request.execute(server.Url("/").c_str(), "HEAD");
    EXPECT_EQ(request.remaining, 0u);
    EXPECT_EQ(request.contentLength(), 500u);
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
    request.execute(server.Url("/").c_str(), "HEAD");
    EXPECT_EQ(ReadBody(request), "");
    ASSERT_TRUE(server.Reply(Reply200("last")));
    request.execute(server.Url("/").c_str());
    EXPECT_EQ(ReadBody(request), "last");
    EXPECT_EQ(server.GetStats().connections, 1);
}

// The byte-wise head reader takes what follows a reply.
TEST_F(HttpScripted, HeaderBlockReader)
{
    struct Row {
        std::string after;
        bool allowEmptyEnd;
        const char* result;  // "false", "true", "!reply"
        const char* head;    // replyHead afterwards (it appends)
    } rows[] = {
        {"X: 1\r\n\r\nrest", false, "false", "Content-Length: 0\r\nX: 1\r\n\r\n"},
        {"X: 1\r\n", false, "true", "Content-Length: 0\r\nX: 1\r\n"},
        {"", true, "false", "Content-Length: 0\r\n"},
        {"", false, "true", "Content-Length: 0\r\n"},
        {std::string("X\0Y", 3), false, "!reply", ""},
    };
    for (const Row& row : rows) {
        httpRequest request;
        ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" + row.after, "close"));
        request.execute(server.Url("/").c_str());
        if (std::string(row.result) == "!reply") {
            EXPECT_THROW(request.readHeaderBlock(false), httpRequest::invalid_reply);
            continue;
        }
        EXPECT_EQ(request.readHeaderBlock(row.allowEmptyEnd) ? "true" : "false", std::string(row.result)) << row.after;
        EXPECT_EQ(request.replyHead, row.head) << row.after;
    }
    // Only CRLF ends it too.
    httpRequest request;
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n\r\n", "close"));
    request.execute(server.Url("/").c_str());
    request.replyHead.clear();
    EXPECT_FALSE(request.readHeaderBlock(false));
    EXPECT_EQ(request.replyHead, "\r\n");
}

// --- statuses

TEST_F(HttpScripted, StatusTable)
{
    struct Row {
        std::string reply;
        const char* kind;
        const char* text;
    } rows[] = {
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", "bad_request", "Bad Request (400)"},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n", "error",
         "Unauthorized (401)"},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "denied", "Forbidden (403)"},
        {"HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: 20\r\n\r\n<p>notukerror</p>   ", "denied",
         "ni"},
        {"HTTP/1.1 403 Forbidden\r\nContent-Type: Text/html\r\nContent-Length: 10\r\n\r\nnotukerror", "denied",
         "Forbidden (403)"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "file_not_found", "file not found"},
        {"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", "method_not_allowed",
         "Method Not Allowed (405)"},
        {"HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", "error", "Unspecified HTTP Response (500)"},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", "error", "Not Modified (304)"},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "error", "Switching Protocols (101)"},
        {"HTTP/1.1 300 Multiple Choices\r\nContent-Length: 0\r\n\r\n", "error", "Multiple Choices (300)"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", "error",
         "Proxy Authentication Required (407)"},
    };
    for (const Row& row : rows) {
        for (const bool noThrow : {false, true}) {
            httpRequest request;
            request.noThrow = noThrow;
            ASSERT_TRUE(server.Reply(row.reply));
            std::string kind = "none";
            std::string text;
            try {
                request.execute(server.Url("/").c_str());
            } catch (const httpRequest::bad_request& e) {
                kind = "bad_request", text = e.what();
            } catch (const httpRequest::method_not_allowed& e) {
                kind = "method_not_allowed", text = e.what();
            } catch (const httpRequest::error& e) {
                kind = "error", text = e.what();
            } catch (const Nq::denied& e) {
                kind = "denied", text = e.what();
            } catch (const Nq::file_not_found& e) {
                kind = "file_not_found", text = e.what();
            } catch (const std::exception& e) {
                kind = "other", text = e.what();
            }
            if (noThrow) {
                EXPECT_EQ(kind, "none") << row.reply;
                Nq::httpStatus_t status;
                httpRequest::parseStatusLine(status, row.reply.substr(0, row.reply.find('\r')).c_str());
                EXPECT_EQ(request.statusCode, status.code);
            } else {
                EXPECT_EQ(kind, row.kind) << row.reply;
                EXPECT_EQ(text, row.text) << row.reply;
            }
        }
    }
}

// --- redirects

TEST_F(HttpScripted, RedirectChains)
{
    const auto redirect = [](const std::string& location, int code = 302) {
        return "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    };
    request.keepAlive = true;
    // Ten redirects are followed (each code, relative and absolute locations), on one connection.
    const int codes[] = {301, 302, 303, 307, 308, 302, 302, 302, 302, 302};
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(server.Reply(redirect(i == 5 ? server.Url("/abs") : i == 6 ? "rel/x" : "/r" + std::to_string(i), codes[i])));
    ASSERT_TRUE(server.Reply(Reply200("end")));
    request.execute(server.Url("/start").c_str());
    EXPECT_EQ(ReadBody(request), "end");
    EXPECT_EQ(request.effectiveUrl(), server.Url("/r9"));
    EXPECT_EQ(server.RequestText(6).substr(0, 14), "GET /abs HTTP/");
    EXPECT_EQ(server.RequestText(7).substr(0, 14), "GET /rel/x HTT");
    EXPECT_EQ(server.GetStats().connections, 1);

    // The eleventh throws; so does a redirect without location or of a POST, also with noThrow.
    ASSERT_TRUE(server.Clear());
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(server.Reply(redirect("/again")));
    EXPECT_THROW(request.execute(server.Url("/").c_str()), httpRequest::invalid_reply);
    EXPECT_EQ(server.GetStats().requests, 11);
    request.noThrow = true;
    ASSERT_TRUE(server.Reply("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_THROW(request.execute(server.Url("/").c_str()), httpRequest::invalid_reply);
    ASSERT_TRUE(server.Reply(redirect("/x")));
    EXPECT_THROW(request.execute(server.Url("/").c_str(), "POST"), httpRequest::invalid_reply);
    ASSERT_TRUE(server.Reply(redirect("/x", 307)));
    EXPECT_THROW(request.execute(server.Url("/").c_str(), "PUT"), httpRequest::invalid_reply);
    request.maxRedirects = 0;
    ASSERT_TRUE(server.Reply(redirect("/x")));
    EXPECT_THROW(request.execute(server.Url("/").c_str()), httpRequest::invalid_reply);
}

TEST_F(HttpScripted, RedirectPathsAndCredentials)
{
    const std::string port = std::to_string(server.Port());
    request.addHeader("Authorization: Bearer token");
    request.addHeader("Cookie: own=1");
    request.addHeader("X-Other: 1");
    // The same server: escapes kept, the rest encoded, the credentials and the caller's lines go on.
    ASSERT_TRUE(server.Reply("HTTP/1.1 302 Found\r\nLocation: /a%20b c#frag\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(server.Reply("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(server.Reply(Reply200("in")));
    request.execute(("http://u:p@127.0.0.1:" + port + "/start").c_str());
    EXPECT_EQ(ReadBody(request), "in");
    EXPECT_EQ(server.RequestText(1).substr(0, 25), "GET /a%20b%20c HTTP/1.1\r\n");
    EXPECT_NE(server.RequestText(1).find("Authorization: Bearer token\r\nCookie: own=1\r\n"), std::string::npos);
    EXPECT_NE(server.RequestText(2).find("Authorization: Basic dTpw\r\n"), std::string::npos);

    // Another server (another host name for the same peer): no credentials, no caller Authorization or
    // Cookie line for the rest of the exchange, but they stay for the next one.
    ASSERT_TRUE(server.Clear());
    ASSERT_TRUE(server.Reply("HTTP/1.1 302 Found\r\nLocation: http://localhost:" + port + "/other\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(server.Reply("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(ThrownText<httpRequest::error>([&] { request.execute(("http://u:p@127.0.0.1:" + port + "/start").c_str()); }),
              "No (401)");
    EXPECT_EQ(server.RequestText(1), "GET /other HTTP/1.1\r\nHost: localhost:" + port +
                                         "\r\nConnection: close\r\nAccept: */*\r\nX-Other: 1\r\n\r\n");
    ASSERT_TRUE(server.Reply(Reply200("")));
    request.execute(server.Url("/next").c_str());
    EXPECT_NE(server.RequestText(2).find("Authorization: Bearer token\r\nCookie: own=1\r\n"), std::string::npos);
}

// --- authentication

TEST_F(HttpScripted, ChallengesAnsweredOnce)
{
    const std::string port = std::to_string(server.Port());
    const std::string url = "http://u:p@127.0.0.1:" + port + "/auth";
    // Without user name a 401 is an error at once.
    ASSERT_TRUE(server.Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(ThrownText<httpRequest::error>([&] { request.execute(server.Url("/auth").c_str()); }),
              "Unauthorized (401)");
    // With one and no challenge: an error even with noThrow.
    request.noThrow = true;
    ASSERT_TRUE(server.Reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_THROW(request.execute(url.c_str()), httpRequest::error);
    // Only challenges that cannot be answered: no Authorization line is sent, the second 401 ends it.
    request.noThrow = false;
    ASSERT_TRUE(server.Clear());
    ASSERT_TRUE(server.Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(server.Reply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_THROW(request.execute(url.c_str()), httpRequest::error);
    EXPECT_EQ(server.GetStats().requests, 2);
    EXPECT_EQ(server.RequestText(1).find("Authorization"), std::string::npos) << server.RequestText(1);
}

TEST(HttpDigest, CheckedByTheServersOwnMd5)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.Start({"--digest", "digest.user:pass-word", "--nonce", "abc123"})) << server.Error();
    httpRequest request;
    request.keepAlive = true;
    const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"test realm\", "
                                  "nonce=\"abc123\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(server.Reply(challenge));
    ASSERT_TRUE(server.Reply(Reply200("secret")));
    const std::string url = "http://digest.user:pass-word@127.0.0.1:" + std::to_string(server.Port()) + "/d?x=1";
    request.execute(url.c_str());
    EXPECT_EQ(ReadBody(request), "secret");
    std::string bytes, digest;
    ASSERT_TRUE(server.Request(0, bytes, nullptr, &digest));
    EXPECT_EQ(digest, "none");
    ASSERT_TRUE(server.Request(1, bytes, nullptr, &digest));
    EXPECT_EQ(digest, "ok") << bytes;
    // The cached challenge answers the next exchange at once; a second 401 in one exchange throws.
    ASSERT_TRUE(server.Reply(challenge));
    ASSERT_TRUE(server.Reply(challenge));
    EXPECT_THROW(request.execute(url.c_str()), httpRequest::error);
    ASSERT_TRUE(server.Request(2, bytes, nullptr, &digest));
    EXPECT_EQ(digest, "ok");
}

// --- connection reuse

TEST_F(HttpScripted, ReuseCounts)
{
    struct Row {
        const char* name;
        std::string first;        // reply to the first request
        std::string options;      // its options
        bool readBody;
        const char* method;
        int connections;          // after the second exchange
        int requests;
    } rows[] = {
        {"body read", Reply200("abc"), "", true, "GET", 1, 2},
        {"body not read", Reply200("abc"), "", false, "GET", 2, 2},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", "", false, "HEAD", 1, 2},
        {"close reply", Reply200("abc", "Connection: close\r\n"), "", true, "GET", 2, 2},
        {"close among tokens", Reply200("abc", "Connection: foo, Close\r\n"), "", true, "GET", 2, 2},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", "", true, "GET", 2, 2},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc", "", true,
         "GET", 1, 2},
        {"surplus bytes", Reply200("abc") + "junk", "", true, "GET", 2, 2},
        {"no length", "HTTP/1.1 200 OK\r\n\r\nabc", "close", true, "GET", 2, 2},
        {"chunked read", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "", true, "GET", 1, 2},
        {"server closes when idle", Reply200("abc"), "close", true, "GET", 2, 2},
        {"dead before the reply: sent again", Reply200("abc"), "hangup", true, "GET", 2, 3},
    };
    int connections = 0;
    int requests = 0;
    for (const Row& row : rows) {
        httpRequest request;
        request.keepAlive = true;
        ASSERT_TRUE(server.Reply(row.first, row.options));
        ASSERT_TRUE(server.Reply(Reply200("second")));
        request.execute(server.Url("/1").c_str(), row.method);
        if (row.readBody)
            ReadBody(request);
        if (row.options == "close" || row.options == "hangup")
            Sleep(200);
        request.execute(server.Url("/2").c_str());
        EXPECT_EQ(ReadBody(request), "second") << row.name;
        const ScriptedHttpServer::Stats stats = server.GetStats();
        EXPECT_EQ(stats.connections - connections, row.connections) << row.name;
        EXPECT_EQ(stats.requests - requests, row.requests) << row.name;
        connections = stats.connections;
        requests = stats.requests;
    }
}

TEST_F(HttpScripted, DeadKeptConnectionNotRetriedWithABody)
{
    request.keepAlive = true;
    ASSERT_TRUE(server.Reply(Reply200("abc"), "hangup"));
    request.execute(server.Url("/1").c_str());
    EXPECT_EQ(ReadBody(request), "abc");
    request.setBody("x", 1, "text/plain");
    EXPECT_ANY_THROW(request.execute(server.Url("/2").c_str(), "POST"));
    EXPECT_EQ(server.GetStats().requests, 2);
    // A failure leaves the object usable.
    ASSERT_TRUE(server.Reply(Reply200("again")));
    request.execute(server.Url("/3").c_str(), "POST");
    EXPECT_EQ(ReadBody(request), "again");
}

TEST(HttpScriptedIPv6, LiteralHost)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.Start({"--host", "::1"})) << server.Error();
    httpRequest request;
    ASSERT_TRUE(server.Reply(Reply200("six")));
    const std::string url = "http://[::1]:" + std::to_string(server.Port()) + "/v6";
    request.execute(url.c_str());
    EXPECT_EQ(ReadBody(request), "six");
    EXPECT_EQ(server.RequestText(0), "GET /v6 HTTP/1.1\r\nHost: [::1]:" + std::to_string(server.Port()) +
                                         "\r\nConnection: close\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(request.effectiveUrl(), url);
}

// --- nginx and python3's http.server

class HttpNginx : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx.Start("nginx", {"--file", "small.txt:1024", "--file", "big.bin:1048576"})) << nginx.Error();
    }
    std::string Url(const std::string& path, const std::string& user = "") const
    {
        return "http://" + user + "127.0.0.1:" + std::to_string(nginx.Port()) + path;
    }

    PeerLauncher nginx;
};

TEST_F(HttpNginx, KeepAliveRangesAndChunks)
{
    httpRequest request;
    request.keepAlive = true;
    request.execute(Url("/small.txt").c_str());
    EXPECT_EQ(ReadBody(request), PeerFileBytes(1024));
    EXPECT_TRUE(request.isSeekable());
    EXPECT_NE(request.lastModified(), 0u);
    request.execute(Url("/big.bin").c_str(), "GET", 1000, -1);
    EXPECT_EQ(request.statusCode, 206u);
    EXPECT_EQ(ReadBody(request), PeerFileBytes(1048576 - 1000, 1000));
    request.execute(Url("/big.bin").c_str(), "GET", -1, 99);
    EXPECT_EQ(ReadBody(request), PeerFileBytes(100));
    request.execute(Url("/chunked/small.txt").c_str());
    EXPECT_TRUE(request.chunked);
    EXPECT_FALSE(request.isSeekable());
    EXPECT_EQ(ReadBody(request), PeerFileBytes(1024));
    request.execute(Url("/small.txt").c_str(), "HEAD");
    EXPECT_EQ(request.contentLength(), 1024u);
    EXPECT_EQ(ReadBody(request), "");
    request.execute(Url("/redirect/small.txt").c_str());
    EXPECT_EQ(ReadBody(request), PeerFileBytes(1024));
    EXPECT_EQ(request.effectiveUrl(), Url("/small.txt"));
    EXPECT_THROW(request.execute(Url("/missing").c_str()), Nq::file_not_found);
    request.execute(Url("/big.bin").c_str());
    EXPECT_EQ(ReadBody(request), PeerFileBytes(1048576));
}

TEST_F(HttpNginx, BasicAuthentication)
{
    httpRequest request;
    request.keepAlive = true;
    request.execute(Url("/auth/small.txt", "user:secret@").c_str());
    EXPECT_EQ(ReadBody(request), PeerFileBytes(1024));
    // The challenge is cached: the next exchange answers at once.
    request.execute(Url("/auth/small.txt", "user:secret@").c_str(), "GET", 10, 19);
    EXPECT_EQ(ReadBody(request), PeerFileBytes(10, 10));
    EXPECT_EQ(ThrownText<httpRequest::error>([&] { request.execute(Url("/auth/small.txt", "user:wrong@").c_str()); }),
              "Unauthorized (401)");
    EXPECT_THROW(request.execute(Url("/auth/small.txt").c_str()), httpRequest::error);
}

TEST(HttpPythonServer, OneZeroClosesEveryTime)
{
    PeerLauncher peer;
    ASSERT_TRUE(peer.Start("pyhttp", {"--file", "f.bin:5000"})) << peer.Error();
    httpRequest request;
    request.keepAlive = true;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/f.bin";
    for (int i = 0; i < 3; ++i) {
        request.execute(url.c_str());
        EXPECT_FALSE(request.keepConnection);
        EXPECT_EQ(ReadBody(request), PeerFileBytes(5000));
    }
    EXPECT_THROW(request.execute(("http://127.0.0.1:" + std::to_string(peer.Port()) + "/none").c_str()),
                 Nq::file_not_found);
}

TEST(HttpTls, KeepAliveOverTls)
{
    ASSERT_TRUE(TestCaIsTrusted());
    PeerLauncher nginx;
    ASSERT_TRUE(nginx.Start("nginx_tls", {"--keepalive", "60", "--file", "big.bin:300000"})) << nginx.Error();
    const std::string base = std::string("https://") + kTlsHost + ":" + std::to_string(nginx.Port());
    httpRequest request;
    request.keepAlive = true;
    request.execute((base + "/hello.txt").c_str());
    EXPECT_TRUE(request.connectedSecure);
    EXPECT_EQ(ReadBody(request), "hello over TLS\n");
    EXPECT_TRUE(request.isReusable());
    request.execute((base + "/big.bin").c_str(), "GET", 100, -1);
    EXPECT_EQ(request.statusCode, 206u);
    EXPECT_EQ(ReadBody(request), PeerFileBytes(300000 - 100, 100));
    request.execute((base + "/hello.txt").c_str(), "HEAD");
    EXPECT_EQ(request.contentLength(), 15u);
    EXPECT_THROW(request.execute((base + "/missing").c_str()), Nq::file_not_found);
    EXPECT_EQ(request.effectiveUrl(), base + "/missing");
}

TEST(HttpTls, CertificateFailuresPassThrough)
{
    PeerLauncher nginx;
    ASSERT_TRUE(nginx.Start("nginx_tls", {"--cert", "untrusted"})) << nginx.Error();
    httpRequest request;
    const std::string url = std::string("https://") + kTlsHost + ":" + std::to_string(nginx.Port()) + "/hello.txt";
    EXPECT_THROW(request.execute(url.c_str()), Nq::exception_network_authentication);
    EXPECT_FALSE(request.stream.isOpen());
}

} // namespace
