// URLs: the parsed record and its texts, comparisons and keys, relative references, the quick tests that
// tell URLs from paths, the texts the HTTP client prepares before it parses a request URL, and the
// default User-Agent text.
//
// No function here decodes or encodes percent escapes except escapeRequestUrl: fields hold the text as it
// appeared, and nothing is validated beyond the parse steps.
#pragma once

#include <string>
#include <utility>

namespace Nq {

// The default port of a scheme, ASCII case ignored: http 80, https 443, ftp and ftpes 21, ftps 990; 0 for
// every other scheme (it has none).
unsigned defaultPort(const char* scheme);
inline unsigned defaultPort(const std::string& scheme)
{
    return defaultPort(scheme.c_str());
}

class url {
public:
    std::string scheme;    // lower case, without "://"
    std::string user;      // user information before its first ':'
    std::string password;  // user information after that ':'
    std::string host;      // as written; an IPv6 literal keeps its brackets
    std::string port;      // decimal text as written, else the scheme's default port (empty when none)
    std::string path;      // from the end of the authority to the end, query included; "/" when absent

    url() = default;
    // Parses the text; a text that does not parse throws invalid_url.
    explicit url(const char* text, const char* defaultScheme = "http");
    explicit url(const std::string& text, const char* defaultScheme = "http");

    void clear();

    // Fills the record from the text. A text without "://" takes the default scheme (none when it is
    // null: false). The authority ends at the first '/', '?' or '#'; its last '@' ends the user
    // information and its last ':' starts the port (so an IPv6 host needs an explicit port). False when
    // the host is empty.
    bool parse(const char* text, const char* defaultScheme);
    bool parse(const char* text) { return parse(text, "http"); }
    bool parse(const std::string& text, const char* defaultScheme = "http")
    {
        return parse(text.c_str(), defaultScheme);
    }

    // scheme "://" user information, host, port suffix, path.
    std::string toString() const;
    std::string toStringWithoutUser() const;
    // "user:password@", "user@" without password, empty without user.
    std::string userInfo() const;
    // "user:password", "user" without password, empty without user: the text Basic authentication encodes.
    std::string credentials() const;
    // ":port", empty when the port is empty or is byte for byte the scheme's default ("080" is not).
    std::string portSuffix() const;
    // host and port suffix: the key of the HTTP client's per-server caches.
    std::string hostKey() const;
    // toString with the path "/".
    std::string rootUrl() const;

    // Byte-exact comparisons: scheme, host and port; also user and password; the whole record.
    bool sameServer(const url& other) const;
    bool sameServerAndUser(const url& other) const;
    bool equals(const url& other) const;

    // The path split at its first '?': {before it, the rest with the '?'}; {path, ""} without one.
    std::pair<std::string, std::string> pathAndQuery() const;
    std::string query() const;
    // The path without query after its last '/'.
    std::string fileName() const;
    // The file name from its last '.' on (".mp3"); empty without a '.'.
    std::string extension() const;

    // The URL a redirect from previous leads to: on the same server (sameServer) a previous user and
    // password replace the next URL's; the next path before its query is percent-encoded for a request
    // line (percentEncodePath, with "%XX" escapes it holds kept). The text comes back unchanged when
    // neither applies or either URL does not parse.
    static std::string inheritCredentials(const std::string& previous, const std::string& next);
};

// Just after the first "://" of the text, or null.
const char* afterScheme(const char* text);
// Whether the text begins with the scheme (ASCII case ignored) followed at once by "://".
bool hasScheme(const char* scheme, const char* text);
// An http or https URL.
bool isHttpUrl(const char* text);
inline bool isHttpUrl(const std::string& text)
{
    return isHttpUrl(text.c_str());
}

// A lighter parse of http and https URLs: the user information comes back whole, the port defaults to
// "80" or "443", and secure tells https. False for other schemes and for an empty host.
bool splitHttpUrl(const char* text, std::string& host, std::string& port, std::string& path,
                  std::string& userInfo, bool& secure);
// splitHttpUrl of a plain http URL without user information; false for any other.
bool splitPlainHttpUrl(const char* text, std::string& host, std::string& port, std::string& path);
// "http://" or "https://", the host, ":" and the port unless it is the scheme's ("80", "443"), the path.
std::string composeHttpUrl(const std::string& host, const std::string& port, bool secure, const std::string& path);

// A reference without scheme (from a redirect) resolved against the base URL. "//host/p" keeps the base's
// scheme; "/p" keeps its server; any other reference replaces the base's last path segment, its query
// dropped, after each leading "../" has removed one more segment and each "./" has gone. A base without
// "://" throws invalid_input.
std::string resolveReference(const std::string& base, const std::string& reference);

// Every byte of 0x80 or more and every space as '%' and two lower-case hexadecimal digits; everything
// else (escapes, reserved characters, the query) unchanged.
std::string escapeRequestUrl(const std::string& text);
// A text without "://" throws httpRequest::bad_url; one without a path gets "/" at the end of its authority.
void normalizeUrl(std::string& text);

// A token of the default User-Agent text. Constructing one links it into a process-wide list for good, so
// tokens are objects of static lifetime.
struct userAgentToken {
    std::string name;
    double priority;
    userAgentToken* next;

    userAgentToken(const char* name, double priority);
    userAgentToken(const userAgentToken&) = delete;
    userAgentToken& operator=(const userAgentToken&) = delete;
};

// The names of all tokens joined by single spaces: by ascending priority, within one priority the distinct
// names in ascending byte order. Empty when no token exists.
std::string defaultUserAgent();

} // namespace Nq
