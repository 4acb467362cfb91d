#include "nq/net/filehttp.h"

#include <algorithm>
#include <cstring>

#include "nq/encoding.h"
#include "nq/errors.h"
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
    if (end == digits)
        return 0;
    try {
        return parseInt(text.data(), end);
    } catch (const overflow&) {
        return 0;
    }
}

} // namespace

bool icyMetadata_t::startReply(const std::function<bool(const char* name, std::string& value)>& findHeader)
{
    static const char* const stationTags[][2] = {
        {"icy-name", "title"}, {"icy-genre", "genre"},     {"icy-url", "url"},
        {"icy-br", "bitrate"}, {"icy-sr", "samplerate"}, {"server", "server"},
    };
    tags.clear();
    lastTitle.clear();
    lastUrl.clear();
    std::string value;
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
        const size_t wanted = size_t(std::min<uint64_t>(uint64_t(metaint) - posInBlock, length));
        if (wanted > 0) {
            const size_t got = readPiece(out + total, wanted);
            posInBlock += got;
            audioBytes += got;
            total += got;
            length -= got;
            if (got < wanted)
                break;
        }
        if (posInBlock == uint64_t(metaint)) {
            posInBlock = 0;
            uint8_t blocks;
            if (readPiece(&blocks, 1) != 1)
                break;
            if (blocks > 0) {
                const size_t size = size_t(blocks) * 16;
                metadata.resize(size + 1);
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
    changed = false;
    const char* bytes = reinterpret_cast<const char*>(metadata.data());
    // The text ends at the first NUL: blocks are padded with them.
    const std::string text = decodeText(options.codePage, bytes, strnlen(bytes, metadata.size()));
    std::string title, url;
    size_t at = 0;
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
    if (separator != std::string::npos && separator > 0) {
        std::string artist = title.substr(0, separator);
        std::string rest = title.substr(separator + 3);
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
    for (const auto& tag : tags)
        stationTags[tag.first] = tag.second;
    return true;
}

} // namespace Nq
