// The HTTP/1.1 client request and the errors it throws.
//
// One httpRequest performs exchanges one after another over one connection of its own, keeps that
// connection between exchanges when keepAlive allows it and the server agrees, and is the input stream
// of the last reply's body:
//
//     Nq::httpRequest request;
//     request.keepAlive = true;
//     request.execute("http://example.test/a.txt", "GET");
//     std::vector<uint8_t> body = Nq::readAll(request, limit);
//
// A body must be read to its end before the next execute can reuse the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

#include "nq/net/cookies.h"
#include "nq/net/mime.h"
#include "nq/net/netstream.h"
#include "nq/net/url.h"
#include "nq/streams.h"
#include "nq/text.h"

namespace Nq {

// A parsed status line.
struct httpStatus_t {
    uint32_t code = 0;
    std::string reason;
};

// The first line of a block of header lines (each ended by CRLF, the last one may end with the text)
// whose name before the colon equals name, ASCII case ignored. The value starts after the colon and the
// blanks after it and runs to the end of the line. False when no line matches.
bool findHeaderInBlock(const char* block, const char* name, const char*& value, size_t& length);
// Throws std::invalid_argument "invalid HTTP header" when the text holds CR or LF.
void checkHeaderValue(const char* text);

class httpRequest final : public streamIn {
public:
    // Every failure of a request that is not a network or input error. bad_url is not an invalid_input:
    // a handler for invalid input does not catch it.
    class error : public std::runtime_error {
    public:
        explicit error(const std::string& text) : std::runtime_error(text) {}
    };

    class auth_error : public error {
    public:
        explicit auth_error(const char* text) : error(text) {}
        static const char* defaultMessage() { return "authentication failure"; }
    };

    class bad_url : public error {
    public:
        explicit bad_url(const char* text) : error(text) {}
        static const char* defaultMessage() { return "invalid URL"; }
    };

    class invalid_reply : public error {
    public:
        explicit invalid_reply(const char* text) : error(text) {}
        static const char* defaultMessage() { return "invalid server response"; }
    };

    class method_not_allowed : public error {
    public:
        explicit method_not_allowed(const std::string& text) : error(text) {}
    };

    class bad_request : public error {
    public:
        explicit bad_request(const std::string& text) : error(text) {}
    };

    // The longest reply line, the longest reply head, the largest urlencoded form (its data).
    static constexpr size_t maxLineLength = 4096;
    static constexpr size_t maxHeadLength = 65536;
    static constexpr size_t maxUrlEncodedData = 16384;

    // Settings, set before execute.
    bool noThrow = false;       // error statuses return instead of throwing (redirect faults still throw)
    bool keepAlive = false;     // persistent connections; while false every request says "Connection: close"
    bool tunnelHttps = true;    // https through a proxy goes through a CONNECT tunnel
    bool tunnelAll = false;     // every request goes through a CONNECT tunnel of the proxy
    cookieJar* jar = nullptr;   // the caller's cookies, not owned; null: none
    uint32_t maxRedirects = 10;
    // Form fields of a POST, PUT or NOTIFY without raw body, in the order added.
    std::list<formPart_t> formParts;
    // The connection (network timeout 60 s).
    netStreamSecure stream;
    // Asked for the proxy URL of every attempt, with the request URL, when set; empty text: no proxy.
    std::function<std::string(const std::string&)> proxyResolver;
    std::string proxyUrl;
    // The caller's header lines, each ended by CRLF: sent with every request; only to a proxy in absolute
    // form; only in every other case.
    std::string headersAll;
    std::string headersProxy;
    std::string headersDirect;

    // The last reply: its header lines (each ended by CRLF, status line excluded) and body state.
    std::string replyHead;
    bool chunked = false;
    uint64_t chunkLeft = 0;
    bool chunkEnd = false;
    bool firstChunk = false;
    bool keepConnection = false;  // the connection stays open after this reply's body
    std::string statusLine;
    uint32_t statusCode = 0;

    // The raw request body and its content type.
    memBlock body;
    std::string bodyType;

    // Body bytes still to read; all ones when the reply gave no length.
    uint64_t remaining = UINT64_MAX;
    // The open connection's target.
    std::string connectedHost;
    std::string connectedPort;
    bool connectedSecure = false;
    // Path with query of the last attempt's URL.
    std::string lastPath;

    httpRequest();
    ~httpRequest();
    httpRequest(const httpRequest&) = delete;
    httpRequest& operator=(const httpRequest&) = delete;

    // "Name: value" lines: checked (checkHeaderValue), then appended with CRLF to headersAll,
    // headersDirect or headersProxy.
    void addHeader(const char* line);
    void addDirectHeader(const char* line);
    void addProxyHeader(const char* line);
    // Appends one or more lines to headersAll unchecked, CRLF added when missing; "" is ignored.
    void addHeaderText(const char* text);
    // Whether headersAll has a line of that name (ASCII case ignored).
    bool hasRequestHeader(const char* name) const;
    // Removes every line of that name from headersAll; false when there was none.
    bool removeRequestHeader(const char* name);
    // The proxy URL; null or "" for none.
    void setProxy(const char* url);

    // The raw body (a copy; size 0 releases it) and its content type ("" sends no Content-Type).
    void setBody(const void* data, size_t size, const char* contentType);
    // A form field; with a filename or content type it is a file part (the form then goes as multipart).
    void addFormPart(const char* name, const void* data, size_t size, const char* filename = "",
                     const char* contentType = "");

    // One exchange: the URL (UTF-8), the method, a byte range (-1: not given). Returns when the reply's
    // body can be read (with noThrow, whatever its status). Throws bad_url before any network activity
    // for a URL that is not http or https or holds control bytes; invalid_proxy_url; invalid_reply for a
    // reply that cannot be read, a redirect that cannot be followed or one too many; error,
    // bad_request, denied, file_not_found, method_not_allowed for error statuses; network errors and
    // user_abort from the connection.
    void execute(const char* url, const char* method = "GET", int64_t first = -1, int64_t last = -1);

    // Keeps the open connection when mayReuse and it goes to the same target (true), else opens a new
    // one (false).
    bool connectTo(const std::string& host, const std::string& port, bool secure, bool mayReuse);
    void dropConnection();
    // The open connection may carry the next request: the reply said so, its body was read to its end,
    // nothing more came and the connection has no pending error.
    bool isReusable();

    // The URL of the last attempt (after redirects), without user information.
    std::string effectiveUrl() const;

    // Status lines: "HTTP/1.1 200 OK" gives {200, "OK"}; a missing reason gives "Unspecified HTTP
    // Response". False unless three digits follow the first blanks.
    static bool parseStatusLine(httpStatus_t& status, const char* line);
    // "<reason> (<code>)".
    static std::string statusText(const httpStatus_t& status);

    // Reply header lookups (names ASCII case ignored; values as received).
    bool findHeader(const char* name, std::string& value) const;
    std::string header(const char* name) const;
    bool findAllHeaders(const char* name, stringList& values) const;
    bool headerEquals(const char* name, const char* text) const;
    bool headerEqualsNoCase(const char* name, const char* text) const;
    // The Content-Length value; all ones when absent; invalid_reply when it is not a decimal number.
    uint64_t contentLength() const;
    // Status 206, or a length without "Accept-Ranges: none".
    bool isSeekable() const;
    // The Last-Modified time as a FILETIME value; 0 when absent or unreadable.
    uint64_t lastModified() const;

    // The body: bounded by its length or decoded from the chunked coding; 0 at its end.
    size_t read(void* buffer, size_t length) override;
    size_t readSomeWait(void* buffer, size_t length) override;
    size_t readChunked(void* buffer, size_t length);
    // Reads a head byte by byte into replyHead up to its empty line (false then). True when the stream
    // ended first, except at the very first byte with allowEmptyEnd (false).
    bool readHeaderBlock(bool allowEmptyEnd);

    // Request bodies. The head passed in or already written lacks its closing empty line; each writer
    // adds its own header lines and that line. True when every byte was written.
    bool canSendUrlEncoded() const;
    bool sendRawBody(std::string& head);
    bool writeFormBody();
    bool sendMultipartBody();
    bool writeBodyBytes(const void* data, size_t length);

private:
    struct attempt_t;

    // The proxy for the URL: resolver, then proxyUrl. False for none.
    bool proxyFor(const std::string& urlText, url& proxy);
    std::string composeHead(attempt_t& a, const char* method, int64_t first, int64_t last);
    // The final reply's status line and head (interim 1xx replies skipped); false when the connection
    // ended before any byte of a reply.
    bool readReplyHead(attempt_t& a);
    // The status row of one reply: true to run another attempt, false to return.
    bool handleStatus(attempt_t& a, const char* method);

    // isReusable, with the poll of the socket or without.
    bool connectionKept(bool poll);
    // Received bytes not yet consumed.
    size_t buffered() const { return m_end - m_start; }
    // Reads what the connection has (at most most bytes) into the buffer; false at its end.
    bool fill(size_t most);
    // One line of the reply (CR dropped, LF ending it); false at the end of the data.
    bool readReplyLine(std::string& line, size_t maxLength);
    // Body bytes of a length: from the buffer first, then the connection.
    size_t readBodyBytes(void* buffer, size_t length);
    void discardBuffer();
    // The connection's write and read of the exchange.
    bool sendAll(const void* data, size_t length);
    size_t receiveSome(void* buffer, size_t length);
    // The form bodies after the head given (which lacks its empty line), all in one write.
    bool sendFormBody(std::string& head);
    bool sendMultipartBody(std::string& head);

    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_start = 0;
    size_t m_end = 0;
    // Bytes of this exchange's reply received so far.
    uint64_t m_received = 0;
    // The target of the last attempt (for effectiveUrl) and the proxy of the open connection.
    std::string m_lastHost;
    std::string m_lastPort;
    bool m_lastSecure = false;
    std::string m_connectedProxy;
    // When the last body was read to its end (GetTickCount64).
    uint64_t m_bodyEnded = 0;

public:
    // Authentication (nq/net/httpauth.cpp). credentials is "user:password" (or "user"); uri is the request
    // target as sent.

    // The answer to the first challenge of the list that can be answered. An empty list gives Basic; a
    // list without a usable challenge gives an empty value (send no authorization then).
    static void authorizationFor(const char* method, const stringList& challenges, const char* credentials,
                                 const char* uri, std::string& value);
    // The Basic or Digest answer to one challenge; any other challenge throws auth_error.
    static void authorizationForChallenge(const char* method, const char* challenge, const char* credentials,
                                          const char* uri, std::string& value);
    // "Basic " and the base64 of the credentials.
    static void basicAuthorization(const char* credentials, std::string& value);
    // The Digest answer (MD5 or MD5-sess, qop "auth" or none) with a new client nonce. A challenge without
    // quoted nonce and realm, with another algorithm or qop, or credentials without ':' throw auth_error.
    static void digestAuthorization(const char* method, const char* challenge, const char* credentials,
                                    const char* uri, std::string& value);
    // The same with the client nonce given (for fixed test vectors).
    static void digestAuthorization(const char* method, const char* challenge, const char* credentials,
                                    const char* uri, const std::string& cnonce, std::string& value);
};

} // namespace Nq
