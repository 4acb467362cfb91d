#include "nq/net/tls_schannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nq/encoding.h"
#include "nq/net/netstream.h"
#include "tests/common/peerlauncher.h"
#include "tests/common/testcerts.h"

namespace {

// The bytes of the peers' files and records (certfiles.pattern): byte i is (offset + i) % 251.
std::string Pattern(size_t size, size_t offset = 0)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((offset + i) % 251);
    return bytes;
}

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
    if (Nq::systemErrorText(status, text) && !text.empty())
        return Nq::toUtf8(text);
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", status);
    return std::string("Network authentication error (") + hex + ")";
}

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestCaIsTrusted()) << "the fixture tls_certificates did not trust the CA"; }

    // A TLS client stream connected to the peer's port on localhost.
    std::shared_ptr<Nq::netStreamBase> Connect(const PeerLauncher& peer, uint32_t flags = 0)
    {
        auto stream = Nq::getSecureNetStreamProvider().createStream(flags);
        stream->setTimeout(20.0);
        stream->connect(kTlsHost, std::to_string(peer.Port()).c_str(), Nq::connectTls);
        return stream;
    }
};

// ---- Against s_server

TEST_F(TlsTest, TrustedExchange)
{
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_server")) << server.Error();
    auto stream = Connect(server);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_TRUE(stream->isKindOf(Nq::tlsStreamType));
    WriteText(*stream, "GET /hello.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadToEnd(*stream), "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nhello over TLS\n");
}

struct CertificateCase {
    const char* cert;
    uint32_t status;
};

class TlsCertificateTest : public TlsTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(TlsCertificateTest, RefusedWithItsTextAndAcceptedRelaxed)
{
    const CertificateCase& c = GetParam();
    PeerLauncher server;
    ASSERT_TRUE(server.Start("tls_server", {"--cert", c.cert})) << server.Error();
    try {
        Connect(server);
        ADD_FAILURE() << "the handshake with a bad certificate succeeded";
    } catch (const Nq::exception_network_authentication& error) {
        EXPECT_EQ(std::string(error.what()), StatusText(c.status));
    }

    auto relaxed = Connect(server, Nq::tlsRelaxed);
    WriteText(*relaxed, "GET /hello.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadToEnd(*relaxed), "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nhello over TLS\n");
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsCertificateTest,
                         ::testing::Values(CertificateCase{"untrusted", 0x800B0109},  // CERT_E_UNTRUSTEDROOT
                                           CertificateCase{"othername", 0x800B010F},  // CERT_E_CN_NO_MATCH
                                           CertificateCase{"expired", 0x80090328}),   // SEC_E_CERT_EXPIRED
                         [](const auto& info) { return std::string(info.param.cert); });

} // namespace
