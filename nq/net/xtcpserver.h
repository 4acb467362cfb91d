// A TCP server that serves each accepted connection on one of a fixed pool of worker threads.
//
// An accept thread takes connections, limits those of one client IPv4 address, and hands each to an
// idle worker or queues it (at most kMaxQueued). A dispatcher thread hands queued connections to workers
// as they become free and, every 5 s, resets connections idle for longer than the idle time-out. A
// derived class serves a connection in HandleConnection, usually through XTCPSocket::Attach:
//
//     class EchoServer : public XTCPServerSocket {
//     public:
//         ~EchoServer() { Stop(); }
//         void HandleConnection(SOCKET socket, const sockaddr_in& peer, XEvent& stopEvent) override
//         {
//             XTCPSocket connection;
//             if (!connection.Attach(socket, L"", 30000))
//                 return;
//             char buffer[4096];
//             for (int n; (n = connection.Read(buffer, sizeof(buffer), &stopEvent)) > 0;)
//                 connection.Write(buffer, n);
//         }
//     };
//
// A derived class calls Stop in its own destructor: the base's destructor runs after the derived part is
// gone, while a worker could still be inside HandleConnection.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"
#include "xtoolkit/xsync.h"
#include "xtoolkit/xthread.h"

class XTCPServerSocket;

// One worker of the pool and the connection it serves. The server mutex guards socket, peer and tick.
struct XTCPServerWorker {
    XThread thread;
    uint32_t index = 0;
    XEvent workEvent;           // set when a connection was handed over
    XEvent abortEvent;          // the handler's stop event: set when the server stops or the sweep resets
    uint32_t handOverTick = 0;  // GetTickCount at the hand-over; 0 = no idle deadline
    SOCKET socket = 0;          // 0 = idle
    sockaddr_in peer = {};
    XTCPServerSocket* server = nullptr;
    XPtrArray* idleList = nullptr;
    XMutex* mutex = nullptr;
    XEvent* workerFree = nullptr;
};

// The owning list of the workers.
class XTCPServerWorkerList {
public:
    XTCPServerWorkerList() = default;
    ~XTCPServerWorkerList();
    XTCPServerWorkerList(const XTCPServerWorkerList&) = delete;
    XTCPServerWorkerList& operator=(const XTCPServerWorkerList&) = delete;

    // A new record (no thread, work event created), appended; null when out of memory.
    XTCPServerWorker* Add();
    // Stops each record's thread, closes its work event and frees it.
    void DeleteAll();

    int GetCount() const { return m_workers.GetCount(); }
    bool IsEmpty() const { return m_workers.IsEmpty(); }
    XTCPServerWorker* Get(int index) const { return m_workers.GetPtr<XTCPServerWorker>(index); }
    // The record last worked on.
    XTCPServerWorker* GetCurrent() const { return m_current; }

private:
    XPtrArray m_workers;
    XTCPServerWorker* m_current = nullptr;
};

class XTCPServerSocket {
public:
    enum : uint32_t {
        kSweepInterval = 5000,       // ms between idle sweeps
        kMaxQueued = 1000,           // connections waiting for a worker; more are rejected
        kServiceStopTimeout = 30000,  // ms for the accept and dispatcher threads
        kWorkerStopTimeout = 10000,   // ms for each worker
    };

    // No socket, no threads.
    XTCPServerSocket();
    // Stop, then the queue's sockets are reset.
    ~XTCPServerSocket();
    XTCPServerSocket(const XTCPServerSocket&) = delete;
    XTCPServerSocket& operator=(const XTCPServerSocket&) = delete;

    // Serves one connection on a worker thread. The handler owns the socket and closes it. The stop event
    // is set when the server stops, and when the idle sweep resets the connection: the sweep shuts the
    // socket down, but its handle stays the handler's to close (the close then resets the connection).
    virtual void HandleConnection(SOCKET socket, const sockaddr_in& peer, XEvent& stopEvent) = 0;
    // Before a connection over the per-address limit (or the queue's) is reset.
    virtual void OnConnectionRejected(SOCKET socket, const sockaddr_in& peer, uint32_t workerCount);
    // Before an idle connection is reset.
    virtual void OnIdleTimeout(SOCKET socket, const sockaddr_in& peer);

    // Stops a previous run, binds port on bindAddress (a narrow IPv4 address; null or empty: any) and
    // listens, then starts the workers and the accept and dispatcher threads. idleTimeoutMs 0: no idle
    // sweep; connectionsPerIp 0: no limit. With restart, a listening socket that fails is made anew. True
    // when the server listens; connections made after that are served. workerCount must be at least 1.
    bool Start(uint32_t port, uint32_t workerCount, uint32_t idleTimeoutMs = 0, uint32_t connectionsPerIp = 0,
               const char* bindAddress = nullptr, bool restart = false);
    // Closes the listening socket, ends the threads (a handler sees its stop event set) and resets the
    // queued connections. The workers are waited for without holding the server mutex.
    void Stop();
    // For the connection on socket, now being served: with noTimeout the idle sweep leaves it alone;
    // otherwise the sweep resets it about min(idle time-out - 10, ms) ms from now. Only with an idle time-out.
    void SetConnectionDeadline(SOCKET socket, uint32_t ms, bool noTimeout);

    bool IsListening() const { return m_listenSocket != 0; }
    // The port listened on (the system's choice after a Start with port 0); 0 when not listening.
    uint32_t GetListeningPort() const;
    uint32_t GetWorkerCount() const { return m_workerCount; }
    uint32_t GetIdleTimeout() const { return m_idleTimeout; }
    uint32_t GetConnectionsPerIp() const { return m_connectionsPerIp; }

private:
    struct QueuedConnection {
        SOCKET socket;
        sockaddr_in peer;
    };

    static void AcceptThread(XEvent& stopEvent, void* server);
    static void DispatcherThread(XEvent& stopEvent, void* server);
    static void WorkerThread(XEvent& stopEvent, void* worker);

    SOCKET OpenListeningSocket(DWORD& error) const;
    void AcceptLoop(XEvent& stopEvent);
    bool Restart(XEvent& stopEvent, WSAEVENT pending);
    void TakeConnection(SOCKET socket, const sockaddr_in& peer);
    void Dispatch(XEvent& stopEvent);
    void SweepIdle();
    void HandOver(XTCPServerWorker* worker, SOCKET socket, const sockaddr_in& peer);
    void CloseQueued();

    SOCKET m_listenSocket;  // 0 = none; guarded by the server mutex once the threads run
    XThread m_acceptThread;
    XThread m_dispatcherThread;
    std::atomic<bool> m_acceptRunning;
    std::atomic<bool> m_dispatcherRunning;
    bool m_restart;
    XString m_bindAddress;
    uint32_t m_port;
    uint32_t m_workerCount;
    uint32_t m_idleTimeout;
    uint32_t m_connectionsPerIp;
    XTCPServerWorkerList m_workers;
    XPtrArray m_idleWorkers;  // indexes; the last pushed is taken first
    XEvent m_workerFree;
    mutable XMutex m_mutex;
    XEvent m_newConnection;
    XPtrArray m_queue;  // QueuedConnection records, first in, first out
};
