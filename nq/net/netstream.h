// Network connections as stream pairs: the interface Nq::netStreamBase, the plain TCP stream
// Nq::netStream, the stream that callers hold (Nq::netStreamSecure: plain or TLS as the connection
// needs) and the interface of the provider that makes TLS streams (its SChannel form is in
// nq/net/tls_schannel.h).
//
// Streams are made with std::make_shared of their class and handed on as std::shared_ptr of
// netStreamBase; a stream closes its connection when it is destroyed. One thread uses a stream at a
// time. Every wait is a select wait of nq/net/socket.h: under the stream's time-out, and ended by the
// thread's current aborter.
#pragma once

#include <guiddef.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nq/net/netaddress.h"
#include "nq/net/socket.h"
#include "nq/streams.h"

namespace Nq {

// Called with status 1 once the socket of an address attempt exists and is non-blocking (before
// connect), and with status 2 once it is connected. Callbacks may set socket options.
typedef std::function<void(socket_t& socket, int status)> socketCallback;

// The connect flags.
enum : int {
    connectTls = 1,    // TLS over the connection
    connectPlain = 2,  // explicitly a plain Nq::netStream
};

class netStreamBase : public streamIn, public streamOut {
public:
    // host and port are C strings: a name or address, a port number or a service name.
    virtual void connect(const char* host, const char* port, int flags) = 0;
    // The connection's socket, or null when the stream has none.
    virtual const socket_t* socket() const = 0;
    virtual socket_t* socket() = 0;
    // Writes until everything is written or the peer begins to answer; returns the bytes written. Here:
    // everything, with write.
    virtual size_t writeUntilReadable(const void* data, size_t length);
    // The time-out of every wait (seconds; negative: none). Here: the socket's.
    virtual void setTimeout(double seconds);
    // Here: whether the socket holds a handle.
    virtual bool isOpen() const;
    virtual void close() = 0;
    // Winsock's directions: 0 receive, 1 send, 2 both.
    virtual void shutdown(int how);
    // Here: not_implemented.
    virtual void addSocketCallback(socketCallback callback);
    // Whether the stream is of the class with this identifier. Here: false.
    virtual bool isKindOf(const GUID& type) const;
    virtual void setNoDelay(bool on);
    // Throws Nq::network_error when the connection has failed. Here: nothing.
    virtual void checkConnection();

protected:
    netStreamBase() = default;
    netStreamBase(const netStreamBase&) = default;
    netStreamBase& operator=(const netStreamBase&) = default;
    ~netStreamBase() = default;

    // socket(), or not_implemented when the stream has none.
    socket_t& requireSocket();
    const socket_t& requireSocket() const;
};

// A plain TCP connection on one socket.
class netStream final : public netStreamBase {
public:
    socket_t sock;
    std::vector<socketCallback> socketCallbacks;

    // Takes over the socket (INVALID_SOCKET for a stream that connects later).
    explicit netStream(SOCKET handle = INVALID_SOCKET);
    ~netStream() = default;

    // Until length bytes have come or the peer closed.
    size_t read(void* buffer, size_t length) override;
    // One recv: 0 when nothing is there yet, or the peer closed.
    size_t readSome(void* buffer, size_t length) override;
    void waitRead() override;
    bool canRead() override;

    void write(const void* buffer, size_t length) override;
    // One send of at most 16384 bytes; 0 when the socket takes nothing now.
    size_t writeSome(const void* buffer, size_t length) override;
    void waitWrite() override;
    bool canWrite() override;

    // Resolves and connects; TLS (flags bit 0) is not_implemented here.
    void connect(const char* host, const char* port, int flags) override;
    const socket_t* socket() const override { return &sock; }
    socket_t* socket() override { return &sock; }
    // Stops as soon as the peer has something to say: a body need not be written whole when the reply
    // comes early. A length of 0 returns 0 at once.
    size_t writeUntilReadable(const void* data, size_t length) override;
    void close() override;
    void addSocketCallback(socketCallback callback) override;
    void checkConnection() override;

    // Resolves the host (under the socket's time-out) and tries its IPv4 and IPv6 addresses in the
    // resolver's order until one connects; that one goes to out when given. Failures throw
    // Nq::network_error_connect "could not connect: ..."; aborts pass unchanged.
    void connectTo(const char* host, const char* port, addrInfo_t* out);
    // One attempt on one address (the previous socket is closed first).
    void connectAddress(const addrInfo_t& entry);
    void connectAddress(const netAddress& address, int family);
    // Waits, with no time limit but the aborter, for one connection on the address and takes it over.
    void listenAndAccept(const netAddress& bindAddress);
    // Calls every callback in order; an empty one throws std::bad_function_call.
    void notifySocketCallbacks(int status);
};

class netStreamSecure;

// Makes the TLS streams (flags: bit 0 relaxed, bit 1 server side).
class secureNetStreamProvider {
public:
    // A TLS stream over a new plain stream, not connected yet.
    virtual std::shared_ptr<netStreamBase> createStream(uint32_t flags) = 0;
    // A new, unconnected Nq::netStream.
    virtual std::shared_ptr<netStreamBase> createPlainStream();
    // A TLS stream over the connected stream, its handshake done. When credentialSource is a TLS stream
    // of the provider, the new stream shares its credentials.
    virtual std::shared_ptr<netStreamBase> wrapStream(std::shared_ptr<netStreamBase> stream, const char* host,
                                                      uint32_t flags, netStreamBase* credentialSource) = 0;

protected:
    secureNetStreamProvider() = default;
    ~secureNetStreamProvider() = default;
};

// The module's provider (SChannel).
secureNetStreamProvider& getSecureNetStreamProvider();

// The connection callers hold: it makes the stream each connect needs (plain or TLS) and forwards to it.
// With no connection, data and socket access throw std::runtime_error "Socket not open".
class netStreamSecure final : public netStreamBase {
public:
    std::shared_ptr<netStreamBase> inner;
    // The hook's last answer.
    uint8_t tlsFlags = 0;
    // Asked with the host before each TLS stream is made; a non-zero answer relaxes that stream's
    // checks of the server. Nothing in the library sets it.
    std::function<uint8_t(const char* host)> tlsFlagsHook;
    // Handed to each new inner stream when positive.
    double timeout = 0.0;
    // Handed to each new inner stream.
    std::vector<socketCallback> socketCallbacks;
    // When set, connections go through this HTTP proxy.
    std::string proxyUrl;

    netStreamSecure() = default;
    ~netStreamSecure() = default;

    size_t read(void* buffer, size_t length) override;
    size_t readSomeWait(void* buffer, size_t length) override;
    size_t readSome(void* buffer, size_t length) override;
    void waitRead() override;
    bool canRead() override;

    void write(const void* buffer, size_t length) override;
    size_t writeSome(const void* buffer, size_t length) override;
    void waitWrite() override;
    bool canWrite() override;

    // Drops the previous connection, then connects a new stream: TLS for flags bit 0, a plain
    // Nq::netStream for bit 1, the provider's plain stream otherwise. With a proxy URL the connection is
    // a tunnel through the proxy (openTunnel), TLS over it for flags bit 0.
    void connect(const char* host, const char* port, int flags) override;
    const socket_t* socket() const override;
    socket_t* socket() override;
    void setTimeout(double seconds) override;
    bool isOpen() const override { return inner != nullptr; }
    void close() override { inner.reset(); }
    void shutdown(int how) override;
    // Used from the next connect on.
    void addSocketCallback(socketCallback callback) override;
    void setNoDelay(bool on) override;
    void checkConnection() override;

    // Asks the hook (when set) and keeps its answer; whether the answer is non-zero.
    bool tlsFlagsFor(const char* host);
    // A client TLS layer over the connection that exists (std::runtime_error "Not connected" without one).
    void startTlsClient(const char* host);
    // The same, sharing the TLS credentials of the other stream's connection.
    void startTlsReusing(const char* host, netStreamSecure& other);

    // Connects to the proxy of proxyUrl (http: plain, https: TLS) and asks it with CONNECT for a tunnel
    // to host:port, answering one proxy authentication challenge (learned from a 407, or remembered for
    // the proxy in the authentication cache) when the proxy URL has a user name. Returns with the tunnel
    // as the inner connection (built in nq/net/tunnel.cpp). Throws invalid_proxy_url for a proxy URL that
    // does not parse or has another scheme; invalid_input for a host or port holding control bytes;
    // httpRequest::invalid_reply for a reply that cannot be read or a 407 without challenge;
    // httpRequest::error "<reason> (<code>)" for every refusal; network and TLS errors of the proxy's
    // connection.
    void openTunnel(const char* host, const char* port);

private:
    netStreamBase& requireInner() const;
    // Makes the stream the inner one, with the time-out and socket callbacks, and connects it.
    void connectInner(std::shared_ptr<netStreamBase> stream, const char* host, const char* port, int flags);
};

} // namespace Nq
