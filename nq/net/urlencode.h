// Percent-decoding, the percent and form encoders, query strings and parameter maps. Everything works on
// bytes (UTF-8 in practice); bytes beyond ASCII are only ever escaped. The encoders write upper-case
// hexadecimal digits; the decoder reads both cases.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "xtoolkit/xstring.h"

namespace Nq {

// Name to value, names ordered byte for byte; storing a name again replaces its value.
typedef std::map<std::string, std::string> parameterMap;

// ASCII letters, digits, '_', '-', '.', '~'.
bool isUnreservedChar(char c);

// '+' becomes a blank and '%' with two hexadecimal digits that byte; a '%' without two digits, or with
// the value 0 ("%00"), stays as it is, and so does every other byte. Never fails. The length form reads
// exactly that many bytes.
std::string percentDecode(const char* text);
std::string percentDecode(const char* text, size_t length);

// ASCII letters, digits and the bytes of extra unchanged, every other byte "%XX" (a blank "%20").
std::string percentEncode(const char* text, const char* extra);
// percentEncode keeping "_-!.~'()*".
std::string percentEncodeComponent(const char* text);
// percentEncode keeping "_-!.~'()*/".
std::string percentEncodePath(const char* text);
inline std::string percentEncodePath(const std::string& text)
{
    return percentEncodePath(text.c_str());
}

// Form encoding: a blank becomes '+', every byte not kept "%XX". formEncodeText keeps letters, digits,
// '-' and '.'; formEncodeAppend and formEncode keep the unreserved characters and append to out.
std::string formEncodeText(const char* text);
void formEncodeAppend(std::string& out, const char* text);
void formEncode(std::string& out, const void* data, size_t length);

// The text as UTF-8 with every byte but ASCII letters and digits as "%XX" (a blank too).
XString urlEncodeWide(const wchar_t* text);
// Replaces every '@' and blank by '+' and, when asked, every '&' by "&amp;".
void plusEscape(XString& text, bool escapeAmpersands);

// One query piece: split at its first '=', name and value each percent-decoded; without '=' the decoded
// piece is a name with an empty value.
void parseQueryParameter(parameterMap& parameters, const char* piece, size_t length);
// The text from start cut at every '&'; empty pieces are skipped. The map is not emptied first.
void parseQuery(parameterMap& parameters, const char* text, size_t start = 0);
// Empties the map; splits the target at its first '?' into the path and the parsed query (the path is the
// whole target without one).
void splitPathQuery(std::string& path, parameterMap& parameters, const char* target);
// Whether every name of a is in b with a byte-identical value (b may have more).
bool parametersContained(const parameterMap& a, const parameterMap& b);

} // namespace Nq
