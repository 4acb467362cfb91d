// An http or https resource read as a seekable file, and the ICY stream metadata of internet radio: the
// metadata blocks taken out of the audio bytes and turned into tags.
//
//     auto file = std::make_shared<Nq::fileHttp>();
//     file->open("http://example.test/a.mp3", "GET");
//     file->seek(1000);
//     size_t n = file->read(buffer, sizeof buffer);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nq/net/httprequest.h"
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

    // "Icy-MetaData:1" among the request's header lines: only for requests without proxy with
    // options.directOnly.
    void addRequestHeader(httpRequest& request) const;
};

// One http or https resource as a read-only file. Requests that fail are tried again for retrySeconds
// with growing pauses; seeks send ranged requests or read ahead on the open connection; a connection
// that ends before the known size is opened again at the position. One thread at a time; the thread's
// aborter ends waits and pauses.
class fileHttp final : public fileIn {
public:
    // The longest read that goes to the network at once, and the longest seek forward that reads ahead.
    static constexpr size_t maxReadStep = 4096;
    static constexpr uint64_t maxReadAhead = 16384;
    static constexpr uint64_t unknown = ~uint64_t(0);

    std::unique_ptr<httpRequest> request;
    // The window of retries (seconds from the first try).
    double retrySeconds = 10.0;
    uint64_t position = unknown;
    // unknown when the server gave no length.
    uint64_t size = unknown;
    std::string url;
    std::string method;
    std::unique_ptr<icyMetadata_t> icy;
    // The last reply carries metadata blocks.
    bool icyActive = false;
    // The first reply allowed ranged requests.
    bool seekable = false;
    // The last reply's modification time (FILETIME value; 0 without one).
    uint64_t lastModified = 0;
    bool replyInfoRead = false;

    fileHttp();
    ~fileHttp() = default;
    fileHttp(const fileHttp&) = delete;
    fileHttp& operator=(const fileHttp&) = delete;

    // A request with a network time-out of 10 s.
    static std::unique_ptr<httpRequest> newRequest();

    // The first request (with retries); size from its length.
    void open(const char* url, const char* method = "GET");
    // Asks for metadata blocks: call before open.
    void enableIcyMetadata(const icyOptions_t& options);
    // The metadata record, or null when metadata was not asked for.
    icyMetadata_t* icyMetadata() { return icy.get(); }

    size_t read(void* buffer, size_t length) override;
    // Up to maxReadStep bytes, never past a known size.
    size_t readSomeWait(void* buffer, size_t length) override;
    bool canSeek() override { return seekable; }
    // A file that is not open or not seekable, and a position past the size, throw invalid_input.
    void seek(uint64_t pos) override;
    uint64_t getPosition() override { return position; }
    // invalid_input when the size is unknown.
    uint64_t getSize() override;
    // The last reply's header of that name.
    bool queryProperty(std::string& value, const char* name) override;

    // The steps. One request from offset (a ranged one unless it is 0); position = offset.
    void requestAt(uint64_t offset);
    // After every reply: seekable (from the first one), lastModified and the metadata state.
    void readReplyInfo();
    // Runs the function until it succeeds; after each failure the connection is dropped, and once
    // retrySeconds have passed the failure goes to the caller.
    void runWithRetry(const std::function<void()>& function);
    // Moves to pos: the end, reading ahead, or a new request.
    void seekTo(uint64_t pos);
    // One read of the body, metadata blocks taken out.
    size_t readStep(void* buffer, size_t length);
    // The metadata state for the new reply; whether blocks come.
    bool readIcyHeaders();

private:
    // Reads and drops count bytes of the body; invalid_input when it ends first.
    void discard(uint64_t count);
    // Throws invalid_input unless the file is open and seekable and pos is not past a known size.
    void checkSeek(uint64_t pos) const;
};

} // namespace Nq
