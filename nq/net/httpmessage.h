// A reader of HTTP/1.x messages from any stream: the request or status line, the header lines, and the
// body with a length or chunked, each bounded by the caller's limits. It stands apart from the client
// request and shares nothing with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nq/net/urlencode.h"
#include "nq/streams.h"
#include "nq/text.h"

namespace Nq {

// Header names (ASCII case ignored) to values.
typedef std::map<std::string, std::string, lessNoCase> httpHeaderMap;

// What request and reply heads share.
struct httpHead_t {
    // All ones when the message gave no Content-Length.
    static constexpr uint64_t noLength = ~uint64_t(0);

    uint64_t contentLength = noLength;
    // Every header but Content-Length; a repeated name keeps its last value.
    httpHeaderMap headers;
    std::string version;

    void setHeader(const std::string& name, const std::string& value);
    // The value, or null when the head has no such header.
    const char* header(const char* name) const;

    // The body: chunked when Transfer-Encoding says so, else exactly contentLength bytes (invalid_input
    // when the stream ends first); nothing without a length. A length or chunked total above limit throws
    // invalid_input before the bytes beyond it are read.
    void readBody(streamIn& stream, std::vector<uint8_t>& body, size_t limit) const;
};

struct httpReplyHead_t : httpHead_t {
    std::string reason;
    uint32_t code = 0;

    // The status line, then the header lines. The head is emptied first; when an exception leaves it
    // may be partly filled.
    void read(streamIn& stream, size_t maxLine, size_t maxHeaders);
    // Whether the connection stays open after this reply: before HTTP/1.1 only with "Connection:
    // keep-alive", from HTTP/1.1 on unless "Connection: close".
    bool keepAlive() const;
};

struct httpRequestHead_t : httpHead_t {
    std::string method;
    std::string target;

    // The request line, then the header lines; false, with nothing else read, when the stream ends
    // before the first line end. The head is emptied first.
    bool read(streamIn& stream, size_t maxLine, size_t maxHeaders);
    // The target's path and its parsed query (splitPathQuery).
    void splitPathQuery(std::string& path, parameterMap& parameters) const;
};

// Header lines up to the empty line into the head. A line longer than maxLine, more than maxHeaders
// lines, a line without colon, a second or malformed Content-Length, and the end of the stream before
// the empty line throw invalid_input. The aborter is checked before every line.
void parseHeaderLines(httpHead_t& head, streamIn& stream, size_t maxLine, size_t maxHeaders);

// A chunked body (the 0 chunk ends it; trailer fields are refused) into body, which is emptied first.
// Broken framing and a total above limit throw invalid_input, a size beyond 64 bits overflow.
void readChunkedBody(streamIn& stream, std::vector<uint8_t>& body, size_t limit);

} // namespace Nq
