/*
 * Accepts TCP connections on one thread and runs their handlers on a fixed pool of worker threads.
 * The accept thread passes a connection to an idle worker, queues it or rejects it; the dispatcher
 * thread moves queued connections to workers as they free up and resets handled ones past their
 * deadline. A worker that finishes puts its index back on the idle list and signals the
 * dispatcher. The listening socket, queue, idle list and the workers' connection fields are shared
 * under one mutex. Start begins with Stop, which ends accept thread, dispatcher and workers in
 * that order before the workers are deleted.
 */
#include "nq/net/xtcpserver.h"

#include <ws2tcpip.h>

#include <new>

#include "nq/net/socket.h"
#include "nq/net/xtcpsocket.h"

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// GetTickCount, never 0 (a hand-over tick of 0 means no idle deadline).
DWORD HandOverTick()
{
    const DWORD now = GetTickCount();
    return now ? now : 1;
}

// Resets the connection without closing the handle, which stays with its handler: the handler's
// reads end at once, and its close then resets the connection.
void ResetKeepingHandle(SOCKET socket)
{
    linger reset = {1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
    shutdown(socket, SD_BOTH);
}

// Calls a derived class's code on a server thread: what it throws would end the process, so it ends
// only this call.
template <class Call> void CallHandler(Call call)
{
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

// --- XTCPServerWorkerList

XTCPServerWorkerList::~XTCPServerWorkerList()
{
    DeleteAll();
}

// The list owns the worker until DeleteAll. The idle list refers to workers by their position
// here, so entries must keep their places while the server runs.
XTCPServerWorker* XTCPServerWorkerList::Add()
{
    XTCPServerWorker* worker = new (std::nothrow) XTCPServerWorker();
    if (!worker)
        return nullptr;
    m_workers.Add(worker);
    m_current = worker;
    return worker;
}

void XTCPServerWorkerList::DeleteAll()
{
    for (int i = 0; i < m_workers.GetCount(); ++i) {
        XTCPServerWorker* worker = m_workers.GetPtr<XTCPServerWorker>(i);
        // The thread has to end before its events are closed and the worker is freed, because its
        // loop waits on them and reads the worker's fields.
        worker->thread.Stop();
        worker->workEvent.Close();
        worker->abortEvent.Close();
        delete worker;
    }
    m_workers.RemoveAll();
    m_current = nullptr;
}

// --- XTCPServerSocket

XTCPServerSocket::XTCPServerSocket()
    : m_listenSocket(0), m_acceptRunning(false), m_dispatcherRunning(false), m_restart(false), m_port(0),
      m_workerCount(0), m_idleTimeout(0), m_connectionsPerIp(0)
{
}

// By the time this runs the derived part of the object is gone, so a derived class has to call
// Stop in its own destructor, while its overrides can still be called by the server threads.
XTCPServerSocket::~XTCPServerSocket()
{
    Stop();
}

// Called on the accept thread with the server mutex held, so an override has to be quick; the
// socket is reset as soon as it returns and must not be kept.
void XTCPServerSocket::OnConnectionRejected(SOCKET, const sockaddr_in&, uint32_t)
{
}

// Called on the dispatcher thread under the server mutex. The handler may still be using the
// socket and has not been told yet, so an override must leave closing it to the handler.
void XTCPServerSocket::OnIdleTimeout(SOCKET, const sockaddr_in&)
{
}

SOCKET XTCPServerSocket::OpenListeningSocket(DWORD& error) const
{
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = WSAGetLastError();
        return 0;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The cast keeps 16 bits, so 65616 would become 80; the range check below refuses such a port
    // before bind. Port 0 lets the system pick one, which GetListeningPort reports.
    address.sin_port = htons(static_cast<u_short>(m_port));
    if (m_bindAddress.IsEmpty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        XString text = m_bindAddress;
        address.sin_addr.s_addr = inet_addr(text.GetAnsi());
    }
    if (m_port > 0xFFFF || address.sin_addr.s_addr == INADDR_NONE) {
        closesocket(listener);
        error = WSAEADDRNOTAVAIL;
        return 0;
    }
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        error = WSAGetLastError();
        closesocket(listener);
        return 0;
    }
    error = 0;
    return listener;
}

bool XTCPServerSocket::Start(uint32_t port, uint32_t workerCount, uint32_t idleTimeoutMs, uint32_t connectionsPerIp,
                             const char* bindAddress, bool restart)
{
    Stop();
    m_port = port;
    m_workerCount = workerCount;
    m_idleTimeout = idleTimeoutMs;
    m_connectionsPerIp = connectionsPerIp;
    m_restart = restart;
    m_bindAddress = XString(bindAddress, false);
    if (workerCount == 0) {
        WSASetLastError(WSAEINVAL);
        return false;
    }

    // Listening before Start returns, so that a client may connect at once.
    Nq::startWinsock();
    DWORD error = 0;
    const SOCKET listener = OpenListeningSocket(error);
    if (!listener) {
        WSASetLastError(int(error));
        return false;
    }

    bool started = true;
    {
        XMutexLock lock(m_mutex);
        m_listenSocket = listener;
        for (uint32_t i = 0; i < workerCount && started; ++i) {
            XTCPServerWorker* worker = m_workers.Add();
            if (!worker) {
                started = false;
                break;
            }
            worker->index = i;
            worker->server = this;
            worker->idleList = &m_idleWorkers;
            worker->mutex = &m_mutex;
            worker->workerFree = &m_workerFree;
            started = worker->workEvent.IsValid() && worker->abortEvent.IsValid() &&
                      worker->thread.Start(WorkerThread, worker, false, kWorkerStopTimeout);
            if (started)
                m_idleWorkers.Add(uint64_t(i));
        }
    }
    m_acceptRunning = false;
    m_dispatcherRunning = false;
    started = started && m_acceptThread.Start(AcceptThread, this, false, kServiceStopTimeout) &&
              m_dispatcherThread.Start(DispatcherThread, this, false, kServiceStopTimeout);
    if (!started) {
        Stop();
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    while (!m_acceptRunning || !m_dispatcherRunning)
        Sleep(0);
    return true;
}

void XTCPServerSocket::Stop()
{
    // The listening socket goes first, so that no connection is taken while the threads end; the accept
    // thread is told before, so that it does not make the socket anew.
    m_acceptThread.SignalStop(false);
    {
        XMutexLock lock(m_mutex);
        if (m_listenSocket) {
            closesocket(m_listenSocket);
            m_listenSocket = 0;
        }
    }
    m_acceptThread.Stop();
    m_dispatcherThread.Stop();

    // A worker that ends takes the mutex to return to the idle list, so the waits run without it.
    {
        // All workers are told before the first wait, so they wind down side by side; the abort
        // event is for a handler that is busy with a connection.
        XMutexLock lock(m_mutex);
        for (int i = 0; i < m_workers.GetCount(); ++i) {
            m_workers.Get(i)->thread.SignalStop(false);
            m_workers.Get(i)->abortEvent.Set();
        }
    }
    for (int i = 0; i < m_workers.GetCount(); ++i)
        m_workers.Get(i)->thread.Stop();
    {
        XMutexLock lock(m_mutex);
        m_workers.DeleteAll();
        m_idleWorkers.RemoveAll();
        CloseQueued();
        m_newConnection.Reset();
        m_workerFree.Reset();
    }
}

void XTCPServerSocket::CloseQueued()
{
    for (int i = 0; i < m_queue.GetCount(); ++i) {
        QueuedConnection* queued = m_queue.GetPtr<QueuedConnection>(i);
        AbortiveCloseSocket(queued->socket);
        delete queued;
    }
    m_queue.RemoveAll();
}

uint32_t XTCPServerSocket::GetListeningPort() const
{
    XMutexLock lock(m_mutex);
    sockaddr_in address = {};
    int length = sizeof(address);
    if (!m_listenSocket || getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Moves the deadline of a connection that a worker is handling; a socket no worker holds is
// ignored. noTimeout stores tick 0, which SweepIdle skips until a later call or the next hand-over
// sets a new tick.
void XTCPServerSocket::SetConnectionDeadline(SOCKET socket, uint32_t ms, bool noTimeout)
{
    if (m_idleTimeout == 0 || socket == 0)
        return;
    XMutexLock lock(m_mutex);
    for (int i = 0; i < m_workers.GetCount(); ++i) {
        XTCPServerWorker* worker = m_workers.Get(i);
        if (worker->socket != socket)
            continue;
        if (noTimeout) {
            worker->handOverTick = 0;
        } else {
            // The sweep resets when now - tick > idle time-out, that is this many ms from now.
            const uint32_t most = m_idleTimeout > 10 ? m_idleTimeout - 10 : 0;
            // With an idle time-out of 30000, a request for 60000 is cut to 29990. That leaves the
            // tick 10 ms in the past; one ahead of now would wrap in the sweep's unsigned
            // subtraction and look long overdue.
            const uint32_t delay = ms < most ? ms : most;
            // The tick is backdated: with a time-out of 30000 and a delay of 5000 it becomes now -
            // 25000, so the sweep's limit is passed just over 5000 ms from now.
            const DWORD tick = GetTickCount() + delay - m_idleTimeout;
            worker->handOverTick = tick ? tick : 1;
        }
        return;
    }
}

// --- threads

void XTCPServerSocket::AcceptThread(XEvent& stopEvent, void* server)
{
    SetCurrentThreadName(L"tcp server accept");
    static_cast<XTCPServerSocket*>(server)->AcceptLoop(stopEvent);
}

void XTCPServerSocket::DispatcherThread(XEvent& stopEvent, void* server)
{
    SetCurrentThreadName(L"tcp server dispatcher");
    static_cast<XTCPServerSocket*>(server)->Dispatch(stopEvent);
}

void XTCPServerSocket::WorkerThread(XEvent& stopEvent, void* argument)
{
    XTCPServerWorker* worker = static_cast<XTCPServerWorker*>(argument);
    SetCurrentThreadName(L"tcp server worker");
    while (XEvent::WaitEither(stopEvent, worker->workEvent, INFINITE) == 2) {
        SOCKET socket;
        sockaddr_in peer;
        {
            XMutexLock lock(*worker->mutex);
            socket = worker->socket;
            peer = worker->peer;
        }
        if (socket)
            CallHandler([&] { worker->server->HandleConnection(socket, peer, worker->abortEvent); });
        XMutexLock lock(*worker->mutex);
        // This reset belongs in the same lock as the return to the idle list: once listed and
        // unlocked, the worker can be given a new connection, and a later reset would wipe out its
        // signal.
        worker->workEvent.Reset();
        worker->socket = 0;
        worker->handOverTick = 0;
        worker->idleList->Add(uint64_t(worker->index));
        worker->workerFree->Set();
    }
    // Stopped between a hand-over and its handling: the connection has no handler to close it.
    XMutexLock lock(*worker->mutex);
    if (worker->socket != 0 && worker->workEvent.IsSet()) {
        AbortiveCloseSocket(worker->socket);
        worker->socket = 0;
    }
}

// The accept thread waits for its stop event or a pending connection (the listening socket is
// event-selected, so accept never blocks and Stop never has to break into it).
void XTCPServerSocket::AcceptLoop(XEvent& stopEvent)
{
    WSAEVENT pending = WSACreateEvent();
    {
        XMutexLock lock(m_mutex);
        if (m_listenSocket && pending != WSA_INVALID_EVENT)
            WSAEventSelect(m_listenSocket, pending, FD_ACCEPT);
    }
    m_acceptRunning = true;
    if (pending == WSA_INVALID_EVENT) {
        stopEvent.Wait(INFINITE);
        return;
    }

    const HANDLE handles[2] = {stopEvent.GetHandle(), pending};
    bool failed = false;
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        WSAResetEvent(pending);
        // Every connection waiting in the backlog; a new one sets the event again.
        for (;;) {
            int error = 0;
            {
                // The lock spans accept and TakeConnection, so Stop cannot close the listener in
                // the middle, and a connection taken here is with a worker, queued or rejected
                // before Stop goes on. As accept does not block, the lock is not held waiting for
                // clients.
                XMutexLock lock(m_mutex);
                if (!m_listenSocket)
                    break;
                sockaddr_in peer = {};
                int length = sizeof(peer);
                const SOCKET accepted = accept(m_listenSocket, reinterpret_cast<sockaddr*>(&peer), &length);
                if (accepted != INVALID_SOCKET) {
                    // An accepted socket inherits the listener's event selection; the handler gets a
                    // plain blocking socket.
                    WSAEventSelect(accepted, nullptr, 0);
                    // Blocking mode can be restored only after the event selection has been
                    // cancelled; while that is active, this call fails.
                    u_long blocking = 0;
                    ioctlsocket(accepted, FIONBIO, &blocking);
                    TakeConnection(accepted, peer);
                    continue;
                }
                error = WSAGetLastError();
            }
            if (error == WSAEWOULDBLOCK)
                break;
            if (error == WSAECONNRESET)
                continue;
            if (error == WSAEMFILE || error == WSAENOBUFS) {
                // Out of sockets or memory for now: try again shortly.
                if (stopEvent.Wait(100))
                    break;
                continue;
            }
            // The listening socket itself has failed: made anew with restart, else accepting ends.
            if (!m_restart || !Restart(stopEvent, pending)) {
                failed = true;
                break;
            }
        }
        if (failed)
            break;
    }
    {
        XMutexLock lock(m_mutex);
        if (m_listenSocket)
            WSAEventSelect(m_listenSocket, nullptr, 0);
    }
    WSACloseEvent(pending);
    // Restart also returns false when the server is stopping, and then this wait ends at once.
    // After a lasting failure the thread idles until Stop, while connections already accepted are
    // still served.
    if (failed)
        stopEvent.Wait(INFINITE);
}

// Runs on the accept thread and retries about every 100 ms, without a limit, until a listener
// opens or the stop event is set. Workers and queued connections carry on meanwhile. With port 0
// the new listener may get a different port.
bool XTCPServerSocket::Restart(XEvent& stopEvent, WSAEVENT pending)
{
    {
        XMutexLock lock(m_mutex);
        if (m_listenSocket) {
            closesocket(m_listenSocket);
            m_listenSocket = 0;
        }
    }
    while (!stopEvent.Wait(100)) {
        DWORD error = 0;
        const SOCKET listener = OpenListeningSocket(error);
        if (!listener)
            continue;
        XMutexLock lock(m_mutex);
        // Stop signals this event before it closes the listener under the same mutex, so a
        // listener stored after that point would be left open; checking with the mutex held rules
        // that out.
        if (stopEvent.IsSet()) {
            closesocket(listener);
            return false;
        }
        m_listenSocket = listener;
        WSAEventSelect(listener, pending, FD_ACCEPT);
        return true;
    }
    return false;
}

// Under the server mutex.
void XTCPServerSocket::TakeConnection(SOCKET socket, const sockaddr_in& peer)
{
    bool reject = false;
    // Handled and queued connections from the peer both count: with a limit of 2, one in a worker
    // and one in the queue make count 2, and a third is rejected. A limit of 0 turns the check
    // off.
    if (m_connectionsPerIp != 0) {
        uint32_t count = 0;
        for (int i = 0; i < m_workers.GetCount(); ++i) {
            const XTCPServerWorker* worker = m_workers.Get(i);
            if (worker->socket != 0 && SameAddress(worker->peer, peer))
                ++count;
        }
        for (int i = 0; i < m_queue.GetCount(); ++i) {
            if (SameAddress(m_queue.GetPtr<QueuedConnection>(i)->peer, peer))
                ++count;
        }
        reject = count >= m_connectionsPerIp;
    }
    if (!reject && !m_idleWorkers.IsEmpty()) {
        const int last = m_idleWorkers.GetCount() - 1;
        XTCPServerWorker* worker = m_workers.Get(int(m_idleWorkers.GetAt(last)));
        m_idleWorkers.RemoveAt(last);
        HandOver(worker, socket, peer);
        return;
    }
    QueuedConnection* queued = nullptr;
    if (!reject && m_queue.GetCount() < int(kMaxQueued))
        queued = new (std::nothrow) QueuedConnection{socket, peer};
    if (!queued) {
        CallHandler([&] { OnConnectionRejected(socket, peer, m_workerCount); });
        AbortiveCloseSocket(socket);
        return;
    }
    m_queue.Add(queued);
    m_newConnection.Set();
}

// Under the server mutex.
void XTCPServerSocket::HandOver(XTCPServerWorker* worker, SOCKET socket, const sockaddr_in& peer)
{
    worker->socket = socket;
    worker->peer = peer;
    worker->handOverTick = HandOverTick();
    // An abort left by a sweep of the worker's previous connection would otherwise reach the
    // handler of the new one.
    worker->abortEvent.Reset();
    worker->workEvent.Set();
}

void XTCPServerSocket::Dispatch(XEvent& stopEvent)
{
    m_dispatcherRunning = true;
    DWORD lastSweep = GetTickCount();
    // The time left until the next sweep; the waits never pass it, so sweeps also run with a queue.
    auto untilSweep = [this, &lastSweep]() -> DWORD {
        if (m_idleTimeout == 0)
            return INFINITE;
        const DWORD elapsed = GetTickCount() - lastSweep;
        return elapsed >= kSweepInterval ? 0 : kSweepInterval - elapsed;
    };
    for (;;) {
        const int woken = XEvent::WaitEither(stopEvent, m_newConnection, untilSweep());
        if (woken == 1 || woken < 0)
            return;
        while (woken == 2) {
            {
                XMutexLock lock(m_mutex);
                // Reset before the idle list is read, under the mutex that workers hold to set it,
                // so a worker that frees up later signals again and the wait below does not miss
                // it.
                m_workerFree.Reset();
                while (!m_queue.IsEmpty() && !m_idleWorkers.IsEmpty()) {
                    QueuedConnection* queued = m_queue.GetPtr<QueuedConnection>(0);
                    m_queue.RemoveAt(0);
                    const int last = m_idleWorkers.GetCount() - 1;
                    XTCPServerWorker* worker = m_workers.Get(int(m_idleWorkers.GetAt(last)));
                    m_idleWorkers.RemoveAt(last);
                    HandOver(worker, queued->socket, queued->peer);
                    delete queued;
                }
                if (m_queue.IsEmpty()) {
                    // TakeConnection queues and signals under the same mutex, so no connection can
                    // slip in between the empty check and this reset.
                    m_newConnection.Reset();
                    break;
                }
            }
            const int freed = XEvent::WaitEither(stopEvent, m_workerFree, untilSweep());
            if (freed == 1 || freed < 0)
                return;
            if (freed == 0)
                break;
        }
        if (untilSweep() == 0) {
            lastSweep = GetTickCount();
            SweepIdle();
        }
    }
}

// Time counts from the hand-over or the last SetConnectionDeadline, not from the last traffic.
// Sweeps come about kSweepInterval apart, so a reset can be late by roughly that much.
void XTCPServerSocket::SweepIdle()
{
    XMutexLock lock(m_mutex);
    const DWORD now = GetTickCount();
    for (int i = 0; i < m_workers.GetCount(); ++i) {
        XTCPServerWorker* worker = m_workers.Get(i);
        if (worker->socket == 0 || worker->handOverTick == 0 || now - worker->handOverTick <= m_idleTimeout)
            continue;
        CallHandler([&] { OnIdleTimeout(worker->socket, worker->peer); });
        ResetKeepingHandle(worker->socket);
        worker->abortEvent.Set();
        // Clearing the field takes the connection out of later sweeps and of the per-address
        // count. The worker is not idle yet: it lists itself once its handler returns.
        worker->socket = 0;
    }
}
