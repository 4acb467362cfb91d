/*
 * Opens or adopts one TCP connection and moves bytes over it in short polls. Both Connect forms
 * lead to ConnectCore and both Attach forms to AttachCore; each drops the previous socket, records
 * the settings and, once a connection exists, calls OnConnected, which sets the mode and the send
 * chunk size. Read and Write then loop over 0.05 s select calls made through WaitFor and ask the
 * throttle before each one. They share m_lastActivity, so a transfer in either direction restarts
 * the clock that both the idle and the write stall time-out are measured against. A socket value
 * of 0 means that there is none.
 */
#include "nq/net/xtcpsocket.h"

#include <ws2tcpip.h>

#include <climits>
#include <cstring>

#include "nq/net/socket.h"

namespace {

// Lets Read set the error and return -1 in one statement; Write calls it for the error alone and
// returns false itself.
int Fail(int error)
{
    WSASetLastError(error);
    return -1;
}

std::string Ansi(const XString& text)
{
    XString copy(text);
    return copy.GetAnsi();
}

// The IPv4 address of a host text: four dot-separated numbers (or any text with numeric) without the
// resolver, else a reverse lookup of what inet_addr reads, else the name's first address.
bool ResolveIPv4(const XString& host, bool numeric, in_addr& address)
{
    if (!numeric) {
        XString rest = host;
        numeric = true;
        for (int part = 0; part < 4 && numeric; ++part)
            numeric = IsAllDigits(SplitAtFirstDot(rest));
    }
    const std::string text = Ansi(host);
    const unsigned long parsed = inet_addr(text.c_str());
    if (numeric) {
        // The broadcast address is never a TCP peer; INADDR_NONE is also what a text that is no address gives.
        if (parsed == INADDR_NONE) {
            WSASetLastError(WSAHOST_NOT_FOUND);
            return false;
        }
        address.s_addr = parsed;
        return true;
    }
    if (parsed != INADDR_NONE) {
        // A reverse lookup that finds no entry still leaves a valid address.
        const hostent* entry = gethostbyaddr(reinterpret_cast<const char*>(&parsed), 4, AF_INET);
        // Exactly 4 bytes are copied into the address, so only an IPv4 entry with 4-byte addresses
        // will do.
        if (entry && entry->h_addrtype == AF_INET && entry->h_length == 4 && entry->h_addr_list[0])
            std::memcpy(&address, entry->h_addr_list[0], 4);
        else
            address.s_addr = parsed;
        return true;
    }
    const hostent* entry = gethostbyname(text.c_str());
    if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list[0]) {
        // ConnectCore hands this error on to its caller, so a failed lookup must not leave 0
        // there.
        if (WSAGetLastError() == 0)
            WSASetLastError(WSAHOST_NOT_FOUND);
        return false;
    }
    // The hostent belongs to Winsock and a later lookup on this thread may overwrite it, hence the
    // copy.
    std::memcpy(&address, entry->h_addr_list[0], 4);
    return true;
}

bool SetBlockingMode(SOCKET socket, bool nonBlocking)
{
    u_long value = nonBlocking ? 1 : 0;
    return socket != 0 && ioctlsocket(socket, FIONBIO, &value) == 0;
}

}  // namespace

// --- XNetThrottle

void XNetThrottle::OnBytesSent(uint32_t)
{
}

void XNetThrottle::OnBytesReceived(uint32_t)
{
}

// Read and Write pass 0, so the default throttle never delays them; a derived one decides for
// itself how long to sleep before the next poll.
bool XNetThrottle::Wait(uint32_t ms)
{
    if (ms != 0)
        Sleep(ms);
    return true;
}

XNetThrottle& XNetThrottle::Default()
{
    static XNetThrottle instance;
    return instance;
}

// --- XTCPSocket

XTCPSocket::XTCPSocket()
    : m_writeStallTimeout(kDefaultWriteStallTimeout), m_sendChunkSize(kMinimumSendChunk), m_idleTimeout(0), m_port(0),
      m_useProxy(false), m_noConnection(false), m_socket(0), m_throttle(&XNetThrottle::Default()),
      m_lastActivity(0), m_stopOnIncomingData(false), m_bodyCrLf(true)
{
}

XTCPSocket::~XTCPSocket()
{
    Close();
}

bool XTCPSocket::Connect(const char* host, uint32_t port, const char* userAgent, bool useProxy,
                         const char* proxyHost, uint32_t proxyPort, const char* proxyUser,
                         const char* proxyPassword, uint32_t idleTimeoutMs, bool numericHost)
{
    return ConnectCore(XString(host, false), port, XString(userAgent, false), useProxy, XString(proxyHost, false),
                       proxyPort, XString(proxyUser, false), XString(proxyPassword, false), idleTimeoutMs,
                       numericHost);
}

bool XTCPSocket::Connect(const char* host, uint32_t port, const char* userAgent, const XTCPConnectOptions* options,
                         uint32_t idleTimeoutMs, bool numericHost)
{
    // Stands in for null options, so that one call serves both cases; it lives until ConnectCore
    // has returned.
    const XTCPConnectOptions none;
    const XTCPConnectOptions& proxy = options ? *options : none;
    return ConnectCore(XString(host, false), port, XString(userAgent, false), proxy.useProxy, proxy.proxyHost,
                       proxy.proxyPort, proxy.proxyUser, proxy.proxyPassword, idleTimeoutMs, numericHost);
}

bool XTCPSocket::ConnectCore(const XString& host, uint32_t port, const XString& userAgent, bool useProxy,
                             const XString& proxyHost, uint32_t proxyPort, const XString& proxyUser,
                             const XString& proxyPassword, uint32_t idleTimeoutMs, bool numericHost)
{
    m_idleTimeout = idleTimeoutMs;
    Close();
    m_userAgent = userAgent;
    m_host = host;
    m_port = port;
    m_useProxy = useProxy;
    m_proxyUser = proxyUser;
    m_proxyPassword = proxyPassword;

    Nq::startWinsock();
    const SOCKET created = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (created == INVALID_SOCKET)
        return false;
    // Owned by the object from here on, so a failure further down leaves no stray handle: the next
    // Connect, Close or the destructor closes it.
    m_socket = created;

    // With a proxy only the TCP connection goes to the proxy; m_host and m_port keep the real
    // destination.
    const XString& target = useProxy ? proxyHost : host;
    const uint32_t targetPort = useProxy ? proxyPort : port;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    if (!ResolveIPv4(target, numericHost, address.sin_addr)) {
        // Saved because the closesocket inside Close may replace the error that the caller is to
        // see.
        const int error = WSAGetLastError();
        Close();
        WSASetLastError(error);
        return false;
    }
    // Checked before the cast to 16 bits, which would silently turn port 65616 into 80.
    if (targetPort > 0xFFFF) {
        WSASetLastError(WSAEADDRNOTAVAIL);
        return false;
    }
    address.sin_port = htons(static_cast<u_short>(targetPort));
    // Runs while the socket is still in blocking mode. OnConnected switches the mode afterwards;
    // on a non-blocking socket, connect would return at once with WSAEWOULDBLOCK and count as a
    // failure.
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return false;
    MarkActivity();
    return OnConnected(false);
}

bool XTCPSocket::Attach(SOCKET socket, const wchar_t* userAgent, const wchar_t* host, uint32_t idleTimeoutMs)
{
    return AttachCore(socket, userAgent, host, idleTimeoutMs);
}

bool XTCPSocket::Attach(SOCKET socket, const wchar_t* userAgent, uint32_t idleTimeoutMs)
{
    return AttachCore(socket, userAgent, nullptr, idleTimeoutMs);
}

// Takes ownership of the socket. It must not be the one this object already holds, since Close
// comes first and would end it; Detach it beforehand.
bool XTCPSocket::AttachCore(SOCKET socket, const wchar_t* userAgent, const wchar_t* host, uint32_t idleTimeoutMs)
{
    Close();
    m_userAgent = userAgent ? userAgent : L"";
    m_host = host ? host : L"";
    m_port = 0;
    m_useProxy = false;
    m_proxyUser.Empty();
    m_proxyPassword.Empty();
    m_idleTimeout = idleTimeoutMs;
    // accept reports failure as INVALID_SOCKET, while this class marks "no socket" with 0.
    m_socket = socket == INVALID_SOCKET ? 0 : socket;
    if (!m_socket)
        return false;
    // The idle time-out counts from the hand-over, not from an earlier connection's last transfer.
    MarkActivity();
    if (OnConnected(true))
        return true;
    Close();
    return false;
}

bool XTCPSocket::OnConnected(bool)
{
    // Without an idle time-out the socket keeps the mode it came with.
    if (m_idleTimeout != 0)
        SetBlockingMode(m_socket, true);
    int size = 0;
    int length = sizeof(size);
    // A failed query and a small buffer both end at 8192 bytes; a reported 65536 is used as it is.
    if (getsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &length) != 0 ||
        size < static_cast<int>(kMinimumSendChunk))
        size = kMinimumSendChunk;
    m_sendChunkSize = static_cast<uint32_t>(size);
    return true;
}

void XTCPSocket::Close()
{
    if (m_socket != 0) {
        closesocket(m_socket);
        m_socket = 0;
    }
}

// Ownership passes to the caller, who must close the socket. Read here then fails with WSAENOTCONN
// until the next Connect or Attach.
SOCKET XTCPSocket::Detach()
{
    const SOCKET socket = m_socket;
    m_socket = 0;
    return socket;
}

int XTCPSocket::Read(void* buffer, uint32_t size, const XEvent* abortEvent)
{
    if (!m_socket)
        return Fail(WSAENOTCONN);
    for (;;) {
        // Tested before the poll, so an event that is already set wins over data waiting to be
        // read.
        if (abortEvent && abortEvent->IsSet())
            return Fail(WSAECONNABORTED);
        if (!m_throttle->Wait(0))
            return Fail(WSAECONNABORTED);
        const int ready = WaitReadable(0.05);
        if (ready == 1) {
            const int n = recv(m_socket, static_cast<char*>(buffer), size > INT_MAX ? INT_MAX : int(size), 0);
            // 0 is the peer's orderly close; for -1 the error that recv set stays in place.
            // Neither counts as activity.
            if (n < 1)
                return n;
            m_throttle->OnBytesReceived(static_cast<uint32_t>(n));
            MarkActivity();
            return n;
        }
        if (ready < 0)
            return Fail(WSAECONNRESET);
        // Reached only after a poll without data. The time runs from the last transfer, not from
        // the start of this call, and is checked about every 50 ms.
        if (m_idleTimeout != 0 && IdleFor(m_idleTimeout))
            return Fail(WSAETIMEDOUT);
    }
}

bool XTCPSocket::Write(const void* data, uint32_t count)
{
    if (count == 0)
        return true;
    if (!m_socket) {
        Fail(WSAENOTCONN);
        return false;
    }
    const char* next = static_cast<const char*>(data);
    uint32_t left = count;
    for (;;) {
        if (!m_throttle->Wait(0)) {
            Fail(WSAECONNABORTED);
            return false;
        }
        // The result is true although bytes may be left unsent, so with this option true does not
        // prove that everything went out.
        if (m_stopOnIncomingData && WaitReadable(0) == 1)
            return true;
        const int ready = WaitWritable(0.05);
        if (ready < 0) {
            Fail(WSAECONNRESET);
            return false;
        }
        if (ready == 1) {
            // With a chunk size of 8192, 20000 bytes go out as 8192, 8192 and 3616 if send takes
            // each chunk whole; if it takes less, the next turn continues after the bytes taken.
            const uint32_t chunk = left < m_sendChunkSize ? left : m_sendChunkSize;
            const int n = send(m_socket, next, chunk > INT_MAX ? INT_MAX : int(chunk), 0);
            if (n >= 0) {
                m_throttle->OnBytesSent(static_cast<uint32_t>(n));
                MarkActivity();
                next += n;
                left -= static_cast<uint32_t>(n);
                if (left == 0)
                    return true;
                continue;
            }
            // WSAEWOULDBLOCK only means that the buffer has no room after all: the same bytes are
            // tried again until the stall time-out. Other errors are left as send set them.
            if (WSAGetLastError() != WSAEWOULDBLOCK)
                return false;
        }
        if (IdleFor(m_writeStallTimeout)) {
            Fail(WSAETIMEDOUT);
            return false;
        }
    }
}

int XTCPSocket::WaitFor(bool write, double seconds)
{
    fd_set ready;
    fd_set failed;
    // Winsock's fd_set is a count and an array of handles, so one socket can be entered directly.
    // select rewrites the sets, which is why they are built anew for each call.
    ready.fd_count = 1;
    ready.fd_array[0] = m_socket;
    failed.fd_count = 1;
    failed.fd_array[0] = m_socket;
    if (seconds < 0)
        seconds = 0;
    timeval limit;
    limit.tv_sec = static_cast<long>(seconds);
    // Splits the seconds: 1.25 gives 1 s and 250000 microseconds, 0.05 gives 0 s and 50000.
    limit.tv_usec = static_cast<long>((seconds - static_cast<double>(limit.tv_sec)) * 1e6);
    const int result = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
    // An exception counts as failure even when the socket is ready as well.
    if (result < 0 || (result > 0 && failed.fd_count != 0))
        return -1;
    return result > 0 ? 1 : 0;
}

int XTCPSocket::WaitReadable(double seconds)
{
    return WaitFor(false, seconds);
}

int XTCPSocket::WaitWritable(double seconds)
{
    return WaitFor(true, seconds);
}

bool XTCPSocket::SetNonBlocking(uint32_t idleTimeoutMs)
{
    m_idleTimeout = idleTimeoutMs;
    return SetBlockingMode(m_socket, true);
}

bool XTCPSocket::SetBlocking()
{
    // With 0, Read has no deadline and waits until data, a failure, the abort event or the
    // throttle ends it.
    m_idleTimeout = 0;
    return SetBlockingMode(m_socket, false);
}

bool XTCPSocket::SetReceiveBufferSize(uint32_t bytes)
{
    const int size = bytes > INT_MAX ? INT_MAX : int(bytes);
    return m_socket != 0 &&
           setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size)) == 0;
}

bool XTCPSocket::SetOutputBufferSize(uint32_t bytes)
{
    const int size = bytes > INT_MAX ? INT_MAX : int(bytes);
    const bool set = m_socket != 0 &&
                     setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof(size)) == 0;
    // Follows the request even when the option could not be set; 4096 becomes 8192. OnConnected
    // replaces the value on the next connection.
    m_sendChunkSize = bytes < kMinimumSendChunk ? uint32_t(kMinimumSendChunk) : bytes;
    return set;
}

XNetThrottle* XTCPSocket::SetThrottle(XNetThrottle* throttle)
{
    XNetThrottle* previous = m_throttle;
    // The transfer loops call through this pointer unchecked, so null must become the default. An
    // installed throttle has to outlive its use here.
    m_throttle = throttle ? throttle : &XNetThrottle::Default();
    return previous;
}

void XTCPSocket::MarkActivity()
{
    m_lastActivity = GetTickCount();
}

// Strictly more than ms: a limit of 30000 is passed at 30001. Across the wrap, a last tick of
// 0xFFFFFF00 and a current one of 0x100 give 512 ms.
bool XTCPSocket::IdleFor(uint32_t ms) const
{
    // Unsigned, so that the tick count's wrap after 49.7 days does no harm.
    return GetTickCount() - m_lastActivity > ms;
}

// --- helpers

void AbortiveCloseSocket(SOCKET socket)
{
    if (socket == 0 || socket == INVALID_SOCKET)
        return;
    // Must be set before closesocket, which then discards unsent data and sends a reset.
    linger reset = {1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
    closesocket(socket);
}

// False for an empty text, which is how ResolveIPv4 notices a missing part.
bool IsAllDigits(const wchar_t* text)
{
    if (!text || !*text)
        return false;
    for (; *text; ++text) {
        if (*text < L'0' || *text > L'9')
            return false;
    }
    return true;
}

XString SplitAtFirstDot(XString& text)
{
    const int dot = text.Find(L'.');
    if (dot == 0) {
        XString all = std::move(text);
        text.Empty();
        return all;
    }
    XString before = text.Left(dot - 1);
    text = text.Mid(dot + 1);
    return before;
}
