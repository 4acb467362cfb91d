/*
 * Reads an HTTP resource through a position that survives reconnects, and strips ICY metadata
 * blocks from the body on the way. Reads and skips of the body go through readStep, which picks
 * the metadata reader or the plain request, so position counts bytes without the blocks. New
 * connections go through requestAt, which refreshes the reply state before body bytes are read.
 * Connection attempts run inside runWithRetry and may therefore be repeated from any point. For
 * metadata, startReply resets the counters, read collects a block and raises changed, and parse
 * consumes it.
 */
#include "nq/net/filehttp.h"

#include <algorithm>
#include <cstring>

#include "nq/encoding.h"
#include "nq/errors.h"
#include "nq/net/netaddress.h"
#include "nq/numbers.h"
#include "nq/text.h"
#include "nq/threads.h"

namespace Nq {

namespace {

// The signed decimal number at the start of the text; 0 when there is none or it does not fit.
int32_t numberPrefix(const std::string& text)
{
    size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    const size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // A lone sign or no digit at all ends here, so parseInt is given at least one digit; "8192 x"
    // passes on just "8192".
    if (end == digits)
        return 0;
    try {
        return parseInt(text.data(), end);
    } catch (const overflow&) {
        return 0;
    }
}

// The first byte of a "bytes FIRST-LAST/SIZE" Content-Range value; false when it has another form.
bool rangeStart(const std::string& value, uint64_t& first)
{
    if (!startsWithNoCase(value, std::string("bytes ")))
        return false;
    size_t at = 6;
    while (at < value.size() && value[at] == ' ')
        ++at;
    const size_t dash = value.find('-', at);
    if (dash == std::string::npos || dash == at)
        return false;
    try {
        first = parseUInt64(value.data() + at, dash - at);
    } catch (const invalid_input&) {
        return false;
    } catch (const overflow&) {
        return false;
    }
    return true;
}

} // namespace

bool icyMetadata_t::startReply(const std::function<bool(const char* name, std::string& value)>& findHeader)
{
    static const char* const stationTags[][2] = {
        {"icy-name", "title"}, {"icy-genre", "genre"},     {"icy-url", "url"},
        {"icy-br", "bitrate"}, {"icy-sr", "samplerate"}, {"server", "server"},
    };
    tags.clear();
    // Forgetting the last title and URL makes parse report the first block of a new reply even if
    // it repeats the one before the reconnect.
    lastTitle.clear();
    lastUrl.clear();
    std::string value;
    // A header without a usable number gives 0, and a negative number is kept; both make read pass
    // the bytes through unchanged.
    metaint = findHeader("icy-metaint", value) ? numberPrefix(value) : 0;
    for (const auto& tag : stationTags) {
        value.clear();
        if (findHeader(tag[0], value) && !value.empty())
            tags[tag[1]] = value;
    }
    metadata.clear();
    posInBlock = 0;
    lastMetaPosition = 0;
    audioBytes = 0;
    changed = false;
    return metaint > 0;
}

size_t icyMetadata_t::read(streamIn& stream, void* buffer, size_t length, bool useReadSome)
{
    if (length == 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const auto readPiece = [&](void* target, size_t count) {
        return useReadSome ? stream.readSomeWait(target, count) : stream.read(target, count);
    };
    if (metaint <= 0)
        return readPiece(buffer, length);
    size_t total = 0;
    while (length > 0) {
        checkAbort();
        // Stops at the next metadata point or at the end of the buffer. With metaint 8192,
        // posInBlock 8000 and length 1000 the first piece is 192 bytes, then the block is taken
        // out, then 808 bytes follow. posInBlock is below metaint here, so the subtraction cannot
        // wrap.
        const size_t wanted = size_t(std::min<uint64_t>(uint64_t(metaint) - posInBlock, length));
        if (wanted > 0) {
            const size_t got = readPiece(out + total, wanted);
            posInBlock += got;
            audioBytes += got;
            total += got;
            length -= got;
            // A short piece ends the call, so audio already in the buffer is returned instead of
            // waiting for more.
            if (got < wanted)
                break;
        }
        // This runs even when the buffer has just been filled, so a block due at that point is
        // consumed before returning and the next call starts on audio.
        if (posInBlock == uint64_t(metaint)) {
            posInBlock = 0;
            uint8_t blocks;
            if (readPiece(&blocks, 1) != 1)
                break;
            // The length byte counts units of 16 bytes: 2 announces 32 bytes of text. Zero means
            // no news, and the previous text stays.
            if (blocks > 0) {
                const size_t size = size_t(blocks) * 16;
                metadata.resize(size + 1);
                // Uses read whatever useReadSome says: part of a block left in the stream would
                // later be taken for audio.
                const size_t got = stream.read(metadata.data(), size);
                metadata[got] = 0;
                if (got < size)
                    break;
                changed = true;
                lastMetaPosition = audioBytes;
            }
        }
    }
    return total;
}

bool icyMetadata_t::parse(stringMap& itemTags, uint64_t& position)
{
    if (!changed)
        return false;
    // Cleared before parsing, so each block is examined once, even when it turns out to hold
    // nothing new.
    changed = false;
    const char* bytes = reinterpret_cast<const char*>(metadata.data());
    // The text ends at the first NUL: blocks are padded with them.
    const std::string text = decodeText(options.codePage, bytes, strnlen(bytes, metadata.size()));
    std::string title, url;
    size_t at = 0;
    // Walks over pairs such as StreamTitle='A - B';StreamUrl=''; where a value ends at the quote
    // and semicolon together, so an apostrophe inside a title does not cut it. A value without
    // that ending runs to the end of the text and is the last one. Unknown keys are skipped.
    for (;;) {
        const size_t keyEnd = text.find("='", at);
        if (keyEnd == std::string::npos)
            break;
        const size_t valueStart = keyEnd + 2;
        const size_t valueEnd = text.find("';", valueStart);
        const std::string value = text.substr(valueStart, valueEnd == std::string::npos ? std::string::npos
                                                                                       : valueEnd - valueStart);
        const char* key = text.data() + at;
        const size_t keyLength = keyEnd - at;
        if (equalsNoCase(key, keyLength, "streamtitle", 11))
            title = value;
        else if (equalsNoCase(key, keyLength, "streamurl", 9))
            url = value;
        if (valueEnd == std::string::npos)
            break;
        at = valueEnd + 2;
    }
    itemTags.clear();
    if (title == lastTitle && url == lastUrl)
        return false;
    lastTitle = title;
    lastUrl = url;
    if (!url.empty())
        itemTags["URL"] = url;
    const size_t separator = title.find(" - ");
    // "A - B" has the separator at 1, giving artist "A" and, from index 4, title "B". A title that
    // begins with the separator has no artist and is kept whole as TITLE.
    if (separator != std::string::npos && separator > 0) {
        std::string artist = title.substr(0, separator);
        std::string rest = title.substr(separator + 3);
        // When nothing but blanks is left, npos + 1 wraps to 0 and the whole artist is erased; the
        // min below does the same for the title.
        artist.erase(artist.find_last_not_of(' ') + 1);
        rest.erase(0, std::min(rest.find_first_not_of(' '), rest.size()));
        if (!artist.empty())
            itemTags["ARTIST"] = artist;
        if (!rest.empty())
            itemTags["TITLE"] = rest;
    } else if (!title.empty()) {
        itemTags["TITLE"] = title;
    }
    position = lastMetaPosition;
    return true;
}

bool icyMetadata_t::getTags(stringMap& stationTags) const
{
    if (tags.empty())
        return false;
    // Merges into the caller's map: entries under other names stay.
    for (const auto& tag : tags)
        stationTags[tag.first] = tag.second;
    return true;
}

void icyMetadata_t::addRequestHeader(httpRequest& request) const
{
    if (options.directOnly)
        request.addDirectHeader("Icy-MetaData:1");
    else
        request.addHeader("Icy-MetaData:1");
}

// ---- fileHttp ----

fileHttp::fileHttp() : request(newRequest()) {}

std::unique_ptr<httpRequest> fileHttp::newRequest()
{
    std::unique_ptr<httpRequest> created(new httpRequest);
    created->stream.setTimeout(10.0);
    return created;
}

void fileHttp::open(const char* resourceUrl, const char* requestMethod)
{
    url = resourceUrl;
    method = requestMethod;
    // Makes the first reply of this resource decide seekable anew.
    replyInfoRead = false;
    seekable = false;
    size = unknown;
    runWithRetry([this] { requestAt(0); });
    // Taken once, from the request for the whole resource; later ranged requests leave it alone.
    size = request->contentLength();
}

void fileHttp::enableIcyMetadata(const icyOptions_t& options)
{
    // A second call changes nothing, not even the options, so the header line is added to the
    // request just once.
    if (icy)
        return;
    icy.reset(new icyMetadata_t(options));
    icy->addRequestHeader(*request);
}

void fileHttp::requestAt(uint64_t offset)
{
    if (offset > uint64_t(INT64_MAX))
        throwDefault<invalid_input>();
    // Offset 0 is sent as -1, which asks for the whole body without a range.
    request->execute(url.c_str(), method.c_str(), offset == 0 ? -1 : int64_t(offset), -1);
    position = offset;
    // Must come before discard below: readStep needs icyActive and the metadata counters to belong
    // to this reply.
    readReplyInfo();
    if (offset == 0)
        return;
    // The bytes must start at the offset: a range elsewhere is refused, a whole body is read up to it.
    if (request->statusCode == 206) {
        std::string range;
        uint64_t first = 0;
        if (!request->findHeader("content-range", range) || !rangeStart(range, first) || first != offset)
            throwDefault<httpRequest::invalid_reply>();
    } else if (request->statusCode == 200) {
        // A 200 body starts at byte 0 although an offset was asked for, so position is put back
        // and discard brings it forward to the offset.
        position = 0;
        discard(offset);
    } else {
        throwDefault<httpRequest::invalid_reply>();
    }
}

void fileHttp::readReplyInfo()
{
    if (!replyInfoRead) {
        replyInfoRead = true;
        seekable = request->isSeekable();
    }
    lastModified = request->lastModified();
    icyActive = false;
    if (icy)
        icyActive = readIcyHeaders();
}

bool fileHttp::readIcyHeaders()
{
    return icy->startReply([this](const char* name, std::string& value) { return request->findHeader(name, value); });
}

void fileHttp::runWithRetry(const std::function<void()>& function)
{
    // The function may run several times, so it must not depend on state that a failed run has
    // changed.
    retryUntil(retrySeconds, function, [this] { request->dropConnection(); });
}

size_t fileHttp::read(void* buffer, size_t length)
{
    return readLoop(*this, buffer, length);
}

size_t fileHttp::readSomeWait(void* buffer, size_t length)
{
    // With size 5000 and position 4900 a read of 1000 becomes 100. At the end it becomes 0 and
    // returns before the connection is looked at, which matters because seeking to the end drops
    // the connection.
    if (size != unknown)
        length = size_t(std::min<uint64_t>(length, position < size ? size - position : 0));
    if (length == 0)
        return 0;
    if (!request->stream.isOpen())
        throwDefault<network_error>();
    length = std::min(length, maxReadStep);
    size_t n = readStep(buffer, length);
    // With an unknown size, zero bytes simply mean the end of the file.
    if (n == 0 && size != unknown && position < size) {
        // The connection ended early: what cannot be asked for again is lost.
        if (!seekable)
            throwDefault<network_error>();
        // Dropped before seekTo, which would otherwise find the open stream already at the wanted
        // position and send no request.
        request->dropConnection();
        // A copy, because requestAt changes position and a failed attempt may leave it elsewhere.
        const uint64_t at = position;
        runWithRetry([this, at] { seekTo(at); });
        n = readStep(buffer, length);
        // A new connection that brings nothing either would only loop.
        if (n == 0)
            throwDefault<network_error>();
    }
    position += n;
    return n;
}

size_t fileHttp::readStep(void* buffer, size_t length)
{
    if (icyActive)
        return icy->read(*request, buffer, length, true);
    return request->readSomeWait(buffer, length);
}

void fileHttp::checkSeek(uint64_t pos) const
{
    if (url.empty() || !seekable || (size != unknown && pos > size))
        throwDefault<invalid_input>();
}

void fileHttp::seek(uint64_t pos)
{
    // Staying in place on an open connection is allowed even when the resource is not seekable.
    if (request->stream.isOpen() && pos == position)
        return;
    // Refusals are no failures of the server: they are not tried again.
    checkSeek(pos);
    runWithRetry([this, pos] { seekTo(pos); });
}

void fileHttp::seekTo(uint64_t pos)
{
    checkSeek(pos);
    // No request is sent for an empty rest; reads at this position return 0 without needing a
    // connection.
    if (pos == size) {
        request->dropConnection();
        position = pos;
        return;
    }
    // From position 1000, a seek to 11000 skips 10000 bytes on the open connection, while one to
    // 30000 exceeds maxReadAhead and sends a request, as does any step back. Testing position <=
    // pos first keeps the subtraction from wrapping.
    if (request->stream.isOpen() && position <= pos && pos - position <= maxReadAhead) {
        discard(pos - position);
        return;
    }
    requestAt(pos);
}

void fileHttp::discard(uint64_t count)
{
    uint8_t scratch[maxReadStep];
    while (count > 0) {
        checkAbort();
        // Goes through readStep so that metadata blocks in the skipped part are taken out and not
        // counted.
        const size_t n = readStep(scratch, size_t(std::min<uint64_t>(count, sizeof scratch)));
        if (n == 0)
            throwDefault<invalid_input>();
        position += n;
        count -= n;
    }
}

uint64_t fileHttp::getSize()
{
    if (size == unknown)
        throwDefault<invalid_input>();
    return size;
}

bool fileHttp::queryProperty(std::string& value, const char* name)
{
    return request->findHeader(name, value);
}

} // namespace Nq
