// TLS over an inner network stream through the Windows security provider (SChannel): the stream
// netStreamSSL_Impl_Win32, its provider SSLProvider_Win32 (the one Nq::getSecureNetStreamProvider
// returns) and the shared credentials handle Credentials_t.
//
// A client checks the server's certificate itself (time validity, chain and SSL policy with the host
// name, revocation of the end certificate's chain) unless the stream is relaxed. Callers use these
// classes through Nq::netStreamBase and Nq::secureNetStreamProvider.
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "nq/net/netstream.h"

namespace Nq {

// The TLS stream flags.
enum : uint32_t {
    tlsRelaxed = 1,     // a client does not check the server, nor fail when asked for a certificate
    tlsServerSide = 2,  // the stream is the server
};

// The identifier netStreamSSL_Impl_Win32::isKindOf answers true for.
extern const GUID tlsStreamType;

// One credentials handle of the security provider, shared by the streams that use it and released
// when the last of them lets go.
struct Credentials_t {
    CredHandle handle = {};

    Credentials_t() = default;
    ~Credentials_t();
    Credentials_t(const Credentials_t&) = delete;
    Credentials_t& operator=(const Credentials_t&) = delete;
};

// Never returns: SEC_E_INCOMPLETE_MESSAGE throws Nq::network_error "network error", any other status
// Nq::exception_network_authentication with the system's text for it, or "Network authentication
// error (80090308)" when the system has none.
[[noreturn]] void throwSecurityStatus(SECURITY_STATUS status);
// Nq::exception_network_authentication "Network authentication error (win32:<code>)"; without an
// argument, of GetLastError.
[[noreturn]] void throwWin32Authentication(uint32_t code);
[[noreturn]] void throwWin32Authentication();

class netStreamSSL_Impl_Win32 final : public netStreamBase {
public:
    // One decrypted record's data and the first byte not handed out yet.
    struct chunk_t {
        std::vector<uint8_t> bytes;
        uint32_t offset = 0;
    };

    struct tlsSession_t {
        // SChannel protocol bits of the credentials; 0 lets the system choose.
        uint32_t enabledProtocols = 0;
        // The local certificate (owned).
        PCCERT_CONTEXT certificate = nullptr;
        uint32_t serverMode = 0;
        uint32_t requireClientCertificate = 0;
        // Owned; the root store goes to server credentials.
        HCERTSTORE certificateStore = nullptr;
        HCERTSTORE rootStore = nullptr;
        std::shared_ptr<Credentials_t> credentials;
        // Zero when there is none.
        CtxtHandle context = {};
        // Non-zero once the handshake has completed.
        uint32_t encrypted = 0;
        std::deque<chunk_t> plaintext;
        // Received TLS bytes not decrypted yet: the first cipherLength bytes of cipher.
        std::vector<uint8_t> cipher;
        size_t cipherLength = 0;
    };

    // The peer's name: the target of the handshake and the name the server's certificate must hold.
    std::wstring host;
    std::shared_ptr<netStreamBase> inner;
    tlsSession_t session;
    uint32_t flags = 0;

    netStreamSSL_Impl_Win32(std::shared_ptr<netStreamBase> innerStream, uint32_t streamFlags);
    ~netStreamSSL_Impl_Win32();
    netStreamSSL_Impl_Win32(const netStreamSSL_Impl_Win32&) = delete;
    netStreamSSL_Impl_Win32& operator=(const netStreamSSL_Impl_Win32&) = delete;

    // Until length bytes or the end of the data.
    size_t read(void* buffer, size_t length) override;
    // Decrypted bytes of one record at most; 0 at the end of the data. Before the handshake:
    // Nq::network_error "network error (10022)".
    size_t readSomeWait(void* buffer, size_t length) override;

    // Before the handshake, straight to the inner stream; then one record per piece of at most the
    // largest message, each with one inner write (nothing for 0 bytes).
    void write(const void* buffer, size_t length) override;

    // Connects the inner stream (plain) and shakes hands as client.
    void connect(const char* host, const char* port, int flags) override;
    const socket_t* socket() const override { return inner->socket(); }
    socket_t* socket() override { return inner->socket(); }
    // Closes the inner stream and forgets the TLS state.
    void close() override;
    void shutdown(int) override {}
    bool isKindOf(const GUID& type) const override;
    void checkConnection() override { inner->checkConnection(); }

    // A new session with these credentials (none: the handshake acquires its own), then the client or
    // server handshake.
    void startHandshake(bool server, std::shared_ptr<Credentials_t> credentials);
    void resetSession();

private:
    void acquireClientCredentials();
    void acquireServerCredentials();
    void clientHandshake();
    // input: bytes that are already there, handed to the first pass before anything is read.
    void clientHandshakeLoop(bool initialRead, const uint8_t* input = nullptr, size_t inputLength = 0);
    void serverHandshake();
    void serverHandshakeLoop();
    void checkRemoteCertificate(bool client);
    // Fills session.plaintext with at least one chunk, or returns at the end of the data.
    void decrypt();
    void writeEncrypted(const void* data, size_t length);
    void sendToken(const SecBuffer& token);
    void keepReadAhead(const uint8_t* bytes, size_t length);
    SecPkgContext_StreamSizes streamSizes();

    // The record being encrypted, reused from write to write.
    std::vector<uint8_t> record_;
};

class SSLProvider_Win32 final : public secureNetStreamProvider {
public:
    std::shared_ptr<netStreamBase> createStream(uint32_t flags) override;
    std::shared_ptr<netStreamBase> wrapStream(std::shared_ptr<netStreamBase> stream, const char* host,
                                              uint32_t flags, netStreamBase* credentialSource) override;
};

} // namespace Nq
