/*
 * Moves bytes over TCP, directly or through a replaceable inner stream. The plain stream tries a
 * host's addresses in turn and keeps its socket non-blocking, so reading and writing alternate a
 * wait with one bounded recv or send. The secure stream keeps the timeout, callbacks and proxy
 * setting, and forwards transfers to its inner stream. TLS comes from the provider, which either
 * creates that stream or wraps the present one. Connecting must come first, since transfers throw
 * without an inner stream.
 */
#include "nq/net/netstream.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "nq/threads.h"
#include "nq/waitables.h"

namespace Nq {

// ---- netStreamBase: what a stream does unless it says otherwise ----

socket_t& netStreamBase::requireSocket()
{
    socket_t* s = socket();
    if (!s)
        throwDefault<not_implemented>();
    return *s;
}

const socket_t& netStreamBase::requireSocket() const
{
    const socket_t* s = socket();
    if (!s)
        throwDefault<not_implemented>();
    return *s;
}

size_t netStreamBase::writeUntilReadable(const void* data, size_t length)
{
    write(data, length);
    return length;
}

void netStreamBase::setTimeout(double seconds)
{
    requireSocket().timeout = seconds;
}

bool netStreamBase::isOpen() const
{
    return requireSocket().isOpen();
}

void netStreamBase::shutdown(int how)
{
    requireSocket().shutdown(how);
}

void netStreamBase::addSocketCallback(socketCallback)
{
    throwDefault<not_implemented>();
}

bool netStreamBase::isKindOf(const GUID&) const
{
    return false;
}

void netStreamBase::setNoDelay(bool on)
{
    requireSocket().setNoDelay(on);
}

void netStreamBase::checkConnection() {}

// ---- netStream ----

namespace {

// The largest piece of one send.
constexpr size_t maxSendPiece = 16384;

int clampToInt(size_t length)
{
    return int(std::min<size_t>(length, INT_MAX));
}

} // namespace

netStream::netStream(SOCKET handle) : sock(handle) {}

size_t netStream::read(void* buffer, size_t length)
{
    size_t total = 0;
    // Gathers several receives into one buffer. A readSome of 0 ends the loop, so the result can
    // be below length and the caller must check it.
    while (total < length) {
        waitRead();
        const size_t got = readSome(static_cast<uint8_t*>(buffer) + total, length - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

size_t netStream::readSome(void* buffer, size_t length)
{
    const int got = recv(sock.handle, static_cast<char*>(buffer), clampToInt(length), 0);
    if (got != SOCKET_ERROR)
        return size_t(got);
    const int code = lastSocketError();
    // A result of 0 therefore has two meanings: the peer ended the stream, or nothing was waiting
    // on the non-blocking socket.
    if (isWouldBlock(code))
        return 0;
    throwSocketError(code);
}

void netStream::waitRead()
{
    sock.wait(true, false);
}

bool netStream::canRead()
{
    return sock.canRead();
}

void netStream::write(const void* buffer, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // Sends in pieces until nothing is left: 40000 bytes take at least three, at best 16384, 16384
    // and 7232. If a send throws, the caller does not learn how much went out.
    while (length > 0) {
        waitWrite();
        const size_t sent = writeSome(bytes, length);
        if (sent == 0)
            yield();
        bytes += sent;
        length -= sent;
    }
}

size_t netStream::writeSome(const void* buffer, size_t length)
{
    const int sent = send(sock.handle, static_cast<const char*>(buffer), int(std::min(length, maxSendPiece)), 0);
    if (sent != SOCKET_ERROR)
        return size_t(sent);
    const int code = lastSocketError();
    if (isWouldBlock(code))
        return 0;
    throwSocketError(code);
}

void netStream::waitWrite()
{
    sock.wait(false, true);
}

bool netStream::canWrite()
{
    return sock.canWrite();
}

void netStream::connect(const char* host, const char* port, int flags)
{
    if (flags & connectTls)
        throwDefault<not_implemented>();
    connectTo(host, port, nullptr);
}

size_t netStream::writeUntilReadable(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    while (written < length) {
        // Waits for either direction. Bit 1 of the result is the readable side and wins even if
        // the socket is also writable; the returned count tells the caller where to resume.
        if (sock.wait(true, true) & 1)
            break;
        const size_t sent = writeSome(bytes + written, length - written);
        if (sent == 0)
            yield();
        written += sent;
    }
    return written;
}

void netStream::close()
{
    sock.close();
}

void netStream::addSocketCallback(socketCallback callback)
{
    socketCallbacks.push_back(std::move(callback));
}

void netStream::checkConnection()
{
    if (sock.isOpen())
        sock.checkConnection();
}

void netStream::connectTo(const char* host, const char* port, addrInfo_t* out)
{
    try {
        addrInfoList_t list;
        list.timeout = sock.timeout;
        resolveHost(list, host, port);
        std::exception_ptr lastError;
        for (const addrInfo_t& entry : list.entries) {
            checkAbort();
            if (entry.family != AF_INET && entry.family != AF_INET6)
                continue;
            try {
                // Only a network_error moves on to the next address; any other exception ends the
                // search. If every attempt fails, the last error is the one reported.
                connectAddress(entry);
            } catch (const network_error&) {
                lastError = std::current_exception();
                continue;
            }
            if (out)
                *out = entry;
            return;
        }
        if (lastError)
            std::rethrow_exception(lastError);
    } catch (const network_error& error) {
        rethrowAsConnectError(error);
    }
    // Nothing of the right family to try.
    throwDefault<network_error_connect>();
}

void netStream::connectAddress(const addrInfo_t& entry)
{
    try {
        close();
        checkAbort();
        sock.open(entry);
        sock.setNonBlocking();
        // Status 1 means opened but not yet connected, so a callback can still prepare the socket;
        // status 2 follows a successful connect. Each address tried starts again with 1.
        notifySocketCallbacks(1);
        if (entry.address.size == 0)
            throwDefault<network_error>();
        sock.connect(entry.address);
        notifySocketCallbacks(2);
    } catch (const network_error& error) {
        rethrowAsConnectError(error);
    }
}

void netStream::connectAddress(const netAddress& address, int family)
{
    addrInfo_t entry;
    entry.family = family;
    entry.socketType = SOCK_STREAM;
    entry.protocol = IPPROTO_TCP;
    entry.address = address;
    connectAddress(entry);
}

void netStream::listenAndAccept(const netAddress& bindAddress)
{
    if (bindAddress.size == 0)
        throwDefault<network_error>();
    socket_t listener;
    if (bindAddress.family() == AF_INET6)
        listener.open(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    else
        listener.openTcp();
    listener.setNonBlocking();
    listener.bind(bindAddress);
    listener.listen();
    listener.wait(true, false);
    const SOCKET accepted = ::accept(listener.handle, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        throwSocketError(lastSocketError());
    // The accepted connection becomes the stream's own socket, and the listener serves no further
    // ones. Socket callbacks are not run on this path.
    sock.adopt(accepted);
    sock.setNonBlocking();
}

void netStream::notifySocketCallbacks(int status)
{
    // A callback must not add another to this stream: growing the vector would invalidate the
    // iterators of this loop.
    for (const socketCallback& callback : socketCallbacks)
        callback(sock, status);
}

// ---- secureNetStreamProvider ----

std::shared_ptr<netStreamBase> secureNetStreamProvider::createPlainStream()
{
    return std::make_shared<netStream>();
}

// ---- netStreamSecure ----

namespace {

[[noreturn]] void throwNotOpen()
{
    throw std::runtime_error("Socket not open");
}

[[noreturn]] void throwNotConnected()
{
    throw std::runtime_error("Not connected");
}

} // namespace

netStreamBase& netStreamSecure::requireInner() const
{
    if (!inner)
        throwNotOpen();
    return *inner;
}

size_t netStreamSecure::read(void* buffer, size_t length)
{
    return requireInner().read(buffer, length);
}

size_t netStreamSecure::readSomeWait(void* buffer, size_t length)
{
    return requireInner().readSomeWait(buffer, length);
}

size_t netStreamSecure::readSome(void* buffer, size_t length)
{
    return requireInner().readSome(buffer, length);
}

void netStreamSecure::waitRead()
{
    if (inner)
        inner->waitRead();
}

bool netStreamSecure::canRead()
{
    return inner && inner->canRead();
}

void netStreamSecure::write(const void* buffer, size_t length)
{
    if (length == 0 && !inner)
        return;
    requireInner().write(buffer, length);
}

size_t netStreamSecure::writeSome(const void* buffer, size_t length)
{
    return requireInner().writeSome(buffer, length);
}

void netStreamSecure::waitWrite()
{
    if (inner)
        inner->waitWrite();
}

bool netStreamSecure::canWrite()
{
    return inner && inner->canWrite();
}

void netStreamSecure::connect(const char* host, const char* port, int flags)
{
    close();
    // Through a proxy the tunnel comes first and TLS is laid over it, using the target's host
    // name. openTunnel has to leave inner set, or startTlsClient throws.
    if (!proxyUrl.empty()) {
        openTunnel(host, port);
        if (flags & connectTls)
            startTlsClient(host);
        return;
    }
    secureNetStreamProvider& provider = getSecureNetStreamProvider();
    std::shared_ptr<netStreamBase> stream;
    // connectTls is tested first, so it wins when both flags are set. connectPlain bypasses the
    // provider; with neither flag the provider supplies the plain stream.
    if (flags & connectTls)
        stream = provider.createStream(tlsFlagsFor(host) ? 1 : 0);
    else if (flags & connectPlain)
        stream = std::make_shared<netStream>();
    else
        stream = provider.createPlainStream();
    connectInner(std::move(stream), host, port, flags);
}

void netStreamSecure::connectInner(std::shared_ptr<netStreamBase> stream, const char* host, const char* port,
                                   int flags)
{
    // Timeout and callbacks must be handed over before connect, which already uses both: a
    // netStream limits name resolution by the timeout and runs the callbacks while connecting. A
    // timeout of 0 or less leaves the stream its own.
    if (timeout > 0)
        stream->setTimeout(timeout);
    for (const socketCallback& callback : socketCallbacks)
        stream->addSocketCallback(callback);
    inner = std::move(stream);
    inner->connect(host, port, flags);
}

const socket_t* netStreamSecure::socket() const
{
    return requireInner().socket();
}

socket_t* netStreamSecure::socket()
{
    return requireInner().socket();
}

void netStreamSecure::setTimeout(double seconds)
{
    timeout = seconds;
    if (inner)
        inner->setTimeout(seconds);
}

void netStreamSecure::shutdown(int how)
{
    if (inner)
        inner->shutdown(how);
}

void netStreamSecure::addSocketCallback(socketCallback callback)
{
    // Reaches only streams that connectInner sets up later; an inner stream already in place does
    // not get it.
    socketCallbacks.push_back(std::move(callback));
}

void netStreamSecure::setNoDelay(bool on)
{
    // Unlike the timeout, this is not remembered: without an inner stream the call has no effect
    // on a later one.
    if (inner)
        inner->setNoDelay(on);
}

void netStreamSecure::checkConnection()
{
    if (inner)
        inner->checkConnection();
}

bool netStreamSecure::tlsFlagsFor(const char* host)
{
    // The hook's answer overwrites tlsFlags and stays there. Callers pass on only whether it is
    // nonzero, so 4 becomes 1.
    if (tlsFlagsHook)
        tlsFlags = tlsFlagsHook(host);
    return tlsFlags != 0;
}

void netStreamSecure::startTlsClient(const char* host)
{
    if (!inner)
        throwNotConnected();
    const uint32_t flags = tlsFlagsFor(host) ? 1 : 0;
    // The wrapped stream takes the place of the old one, so later transfers go through it. If
    // wrapStream throws, this assignment does not happen.
    inner = getSecureNetStreamProvider().wrapStream(inner, host, flags, nullptr);
}

void netStreamSecure::startTlsReusing(const char* host, netStreamSecure& other)
{
    if (!inner || !other.inner)
        throwNotConnected();
    const uint32_t flags = tlsFlagsFor(host) ? 1 : 0;
    // The other stream's inner one goes in as a bare pointer, so its ownership stays with other;
    // startTlsClient passes null there.
    inner = getSecureNetStreamProvider().wrapStream(inner, host, flags, other.inner.get());
}

} // namespace Nq
