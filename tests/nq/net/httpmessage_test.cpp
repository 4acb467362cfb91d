#include "nq/net/httpmessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "nq/streams.h"
#include "nq/threads.h"
#include "tests/common/guardedcopy.h"

namespace {

using Nq::httpHead_t;
using Nq::httpHeaderMap;
using Nq::httpReplyHead_t;
using Nq::httpRequestHead_t;

constexpr size_t maxLine = 256;
constexpr size_t maxHeaders = 8;

// What a reader did with a message: the exception's kind, or "ok".
enum class Outcome { ok, invalidInput, overflow };

const char* OutcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok:
        return "ok";
    case Outcome::invalidInput:
        return "invalid_input";
    case Outcome::overflow:
        return "overflow";
    }
    return "?";
}

template <class F>
Outcome Attempt(F&& f)
{
    try {
        f();
        return Outcome::ok;
    } catch (const Nq::invalid_input&) {
        return Outcome::invalidInput;
    } catch (const Nq::overflow&) {
        return Outcome::overflow;
    }
}

// The message placed right before a no-access page, read through a memory stream.
class GuardedStream {
public:
    explicit GuardedStream(const std::string& text) : copy_(text), stream_(copy_.data(), copy_.size()) {}
    Nq::streamInMemRef& operator*() { return stream_; }
    size_t Left() const { return stream_.size - stream_.position; }

private:
    GuardedCopy copy_;
    Nq::streamInMemRef stream_;
};

struct ReplyCase {
    const char* text;
    Outcome outcome;
    const char* version;
    uint32_t code;
    const char* reason;
};

TEST(HttpReplyHead, StatusLines)
{
    const ReplyCase cases[] = {
        {"HTTP/1.1 404 Not Found\r\n\r\n", Outcome::ok, "HTTP/1.1", 404, "Not Found"},
        {"HTTP/1.1 200 OK\n\n", Outcome::ok, "HTTP/1.1", 200, "OK"},
        {"HTTP/1.0 200\r\n\r\n", Outcome::ok, "HTTP/1.0", 200, ""},
        {"HTTP/1.1  301   Moved  Permanently \r\n\r\n", Outcome::ok, "HTTP/1.1", 301, "Moved Permanently"},
        {"ICY 200 OK\r\n\r\n", Outcome::ok, "ICY", 200, "OK"},
        {"HTTP/1.1\r\n\r\n", Outcome::invalidInput},
        {"\r\n\r\n", Outcome::invalidInput},
        {"   \r\n\r\n", Outcome::invalidInput},
        {"HTTP/1.1 2x0 OK\r\n\r\n", Outcome::invalidInput},
        {"HTTP/1.1 -200 OK\r\n\r\n", Outcome::invalidInput},
        {"HTTP/1.1 4294967296 OK\r\n\r\n", Outcome::overflow},
        // A message cut before its head ends is no message.
        {"", Outcome::invalidInput},
        {"HTTP/1.1 200 OK", Outcome::invalidInput},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", Outcome::invalidInput},
        {"HTTP/1.1 200 OK\r\nServer: x", Outcome::invalidInput},
    };
    for (const ReplyCase& c : cases) {
        GuardedStream stream(c.text);
        httpReplyHead_t head;
        const Outcome outcome = Attempt([&] { head.read(*stream, maxLine, maxHeaders); });
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(c.outcome)) << c.text;
        if (c.outcome != Outcome::ok || outcome != Outcome::ok)
            continue;
        EXPECT_EQ(head.version, c.version) << c.text;
        EXPECT_EQ(head.code, c.code) << c.text;
        EXPECT_EQ(head.reason, c.reason) << c.text;
        EXPECT_EQ(head.contentLength, httpHead_t::noLength) << c.text;
        EXPECT_EQ(stream.Left(), 0u) << c.text;
    }
}

TEST(HttpReplyHead, ReadsNothingAfterTheHead)
{
    GuardedStream stream("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcHTTP/1.1 204 No Content\r\n\r\n");
    httpReplyHead_t head;
    head.read(*stream, maxLine, maxHeaders);
    EXPECT_EQ(head.contentLength, 3u);
    EXPECT_TRUE(head.headers.empty());
    std::vector<uint8_t> body;
    head.readBody(*stream, body, 100);
    EXPECT_EQ(std::string(body.begin(), body.end()), "abc");
    // The same head object reads the next message from scratch.
    head.read(*stream, maxLine, maxHeaders);
    EXPECT_EQ(head.code, 204u);
    EXPECT_EQ(head.contentLength, httpHead_t::noLength);
    EXPECT_EQ(stream.Left(), 0u);
}

struct RequestCase {
    const char* text;
    Outcome outcome;
    bool result;
    const char* method;
    const char* target;
    const char* version;
};

TEST(HttpRequestHead, RequestLines)
{
    const RequestCase cases[] = {
        {"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n", Outcome::ok, true, "GET", "/index.html", "HTTP/1.1"},
        {"POST  /a?b=1  HTTP/1.0\n\n", Outcome::ok, true, "POST", "/a?b=1", "HTTP/1.0"},
        {"", Outcome::ok, false},
        {"GET / HTTP/1.1", Outcome::ok, false},
        {"GET / HTTP/1.1 extra\r\n\r\n", Outcome::invalidInput},
        {"GET /\r\n\r\n", Outcome::invalidInput},
        {"\r\n\r\n", Outcome::invalidInput},
        {"GET / HTTP/1.1\r\nHost: a\r\n", Outcome::invalidInput},
    };
    for (const RequestCase& c : cases) {
        GuardedStream stream(c.text);
        httpRequestHead_t head;
        bool result = false;
        const Outcome outcome = Attempt([&] { result = head.read(*stream, maxLine, maxHeaders); });
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(c.outcome)) << c.text;
        if (c.outcome != Outcome::ok || outcome != Outcome::ok)
            continue;
        EXPECT_EQ(result, c.result) << c.text;
        if (!c.result)
            continue;
        EXPECT_EQ(head.method, c.method) << c.text;
        EXPECT_EQ(head.target, c.target) << c.text;
        EXPECT_EQ(head.version, c.version) << c.text;
    }
}

TEST(HttpRequestHead, PathAndQuery)
{
    GuardedStream stream("GET /p?a=1&&b=%41&a=2&c HTTP/1.1\r\n\r\n");
    httpRequestHead_t head;
    ASSERT_TRUE(head.read(*stream, maxLine, maxHeaders));
    std::string path;
    Nq::parameterMap parameters = {{"stale", "x"}};
    head.splitPathQuery(path, parameters);
    EXPECT_EQ(path, "/p");
    EXPECT_EQ(parameters, (Nq::parameterMap{{"a", "2"}, {"b", "A"}, {"c", ""}}));
}

struct HeaderCase {
    const char* lines;  // the header lines and the empty line
    size_t maxHeaders;
    Outcome outcome;
    uint64_t contentLength;
    httpHeaderMap headers;
};

TEST(ParseHeaderLines, Table)
{
    const uint64_t none = httpHead_t::noLength;
    const HeaderCase cases[] = {
        {"\r\n", 8, Outcome::ok, none, {}},
        {"Accept: a\r\nAccept: b\r\n\r\n", 8, Outcome::ok, none, {{"Accept", "b"}}},
        {"accept: a\r\nACCEPT:b\r\n\r\n", 8, Outcome::ok, none, {{"accept", "b"}}},
        {"X:   v  \r\nY:\r\nZ::x: y\r\n\r\n", 8, Outcome::ok, none, {{"X", "v  "}, {"Y", ""}, {"Z", ":x: y"}}},
        {"Name : v\r\n\r\n", 8, Outcome::ok, none, {{"Name ", "v"}}},
        {"Content-Length: 0\r\n\r\n", 8, Outcome::ok, 0, {}},
        {"content-LENGTH:12345\r\n\r\n", 8, Outcome::ok, 12345, {}},
        {"Content-Length: 18446744073709551614\r\n\r\n", 8, Outcome::ok, 18446744073709551614ull, {}},
        {"A: 1\r\nB: 2\r\n\r\n", 2, Outcome::ok, none, {{"A", "1"}, {"B", "2"}}},
        {"A: 1\r\nB: 2\r\nC: 3\r\n\r\n", 2, Outcome::invalidInput},
        {"A: 1\r\nContent-Length: 2\r\nC: 3\r\n\r\n", 2, Outcome::invalidInput},
        {"A: 1\r\n\r\n", 0, Outcome::invalidInput},
        {"\r\n", 0, Outcome::ok, none, {}},
        {"No colon here\r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length: 1\r\nContent-Length: 1\r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length: 5 \r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length: +5\r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length: 0x10\r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length:\r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length: 18446744073709551615\r\n\r\n", 8, Outcome::invalidInput},
        {"Content-Length: 18446744073709551616\r\n\r\n", 8, Outcome::overflow},
        {"A: 1\r\n", 8, Outcome::invalidInput},
    };
    for (const HeaderCase& c : cases) {
        GuardedStream stream(c.lines);
        httpHead_t head;
        const Outcome outcome = Attempt([&] { Nq::parseHeaderLines(head, *stream, maxLine, c.maxHeaders); });
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(c.outcome)) << c.lines;
        if (c.outcome != Outcome::ok || outcome != Outcome::ok)
            continue;
        EXPECT_EQ(head.contentLength, c.contentLength) << c.lines;
        EXPECT_EQ(head.headers, c.headers) << c.lines;
        EXPECT_EQ(stream.Left(), 0u) << c.lines;
    }
}

TEST(ParseHeaderLines, LineLimit)
{
    const std::string value(maxLine - 3, 'v');  // "X: " and the value make maxLine bytes
    {
        GuardedStream stream("X: " + value + "\r\n\r\n");
        httpHead_t head;
        Nq::parseHeaderLines(head, *stream, maxLine, maxHeaders);
        EXPECT_EQ(head.headers.at("x"), value);
    }
    GuardedStream stream("X: " + value + "v\r\n\r\n");
    httpHead_t head;
    EXPECT_THROW(Nq::parseHeaderLines(head, *stream, maxLine, maxHeaders), Nq::invalid_input);
    // The status line has the same limit.
    GuardedStream status("HTTP/1.1 200 " + std::string(maxLine, 'r') + "\r\n\r\n");
    httpReplyHead_t reply;
    EXPECT_THROW(reply.read(*status, maxLine, maxHeaders), Nq::invalid_input);
}

TEST(ParseHeaderLines, AbortedThread)
{
    Nq::aborter stop;
    Nq::aborterScope scope(stop);
    GuardedStream stream("A: 1\r\n\r\n");
    stop.signal();
    httpHead_t head;
    EXPECT_THROW(Nq::parseHeaderLines(head, *stream, maxLine, maxHeaders), Nq::user_abort);
    stop.reset();
    GuardedStream body("3\r\nabc\r\n0\r\n\r\n");
    stop.signal();
    std::vector<uint8_t> bytes;
    EXPECT_THROW(Nq::readChunkedBody(*body, bytes, 100), Nq::user_abort);
}

TEST(HttpHead, HeaderLookup)
{
    httpHead_t head;
    EXPECT_EQ(head.header("Accept"), nullptr);
    head.setHeader("Accept", "a");
    head.setHeader("ACCEPT", "b");
    ASSERT_NE(head.header("accept"), nullptr);
    EXPECT_STREQ(head.header("accept"), "b");
    EXPECT_EQ(head.headers.size(), 1u);
}

struct KeepAliveCase {
    const char* version;
    const char* connection;  // null: no Connection header
    bool keepAlive;
};

TEST(HttpReplyHead, KeepAlive)
{
    const KeepAliveCase cases[] = {
        {"HTTP/1.1", nullptr, true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", "CLOSE", false},
        {"HTTP/1.1", "keep-alive", true},
        {"HTTP/1.1", "upgrade", true},
        {"HTTP/1.0", nullptr, false},
        {"HTTP/1.0", "Keep-Alive", true},
        {"HTTP/1.0", "close", false},
        {"HTTP/1.2", nullptr, true},
        {"HTTP/2", nullptr, true},
        {"HTTP/1.10", nullptr, true},  // bytes, not numbers
        {"ICY", nullptr, true},        // orders after "HTTP/1.1"
        {"HTTP/0.9", "keep-alive", true},
    };
    for (const KeepAliveCase& c : cases) {
        httpReplyHead_t head;
        head.version = c.version;
        if (c.connection)
            head.setHeader("Connection", c.connection);
        EXPECT_EQ(head.keepAlive(), c.keepAlive) << c.version << " " << (c.connection ? c.connection : "-");
    }
}

struct BodyCase {
    const char* head;  // header lines and the empty line
    const char* rest;  // what follows on the stream
    size_t limit;
    Outcome outcome;
    const char* body;
    size_t left;  // bytes of the stream left unread
};

TEST(HttpHead, Bodies)
{
    const BodyCase cases[] = {
        {"\r\n", "abc", 100, Outcome::ok, "", 3},
        {"Content-Length: 0\r\n\r\n", "abc", 100, Outcome::ok, "", 3},
        {"Content-Length: 3\r\n\r\n", "abcdef", 100, Outcome::ok, "abc", 3},
        {"Content-Length: 3\r\n\r\n", "abc", 3, Outcome::ok, "abc", 0},
        {"Content-Length: 4\r\n\r\n", "abcd", 3, Outcome::invalidInput},
        {"Content-Length: 18446744073709551614\r\n\r\n", "abc", ~size_t(0) - 1, Outcome::invalidInput},
        {"Content-Length: 5\r\n\r\n", "abc", 100, Outcome::invalidInput},
        {"Transfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n0\r\n\r\nnext", 100, Outcome::ok, "abc", 4},
        {"Transfer-Encoding: Chunked\r\nContent-Length: 1\r\n\r\n", "3\r\nabc\r\n0\r\n\r\n", 100, Outcome::ok,
         "abc", 0},
        {"Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n", "3\r\nabc", 100, Outcome::ok, "3\r", 4},
    };
    for (const BodyCase& c : cases) {
        GuardedStream stream(std::string(c.head) + c.rest);
        httpHead_t head;
        Nq::parseHeaderLines(head, *stream, maxLine, maxHeaders);
        std::vector<uint8_t> body = {'o', 'l', 'd'};
        const Outcome outcome = Attempt([&] { head.readBody(*stream, body, c.limit); });
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(c.outcome)) << c.head << c.rest;
        if (c.outcome != Outcome::ok || outcome != Outcome::ok)
            continue;
        EXPECT_EQ(std::string(body.begin(), body.end()), c.body) << c.head << c.rest;
        EXPECT_EQ(stream.Left(), c.left) << c.head << c.rest;
    }
}

struct ChunkedCase {
    const char* text;
    size_t limit;
    Outcome outcome;
    const char* body;
};

TEST(ReadChunkedBody, Table)
{
    const ChunkedCase cases[] = {
        {"3\r\nabc\r\n0\r\n\r\n", 100, Outcome::ok, "abc"},
        {"0\r\n\r\n", 100, Outcome::ok, ""},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 100, Outcome::ok, "abcde"},
        {"A\r\n0123456789\r\n0\r\n\r\n", 100, Outcome::ok, "0123456789"},
        {"00000003\r\nabc\r\n000\r\n\r\n", 100, Outcome::ok, "abc"},
        {"3\nabc\r\n0\n\r\n", 100, Outcome::ok, "abc"},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 5, Outcome::ok, "abcde"},
        {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 4, Outcome::invalidInput},
        {"3\r\nabcX0\r\n\r\n", 100, Outcome::invalidInput},
        {"3\r\nabc\n\r0\r\n\r\n", 100, Outcome::invalidInput},
        {"3\r\nabc\r\n0\r\nTrailer: x\r\n\r\n", 100, Outcome::invalidInput},
        {"3\r\nabc\r\n0\r\n", 100, Outcome::invalidInput},
        {"3\r\nabc\r\n", 100, Outcome::invalidInput},
        {"5\r\nabc", 100, Outcome::invalidInput},
        {"3\r\nabc", 100, Outcome::invalidInput},
        {"3", 100, Outcome::invalidInput},
        {"", 100, Outcome::invalidInput},
        {"\r\nabc\r\n", 100, Outcome::invalidInput},
        {"3;ext=1\r\nabc\r\n0\r\n\r\n", 100, Outcome::invalidInput},
        {"-3\r\nabc\r\n0\r\n\r\n", 100, Outcome::invalidInput},
        {"g\r\n", 100, Outcome::invalidInput},
        {"FFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n", ~size_t(0), Outcome::invalidInput},
        {"1\r\na\r\nFFFFFFFFFFFFFFFF\r\nabc\r\n", ~size_t(0), Outcome::invalidInput},
        {"10000000000000000\r\nabc\r\n", ~size_t(0), Outcome::overflow},
    };
    for (const ChunkedCase& c : cases) {
        GuardedStream stream(c.text);
        std::vector<uint8_t> body = {'o', 'l', 'd'};
        const Outcome outcome = Attempt([&] { Nq::readChunkedBody(*stream, body, c.limit); });
        EXPECT_STREQ(OutcomeName(outcome), OutcomeName(c.outcome)) << c.text;
        if (c.outcome != Outcome::ok || outcome != Outcome::ok)
            continue;
        EXPECT_EQ(std::string(body.begin(), body.end()), c.body) << c.text;
        EXPECT_EQ(stream.Left(), 0u) << c.text;
    }
}

TEST(ReadChunkedBody, ChunkLineLimit)
{
    GuardedStream fits(std::string(4095, '0') + "1\r\na\r\n0\r\n\r\n");
    std::vector<uint8_t> body;
    Nq::readChunkedBody(*fits, body, 100);
    EXPECT_EQ(std::string(body.begin(), body.end()), "a");
    GuardedStream tooLong(std::string(4096, '0') + "1\r\na\r\n0\r\n\r\n");
    EXPECT_THROW(Nq::readChunkedBody(*tooLong, body, 100), Nq::invalid_input);
}

TEST(ReadChunkedBody, LargeChunk)
{
    // A chunk bigger than one read piece arrives whole.
    std::string data(200000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    GuardedStream stream("30d40\r\n" + data + "\r\n0\r\n\r\n");
    std::vector<uint8_t> body;
    Nq::readChunkedBody(*stream, body, data.size());
    EXPECT_EQ(std::string(body.begin(), body.end()), data);
}

} // namespace
