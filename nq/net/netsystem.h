// The system calls under the address and socket code, gathered in one table so that tests can put
// their own in place: a resolver that fails on purpose, an adapter list of their choosing, a select that
// counts its calls, pauses and a clock that only move when the code pauses. Nothing but tests changes
// the table, and only while no other thread uses the network code.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace Nq {

struct netSystem {
    int(WSAAPI* getaddrinfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** result);
    void(WSAAPI* freeaddrinfo)(addrinfo* chain);
    ULONG(WINAPI* getAdaptersAddresses)(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* buffer,
                                        ULONG* size);
    int(WSAAPI* select)(int ignored, fd_set* read, fd_set* write, fd_set* error, const timeval* limit);
    // The abortable pause (Nq::sleep) and the shortest one (Nq::yield).
    void (*sleep)(double seconds);
    void (*yield)();
    // Milliseconds since the system started (GetTickCount64).
    ULONGLONG(WINAPI* tickCount)();
};

// The table in use.
netSystem& netSystemCalls();
// The system's own functions.
const netSystem& defaultNetSystem();

// Keeps a copy of the table and puts it back when it ends; tests change members meanwhile.
class netSystemScope {
public:
    netSystemScope() : saved_(netSystemCalls()) {}
    ~netSystemScope() { netSystemCalls() = saved_; }
    netSystemScope(const netSystemScope&) = delete;
    netSystemScope& operator=(const netSystemScope&) = delete;

    netSystem& calls() { return netSystemCalls(); }

private:
    netSystem saved_;
};

} // namespace Nq
