// The CONNECT tunnel: against the scripted server as the proxy (exact request bytes, reply tables, the
// challenge rounds), against tinyproxy with and without its password, and TLS through tinyproxy to
// openssl s_server.
#include "nq/net/tunnel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "nq/net/httprequest.h"
#include "nq/net/netstream.h"
#include "nq/streams.h"
#include "tests/common/httpscript.h"
#include "tests/common/peerlauncher.h"
#include "tests/common/testcerts.h"
#include "tests/common/thrown.h"

namespace {

using Nq::httpRequest;

// Stops before the blank line that ends a request head, so a test can append "\r\n" for a bare
// CONNECT or put a Proxy-Authorization line there first.
constexpr const char* kConnect = "CONNECT target.test:8443 HTTP/1.1\r\nHost: target.test:8443\r\n";

std::string ReadText(Nq::streamIn& stream, size_t count)
{
    // Makes one read call and trims the text to the count it returned. A short read then gives a
    // shorter string, which fails the caller's comparison instead of hiding behind trailing zero
    // bytes. Callers pass the exact length they expect, since a tunnel may stay open after its
    // last byte.
    std::string text(count, '\0');
    text.resize(stream.read(&text[0], count));
    return text;
}

// What an action threw: the class and its text, "nothing" when it returned.
std::string Outcome(const std::function<void()>& action)
{
    // Handlers are tried from top to bottom and the first match wins, so std::exception has to
    // stay last or it would take the classes above it. The prefix lets one string comparison check
    // both the class and the message, as in "error: Forbidden (403)". Something thrown that is not
    // a std::exception passes through to the caller.
    try {
        action();
    } catch (const Nq::invalid_proxy_url& e) {
        return std::string("invalid_proxy_url: ") + e.what();
    } catch (const Nq::invalid_input& e) {
        return std::string("invalid_input: ") + e.what();
    } catch (const httpRequest::invalid_reply& e) {
        return std::string("invalid_reply: ") + e.what();
    } catch (const httpRequest::error& e) {
        return std::string("error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "nothing";
}

// gtest builds a new fixture for every test, so each one starts with its own server, a request
// index of 0 and an unused stream.
class TunnelScripted : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Error(); }

    // The proxy URL of the scripted server, with the user information given ("user:pw@").
    std::string ProxyUrl(const std::string& user = "") const
    {
        // The user text is pasted in as it stands and must bring its own "@"; the empty default
        // gives a URL without user information.
        return "http://" + user + "127.0.0.1:" + std::to_string(server.Port());
    }
    std::string Open(Nq::netStreamSecure& s)
    {
        // Calls openTunnel directly, without connect. The target has to match the one in kConnect,
        // because tests compare the request bytes with that text.
        return Outcome([&] { s.openTunnel("target.test", "8443"); });
    }

    // Declared before the stream, so the stream is destroyed first, while the server object still
    // exists.
    ScriptedHttpServer server;
    Nq::netStreamSecure stream;
};

TEST_F(TunnelScripted, OpenAtOnce)
{
    // "early" is queued as part of the CONNECT reply, right behind its blank line. A tunnel that
    // read past the head and dropped the surplus would lose these five bytes.
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 Connection established\r\n\r\nearly"));
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ninner"));
    stream.proxyUrl = ProxyUrl();
    ASSERT_EQ(Open(stream), "nothing");
    // The whole request is compared, so an extra header line would fail here, not just a wrong
    // target.
    EXPECT_EQ(server.RequestText(0), std::string(kConnect) + "\r\n");
    // What follows the reply's head is the tunnel's: it stays for the caller.
    EXPECT_EQ(ReadText(stream, 5), "early");
    const std::string inner = "GET /in HTTP/1.1\r\nHost: target.test\r\n\r\n";
    stream.write(inner.data(), inner.size());
    // 43 is the full length of the second reply: 17 bytes of status line, 19 of Content-Length, 2
    // for the blank line and 5 for "inner", line ends included.
    EXPECT_EQ(ReadText(stream, 43), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ninner");
    EXPECT_EQ(server.RequestText(1), inner);
    // One connection for two requests shows that the inner GET travelled over the connection the
    // CONNECT had opened.
    EXPECT_EQ(server.GetStats().connections, 1);
}

TEST_F(TunnelScripted, ConnectThroughTheProxy)
{
    // connect with a proxy URL is the tunnel; the flags ask for no TLS here.
    ASSERT_TRUE(server.Reply("HTTP/1.0 200 OK\r\n\r\n"));
    stream.proxyUrl = ProxyUrl();
    // The brackets of the IPv6 host must show up unchanged in both the request line and the Host
    // line, where they keep the address apart from ":80".
    stream.connect("[::1]", "80", 0);
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(server.RequestText(0), "CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\n\r\n");
}

TEST_F(TunnelScripted, AnswersOneBasicChallengeOnANewConnection)
{
    // The first CONNECT goes out without credentials although the URL has them; this 407 names the
    // scheme to answer with.
    ASSERT_TRUE(server.Reply("HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\n\r\n"));
    stream.proxyUrl = ProxyUrl("user:secret@");
    ASSERT_EQ(Open(stream), "nothing");
    // The retry repeats the same two lines and adds just the authorization line before the blank
    // one.
    const std::string answered = std::string(kConnect) + "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n";
    // These receive the connection each CONNECT arrived on. They must differ, since the answer
    // goes out on a new connection and does not reuse the one that carried the 407.
    int first = -1, second = -1;
    std::string bytes;
    ASSERT_TRUE(server.Request(0, bytes, &first));
    EXPECT_EQ(bytes, std::string(kConnect) + "\r\n");
    ASSERT_TRUE(server.Request(1, bytes, &second));
    EXPECT_EQ(bytes, answered);
    EXPECT_NE(first, second);

    // The challenge stays known for the proxy: the next tunnel answers it at once.
    ASSERT_TRUE(server.Reply("HTTP/1.1 200 OK\r\n\r\n"));
    Nq::netStreamSecure next;
    // A separate stream object and a trailing "/" show that the remembered challenge depends
    // neither on the stream nor on the exact text of the proxy URL.
    next.proxyUrl = ProxyUrl("user:secret@") + "/";
    ASSERT_EQ(Open(next), "nothing");
    EXPECT_EQ(server.RequestText(2), answered);
    // Three connections in all: the refused CONNECT, its retry, and the second tunnel, which
    // needed no 407 of its own.
    EXPECT_EQ(server.GetStats().connections, 3);
}

TEST_F(TunnelScripted, ChallengeRounds)
{
    const std::string basic407 = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n";
    // One proxy conversation: the replies queued in order, the user information for the URL, and
    // what must come of it. The request count matters as much as the outcome, because it shows
    // whether a retry was made.
    struct Row {
        const char* name;
        std::vector<std::string> replies;
        const char* user;
        const char* outcome;
        int requests;
        const char* secondAuthorization;  // the start of the second CONNECT's answer; "" for none
    };
    // A second 407 ends the attempt with an error, so there is no third round. Without a user
    // there is nothing to answer with, and a 407 that carries no challenge is an invalid reply;
    // both stop after one request. With only Negotiate on offer a second CONNECT is still sent,
    // but without an authorization line. The Digest row also writes the header name in lower case
    // with no blank after the colon.
    const Row rows[] = {
        {"second 407", {basic407, basic407}, "user:secret@", "error: Proxy Authentication Required (407)", 2,
         "Proxy-Authorization: Basic "},
        {"no user", {basic407}, "", "error: Proxy Authentication Required (407)", 1, ""},
        {"no challenge", {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, "user:secret@",
         "invalid_reply: invalid server response", 1, ""},
        {"only Negotiate offered",
         {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n\r\n", basic407},
         "user:secret@", "error: Proxy Authentication Required (407)", 2, ""},
        {"Digest",
         {"HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate:Digest realm=\"r\", nonce=\"n\"\r\n\r\n",
          "HTTP/1.1 200 OK\r\n\r\n"},
         "user:secret@", "nothing", 2, "Proxy-Authorization: Digest username=\"user\""},
    };
    for (const Row& row : rows) {
        // A proxy URL of its own for each row: the challenge cache is keyed by host and port, and a
        // distinct port keeps the rows apart.
        ScriptedHttpServer proxy;
        ASSERT_TRUE(proxy.Start()) << proxy.Error();
        // All replies are queued before the tunnel opens, because a retry happens inside the
        // single openTunnel call.
        for (const std::string& reply : row.replies)
            ASSERT_TRUE(proxy.Reply(reply));
        Nq::netStreamSecure s;
        s.proxyUrl = "http://" + std::string(row.user) + "127.0.0.1:" + std::to_string(proxy.Port());
        EXPECT_EQ(Outcome([&] { s.openTunnel("target.test", "8443"); }), row.outcome) << row.name;
        EXPECT_EQ(proxy.GetStats().requests, row.requests) << row.name;
        // Rows that end after one request have no second CONNECT to look at.
        if (row.requests < 2)
            continue;
        const std::string second = proxy.RequestText(1);
        const size_t at = second.find("Proxy-Authorization:");
        if (*row.secondAuthorization) {
            // Searching from 0 when the header is missing keeps compare from throwing
            // std::out_of_range on npos. The request starts with "CONNECT", so the comparison then
            // fails and prints the whole request. Only the start of the answer is compared; the
            // computed part of a Digest answer is not checked here.
            EXPECT_EQ(second.compare(at == std::string::npos ? 0 : at, std::strlen(row.secondAuthorization),
                                     row.secondAuthorization),
                      0)
                << row.name << ": " << second;
        } else {
            EXPECT_EQ(at, std::string::npos) << row.name << ": " << second;
        }
    }
}

TEST_F(TunnelScripted, Replies)
{
    std::string lines32, lines33;
    for (int i = 0; i < 33; ++i)
        (i < 32 ? lines32 : lines33) += "X-Line-" + std::to_string(i) + ": v\r\n";
    lines33 = lines32 + lines33;
    struct Row {
        std::string reply;
        const char* options;
        const char* outcome;
    };
    // Of the status codes listed, only 200 opens the tunnel; even 201 is an error. A status line
    // without a reason gets a stock text. 32 header lines pass and 33 do not. The long rows probe
    // the line length: "X: " plus 4093 bytes makes 4096 and passes, while 4097 fails, and as
    // invalid_input rather than invalid_reply. In the last row the reply is 19 bytes, so offset 18
    // falls between the CR and LF of its blank line.
    const Row rows[] = {
        {"HTTP/1.0 200 OK\r\n" + lines32 + "\r\n", "", "nothing"},
        {"HTTP/1.0 200 OK\r\n" + lines33 + "\r\n", "", "invalid_reply: invalid server response"},
        {"HTTP/1.1 200 OK\n\n", "", "nothing"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", "", "error: Forbidden (403)"},
        {"HTTP/1.1 201 Created\r\n\r\n", "", "error: Created (201)"},
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "", "error: Found (302)"},
        {"HTTP/1.1 502\r\n\r\n", "", "error: Unspecified HTTP Response (502)"},
        {"garbage\r\n\r\n", "", "invalid_reply: invalid server response"},
        {"\r\n", "", "invalid_reply: invalid server response"},
        {"HTTP/1.1 200 OK\r\nX: y\r\n", "close", "invalid_reply: invalid server response"},
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n", "cut=20", "invalid_reply: invalid server response"},
        {"HTTP/1.1 200 OK\r\n\r\n", "cut=0", "invalid_reply: invalid server response"},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(4093, 'v') + "\r\n\r\n", "", "nothing"},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(4094, 'v') + "\r\n\r\n", "", "invalid_input: invalid input"},
        {"HTTP/1.1 200 OK\r\n\r\n", "split=3,9,17,18", "nothing"},
    };
    stream.proxyUrl = ProxyUrl();
    // The same stream serves every row, so openTunnel must also work on a stream whose previous
    // attempt succeeded or failed. Each row queues one reply and makes one attempt, which keeps
    // replies and rows in step.
    for (const Row& row : rows) {
        ASSERT_TRUE(server.Reply(row.reply, row.options));
        EXPECT_EQ(Open(stream), row.outcome) << row.reply.substr(0, 40) << " " << row.options;
    }
}

TEST_F(TunnelScripted, RefusedBeforeAnythingIsSent)
{
    struct Row {
        const char* proxyUrl;  // "$" stands for the scripted server's host and port
        const char* host;
        const char* port;
        const char* outcome;
    };
    // The first four rows fail on the proxy URL: a scheme that is not accepted, no host, or no
    // text at all. The other four have a good proxy URL but a control byte in the target. A CR or
    // LF there would end the request line early and turn the rest into a header line of its own.
    const Row rows[] = {
        {"socks://$", "target.test", "8443", "invalid_proxy_url: invalid proxy URL"},
        {"ftp://$", "target.test", "8443", "invalid_proxy_url: invalid proxy URL"},
        {"http://", "target.test", "8443", "invalid_proxy_url: invalid proxy URL"},
        {"", "target.test", "8443", "invalid_proxy_url: invalid proxy URL"},
        {"http://$", "target.test\r\nX-Smuggled: 1", "8443", "invalid_input: invalid input"},
        {"http://$", "target.test", "8443\n", "invalid_input: invalid input"},
        {"http://$", "tar\tget.test", "8443", "invalid_input: invalid input"},
        {"http://$", "target.test\x7f", "8443", "invalid_input: invalid input"},
    };
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    for (const Row& row : rows) {
        std::string proxyUrl = row.proxyUrl;
        const size_t dollar = proxyUrl.find('$');
        if (dollar != std::string::npos)
            proxyUrl.replace(dollar, 1, authority);
        Nq::netStreamSecure s;
        s.proxyUrl = proxyUrl;
        EXPECT_EQ(Outcome([&] { s.openTunnel(row.host, row.port); }), row.outcome) << proxyUrl << " " << row.host;
    }
    // connect goes the same way.
    stream.proxyUrl = "socks://" + authority;
    EXPECT_THROW(stream.connect("target.test", "8443", 0), Nq::invalid_proxy_url);
    // Every row and the connect call above used this server's address or none, so a zero count
    // proves that the checks come before any connection is made.
    EXPECT_EQ(server.GetStats().connections, 0);
}

TEST(HeaderValues, Table)
{
    // The status line, the longer name, the prefixed name, the name with blanks before its colon
    // and the line without a colon must all be passed over. The letter case of the name does not
    // matter.
    const Nq::stringList lines = {
        "HTTP/1.1 407 Proxy Authentication Required",
        "Proxy-Authenticate: Basic realm=\"a\"",
        "proxy-authenticate:Digest realm=\"b\": x",
        "Proxy-Authenticate   : NotThisOne",
        "Proxy-Authenticate-Info: no",
        "X-Proxy-Authenticate: no",
        "PROXY-AUTHENTICATE:    ",
        "Proxy-Authenticate",
    };
    // Values come back in the order of the lines, without the blanks after the colon. A later
    // colon stays part of the value, and a header with nothing but blanks yields an empty string
    // instead of being skipped.
    EXPECT_EQ(Nq::headerValues(lines, "Proxy-Authenticate"),
              (Nq::stringList{"Basic realm=\"a\"", "Digest realm=\"b\": x", ""}));
    // A missing header gives an empty list, which a caller can tell from a header that is present
    // but empty.
    EXPECT_TRUE(Nq::headerValues(lines, "Server").empty());
    EXPECT_TRUE(Nq::headerValues({}, "Proxy-Authenticate").empty());
}

// tinyproxy in front of an echo server (plain) or openssl s_server (TLS).
class TunnelTinyproxy : public ::testing::Test {
protected:
    // The target must already be running, because its port is an argument of the proxy. Here the
    // user is "name:password" without the "@" that ProxyUrl expects; an empty one leaves out
    // --user, so the proxy asks for no password. The result is returned for the caller to assert
    // on together with proxy.Error().
    bool StartProxy(int targetPort, const std::string& user)
    {
        std::vector<std::string> args = {"--connect-port", std::to_string(targetPort)};
        if (!user.empty())
            args.insert(args.end(), {"--user", user});
        return proxy.Start("tinyproxy", args);
    }
    std::string ProxyUrl(const std::string& user = "") const
    {
        return "http://" + user + "127.0.0.1:" + std::to_string(proxy.Port());
    }

    PeerLauncher proxy;
};

TEST_F(TunnelTinyproxy, ProxyPasswords)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    ASSERT_TRUE(StartProxy(echo.Port(), "user:secret")) << proxy.Error();
    const std::string echoPort = std::to_string(echo.Port());

    Nq::netStreamSecure stream;
    stream.proxyUrl = ProxyUrl("user:secret@");
    stream.connect("127.0.0.1", echoPort.c_str(), 0);
    // What the echo server sends back must have crossed the proxy in both directions.
    stream.write("through the tunnel", 18);
    EXPECT_EQ(ReadText(stream, 18), "through the tunnel");

    struct Row {
        const char* user;
        const char* port;  // null: the echo server's
        const char* outcome;
    };
    // Three refusals with different codes: a wrong password gives 401, no credentials give 407,
    // and the right password with a port other than the one given as --connect-port gives 403. All
    // arrive as httpRequest::error with the proxy's own reason text.
    const Row rows[] = {
        {"user:wrong@", nullptr, "error: Unauthorized (401)"},
        {"", nullptr, "error: Proxy Authentication Required (407)"},
        {"user:secret@", "1", "error: Access violation (403)"},
    };
    for (const Row& row : rows) {
        Nq::netStreamSecure refused;
        refused.proxyUrl = ProxyUrl(row.user);
        const char* port = row.port ? row.port : echoPort.c_str();
        EXPECT_EQ(Outcome([&] { refused.connect("127.0.0.1", port, 0); }), row.outcome) << row.user << " " << port;
    }
}

TEST_F(TunnelTinyproxy, ProxyOverTls)
{
    // An https proxy: TLS to the relay, which hands the bytes to tinyproxy.
    ASSERT_TRUE(TestCaIsTrusted());
    PeerLauncher echo, front;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    ASSERT_TRUE(StartProxy(echo.Port(), "user:secret")) << proxy.Error();
    // The relay is started last, since it needs tinyproxy's port. Bytes go from the client over
    // TLS to the relay, then to tinyproxy, then to the echo server.
    ASSERT_TRUE(front.Start("relay", {"--to", std::to_string(proxy.Port()), "--tls", "localhost"})) << front.Error();
    Nq::netStreamSecure stream;
    // The upper-case scheme checks that letter case does not matter here either. The host is
    // kTlsHost rather than the numeric address the plain proxy URLs use.
    stream.proxyUrl = "HTTPS://user:secret@" + std::string(kTlsHost) + ":" + std::to_string(front.Port());
    // Flags of 0 leave the tunnelled connection itself plain; the TLS in this test comes from the
    // proxy URL's scheme alone.
    stream.connect("127.0.0.1", std::to_string(echo.Port()).c_str(), 0);
    stream.write("over TLS to the proxy", 21);
    EXPECT_EQ(ReadText(stream, 21), "over TLS to the proxy");
}

TEST_F(TunnelTinyproxy, TlsThroughTheProxy)
{
    ASSERT_TRUE(TestCaIsTrusted());
    PeerLauncher tls;
    ASSERT_TRUE(tls.Start("tls_server")) << tls.Error();
    ASSERT_TRUE(StartProxy(tls.Port(), "")) << proxy.Error();
    const std::string port = std::to_string(tls.Port());

    Nq::netStreamSecure stream;
    stream.proxyUrl = ProxyUrl();
    // The opposite case to ProxyOverTls: the CONNECT goes out in plain text, and connectTls then
    // runs the handshake through the open tunnel with the target.
    stream.connect(kTlsHost, port.c_str(), Nq::connectTls);
    const std::string get = "GET /hello.txt HTTP/1.0\r\n\r\n";
    stream.write(get.data(), get.size());
    // s_server waits for the client to close: the reply is read by its length.
    const std::string reply = "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nhello over TLS\n";
    EXPECT_EQ(ReadText(stream, reply.size()), reply);
}

TEST_F(TunnelTinyproxy, HttpsRequestThroughTheProxy)
{
    ASSERT_TRUE(TestCaIsTrusted());
    PeerLauncher tls;
    ASSERT_TRUE(tls.Start("nginx_tls")) << tls.Error();
    ASSERT_TRUE(StartProxy(tls.Port(), "user:secret")) << proxy.Error();
    // The client tunnels https through its proxy, answering the proxy's challenge.
    httpRequest request;
    // The proxy was started with a password, so the request can succeed only if the credentials in
    // this URL reach the CONNECT.
    request.setProxy(ProxyUrl("user:secret@").c_str());
    request.execute(("https://" + std::string(kTlsHost) + ":" + std::to_string(tls.Port()) + "/hello.txt").c_str());
    // The request is read like any other stream and yields just the body; the proxy's replies and
    // the server's head do not appear in it.
    const std::vector<uint8_t> body = Nq::readAll(request, 4096);
    EXPECT_EQ(std::string(body.begin(), body.end()), "hello over TLS\n");
}

} // namespace
