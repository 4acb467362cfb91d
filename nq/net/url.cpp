/*
 * Takes URL text apart into scheme, user information, host, port and path, and builds texts back
 * from these pieces. url::parse and splitHttpUrl cut the authority with the same helpers, so both
 * find the same host and port; the comparisons and text methods then work on the fields that parse
 * filled. resolveReference, escapeRequestUrl and normalizeUrl work on whole strings instead and
 * need no parsed record. The default User-Agent text comes from a separate process-wide list,
 * which token constructors fill and defaultUserAgent reads.
 */
#include "nq/net/url.h"

#include <atomic>
#include <cstring>
#include <set>

#include "nq/errors.h"
#include "nq/files.h"
#include "nq/net/httprequest.h"
#include "nq/net/urlencode.h"
#include "nq/numbers.h"
#include "nq/text.h"

namespace Nq {

namespace {

// Where the authority that starts at text ends: its first '/', '?' or '#', or its NUL. Ending it at '?'
// and '#' too keeps an '@' or ':' of a query or fragment from changing the host.
size_t authorityLength(const char* text)
{
    // Without a delimiter strcspn gives the whole length, so text plus the result points at the
    // NUL and assignPath sees an empty rest.
    return std::strcspn(text, "/?#");
}

// The path that follows an authority: all of it from a '/', "/" put before a query or fragment, "/" for
// nothing.
void assignPath(std::string& path, const char* afterAuthority)
{
    // "/a?b" stays as it is, "?b" becomes "/?b" and "" becomes "/". Callers can therefore count on
    // a path that begins with '/'.
    if (*afterAuthority == '/') {
        path.assign(afterAuthority);
    } else {
        path.assign(1, '/');
        path.append(afterAuthority);
    }
}

// The last c in [begin, end), or null.
const char* lastOf(const char* begin, const char* end, char c)
{
    // end itself is never read, and an empty range gives null at once.
    while (end != begin)
        if (*--end == c)
            return end;
    return nullptr;
}

// An authority [begin, end): the user information before its last '@' (userInfoEnd null without one),
// then the host, and the port after the host's last ':' (portBegin null without one).
struct authority_t {
    const char* userInfoEnd = nullptr;
    const char* hostBegin;
    const char* hostEnd;
    const char* portBegin = nullptr;
};

// The '@' is looked for first and the port's ':' only after it, so a ':' inside a password is not
// taken for the port's. "u:p@h:81" gives the user information "u:p", host "h" and port "81";
// "u:p@h" gives no port.
authority_t splitAuthority(const char* begin, const char* end)
{
    authority_t parts;
    parts.hostBegin = begin;
    parts.hostEnd = end;
    if (const char* at = lastOf(begin, end, '@')) {
        parts.userInfoEnd = at;
        parts.hostBegin = at + 1;
    }
    if (const char* colon = lastOf(parts.hostBegin, end, ':')) {
        parts.hostEnd = colon;
        parts.portBegin = colon + 1;
    }
    return parts;
}

// The code that skips this separator adds a literal 3, its length.
const char schemeSeparator[] = "://";

} // namespace

// The result 0 means "no default": parse then leaves the port empty and portSuffix writes whatever
// port there is.
unsigned defaultPort(const char* scheme)
{
    if (equalsNoCase(scheme, "http"))
        return 80;
    if (equalsNoCase(scheme, "https"))
        return 443;
    if (equalsNoCase(scheme, "ftp") || equalsNoCase(scheme, "ftpes"))
        return 21;
    if (equalsNoCase(scheme, "ftps"))
        return 990;
    return 0;
}

url::url(const char* text, const char* defaultScheme)
{
    if (!parse(text, defaultScheme))
        throwDefault<invalid_url>();
}

url::url(const std::string& text, const char* defaultScheme) : url(text.c_str(), defaultScheme) {}

void url::clear()
{
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    path.clear();
}

bool url::parse(const char* text, const char* defaultScheme)
{
    // Clearing first keeps fields of an earlier URL out of the record. When the host turns out
    // empty, the fields set up to then stay filled although the result is false.
    clear();
    const char* rest;
    if (const char* separator = std::strstr(text, schemeSeparator)) {
        scheme.assign(text, separator);
        // sameServer compares schemes byte for byte, so the scheme is lowered here. The host keeps
        // its case.
        for (char& c : scheme)
            c = toLowerAscii(c);
        rest = separator + 3;
    } else {
        if (!defaultScheme)
            return false;
        scheme.assign(defaultScheme);
        rest = text;
    }

    const char* authorityEnd = rest + authorityLength(rest);
    assignPath(path, authorityEnd);

    const authority_t parts = splitAuthority(rest, authorityEnd);
    if (const char* at = parts.userInfoEnd) {
        // The first ':' splits user and password, so a password may hold more of them: "u:a:b@h"
        // gives user "u" and password "a:b". The search stops at the '@' so that it can't reach
        // the port's ':'.
        const char* colon = static_cast<const char*>(std::memchr(rest, ':', size_t(at - rest)));
        if (colon) {
            user.assign(rest, colon);
            password.assign(colon + 1, at);
        } else {
            user.assign(rest, at);
        }
    }
    if (parts.portBegin)
        port.assign(parts.portBegin, authorityEnd);
    else if (const unsigned standard = defaultPort(scheme))
        port = toDecimal(standard);

    if (parts.hostEnd == parts.hostBegin)
        return false;
    host.assign(parts.hostBegin, parts.hostEnd);
    return true;
}

// No separator is put before the path, because parse always makes it begin with '/'.
std::string url::toString() const
{
    return concat(scheme, schemeSeparator, userInfo(), host, portSuffix(), path);
}

std::string url::toStringWithoutUser() const
{
    return concat(scheme, schemeSeparator, host, portSuffix(), path);
}

std::string url::userInfo() const
{
    // The user decides alone: with an empty user, a password is not written either.
    if (user.empty())
        return std::string();
    std::string info = credentials();
    info += '@';
    return info;
}

std::string url::credentials() const
{
    if (user.empty())
        return std::string();
    if (password.empty())
        return user;
    return concat(user, ":", password);
}

std::string url::portSuffix() const
{
    // A scheme without a default port gives 0, and the test for 0 keeps its port text in every
    // case, even "0". For http, "80" is dropped and "8080" gives ":8080".
    const unsigned standard = defaultPort(scheme);
    if (port.empty() || (standard != 0 && port == toDecimal(standard)))
        return std::string();
    return concat(":", port);
}

std::string url::hostKey() const
{
    return host + portSuffix();
}

std::string url::rootUrl() const
{
    // The root is a copy of the whole record, so user and password stay in the text.
    url root(*this);
    root.path.assign(1, '/');
    return root.toString();
}

bool url::sameServer(const url& other) const
{
    return scheme == other.scheme && host == other.host && port == other.port;
}

bool url::sameServerAndUser(const url& other) const
{
    return sameServer(other) && user == other.user && password == other.password;
}

bool url::equals(const url& other) const
{
    return sameServerAndUser(other) && path == other.path;
}

std::pair<std::string, std::string> url::pathAndQuery() const
{
    const size_t question = path.find('?');
    if (question == std::string::npos)
        return {path, std::string()};
    return {path.substr(0, question), path.substr(question)};
}

std::string url::query() const
{
    const size_t question = path.find('?');
    return question == std::string::npos ? std::string() : path.substr(question);
}

std::string url::fileName() const
{
    // The query is cut off before the search for '/', so a slash inside it doesn't count:
    // "/d/a.mp3?f=/x" gives "a.mp3". Without a '?' find returns npos and substr takes the whole
    // path.
    const std::string pathPart = path.substr(0, path.find('?'));
    const size_t slash = pathPart.rfind('/');
    return slash == std::string::npos ? pathPart : pathPart.substr(slash + 1);
}

std::string url::extension() const
{
    // Starting from the file name keeps a dot in a folder from counting: "/v1.2/file" has no
    // extension, "/a.tar.gz" has ".gz".
    const std::string name = fileName();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// percentEncodePath of the text with its "%XX" escapes left as they are.
std::string encodePathKeepingEscapes(const std::string& text)
{
    std::string out;
    // start marks the first byte not yet written; the run from there to the next escape is encoded
    // in one piece. "a b%20c%" becomes "a%20b%20c%25": the escape is copied, and the lone '%' at
    // the end is encoded like other text.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' that doesn't begin a full escape stays in the run, so percentEncodePath turns it
        // into "%25".
        if (text[i] != '%' || i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            continue;
        out += percentEncodePath(text.substr(start, i - start));
        out.append(text, i, 3);
        start = i + 3;
        // Together with the loop's own step this moves past all three characters of the escape.
        i += 2;
    }
    out += percentEncodePath(text.substr(start));
    return out;
}

} // namespace

std::string url::inheritCredentials(const std::string& previous, const std::string& next)
{
    url before;
    url after;
    // The null default scheme makes a text without "://" fail to parse, so relative references
    // come back as they are.
    if (!before.parse(previous, nullptr) || !after.parse(next, nullptr))
        return next;
    bool changed = false;
    // Credentials go only to the server they were given for; a redirect to another scheme, host or
    // port keeps just what its own URL holds.
    if (!before.user.empty() && before.sameServer(after) &&
        (after.user != before.user || after.password != before.password)) {
        after.user = before.user;
        after.password = before.password;
        changed = true;
    }
    // The query is put back untouched; only the part before it is encoded.
    const std::pair<std::string, std::string> parts = after.pathAndQuery();
    const std::string encoded = encodePathKeepingEscapes(parts.first);
    if (encoded != parts.first) {
        after.path = encoded + parts.second;
        changed = true;
    }
    // An unchanged URL is returned as its original text, because toString could still alter it,
    // for instance by dropping ":80" or lowering the scheme.
    return changed ? after.toString() : next;
}

const char* afterScheme(const char* text)
{
    const char* separator = std::strstr(text, schemeSeparator);
    return separator ? separator + 3 : nullptr;
}

bool hasScheme(const char* scheme, const char* text)
{
    size_t i = 0;
    for (; scheme[i]; ++i)
        if (toLowerAscii(text[i]) != toLowerAscii(scheme[i]))
            return false;  // also at the text's NUL
    return std::strncmp(text + i, schemeSeparator, 3) == 0;
}

bool isHttpUrl(const char* text)
{
    return hasScheme("http", text) || hasScheme("https", text);
}

bool splitHttpUrl(const char* text, std::string& host, std::string& port, std::string& path,
                  std::string& userInfo, bool& secure)
{
    const char* rest;
    if (hasScheme("http", text)) {
        secure = false;
        rest = text + 7;
    } else if (hasScheme("https", text)) {
        secure = true;
        rest = text + 8;
    } else {
        return false;
    }

    const char* authorityEnd = rest + authorityLength(rest);
    assignPath(path, authorityEnd);

    const authority_t parts = splitAuthority(rest, authorityEnd);
    if (parts.userInfoEnd)
        userInfo.assign(rest, parts.userInfoEnd);
    else
        userInfo.clear();
    if (parts.portBegin)
        port.assign(parts.portBegin, authorityEnd);
    else
        port.assign(secure ? "443" : "80");
    // With an empty host the outputs have been overwritten all the same, so callers must use them
    // only on true.
    host.assign(parts.hostBegin, parts.hostEnd);
    return !host.empty();
}

bool splitPlainHttpUrl(const char* text, std::string& host, std::string& port, std::string& path)
{
    std::string userInfo;
    bool secure = false;
    // userInfo and secure are tested after splitHttpUrl has succeeded, which is when both are set.
    return splitHttpUrl(text, host, port, path, userInfo, secure) && userInfo.empty() && !secure;
}

std::string composeHttpUrl(const std::string& host, const std::string& port, bool secure, const std::string& path)
{
    std::string text = secure ? "https://" : "http://";
    text += host;
    if (port != (secure ? "443" : "80")) {
        text += ':';
        text += port;
    }
    // The path is appended without a separator, so it must begin with '/', as the one from
    // splitHttpUrl does.
    text += path;
    return text;
}

std::string resolveReference(const std::string& base, const std::string& reference)
{
    const size_t separator = base.find(schemeSeparator);
    if (separator == std::string::npos)
        throwDefault<invalid_input>();
    // A network-path reference: the base's scheme with the reference's authority.
    if (reference.compare(0, 2, "//") == 0)
        return base.substr(0, separator + 1) + reference;

    // The search starts behind "://", so its slashes are not taken for the start of the path.
    const size_t root = base.find('/', separator + 3);
    if (root == std::string::npos)
        return concat(base, startsWith(reference, "/") ? "" : "/", reference);
    if (startsWith(reference, "/"))
        return base.substr(0, root) + reference;

    std::string folder = base.substr(root + 1, base.find('?', root) - root - 1);
    size_t rest = 0;  // what the dot segments leave of the reference
    for (;;) {
        // rest grows only by what was matched, so it never passes the end of the reference, where
        // compare would throw.
        if (reference.compare(rest, 3, "../") == 0) {
            std::string parent = parentFolder(folder);
            if (parent == folder)
                break;  // at the top: the "../" stays
            folder.swap(parent);
            rest += 3;
        } else if (reference.compare(rest, 2, "./") == 0) {
            rest += 2;
        } else {
            break;
        }
    }
    const bool queryOnly = reference.compare(rest, 1, "?") == 0;
    if (!queryOnly) {
        const size_t slash = folder.rfind('/');
        folder.erase(slash == std::string::npos ? 0 : slash);
    }
    std::string resolved = base.substr(0, root + 1) + folder;
    // With an empty folder the text already ends with the root slash, and a second one must not
    // follow.
    if (!queryOnly && !endsWith(resolved, '/'))
        resolved += '/';
    resolved.append(reference, rest, std::string::npos);
    return resolved;
}

std::string escapeRequestUrl(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // char may be signed; as uint8_t the bytes beyond ASCII compare as 0x80 or more and shift
        // correctly. 0xC3 becomes "%c3". A '%' passes unchanged, so escapes already there are not
        // escaped twice.
        const uint8_t byte = uint8_t(c);
        if (byte >= 0x80 || byte == ' ') {
            escaped += '%';
            escaped += hexDigitChar(byte >> 4);
            escaped += hexDigitChar(byte);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void normalizeUrl(std::string& text)
{
    const size_t separator = text.find(schemeSeparator);
    if (separator == std::string::npos)
        throwDefault<httpRequest::bad_url>();
    const size_t authorityEnd = text.find_first_of("/?#", separator + 3);
    if (authorityEnd == std::string::npos)
        text += '/';
    else if (text[authorityEnd] != '/')
        text.insert(authorityEnd, 1, '/');
}

namespace {

// Head of the token list; tokens are pushed, never removed.
std::atomic<userAgentToken*> userAgentTokens{nullptr};

} // namespace

userAgentToken::userAgentToken(const char* name, double priority)
    : name(name), priority(priority), next(userAgentTokens.load(std::memory_order_relaxed))
{
    // A failed exchange stores the current head in next, so the retry links to the newest token.
    // The release order makes name, priority and next visible to a thread that loads this head
    // with acquire. The list head is constant-initialized, so tokens may be built during static
    // initialization in any order.
    while (!userAgentTokens.compare_exchange_weak(next, this, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

std::string defaultUserAgent()
{
    // Sorting makes the text independent of the order in which tokens were linked. Two tokens
    // equal in both priority and name count as one to the set, so the name appears once.
    struct byPriorityThenName {
        bool operator()(const userAgentToken* a, const userAgentToken* b) const
        {
            if (a->priority != b->priority)
                return a->priority < b->priority;
            return compare(a->name, b->name.c_str()) < 0;
        }
    };
    std::set<const userAgentToken*, byPriorityThenName> ordered;
    for (const userAgentToken* token = userAgentTokens.load(std::memory_order_acquire); token; token = token->next)
        ordered.insert(token);

    std::string text;
    for (const userAgentToken* token : ordered) {
        if (!text.empty())
            text += ' ';
        text += token->name;
    }
    return text;
}

} // namespace Nq
