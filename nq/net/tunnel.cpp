/*
 * Opens a tunnel through an HTTP proxy: openTunnel connects the inner stream to the proxy, in TLS
 * for an https proxy URL, sends CONNECT and reads the reply head. A 200 leaves the inner stream at
 * the tunnel's first byte. A first 407 may lead to one more round on a new connection, with the
 * challenges kept in authCache under the proxy's host and port; other replies throw.
 */
#include "nq/net/tunnel.h"

#include <cstring>
#include <memory>
#include <string>

#include "nq/errors.h"
#include "nq/net/httpauth.h"
#include "nq/net/httprequest.h"
#include "nq/net/netstream.h"
#include "nq/net/url.h"
#include "nq/streams.h"

namespace Nq {

namespace {

// The longest reply line, and the most reply lines (the status line and 32 header lines).
constexpr size_t maxReplyLine = 4096;
constexpr size_t maxReplyLines = 33;

// Control bytes would end the request line early or smuggle header lines into it.
void checkTargetText(const char* text)
{
    // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
    // bytes.
    for (const char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            throwDefault<invalid_input>();
}

// The host as the resolver takes it: an IPv6 literal without its brackets.
std::string connectHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

} // namespace

stringList headerValues(const stringList& lines, const char* name)
{
    const size_t nameLength = std::strlen(name);
    stringList values;
    for (const std::string& line : lines) {
        // The length test comes first, so that line[nameLength] exists; the colon there stops a
        // longer header name with the same beginning from matching.
        if (line.size() <= nameLength || line[nameLength] != ':' ||
            !equalsNoCase(line.data(), nameLength, name, nameLength))
            continue;
        size_t start = nameLength + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        values.push_back(line.substr(start));
    }
    return values;
}

// Host and port are checked before any connection is made, since both go unescaped into the
// request line and the Host header.
void netStreamSecure::openTunnel(const char* host, const char* port)
{
    checkTargetText(host);
    checkTargetText(port);
    url proxy;
    if (!proxy.parse(proxyUrl.c_str(), "http"))
        throwDefault<invalid_proxy_url>();
    const bool secureProxy = equalsNoCase(proxy.scheme, "https");
    if (!secureProxy && !equalsNoCase(proxy.scheme, "http"))
        throwDefault<invalid_proxy_url>();
    const std::string key = concat(proxy.host, ":", proxy.port);
    const std::string target = concat(host, ":", port);
    const std::string proxyHost = connectHost(proxy.host);
    stringList challenges = authCache::instance().lookup(key);
    // Runs at most twice: the retry needs empty challenges, and it fills them before continuing,
    // so a second 407 throws.
    for (;;) {
        // Any non-zero result of tlsFlagsFor becomes 1, tlsRelaxed, so the tlsServerSide bit
        // cannot get through.
        if (secureProxy)
            connectInner(getSecureNetStreamProvider().createStream(tlsFlagsFor(proxyHost.c_str()) ? 1 : 0),
                         proxyHost.c_str(), proxy.port.c_str(), connectTls);
        else
            connectInner(std::make_shared<netStream>(), proxyHost.c_str(), proxy.port.c_str(), 0);

        std::string request = concat("CONNECT ", target, " HTTP/1.1\r\nHost: ", target, "\r\n");
        if (!challenges.empty() && !proxy.user.empty()) {
            std::string answer;
            httpRequest::authorizationFor("CONNECT", challenges, proxy.credentials().c_str(), target.c_str(),
                                          answer);
            // No challenge that can be answered: no credentials go out.
            if (!answer.empty())
                concatTo(request, "Proxy-Authorization: ", answer, "\r\n");
        }
        request += "\r\n";
        inner->write(request.data(), request.size());

        // The reply's head, byte by byte: what follows its empty line belongs to the tunnel.
        stringList lines;
        std::string line;
        for (;;) {
            if (!readLine(*inner, line, maxReplyLine))
                throwDefault<httpRequest::invalid_reply>();
            if (line.empty())
                break;
            // Tested before the push: 33 lines followed by the empty one pass, a 34th non-empty
            // line throws.
            if (lines.size() == maxReplyLines)
                throwDefault<httpRequest::invalid_reply>();
            lines.push_back(line);
        }
        httpStatus_t status;
        if (lines.empty() || !httpRequest::parseStatusLine(status, lines.front().c_str()))
            throwDefault<httpRequest::invalid_reply>();
        if (status.code == 200)
            return;
        if (status.code == 407 && !proxy.user.empty() && challenges.empty()) {
            challenges = headerValues(lines, "Proxy-Authenticate");
            if (challenges.empty())
                throwDefault<httpRequest::invalid_reply>();
            // Drops the connection with any unread reply body, so the next round reads its status
            // line from a new stream.
            close();
            authCache::instance().store(key, challenges);
            continue;
        }
        throw httpRequest::error(httpRequest::statusText(status));
    }
}

} // namespace Nq
