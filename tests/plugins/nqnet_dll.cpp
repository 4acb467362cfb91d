// A DLL that uses the network library, for the tests of Winsock's start on first use and its clean-up
// when the DLL is freed.
#include <winsock2.h>
#include <windows.h>

#include "nq/net/socket.h"
#include "nq/threads.h"

// Opens a TCP socket on 127.0.0.1, port 0, and returns the port it got; -1 on failure.
extern "C" __declspec(dllexport) int UseNetwork()
{
    try {
        Nq::socket_t socket;
        socket.openTcp();
        socket.bind(Nq::netAddress::fromDotted("127.0.0.1", 0));
        socket.listen();
        return socket.localPort();
    } catch (const std::exception&) {
        return -1;
    }
}

// Starts a thread that waits in select, without a time limit, on a listening socket nobody connects
// to; 1 when the wait has begun.
extern "C" __declspec(dllexport) int StartEndlessWait()
{
    HANDLE begun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Nq::runDetached([begun] {
        Nq::socket_t socket;
        socket.openTcp();
        socket.bind(Nq::netAddress::fromDotted("127.0.0.1", 0));
        socket.listen();
        SetEvent(begun);
        socket.wait(true, false);
    });
    const bool ok = WaitForSingleObject(begun, 10000) == WAIT_OBJECT_0;
    CloseHandle(begun);
    return ok ? 1 : 0;
}
