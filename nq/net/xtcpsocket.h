// The toolkit's TCP connection over Winsock: connect (directly or through an HTTP proxy) or adopt an
// accepted socket, then read and write in short readiness polls, so that an abort event, an idle
// time-out, a write stall time-out and a throttle can step in. The HTTP members are in xhttp.cpp
// (nq/net/xhttp.h). Failures come back as false or -1, with the reason in WSAGetLastError():
// 10053 aborted (abort event or throttle), 10054 reset, 10060 timed out.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"
#include "xtoolkit/xsync.h"

class XDateTime;

// Watches and paces the transfers of the sockets it is installed on. The default instance does nothing
// but pause; a derived throttle sleeps in Wait to slow a transfer down, or returns false to abort it.
class XNetThrottle {
public:
    virtual void OnBytesSent(uint32_t count);
    virtual void OnBytesReceived(uint32_t count);
    // Sleep(ms) unless ms is 0; true. False aborts the transfer (error 10053).
    virtual bool Wait(uint32_t ms);

    // The shared default instance; it has no state.
    static XNetThrottle& Default();

protected:
    ~XNetThrottle() = default;
};

// The proxy settings of a connect. A default one has no proxy and empty texts.
struct XTCPConnectOptions {
    bool useProxy = false;
    XString proxyHost;
    uint32_t proxyPort = 0;
    XString proxyUser;
    XString proxyPassword;
};

class XTCPSocket {
public:
    enum : uint32_t {
        kDefaultWriteStallTimeout = 45000,  // ms
        kMinimumSendChunk = 8192,           // bytes
    };

    // No socket; write stall time-out 45 s; no idle time-out; the default throttle.
    XTCPSocket();
    // Closes the socket.
    ~XTCPSocket();
    XTCPSocket(const XTCPSocket&) = delete;
    XTCPSocket& operator=(const XTCPSocket&) = delete;

    // Connects to host:port, or with useProxy to proxyHost:proxyPort (requests then name host:port as
    // their target). The texts are narrow, in the ANSI code page. A host of four dot-separated numbers,
    // or any host with numericHost, is taken as an IPv4 address without the resolver. A name that does
    // not resolve closes the socket. True when connected and OnConnected succeeded; a socket whose connect
    // failed stays open until the next Connect or Close. With an idle time-out (ms) the socket becomes
    // non-blocking and a Read that sees nothing for that long fails with 10060.
    bool Connect(const char* host, uint32_t port, const char* userAgent, bool useProxy = false,
                 const char* proxyHost = nullptr, uint32_t proxyPort = 0, const char* proxyUser = nullptr,
                 const char* proxyPassword = nullptr, uint32_t idleTimeoutMs = 0, bool numericHost = false);
    // The same with the proxy settings of options (null: none). Their texts are kept as given.
    bool Connect(const char* host, uint32_t port, const char* userAgent, const XTCPConnectOptions* options,
                 uint32_t idleTimeoutMs = 0, bool numericHost = false);
    // Adopts a connected socket (one that accept returned): closes any previous one, keeps the texts, port
    // 0, no proxy, then OnConnected(true). When that fails the socket is closed and the result is false.
    bool Attach(SOCKET socket, const wchar_t* userAgent, const wchar_t* host, uint32_t idleTimeoutMs = 0);
    bool Attach(SOCKET socket, const wchar_t* userAgent, uint32_t idleTimeoutMs = 0);
    // closesocket; afterwards there is no socket.
    void Close();
    // Gives the socket up without closing it (0 when there is none).
    SOCKET Detach();

    // Up to size bytes: the count read, 0 when the peer closed, -1 with the Winsock error set. Waits in
    // 0.05 s polls until data arrives, the abort event is set (10053), the throttle aborts (10053), the
    // socket fails (10054) or the idle time-out passes (10060).
    virtual int Read(void* buffer, uint32_t size, const XEvent* abortEvent = nullptr);
    // Sends all bytes in chunks of the send chunk size. False when the throttle aborts (10053), the socket
    // fails, or nothing could be sent for the write stall time-out (10060). With stop on incoming data,
    // true as soon as the peer has begun to answer.
    virtual bool Write(const void* data, uint32_t count);
    // After a connect or attach: with an idle time-out, non-blocking mode; the send chunk size from
    // SO_SNDBUF, at least 8192. True.
    virtual bool OnConnected(bool accepted);

    // select on the socket for reading (writing) or an exception: 1 ready, 0 time-out, -1 failure or an
    // exception reported.
    int WaitReadable(double seconds);
    int WaitWritable(double seconds);

    // Non-blocking mode with the idle time-out (ms); blocking mode without one.
    bool SetNonBlocking(uint32_t idleTimeoutMs);
    bool SetBlocking();
    bool SetReceiveBufferSize(uint32_t bytes);
    // SO_SNDBUF; the send chunk size becomes bytes, at least 8192.
    bool SetOutputBufferSize(uint32_t bytes);
    // Installs a throttle (null: the default) and returns the previous one. The socket does not own it.
    XNetThrottle* SetThrottle(XNetThrottle* throttle);

    void SetWriteStallTimeout(uint32_t ms) { m_writeStallTimeout = ms; }
    uint32_t GetWriteStallTimeout() const { return m_writeStallTimeout; }
    uint32_t GetSendChunkSize() const { return m_sendChunkSize; }
    uint32_t GetIdleTimeout() const { return m_idleTimeout; }
    SOCKET GetSocket() const { return m_socket; }
    bool HasSocket() const { return m_socket != 0; }
    uint32_t GetLastActivity() const { return m_lastActivity; }
    // A write returns true early once the peer starts to answer (default off).
    void SetStopOnIncomingData(bool stop) { m_stopOnIncomingData = stop; }

    // --- HTTP (xhttp.cpp)

    void SetUserAgent(const wchar_t* userAgent) { m_userAgent = userAgent; }
    const XString& GetUserAgent() const { return m_userAgent; }
    const XString& GetHost() const { return m_host; }
    uint32_t GetPort() const { return m_port; }
    bool UsesProxy() const { return m_useProxy; }
    // A request body is followed by CR LF, counted in its Content-Length (default on).
    void SetBodyFollowedByCrLf(bool crLf) { m_bodyCrLf = crLf; }
    bool IsBodyFollowedByCrLf() const { return m_bodyCrLf; }
    // Log files (empty: none): the send log holds the last request sent, with the credentials of
    // Authorization and Proxy-Authorization lines masked; the receive log gets every reply appended.
    void SetSendLogPath(const wchar_t* path) { m_sendLogPath = path; }
    void SetReceiveLogPath(const wchar_t* path) { m_receiveLogPath = path; }
    // A send found no socket.
    bool HasNoConnection() const { return m_noConnection; }

    // Composes one request and sends it: "method path version", User-Agent, Host, Proxy-Authorization,
    // the caller's headers (several separated by CR LF), Content-Length when there is a body or
    // forceContentLength, the empty line, the body. The texts are narrow (ANSI); bodyLength 0 with a body
    // means its NUL-terminated length. Sends nothing and returns false when the method, path, version,
    // user agent or host holds a CR or LF.
    bool SendHttpRequest(const char* method, const char* path, const char* headers, const void* body,
                         uint32_t bodyLength, const char* version, bool forceContentLength);
    // A GET (a POST with its body and a Content-Length); with halfClose the sending side is shut after
    // the request. Then ReceiveReply.
    bool HttpGet(const char* path, const char* headers, int mode, uint32_t expectedSize, const char* version,
                 bool halfClose, const XEvent* abortEvent = nullptr);
    bool HttpPost(const void* body, uint32_t bodyLength, const char* path, const char* headers, int mode,
                  uint32_t expectedSize, const char* version, bool halfClose, const XEvent* abortEvent = nullptr);
    // Writes the bytes (and the send log). False without a socket (HasNoConnection then says so).
    bool Send(const void* data, uint32_t count);
    // Reads a reply into the reply buffer in one of the modes of xhttp.h, expecting expectedSize bytes
    // (0: unknown). The buffer then holds the bytes and a NUL after them; its length is the count.
    bool ReceiveReply(int mode, uint32_t expectedSize, const XEvent* abortEvent = nullptr);
    // The bytes received by the last ReceiveReply.
    const XByteBuffer& GetReplyBuffer() const { return m_reply; }
    uint32_t GetReceivedCount() const { return m_reply.GetLength(); }
    // After the first CR LF CR LF of the reply; null and 0 without one.
    const uint8_t* GetReplyBody(uint32_t* length) const;
    // The head with its CR LF CR LF, cut to maxLength (0xFFFFFFFF: whole), as ANSI text; empty without one.
    XString GetReplyHead(uint32_t maxLength = 0xFFFFFFFFu) const;
    // The value after the index-th (from 0) occurrence of pattern in the head, up to CR LF. '?' matches
    // any byte; the caller gives the ": " (for example "Content-Type: "). Empty when not found.
    XString GetReplyHeader(const char* pattern, bool ignoreCase, int index = 0) const;

    // "scheme://host:port/path": port 80 by default, 443 after https; path "/" when none. scheme may be null.
    static void ParseUrl(const wchar_t* url, XString& host, uint32_t& port, XString& path, XString* scheme);
    // base '\' relative, with the relative text's "." and ".." applied and '/' made '\'. A ".." never
    // climbs out of base. Empty when a segment is made of dots and blanks only but is not "." or "..".
    static XString ResolveRelativePath(const wchar_t* base, const wchar_t* relative);
    // By the file's extension (any case); empty for an unknown one.
    static XString MimeTypeForExtension(const wchar_t* path);
    // The first item that begins with the file name cut before its last '.'; empty when none.
    static XString FindItemByStem(const wchar_t* fileName, const XStringList& list);
    // "Sun, 06 Nov 1994 08:49:37 GMT" of a time given in UTC.
    static XString FormatHttpDate(const XDateTime& dateTime);

private:
    bool ConnectCore(const XString& host, uint32_t port, const XString& userAgent, bool useProxy,
                     const XString& proxyHost, uint32_t proxyPort, const XString& proxyUser,
                     const XString& proxyPassword, uint32_t idleTimeoutMs, bool numericHost);
    bool AttachCore(SOCKET socket, const wchar_t* userAgent, const wchar_t* host, uint32_t idleTimeoutMs);
    void MarkActivity();
    bool IdleFor(uint32_t ms) const;
    int WaitFor(bool write, double seconds);
    void AppendProxyTarget(std::string& request);
    void WriteSendLog(const void* data, uint32_t count) const;
    void AppendReceiveLog() const;

    uint32_t m_writeStallTimeout;
    uint32_t m_sendChunkSize;
    uint32_t m_idleTimeout;
    XString m_userAgent;
    XString m_host;
    uint32_t m_port;
    bool m_useProxy;
    XString m_proxyUser;
    XString m_proxyPassword;
    bool m_noConnection;
    SOCKET m_socket;  // 0 = none
    XByteBuffer m_reply;
    XString m_sendLogPath;
    XString m_receiveLogPath;
    XNetThrottle* m_throttle;  // never null
    uint32_t m_lastActivity;   // GetTickCount of the last send or receive
    bool m_stopOnIncomingData;
    bool m_bodyCrLf;
};

// Resets the connection instead of closing it gracefully (SO_LINGER on with 0 s), and closes the socket.
void AbortiveCloseSocket(SOCKET socket);
// A non-empty text of the digits 0 to 9 only.
bool IsAllDigits(const wchar_t* text);
// The part before the first '.', leaving the part after it in text; without a '.', all of it (text
// becomes empty).
XString SplitAtFirstDot(XString& text);
