// Winsock's start-up, the socket record Nq::socket_t with its operations, and the select waits every
// network operation of the library blocks in.
//
// No operation blocks in Winsock itself: it waits in select, in slices of 0.05 s while the thread has
// a current aborter (so that an abort is seen within a slice), and a wait that runs out becomes
// Nq::network_error_timeout. Winsock failures become Nq::network_error "network error (<code>)".
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "nq/net/netaddress.h"

namespace Nq {

// Starts Winsock (version 2.2) for this module the first time a network function needs it, never while
// the module loads; later calls cost next to nothing. A failed start is not reported here: the socket
// calls then fail with their own Winsock errors. When the module is unloaded, a start that succeeded is
// cleaned up (WSACleanup), except when the process is ending.
void startWinsock();

// A start-up of the caller's own: WSAStartup (2.2) now, WSACleanup when it ends. Nq::bug_check when
// Winsock cannot be started.
class winsockStartup {
public:
    winsockStartup();
    ~winsockStartup();
    winsockStartup(const winsockStartup&) = delete;
    winsockStartup& operator=(const winsockStartup&) = delete;
};

// The FD_SET family written out. A set holds up to 64 sockets (FD_SETSIZE).
void fdSetAdd(fd_set& set, SOCKET socket);
void fdSetRemove(fd_set& set, SOCKET socket);
bool fdSetContains(const fd_set& set, SOCKET socket);
// The set, or null when it is empty (what select takes for "none").
fd_set* fdSetOrNull(fd_set& set);

// The three sets of one select.
struct selectSet {
    fd_set read = {};
    fd_set write = {};
    fd_set error = {};

    void addRead(SOCKET socket) { fdSetAdd(read, socket); }
    void addWrite(SOCKET socket) { fdSetAdd(write, socket); }
    void addError(SOCKET socket) { fdSetAdd(error, socket); }
    bool isReadable(SOCKET socket) const { return fdSetContains(read, socket); }
    bool isWritable(SOCKET socket) const { return fdSetContains(write, socket); }
    bool hasError(SOCKET socket) const { return fdSetContains(error, socket); }
};

// Waits until a socket of the set is ready (true: the sets then hold only the ready sockets) or the time
// is over (false: the sets are left as they were). A negative time means no limit. With a current
// aborter the wait runs in 0.05 s slices, at least one, and a signalled aborter throws Nq::user_abort
// before each; without one, select gets the whole time. A select failure throws Nq::network_error.
bool selectWait(selectSet& set, double seconds);
// selectWait; a time that runs out throws Nq::network_error_timeout.
void selectWaitOrThrow(selectSet& set, double seconds);

// Throws Nq::network_error_connect "could not connect: " followed by the caught exception's text.
[[noreturn]] void rethrowAsConnectError(const std::exception& caught);

// One Winsock socket and the time limit of every wait on it. The record owns the socket and closes it
// when it ends; it moves but does not copy. It belongs to one thread at a time.
class socket_t {
public:
    SOCKET handle = INVALID_SOCKET;
    // Seconds; negative: no limit.
    double timeout = -1.0;

    socket_t() = default;
    // Takes over a socket (one that accept returned, for instance).
    explicit socket_t(SOCKET adopted) : handle(adopted) {}
    socket_t(socket_t&& other) noexcept;
    socket_t& operator=(socket_t&& other) noexcept;
    socket_t(const socket_t&) = delete;
    socket_t& operator=(const socket_t&) = delete;
    ~socket_t() { close(); }

    bool isOpen() const { return handle != INVALID_SOCKET; }
    // Closes the current socket and takes over another.
    void adopt(SOCKET socket);
    // Hands the socket over to the caller; the record is closed afterwards.
    SOCKET release();

    // Closes the current socket, then opens a new one.
    SOCKET open(int family, int socketType, int protocol);
    SOCKET open(const addrInfo_t& info) { return open(info.family, info.socketType, info.protocol); }
    // IPv4, stream, TCP.
    SOCKET openTcp() { return open(AF_INET, SOCK_STREAM, IPPROTO_TCP); }
    // shutdown (both ways) and closesocket, results ignored; nothing at all when no socket is open.
    void close();
    // shutdown in one direction (SD_RECEIVE, SD_SEND, SD_BOTH) when a socket is open; result ignored.
    void shutdown(int how);

    void bind(const void* address, int length);
    void bind(const netAddress& address) { bind(address.data, int(address.size)); }
    // The default backlog is as many as the system allows (SOMAXCONN).
    void listen(int backlog = 0x7fffffff);
    // An accepted socket, which the caller owns, and the peer's address. Nq::network_error on failure.
    SOCKET accept(netAddress& peer);
    SOCKET accept();

    // FIONBIO off and on; results ignored.
    void setBlocking();
    void setNonBlocking();
    void setOption(int level, int option, const void* value, int length);
    void setNoDelay(bool on);
    void setReuseAddress(bool on);

    netAddress localAddress() const;
    netAddress peerAddress() const;
    // netAddress::split of the local address.
    std::pair<std::string, std::string> localAddressText() const;
    // The port of a local IPv4 address (host order); Nq::invalid_input for any other kind.
    uint16_t localPort() const;

    // Connects a non-blocking socket, waiting for it up to timeout. Failures of every kind but an abort
    // throw Nq::network_error_connect ("could not connect: network timeout", "could not connect:
    // network error" for a refusal, "could not connect: network error (10049)" ...).
    void connect(const void* address, int length);
    void connect(const netAddress& address) { connect(address.data, int(address.size)); }

    // Waits up to timeout for the conditions asked and always for an error: bit value 1 readable, 2
    // writable. An error on the socket throws Nq::network_error, a time-out Nq::network_error_timeout.
    int wait(bool readable, bool writable);
    // Whether the socket can be read (written) now, without waiting when the thread has no aborter.
    bool canRead();
    bool canWrite();
    // Throws Nq::network_error when an error is pending on the socket.
    void checkConnection();
};

} // namespace Nq
