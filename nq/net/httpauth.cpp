#include "nq/net/httpauth.h"

#include <cstring>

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
        for (; *p && (quoted || !isTokenSeparator(*p)); ++p)
            if (*p == '"')
                quoted = !quoted;
        if (visit(begin, size_t(p - begin)))
            return true;
    }
}

} // namespace

bool nthToken(const char* text, size_t n, std::string& token)
{
    return forEachToken(text, [&](const char* begin, size_t length) {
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
    const char* close = static_cast<const char*>(std::memchr(rest + 1, '"', size_t(end - rest - 1)));
    if (!close)
        return false;
    value.assign(rest + 1, close);
    return true;
}

} // namespace Nq
