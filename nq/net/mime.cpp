/*
 * Maps file extensions to content types, takes header values with parameters apart, and splits a
 * multipart form body into its parts. Header parsing rests on one quote-aware scan, so a separator
 * inside double quotes does not split a value. The multipart parser works in memory: it finds the
 * first boundary, then for each part reads header lines, data and the line end before the next
 * boundary. It uses the header splitter and the parameter parser on the way, and input that breaks
 * this order ends in invalid_input instead of a partial list.
 */
#include "nq/net/mime.h"

#include <cstring>
#include <string_view>

#include "nq/errors.h"
#include "nq/files.h"
#include "nq/numbers.h"
#include "nq/streams.h"

namespace Nq {

namespace {

// The first c in [begin, end) outside double quotes, or end.
const char* findUnquoted(const char* begin, const char* end, char c)
{
    // A quote that is never closed hides the rest of the range, so the result is then end. A
    // backslash has no special meaning.
    bool quoted = false;
    for (; begin != end; ++begin) {
        // Tested before the toggle, so a search for the quote character itself finds the first
        // one.
        if (*begin == c && !quoted)
            return begin;
        if (*begin == '"')
            quoted = !quoted;
    }
    return end;
}

std::string trimmed(const char* begin, const char* end)
{
    std::string text;
    assignTrimmed(text, begin, end);
    return text;
}

// Drops every double quote, not just an outer pair: "a"b gives ab.
std::string withoutQuotes(const char* begin, const char* end)
{
    std::string text;
    text.reserve(size_t(end - begin));
    for (; begin != end; ++begin)
        if (*begin != '"')
            text += *begin;
    return text;
}

} // namespace

// Adds to the table without clearing it; other extensions already there stay.
void mimeTypes(mimeTable& table)
{
    static const char* const defaults[][2] = {
        {".txt", "text/plain"},  {".html", "text/html"},  {".htm", "text/html"},   {".xml", "text/xml"},
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".png", "image/png"},   {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},   {".opus", "audio/opus"}, {".wav", "audio/wave"},  {".mp4", "audio/mp4"},
        {".m4a", "audio/mp4"},   {".m4a", "audio/x-m4a"},
    };
    for (const auto& entry : defaults)
        addMimeType(table, entry[0], entry[1]);
}

void addMimeType(mimeTable& table, const char* extension, const char* type)
{
    // Replaces an earlier entry, so of the two .m4a rows in mimeTypes the later one, audio/x-m4a,
    // remains.
    table[extension] = type;
}

// The result points into the table unless the fallback literal is returned, so it must not outlive
// a change to that entry.
const char* mimeTypeForExtension(const mimeTable& table, const char* path)
{
    const size_t offset = extensionOffset(std::string(path));
    const auto found = table.find(path + offset);
    return found == table.end() ? "application/octet-stream" : found->second.c_str();
}

// For form-data; name="a;b"; x the value is form-data, name maps to a;b and x to an empty text. A
// repeated name keeps its last value.
void parseHeaderParameters(const char* text, std::string& value, parameterMap& parameters)
{
    parameters.clear();
    const char* end = text + std::strlen(text);
    const char* semicolon = static_cast<const char*>(std::memchr(text, ';', size_t(end - text)));
    if (!semicolon) {
        value = trimmed(text, end);
        return;
    }
    value = trimmed(text, semicolon);

    // piece may equal end after a trailing semicolon; that empty piece has no name and adds
    // nothing. The step past pieceEnd then ends the loop.
    for (const char* piece = semicolon + 1; piece <= end;) {
        const char* pieceEnd = findUnquoted(piece, end, ';');
        const char* equals = findUnquoted(piece, pieceEnd, '=');
        std::string name = trimmed(piece, equals);
        if (equals != pieceEnd) {
            const char* valueBegin = equals + 1;
            const char* valueEnd = pieceEnd;
            trimRange(valueBegin, valueEnd);
            parameters[name] = withoutQuotes(valueBegin, valueEnd);
        } else if (!name.empty()) {
            parameters[name].clear();
        }
        piece = pieceEnd + 1;
    }
}

const char* findUnquoted(const char* text, char c)
{
    const char* end = text + std::strlen(text);
    const char* found = findUnquoted(text, end, c);
    return found == end ? nullptr : found;
}

std::string removeQuotes(const char* text)
{
    return withoutQuotes(text, text + std::strlen(text));
}

bool contentTypeMatches(const char* a, const char* b, bool allowX)
{
    std::string typeA, typeB;
    parameterMap parametersA, parametersB;
    parseHeaderParameters(a, typeA, parametersA);
    parseHeaderParameters(b, typeB, parametersB);
    // With allowX, audio/x-wav and audio/wav count as the same type.
    if (!equalsNoCase(typeA, typeB) &&
        !(allowX && equalsNoCase(stripXSubtype(typeA.c_str()), stripXSubtype(typeB.c_str()))))
        return false;
    return parametersContained(parametersB, parametersA);
}

bool hasXSubtype(const char* type)
{
    const char* slash = std::strchr(type, '/');
    // The tests run left to right, so a text ending at the slash is not read past its terminator.
    // Only a lower-case x counts.
    return slash && slash[1] == 'x' && slash[2] == '-';
}

std::string stripXSubtype(const char* type)
{
    const char* slash = std::strchr(type, '/');
    if (!slash || !hasXSubtype(type))
        return type;
    // Keeps the text through the slash and skips the two characters of the prefix.
    return std::string(type, slash + 1) + (slash + 3);
}

std::list<formPart_t> parseMultipartFormData(const void* data, size_t size, const char* boundary)
{
    static const size_t maxLineLength = 0x1000000;
    static const uint64_t maxPartSize = 0x4000000;

    const std::string delimiter = concat("--", boundary);
    const std::string closing = delimiter + "--";
    const std::string dataEnd = "\r\n" + delimiter;
    std::list<formPart_t> parts;
    streamInMemRef stream(data, size);
    stream.position = findBytes(data, size, delimiter);  // the preamble is skipped
    for (;;) {
        std::string line;
        const bool terminated = readLine(stream, line, maxLineLength);
        // Tested before the line end is required. A body of just the closing line gives an empty
        // list, and whatever follows that line is ignored.
        if (line == closing)
            break;  // also as the last line without line end
        if (!terminated || line != delimiter)
            throwDefault<invalid_input>();

        formPart_t part;
        bool hasLength = false;
        uint64_t length = 0;
        // An empty line ends the part's headers. Names arrive in lower case from splitHeaderLine,
        // so plain comparisons suffice; other headers are ignored.
        for (std::string header; !(header = readLineExact(stream, maxLineLength)).empty();) {
            const auto field = splitHeaderLine(header);
            if (field.first == "content-length") {
                length = parseUInt64(field.second);
                hasLength = true;
            } else if (field.first == "content-type") {
                part.contentType = field.second;
            } else if (field.first == "content-disposition") {
                std::string disposition;
                parameterMap parameters;
                parseHeaderParameters(field.second.c_str(), disposition, parameters);
                if (disposition != "form-data")
                    throwDefault<invalid_input>();
                const auto name = parameters.find("name");
                if (name != parameters.end())
                    part.name = name->second;
                const auto filename = parameters.find("filename");
                if (filename != parameters.end())
                    part.filename = filename->second;
            }
        }
        // Without a Content-Length the data runs to the next CRLF plus delimiter, counted from the
        // current position: abc before it gives length 3. With one, the data may itself contain
        // the delimiter.
        if (!hasLength)
            length = findBytes(stream.data + stream.position, stream.size - stream.position, dataEnd);
        else if (length > maxPartSize)
            throwDefault<invalid_input>();
        part.data = readExactBytes(stream, size_t(length));
        // The CRLF after the data belongs to the boundary and is consumed here, leaving the stream
        // at the next delimiter line.
        if (!readLineExact(stream, maxLineLength).empty())
            throwDefault<invalid_input>();
        parts.push_back(std::move(part));
    }
    return parts;
}

// Blanks are skipped only right after the colon; those before it stay in the name and trailing
// ones in the value.
std::pair<std::string, std::string> splitHeaderLine(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        throwDefault<invalid_input>();
    std::string name = line.substr(0, colon);
    for (char& c : name)
        c = toLowerAscii(c);
    size_t valueBegin = colon + 1;
    while (valueBegin < line.size() && (line[valueBegin] == ' ' || line[valueBegin] == '\t'))
        ++valueBegin;
    return {std::move(name), line.substr(valueBegin)};
}

// The offset counts from data, and a missing pattern throws, so callers need no check of the
// result. Zero bytes in the data are ordinary content.
size_t findBytes(const void* data, size_t size, const std::string& pattern)
{
    const std::string_view bytes(static_cast<const char*>(data), size);
    const size_t offset = bytes.find(pattern);
    if (offset == std::string_view::npos)
        throwDefault<invalid_input>();
    return offset;
}

} // namespace Nq
