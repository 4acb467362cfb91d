// HTTP authentication: the readers of challenge tokens and parameters.
#pragma once

#include <cstddef>
#include <string>

namespace Nq {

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
