/*
 * Runs the Schannel TLS stream against real peers: a test starts a peer, connects to its port
 * directly, through a relay or over a recording stream, and then compares the bytes that arrive.
 * Peers and tests compute the same byte pattern, so the expected data needs no transfer of its
 * own. Where the data alone would not show enough, the tests look into the session for leftover
 * ciphertext and credentials, or at the sizes of the reads and writes made below TLS. A peer has
 * to be started before its port is used, and the handshake is finished when connect or wrapStream
 * returns.
 */
#include "nq/net/tls_schannel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "nq/encoding.h"
#include "nq/net/netstream.h"
#include "tests/common/peerlauncher.h"
#include "tests/common/testcerts.h"
#include "tests/common/thrown.h"

namespace {

// The bytes of the peers' files and records (certfiles.pattern): byte i is (offset + i) % 251.
std::string Pattern(size_t size, size_t offset = 0)
{
    // The period of 251 does not divide the record size, so lost or swapped records show: 16384 %
    // 251 is 69, and a second full record starts with 69 instead of 0.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((offset + i) % 251);
    return bytes;
}

// A read of 0 bytes is the end of the data. Errors pass through as exceptions and the text
// collected so far is lost with them, so a test that needs the partial data has its own loop.
std::string ReadToEnd(Nq::streamIn& stream)
{
    std::string all;
    char buffer[4096];
    for (size_t n; (n = stream.readSomeWait(buffer, sizeof buffer)) > 0;)
        all.append(buffer, n);
    return all;
}

void WriteText(Nq::streamOut& stream, const std::string& text)
{
    stream.write(text.data(), text.size());
}

// The text an authentication failure of this status carries: the system's, or the fallback form.
std::string StatusText(uint32_t status)
{
    std::wstring text;
    // An empty system text counts as none, so the expectation falls back to the hexadecimal form
    // in that case too.
    if (Nq::systemErrorText(status, text) && !text.empty())
        return Nq::toUtf8(text);
    // Eight digits and the terminating zero. The digits are lower case and padded: 0x8009030E
    // gives 8009030e.
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", status);
    return std::string("Network authentication error (") + hex + ")";
}

class TlsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Otherwise a missing CA would appear
    // as a failed handshake in test after test.
    void SetUp() override { ASSERT_TRUE(TestCaIsTrusted()) << "the fixture tls_certificates did not trust the CA"; }

    // A TLS client stream connected to the peer's port on localhost.
    std::shared_ptr<Nq::netStreamBase> Connect(const PeerLauncher& peer, uint32_t flags = 0)
    {
        auto stream = Nq::getSecureNetStreamProvider().createStream(flags);
        // Set before connect so that the limit covers the connection and the handshake as well as
        // the later reads.
        stream->setTimeout(20.0);
        stream->connect(kTlsHost, std::to_string(peer.Port()).c_str(), Nq::connectTls);
        return stream;
    }
};

// A stream of our own under the TLS layer: it passes everything to a plain stream and records the
// sizes of the reads and writes the layer makes.
class RecordingStream final : public Nq::netStreamBase {
public:
    std::shared_ptr<Nq::netStream> plain = std::make_shared<Nq::netStream>();
    std::vector<size_t> reads;   // lengths asked
    std::vector<size_t> writes;  // lengths written

    // The loop gets this object and not the plain stream, so the pieces it reads are recorded too.
    size_t read(void* buffer, size_t length) override { return Nq::readLoop(*this, buffer, length); }
    size_t readSomeWait(void* buffer, size_t length) override
    {
        // Noted before the call, so a read that throws is still in the list. The value is the
        // space offered, not the number of bytes that came.
        reads.push_back(length);
        return plain->readSomeWait(buffer, length);
    }
    void write(const void* buffer, size_t length) override
    {
        writes.push_back(length);
        plain->write(buffer, length);
    }
    void connect(const char* host, const char* port, int flags) override { plain->connect(host, port, flags); }
    // Hands out the TCP socket of the plain stream, so the layer above works with the real
    // connection.
    const Nq::socket_t* socket() const override { return plain->socket(); }
    Nq::socket_t* socket() override { return plain->socket(); }
    void close() override { plain->close(); }
};

const std::string kHelloReply = "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nhello over TLS\n";

// s_server answers, then waits for the client to close: the reply is read by its length.
void ExpectHelloReply(Nq::netStreamBase& stream)
{
    WriteText(stream, "GET /hello.txt HTTP/1.0\r\n\r\n");
    std::string reply(kHelloReply.size(), '\0');
    // This read has to fill the whole buffer, so a reply that comes in several pieces still gives
    // one complete text to compare.
    ASSERT_EQ(stream.read(&reply[0], reply.size()), reply.size());
    EXPECT_EQ(reply, kHelloReply);
}

// The kind is checked first because the static cast checks nothing itself. The reference is good
// only as long as the caller keeps the stream.
Nq::netStreamSSL_Impl_Win32& Tls(const std::shared_ptr<Nq::netStreamBase>& stream)
{
    EXPECT_TRUE(stream->isKindOf(Nq::tlsStreamType));
    return *static_cast<Nq::netStreamSSL_Impl_Win32*>(stream.get());
}

// A recording stream connected to the peer, with a TLS client over it.
std::shared_ptr<Nq::netStreamBase> WrapRecorded(const PeerLauncher& peer, std::shared_ptr<RecordingStream>& recorder)
{
    // Assigned before anything can throw, so a test can still look at the recorded reads after a
    // failed handshake.
    recorder = std::make_shared<RecordingStream>();
    recorder->setTimeout(20.0);
    recorder->connect("127.0.0.1", std::to_string(peer.Port()).c_str(), 0);
    // The name given here is the one the certificate is checked against, although the connection
    // was made to the numeric address.
    return Nq::getSecureNetStreamProvider().wrapStream(recorder, kTlsHost, 0, nullptr);
}

// ---- Against s_server

TEST_F(TlsTest, TrustedExchangeThroughTheSecureStream)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_server")) << server.Error();
    Nq::netStreamSecure stream;
    stream.setTimeout(20.0);
    stream.connect(kTlsHost, std::to_string(server.Port()).c_str(), Nq::connectTls);
    EXPECT_TRUE(stream.isOpen());
    // Has to be fatal, since the lines below cast the inner stream to the TLS class.
    ASSERT_TRUE(stream.inner->isKindOf(Nq::tlsStreamType));
    EXPECT_EQ(stream.socket()->timeout, 20.0) << "the time-out reached the TCP stream under TLS";
    ExpectHelloReply(stream);
    EXPECT_EQ(Tls(stream.inner).host, L"localhost");
}

// The first field selects the peer's certificate and also names the test; the second is the status
// whose text the exception must carry.
struct CertificateCase {
    const char* cert;
    uint32_t status;
};

// GoogleTest finds this through the argument's type, and a failing case is then shown by name
// instead of as raw bytes.
void PrintTo(const CertificateCase& c, std::ostream* out)
{
    *out << c.cert;
}

class TlsCertificateTest : public TlsTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(TlsCertificateTest, RefusedWithItsTextAndAcceptedRelaxed)
{
    const CertificateCase& c = GetParam();
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_server", {"--cert", c.cert})) << server.Error();
    const std::string port = std::to_string(server.Port());
    // The same object serves both halves, so a refused handshake must leave it fit for another
    // connect.
    Nq::netStreamSecure stream;
    stream.setTimeout(20.0);
    try {
        stream.connect(kTlsHost, port.c_str(), Nq::connectTls);
        // Not fatal, so the relaxed half runs even when the refusal did not happen.
        ADD_FAILURE() << "the handshake with a bad certificate succeeded";
    } catch (const Nq::exception_network_authentication& error) {
        EXPECT_EQ(std::string(error.what()), StatusText(c.status));
    }

    // The hook relaxes the checks for the host.
    stream.tlsFlagsHook = [](const char* host) -> uint8_t { return std::string(host) == kTlsHost ? 1 : 0; };
    // The server still presents the same certificate. Only the flag returned by the hook differs,
    // so success here is owed to the relaxed checks.
    stream.connect(kTlsHost, port.c_str(), Nq::connectTls);
    EXPECT_EQ(Tls(stream.inner).flags, Nq::tlsRelaxed);
    ExpectHelloReply(stream);
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsCertificateTest,
                         ::testing::Values(CertificateCase{"untrusted", 0x800B0109},  // CERT_E_UNTRUSTEDROOT
                                           CertificateCase{"othername", 0x800B010F},  // CERT_E_CN_NO_MATCH
                                           CertificateCase{"expired", 0x80090328}),   // SEC_E_CERT_EXPIRED
                         [](const auto& info) { return std::string(info.param.cert); });

TEST_F(TlsTest, CloseAndConnectAgain)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_server")) << server.Error();
    auto stream = Connect(server);
    // Kept for the comparison after the second connect, because close clears the session's own
    // field.
    const auto credentials = Tls(stream).session.credentials;
    ExpectHelloReply(*stream);
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    EXPECT_TRUE(Tls(stream).host.empty());
    EXPECT_EQ(Tls(stream).session.credentials, nullptr);
    EXPECT_EQ(Tls(stream).session.encrypted, 0u);
    char byte;
    // 10022 is Winsock's code for an invalid argument. A closed stream must answer with it and not
    // with 0, which a caller would take for the normal end of the data.
    EXPECT_EQ(ThrownText<Nq::network_error>([&] { stream->readSomeWait(&byte, 1); }), "network error (10022)");

    stream->connect(kTlsHost, std::to_string(server.Port()).c_str(), Nq::connectTls);
    EXPECT_NE(Tls(stream).session.credentials, credentials) << "fresh credentials for the new handshake";
    ExpectHelloReply(*stream);
}

// ---- Reading and writing records (our TLS server)

TEST_F(TlsTest, RecordArrivingWithTheLastHandshakeMessage)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_records", {"--records", "100", "--stay"})) << server.Error();
    std::shared_ptr<RecordingStream> recorder;
    auto stream = WrapRecorded(server, recorder);
    // The baseline: reads made up to here belong to the handshake, and the small reads below must
    // not add to them.
    const size_t readsAfterHandshake = recorder->reads.size();
    // Ciphertext left in the buffer shows that the handshake's last read took in more than the
    // handshake. Without it the count at the end would prove nothing.
    EXPECT_GT(Tls(stream).session.cipherLength, 0u) << "the record came with the handshake";

    // Ten small reads of the one record: no more network reads after the first.
    std::string data;
    char piece[10];
    // Ten times ten bytes use up the record exactly; one more read would have to go to the
    // network.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(stream->readSomeWait(piece, sizeof piece), sizeof piece);
        data.append(piece, sizeof piece);
    }
    EXPECT_EQ(data, Pattern(100));
    EXPECT_EQ(recorder->reads.size(), readsAfterHandshake) << "the read-ahead held the whole record";
}

TEST_F(TlsTest, ReadAheadOfSeveralRecordsIsKept)
{
    // Two full records and a small one come with the handshake's last message: more than the one
    // record the receive buffer is made for.
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_records", {"--records", "16384,16384,100", "--stay"})) << server.Error();
    auto stream = Connect(server);
    // Noted before reading uses it up. It appears only in the message, since how much arrives
    // together depends on timing.
    const size_t readAhead = Tls(stream).session.cipherLength;
    std::string data(16384 * 2 + 100, '\0');
    // 2 * 16384 + 100 makes 32868 bytes. A layer that dropped ciphertext beyond its first record
    // would fail here or deliver a broken pattern.
    ASSERT_EQ(stream->read(&data[0], data.size()), data.size());
    EXPECT_TRUE(data == Pattern(data.size())) << "read-ahead of " << readAhead << " bytes";
}

TEST_F(TlsTest, OneRecordPerPieceOfALargeWrite)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_records", {"--echo"})) << server.Error();
    std::shared_ptr<RecordingStream> recorder;
    auto stream = WrapRecorded(server, recorder);
    SecPkgContext_StreamSizes sizes = {};
    // Asks Schannel for the limit of this connection, because the sizes expected below hold only
    // for records of at most 16384 bytes of data.
    ASSERT_EQ(QueryContextAttributesW(&Tls(stream).session.context, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
    ASSERT_EQ(sizes.cbMaximumMessage, 16384u);

    // Drops the handshake's writes, so the list holds just the records of the next call.
    recorder->writes.clear();
    const std::string data = Pattern(40000, 7);
    stream->write(data.data(), data.size());
    ASSERT_EQ(recorder->writes.size(), 3u) << "one inner write per record";
    // Header and trailer are measured on the first record and not assumed, as they depend on the
    // cipher. 40000 bytes split into 16384, 16384 and 7232, and each piece must carry the same
    // extra.
    const size_t overhead = recorder->writes[0] - 16384;
    EXPECT_EQ(recorder->writes[1], 16384 + overhead);
    EXPECT_EQ(recorder->writes[2], 7232 + overhead);

    std::string back(data.size(), '\0');
    ASSERT_EQ(stream->read(&back[0], back.size()), back.size());
    EXPECT_TRUE(back == data) << "the echo of the three records";

    recorder->writes.clear();
    stream->write("", 0);
    EXPECT_TRUE(recorder->writes.empty()) << "an empty write sends nothing";
}

TEST_F(TlsTest, TlsCloseThenTcpCloseIsTheEnd)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_records", {"--records", "100,3000", "--close-notify"})) << server.Error();
    auto stream = Connect(server);
    // The pattern runs on from one record to the next, so 100 and 3000 bytes compare as a single
    // run of 3100.
    EXPECT_EQ(ReadToEnd(*stream), Pattern(3100));
    char byte;
    // The end must last: a further read gives 0 again and neither waits nor throws.
    EXPECT_EQ(stream->readSomeWait(&byte, 1), 0u) << "still the end";
}

// ---- Connections cut by the relay

struct CutCase {
    const char* name;
    std::vector<std::string> relayArgs;
    size_t delivered;     // bytes read before the end or the error
    const char* failure;  // nullptr: the end of the data; "auth": a handshake failure; else the text
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case puts a relay between client and server that may cut the connection. The client still
// asks for localhost, so the server's certificate keeps matching and the cut is the only
// disturbance.
class TlsCutTest : public TlsTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(TlsCutTest, Cut)
{
    const CutCase& c = GetParam();
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_records", {"--records", "100,100"})) << server.Error();
    std::vector<std::string> args = {"--to", std::to_string(server.Port())};
    args.insert(args.end(), c.relayArgs.begin(), c.relayArgs.end());
    PeerLauncher relay;
    ASSERT_TRUE(relay.Start("relay", args)) << relay.Error();

    // Declared outside the try block, so the bytes delivered before an exception can still be
    // counted and compared.
    std::string data;
    try {
        auto stream = Connect(relay);
        char buffer[4096];
        for (size_t n; (n = stream->readSomeWait(buffer, sizeof buffer)) > 0;)
            data.append(buffer, n);
        EXPECT_EQ(c.failure, nullptr) << "the data ended without an error";
    } catch (const Nq::exception_network_authentication&) {
        EXPECT_STREQ(c.failure, "auth");
    } catch (const Nq::network_error& error) {
        // Comes before the comparison because a std::string must not be compared with a null
        // pointer. It also reports an error in a case that should end normally.
        ASSERT_NE(c.failure, nullptr) << error.what();
        EXPECT_EQ(std::string(error.what()), c.failure);
    }
    // Checked on every path: data that arrived whole before the cut must reach the caller, even
    // when an error follows.
    EXPECT_EQ(data, Pattern(c.delivered));
}

// The place of the cut decides the outcome. Between two records it reads as the end of the data
// after 100 bytes, while inside a record the same 100 bytes are followed by an error, so a
// truncated record is never taken for a normal end. A cut in the handshake is an authentication
// failure with no data.
INSTANTIATE_TEST_SUITE_P(
    Relay, TlsCutTest,
    ::testing::Values(CutCase{"Nothing", {}, 200, nullptr},
                      CutCase{"BetweenRecords", {"--after-records", "1", "--cut-at", "0"}, 100, nullptr},
                      CutCase{"InsideARecord", {"--after-records", "1", "--cut-at", "10"}, 100, "network error"},
                      CutCase{"InTheHandshake", {"--cut-at", "60"}, 0, "auth"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Peers that do not speak TLS

TEST_F(TlsTest, GarbageAnswerToTheHello)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"random bytes", {"--random", "100000"}},
        {"a handshake record longer than any", {"--hex", "16030340000200" + std::string(2000, '0')}},
        {"a closed connection", {"--hex", "15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerLauncher peer;
        ASSERT_TRUE(peer.Start("canned", c.args)) << peer.Error();
        std::shared_ptr<RecordingStream> recorder;
        EXPECT_THROW(WrapRecorded(peer, recorder), Nq::exception_network_authentication);
        // The recorder outlives the exception, so the sizes asked for can be checked afterwards.
        // An offer above 65536 would mean that the layer trusted a length sent by the peer.
        for (size_t asked : recorder->reads)
            EXPECT_LE(asked, 65536u) << "never more than the handshake buffer holds";
    }
}

TEST_F(TlsTest, ServerSideWithoutCredentials)
{
    PeerLauncher echo;
    ASSERT_TRUE(echo.Start("echo")) << echo.Error();
    // The test keeps its own share of the connection, so it can see afterwards whether the failed
    // wrap closed it.
    auto plain = std::make_shared<Nq::netStream>();
    plain->connect("127.0.0.1", std::to_string(echo.Port()).c_str(), 0);
    try {
        Nq::getSecureNetStreamProvider().wrapStream(plain, kTlsHost, Nq::tlsServerSide, nullptr);
        ADD_FAILURE() << "a server without a certificate shook hands";
    } catch (const Nq::exception_network_authentication& error) {
        EXPECT_EQ(std::string(error.what()), StatusText(0x8009030E));  // SEC_E_NO_CREDENTIALS
    }
    EXPECT_TRUE(plain->isOpen()) << "the connection is the caller's";
}

TEST_F(TlsTest, ReadBeforeTheHandshake)
{
    auto stream = Nq::getSecureNetStreamProvider().createStream(0);
    char byte;
    // Both ways of reading must refuse a stream that has no session yet, with the same code as a
    // closed one.
    EXPECT_EQ(ThrownText<Nq::network_error>([&] { stream->readSomeWait(&byte, 1); }), "network error (10022)");
    EXPECT_EQ(ThrownText<Nq::network_error>([&] { stream->read(&byte, 1); }), "network error (10022)");
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(ThrownText<Nq::not_implemented>([&] { stream->addSocketCallback([](Nq::socket_t&, int) {}); }),
              "not implemented");
}

// ---- TLS over a connection that exists

TEST_F(TlsTest, StartTlsOverPlainConnections)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_records", {"--echo"})) << server.Error();
    const std::string port = std::to_string(server.Port());
    Nq::netStreamSecure first;
    first.setTimeout(20.0);
    // This opens the TCP connection only. The TLS handshake starts with the client's first
    // message, so the server just waits until startTlsClient sends it.
    first.connect(kTlsHost, port.c_str(), Nq::connectPlain);
    first.startTlsClient(kTlsHost);
    ASSERT_TRUE(first.inner->isKindOf(Nq::tlsStreamType));
    WriteText(first, "one");
    char back[3];
    ASSERT_EQ(first.read(back, 3), 3u);
    EXPECT_EQ(std::string(back, 3), "one");

    Nq::netStreamSecure second;
    second.setTimeout(20.0);
    second.connect(kTlsHost, port.c_str(), 0);
    // The first stream must have finished its handshake, because its credentials are taken over
    // here. The first connection stays open beside the second.
    second.startTlsReusing(kTlsHost, first);
    EXPECT_EQ(Tls(second.inner).session.credentials, Tls(first.inner).session.credentials)
        << "the credentials are shared";
    WriteText(second, "two");
    ASSERT_EQ(second.read(back, 3), 3u);
    // Built with a length, as the echo carries no terminating zero.
    EXPECT_EQ(std::string(back, 3), "two");
}

// ---- nginx: a server that ends TLS and closes TCP after its reply

TEST_F(TlsTest, HttpsReplyToTheEnd)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("nginx_tls", {"--file", "big.bin:200000"})) << server.Error();
    auto stream = Connect(server);
    WriteText(*stream, "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Reads until the connection ends and not by a length from the headers, so an end reported too
    // early would cut the body. At 16384 bytes a record, 200000 bytes need at least 13 records.
    const std::string reply = ReadToEnd(*stream);
    const size_t bodyStart = reply.find("\r\n\r\n");
    // Fatal, because the arithmetic below relies on a position that was found: npos + 4 wraps
    // around to 3 and would compare from the middle of the status line.
    ASSERT_NE(bodyStart, std::string::npos);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, bodyStart);
    EXPECT_TRUE(reply.substr(bodyStart + 4) == Pattern(200000)) << "the whole body, then the end";
}

} // namespace
