/*
 * Reads HTTP messages from a streamIn line by line. A head's read empties the object, splits the
 * first line at blanks into its fields and lets parseHeaderLines fill the header map and
 * contentLength up to the empty line. The body is then still in the stream, so readBody has to
 * follow on that same stream; it chooses between chunked framing and a plain length by what the
 * head stored. Limits are tested before the bytes they bound are stored.
 */
#include "nq/net/httpmessage.h"

#include <algorithm>
#include <string_view>

#include "nq/errors.h"
#include "nq/numbers.h"
#include "nq/threads.h"

namespace Nq {

namespace {

// The longest chunk-size line.
constexpr size_t chunkLineLimit = 4096;
// Bytes of a body that one read takes at most, so that a size the sender only claims costs no memory.
constexpr size_t bodyPiece = 65536;

// The words of a line between blanks; runs of blanks separate like one.
std::vector<std::string_view> blankSeparated(const std::string& line)
{
    // The words are views into line, so the caller must leave line unchanged while it uses them.
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(line.find(' ', at), line.size());
        words.emplace_back(line.data() + at, end - at);
        at = end;
    }
    return words;
}

// A line that must end with LF.
void readWholeLine(streamIn& stream, std::string& line, size_t maxLine)
{
    if (!readLine(stream, line, maxLine))
        throwDefault<invalid_input>();
}

// Appends exactly count bytes, in pieces.
void appendExact(streamIn& stream, std::vector<uint8_t>& body, uint64_t count)
{
    // The body grows by one piece after the last has arrived: 150000 bytes come as 65536, 65536
    // and 18928.
    while (count > 0) {
        const size_t piece = size_t(std::min<uint64_t>(count, bodyPiece));
        const size_t have = body.size();
        body.resize(have + piece);
        stream.readExact(body.data() + have, piece);
        count -= piece;
    }
}

} // namespace

void httpHead_t::setHeader(const std::string& name, const std::string& value)
{
    headers[name] = value;
}

const char* httpHead_t::header(const char* name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? nullptr : found->second.c_str();
}

void httpHead_t::readBody(streamIn& stream, std::vector<uint8_t>& body, size_t limit) const
{
    const char* coding = header("transfer-encoding");
    // Chunked framing is tested first, so a Content-Length in the same head has no effect on the
    // body.
    if (coding && equalsNoCase(coding, "chunked")) {
        readChunkedBody(stream, body, limit);
        return;
    }
    body.clear();
    if (contentLength == 0 || contentLength == noLength)
        return;
    // Past this test the length fits limit, which is a size_t, so the cast below loses nothing.
    if (contentLength > limit)
        throwDefault<invalid_input>();
    // readAll grows the body as bytes arrive; a stream that ends first leaves it short.
    readAll(stream, body, size_t(contentLength));
    if (body.size() != contentLength)
        throwDefault<invalid_input>();
}

void httpReplyHead_t::read(streamIn& stream, size_t maxLine, size_t maxHeaders)
{
    *this = httpReplyHead_t();
    std::string line;
    readWholeLine(stream, line, maxLine);
    const std::vector<std::string_view> words = blankSeparated(line);
    // Version and code are required; the reason may be missing and then stays empty.
    if (words.size() < 2)
        throwDefault<invalid_input>();
    version = words[0];
    code = parseUInt(words[1].data(), words[1].size());
    // The reason was split along with the rest and is joined with single blanks: "HTTP/1.1 404 Not
    // Found" gives "Not Found".
    for (size_t i = 2; i < words.size(); ++i) {
        if (i > 2)
            reason += ' ';
        reason += words[i];
    }
    parseHeaderLines(*this, stream, maxLine, maxHeaders);
}

bool httpReplyHead_t::keepAlive() const
{
    const char* connection = header("connection");
    if (compare(version, "HTTP/1.1") < 0)
        return connection && equalsNoCase(connection, "keep-alive");
    return !(connection && equalsNoCase(connection, "close"));
}

bool httpRequestHead_t::read(streamIn& stream, size_t maxLine, size_t maxHeaders)
{
    *this = httpRequestHead_t();
    std::string line;
    if (!readLine(stream, line, maxLine))
        return false;
    const std::vector<std::string_view> words = blankSeparated(line);
    // A target with a raw blank in it makes four words and is refused.
    if (words.size() != 3)
        throwDefault<invalid_input>();
    method = words[0];
    target = words[1];
    version = words[2];
    parseHeaderLines(*this, stream, maxLine, maxHeaders);
    return true;
}

void httpRequestHead_t::splitPathQuery(std::string& path, parameterMap& parameters) const
{
    Nq::splitPathQuery(path, parameters, target.c_str());
}

void parseHeaderLines(httpHead_t& head, streamIn& stream, size_t maxLine, size_t maxHeaders)
{
    checkAbort();
    std::string line;
    size_t count = 0;
    for (;;) {
        readWholeLine(stream, line, maxLine);
        checkAbort();
        if (line.empty())
            return;
        // Content-Length lines and repeated names count too; with a limit of 10, the eleventh line
        // throws.
        if (++count > maxHeaders)
            throwDefault<invalid_input>();
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            throwDefault<invalid_input>();
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ')
            ++valueStart;
        const char* value = line.data() + valueStart;
        const size_t valueLength = line.size() - valueStart;
        if (equalsNoCase(line.data(), colon, "content-length", 14)) {
            // Digits only: an empty value is no length either.
            if (head.contentLength != httpHead_t::noLength || valueLength == 0)
                throwDefault<invalid_input>();
            const uint64_t length = parseUInt64(value, valueLength);
            // All ones is the mark for a missing length, so 18446744073709551615 in the message
            // would read as no length.
            if (length == httpHead_t::noLength)
                throwDefault<invalid_input>();
            head.contentLength = length;
            continue;
        }
        head.setHeader(line.substr(0, colon), std::string(value, valueLength));
    }
}

void readChunkedBody(streamIn& stream, std::vector<uint8_t>& body, size_t limit)
{
    body.clear();
    checkAbort();
    std::string line;
    for (;;) {
        readWholeLine(stream, line, chunkLineLimit);
        // Earlier chunks passed the test below, so limit - body.size() cannot wrap. With a limit
        // of 100 and 60 bytes held, a size of 40 passes and 41 throws.
        const uint64_t size = parseHex64(line);
        // An empty size line is no chunk size.
        if (line.empty() || size > limit - body.size())
            throwDefault<invalid_input>();
        appendExact(stream, body, size);
        char end[2];
        // After data this is the line end that closes the chunk. After the 0 chunk it is the final
        // empty line, so the first bytes of a trailer field fail here.
        stream.readExact(end, 2);
        if (end[0] != '\r' || end[1] != '\n')
            throwDefault<invalid_input>();
        if (size == 0)
            return;
        checkAbort();
    }
}

} // namespace Nq
