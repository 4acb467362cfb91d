// An http or https resource read as a seekable file, and the ICY stream metadata of internet radio: the
// metadata blocks taken out of the audio bytes and turned into tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nq/streams.h"

namespace Nq {

struct icyOptions_t {
    // The code page of metadata text that is not valid UTF-8.
    uint32_t codePage = 1252;
    // Ask for metadata only on requests that use no proxy.
    bool directOnly = false;
};

// The metadata state of one stream: the reply's station tags and the blocks between the audio bytes.
struct icyMetadata_t {
    icyOptions_t options;
    // Audio bytes between two metadata blocks; 0 when the reply has none.
    int32_t metaint = 0;
    // Audio bytes since the last metadata point.
    uint64_t posInBlock = 0;
    // The last block's text and a NUL.
    std::vector<uint8_t> metadata;
    // A block arrived that parse has not seen.
    bool changed = false;
    // audioBytes when the last block arrived.
    uint64_t lastMetaPosition = 0;
    // Audio bytes delivered since the last reply.
    uint64_t audioBytes = 0;
    // The station's tags from the reply headers ("title", "genre", "url", "bitrate", "samplerate",
    // "server").
    stringMap tags;
    std::string lastTitle;
    std::string lastUrl;

    icyMetadata_t() = default;
    explicit icyMetadata_t(const icyOptions_t& o) : options(o) {}

    // Starts over for a new reply: metaint from its "icy-metaint" header, the station tags from the
    // others. findHeader gives a header's value and true, or false when the reply has none. Returns
    // whether the reply carries metadata blocks.
    bool startReply(const std::function<bool(const char* name, std::string& value)>& findHeader);

    // Up to length audio bytes from a stream that carries metadata blocks, the blocks taken out. Ends
    // early when a read of the stream (readSomeWait with useReadSome, else read) brings fewer bytes than
    // asked, or the stream ends at a block. The aborter is checked before every piece.
    size_t read(streamIn& stream, void* buffer, size_t length, bool useReadSome);

    // The item tags of a new block: "TITLE" and "ARTIST" (split at the first " - "), "URL". False, with
    // tags untouched, when no block came since the last call; false, with tags emptied, when the block
    // repeats the last title and URL. position is the audio byte count at which the block arrived.
    bool parse(stringMap& tags, uint64_t& position);

    // The station tags into tags; false when the reply gave none.
    bool getTags(stringMap& tags) const;
};

} // namespace Nq
