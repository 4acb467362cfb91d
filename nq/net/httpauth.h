// HTTP authentication: the process-wide cache of the challenges servers and proxies sent, and the
// readers of challenge tokens and parameters. The answers (Basic and Digest) are members of
// Nq::httpRequest, in nq/net/httprequest.h.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "nq/net/url.h"
#include "nq/text.h"
#include "nq/waitables.h"

namespace Nq {

// Challenge lists (each challenge the whole value of one WWW-Authenticate or Proxy-Authenticate header)
// by key: a URL's hostKey, or the proxy tunnel's own key. Lists are replaced, never removed.
class authCache {
public:
    // The one cache of the process, made on first use.
    static authCache& instance();

    // Copies of the stored list; empty when the key has none.
    stringList lookup(const url& server) const;
    stringList lookup(const std::string& key) const;
    void store(const std::string& key, const stringList& challenges);

private:
    authCache() = default;

    mutable mutex m_lock;
    std::map<std::string, stringList> m_challenges;
};

// Token n (from 0) of a header value. Tokens are runs of bytes other than blanks (space, tab) and commas;
// a double quote switches quoting on and off, blanks and commas inside quotes belong to the token, and
// the quotes stay in it. False when there are fewer than n + 1 tokens.
bool nthToken(const char* text, size_t n, std::string& token);
// The value of the first token that matchParam accepts.
bool paramValue(const char* text, const char* key, std::string& value, bool quoted);
// Whether the token is key (ASCII case ignored), '=' and at least one more byte. Unquoted, the value is
// the rest, quotes and all; quoted, the rest must be a double quote and text up to a closing quote inside
// the token, and the value is the text between them.
bool matchParam(const char* token, size_t length, const char* key, std::string& value, bool quoted);

} // namespace Nq
