/*
 * Remembers the challenges of servers and builds the header values that answer them.
 * authorizationFor goes through a list of challenges in order, and auth_error is the signal to
 * move on to the next. The Digest answer reads its parameters with paramValue, which runs
 * matchParam on each token that forEachToken cuts out. The cache is shared by the whole process
 * and guarded by its mutex; the rest works on its arguments alone.
 */
#include "nq/net/httpauth.h"

#include <cstring>

#include "nq/base64.h"
#include "nq/md5.h"
#include "nq/net/httprequest.h"
#include "nq/text.h"

namespace Nq {

namespace {

bool isTokenSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// Calls visit(begin, length) for each token in order until it returns true; whether one did.
template <class Visit>
bool forEachToken(const char* text, Visit visit)
{
    const char* p = text;
    for (;;) {
        while (*p && isTokenSeparator(*p))
            ++p;
        if (!*p)
            return false;
        const char* begin = p;
        bool quoted = false;
        // For Digest realm="a b", qop="auth" the tokens are Digest, realm="a b" and qop="auth". A
        // quote that is never closed makes the token run to the end of the text. The first byte is
        // no separator, so each token has at least one byte and the loop advances.
        for (; *p && (quoted || !isTokenSeparator(*p)); ++p)
            if (*p == '"')
                quoted = !quoted;
        if (visit(begin, size_t(p - begin)))
            return true;
    }
}

// 32 lower-case hexadecimal digits of the MD5 of the text.
std::string md5Hex(const std::string& text)
{
    hasherMD5 hasher;
    hasher.write(text.data(), text.size());
    return hasher.hexDigest();
}

// Wipes a text that held a secret.
void wipe(std::string& text)
{
    // The bytes are overwritten before clear, which by itself need not erase them from the buffer.
    zeroBytes(&text[0], text.size());
    text.clear();
}

[[noreturn]] void throwAuthError()
{
    throwDefault<httpRequest::auth_error>();
}

} // namespace

authCache& authCache::instance()
{
    // A local static is initialised once even when several threads arrive together.
    static authCache cache;
    return cache;
}

stringList authCache::lookup(const url& server) const
{
    return lookup(server.hostKey());
}

stringList authCache::lookup(const std::string& key) const
{
    const mutexGuard guard(m_lock);
    const auto found = m_challenges.find(key);
    // The copy is made while the lock is held, so a later store cannot change what the caller got.
    return found == m_challenges.end() ? stringList() : found->second;
}

void authCache::store(const std::string& key, const stringList& challenges)
{
    // Copied before the lock is taken. After the swap this variable holds the old list, and being
    // declared before the guard it is freed after the unlock.
    stringList copy(challenges);
    const mutexGuard guard(m_lock);
    m_challenges[key].swap(copy);
}

void httpRequest::authorizationFor(const char* method, const stringList& challenges, const char* credentials,
                                   const char* uri, std::string& value)
{
    if (challenges.empty()) {
        basicAuthorization(credentials, value);
        return;
    }
    for (const std::string& challenge : challenges) {
        try {
            authorizationForChallenge(method, challenge.c_str(), credentials, uri, value);
            // The first challenge that can be answered wins, so the order of the list decides:
            // with Basic ahead of Digest the answer is Basic. Exceptions other than auth_error go
            // to the caller.
            return;
        } catch (const auth_error&) {
        }
    }
    // Nothing offered can be answered: Basic would give the password to a server that did not ask for it.
    value.clear();
}

void httpRequest::authorizationForChallenge(const char* method, const char* challenge, const char* credentials,
                                            const char* uri, std::string& value)
{
    std::string scheme;
    if (!nthToken(challenge, 0, scheme))
        throwAuthError();
    if (equalsNoCase(scheme, "digest"))
        digestAuthorization(method, challenge, credentials, uri, value);
    else if (equalsNoCase(scheme, "basic"))
        basicAuthorization(credentials, value);
    else
        throwAuthError();
}

void httpRequest::basicAuthorization(const char* credentials, std::string& value)
{
    // The credentials go in whole, colon included: "a:b" gives "Basic YTpi".
    value = "Basic " + base64Encode(credentials, std::strlen(credentials));
}

void httpRequest::digestAuthorization(const char* method, const char* challenge, const char* credentials,
                                      const char* uri, std::string& value)
{
    // Each call gets a new client nonce. The overload that takes one gives the same value for the
    // same arguments.
    digestAuthorization(method, challenge, credentials, uri, newGuidText(), value);
}

void httpRequest::digestAuthorization(const char* method, const char* challenge, const char* credentials,
                                      const char* uri, const std::string& cnonce, std::string& value)
{
    static const char nc[] = "00000001";  // no state per nonce: every answer is the first

    // Splits at the first colon, so a password may contain more: "u:p:q" is user "u" with password
    // "p:q".
    const char* colon = std::strchr(credentials, ':');
    if (!colon)
        throwAuthError();
    const std::string user(credentials, colon);

    std::string scheme, nonce, realm, qop, opaque, algorithm = "md5";
    if (!nthToken(challenge, 0, scheme) || !equalsNoCase(scheme, "digest"))
        throwAuthError();
    if (!paramValue(challenge, "nonce", nonce, true) || !paramValue(challenge, "realm", realm, true))
        throwAuthError();
    // The result is ignored on purpose: without the parameter paramValue leaves the default "md5"
    // in place.
    paramValue(challenge, "algorithm", algorithm, false);
    const bool session = equalsNoCase(algorithm, "md5-sess");
    if (!session && !equalsNoCase(algorithm, "md5"))
        throwAuthError();
    const bool hasQop = paramValue(challenge, "qop", qop, true);
    if (hasQop && !equalsNoCase(qop, "auth"))
        throwAuthError();
    const bool hasOpaque = paramValue(challenge, "opaque", opaque, true);

    // Kept in a named string so that the text with the password can be wiped as soon as it is
    // hashed.
    std::string secret = concat(user, ":", realm, ":", colon + 1);
    std::string ha1 = md5Hex(secret);
    wipe(secret);
    // For md5-sess the first hash is hashed again with both nonces, which ties it to this
    // exchange.
    if (session)
        ha1 = md5Hex(concat(ha1, ":", nonce, ":", cnonce));
    const std::string ha2 = md5Hex(concat(method, ":", uri));
    // The server repeats this calculation, so the order of the fields and the colons must stay
    // exactly as they are. Without qop the shorter form applies, and the count and client nonce
    // are left out of both the hash and the header.
    const std::string response =
        md5Hex(hasQop ? concat(ha1, ":", nonce, ":", nc, ":", cnonce, ":", qop, ":", ha2) : concat(ha1, ":", nonce, ":", ha2));
    wipe(ha1);

    // value is first written here, after the checks that can throw auth_error, so a refused
    // challenge leaves it untouched. realm and nonce contain no double quote, because matchParam
    // ends a value at the next one.
    value = concat("Digest username=\"", user, "\", realm=\"", realm, "\", nonce=\"", nonce, "\", uri=\"", uri, "\"");
    if (hasQop)
        concatTo(value, ", qop=", qop, ", nc=", nc, ", cnonce=\"", cnonce, "\"");
    concatTo(value, ", response=\"", response, "\"");
    if (hasOpaque)
        concatTo(value, ", opaque=\"", opaque, "\"");
}

bool nthToken(const char* text, size_t n, std::string& token)
{
    return forEachToken(text, [&](const char* begin, size_t length) {
        // Counts down on the captured n: for n = 1 the first token lowers it to 0 and the second
        // is taken. token keeps its old content when there are too few.
        if (n-- != 0)
            return false;
        token.assign(begin, length);
        return true;
    });
}

bool paramValue(const char* text, const char* key, std::string& value, bool quoted)
{
    return forEachToken(text, [&](const char* begin, size_t length) {
        return matchParam(begin, length, key, value, quoted);
    });
}

bool matchParam(const char* token, size_t length, const char* key, std::string& value, bool quoted)
{
    const size_t keyLength = std::strlen(key);
    // The length test makes token[keyLength] and the byte after it readable. The comparison starts
    // at the token's first byte, so "nonce" does not match a cnonce parameter.
    if (length < keyLength + 2 || !equalsNoCase(token, keyLength, key, keyLength) || token[keyLength] != '=')
        return false;
    const char* rest = token + keyLength + 1;
    const char* end = token + length;
    if (!quoted) {
        value.assign(rest, end);
        return true;
    }
    if (*rest != '"')
        return false;
    // The search is limited to the token, which is not NUL-terminated where it ends. An empty pair
    // of quotes gives an empty value and true; a single quote leaves zero bytes to search and
    // gives false.
    const char* close = static_cast<const char*>(std::memchr(rest + 1, '"', size_t(end - rest - 1)));
    if (!close)
        return false;
    value.assign(rest + 1, close);
    return true;
}

} // namespace Nq
