// HTTP resources as files: nginx (ranges; its access log counts the requests), python3's http.server
// (ranges ignored), the scripted server (drops at chosen bytes, chosen replies), an ICY server, and the
// retries under a clock that moves only when the code pauses.
#include "nq/net/filehttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nq/base64.h"
#include "nq/errors.h"
#include "nq/file_win32.h"
#include "nq/streams.h"
#include "nq/threads.h"
#include "tests/common/fakeretryclock.h"
#include "tests/common/httpscript.h"
#include "tests/common/peerlauncher.h"
#include "tests/common/stopwatch.h"
#include "tests/common/testcerts.h"

namespace {

using Nq::fileHttp;

// Small enough that every reply fits the sockets' buffers: nginx logs a request once it has sent it all.
constexpr size_t kFileSize = 40000;

std::string ReadAllText(Nq::streamIn& stream, size_t piece)
{
    std::string text;
    std::vector<char> buffer(piece);
    for (;;) {
        const size_t n = stream.read(buffer.data(), piece);
        text.append(buffer.data(), n);
        if (n < piece)
            return text;
    }
}

std::string ReadText(Nq::streamIn& stream, size_t count)
{
    std::string text(count, '\0');
    text.resize(stream.read(&text[0], count));
    return text;
}

class FileHttpNginx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_nginx = new PeerLauncher;
        ASSERT_TRUE(s_nginx->Start("nginx", {"--access-log", "--file", "a.bin:" + std::to_string(kFileSize)}))
            << s_nginx->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_nginx && s_nginx->IsRunning()); }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(s_nginx->Port()) + path;
    }
    // The log lines from the first one this test made.
    std::vector<std::string> Log(size_t count)
    {
        if (m_logStart == size_t(-1))
            m_logStart = 0;
        std::vector<std::string> all = NginxLog(*s_nginx, m_logStart + count);
        return std::vector<std::string>(all.begin() + std::min(m_logStart, all.size()), all.end());
    }
    void MarkLog() { m_logStart = NginxLog(*s_nginx, 0).size(); }

    static PeerLauncher* s_nginx;
    size_t m_logStart = size_t(-1);
};
PeerLauncher* FileHttpNginx::s_nginx = nullptr;

TEST_F(FileHttpNginx, OpenWithLengthAndReadInSteps)
{
    MarkLog();
    auto file = std::make_shared<fileHttp>();
    EXPECT_EQ(file->getPosition(), fileHttp::unknown);
    EXPECT_THROW(file->getSize(), Nq::invalid_input);
    file->open(Url("/a.bin").c_str(), "GET");
    EXPECT_EQ(file->getSize(), kFileSize);
    EXPECT_EQ(file->getPosition(), 0u);
    EXPECT_TRUE(file->canSeek());
    EXPECT_NE(file->lastModified, 0u);
    std::string type;
    EXPECT_TRUE(file->queryProperty(type, "Content-Type"));
    EXPECT_EQ(type, "application/octet-stream");
    EXPECT_FALSE(file->queryProperty(type, "X-None"));

    // Pieces of odd sizes, each one a read that may take several steps of the network.
    char buffer[10007];
    EXPECT_EQ(file->readSomeWait(buffer, sizeof buffer), fileHttp::maxReadStep);
    std::string got(buffer, fileHttp::maxReadStep);
    got += ReadAllText(*file, 10007);
    EXPECT_EQ(got, PeerFileBytes(kFileSize));
    EXPECT_EQ(file->getPosition(), kFileSize);
    EXPECT_EQ(file->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(Log(1), (std::vector<std::string>{"GET /a.bin range=- status=200"}));
}

TEST_F(FileHttpNginx, OpenWithoutLength)
{
    auto file = std::make_shared<fileHttp>();
    file->open(Url("/chunked/a.bin").c_str(), "GET");
    EXPECT_EQ(file->size, fileHttp::unknown);
    EXPECT_THROW(file->getSize(), Nq::invalid_input);
    EXPECT_FALSE(file->canSeek());
    EXPECT_EQ(ReadAllText(*file, 3000), PeerFileBytes(kFileSize));
    char byte;
    EXPECT_EQ(file->read(&byte, 1), 0u);
    EXPECT_THROW(file->seek(0), Nq::invalid_input);
    // With the connection gone a read has nothing to read from.
    file->request->dropConnection();
    EXPECT_THROW(file->read(&byte, 1), Nq::network_error);
}

TEST_F(FileHttpNginx, SeeksShortLongBackwardAndToTheEnd)
{
    MarkLog();
    auto file = std::make_shared<fileHttp>();
    file->open(Url("/a.bin").c_str(), "GET");
    const std::string bytes = PeerFileBytes(kFileSize);
    struct Step {
        uint64_t seekTo;
        size_t read;
        size_t requests;  // the requests so far
    };
    const Step steps[] = {
        {0, 100, 1},               // the current position
        {10100, 50, 1},            // 10000 forward: read ahead on the connection
        {10150 + 16385, 50, 2},    // one byte more than the longest read-ahead: a new request
        {5000, 50, 3},             // backward
        {5050 + 16384, 50, 3},     // the longest read-ahead
        {21484, 10, 3},            // the current position again
        {kFileSize - 10, 100, 4},  // near the end: a new request
    };
    uint64_t position = 0;
    for (const Step& step : steps) {
        file->seek(step.seekTo);
        position = step.seekTo;
        EXPECT_EQ(file->getPosition(), position);
        const std::string got = ReadText(*file, step.read);
        const size_t expected = size_t(std::min<uint64_t>(step.read, kFileSize - position));
        EXPECT_EQ(got, bytes.substr(size_t(position), expected)) << step.seekTo;
        position += got.size();
        EXPECT_EQ(Log(step.requests).size(), step.requests) << step.seekTo;
    }
    const std::vector<std::string> log = Log(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "GET /a.bin range=bytes=26535- status=206");
    EXPECT_EQ(log[2], "GET /a.bin range=bytes=5000- status=206");
    EXPECT_EQ(log[3], "GET /a.bin range=bytes=39990- status=206");

    // To the end: reads give nothing and no request goes out; past it: invalid_input.
    file->seek(kFileSize);
    char byte;
    EXPECT_EQ(file->read(&byte, 1), 0u);
    EXPECT_THROW(file->seek(kFileSize + 1), Nq::invalid_input);
    file->seek(5);
    EXPECT_EQ(ReadText(*file, 3), bytes.substr(5, 3));
    EXPECT_EQ(Log(5).size(), 5u);
}

TEST_F(FileHttpNginx, OpenFileOrUrl)
{
    std::shared_ptr<Nq::fileIn> file = Nq::openFileOrUrl(Url("/a.bin"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->getSize(), kFileSize);
    file->seek(kFileSize - 1000);
    EXPECT_EQ(ReadAllText(*file, 333), PeerFileBytes(1000, kFileSize - 1000));
}

TEST(FileHttpTls, OpenFileOrUrlOfAnHttpsAddress)
{
    ASSERT_TRUE(TestCaIsTrusted());
    PeerLauncher nginx;
    ASSERT_TRUE(nginx.Start("nginx_tls", {"--keepalive", "60", "--file", "b.bin:50000"})) << nginx.Error();
    std::shared_ptr<Nq::fileIn> file =
        Nq::openFileOrUrl("https://" + std::string(kTlsHost) + ":" + std::to_string(nginx.Port()) + "/b.bin");
    EXPECT_EQ(file->getSize(), 50000u);
    std::vector<uint8_t> bytes = Nq::readAll(*file, 100000);
    ASSERT_EQ(bytes.size(), 50000u);
    file->seek(30000);
    std::vector<uint8_t> tail = Nq::readAll(*file, 100000);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.begin() + 30000));
    EXPECT_EQ(tail.size(), 20000u);
}

TEST(FileHttpPython, ServerThatIgnoresRanges)
{
    PeerLauncher python;
    ASSERT_TRUE(python.Start("pyhttp", {"--file", "c.bin:60000"})) << python.Error();
    auto file = std::make_shared<fileHttp>();
    file->open(("http://127.0.0.1:" + std::to_string(python.Port()) + "/c.bin").c_str(), "GET");
    ASSERT_TRUE(file->canSeek());  // a length and no "Accept-Ranges: none"
    const std::string bytes = PeerFileBytes(60000);
    // Each seek beyond the read-ahead gets the whole resource again; the bytes still start there.
    for (uint64_t at : {uint64_t(40000), uint64_t(100), uint64_t(59999), uint64_t(30000)}) {
        file->seek(at);
        EXPECT_EQ(file->getPosition(), at);
        EXPECT_EQ(ReadText(*file, 200), bytes.substr(size_t(at), 200)) << at;
    }
}

class FileHttpScripted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.Error(); }

    std::string Url(const std::string& path) const { return server.Url(path); }
    // The Range line of request index, "" without one.
    std::string RangeOf(int index)
    {
        const std::string request = server.RequestText(index);
        const size_t at = request.find("\r\nRange: ");
        if (at == std::string::npos)
            return "";
        return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
    }

    ScriptedHttpServer server;
};

std::string Head(const std::string& status, const std::string& lines)
{
    return "HTTP/1.1 " + status + "\r\n" + lines + "\r\n";
}

// A 206 reply of the bytes from first on (of a resource of total bytes).
std::string Partial(const std::string& bytes, size_t first)
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) +
           "\r\nContent-Length: " + std::to_string(bytes.size() - first) + "\r\n\r\n" + bytes.substr(first);
}

TEST_F(FileHttpScripted, DroppedInTheMiddleIsReopened)
{
    const std::string bytes = PeerFileBytes(10000);
    const std::string whole = Head("200 OK", "Content-Length: 10000\r\n") + bytes;
    const std::string second = Partial(bytes, 5000);
    // Dropped at byte 5000, then again at byte 8000 of the resource.
    ASSERT_TRUE(server.Reply(whole, "cut=" + std::to_string(whole.size() - 5000)));
    ASSERT_TRUE(server.Reply(second, "cut=" + std::to_string(second.size() - 2000)));
    ASSERT_TRUE(server.Reply(Partial(bytes, 8000)));
    auto file = std::make_shared<fileHttp>();
    file->open(Url("/r").c_str(), "GET");
    EXPECT_EQ(ReadAllText(*file, 1000), bytes);
    EXPECT_EQ(server.GetStats().requests, 3);
    EXPECT_EQ(RangeOf(0), "");
    EXPECT_EQ(RangeOf(1), "Range: bytes=5000-");
    EXPECT_EQ(RangeOf(2), "Range: bytes=8000-");
}

TEST_F(FileHttpScripted, RangeRepliesMustStartAtTheOffset)
{
    FakeRetryClock clock;
    const std::string bytes = PeerFileBytes(1000);
    ASSERT_TRUE(server.Reply(Head("200 OK", "Content-Length: 1000\r\nAccept-Ranges: bytes\r\n") + bytes));
    auto file = std::make_shared<fileHttp>();
    file->open(Url("/r").c_str(), "GET");
    // A 206 of other bytes is refused (and tried again until the window ends); a 200 of the whole
    // resource serves the bytes from the offset. Without a connection every seek is a request.
    file->request->dropConnection();
    ASSERT_TRUE(server.Clear());
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(server.Reply(Partial(bytes, 0)));
    EXPECT_THROW(file->seek(500), Nq::httpRequest::invalid_reply);
    ASSERT_TRUE(server.Clear());
    ASSERT_TRUE(server.Reply(Head("200 OK", "Content-Length: 1000\r\n") + bytes));
    file->seek(600);
    EXPECT_EQ(ReadAllText(*file, 100), bytes.substr(600));
    EXPECT_EQ(RangeOf(0), "Range: bytes=600-");
}

TEST_F(FileHttpScripted, UnseekableResources)
{
    const std::string bytes = PeerFileBytes(3000);
    ASSERT_TRUE(server.Reply(Head("200 OK", "Content-Length: 3000\r\nAccept-Ranges: none\r\n") + bytes));
    auto file = std::make_shared<fileHttp>();
    file->open(Url("/u").c_str(), "GET");
    EXPECT_FALSE(file->canSeek());
    EXPECT_EQ(file->getSize(), 3000u);
    file->seek(0);  // where it is, with the connection open: nothing to do
    EXPECT_THROW(file->seek(10), Nq::invalid_input);
    EXPECT_EQ(ReadAllText(*file, 700), bytes);
    file->request->dropConnection();
    EXPECT_THROW(file->seek(3000), Nq::invalid_input);
    EXPECT_EQ(server.GetStats().requests, 1);

    // Cut before its size: the rest cannot be asked for, and the end is no end of file.
    const std::string cut = Head("200 OK", "Content-Length: 3000\r\nAccept-Ranges: none\r\n") + bytes;
    ASSERT_TRUE(server.Reply(cut, "cut=" + std::to_string(cut.size() - 1000)));
    auto dropped = std::make_shared<fileHttp>();
    dropped->open(Url("/u").c_str(), "GET");
    EXPECT_EQ(ReadText(*dropped, 2000), bytes.substr(0, 2000));
    char byte;
    EXPECT_THROW(dropped->read(&byte, 1), Nq::network_error);
}

TEST_F(FileHttpScripted, NotOpenedYet)
{
    fileHttp file;
    EXPECT_THROW(file.seek(0), Nq::invalid_input);
    char byte;
    EXPECT_THROW(file.read(&byte, 1), Nq::network_error);
    EXPECT_EQ(server.GetStats().connections, 0);
}

TEST_F(FileHttpScripted, RetriesWithGrowingPauses)
{
    FakeRetryClock clock;
    auto file = std::make_shared<fileHttp>();
    // The scripted server answers 500 when its table is empty: every try fails.
    EXPECT_THROW(file->open(Url("/missing").c_str(), "GET"), Nq::httpRequest::error);
    std::vector<double> expected;
    double pause = 0.5, total = 0.0;
    while (total <= 10.0) {
        expected.push_back(pause);
        total += pause;
        pause *= 1.5;
    }
    ASSERT_EQ(clock.Pauses().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(clock.Pauses()[i], expected[i], 1e-9) << i;
    EXPECT_EQ(server.GetStats().requests, int(expected.size()) + 1);
}

TEST_F(FileHttpScripted, RetrySucceedsWithinAShortWindow)
{
    ASSERT_TRUE(server.Reply(Head("503 Service Unavailable", "Content-Length: 0\r\n")));
    ASSERT_TRUE(server.Reply(Head("200 OK", "Content-Length: 2\r\n") + "ok"));
    auto file = std::make_shared<fileHttp>();
    file->retrySeconds = 1.0;
    Stopwatch watch;
    file->open(Url("/busy").c_str(), "GET");
    EXPECT_GE(watch.seconds(), 0.5 - TickSlack);
    EXPECT_EQ(ReadText(*file, 10), "ok");
    EXPECT_EQ(server.GetStats().requests, 2);

    // Once the window has passed the failure goes to the caller: here after one pause and two tries.
    auto failing = std::make_shared<fileHttp>();
    failing->retrySeconds = 0.2;
    ASSERT_TRUE(server.Reply(Head("404 Not Found", "Content-Length: 0\r\n")));
    ASSERT_TRUE(server.Reply(Head("404 Not Found", "Content-Length: 0\r\n")));
    EXPECT_THROW(failing->open(Url("/gone").c_str(), "GET"), Nq::file_not_found);
    EXPECT_EQ(server.GetStats().requests, 4);
}

TEST_F(FileHttpScripted, AbortInAPause)
{
    Nq::aborter stop;
    auto file = std::make_shared<fileHttp>();
    std::thread signaller([&stop] {
        Sleep(300);
        stop.signal();
    });
    Stopwatch watch;
    EXPECT_THROW(Nq::runWithAborter(stop, [&] { file->open(Url("/never").c_str(), "GET"); }), Nq::user_abort);
    signaller.join();
    EXPECT_LT(watch.seconds(), 5.0);
}

TEST_F(FileHttpScripted, IcyHeaderDirectOnly)
{
    // Through a proxy (the scripted server taking the absolute form) the header goes only without
    // directOnly.
    for (bool directOnly : {false, true}) {
        ASSERT_TRUE(server.Clear());
        ASSERT_TRUE(server.Reply(Head("200 OK", "Content-Length: 0\r\n")));
        ASSERT_TRUE(server.Reply(Head("200 OK", "Content-Length: 0\r\n")));
        auto proxied = std::make_shared<fileHttp>();
        proxied->request->setProxy(Url("").c_str());
        Nq::icyOptions_t options;
        options.directOnly = directOnly;
        proxied->enableIcyMetadata(options);
        proxied->open("http://radio.test/stream", "GET");
        EXPECT_EQ(server.RequestText(0).find("Icy-MetaData:1\r\n") != std::string::npos, !directOnly);
        auto direct = std::make_shared<fileHttp>();
        direct->enableIcyMetadata(options);
        direct->open(Url("/stream").c_str(), "GET");
        EXPECT_NE(server.RequestText(1).find("\r\nIcy-MetaData:1\r\n"), std::string::npos) << directOnly;
        ASSERT_NE(direct->icyMetadata(), nullptr);
        EXPECT_FALSE(direct->icyActive);
    }
}

TEST(FileHttpIcy, StreamWithMetadata)
{
    PeerLauncher radio;
    // Blocks split across the server's writes: at a length byte, inside a block, between blocks.
    const int metaint = 3000;
    ASSERT_TRUE(radio.Start("icy", {"--metaint", std::to_string(metaint), "--meta", "StreamTitle='A - B';",
                                    "--meta", "-", "--meta", "StreamTitle='Caf\\xe9';StreamUrl='http://x/';",
                                    "--split", "3000,3001,3010,6033,6034,9034,9050", "--header", "icy-name: Radio Test",
                                    "--header", "icy-br: 128"}))
        << radio.Error();
    auto file = std::make_shared<fileHttp>();
    Nq::icyOptions_t options;
    file->enableIcyMetadata(options);
    file->open(("http://127.0.0.1:" + std::to_string(radio.Port()) + "/live").c_str(), "GET");
    EXPECT_TRUE(file->icyActive);
    Nq::icyMetadata_t* icy = file->icyMetadata();
    ASSERT_NE(icy, nullptr);
    EXPECT_EQ(icy->metaint, metaint);
    Nq::stringMap station;
    ASSERT_TRUE(icy->getTags(station));
    EXPECT_EQ(station, (Nq::stringMap{{"bitrate", "128"}, {"title", "Radio Test"}}));

    std::string audio;
    std::vector<std::pair<uint64_t, Nq::stringMap>> items;
    char buffer[1000];
    for (;;) {
        const size_t n = file->read(buffer, sizeof buffer);
        audio.append(buffer, n);
        Nq::stringMap tags;
        uint64_t position;
        if (icy->parse(tags, position))
            items.emplace_back(position, tags);
        if (n < sizeof buffer)
            break;
    }
    EXPECT_EQ(audio, PeerFileBytes(4 * metaint));
    EXPECT_EQ(file->getPosition(), uint64_t(4 * metaint));
    const std::vector<std::pair<uint64_t, Nq::stringMap>> expected = {
        {3000, {{"ARTIST", "A"}, {"TITLE", "B"}}},
        {9000, {{"TITLE", "Caf\xC3\xA9"}, {"URL", "http://x/"}}},
    };
    EXPECT_EQ(items, expected);
    std::string request;
    ASSERT_TRUE(radio.SendLine("request 0") && radio.ReadLine(request, 10.0));
    std::string head;
    Nq::base64Decode(request.c_str() + 8, request.size() - 8, head);
    EXPECT_NE(head.find("\r\nIcy-MetaData:1\r\n"), std::string::npos) << head;

    // Without the request header the station sends plain audio.
    auto plain = std::make_shared<fileHttp>();
    plain->open(("http://127.0.0.1:" + std::to_string(radio.Port()) + "/live").c_str(), "GET");
    EXPECT_FALSE(plain->icyActive);
    EXPECT_EQ(plain->icyMetadata(), nullptr);
    EXPECT_EQ(ReadAllText(*plain, 1000), PeerFileBytes(4 * metaint));
}

} // namespace
