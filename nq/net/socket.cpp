/*
 * Wraps Winsock sockets in an owning record and routes every wait through selectWait. Connecting,
 * waiting for readiness and checking for errors build a selectSet, hand it to selectWait and turn
 * the outcome into a result or an exception. Winsock is started on demand through a once-guard, so
 * functions that may be the first to touch the network call startWinsock before their own call. A
 * record holds at most one handle, with INVALID_SOCKET for none, and closes the old one before
 * taking another.
 */
#include "nq/net/socket.h"

#include <algorithm>
#include <cmath>

#include "nq/net/netsystem.h"
#include "nq/text.h"
#include "nq/threads.h"
#include "nq/time.h"

extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress(void);

namespace Nq {

// --- Start-up

namespace {

// WSAStartup loads the providers' DLLs, which must not happen inside the loader's call into a DLL: the
// start waits for the first use.
INIT_ONCE winsockOnce = INIT_ONCE_STATIC_INIT;
bool winsockStarted = false;

BOOL CALLBACK startWinsockOnce(INIT_ONCE*, void*, void**)
{
    WSADATA data;
    winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    // TRUE marks the once-initialisation as done even when WSAStartup failed, so the start is not
    // tried again; winsockStarted keeps the real result for the clean-up at unload.
    return TRUE;
}

// Balances the module's start when the module is unloaded. At the process's exit the other threads are
// gone already and Winsock goes with the process: nothing is done then.
struct winsockCleanup {
    ~winsockCleanup()
    {
        if (winsockStarted && !RtlDllShutdownInProgress())
            WSACleanup();
    }
} winsockModuleCleanup;

constexpr double abortSlice = 0.05;
// The longest single select without an aborter.
constexpr double longestSlice = 3600.0;

} // namespace

void startWinsock()
{
    InitOnceExecuteOnce(&winsockOnce, startWinsockOnce, nullptr, nullptr);
}

winsockStartup::winsockStartup()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throwDefault<bug_check>();
}

winsockStartup::~winsockStartup()
{
    WSACleanup();
}

// --- Sets

void fdSetAdd(fd_set& set, SOCKET socket)
{
    // A full set leaves the socket out without reporting it, and a socket that is already in the
    // set is not entered twice, so fd_count stays within the array.
    if (set.fd_count >= FD_SETSIZE || fdSetContains(set, socket))
        return;
    set.fd_array[set.fd_count++] = socket;
}

void fdSetRemove(fd_set& set, SOCKET socket)
{
    SOCKET* end = set.fd_array + set.fd_count;
    SOCKET* found = std::find(set.fd_array, end, socket);
    if (found == end)
        return;
    // Moves the later entries down by one, which keeps their order: {5, 8, 9} without 8 becomes
    // {5, 9}.
    std::copy(found + 1, end, found);
    --set.fd_count;
}

bool fdSetContains(const fd_set& set, SOCKET socket)
{
    const SOCKET* end = set.fd_array + std::min<u_int>(set.fd_count, FD_SETSIZE);
    return std::find(set.fd_array, end, socket) != end;
}

fd_set* fdSetOrNull(fd_set& set)
{
    return set.fd_count ? &set : nullptr;
}

// --- Waits

bool selectWait(selectSet& set, double seconds)
{
    startWinsock();
    const netSystem& system = netSystemCalls();
    const aborter* abort = aborter::current();
    const bool limited = seconds >= 0;
    // With an aborter the wait is counted in whole slices, at least one: 2.5 s are 50 slices of 0.05 s.
    uint64_t slicesLeft = 1;
    if (abort && limited) {
        const double ms = std::floor(seconds * 1000 + 0.5);
        // Rounds up to whole slices: 0.12 s is 120 ms, and (120 + 49) / 50 gives 3. A time of 0
        // gives 49 / 50 = 0 and is raised to 1, so even a mere look at the socket can last one
        // slice under an aborter. From 1e15 ms on the conversion is skipped, because a huge or
        // infinite value would not fit the integer.
        slicesLeft = ms < 1e15 ? std::max<uint64_t>(1, (uint64_t(ms) + 49) / 50) : UINT64_MAX;
    }
    double remaining = seconds;
    for (;;) {
        if (abort && abort->isSignalled())
            throwDefault<user_abort>();
        // Without an aborter a long wait is cut as well: 4000 s become one select of 3600 s and
        // one of 400 s.
        const double slice = abort ? abortSlice : limited ? std::min(remaining, longestSlice) : longestSlice;
        const timeval limit = toTimevalRounded(slice);
        // select overwrites the sets it is given, so each round works on a copy. The next round
        // then asks for the full set again, and after a time-out the caller's sets are unchanged.
        selectSet ready = set;
        const int result = system.select(0, fdSetOrNull(ready.read), fdSetOrNull(ready.write),
                                         fdSetOrNull(ready.error), &limit);
        if (result < 0)
            throwDefault<network_error>();
        if (result > 0) {
            set = ready;
            return true;
        }
        if (!limited)
            continue;
        // With an aborter the slices are counted and remaining is not touched; without one the
        // time of each finished select is subtracted.
        if (abort) {
            if (--slicesLeft == 0)
                return false;
        } else {
            remaining -= slice;
            if (remaining <= 0)
                return false;
        }
    }
}

void selectWaitOrThrow(selectSet& set, double seconds)
{
    if (!selectWait(set, seconds))
        throwDefault<network_error_timeout>();
}

void rethrowAsConnectError(const std::exception& caught)
{
    throw network_error_connect(concat(network_error_connect::defaultMessage(), ": ", caught.what()));
}

// --- socket_t

socket_t::socket_t(socket_t&& other) noexcept : handle(other.handle), timeout(other.timeout)
{
    other.handle = INVALID_SOCKET;
}

socket_t& socket_t::operator=(socket_t&& other) noexcept
{
    if (this != &other) {
        close();
        handle = other.handle;
        timeout = other.timeout;
        other.handle = INVALID_SOCKET;
    }
    return *this;
}

void socket_t::adopt(SOCKET socket)
{
    // Adopting the handle already held must do nothing: close would destroy the socket that the
    // record is about to keep.
    if (socket == handle)
        return;
    close();
    handle = socket;
}

SOCKET socket_t::release()
{
    const SOCKET socket = handle;
    handle = INVALID_SOCKET;
    return socket;
}

SOCKET socket_t::open(int family, int socketType, int protocol)
{
    // The old socket goes first, so a failure below leaves the record without a socket and not
    // with the previous one.
    close();
    startWinsock();
    const SOCKET socket = ::socket(family, socketType, protocol);
    if (socket == INVALID_SOCKET)
        throwSocketError(lastSocketError());
    handle = socket;
    return socket;
}

void socket_t::close()
{
    if (handle == INVALID_SOCKET)
        return;
    ::shutdown(handle, SD_BOTH);
    ::closesocket(handle);
    handle = INVALID_SOCKET;
}

void socket_t::shutdown(int how)
{
    if (handle != INVALID_SOCKET)
        ::shutdown(handle, how);
}

void socket_t::bind(const void* address, int length)
{
    startWinsock();
    if (::bind(handle, static_cast<const sockaddr*>(address), length) != 0)
        throwSocketError(lastSocketError());
}

void socket_t::listen(int backlog)
{
    startWinsock();
    if (::listen(handle, backlog) != 0)
        throwSocketError(lastSocketError());
}

SOCKET socket_t::accept(netAddress& peer)
{
    startWinsock();
    alignas(sockaddr_storage) uint8_t buffer[4096];
    int length = sizeof(buffer);
    const SOCKET socket = ::accept(handle, reinterpret_cast<sockaddr*>(buffer), &length);
    if (socket == INVALID_SOCKET)
        throwDefault<network_error>();
    // A negative length is raised to 0 before the cast, which would otherwise turn it into an
    // enormous size.
    peer.assign(buffer, size_t(std::max(length, 0)));
    return socket;
}

SOCKET socket_t::accept()
{
    netAddress ignored;
    return accept(ignored);
}

void socket_t::setBlocking()
{
    startWinsock();
    u_long on = 0;
    ::ioctlsocket(handle, FIONBIO, &on);
}

void socket_t::setNonBlocking()
{
    startWinsock();
    u_long on = 1;
    ::ioctlsocket(handle, FIONBIO, &on);
}

void socket_t::setOption(int level, int option, const void* value, int length)
{
    startWinsock();
    if (::setsockopt(handle, level, option, static_cast<const char*>(value), length) != 0)
        throwSocketError(lastSocketError());
}

void socket_t::setNoDelay(bool on)
{
    const int value = on ? 1 : 0;
    setOption(IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

void socket_t::setReuseAddress(bool on)
{
    const int value = on ? 1 : 0;
    setOption(SOL_SOCKET, SO_REUSEADDR, &value, sizeof(value));
}

namespace {

netAddress socketName(SOCKET socket, int(WSAAPI* query)(SOCKET, sockaddr*, int*))
{
    startWinsock();
    alignas(sockaddr_storage) uint8_t buffer[4096];
    int length = sizeof(buffer);
    if (query(socket, reinterpret_cast<sockaddr*>(buffer), &length) != 0)
        throwSocketError(lastSocketError());
    return netAddress(buffer, size_t(std::max(length, 0)));
}

} // namespace

netAddress socket_t::localAddress() const
{
    return socketName(handle, ::getsockname);
}

netAddress socket_t::peerAddress() const
{
    return socketName(handle, ::getpeername);
}

std::pair<std::string, std::string> socket_t::localAddressText() const
{
    return localAddress().split();
}

uint16_t socket_t::localPort() const
{
    const netAddress address = localAddress();
    // Both the size and the family must fit IPv4, so an IPv6 socket ends in invalid_input although
    // it has a port too.
    if (address.size != sizeof(sockaddr_in) || address.family() != AF_INET)
        throwDefault<invalid_input>();
    return address.port();
}

void socket_t::connect(const void* address, int length)
{
    // Stands outside the try block, so an abort that is already pending leaves without passing the
    // handler below.
    checkAbort();
    try {
        startWinsock();
        if (::connect(handle, static_cast<const sockaddr*>(address), length) == 0)
            return;
        // On a non-blocking socket connect normally returns at once with "would block" while the
        // attempt goes on. Winsock then reports success by making the socket writable and failure
        // through the error set, which is why the wait asks for writability. A blocking socket
        // would sit in connect itself, out of reach of the time limit and the aborter.
        const int code = lastSocketError();
        if (!isWouldBlock(code))
            throwSocketError(code);
        wait(false, true);
    } catch (const network_error& failure) {
        rethrowAsConnectError(failure);
    }
}

int socket_t::wait(bool readable, bool writable)
{
    selectSet set;
    // The error set is always asked for, because Winsock reports a failed connection attempt there
    // and not as readable or writable; without it a refusal would be noticed only when the time is
    // over.
    set.addError(handle);
    if (readable)
        set.addRead(handle);
    if (writable)
        set.addWrite(handle);
    selectWaitOrThrow(set, timeout);
    if (set.hasError(handle))
        throwDefault<network_error>();
    int ready = 0;
    if (readable && set.isReadable(handle))
        ready |= 1;
    if (writable && set.isWritable(handle))
        ready |= 2;
    // Callers can rely on a non-zero result: a wake-up that matches none of the conditions asked
    // for is treated as a failure.
    if (!ready)
        throwDefault<network_error>();
    return ready;
}

bool socket_t::canRead()
{
    selectSet set;
    set.addRead(handle);
    return selectWait(set, 0);
}

bool socket_t::canWrite()
{
    selectSet set;
    set.addWrite(handle);
    return selectWait(set, 0);
}

void socket_t::checkConnection()
{
    selectSet set;
    set.addError(handle);
    if (selectWait(set, 0) && set.hasError(handle))
        throwDefault<network_error>();
}

} // namespace Nq
