// HTTP cookies: an in-memory jar that stores every Set-Cookie value of the replies it is given and yields
// the cookies that apply to a request. One jar may serve requests on several threads.
#pragma once

#include <list>
#include <map>
#include <string>

#include "nq/text.h"
#include "nq/waitables.h"

namespace Nq {

// Names (ASCII case ignored) to values: the attributes of a cookie, the cookies of a request.
typedef std::map<std::string, std::string, lessNoCase> cookieMap;

struct cookie_t {
    std::string name;
    std::string value;
    // Every stored cookie has "Domain" and "Path"; other attributes (an expiry, ...) are kept unread.
    cookieMap attributes;
    // Set without a Domain piece: the cookie goes back only to the host that set it.
    bool hostOnly = true;
};

class cookieJar {
public:
    cookieJar() = default;
    cookieJar(const cookieJar&) = delete;
    cookieJar& operator=(const cookieJar&) = delete;

    // Stores the cookie of one Set-Cookie value received from host for path. Its pieces are cut at ';' and
    // trimmed: the first is name=value, the others attributes (a later one replacing an earlier one). The
    // defaults are Domain = host and Path = path without its query. A Domain piece must name the host
    // or, for a host name that is not an IP address, a domain of more than one label that the host is in;
    // otherwise, and without any piece, nothing is stored.
    void setCookie(const char* host, const char* path, const char* setCookieValue);

    // The cookies for a request: HttpOnly ones only forHttp, Secure ones only when secure, and those whose
    // Domain and Path match host and path (its query ignored). Of several with one name the latest wins.
    cookieMap cookiesFor(const char* host, const char* path, bool forHttp, bool secure) const;

private:
    mutable mutex m_lock;
    std::list<cookie_t> m_cookies;
};

} // namespace Nq
