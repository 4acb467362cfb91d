/*
 * Sends an HTTP request and reads its reply head, repeating the exchange while redirects or login
 * challenges ask for it. execute composes the head from the caller's header blocks, connects or
 * reuses the kept connection, sends, and parses the reply; the caller then pulls the body through
 * read or readSomeWait. Head and body share one receive buffer, whose unread bytes lie between
 * m_start and m_end, since reading the head may already bring in body bytes. The framing state
 * (chunked, chunkEnd, remaining) later shows whether the body was read to its end, without which
 * the connection cannot carry another request.
 */
#include "nq/net/httprequest.h"

#include <winsock2.h>

#include <algorithm>
#include <cstring>

#include "nq/base64.h"
#include "nq/errors.h"
#include "nq/net/httpauth.h"
#include "nq/net/netsystem.h"
#include "nq/net/socket.h"
#include "nq/net/urlencode.h"
#include "nq/numbers.h"
#include "nq/threads.h"
#include "nq/time.h"

namespace Nq {

namespace {

const char crlf[] = "\r\n";
// Received bytes are read into a buffer of this size; larger body reads go to the caller's buffer.
constexpr size_t receiveBufferSize = 16384;
// The line after the last chunk: its limit, though any byte in it is an error.
constexpr size_t maxTrailerLineLength = 0x1000000;
// A kept connection idle for this long is polled before it is used again.
constexpr ULONGLONG idlePollMs = 250;

// Compares with case, so "head" or "post" does not get the treatment of HEAD or POST.
bool isMethod(const char* method, const char* name)
{
    return std::strcmp(method, name) == 0;
}

// The methods whose requests carry a body.
bool sendsBody(const char* method)
{
    return isMethod(method, "POST") || isMethod(method, "NOTIFY") || isMethod(method, "PUT");
}

// A method is a token: no blank, no control byte, not empty.
void checkMethod(const char* method)
{
    if (!*method)
        throwDefault<invalid_input>();
    for (const char* p = method; *p; ++p) {
        // Through unsigned char, since with a signed char the bytes from 0x80 up would be negative
        // and fail the test below.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F)
            throwDefault<invalid_input>();
    }
}

// No byte below 0x20 and no DEL: nothing of a URL may end the request line or a header line.
bool hasControlBytes(const std::string& text)
{
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

void stripFragment(std::string& text)
{
    const size_t hash = text.find('#');
    if (hash != std::string::npos)
        text.erase(hash);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the line (without its end) is a header line of that name.
bool lineNamed(const char* line, size_t length, const char* name, size_t nameLength)
{
    // The length test comes first, so that the byte at nameLength is read inside the line.
    return length > nameLength && line[nameLength] == ':' && equalsNoCase(line, nameLength, name, nameLength);
}

// Calls found(value, length) for every line of the block named name, in order; stops when it returns
// false.
template <class F>
void forEachHeader(const char* block, const char* name, F found)
{
    if (!block || !name)
        return;
    const size_t nameLength = std::strlen(name);
    const char* line = block;
    // The last line may lack its CRLF. An empty line has no colon and is passed over; it does not
    // end the search.
    while (*line) {
        const char* end = std::strstr(line, crlf);
        const char* lineEnd = end ? end : line + std::strlen(line);
        const size_t length = size_t(lineEnd - line);
        // The first colon must stand right after the name. This also proves that the line is long
        // enough for the comparison.
        const void* colon = std::memchr(line, ':', length);
        if (colon && size_t(static_cast<const char*>(colon) - line) == nameLength &&
            equalsNoCase(line, nameLength, name, nameLength)) {
            const char* value = line + nameLength + 1;
            while (value < lineEnd && isBlank(*value))
                ++value;
            if (!found(value, size_t(lineEnd - value)))
                return;
        }
        if (!end)
            return;
        line = end + 2;
    }
}

// Whether a comma-separated header value lists the token (ASCII case ignored).
bool listsToken(const std::string& value, const char* token)
{
    const size_t tokenLength = std::strlen(token);
    size_t start = 0;
    // With <= an empty value still gives one empty item. After the last item start is size + 1,
    // which ends the loop. "keep-alive, close" is tested as "keep-alive" and as "close".
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        size_t first = start;
        size_t last = end;
        while (first < last && isBlank(value[first]))
            ++first;
        while (last > first && isBlank(value[last - 1]))
            --last;
        if (equalsNoCase(value.data() + first, last - first, token, tokenLength))
            return true;
        start = end + 1;
    }
    return false;
}

// Appends the lines of a caller's block; without Authorization and Cookie lines when dropCredentials.
void appendCallerLines(std::string& head, const std::string& block, bool dropCredentials)
{
    if (!dropCredentials) {
        head += block;
        return;
    }
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find(crlf, start);
        if (end == std::string::npos)
            end = block.size();
        const char* line = block.data() + start;
        const size_t length = end - start;
        if (length > 0 && !lineNamed(line, length, "Authorization", 13) && !lineNamed(line, length, "Cookie", 6)) {
            head.append(line, length);
            head += crlf;
        }
        // Steps over the CRLF, or past the end of the block when the last line had none, which
        // ends the loop.
        start = end + 2;
    }
}

// A multipart name or filename inside its double quotes: '"', CR and LF as escapes.
void appendQuotedName(std::string& out, const std::string& text)
{
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    out += '"';
}

// The host for the resolver: an IPv6 literal without its brackets.
std::string connectHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// Whether the socket has something to read (data, or the peer's close) or an error, without waiting
// (selectWait would wait a slice of 0.05 s under an aborter).
bool socketHasEvent(SOCKET socket)
{
    selectSet set;
    set.addRead(socket);
    set.addError(socket);
    const timeval zero = {0, 0};
    // Winsock ignores the first argument. A failing select returns SOCKET_ERROR, which is not 0
    // either, so it counts as an event and the connection is not reused.
    return netSystemCalls().select(0, &set.read, nullptr, &set.error, &zero) != 0;
}

} // namespace

// What one execute call carries from round to round. A redirect changes urlText and a challenge
// adds the login data; target and the proxy fields are worked out anew in each round.
struct httpRequest::attempt_t {
    std::string urlText;  // escaped, without fragment
    url target;
    bool secure = false;
    bool proxyConfigured = false;
    // The request is addressed to the proxy and names the absolute URL. When this is false but a
    // proxy is configured, the stream gets the proxy's URL and the request is addressed to the
    // target.
    bool viaProxy = false;
    url proxy;
    std::string proxyText;
    // While this is empty, composeHead asks the cache for challenges known from earlier requests.
    stringList serverChallenges;
    stringList proxyChallenges;
    // A 401 for the current URL was already answered, so a second one ends as an error. A redirect
    // clears it.
    bool serverAnswered = false;
    // A redirect led to another server: the caller's Authorization and Cookie lines stay behind.
    bool dropCallerCredentials = false;
    uint32_t redirectsLeft = 0;
    // The request body was not written in full. The reply is still read, but the connection is not
    // kept.
    bool bodyIncomplete = false;
    httpStatus_t status;
};

// Finds the first line of that name. value points into block, is not terminated at length and is
// valid as long as the block is unchanged; without a match both outputs stay as they were.
bool findHeaderInBlock(const char* block, const char* name, const char*& value, size_t& length)
{
    bool found = false;
    forEachHeader(block, name, [&](const char* v, size_t n) {
        value = v;
        length = n;
        found = true;
        return false;
    });
    return found;
}

// A CR or LF inside a value would end its line and begin another one in the head. Null passes as
// no value.
void checkHeaderValue(const char* text)
{
    if (text && std::strpbrk(text, "\r\n"))
        throw std::invalid_argument("invalid HTTP header");
}

httpRequest::httpRequest()
{
    stream.setTimeout(60.0);
}

httpRequest::~httpRequest()
{
    dropConnection();
}

// The line comes without its CRLF and must not be null.
void httpRequest::addHeader(const char* line)
{
    checkHeaderValue(line);
    headersAll += line;
    headersAll += crlf;
}

// These lines go out when the request is addressed to the target, through a tunnel or not. The
// lines of addProxyHeader take their place when it is addressed to a proxy.
void httpRequest::addDirectHeader(const char* line)
{
    checkHeaderValue(line);
    headersDirect += line;
    headersDirect += crlf;
}

void httpRequest::addProxyHeader(const char* line)
{
    checkHeaderValue(line);
    headersProxy += line;
    headersProxy += crlf;
}

// Takes a block of ready lines, so line ends inside it are allowed. The CRLF is added just when
// the block lacks it, since the next added line would otherwise run into the last one.
void httpRequest::addHeaderText(const char* text)
{
    if (!text || !*text)
        return;
    headersAll += text;
    if (!endsWith(headersAll.c_str(), crlf))
        headersAll += crlf;
}

bool httpRequest::hasRequestHeader(const char* name) const
{
    const char* value;
    size_t length;
    return findHeaderInBlock(headersAll.c_str(), name, value, length);
}

// Rebuilds headersAll without the lines of that name, however many there are. Empty lines are
// dropped on the way, and the last kept line gets a CRLF if it had none.
bool httpRequest::removeRequestHeader(const char* name)
{
    if (!hasRequestHeader(name))
        return false;
    const size_t nameLength = std::strlen(name);
    std::string kept;
    size_t start = 0;
    while (start < headersAll.size()) {
        size_t end = headersAll.find(crlf, start);
        if (end == std::string::npos)
            end = headersAll.size();
        const size_t length = end - start;
        if (length > 0 && !(length >= nameLength + 1 && headersAll[start + nameLength] == ':' &&
                            equalsNoCase(headersAll.data() + start, nameLength, name, nameLength))) {
            kept.append(headersAll, start, length);
            kept += crlf;
        }
        start = end + 2;
    }
    headersAll.swap(kept);
    return true;
}

void httpRequest::setProxy(const char* url)
{
    proxyUrl = url ? url : "";
}

void httpRequest::setBody(const void* data, size_t size, const char* contentType)
{
    checkHeaderValue(contentType);
    // A size of 0 counts as no raw body: execute then sends the form parts.
    body.assign(size ? data : nullptr, size);
    bodyType = contentType ? contentType : "";
}

// A file name or content type on one part is enough to make the whole form multipart; without
// either, the total size decides.
void httpRequest::addFormPart(const char* name, const void* data, size_t size, const char* filename,
                              const char* contentType)
{
    checkHeaderValue(contentType);
    formPart_t part;
    part.name = name ? name : "";
    part.filename = filename ? filename : "";
    part.contentType = contentType ? contentType : "";
    if (size)
        part.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    formParts.push_back(std::move(part));
}

// Runs once per round, so a resolver can name another proxy after a redirect. Its answer replaces
// proxyUrl; an empty one means no proxy and leaves proxy untouched.
bool httpRequest::proxyFor(const std::string& urlText, url& proxy)
{
    if (proxyResolver)
        setProxy(proxyResolver(urlText).c_str());
    if (proxyUrl.empty())
        return false;
    if (hasControlBytes(proxyUrl) || !proxy.parse(proxyUrl.c_str(), "http") ||
        (proxy.scheme != "http" && proxy.scheme != "https"))
        throwDefault<invalid_proxy_url>();
    return true;
}

// On return the reply head is in and the body is still to be read. Each pass of the outer loop is
// one exchange, repeated while handleStatus returns true. A negative first or last means that end
// of the range was not given.
void httpRequest::execute(const char* urlText, const char* method, int64_t first, int64_t last)
{
    if (!urlText)
        throwDefault<bad_url>();
    if (!method)
        method = "GET";
    checkMethod(method);
    // These values go into header lines unescaped, so they are tested before any connection is
    // touched.
    checkHeaderValue(bodyType.c_str());
    for (const formPart_t& part : formParts)
        checkHeaderValue(part.contentType.c_str());

    authCache& cache = authCache::instance();
    attempt_t a;
    a.redirectsLeft = maxRedirects;
    a.urlText = escapeRequestUrl(urlText);
    stripFragment(a.urlText);
    const bool withBody = sendsBody(method);

    for (;;) {
        checkAbort();
        // Tested in every round, because a redirect puts the server's Location into urlText
        // without the escaping done above.
        if (hasControlBytes(a.urlText))
            throwDefault<bad_url>();
        normalizeUrl(a.urlText);
        a.proxyConfigured = proxyFor(a.urlText, a.proxy);
        // Read after proxyFor, which may have replaced proxyUrl by the resolver's answer.
        a.proxyText = proxyUrl;
        // A kept connection is polled for bytes or a close that came since its last reply, unless that
        // reply ended a moment ago and the request can be sent once more should the connection be dead:
        // a poll costs as much as the rest of a small exchange under Wine. Bytes that came with the reply
        // are in the receive buffer and count either way.
        const bool poll = withBody || GetTickCount64() - m_bodyEnded >= idlePollMs;
        // Has to come before the resets below: connectionKept judges the connection by chunked,
        // chunkEnd and remaining of the previous reply.
        bool mayReuse = connectionKept(poll);

        chunked = false;
        chunkEnd = false;
        // UINT64_MAX stands for a length that is not known.
        remaining = UINT64_MAX;
        statusCode = 0;
        statusLine.clear();
        replyHead.clear();

        if (!a.target.parse(a.urlText.c_str(), nullptr) || (a.target.scheme != "http" && a.target.scheme != "https"))
            throwDefault<bad_url>();
        a.secure = a.target.scheme == "https";
        // A plain http request goes to the proxy itself unless tunnelAll is set; for https,
        // tunnelHttps must be off as well. An https target with tunnelHttps on thus gives false,
        // and the stream is handed the proxy's URL further down.
        a.viaProxy = a.proxyConfigured && !tunnelAll && (!a.secure || !tunnelHttps);
        // This replaces what handleStatus put here after a 407; it stored the same challenges in
        // the cache.
        if (a.viaProxy)
            a.proxyChallenges = cache.lookup(a.proxy);
        const std::string head = composeHead(a, method, first, last);

        std::string host = a.target.host;
        std::string port = a.target.port;
        bool tls = a.secure;
        // connectTo takes the tunnel's proxy from this field and compares it with that of the open
        // connection, so a value from an earlier round must not remain.
        stream.proxyUrl.clear();
        if (a.viaProxy) {
            host = a.proxy.host;
            port = a.proxy.port;
            tls = a.proxy.scheme == "https";
        } else if (a.proxyConfigured) {
            stream.proxyUrl = a.proxyText;
        }
        // Kept for effectiveUrl, which names the target even when the connection leads to a proxy.
        m_lastHost = a.target.host;
        m_lastPort = a.target.port;
        m_lastSecure = a.secure;

        // A request without body whose kept connection turns out dead before any reply byte goes once
        // more on a new connection.
        const std::string bodiless = withBody ? std::string() : head + crlf;
        // Runs at most twice. After the drop below mayReuse is false, so connectTo makes a new
        // connection and returns false, and with reuses false a second failure throws.
        for (;;) {
            bool reuses = false;
            bool replied = false;
            try {
                reuses = connectTo(host, port, tls, mayReuse);
                // Counts the bytes received in this try. While it is 0 the server has not begun a
                // reply, which is the condition for sending again.
                m_received = 0;
                a.bodyIncomplete = false;
                if (!withBody) {
                    sendAll(bodiless.data(), bodiless.size());
                } else {
                    // The body writers append to the head.
                    std::string request = head;
                    if (body.size)
                        a.bodyIncomplete = !sendRawBody(request);
                    else if (canSendUrlEncoded())
                        a.bodyIncomplete = !sendFormBody(request);
                    else
                        a.bodyIncomplete = !sendMultipartBody(request);
                }
                replied = readReplyHead(a);
            } catch (const network_error_timeout&) {
                // A timeout does not show that the connection is dead. The server may be at work
                // on the request, so it is not sent twice.
                throw;
            } catch (const network_error&) {
                // When this does not throw, replied is still false and control goes on to the drop
                // and the second try.
                if (!reuses || withBody || m_received != 0)
                    throw;
            }
            if (replied)
                break;
            // Here the connection ended without a single reply byte, or failed in the way let
            // through above. On a new connection the first case is an invalid reply.
            if (!reuses || withBody)
                throwDefault<invalid_reply>();
            dropConnection();
            mayReuse = false;
        }

        lastPath = a.target.path;
        std::string connection;
        const bool hasConnection = findHeader("connection", connection);
        // An HTTP/1.1 reply without a Connection line keeps the connection, an HTTP/1.0 reply
        // needs "keep-alive", and "close" anywhere in the list ends it. After a partly sent body
        // the server may still wait for the rest, so a new request must not follow.
        keepConnection = !a.bodyIncomplete && keepAlive && !(hasConnection && listsToken(connection, "close")) &&
                         !(startsWith(statusLine, "HTTP/1.0") && !(hasConnection && listsToken(connection, "keep-alive")));

        // Done in every round before the status is handled, so cookies set by a redirect are in
        // the jar when the next head is composed.
        if (jar) {
            forEachHeader(replyHead.c_str(), "set-cookie", [&](const char* value, size_t length) {
                jar->setCookie(a.target.host.c_str(), a.target.path.c_str(), std::string(value, length).c_str());
                return true;
            });
        }

        std::string token;
        std::string transferEncoding;
        chunked = findHeader("transfer-encoding", transferEncoding) &&
                  nthToken(transferEncoding.c_str(), 0, token) && equalsNoCase(token, "chunked");
        // Replies that never have a body: to HEAD, 1xx, 204 and 304.
        const bool noBody = isMethod(method, "HEAD") || statusCode < 200 || statusCode == 204 || statusCode == 304;
        // A reply to HEAD may name chunked although no chunk follows; the body reader would then
        // wait for a size line.
        if (noBody)
            chunked = false;
        if (chunked) {
            firstChunk = true;
            chunkEnd = false;
            chunkLeft = 0;
        }
        // Chunked framing overrides a Content-Length. UINT64_MAX is also the result without any
        // length, and the body then runs to the end of the stream.
        remaining = noBody ? 0 : chunked ? UINT64_MAX : contentLength();
        // Without a body no read will come to note when the reply ended, so the idle time is
        // counted from here.
        if (remaining == 0)
            m_bodyEnded = GetTickCount64();

        // The body of a followed redirect or challenge is not read. Unless it was empty,
        // connectionKept finds it unfinished in the next round and connectTo opens a new
        // connection.
        if (!handleStatus(a, method))
            return;
    }
}

// Returns the head without its closing empty line: execute adds that for a request without body,
// while the body writers first append header lines of their own.
std::string httpRequest::composeHead(attempt_t& a, const char* method, int64_t first, int64_t last)
{
    std::string head;
    head.reserve(256 + headersAll.size() + headersDirect.size() + headersProxy.size());
    head += method;
    std::string absolute;
    if (a.viaProxy) {
        // The proxy needs the whole URL, but not the user part meant for the target. The text is
        // kept because the Proxy-Authorization value is computed for it.
        absolute = a.target.toStringWithoutUser();
        head += ' ';
        head += absolute;
    } else if (!a.target.path.empty()) {
        head += ' ';
        head += a.target.path;
    }
    head += " HTTP/1.1\r\n";
    head += "Host: ";
    head += a.target.host;
    head += a.target.portSuffix();
    head += crlf;

    if (!a.target.user.empty()) {
        if (a.serverChallenges.empty())
            a.serverChallenges = authCache::instance().lookup(a.target);
        // On https the credentials may go out unasked. On plain http they wait until a challenge
        // is known, from the cache or from a 401 in this call.
        if (!a.serverChallenges.empty() || a.secure) {
            std::string value;
            authorizationFor(method, a.serverChallenges, a.target.credentials().c_str(), a.target.path.c_str(), value);
            if (!value.empty()) {
                head += "Authorization: ";
                head += value;
                head += crlf;
            }
        }
    }
    // Just for requests that the proxy handles itself. For a tunnel this head goes to the target,
    // where the proxy's login does not belong.
    if (a.viaProxy && !a.proxyChallenges.empty() && !a.proxy.user.empty()) {
        std::string value;
        authorizationFor(method, a.proxyChallenges, a.proxy.credentials().c_str(), absolute.c_str(), value);
        if (!value.empty()) {
            head += "Proxy-Authorization: ";
            head += value;
            head += crlf;
        }
    }

    // The Connection line follows keepAlive, so a caller's own is removed for good. Range comes
    // from first and last, and a caller's own line is refused.
    removeRequestHeader("Connection");
    if (hasRequestHeader("Range") || hasRequestHeader("Connection"))
        throwDefault<invalid_input>();
    // 100 and 199 give "bytes=100-199", 100 without last gives "bytes=100-", and 199 without first
    // gives "bytes=0-199".
    if (first >= 0 || last >= 0) {
        head += "Range: bytes=";
        appendDecimal(head, uint64_t(first >= 0 ? first : 0));
        head += '-';
        if (last >= 0)
            appendDecimal(head, uint64_t(last));
        head += crlf;
    }
    if (!keepAlive)
        head += "Connection: close\r\n";
    if (!hasRequestHeader("User-Agent")) {
        const std::string agent = defaultUserAgent();
        if (!agent.empty()) {
            head += "User-Agent: ";
            head += agent;
            head += crlf;
        }
    }
    if (!hasRequestHeader("Accept"))
        head += "Accept: */*\r\n";
    // The jar is asked for the current target, so its cookies are sent even when
    // dropCallerCredentials removes the Cookie lines of the caller's blocks below.
    if (jar) {
        const cookieMap cookies = jar->cookiesFor(a.target.host.c_str(), a.target.path.c_str(), true, a.secure);
        if (!cookies.empty()) {
            head += "Cookie: ";
            bool firstCookie = true;
            for (const auto& cookie : cookies) {
                if (!firstCookie)
                    head += "; ";
                firstCookie = false;
                head += cookie.first;
                head += '=';
                head += cookie.second;
            }
            head += crlf;
        }
    }
    appendCallerLines(head, headersAll, a.dropCallerCredentials);
    appendCallerLines(head, a.viaProxy ? headersProxy : headersDirect, a.dropCallerCredentials);
    return head;
}

// False means that the stream ended before the first reply byte, which lets execute try again.
// Once a byte has come, an early end is an invalid reply.
bool httpRequest::readReplyHead(attempt_t& a)
{
    std::string line;
    for (;;) {
        if (!readReplyLine(line, maxLineLength)) {
            if (m_received == 0)
                return false;
            throwDefault<invalid_reply>();
        }
        if (!parseStatusLine(a.status, line.c_str()))
            throwDefault<invalid_reply>();
        std::string header;
        // The 2 stands for the line end that readReplyLine took off. The sum bounds the number of
        // lines as well, which the limit per line would not.
        size_t headLength = line.size() + 2;
        // Drops the headers of an interim reply, so that they do not mix with those of the final
        // one.
        replyHead.clear();
        for (;;) {
            if (!readReplyLine(header, maxLineLength))
                throwDefault<invalid_reply>();
            if (header.empty())
                break;
            headLength += header.size() + 2;
            if (headLength > maxHeadLength)
                throwDefault<invalid_reply>();
            replyHead += header;
            replyHead += crlf;
        }
        // Interim replies (100 Continue, 102, 103) come before the final one; 101 is final.
        if (a.status.code >= 100 && a.status.code < 200 && a.status.code != 101)
            continue;
        statusLine = line;
        statusCode = a.status.code;
        return true;
    }
}

// True asks execute for another round with the changed a; false ends the call with this reply.
// Codes that are neither 2xx nor retried, 304 among them, throw unless noThrow is set. A redirect
// that cannot be followed, and a challenge status without its header, throw even then.
bool httpRequest::handleStatus(attempt_t& a, const char* method)
{
    const uint32_t code = statusCode;
    if (code >= 200 && code <= 299)
        return false;
    const std::string text = statusText(a.status);
    switch (code) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: {
        if (!isMethod(method, "GET") && !isMethod(method, "HEAD"))
            throwDefault<invalid_reply>();
        if (a.redirectsLeft == 0)
            throwDefault<invalid_reply>();
        --a.redirectsLeft;
        std::string location;
        if (!findHeader("location", location))
            throwDefault<invalid_reply>();
        stripFragment(location);
        std::string next = location.find("://") == std::string::npos ? resolveReference(a.urlText, location) : location;
        next = url::inheritCredentials(a.urlText, next);
        url nextUrl;
        // Once set, the flag stays for the rest of the call, even if a later redirect leads back
        // to the first server. A URL that does not parse counts as another server here and is
        // refused at the start of the next round.
        if (!nextUrl.parse(next, nullptr) || !nextUrl.sameServer(a.target))
            a.dropCallerCredentials = true;
        a.urlText = next;
        a.serverAnswered = false;
        return true;
    }
    case 401:
        // Without a user in the URL there is nothing to answer with. Otherwise one answer is tried
        // per URL; a second 401 means that it was refused and falls through to the error.
        if (!a.target.user.empty() && !a.serverAnswered) {
            stringList challenges;
            if (!findAllHeaders("WWW-Authenticate", challenges))
                throw error(text);
            authCache::instance().store(a.target.hostKey(), challenges);
            a.serverChallenges = challenges;
            a.serverAnswered = true;
            return true;
        }
        break;
    case 407:
        // Challenges known from the cache were already used for this request, so a 407 in spite of
        // them is not tried again.
        if (a.viaProxy && !a.proxy.user.empty() && a.proxyChallenges.empty()) {
            stringList challenges;
            if (!findAllHeaders("Proxy-Authenticate", challenges))
                throw error(text);
            authCache::instance().store(a.proxy.hostKey(), challenges);
            a.proxyChallenges = challenges;
            return true;
        }
        break;
    default:
        break;
    }
    if (noThrow)
        return false;
    switch (code) {
    case 400:
        throw bad_request(text);
    case 403: {
        std::string message = text;
        // The type is tested first, so the body is read just for text replies. Where it contains
        // "notukerror", the message becomes "ni" in place of the status text.
        if (startsWith(header("content-type"), "text/") &&
            readText(*this, 1024, false).find("notukerror") != std::string::npos)
            message = "ni";
        throw denied(message);
    }
    case 404:
        throwDefault<file_not_found>();
    case 405:
        throw method_not_allowed(text);
    default:
        throw error(text);
    }
}

// Returns true for the open connection and false for a new one; execute needs the difference to
// know whether a failure allows a second try.
bool httpRequest::connectTo(const std::string& host, const std::string& port, bool secure, bool mayReuse)
{
    // Host, port, TLS and tunnel proxy must all match: the same host by way of another proxy is a
    // different connection.
    if (mayReuse && stream.isOpen() && host == connectedHost && port == connectedPort && secure == connectedSecure &&
        stream.proxyUrl == m_connectedProxy)
        return true;
    // Saved before the drop and set again after it, so the connect uses it whatever closing does
    // to the stream's field.
    const std::string proxy = stream.proxyUrl;
    dropConnection();
    stream.proxyUrl = proxy;
    try {
        stream.connect(connectHost(host).c_str(), port.c_str(), secure ? connectTls : connectPlain);
    } catch (...) {
        // Nothing half made stays open.
        stream.close();
        throw;
    }
    // Recorded after the connect has succeeded; after a failed one the names stay empty as
    // dropConnection left them.
    connectedHost = host;
    connectedPort = port;
    connectedSecure = secure;
    m_connectedProxy = proxy;
    return false;
}

void httpRequest::dropConnection()
{
    keepConnection = false;
    stream.close();
    connectedHost.clear();
    connectedPort.clear();
    m_connectedProxy.clear();
    // Bytes left from the old connection would otherwise be read as the start of the next reply.
    discardBuffer();
}

bool httpRequest::isReusable()
{
    return connectionKept(true);
}

bool httpRequest::connectionKept(bool poll)
{
    if (!stream.isOpen() || !keepConnection)
        return false;
    // The rest of an unread body would be taken for the next status line. With an unknown length
    // remaining stays at UINT64_MAX, so such a reply rules out reuse.
    if (chunked ? !chunkEnd : remaining != 0)
        return false;
    // Bytes past the body: the connection is out of step.
    if (buffered() != 0)
        return false;
    if (!poll)
        return true;
    // Anything the server sent since (more bytes, or its close) makes it unusable.
    socket_t* socket = stream.socket();
    if (socket && socket->isOpen())
        return !socketHasEvent(socket->handle);
    // Without an open socket to select on, the stream tests itself, and its network_error means
    // that the connection cannot be used.
    try {
        stream.checkConnection();
    } catch (const network_error&) {
        return false;
    }
    return true;
}

std::string httpRequest::effectiveUrl() const
{
    return composeHttpUrl(m_lastHost, m_lastPort, m_lastSecure, lastPath);
}

// "HTTP/1.1 404 Not Found" gives code 404 and reason "Not Found". What stands before the first
// blank is not looked at.
bool httpRequest::parseStatusLine(httpStatus_t& status, const char* line)
{
    const char* p = std::strchr(line, ' ');
    if (!p)
        return false;
    while (*p == ' ')
        ++p;
    // The terminator is not a digit, so a line that is too short fails here before anything past
    // its end is read.
    for (int i = 0; i < 3; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
    }
    // Refuses a longer number, such as "2000", instead of taking its first three digits.
    if (p[3] != ' ' && p[3] != '\0')
        return false;
    status.code = uint32_t((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
    const char* reason = p + 3;
    while (*reason == ' ')
        ++reason;
    status.reason = *reason ? reason : "Unspecified HTTP Response";
    return true;
}

std::string httpRequest::statusText(const httpStatus_t& status)
{
    // Gives, for example, "Not Found (404)", the message of the exceptions that handleStatus
    // throws.
    return concat(status.reason, " (", status.code, ")");
}

bool httpRequest::findHeader(const char* name, std::string& value) const
{
    const char* found;
    size_t length;
    if (!findHeaderInBlock(replyHead.c_str(), name, found, length))
        return false;
    value.assign(found, length);
    return true;
}

// Empty both for a missing header and for one without a value; findHeader tells the two apart.
std::string httpRequest::header(const char* name) const
{
    std::string value;
    findHeader(name, value);
    return value;
}

// Collects repeated lines in their order, since a server may send each of its challenges in a line
// of its own.
bool httpRequest::findAllHeaders(const char* name, stringList& values) const
{
    values.clear();
    forEachHeader(replyHead.c_str(), name, [&](const char* value, size_t length) {
        values.emplace_back(value, length);
        return true;
    });
    return !values.empty();
}

bool httpRequest::headerEquals(const char* name, const char* text) const
{
    std::string value;
    return findHeader(name, value) && value == text;
}

bool httpRequest::headerEqualsNoCase(const char* name, const char* text) const
{
    std::string value;
    return findHeader(name, value) && equalsNoCase(value, text);
}

uint64_t httpRequest::contentLength() const
{
    std::string value;
    if (!findHeader("content-length", value))
        return UINT64_MAX;
    try {
        return parseUInt64(value);
    } catch (const invalid_input&) {
    } catch (const overflow&) {
    }
    // A malformed number and one beyond 64 bits both end here, so a bad reply is not reported as
    // the invalid_input that execute throws for bad arguments.
    throwDefault<invalid_reply>();
}

bool httpRequest::isSeekable() const
{
    if (statusCode == 206)
        return true;
    std::string ranges;
    // Without a 206 a known length is required, and just "Accept-Ranges: none" speaks against
    // seeking; a missing Accept-Ranges counts as yes.
    return contentLength() != UINT64_MAX && !(findHeader("accept-ranges", ranges) && equalsNoCase(ranges, "none"));
}

uint64_t httpRequest::lastModified() const
{
    std::string value;
    if (!findHeader("last-modified", value))
        return 0;
    try {
        return parseHttpDate(value.c_str());
    } catch (...) {
        // An unreadable date gives the same 0 as a missing header.
        return 0;
    }
}

size_t httpRequest::read(void* buffer, size_t length)
{
    return readLoop(*this, buffer, length);
}

size_t httpRequest::readSomeWait(void* buffer, size_t length)
{
    if (chunked)
        return readChunked(buffer, length);
    if (remaining != UINT64_MAX) {
        if (remaining == 0)
            return 0;
        // With 10 bytes left, a buffer of 4096 asks for 10; asking for more could wait for bytes
        // that never come.
        if (length > remaining)
            length = size_t(remaining);
    }
    if (length == 0)
        return 0;
    const size_t n = readBodyBytes(buffer, length);
    if (remaining != UINT64_MAX) {
        if (n > remaining)
            throwDefault<bug_check>();
        // If the stream ends early, n is 0 and remaining stays above 0, which keeps connectionKept
        // from reusing the connection.
        remaining -= n;
        if (remaining == 0) {
            m_bodyEnded = GetTickCount64();
            if (!keepConnection)
                stream.shutdown(0);
        }
    }
    return n;
}

// One call returns bytes of a single chunk: after a read the loop goes round just to return total,
// so out never has to advance. For a length above 0 the result 0 means the end of the body; data
// that is cut short throws.
size_t httpRequest::readChunked(void* buffer, size_t length)
{
    if (length == 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    for (;;) {
        if (chunkEnd || total > 0)
            return total;
        checkAbort();
        if (chunkLeft == 0) {
            std::string line;
            // The end of the data where a size line is due cuts the body short: never taken as its end.
            if (!readReplyLine(line, maxLineLength))
                throwDefault<invalid_reply>();
            // The line end after a chunk's data is still unread when the next size is due, so an
            // empty line must come first. In "5\r\nhello\r\n0\r\n\r\n" the lines read are "5",
            // then after the data an empty one and "0", and last the empty one that ends the body.
            if (!firstChunk) {
                if (!line.empty() || !readReplyLine(line, maxLineLength))
                    throwDefault<invalid_reply>();
            } else {
                firstChunk = false;
            }
            // A size line holds at least one digit: an empty one is no last chunk.
            if (line.empty())
                throwDefault<invalid_reply>();
            uint64_t size = 0;
            try {
                size = parseHex64(line);
            } catch (const invalid_input&) {
                throwDefault<invalid_reply>();
            } catch (const overflow&) {
                throwDefault<invalid_reply>();
            }
            if (size == 0) {
                chunkEnd = true;
                // The empty line that ends the body; a trailer field is not accepted.
                std::string trailer;
                if (!readReplyLine(trailer, maxTrailerLineLength))
                    throwDefault<invalid_input>();
                if (!trailer.empty())
                    throwDefault<invalid_reply>();
                m_bodyEnded = GetTickCount64();
                if (!keepConnection)
                    stream.shutdown(0);
                return 0;
            }
            chunkLeft = size;
        }
        // Limited to the current chunk, so that the following size line is not delivered as data.
        const size_t n = readBodyBytes(out, size_t(std::min<uint64_t>(length, chunkLeft)));
        if (n == 0)
            throwDefault<invalid_reply>();
        chunkLeft -= n;
        total += n;
    }
}

// Appends to replyHead and returns true when the stream ended inside the block. False means a
// complete block, or an end before the first byte where allowEmptyEnd permits it. Taking single
// bytes leaves what follows the block unread.
bool httpRequest::readHeaderBlock(bool allowEmptyEnd)
{
    bool firstByte = true;
    for (;;) {
        char c;
        size_t n = 0;
        if (m_start < m_end) {
            c = char(m_buffer[m_start++]);
            n = 1;
        } else {
            n = stream.readSome(&c, 1);
        }
        if (n == 0)
            return !(firstByte && allowEmptyEnd);
        firstByte = false;
        // A null byte would end the C string that the header search walks, and hide the lines
        // after it.
        if (c == '\0' || replyHead.size() >= maxHeadLength)
            throwDefault<invalid_reply>();
        replyHead += c;
        // A block without header lines is a lone CRLF; any other ends with the CRLF of its last
        // line and the empty line.
        if (replyHead == crlf || endsWith(replyHead.c_str(), "\r\n\r\n"))
            return false;
    }
}

// Adds at most most bytes behind the unread ones and returns false when none came.
bool httpRequest::fill(size_t most)
{
    if (!m_buffer)
        m_buffer.reset(new uint8_t[receiveBufferSize]);
    if (m_start == m_end) {
        m_start = 0;
        m_end = 0;
    } else if (m_end == receiveBufferSize) {
        // The unread bytes move to the front to make room: with m_start at 16000 and m_end at
        // 16384, 384 bytes move and 16000 become free.
        std::memmove(m_buffer.get(), m_buffer.get() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    const size_t space = std::min(receiveBufferSize - m_end, most);
    const size_t n = receiveSome(m_buffer.get() + m_end, space);
    if (n > space)
        throwDefault<bug_check>();
    m_end += n;
    // execute reads this count to decide whether a failed request may be sent again.
    m_received += n;
    return n > 0;
}

// A line ends at LF, and CR is dropped wherever it stands, so CRLF and a bare LF both work. False
// means that the stream ended first; line then holds what had come.
bool httpRequest::readReplyLine(std::string& line, size_t maxLength)
{
    line.clear();
    for (;;) {
        // Unlimited, so bytes of the body may come in with the head; readBodyBytes takes them from
        // the buffer later.
        if (m_start == m_end && !fill(SIZE_MAX))
            return false;
        // Worked out again after each fill, which may allocate the buffer or start it over from
        // the front.
        const uint8_t* data = m_buffer.get() + m_start;
        const size_t available = m_end - m_start;
        const void* lf = std::memchr(data, '\n', available);
        // Without an LF all available bytes belong to the line, and the loop fetches more.
        const size_t take = lf ? size_t(static_cast<const uint8_t*>(lf) - data) : available;
        for (size_t i = 0; i < take; ++i) {
            if (data[i] == '\r')
                continue;
            if (line.size() >= maxLength)
                throwDefault<invalid_input>();
            line.push_back(char(data[i]));
        }
        m_start += take;
        if (lf) {
            ++m_start;
            return true;
        }
    }
}

size_t httpRequest::readBodyBytes(void* buffer, size_t length)
{
    // Reading straight to the caller is right just with an empty buffer: buffered bytes came
    // earlier and must be delivered first.
    if (m_start == m_end) {
        // Small reads go through the buffer, large ones straight to the caller; never past a known length.
        if (length >= receiveBufferSize / 4) {
            const size_t n = receiveSome(buffer, length);
            if (n > length)
                throwDefault<bug_check>();
            m_received += n;
            return n;
        }
        // Chunked data may be read ahead, because the size lines still separate it in the buffer.
        // With a known length the fill stops at the body's end.
        if (!fill(chunked ? SIZE_MAX : size_t(std::min<uint64_t>(remaining, SIZE_MAX))))
            return 0;
    }
    const size_t n = std::min(length, m_end - m_start);
    std::memcpy(buffer, m_buffer.get() + m_start, n);
    m_start += n;
    return n;
}

void httpRequest::discardBuffer()
{
    m_start = 0;
    m_end = 0;
}

// The sum covers the data, not the names. A total equal to maxUrlEncodedData already goes as
// multipart.
bool httpRequest::canSendUrlEncoded() const
{
    uint64_t total = 0;
    for (const formPart_t& part : formParts) {
        if (!part.filename.empty() || !part.contentType.empty())
            return false;
        total += part.data.size();
    }
    return total < maxUrlEncodedData;
}

// head comes with complete header lines but no empty line. Head and body are joined and written
// together; false means that not all of it was sent.
bool httpRequest::sendRawBody(std::string& head)
{
    head += "Content-Length: ";
    appendDecimal(head, body.size);
    head += crlf;
    if (!bodyType.empty()) {
        head += "Content-Type: ";
        head += bodyType;
        head += crlf;
    }
    head += crlf;
    head.append(reinterpret_cast<const char*>(dataOrNull(body)), body.size);
    return writeBodyBytes(head.data(), head.size());
}

// Starts from an empty text, so just the body's own header lines and the data are sent, with no
// request line in front.
bool httpRequest::writeFormBody()
{
    std::string out;
    return sendFormBody(out);
}

bool httpRequest::sendFormBody(std::string& out)
{
    out += "Content-Type: application/x-www-form-urlencoded\r\n";
    // Encoded first, because the length goes in front of it. Parts a with 1 and b with 2 give
    // "a=1&b=2" and Content-Length 7, while 9 bytes follow the empty line.
    std::string text;
    bool firstPart = true;
    for (const formPart_t& part : formParts) {
        if (!firstPart)
            text += '&';
        firstPart = false;
        formEncode(text, part.name.data(), part.name.size());
        text += '=';
        formEncode(text, part.data.data(), part.data.size());
    }
    out += "Content-Length: ";
    appendDecimal(out, text.size());
    out += "\r\n\r\n";
    out += text;
    // A line end after the body, not counted in its length.
    out += crlf;
    return writeBodyBytes(out.data(), out.size());
}

bool httpRequest::sendMultipartBody()
{
    std::string out;
    return sendMultipartBody(out);
}

bool httpRequest::sendMultipartBody(std::string& out)
{
    // The boundary is made anew for each body. In the data it has two dashes in front, and after
    // the last part two more behind, which marks the end.
    const std::string boundary = newGuidText();
    std::string data;
    for (const formPart_t& part : formParts) {
        data += "--";
        data += boundary;
        data += crlf;
        data += "Content-Disposition: form-data; name=";
        appendQuotedName(data, part.name);
        if (!part.filename.empty()) {
            data += "; filename=";
            appendQuotedName(data, part.filename);
        }
        data += crlf;
        data += "Content-Length: ";
        appendDecimal(data, part.data.size());
        data += crlf;
        if (!part.contentType.empty()) {
            data += "Content-Type: ";
            data += part.contentType;
            data += crlf;
        }
        data += crlf;
        data.append(reinterpret_cast<const char*>(part.data.data()), part.data.size());
        // This line end belongs to the delimiter that follows, not to the part, so the part's
        // Content-Length leaves it out.
        data += crlf;
    }
    data += "--";
    data += boundary;
    data += "--\r\n";
    // The parts are complete by now, since their total size has to stand in the head before them.
    out += "Content-Type: multipart/form-data; boundary=";
    out += boundary;
    out += crlf;
    out += "Content-Length: ";
    appendDecimal(out, data.size());
    out += "\r\n\r\n";
    out += data;
    return writeBodyBytes(out.data(), out.size());
}

bool httpRequest::writeBodyBytes(const void* data, size_t length)
{
    return sendAll(data, length);
}

bool httpRequest::sendAll(const void* data, size_t length)
{
    // What the socket takes at once goes without a wait first (each socket call costs dearly under Wine).
    size_t sent = length ? stream.writeSome(data, length) : 0;
    // The rest may come back short. The false that follows from it makes execute set
    // bodyIncomplete for a request with a body, yet the reply is still read.
    if (sent < length)
        sent += stream.writeUntilReadable(static_cast<const uint8_t*>(data) + sent, length - sent);
    return sent == length;
}

size_t httpRequest::receiveSome(void* buffer, size_t length)
{
    // On a plain connection what has arrived is taken without a wait first; a TLS stream's readSome
    // would block for the whole length.
    if (!connectedSecure && stream.isOpen()) {
        const size_t n = stream.readSome(buffer, length);
        if (n > length)
            throwDefault<bug_check>();
        if (n)
            return n;
    }
    // A 0 from the read above may just mean that nothing has arrived yet; the callers take a 0
    // from this waiting read as the end of the data.
    return stream.readSomeWait(buffer, length);
}

} // namespace Nq
