// Byte sources and sinks: the four stream interfaces, the readers and writers that work on any of them,
// the owned byte block, and the streams that need no operating-system object (memory views, a repeated
// pattern, a chain of streams, a byte-order reversing reader, a stream with bytes put back in front, a
// length-limited view of a stream).
//
// The interfaces have no virtual destructor: a stream is destroyed through its own type. Make streams
// with std::make_shared of the concrete class and hand them on as std::shared_ptr of an interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "nq/text.h"

namespace Nq {

class streamIn {
public:
    // Blocks until length bytes are stored or the source has ended; a shorter count means the end.
    virtual size_t read(void* buffer, size_t length) = 0;
    // All length bytes, or invalid_input.
    virtual void readExact(void* buffer, size_t length);
    // Skips up to count bytes; fewer only at the end.
    virtual size_t skip(size_t count);
    // All count bytes, or invalid_input.
    virtual void skipExact(size_t count);
    // Waits until data can be read, then reads what is there; 0 means the end.
    virtual size_t readSomeWait(void* buffer, size_t length);
    // What is available now; 0 is allowed for a source that has nothing ready.
    virtual size_t readSome(void* buffer, size_t length);
    // As skip, through readSome.
    virtual size_t skipSome(size_t count);
    // Blocks until reading will not block.
    virtual void waitRead();
    // Whether reading now will not block.
    virtual bool canRead();

protected:
    streamIn() = default;
    streamIn(const streamIn&) = default;
    streamIn& operator=(const streamIn&) = default;
    ~streamIn() = default;
};

class streamOut {
public:
    // Writes everything or throws.
    virtual void write(const void* buffer, size_t length) = 0;
    // Writes some of the bytes; returns how many.
    virtual size_t writeSome(const void* buffer, size_t length);
    // Blocks until writing will not block.
    virtual void waitWrite();
    virtual bool canWrite();

protected:
    streamOut() = default;
    streamOut(const streamOut&) = default;
    streamOut& operator=(const streamOut&) = default;
    ~streamOut() = default;
};

// A seekable source of known size.
class fileIn : public streamIn {
public:
    virtual bool canSeek() = 0;
    // Position counted from the start.
    virtual void seek(uint64_t position) = 0;
    virtual uint64_t getPosition() = 0;
    virtual uint64_t getSize() = 0;
    // A named property of the source; false, with value untouched, when it has none.
    virtual bool queryProperty(std::string& value, const char* name);

protected:
    fileIn() = default;
    fileIn(const fileIn&) = default;
    fileIn& operator=(const fileIn&) = default;
    ~fileIn() = default;
};

// A seekable file that is read and written.
class fileInOut : public fileIn, public streamOut {
public:
    virtual void setSize(uint64_t size) = 0;

protected:
    fileInOut() = default;
    fileInOut(const fileInOut&) = default;
    fileInOut& operator=(const fileInOut&) = default;
    ~fileInOut() = default;
};

// The read of sources that deliver data in pieces: readSomeWait until length bytes or the end, checking
// the thread's aborter before every piece.
size_t readLoop(streamIn& stream, void* buffer, size_t length);
// waitWrite and writeSome until everything is written; a sink that takes nothing throws
// file_access_error.
void writeFully(streamOut& stream, const void* buffer, size_t length);

// Fixed-width numbers, each one readExact of its width.
uint8_t readU8(streamIn& stream);
uint16_t readU16LE(streamIn& stream);
uint32_t readU32LE(streamIn& stream);
uint64_t readU64LE(streamIn& stream);
uint16_t readU16BE(streamIn& stream);
uint32_t readU32BE(streamIn& stream);
uint64_t readU64BE(streamIn& stream);
// One write of four bytes. The size_t forms throw invalid_input for a value beyond 32 bits.
void writeU32LE(streamOut& stream, uint32_t value);
void writeU32LE(streamOut& stream, size_t value);
void writeU32BE(streamOut& stream, uint32_t value);
void writeU32BE(streamOut& stream, size_t value);

// Exactly count bytes, or invalid_input.
std::vector<uint8_t> readExactBytes(streamIn& stream, size_t count);

// One line without its LF; CR is dropped wherever it occurs. False at the end of the data, with line
// holding the unterminated rest (empty when nothing came). A line longer than maxLength throws
// invalid_input.
bool readLine(streamIn& stream, std::string& line, size_t maxLength);
// The line; the end of the data throws invalid_input.
std::string readLineExact(streamIn& stream, size_t maxLength);

// Everything up to the end or the limit, starting with 1024 bytes and doubling; bytes ends at the count
// read.
void readAll(streamIn& stream, std::vector<uint8_t>& bytes, size_t limit);
std::vector<uint8_t> readAll(streamIn& stream, size_t limit);
// From the position to the end (at most limit bytes) in one readExact; nothing when the position is at or
// past the size. A source without a known size (getPosition or getSize throw invalid_input) is read with
// readAll.
void readAllFromPosition(fileIn& file, std::vector<uint8_t>& bytes, size_t limit);
std::vector<uint8_t> readAllFromPosition(fileIn& file, size_t limit);
// The same after seek(0).
void readWholeFile(fileIn& file, std::vector<uint8_t>& bytes, size_t limit);
std::vector<uint8_t> readWholeFile(fileIn& file, size_t limit);
// readAll into a string of at most limit bytes; with stripBom a leading EF BB BF is removed.
std::string readText(streamIn& stream, uint32_t limit, bool stripBom);

// Bytes up to a NUL (not stored); the end of the data, or more than limit bytes, throw invalid_input.
void readCString(streamIn& stream, std::string& text, uint32_t limit);
// A u32 little-endian length, then that many bytes. A length beyond limit throws invalid_input before
// any text is read.
void readSizedString(streamIn& stream, std::string& text, uint32_t limit);
void writeSizedString(streamOut& stream, const char* text);

typedef std::map<std::string, std::string> stringMap;

// Entries of key, NUL, value, NUL, ended by a NUL where the next key would begin. Keys and values are read
// with a limit of 16 MiB each; a key that comes twice keeps its later value.
stringMap readStringMap(streamIn& stream);
// In key order, entries with an empty key skipped. A key or value holding a NUL throws invalid_input
// before anything is written.
void writeStringMap(streamOut& stream, const stringMap& map);

// The source in the HTTP/1.1 chunked coding, one chunk per readSomeWait of up to 16384 bytes, then the
// last chunk "0\r\n\r\n" without trailers. The aborter is checked before every piece.
void copyChunked(streamIn& source, streamOut& target);

// Copies through one buffer of bufferSize bytes: waitRead, readSome, write, until the source ends or
// limit bytes are copied (npos: no limit). Returns the bytes copied.
uint64_t copyStream(streamIn& source, streamOut& target, uint64_t limit, size_t bufferSize);

// Bit i is the bit of weight 0x80 >> (i % 8) in byte i / 8.
void setBit(uint8_t* bytes, size_t bit, bool value);
// The low count bits of value (count at most 64), most significant first, from bit first on.
void writeBits(uint8_t* bytes, size_t first, uint64_t value, unsigned count);

// An owned heap byte block; data is null when size is 0.
class memBlock {
public:
    uint8_t* data = nullptr;
    size_t size = 0;

    memBlock() = default;
    memBlock(const void* bytes, size_t length) { assign(bytes, length); }
    // A fresh copy of exactly 16 bytes (an IPv6 address).
    explicit memBlock(const uint8_t (&bytes)[16]) { assign(bytes, 16); }
    memBlock(const memBlock& other) { assign(other.data, other.size); }
    memBlock(memBlock&& other) noexcept;
    memBlock& operator=(const memBlock& other);
    memBlock& operator=(memBlock&& other) noexcept;
    ~memBlock();

    // Replaces the bytes. The new bytes are copied before the old block is freed, so a range inside the
    // block is fine and a failed allocation leaves the block as it was. A block of the same length is
    // reused.
    void assign(const void* bytes, size_t length);
    // Named apart from assign: (p, 0) must never read as a range ending at null.
    void assignRange(const uint8_t* first, const uint8_t* last) { assign(first, size_t(last - first)); }
};

inline uint8_t* dataOrNull(memBlock& block)
{
    return block.size ? block.data : nullptr;
}
inline const uint8_t* dataOrNull(const memBlock& block)
{
    return block.size ? block.data : nullptr;
}

// A view of memory the caller owns.
class streamInMemRef final : public streamIn {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    streamInMemRef() = default;
    streamInMemRef(const void* bytes, size_t length) : data(static_cast<const uint8_t*>(bytes)), size(length) {}

    size_t read(void* buffer, size_t length) override;
    size_t skip(size_t count) override;
};

// A seekable view of memory the caller owns; seeking to the size is allowed, past it throws invalid_input.
class fileInMemRef final : public fileIn {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    fileInMemRef() = default;
    fileInMemRef(const void* bytes, size_t length) : data(static_cast<const uint8_t*>(bytes)), size(length) {}

    size_t read(void* buffer, size_t length) override;
    size_t skip(size_t count) override;
    bool canSeek() override { return true; }
    void seek(uint64_t position) override;
    uint64_t getPosition() override { return position; }
    uint64_t getSize() override { return size; }
};

// A pattern repeated without end. skip counts the bytes but leaves the position in the pattern.
class streamInRepeat final : public streamIn {
public:
    memBlock pattern;
    size_t position = 0;

    // An empty pattern throws invalid_input.
    streamInRepeat(const void* bytes, size_t length);

    size_t read(void* buffer, size_t length) override;
    size_t skip(size_t count) override { return count; }
};

// Streams read one after another, the first entry being the one read; an entry is dropped when it ends.
// canRead and waitRead read one byte ahead. The streams are not owned: whoever fills the list keeps them
// alive while the chain is read.
class streamInChain final : public streamIn {
public:
    std::deque<streamIn*> streams;
    uint8_t lookahead = 0;
    bool hasLookahead = false;

    streamInChain() = default;
    streamInChain(std::initializer_list<streamIn*> members) : streams(members) {}
    void append(streamIn& member) { streams.push_back(&member); }

    size_t read(void* buffer, size_t length) override;
    size_t readSome(void* buffer, size_t length) override;
    size_t skip(size_t count) override;
    size_t skipSome(size_t count) override;
    void waitRead() override;
    bool canRead() override;
};

// Delivers every elementSize-byte element of the source with its bytes reversed. A partial element at
// the end of the source is never delivered; a partly delivered one continues with the next call. The
// source is not owned.
class byteSwapReader final : public streamIn {
public:
    std::unique_ptr<uint8_t[]> element;
    size_t elementSize;
    size_t handedOut = 0;
    size_t filled = 0;
    streamIn* source;

    // An element size of 0 throws invalid_input.
    byteSwapReader(streamIn& source, size_t elementSize);

    size_t read(void* buffer, size_t length) override { return read(buffer, length, false); }
    // useReadSome reads every piece with the source's readSome instead of its read.
    size_t read(void* buffer, size_t length, bool useReadSome);
};

// Bytes already taken from a stream (the prefix, not owned) handed out again before the stream's own. The
// wrapped stream is not owned either.
class streamPrefixed final : public streamIn {
public:
    const uint8_t* prefix;
    size_t prefixLeft;
    streamIn* wrapped;

    streamPrefixed(const void* bytes, size_t length, streamIn& stream)
        : prefix(static_cast<const uint8_t*>(bytes)), prefixLeft(length), wrapped(&stream)
    {
    }

    size_t read(void* buffer, size_t length) override { return readLoop(*this, buffer, length); }
    // From the prefix while any of it is left, then the wrapped stream's readSomeWait.
    size_t readSomeWait(void* buffer, size_t length) override;
    // The rest of the prefix, then the wrapped stream's own skip (a seekable one moves its position).
    size_t skip(size_t count) override;
};

// At most remaining bytes of the wrapped stream (not owned). readExact and skipExact of more than is left
// throw invalid_input before anything is taken from the wrapped stream.
class streamInLimited final : public streamIn {
public:
    uint64_t remaining;
    streamIn* wrapped;

    streamInLimited(streamIn& stream, uint64_t limit) : remaining(limit), wrapped(&stream) {}

    size_t read(void* buffer, size_t length) override;
    void readExact(void* buffer, size_t length) override;
    size_t skip(size_t count) override;
    void skipExact(size_t count) override;
};

} // namespace Nq
