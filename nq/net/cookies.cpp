/*
 * Parses Set-Cookie values into a list guarded by a mutex and picks from it the names and values
 * for a request. setCookie decides before storing whether a Domain piece is acceptable; cookiesFor
 * relies on that and filters by flags, domain and path. Values are parsed before the lock is
 * taken, so it is held just for the append or the search.
 */
#include "nq/net/cookies.h"

#include <cstring>
#include <tuple>
#include <utility>

namespace Nq {

namespace {

// {before, after} the first '=' of a piece; {piece, ""} without one.
std::pair<std::string, std::string> nameAndValue(const std::string& piece)
{
    const size_t equals = piece.find('=');
    if (equals == std::string::npos)
        return {piece, std::string()};
    return {piece.substr(0, equals), piece.substr(equals + 1)};
}

// The path without its query.
std::string pathOnly(const char* path)
{
    return std::string(path, std::strcspn(path, "?"));
}

// Whether host ends with "." + domain, ASCII case ignored.
bool isSubdomainOf(const std::string& host, const std::string& domain)
{
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           endsWithNoCase(host.c_str(), domain);
}

// An IPv6 literal or a dotted IPv4 address.
bool isIpAddress(const std::string& host)
{
    if (host.find(':') != std::string::npos || (!host.empty() && host[0] == '['))
        return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Whether a Domain piece may be stored for a cookie from host.
bool mayStoreDomain(const std::string& host, const std::string& domainPiece)
{
    // One leading dot is dropped for this check only; the stored attribute keeps it, and
    // domainMatches looks for it.
    const std::string domain = domainPiece.compare(0, 1, ".") == 0 ? domainPiece.substr(1) : domainPiece;
    if (domain.empty())
        return false;
    if (equalsNoCase(host, domain))
        return true;
    return !isIpAddress(host) && domain.find('.') != std::string::npos && isSubdomainOf(host, domain);
}

bool domainMatches(const cookie_t& cookie, const std::string& host)
{
    const std::string& domain = cookie.attributes.at("Domain");
    if (cookie.hostOnly)
        return equalsNoCase(host, domain);
    if (domain.compare(0, 1, ".") == 0)
        return endsWithNoCase(host.c_str(), domain);
    return equalsNoCase(host, domain) || isSubdomainOf(host, domain);
}

bool pathMatches(const std::string& cookiePath, const std::string& path)
{
    if (path.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    // The prefix must end at a segment border: "/docs" covers "/docs" and "/docs/a" but not
    // "/docsearch". The index is in range because equal sizes were handled first.
    return path.size() == cookiePath.size() || endsWith(cookiePath, '/') || path[cookiePath.size()] == '/';
}

} // namespace

void cookieJar::setCookie(const char* host, const char* path, const char* setCookieValue)
{
    const stringList pieces = splitTrim(setCookieValue, ';');
    if (pieces.empty())
        return;

    cookie_t cookie;
    auto piece = pieces.begin();
    std::tie(cookie.name, cookie.value) = nameAndValue(*piece);
    // The defaults go in before the loop so that a Domain or Path piece, in whatever case it is
    // written, replaces them. They also let the at() calls here and in cookiesFor find both keys.
    cookie.attributes["Domain"] = host;
    cookie.attributes["Path"] = pathOnly(path);
    for (++piece; piece != pieces.end(); ++piece) {
        auto attribute = nameAndValue(*piece);
        if (equalsNoCase(attribute.first, "Domain"))
            cookie.hostOnly = false;
        cookie.attributes[attribute.first] = std::move(attribute.second);
    }
    // Checked after the loop because a later Domain piece replaces an earlier one, and the last is
    // what gets stored.
    if (!cookie.hostOnly && !mayStoreDomain(host, cookie.attributes.at("Domain")))
        return;

    const mutexGuard guard(m_lock);
    m_cookies.push_back(std::move(cookie));
}

cookieMap cookieJar::cookiesFor(const char* host, const char* path, bool forHttp, bool secure) const
{
    const std::string requestHost = host;
    const std::string requestPath = pathOnly(path);
    cookieMap result;
    const mutexGuard guard(m_lock);
    for (const cookie_t& cookie : m_cookies) {
        if (!forHttp && cookie.attributes.count("HttpOnly"))
            continue;
        if (!secure && cookie.attributes.count("Secure"))
            continue;
        if (!domainMatches(cookie, requestHost) || !pathMatches(cookie.attributes.at("Path"), requestPath))
            continue;
        // A later cookie also brings its own spelling of the name.
        const auto earlier = result.find(cookie.name);
        // The old entry has to go first, since emplace leaves an existing key and its value as
        // they are.
        if (earlier != result.end())
            result.erase(earlier);
        result.emplace(cookie.name, cookie.value);
    }
    return result;
}

} // namespace Nq
