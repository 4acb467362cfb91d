// Media types: the extension table, header values with ";"-separated parameters, content-type
// comparison (optionally treating "x-" subtypes as plain ones), and multipart/form-data bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nq/net/urlencode.h"
#include "nq/text.h"

namespace Nq {

// One field of a form: the request sends them, the multipart parser returns them. A part with a file
// name or a content type is a file part.
struct formPart_t {
    std::string name;
    std::string filename;
    std::string contentType;
    std::vector<uint8_t> data;
};

// Extension with its dot (ASCII case ignored) to media type.
typedef std::map<std::string, std::string, lessNoCase> mimeTable;

// Adds the default entries (".txt" text/plain ... ".m4a" audio/x-m4a).
void mimeTypes(mimeTable& table);
// Sets the type of an extension, replacing an earlier one.
void addMimeType(mimeTable& table, const char* extension, const char* type);

// The type of the path's extension (from extensionOffset, dot included; only '\' separates folders), ASCII
// case ignored; "application/octet-stream" when the table has none. Points into the table or at that text.
const char* mimeTypeForExtension(const mimeTable& table, const char* path);

// The value before the first ';' and the parameters after it, both trimmed. Parameters are cut at ';'
// outside double quotes, name and value at the first '=' outside them; every quote is removed from the
// value, a piece without '=' is a name with an empty value, and empty pieces are skipped. A later name
// replaces an earlier one. The map is emptied first.
void parseHeaderParameters(const char* text, std::string& value, parameterMap& parameters);
// The first c outside double quotes (each quote switches quoting on or off), or null.
const char* findUnquoted(const char* text, char c);
// The text without its double quotes.
std::string removeQuotes(const char* text);

// Whether a and b have the same type (ASCII case ignored; with allowX also after stripXSubtype of both)
// and every parameter of b is in a with the same value (a may have more).
bool contentTypeMatches(const char* a, const char* b, bool allowX);
// Whether the subtype begins with "x-".
bool hasXSubtype(const char* type);
// The type with its subtype's leading "x-" removed ("audio/x-m4a" gives "audio/m4a").
std::string stripXSubtype(const char* type);

// The parts of a multipart/form-data body. Each part starts with the line "--" boundary; its header lines
// give content-length (at most 64 MiB), content-type and content-disposition, which must be "form-data"
// and may name the part and its file. Without a length the data runs up to CRLF "--" boundary. The line
// "--" boundary "--" ends the body. Malformed bodies throw invalid_input, a length beyond 64 bits
// overflow.
std::list<formPart_t> parseMultipartFormData(const void* data, size_t size, const char* boundary);

// {name in lower case, value after the colon and the blanks after it}; a line without colon throws
// invalid_input.
std::pair<std::string, std::string> splitHeaderLine(const std::string& line);
// The offset of the first complete occurrence of the pattern; none (or a pattern longer than the data)
// throws invalid_input.
size_t findBytes(const void* data, size_t size, const std::string& pattern);

} // namespace Nq
