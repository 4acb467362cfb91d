/*
 * Supplies default behaviour for the stream interfaces, helpers that move numbers, strings and
 * whole contents through them, and streams that read from memory or wrap other streams. The
 * helpers rest on a few primitives: read runs to the requested length or the end, readSome may
 * deliver less, and the exact forms throw when bytes are lacking. To tell "nothing yet" from the
 * end, a caller waits with waitRead first and then takes a zero from readSome as the end. The
 * wrappers keep a position, a remaining count or a few buffered bytes between calls, so their read
 * and skip methods must update the same state.
 */
#include "nq/streams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nq/numbers.h"
#include "nq/threads.h"

namespace Nq {

// ---- Defaults of the interfaces ----

void streamIn::readExact(void* buffer, size_t length)
{
    // The bytes that did arrive are consumed and lie in the buffer when this throws; nothing is
    // put back.
    if (read(buffer, length) != length)
        throwDefault<invalid_input>();
}

namespace {

// Skips through a scratch buffer with read or readSome; stops after count bytes or a short piece.
template <class Reader>
size_t skipThrough(size_t count, Reader reader)
{
    uint8_t scratch[256];
    size_t skipped = 0;
    while (skipped < count) {
        const size_t piece = std::min(sizeof scratch, count - skipped);
        const size_t got = reader(scratch, piece);
        skipped += got;
        // A short piece counts as the end, or for readSome as nothing more at present. Skipping
        // 600 bytes asks for 256, 256 and 88.
        if (got < piece)
            break;
    }
    return skipped;
}

} // namespace

size_t streamIn::skip(size_t count)
{
    return skipThrough(count, [this](void* b, size_t n) { return read(b, n); });
}

void streamIn::skipExact(size_t count)
{
    if (skip(count) != count)
        throwDefault<invalid_input>();
}

size_t streamIn::readSomeWait(void* buffer, size_t length)
{
    // The wait makes a zero from readSome mean the end of the stream rather than a lack of data
    // for now.
    waitRead();
    return readSome(buffer, length);
}

size_t streamIn::readSome(void* buffer, size_t length)
{
    // Fits the defaults of waitRead and canRead below: a stream that overrides none of the three
    // counts as ready at any time, and read does any waiting itself. A stream with real partial
    // reads has to override them together.
    return read(buffer, length);
}

size_t streamIn::skipSome(size_t count)
{
    return skipThrough(count, [this](void* b, size_t n) { return readSome(b, n); });
}

void streamIn::waitRead() {}

bool streamIn::canRead()
{
    return true;
}

size_t streamOut::writeSome(const void* buffer, size_t length)
{
    // write takes everything or throws, so the full length can be reported.
    write(buffer, length);
    return length;
}

void streamOut::waitWrite() {}

bool streamOut::canWrite()
{
    return true;
}

bool fileIn::queryProperty(std::string&, const char*)
{
    return false;
}

// ---- Readers and writers on any stream ----

size_t readLoop(streamIn& stream, void* buffer, size_t length)
{
    uint8_t* const out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < length) {
        // Runs before each piece, so a long transfer can be stopped between two waits.
        checkAbort();
        const size_t n = stream.readSomeWait(out + got, length - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

void writeFully(streamOut& stream, const void* buffer, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        stream.waitWrite();
        const size_t n = stream.writeSome(in, length);
        // After the wait a zero means no progress is possible; without the throw this loop would
        // spin forever.
        if (n == 0)
            throwDefault<file_access_error>();
        in += n;
        length -= n;
    }
}

namespace {

// One readExact of sizeof(T) bytes, most significant first when bigEndian.
template <class T, bool bigEndian>
T readNumber(streamIn& stream)
{
    uint8_t bytes[sizeof(T)];
    stream.readExact(bytes, sizeof bytes);
    T value = 0;
    // Shifting from the most significant byte down makes the result independent of the machine's
    // byte order. The bytes 34 12 read as little-endian take index 1 first, then index 0, giving
    // 0x1234.
    for (size_t i = 0; i < sizeof bytes; ++i)
        value = T(value << 8 | bytes[bigEndian ? i : sizeof bytes - 1 - i]);
    return value;
}

uint32_t checked32(size_t value)
{
    if (value > UINT32_MAX)
        throwDefault<invalid_input>();
    return uint32_t(value);
}

} // namespace

uint8_t readU8(streamIn& stream)
{
    uint8_t byte;
    stream.readExact(&byte, 1);
    return byte;
}

uint16_t readU16LE(streamIn& stream)
{
    return readNumber<uint16_t, false>(stream);
}
uint32_t readU32LE(streamIn& stream)
{
    return readNumber<uint32_t, false>(stream);
}
uint64_t readU64LE(streamIn& stream)
{
    return readNumber<uint64_t, false>(stream);
}
uint16_t readU16BE(streamIn& stream)
{
    return readNumber<uint16_t, true>(stream);
}
uint32_t readU32BE(streamIn& stream)
{
    return readNumber<uint32_t, true>(stream);
}
uint64_t readU64BE(streamIn& stream)
{
    return readNumber<uint64_t, true>(stream);
}

void writeU32LE(streamOut& stream, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    stream.write(bytes, 4);
}

void writeU32LE(streamOut& stream, size_t value)
{
    // The range check throws before any byte goes out, so a size that is too big leaves the output
    // untouched.
    writeU32LE(stream, checked32(value));
}

void writeU32BE(streamOut& stream, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    stream.write(bytes, 4);
}

void writeU32BE(streamOut& stream, size_t value)
{
    writeU32BE(stream, checked32(value));
}

std::vector<uint8_t> readExactBytes(streamIn& stream, size_t count)
{
    std::vector<uint8_t> bytes(count);
    if (count > 0)
        stream.readExact(bytes.data(), count);
    return bytes;
}

bool readLine(streamIn& stream, std::string& line, size_t maxLength)
{
    line.clear();
    for (;;) {
        char c;
        // Reading one byte at a time leaves everything after the line feed in the stream for the
        // next reader. At the end of the stream the result is false even if line already holds an
        // unfinished last line.
        if (stream.read(&c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        // Carriage returns are dropped wherever they stand, not just before a line feed, and do
        // not count towards maxLength.
        if (c == '\r')
            continue;
        if (line.size() >= maxLength)
            throwDefault<invalid_input>();
        line.push_back(c);
    }
}

std::string readLineExact(streamIn& stream, size_t maxLength)
{
    std::string line;
    if (!readLine(stream, line, maxLength))
        throwDefault<invalid_input>();
    return line;
}

namespace {

// The next size of a growing read: twice the current one, capped at the limit (which is larger).
size_t grown(size_t size, size_t limit)
{
    // Comparing with half the limit avoids overflow in the doubling. From 1024 with a limit of
    // 5000 the sizes run 2048, 4096, 5000.
    return size > limit / 2 ? limit : 2 * size;
}

} // namespace

void readAll(streamIn& stream, std::vector<uint8_t>& bytes, size_t limit)
{
    // Exactly the first piece, also for a vector that came bigger: never more than the limit is asked.
    bytes.resize(std::min<size_t>(limit, 1024));
    size_t got = stream.read(bytes.data(), bytes.size());
    // A completely filled buffer is the only sign that more may follow; a short read ends the
    // loop. Data past the limit stays in the stream, without an error.
    while (got == bytes.size() && got < limit) {
        bytes.resize(grown(got, limit));
        got += stream.read(bytes.data() + got, bytes.size() - got);
    }
    bytes.resize(got);
}

std::vector<uint8_t> readAll(streamIn& stream, size_t limit)
{
    std::vector<uint8_t> bytes;
    readAll(stream, bytes, limit);
    return bytes;
}

void readAllFromPosition(fileIn& file, std::vector<uint8_t>& bytes, size_t limit)
{
    uint64_t position, size;
    try {
        position = file.getPosition();
        size = file.getSize();
    } catch (const invalid_input&) {
        // A file that reports no position or size by throwing invalid_input is read piece by piece
        // like a plain stream.
        readAll(file, bytes, limit);
        return;
    }
    // A file may have been cut below the position: then there is nothing to read.
    const uint64_t left = position < size ? size - position : 0;
    const size_t count = size_t(std::min<uint64_t>(left, limit));
    bytes.resize(count);
    if (count > 0)
        file.readExact(bytes.data(), count);
}

std::vector<uint8_t> readAllFromPosition(fileIn& file, size_t limit)
{
    std::vector<uint8_t> bytes;
    readAllFromPosition(file, bytes, limit);
    return bytes;
}

void readWholeFile(fileIn& file, std::vector<uint8_t>& bytes, size_t limit)
{
    file.seek(0);
    readAllFromPosition(file, bytes, limit);
}

std::vector<uint8_t> readWholeFile(fileIn& file, size_t limit)
{
    std::vector<uint8_t> bytes;
    readWholeFile(file, bytes, limit);
    return bytes;
}

std::string readText(streamIn& stream, uint32_t limit, bool stripBom)
{
    std::string text(std::min<size_t>(limit, 1024), '\0');
    size_t got = stream.read(text.data(), text.size());
    bool bomTested = !stripBom;
    for (;;) {
        // Tested once, as soon as three bytes are there. Text and got shrink by the same three, so
        // the comparison of the two below still holds, and the mark does not use up the limit:
        // with a limit of 1024, a full first read leaves 1021 and three more bytes are asked for.
        if (!bomTested && got >= 3) {
            bomTested = true;
            if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                text.erase(0, 3);
                got -= 3;
            }
        }
        if (got != text.size() || got >= limit)
            break;
        text.resize(grown(got, limit));
        got += stream.read(text.data() + got, text.size() - got);
    }
    text.resize(got);
    return text;
}

void readCString(streamIn& stream, std::string& text, uint32_t limit)
{
    text.clear();
    for (;;) {
        char c;
        stream.readExact(&c, 1);
        if (c == '\0')
            return;
        // The limit leaves out the terminator: a string of exactly limit characters is accepted if
        // the NUL comes next.
        if (text.size() >= limit)
            throwDefault<invalid_input>();
        text.push_back(c);
    }
}

void readSizedString(streamIn& stream, std::string& text, uint32_t limit)
{
    const uint32_t length = readU32LE(stream);
    // Checked before the resize, so a huge length in the data cannot cause a huge allocation.
    if (length > limit)
        throwDefault<invalid_input>();
    text.resize(length);
    if (length > 0)
        stream.readExact(text.data(), length);
}

void writeSizedString(streamOut& stream, const char* text)
{
    const size_t length = std::strlen(text);
    writeU32LE(stream, length);
    if (length > 0)
        stream.write(text, length);
}

stringMap readStringMap(streamIn& stream)
{
    const uint32_t limit = 0x1000000;
    stringMap map;
    std::string key, value;
    for (;;) {
        readCString(stream, key, limit);
        // An empty key is the end mark, so no value follows it.
        if (key.empty())
            return map;
        readCString(stream, value, limit);
        // A key that occurs twice keeps its later value.
        map[key] = value;
    }
}

void writeStringMap(streamOut& stream, const stringMap& map)
{
    // A NUL inside a key or value would read back as other entries.
    size_t length = 1;
    // The first pass checks every entry and adds up the size before anything is written, so a bad
    // entry leaves no partial map in the stream. An entry "a" with "bc" takes 5 bytes, plus 1 for
    // the end mark.
    for (const auto& entry : map) {
        if (entry.first.find('\0') != std::string::npos || entry.second.find('\0') != std::string::npos)
            throwDefault<invalid_input>();
        if (!entry.first.empty())
            length += entry.first.size() + entry.second.size() + 2;
    }
    std::string bytes;
    bytes.reserve(length);
    for (const auto& entry : map) {
        // Writing an empty key would look like the end mark and cut off the entries behind it.
        if (entry.first.empty())
            continue;
        bytes.append(entry.first).push_back('\0');
        bytes.append(entry.second).push_back('\0');
    }
    bytes.push_back('\0');
    stream.write(bytes.data(), bytes.size());
}

void copyChunked(streamIn& source, streamOut& target)
{
    // Room for the size line before the data and the CR LF after it, so each chunk is one write.
    const size_t pieceSize = 16384, headRoom = 8;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[headRoom + pieceSize + 2]);
    uint8_t* const data = buffer.get() + headRoom;
    for (;;) {
        checkAbort();
        const size_t n = source.readSomeWait(data, pieceSize);
        // A full piece has the size line "4000" plus CR LF, 6 bytes, which fits in the 8 reserved
        // ones.
        std::string line = toHex(n);
        line += "\r\n";
        // The line is placed to end exactly where the data begins, whatever its length, so size,
        // data and closing CR LF lie in one run.
        uint8_t* const chunk = data - line.size();
        std::memcpy(chunk, line.data(), line.size());
        data[n] = '\r';
        data[n + 1] = '\n';
        target.write(chunk, line.size() + n + 2);
        // The end test comes after the write on purpose: the empty piece produces "0", CR LF, CR
        // LF, the closing chunk the receiver needs.
        if (n == 0)
            return;
    }
}

uint64_t copyStream(streamIn& source, streamOut& target, uint64_t limit, size_t bufferSize)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
    uint64_t copied = 0;
    for (;;) {
        source.waitRead();
        size_t piece = bufferSize;
        // npos means no limit. Otherwise copied cannot pass limit, so the subtraction does not
        // wrap.
        if (limit != npos)
            piece = size_t(std::min<uint64_t>(piece, limit - copied));
        if (piece == 0)
            break;
        const size_t n = source.readSome(buffer.get(), piece);
        if (n == 0)
            break;
        target.write(buffer.get(), n);
        copied += n;
    }
    return copied;
}

void setBit(uint8_t* bytes, size_t bit, bool value)
{
    // Bit 0 is the highest bit of the first byte: bit 10 lies in byte 1 under mask 0x20.
    const uint8_t mask = uint8_t(0x80 >> (bit % 8));
    if (value)
        bytes[bit / 8] |= mask;
    else
        bytes[bit / 8] &= uint8_t(~mask);
}

void writeBits(uint8_t* bytes, size_t first, uint64_t value, unsigned count)
{
    // The low count bits go out highest first, and neighbouring bits stay as they are. Value 5 in
    // three bits at position 6 sets bit 6, clears bit 7 and sets bit 8, which is in the next byte.
    // A count above 64 would shift too far.
    for (unsigned i = 0; i < count; ++i)
        setBit(bytes, first + i, (value >> (count - 1 - i)) & 1);
}

// ---- memBlock ----

memBlock::memBlock(memBlock&& other) noexcept : data(other.data), size(other.size)
{
    // The source must let go of the array, or both destructors would delete it.
    other.data = nullptr;
    other.size = 0;
}

memBlock& memBlock::operator=(const memBlock& other)
{
    assign(other.data, other.size);
    return *this;
}

memBlock& memBlock::operator=(memBlock&& other) noexcept
{
    // Without this test a self-move would delete the array and then keep the dangling pointer.
    if (this != &other) {
        delete[] data;
        data = other.data;
        size = other.size;
        other.data = nullptr;
        other.size = 0;
    }
    return *this;
}

memBlock::~memBlock()
{
    delete[] data;
}

void memBlock::assign(const void* bytes, size_t length)
{
    // An equal length reuses the array. memmove permits overlap, which also covers assigning a
    // block to itself.
    if (length == size) {
        if (length > 0)
            std::memmove(data, bytes, length);
        return;
    }
    uint8_t* fresh = nullptr;
    if (length > 0) {
        // The new array is filled before the old one is deleted: a failed allocation leaves the
        // block unchanged, and bytes may point into the old data.
        fresh = new uint8_t[length];
        std::memcpy(fresh, bytes, length);
    }
    delete[] data;
    data = fresh;
    size = length;
}

// ---- Memory views ----

namespace {

// The fields are the caller's to set: a position past the size reads as the end.
size_t readView(const uint8_t* data, size_t size, size_t& position, void* buffer, size_t length)
{
    // Testing the position first keeps the unsigned subtraction from wrapping when it lies past
    // the size.
    const size_t n = position < size ? std::min(length, size - position) : 0;
    if (n > 0)
        std::memcpy(buffer, data + position, n);
    position += n;
    return n;
}

size_t skipView(size_t size, size_t& position, size_t count)
{
    const size_t n = position < size ? std::min(count, size - position) : 0;
    position += n;
    return n;
}

} // namespace

size_t streamInMemRef::read(void* buffer, size_t length)
{
    return readView(data, size, position, buffer, length);
}

size_t streamInMemRef::skip(size_t count)
{
    return skipView(size, position, count);
}

size_t fileInMemRef::read(void* buffer, size_t length)
{
    return readView(data, size, position, buffer, length);
}

size_t fileInMemRef::skip(size_t count)
{
    return skipView(size, position, count);
}

void fileInMemRef::seek(uint64_t p)
{
    // The size itself is allowed and means the end. The comparison happens in 64 bits, before the
    // narrowing.
    if (p > size)
        throwDefault<invalid_input>();
    position = size_t(p);
}

// ---- Repeated pattern ----

streamInRepeat::streamInRepeat(const void* bytes, size_t length)
{
    if (length == 0)
        throwDefault<invalid_input>();
    pattern.assign(bytes, length);
}

size_t streamInRepeat::read(void* buffer, size_t length)
{
    if (length == 0)
        return 0;
    uint8_t* const out = static_cast<uint8_t*>(buffer);
    const size_t period = pattern.size;
    position %= period;
    // One period from the position on, then doubling copies of what is already out (a whole number of
    // periods each time).
    size_t filled = std::min(length, period);
    // With pattern "abc", position 2 and length 8, head is 1: 'c' is copied, then "ab" from the
    // start of the pattern.
    const size_t head = std::min(filled, period - position);
    std::memcpy(out, pattern.data + position, head);
    std::memcpy(out + head, pattern.data, filled - head);
    // "cab" doubles to "cabcab", then two more bytes give "cabcabca". Copying from the start of
    // out stays in phase only because filled is a multiple of the period here.
    while (filled < length) {
        const size_t n = std::min(filled, length - filled);
        std::memcpy(out + filled, out, n);
        filled += n;
    }
    // Reducing length first keeps the sum from overflowing. In the example 2 + 8 % 3 is 4, so the
    // next read starts at 1, with 'b'.
    position = (position + length % period) % period;
    return length;
}

// ---- Chain ----

size_t streamInChain::readSome(void* buffer, size_t length)
{
    uint8_t* const out = static_cast<uint8_t*>(buffer);
    size_t stored = 0;
    // The byte taken by waitRead or canRead comes before whatever its stream delivers next, so it
    // has to go out first.
    if (hasLookahead && length > 0) {
        out[stored++] = lookahead;
        hasLookahead = false;
    }
    while (stored < length && !streams.empty()) {
        streamIn* const member = streams.front();
        if (!member->canRead())
            break;
        const size_t n = member->readSome(out + stored, length - stored);
        // Since canRead has just said yes, a zero means this stream has ended, and the next one
        // takes over within the same call.
        if (n == 0)
            streams.pop_front();
        stored += n;
    }
    return stored;
}

size_t streamInChain::skipSome(size_t count)
{
    size_t skipped = 0;
    if (hasLookahead && count > 0) {
        ++skipped;
        hasLookahead = false;
    }
    while (skipped < count && !streams.empty()) {
        streamIn* const member = streams.front();
        if (!member->canRead())
            break;
        const size_t n = member->skipSome(count - skipped);
        if (n == 0)
            streams.pop_front();
        skipped += n;
    }
    return skipped;
}

void streamInChain::waitRead()
{
    // Readiness alone could also mean the end of a stream, so one byte is really read. Afterwards
    // either the lookahead is filled or no stream is left, and readSome can return 0 only at the
    // end of the chain.
    while (!hasLookahead && !streams.empty()) {
        streamIn* const member = streams.front();
        member->waitRead();
        if (member->readSome(&lookahead, 1) == 1)
            hasLookahead = true;
        else
            streams.pop_front();
    }
}

bool streamInChain::canRead()
{
    // The same probing without waiting: false as soon as the front stream has nothing ready. An
    // exhausted chain answers true, because reading it reports the end at once.
    while (!hasLookahead && !streams.empty()) {
        streamIn* const member = streams.front();
        if (!member->canRead())
            return false;
        if (member->readSome(&lookahead, 1) == 1)
            hasLookahead = true;
        else
            streams.pop_front();
    }
    return true;
}

size_t streamInChain::read(void* buffer, size_t length)
{
    uint8_t* const out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < length) {
        waitRead();
        const size_t n = readSome(out + got, length - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

size_t streamInChain::skip(size_t count)
{
    size_t skipped = 0;
    while (skipped < count) {
        waitRead();
        // The lookahead byte counts as skipped too, so the wait above costs no data.
        const size_t n = skipSome(count - skipped);
        if (n == 0)
            break;
        skipped += n;
    }
    return skipped;
}

// ---- Byte order ----

byteSwapReader::byteSwapReader(streamIn& from, size_t size) : elementSize(size), source(&from)
{
    if (size == 0)
        throwDefault<invalid_input>();
    element.reset(new uint8_t[size]);
}

namespace {

template <class T, T (*swap)(T)>
void swapEach(uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; i += sizeof(T)) {
        T value;
        // Copying through a local value allows buffers that are not aligned for T.
        std::memcpy(&value, bytes + i, sizeof value);
        value = swap(value);
        std::memcpy(bytes + i, &value, sizeof value);
    }
}

uint16_t swap16(uint16_t v)
{
    return __builtin_bswap16(v);
}
uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}
uint64_t swap64(uint64_t v)
{
    return __builtin_bswap64(v);
}

// Reverses every size-byte element of [bytes, bytes + count); count is a multiple of size.
void reverseElements(uint8_t* bytes, size_t count, size_t size)
{
    switch (size) {
    case 1:
        return;
    case 2:
        return swapEach<uint16_t, swap16>(bytes, count);
    case 4:
        return swapEach<uint32_t, swap32>(bytes, count);
    case 8:
        return swapEach<uint64_t, swap64>(bytes, count);
    default:
        for (size_t i = 0; i < count; i += size)
            std::reverse(bytes + i, bytes + i + size);
    }
}

} // namespace

size_t byteSwapReader::read(void* buffer, size_t length, bool useReadSome)
{
    uint8_t* const out = static_cast<uint8_t*>(buffer);
    const auto pull = [&](void* into, size_t n) { return useReadSome ? source->readSome(into, n) : source->read(into, n); };
    size_t delivered = 0;
    while (delivered < length) {
        // The direct path is open only between elements; with a partly gathered or partly
        // delivered one, going straight to the source would break the order.
        if (filled == 0 && handedOut == 0) {
            const size_t whole = (length - delivered) / elementSize * elementSize;
            if (whole > 0) {
                // Whole elements straight into the caller's buffer; a trailing part waits in element.
                const size_t got = pull(out + delivered, whole);
                // With elements of 4 and 6 bytes received, 4 are reversed in place and 2 are kept
                // in element. They are not counted as delivered, although they also lie in the
                // caller's buffer.
                const size_t complete = got - got % elementSize;
                filled = got - complete;
                std::memcpy(element.get(), out + delivered + complete, filled);
                if (complete == 0)
                    break;
                reverseElements(out + delivered, complete, elementSize);
                delivered += complete;
                continue;
            }
        }
        if (filled < elementSize) {
            // A short pull leaves the gathered bytes in element, so a later call can complete it;
            // an unfinished element is not delivered.
            filled += pull(element.get() + filled, elementSize - filled);
            if (filled < elementSize)
                break;
        }
        while (delivered < length && handedOut < elementSize)
            out[delivered++] = element[elementSize - ++handedOut];
        // Delivery runs from the back of element: 11 22 33 44 read with length 3 gives 44 33 22,
        // and the next call starts with 11. Both counters return to zero together once the element
        // is used up.
        if (handedOut == elementSize)
            filled = handedOut = 0;
    }
    return delivered;
}

// ---- Prefixed and limited streams ----

size_t streamPrefixed::readSomeWait(void* buffer, size_t length)
{
    if (prefixLeft == 0)
        return wrapped->readSomeWait(buffer, length);
    // While prefix bytes remain, just those are returned, even if fewer than asked for, so the
    // wrapped stream is not made to wait.
    const size_t n = std::min(length, prefixLeft);
    std::memcpy(buffer, prefix, n);
    prefix += n;
    prefixLeft -= n;
    return n;
}

size_t streamPrefixed::skip(size_t count)
{
    const size_t fromPrefix = std::min(count, prefixLeft);
    prefix += fromPrefix;
    prefixLeft -= fromPrefix;
    // The wrapped stream is left alone when the prefix covers the whole count.
    return count == fromPrefix ? count : fromPrefix + wrapped->skip(count - fromPrefix);
}

namespace {

size_t limitedLength(size_t length, uint64_t remaining)
{
    // The cast happens only when remaining is below length, so it cannot cut off bits even where
    // size_t is narrower.
    return remaining < length ? size_t(remaining) : length;
}

} // namespace

size_t streamInLimited::read(void* buffer, size_t length)
{
    const size_t n = wrapped->read(buffer, limitedLength(length, remaining));
    // Counts what really arrived, so a short read does not use up the allowance.
    remaining -= n;
    return n;
}

void streamInLimited::readExact(void* buffer, size_t length)
{
    // Refused before the wrapped stream is touched, so nothing is consumed when the request goes
    // past the limit.
    if (length > remaining)
        throwDefault<invalid_input>();
    wrapped->readExact(buffer, length);
    remaining -= length;
}

size_t streamInLimited::skip(size_t count)
{
    const size_t n = wrapped->skip(limitedLength(count, remaining));
    remaining -= n;
    return n;
}

void streamInLimited::skipExact(size_t count)
{
    if (count > remaining)
        throwDefault<invalid_input>();
    wrapped->skipExact(count);
    // Reached only if the skip succeeded; an exception from the wrapped stream leaves remaining as
    // it was.
    remaining -= count;
}

} // namespace Nq
