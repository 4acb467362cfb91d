/*
 * Fills a table of function pointers with thin wrappers around the resolver, adapter, select,
 * pause and clock calls. A constant table keeps the system's own functions, while netSystemCalls
 * hands out a writable copy by reference, so a replaced member takes effect at the next call made
 * through it. Nothing here locks that copy.
 */
#include "nq/net/netsystem.h"

#include "nq/waitables.h"

namespace Nq {

namespace {

// Functions of our own in the table, not the imported ones, so that it is filled before any code runs.
int WSAAPI systemGetaddrinfo(const char* host, const char* service, const addrinfo* hints, addrinfo** result)
{
    return ::getaddrinfo(host, service, hints, result);
}

void WSAAPI systemFreeaddrinfo(addrinfo* chain)
{
    ::freeaddrinfo(chain);
}

ULONG WINAPI systemGetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* buffer,
                                        ULONG* size)
{
    return ::GetAdaptersAddresses(family, flags, reserved, buffer, size);
}

int WSAAPI systemSelect(int ignored, fd_set* read, fd_set* write, fd_set* error, const timeval* limit)
{
    // The table's signature takes the limit as const, while Winsock's select declares a plain
    // pointer.
    return ::select(ignored, read, write, error, const_cast<timeval*>(limit));
}

void systemSleep(double seconds)
{
    Nq::sleep(seconds);
}

void systemYield()
{
    Nq::yield();
}

ULONGLONG WINAPI systemTickCount()
{
    return ::GetTickCount64();
}

constexpr netSystem systemCalls = {systemGetaddrinfo, systemFreeaddrinfo, systemGetAdaptersAddresses,
                                   systemSelect,      systemSleep,        systemYield,
                                   systemTickCount};

netSystem calls = systemCalls;

} // namespace

netSystem& netSystemCalls()
{
    return calls;
}

const netSystem& defaultNetSystem()
{
    return systemCalls;
}

} // namespace Nq
