/*
 * Runs TLS over another stream with SChannel. A handshake loop feeds the peer's bytes to the
 * security context and sends back the tokens it produces; after that, writes are cut into records,
 * encrypted and passed to the inner stream, and reads decrypt whole records into a queue of
 * plaintext chunks. The session record ties these steps together: it holds the context, the
 * credentials and the ciphertext read too far, which the handshake leaves for the first decrypt.
 * startHandshake must have finished before data can be read, since the record sizes come from the
 * finished context.
 */
#include "nq/net/tls_schannel.h"

#include <algorithm>
#include <cstring>

#include "nq/encoding.h"
#include "nq/numbers.h"
#include "nq/text.h"
#include "nq/threads.h"

namespace Nq {

// {2D6B00FB-6C6E-4FE9-A1CF-FD5C1F18969B}
const GUID tlsStreamType = {0x2d6b00fb, 0x6c6e, 0x4fe9, {0xa1, 0xcf, 0xfd, 0x5c, 0x1f, 0x18, 0x96, 0x9b}};

namespace {

// The handshake's input buffer.
constexpr size_t handshakeBufferSize = 65536;
// The largest record a TLS header can announce (5 header bytes and a 16-bit length).
constexpr size_t largestRecord = 5 + 65535;

// Context requirements: sequence and replay detection, confidentiality, allocated tokens, extended
// errors, stream mode.
constexpr ULONG clientRequirements = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
constexpr ULONG serverRequirements = ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT | ASC_REQ_CONFIDENTIALITY |
                                     ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_EXTENDED_ERROR | ASC_REQ_STREAM;
static_assert(clientRequirements == 0xC11C, "client context requirements");
static_assert(serverRequirements == 0x1811C, "server context requirements");

// No system certificate mapper, manual validation, no default credentials, revocation of the chain.
constexpr DWORD clientCredentialFlags =
    SCH_CRED_NO_SYSTEM_MAPPER | SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
    SCH_CRED_REVOCATION_CHECK_CHAIN;
constexpr DWORD serverCredentialFlags =
    SCH_CRED_NO_SYSTEM_MAPPER | SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_REVOCATION_CHECK_CHAIN;
static_assert(clientCredentialFlags == 0x21a && serverCredentialFlags == 0x212, "credential flags");

bool hasHandle(const SecHandle& handle)
{
    // A handle whose two halves are zero counts as absent. The code therefore sets a handle back
    // to {} whenever it deletes one that lives on in a record; otherwise a later check would
    // delete it again.
    return handle.dwLower != 0 || handle.dwUpper != 0;
}

// A token the provider allocated, freed when it goes.
struct outputToken {
    SecBuffer buffer = {0, SECBUFFER_TOKEN, nullptr};
    // The descriptor points at the buffer member of this same object, so a copy would refer to the
    // wrong buffer and the token would be freed twice; hence the deleted copy operations.
    SecBufferDesc desc = {SECBUFFER_VERSION, 1, &buffer};

    outputToken() = default;
    outputToken(const outputToken&) = delete;
    outputToken& operator=(const outputToken&) = delete;
    ~outputToken()
    {
        if (buffer.pvBuffer)
            FreeContextBuffer(buffer.pvBuffer);
    }
};

struct chainGuard {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Runs on the way out by exception too, which matters because most steps after the chain is
    // built can throw.
    ~chainGuard()
    {
        if (chain)
            CertFreeCertificateChain(chain);
    }
};

struct certificateGuard {
    PCCERT_CONTEXT certificate = nullptr;
    ~certificateGuard()
    {
        if (certificate)
            CertFreeCertificateContext(certificate);
    }
};

// New credentials of the SChannel package for the record, into credentials when they are made.
SECURITY_STATUS acquireCredentials(SCHANNEL_CRED& record, ULONG use, std::shared_ptr<Credentials_t>& credentials)
{
    // The new handle is built in an object of its own and handed over on success, so a failure
    // leaves the caller's credentials as they were.
    auto made = std::make_shared<Credentials_t>();
    TimeStamp expiry;
    const SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), use,
                                                             nullptr, &record, nullptr, nullptr, &made->handle,
                                                             &expiry);
    if (status != SEC_E_OK) {
        // Cleared so that the destructor of made does not free a handle that was never acquired.
        made->handle = {};
        return status;
    }
    credentials = std::move(made);
    return status;
}

// The revocation of the end certificate's chain, end to root. No check possible and an offline
// revocation server are accepted.
void checkRevocation(PCCERT_CHAIN_CONTEXT chain)
{
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
        return;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    std::vector<void*> certificates;
    certificates.reserve(simple->cElement);
    for (DWORD i = 0; i < simple->cElement; ++i)
        certificates.push_back(const_cast<CERT_CONTEXT*>(simple->rgpElement[i]->pCertContext));
    CERT_REVOCATION_STATUS status = {};
    status.cbSize = sizeof(status);
    if (CertVerifyRevocation(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, DWORD(certificates.size()),
                             certificates.data(), CERT_VERIFY_REV_CHAIN_FLAG, nullptr, &status))
        return;
    const DWORD error = status.dwError ? status.dwError : GetLastError();
    if (error == DWORD(CRYPT_E_NO_REVOCATION_CHECK) || error == DWORD(CRYPT_E_REVOCATION_OFFLINE))
        return;
    throwSecurityStatus(SECURITY_STATUS(error));
}

// The bytes at the end of the input that the provider left for its next call; 0 for none.
size_t extraLength(const SecBuffer& buffer, size_t pending)
{
    // For SECBUFFER_EXTRA the count says how many bytes at the end of the input were not used.
    // With 300 pending bytes and 40 extra the answer is 40. A count above pending gives 0, which
    // keeps the callers' subtraction pending - extra from wrapping round.
    return buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer <= pending ? buffer.cbBuffer : 0;
}

// The pending handshake bytes with what the stream has next after them; a message that fills the whole
// buffer is not one we can take, and the end of the stream ends the handshake.
size_t readHandshakeBytes(netStreamBase& stream, std::vector<uint8_t>& buffer, size_t pending)
{
    if (pending == buffer.size())
        throwDefault<exception_network_authentication>();
    // Waits for the peer: a non-blocking read would take "nothing yet" for the end.
    const size_t got = stream.readSomeWait(buffer.data() + pending, buffer.size() - pending);
    if (got == 0)
        throwDefault<exception_network_authentication>();
    return pending + got;
}

// Moves the last count of the pending bytes to the front; the bytes pending then.
size_t keepTail(std::vector<uint8_t>& buffer, size_t pending, size_t count)
{
    // The ranges can overlap, hence memmove. With 300 pending bytes and a count of 40, bytes 260
    // to 299 move to 0 to 39 and 40 stay pending; a count of 0 simply empties the buffer.
    std::memmove(buffer.data(), buffer.data() + pending - count, count);
    return count;
}

} // namespace

// ---- Errors ----

void throwSecurityStatus(SECURITY_STATUS status)
{
    // A message that stays incomplete means that the data broke off, so it is reported as a
    // network error; other codes become authentication errors.
    if (status == SEC_E_INCOMPLETE_MESSAGE)
        throwDefault<network_error>();
    std::wstring text;
    // The system's own text is preferred; when there is none, the default message is given with
    // the status in hexadecimal.
    if (systemErrorText(uint32_t(status), text) && !text.empty())
        throw exception_network_authentication(toUtf8(text));
    throw exception_network_authentication(
        concat(exception_network_authentication::defaultMessage(), " (", toHex(uint32_t(status), 8), ")"));
}

void throwWin32Authentication(uint32_t code)
{
    throw exception_network_authentication(
        concat(exception_network_authentication::defaultMessage(), " (win32:", code, ")"));
}

void throwWin32Authentication()
{
    throwWin32Authentication(GetLastError());
}

// ---- Credentials ----

Credentials_t::~Credentials_t()
{
    // Streams share this object through shared_ptr, so the handle is freed when the last stream
    // using it lets go, not when the first one closes.
    if (hasHandle(handle))
        FreeCredentialsHandle(&handle);
}

// ---- The stream ----

netStreamSSL_Impl_Win32::netStreamSSL_Impl_Win32(std::shared_ptr<netStreamBase> innerStream, uint32_t streamFlags)
    : inner(std::move(innerStream)), flags(streamFlags)
{
}

netStreamSSL_Impl_Win32::~netStreamSSL_Impl_Win32()
{
    if (hasHandle(session.context))
        DeleteSecurityContext(&session.context);
    // The certificate and both stores are released here and not in resetSession, so they outlast
    // close and can serve a later connection of the same stream.
    if (session.certificate)
        CertFreeCertificateContext(session.certificate);
    if (session.certificateStore)
        CertCloseStore(session.certificateStore, 0);
    if (session.rootStore)
        CertCloseStore(session.rootStore, 0);
}

bool netStreamSSL_Impl_Win32::isKindOf(const GUID& type) const
{
    return IsEqualGUID(type, tlsStreamType) != 0;
}

void netStreamSSL_Impl_Win32::connect(const char* hostName, const char* port, int connectFlags)
{
    close();
    // The TLS bit is taken out because this class adds TLS itself and a plain netStream rejects it
    // with not_implemented.
    inner->connect(hostName, port, connectFlags & ~connectTls);
    // Must come after close, which clears host, and before the handshake, which names the host to
    // the provider and checks the certificate against it.
    host = toUtf16(hostName ? hostName : "");
    startHandshake(false, nullptr);
}

void netStreamSSL_Impl_Win32::close()
{
    inner->close();
    host.clear();
    resetSession();
}

void netStreamSSL_Impl_Win32::resetSession()
{
    session.credentials.reset();
    if (hasHandle(session.context)) {
        DeleteSecurityContext(&session.context);
        session.context = {};
    }
    session.encrypted = 0;
    session.enabledProtocols = 0;
    session.serverMode = 0;
    session.requireClientCertificate = 0;
    session.plaintext.clear();
    session.cipher.clear();
    session.cipherLength = 0;
}

void netStreamSSL_Impl_Win32::startHandshake(bool server, std::shared_ptr<Credentials_t> credentials)
{
    // The reset comes first because it drops the credentials and the server mode, which are then
    // set for the new handshake. It leaves host alone, so callers can set that beforehand.
    resetSession();
    session.credentials = std::move(credentials);
    session.serverMode = server ? 1 : 0;
    if (server)
        serverHandshake();
    else
        clientHandshake();
    // Set once the handshake has returned; if it throws, the flag stays 0 and readSomeWait refuses
    // to deliver data.
    session.encrypted = 1;
}

SecPkgContext_StreamSizes netStreamSSL_Impl_Win32::streamSizes()
{
    // Asks the finished context how many bytes a record needs for its header and trailer and how
    // much data it can carry. These depend on the cipher agreed on, so they cannot be constants.
    SecPkgContext_StreamSizes sizes = {};
    const SECURITY_STATUS status = QueryContextAttributesW(&session.context, SECPKG_ATTR_STREAM_SIZES, &sizes);
    if (status != SEC_E_OK)
        throwSecurityStatus(status);
    return sizes;
}

// Handshake tokens are TLS records already (protected by the provider itself once keys exist), so
// they always go to the inner stream as they are.
void netStreamSSL_Impl_Win32::sendToken(const SecBuffer& token)
{
    // A handshake step does not always produce a token; then there is nothing to send.
    if (token.pvBuffer && token.cbBuffer)
        inner->write(token.pvBuffer, token.cbBuffer);
}

void netStreamSSL_Impl_Win32::keepReadAhead(const uint8_t* bytes, size_t length)
{
    // Copies, because the bytes lie in the handshake loop's local buffer. The previous content of
    // cipher is replaced and its size becomes exactly length; decrypt enlarges it again when it
    // needs room.
    session.cipher.assign(bytes, bytes + length);
    session.cipherLength = length;
}

// ---- Credentials of the session ----

void netStreamSSL_Impl_Win32::acquireClientCredentials()
{
    SCHANNEL_CRED record = {};
    record.dwVersion = SCHANNEL_CRED_VERSION;
    // A client certificate is optional: without one the record names no credentials, and the
    // handshake starts anonymously.
    if (session.certificate) {
        record.cCreds = 1;
        record.paCred = &session.certificate;
    }
    record.grbitEnabledProtocols = session.enabledProtocols;
    record.dwFlags = clientCredentialFlags;
    if (acquireCredentials(record, SECPKG_CRED_OUTBOUND, session.credentials) != SEC_E_OK)
        throwDefault<exception_network_authentication>();
}

void netStreamSSL_Impl_Win32::acquireServerCredentials()
{
    // A server cannot prove its identity without a certificate, so this fails before a byte is
    // read from the client.
    if (!session.certificate)
        throwSecurityStatus(SEC_E_NO_CREDENTIALS);
    SCHANNEL_CRED record = {};
    record.dwVersion = SCHANNEL_CRED_VERSION;
    record.cCreds = 1;
    record.paCred = &session.certificate;
    record.hRootStore = session.rootStore;
    record.grbitEnabledProtocols = session.enabledProtocols;
    record.dwMinimumCipherStrength = 80;
    record.dwFlags = serverCredentialFlags;
    const SECURITY_STATUS status = acquireCredentials(record, SECPKG_CRED_INBOUND, session.credentials);
    if (status != SEC_E_OK)
        throwSecurityStatus(status);
}

// ---- Client handshake ----

void netStreamSSL_Impl_Win32::clientHandshake()
{
    // Credentials are already present when wrapStream passed on those of another stream; they are
    // then used as they are.
    if (!session.credentials)
        acquireClientCredentials();
    outputToken token;
    ULONG attributes = 0;
    TimeStamp expiry;
    // The first call has neither a context nor input: it creates session.context and yields the
    // client's opening message. An empty host is passed as null.
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &session.credentials->handle, nullptr, host.empty() ? nullptr : &host[0], clientRequirements, 0,
        SECURITY_NATIVE_DREP, nullptr, 0, &session.context, &token.desc, &attributes, &expiry);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
        throwSecurityStatus(status);
    sendToken(token.buffer);
    // The opening message has just gone out, so the loop has to read the server's answer before
    // its first step.
    clientHandshakeLoop(true);
    if (flags & tlsRelaxed)
        return;
    checkRemoteCertificate(false);
}

void netStreamSSL_Impl_Win32::clientHandshakeLoop(bool initialRead, const uint8_t* input, size_t inputLength)
{
    std::vector<uint8_t> buffer(handshakeBufferSize);
    size_t pending = 0;
    if (inputLength) {
        if (inputLength > buffer.size())
            throwDefault<exception_network_authentication>();
        std::memcpy(buffer.data(), input, inputLength);
        pending = inputLength;
    }
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    // Tells whether the first pass may read. decrypt passes false for a renegotiation: if it has
    // no leftover bytes to offer, the first step runs on an empty token and lets the client speak
    // first, where a read could wait for a server that is itself waiting. From then on an empty or
    // incomplete buffer leads to a read.
    bool readDue = initialRead;
    ULONG requirements = clientRequirements;
    bool retriedCredentials = false;
    for (;;) {
        if (pending == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
            if (readDue)
                pending = readHandshakeBytes(*inner, buffer, pending);
            readDue = true;
        }

        SecBuffer in[2] = {{ULONG(pending), SECBUFFER_TOKEN, buffer.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        outputToken token;
        ULONG attributes = 0;
        TimeStamp expiry;
        // The existing context is continued in place, so no place for a new one is given.
        status = InitializeSecurityContextW(&session.credentials->handle, &session.context, nullptr, requirements, 0,
                                            SECURITY_NATIVE_DREP, &inDesc, 0, nullptr, &token.desc, &attributes,
                                            &expiry);
        // On a failure with extended error information the token is the alert for the server.
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
            (FAILED(status) && (attributes & ISC_RET_EXTENDED_ERROR)))
            sendToken(token.buffer);

        if (status == SEC_I_INCOMPLETE_CREDENTIALS && (flags & tlsRelaxed) && !retriedCredentials) {
            // The server asked for a client certificate: go on once without one.
            retriedCredentials = true;
            requirements |= ISC_REQ_USE_SUPPLIED_CREDS;
            // pending is unchanged and the status does not ask for more data, so the next pass
            // offers the same server bytes again without reading. The flag allows this once; a
            // second request of this kind ends in the error branch below.
            continue;
        }
        // The pending bytes stay where they are, and the next pass reads more behind them.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            continue;
        const size_t extra = extraLength(in[1], pending);
        if (status == SEC_E_OK) {
            // Bytes behind the last handshake message already belong to the encrypted data. They
            // have left the inner stream, so decrypt would miss them if they were dropped here.
            if (extra)
                keepReadAhead(buffer.data() + pending - extra, extra);
            return;
        }
        if (status != SEC_I_CONTINUE_NEEDED) {
            // Deleted and cleared together, so that neither resetSession nor the destructor
            // deletes the context a second time.
            DeleteSecurityContext(&session.context);
            session.context = {};
            throwSecurityStatus(status);
        }
        // Unused bytes are the start of the next message: with 40 left over the next pass works on
        // them without reading, and with none pending becomes 0 and the next pass reads.
        pending = keepTail(buffer, pending, extra);
    }
}

// The peer's certificate: time validity, chain, SSL policy (with the host for a server) and revocation.
void netStreamSSL_Impl_Win32::checkRemoteCertificate(bool client)
{
    certificateGuard remote;
    const SECURITY_STATUS query =
        QueryContextAttributesW(&session.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote.certificate);
    if (query != SEC_E_OK)
        throwSecurityStatus(query);
    const PCCERT_CONTEXT certificate = remote.certificate;
    if (!certificate)
        throwSecurityStatus(SEC_E_WRONG_PRINCIPAL);
    if (!client && CertVerifyTimeValidity(nullptr, certificate->pCertInfo) != 0)
        throwSecurityStatus(SEC_E_CERT_EXPIRED);

    CERT_CHAIN_PARA chainParameters = {};
    chainParameters.cbSize = sizeof(chainParameters);
    chainGuard chain;
    // The parameter client says that the peer is the client. For a server, the store attached to
    // its certificate is searched as well, since it holds the intermediate certificates sent in
    // the handshake; without them a chain could stay incomplete on a machine that does not know
    // them.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, client ? nullptr : certificate->hCertStore,
                                 &chainParameters, client ? CERT_CHAIN_REVOCATION_CHECK_CHAIN : 0, nullptr,
                                 &chain.chain))
        throwWin32Authentication();

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = client ? AUTHTYPE_CLIENT : AUTHTYPE_SERVER;
    ssl.fdwChecks = 0;
    ssl.pwszServerName = client || host.empty() ? nullptr : &host[0];
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus = {};
    policyStatus.cbSize = sizeof(policyStatus);
    // The return value says only whether the policy could be evaluated. The verdict on the
    // certificate is in policyStatus.dwError, so both have to be checked.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.chain, &policy, &policyStatus))
        throwWin32Authentication();
    if (policyStatus.dwError != 0)
        throwSecurityStatus(SECURITY_STATUS(policyStatus.dwError));
    // A server's chain was built without revocation flags, so its revocation is asked for in this
    // separate step.
    checkRevocation(chain.chain);
}

// ---- Server handshake ----

void netStreamSSL_Impl_Win32::serverHandshake()
{
    if (!session.credentials)
        acquireServerCredentials();
    serverHandshakeLoop();
    if (session.requireClientCertificate)
        checkRemoteCertificate(true);
    // The sizes are not used here; the call makes the handshake fail now if the new context cannot
    // report them, and not at the first read or write.
    streamSizes();
}

void netStreamSSL_Impl_Win32::serverHandshakeLoop()
{
    std::vector<uint8_t> buffer(handshakeBufferSize);
    size_t pending = 0;
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    const ULONG requirements = serverRequirements | (session.requireClientCertificate ? ASC_REQ_MUTUAL_AUTH : 0);
    for (;;) {
        // Failures have already thrown further down, so this stops statuses that are no failure
        // but for which the loop has no step, such as SEC_I_COMPLETE_NEEDED.
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE &&
            status != SEC_I_INCOMPLETE_CREDENTIALS)
            throwDefault<exception_network_authentication>();
        if (pending == 0 || status == SEC_E_INCOMPLETE_MESSAGE)
            pending = readHandshakeBytes(*inner, buffer, pending);

        SecBuffer in[2] = {{ULONG(pending), SECBUFFER_TOKEN, buffer.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        outputToken token;
        ULONG attributes = 0;
        TimeStamp expiry;
        // The server has no context until the client's first message is processed: the first call
        // passes null and receives the new context, and later calls continue it. Unlike the
        // client's side, the loop therefore starts with a read.
        const bool first = !hasHandle(session.context);
        status = AcceptSecurityContext(&session.credentials->handle, first ? nullptr : &session.context, &inDesc,
                                       requirements, SECURITY_NATIVE_DREP, &session.context, &token.desc,
                                       &attributes, &expiry);
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
            (FAILED(status) && (attributes & ASC_RET_EXTENDED_ERROR)))
            sendToken(token.buffer);
        const size_t extra = extraLength(in[1], pending);
        if (status == SEC_E_OK) {
            if (extra)
                keepReadAhead(buffer.data() + pending - extra, extra);
            return;
        }
        if (FAILED(status) && status != SEC_E_INCOMPLETE_MESSAGE)
            throwSecurityStatus(status);
        // After an incomplete message pending must stay as it is, because the next read appends
        // the missing part.
        if (status == SEC_I_CONTINUE_NEEDED)
            pending = keepTail(buffer, pending, extra);
    }
}

// ---- Reading ----

size_t netStreamSSL_Impl_Win32::read(void* buffer, size_t length)
{
    return readLoop(*this, buffer, length);
}

size_t netStreamSSL_Impl_Win32::readSomeWait(void* buffer, size_t length)
{
    if (!session.encrypted)
        throwSocketError(WSAEINVAL);
    // Plaintext left from an earlier record is handed out before the network is touched, so a
    // small read does not wait while data is at hand.
    if (session.plaintext.empty())
        decrypt();
    // decrypt returned without data, which means that the peer has finished; 0 is the end of the
    // stream.
    if (session.plaintext.empty())
        return 0;
    chunk_t& chunk = session.plaintext.front();
    // Takes from one chunk only. Reading 600 bytes at a time from a chunk of 1000 gives 600 and
    // then 400, after which the chunk is removed; the caller may get less than it asked for.
    const size_t count = std::min(length, chunk.bytes.size() - chunk.offset);
    std::memcpy(buffer, chunk.bytes.data() + chunk.offset, count);
    chunk.offset += uint32_t(count);
    if (chunk.offset == chunk.bytes.size())
        session.plaintext.pop_front();
    return count;
}

void netStreamSSL_Impl_Win32::decrypt()
{
    const SecPkgContext_StreamSizes sizes = streamSizes();
    std::vector<uint8_t>& cipher = session.cipher;
    size_t& cipherLength = session.cipherLength;
    // Room for one whole record; read-ahead beyond it stays.
    cipher.resize(std::max<size_t>(size_t(sizes.cbHeader) + sizes.cbTrailer + sizes.cbMaximumMessage, cipherLength));
    if (!session.plaintext.empty())
        return;

    bool peerClosed = false;
    bool incomplete = false;
    for (;;) {
        bool arrived = false;
        // Reads only when nothing is buffered or the buffered record is unfinished. Records that
        // arrived together are thus decrypted without another read, which could block although
        // data is already here.
        if (!peerClosed && (cipherLength == 0 || incomplete)) {
            if (cipherLength == cipher.size()) {
                // An incomplete record that fills the buffer: make room up to the largest record.
                if (cipher.size() >= largestRecord)
                    throwSecurityStatus(SEC_E_INCOMPLETE_MESSAGE);
                // Apart from a large record, this is reached after a renegotiation, when
                // keepReadAhead has cut cipher down to the bytes it kept and they hold only part
                // of a record.
                cipher.resize(largestRecord);
            }
            const size_t got = inner->readSomeWait(cipher.data() + cipherLength, cipher.size() - cipherLength);
            if (got == 0)
                peerClosed = true;
            cipherLength += got;
            arrived = got != 0;
        }
        if (cipherLength == 0) {
            // The stream ended with no partial record left; the plaintext queue stays empty, and
            // readSomeWait turns that into 0.
            if (peerClosed)
                return;
            continue;
        }
        if (incomplete && !arrived) {
            // The peer closed inside a record.
            throwSecurityStatus(SEC_E_INCOMPLETE_MESSAGE);
        }

        // DecryptMessage works in place and rewrites the four descriptions as header, data,
        // trailer and extra bytes. Their order is not relied on below: each part is recognised by
        // its type.
        SecBuffer buffers[4] = {{ULONG(cipherLength), SECBUFFER_DATA, cipher.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&session.context, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (peerClosed)
                throwSecurityStatus(SEC_E_INCOMPLETE_MESSAGE);
            incomplete = true;
            continue;
        }
        incomplete = false;

        // Data and extra bytes point into cipher; take them before cipher is used again.
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0 && b.pvBuffer) {
                const uint8_t* data = static_cast<const uint8_t*>(b.pvBuffer);
                session.plaintext.push_back({std::vector<uint8_t>(data, data + b.cbBuffer), 0});
            } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
                extra = &b;
            }
        }

        if (status == SEC_I_RENEGOTIATE) {
            // The extra bytes are the start of the new handshake.
            std::vector<uint8_t> input;
            // The position is worked out from the end of the input, as the extra bytes are always
            // its last ones. They are copied because the handshake may replace the content of
            // cipher through keepReadAhead.
            if (extra)
                input.assign(cipher.data() + cipherLength - extra->cbBuffer, cipher.data() + cipherLength);
            // Must precede the handshake: it sets cipherLength anew when it reads too far, and
            // clearing it afterwards would lose those bytes.
            cipherLength = 0;
            clientHandshakeLoop(false, input.data(), input.size());
            if (!session.plaintext.empty())
                return;
            continue;
        }
        // The peer has closed its TLS session, so no further record is to be expected.
        if (status == SEC_I_CONTEXT_EXPIRED)
            return;
        if (status != SEC_E_OK)
            throwSecurityStatus(status);

        // With 1000 bytes buffered and a first record of 600, the other 400 move to the front and
        // the next decrypt starts with them. A record without data leaves the queue empty, and the
        // loop goes on to the next one.
        cipherLength = keepTail(cipher, cipherLength, extra ? extraLength(*extra, cipherLength) : 0);
        if (!session.plaintext.empty())
            return;
    }
}

// ---- Writing ----

void netStreamSSL_Impl_Win32::write(const void* buffer, size_t length)
{
    if (!session.encrypted)
        inner->write(buffer, length);
    else
        writeEncrypted(buffer, length);
}

void netStreamSSL_Impl_Win32::writeEncrypted(const void* data, size_t length)
{
    if (!session.encrypted)
        throwDefault<exception_network_authentication>();
    // An empty record carries nothing (and Wine's provider refuses to make one).
    if (length == 0)
        return;
    const SecPkgContext_StreamSizes sizes = streamSizes();
    record_.resize(size_t(sizes.cbHeader) + sizes.cbTrailer + sizes.cbMaximumMessage);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        std::fill(record_.begin(), record_.end(), uint8_t(0));
        // With a maximum of 16384, for example, 40000 bytes go out as records of 16384, 16384 and
        // 7232.
        const size_t chunk = std::min<size_t>(length - done, sizes.cbMaximumMessage);
        uint8_t* header = record_.data();
        uint8_t* body = header + sizes.cbHeader;
        std::memcpy(body, bytes + done, chunk);
        // The trailer is placed right behind the actual data and not behind the largest possible
        // message, so a short record is contiguous too. The data was copied because EncryptMessage
        // overwrites it in place, and the caller's buffer is const.
        SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                                {ULONG(chunk), SECBUFFER_DATA, body},
                                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + chunk},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&session.context, 0, &desc, 0);
        if (FAILED(status))
            throwSecurityStatus(status);
        // Header, data and trailer in the sizes reported, as one block.
        size_t total = 0;
        for (int i = 0; i < 3; ++i) {
            // The provider may use less than the room offered and lowers cbBuffer accordingly.
            // Header 5, data 100 and trailer 20 make 125 bytes to send, even if 36 were reserved
            // for the trailer; a part that would leave a gap is moved down.
            if (buffers[i].pvBuffer != record_.data() + total)
                std::memmove(record_.data() + total, buffers[i].pvBuffer, buffers[i].cbBuffer);
            total += buffers[i].cbBuffer;
        }
        // The record has to be written before the next pass, which reuses the same buffer.
        inner->write(record_.data(), total);
        done += chunk;
    }
}

// ---- Provider ----

std::shared_ptr<netStreamBase> SSLProvider_Win32::createStream(uint32_t flags)
{
    return std::make_shared<netStreamSSL_Impl_Win32>(std::make_shared<netStream>(), flags);
}

std::shared_ptr<netStreamBase> SSLProvider_Win32::wrapStream(std::shared_ptr<netStreamBase> stream, const char* host,
                                                             uint32_t flags, netStreamBase* credentialSource)
{
    auto tls = std::make_shared<netStreamSSL_Impl_Win32>(std::move(stream), flags);
    std::shared_ptr<Credentials_t> credentials;
    // The cast is valid only for this class, so the identifier is checked first. The credentials
    // are shared, not duplicated; if the source has none, the pointer stays null and the handshake
    // acquires its own.
    if (credentialSource && credentialSource->isKindOf(tlsStreamType))
        credentials = static_cast<netStreamSSL_Impl_Win32*>(credentialSource)->session.credentials;
    // Set before startHandshake, which uses the name and does not clear it.
    tls->host = toUtf16(host ? host : "");
    tls->startHandshake((flags & tlsServerSide) != 0, std::move(credentials));
    return tls;
}

secureNetStreamProvider& getSecureNetStreamProvider()
{
    // Made at the first call; C++ guarantees that this happens once even when several threads
    // arrive together.
    static SSLProvider_Win32 provider;
    return provider;
}

} // namespace Nq
