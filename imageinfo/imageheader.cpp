/*
 * Recognises an image format from its first bytes and reads width, height, bits per pixel and
 * alpha without decoding the picture. The entries for paths, memory, streams and XFile all end in
 * readImageHeader, which puts a block-reading adapter over a seekable file of known size and calls
 * dispatch. That takes two to eight bytes and picks the reader for the format, which must go on
 * exactly where those bytes end. Malformed or unknown data throws invalid_input; the toolkit-style
 * functions at the end turn exceptions into an all-zero result.
 */
#include "imageinfo/imageheader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imageinfo/isobmff_jxl.h"
#include "nq/file_win32.h"
#include "nq/threads.h"
#include "xtoolkit/xfile.h"

namespace Nq {

// imageInfoOf matches these by text against formatNumbers, so a spelling changed only here would
// leave formatNumber 0, as it is for AVIF, HEIC and JPEG XL, which have no row there.
const char* const imageFormatJpeg = "JPEG";
const char* const imageFormatPng = "PNG";
const char* const imageFormatGif = "GIF";
const char* const imageFormatBmp = "BMP";
const char* const imageFormatWebP = "WebP";
const char* const imageFormatTiff = "TIFF";
const char* const imageFormatIco = "ICO";
const char* const imageFormatAvif = "AVIF";
const char* const imageFormatHeic = "HEIC";
const char* const imageFormatJpegXl = "JPEG XL";

namespace {

// Chunks a PNG walk looks at after IHDR before it gives up looking for transparency.
constexpr int maxPngChunks = 1000;
// Entries an icon directory may have.
constexpr uint32_t maxIconEntries = 100;
// Samples a TIFF BitsPerSample entry may give.
constexpr uint32_t maxTiffSamples = 16;

[[noreturn]] void invalid()
{
    throwDefault<invalid_input>();
}

uint16_t u16LE(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint16_t u16BE(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t u32LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t u32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t u24LE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Bytes a seekable file is read ahead by: headers are read in a few small pieces.
constexpr size_t readAhead = 1024;

// A seekable file read in blocks of readAhead bytes, whose skips and seeks only move the position: the
// file is sought when a read needs bytes outside the block. A skip stops at the size, so skipExact past
// the end fails as on any stream. Reads larger than a block go straight to the caller's buffer.
class seekingFile final : public fileIn {
public:
    seekingFile(fileIn& file, uint64_t size) : file_(file), size_(size) {}

    // Takes what the block holds, then refills it or reads straight through until the request is
    // met or the data ends. On a fresh object a 2-byte read loads up to 1024 bytes, and the next
    // reads below position 1024 only copy. A return below length means the file gave no more.
    size_t read(void* buffer, size_t length) override
    {
        uint8_t* const out = static_cast<uint8_t*>(buffer);
        size_t got = 0;
        while (got < length) {
            // A position before the block is ruled out first, as the unsigned difference would
            // wrap. An empty block never matches, so the first bytes come from the file.
            if (position_ >= blockStart_ && position_ - blockStart_ < blockLength_) {
                const size_t offset = size_t(position_ - blockStart_);
                const size_t n = std::min(length - got, blockLength_ - offset);
                std::memcpy(out + got, block_ + offset, n);
                got += n;
                position_ += n;
                continue;
            }
            // The real seek is put off until here, so skips and seeks that stay in the block, and
            // reads that follow on from it, cost none.
            if (filePosition_ != position_) {
                file_.seek(position_);
                filePosition_ = position_;
            }
            const size_t wanted = length - got;
            // One read, then out, whether or not it came back short. The block keeps its own start
            // and length, so it stays valid for a later seek back.
            if (wanted >= readAhead) {
                const size_t n = file_.read(out + got, wanted);
                got += n;
                position_ += n;
                filePosition_ = position_;
                break;
            }
            blockStart_ = position_;
            blockLength_ = file_.read(block_, readAhead);
            filePosition_ = position_ + blockLength_;
            if (blockLength_ == 0)
                break;
        }
        return got;
    }

    size_t skip(size_t count) override
    {
        // With size 100 and position 90, a skip of 20 moves 10 and returns 10. Past the size,
        // where a seek may have gone, the difference would wrap, hence the 0.
        const uint64_t n = position_ < size_ ? std::min<uint64_t>(count, size_ - position_) : 0;
        position_ += n;
        return size_t(n);
    }

    bool canSeek() override { return true; }
    void seek(uint64_t position) override { position_ = position; }
    uint64_t getPosition() override { return position_; }
    uint64_t getSize() override { return size_; }
    bool queryProperty(std::string& value, const char* name) override { return file_.queryProperty(value, name); }

private:
    fileIn& file_;
    uint64_t size_;
    uint64_t position_ = 0;
    // Where the file's own position is (readImageHeader seeks it to 0 first).
    uint64_t filePosition_ = 0;
    uint64_t blockStart_ = 0;
    size_t blockLength_ = 0;
    uint8_t block_[readAhead];
};

// A stream seen as a file that cannot seek and counts its position.
class fileWrap final : public fileIn {
public:
    uint64_t position = 0;
    streamIn* wrapped;

    explicit fileWrap(streamIn& stream) : wrapped(&stream) {}

    size_t read(void* buffer, size_t length) override
    {
        const size_t n = wrapped->read(buffer, length);
        position += n;
        return n;
    }

    size_t skip(size_t count) override
    {
        const size_t n = wrapped->skip(count);
        position += n;
        return n;
    }

    bool canSeek() override { return false; }
    void seek(uint64_t) override { invalid(); }
    uint64_t getPosition() override { return position; }
    uint64_t getSize() override { invalid(); }
};

// ---- The readers: each goes on right after the bytes the dispatcher took ----

imageHeader_t readPng(streamIn& s)
{
    static const uint8_t signatureRest[6] = {'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t bytes[8];
    s.readExact(bytes, 6);
    if (std::memcmp(bytes, signatureRest, 6) != 0)
        invalid();
    s.readExact(bytes, 8);
    const uint32_t length = u32BE(bytes);
    if (length < 10 || std::memcmp(bytes + 4, "IHDR", 4) != 0)
        invalid();
    imageHeader_t header;
    header.format = imageFormatPng;
    header.width = readU32BE(s);
    header.height = readU32BE(s);
    const uint8_t depth = readU8(s);
    const uint8_t colourType = readU8(s);
    // Ten bytes of the chunk are read by now, so length - 10 of it and the 4-byte CRC are left.
    // For the usual 13 that is 3 + 4 = 7.
    s.skipExact(size_t(length) - 6);

    // Indexed by colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha; 1 and
    // 5 are not defined and count as 1. Depth 8 with type 6 gives 32 bits.
    static const uint8_t channelsByType[7] = {1, 1, 3, 1, 2, 1, 4};
    const uint32_t channels = colourType < 7 ? channelsByType[colourType] : 1;
    header.bitsPerPixel = depth * channels;
    header.alpha = colourType == 4 || colourType == 6;
    if (header.alpha)
        return header;

    // Transparency comes in a tRNS chunk before the first IDAT. Data that ends meanwhile ends the walk.
    try {
        for (int chunk = 0; chunk < maxPngChunks; ++chunk) {
            s.readExact(bytes, 8);
            if (std::memcmp(bytes + 4, "tRNS", 4) == 0) {
                header.alpha = 1;
                break;
            }
            if (std::memcmp(bytes + 4, "IDAT", 4) == 0)
                break;
            // The length counts only the data, so the CRC is added to land on the next chunk's
            // length field.
            s.skipExact(size_t(u32BE(bytes)) + 4);
        }
    } catch (const invalid_input&) {
    }
    return header;
}

// bytes holds the first two bytes; 28 more are read into it.
imageHeader_t readWebP(streamIn& s, uint8_t (&b)[30])
{
    s.readExact(b + 2, 28);
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0)
        invalid();
    imageHeader_t header;
    header.format = imageFormatWebP;
    if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A)
            invalid();
        // The low 14 bits are the size; the upper two hold a scaling hint and must be masked off.
        header.width = u16LE(b + 26) & 0x3FFFu;
        header.height = u16LE(b + 28) & 0x3FFFu;
        if (header.width == 0 || header.height == 0)
            invalid();
        header.bitsPerPixel = 24;
    } else if (std::memcmp(b + 12, "VP8X", 4) == 0) {
        header.alpha = (b[20] & 0x10) != 0;
        // Stored as size minus one in 24 bits: 1919 means 1920, and 0 can't yield an empty image.
        header.width = u24LE(b + 24) + 1;
        header.height = u24LE(b + 27) + 1;
        header.bitsPerPixel = header.alpha ? 32 : 24;
    } else if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        // Bits 0 to 13 are width minus one, 14 to 27 height minus one, and 28 says whether alpha
        // is used.
        const uint32_t bits = u32LE(b + 21);
        header.width = (bits & 0x3FFFu) + 1;
        header.height = (bits >> 14 & 0x3FFFu) + 1;
        header.alpha = (bits >> 28 & 1) != 0;
        header.bitsPerPixel = header.alpha ? 32 : 24;
    } else {
        invalid();
    }
    return header;
}

imageHeader_t readBmp(streamIn& s)
{
    s.skipExact(12);
    const uint32_t headerSize = readU32LE(s);
    if (headerSize < 12)
        invalid();
    imageHeader_t header;
    header.format = imageFormatBmp;
    if (headerSize < 40) {
        header.width = readU16LE(s);
        header.height = readU16LE(s);
    } else {
        header.width = readU32LE(s);
        // A negative height marks a bitmap stored top-down; -2^31 has an absolute value too.
        const int64_t height = int32_t(readU32LE(s));
        header.height = uint32_t(height < 0 ? -height : height);
    }
    s.skipExact(2);
    header.bitsPerPixel = readU16LE(s);
    return header;
}

imageHeader_t readGif(streamIn& s)
{
    s.skipExact(4);
    imageHeader_t header;
    header.format = imageFormatGif;
    header.width = readU16LE(s);
    header.height = readU16LE(s);
    if (header.width == 0 || header.height == 0)
        invalid();
    const uint8_t flags = readU8(s);
    s.skipExact(2);
    // The low three bits give the global colour table's size as 2^(n+1) entries of 3 bytes: n = 7
    // skips 3 << 8 = 768 bytes, n = 0 skips 6. Without the skip, colours would be read as blocks.
    if (flags & 0x80)
        s.skipExact(size_t(3) << ((flags & 7) + 1));
    header.bitsPerPixel = 8;

    // Extensions up to the first other block; a graphic-control extension may mark a transparent colour.
    while (readU8(s) == 0x21) {
        const uint8_t label = readU8(s);
        bool first = true;
        // An extension's data comes in sub-blocks, each led by its size, up to one of size zero.
        // Only a first sub-block of 4 bytes after label F9 is examined; the rest is passed over.
        for (uint8_t size = readU8(s); size != 0; size = readU8(s)) {
            if (label == 0xF9 && first && size == 4) {
                uint8_t control[4];
                s.readExact(control, 4);
                if (control[0] & 1)
                    header.alpha = 1;
            } else {
                s.skipExact(size);
            }
            first = false;
        }
    }
    return header;
}

// After the 00 00 of the directory.
imageHeader_t readIco(streamIn& s)
{
    if (readU16LE(s) != 1)
        invalid();
    const uint32_t count = readU16LE(s);
    if (count > maxIconEntries)
        invalid();
    // The best entry so far. An entry must match or beat it in width, height and depth together,
    // so order matters: 16x16 at 32 bits followed by 32x32 at 8 bits stays 16x16, as 8 is below
    // 32. Starting from zero, the first entry is always taken.
    uint32_t bestWidth = 0, bestHeight = 0, bestBits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[16];
        s.readExact(entry, 16);
        // One byte can't hold 256, so the format writes it as 0.
        const uint32_t width = entry[0] ? entry[0] : 256;
        const uint32_t height = entry[1] ? entry[1] : 256;
        if (entry[3] != 0)
            invalid();
        const uint32_t bits = u16LE(entry + 6);
        // At least as good in every value; a later entry wins a tie.
        if (width >= bestWidth && height >= bestHeight && bits >= bestBits) {
            bestWidth = width;
            bestHeight = height;
            bestBits = bits;
        }
    }
    if (bestWidth == 0 || bestHeight == 0)
        invalid();
    imageHeader_t header;
    header.format = imageFormatIco;
    header.width = bestWidth;
    header.height = bestHeight;
    header.bitsPerPixel = bestBits;
    header.alpha = 1;
    return header;
}

bool isStartOfFrame(uint8_t code)
{
    // The frame headers C0 to CF, without C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding). C4 is skipped by readJpeg, the other two it refuses.
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Markers whose segment is passed over by its length: DHT, SOS, DQT, the application segments, COM.
bool isSkippedSegment(uint8_t code)
{
    return code == 0xC4 || code == 0xDA || code == 0xDB || (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
}

// Walks the segments from behind the start-of-image marker until a frame header gives the size. A
// segment that doesn't begin with FF, or a marker it has no rule for, ends the walk with
// invalid_input.
imageHeader_t readJpeg(streamIn& s)
{
    for (;;) {
        checkAbort();
        uint8_t marker[2];
        s.readExact(marker, 2);
        if (marker[0] != 0xFF)
            invalid();
        uint8_t code = marker[1];
        // Any number of FF fill bytes may come before the marker code.
        while (code == 0xFF) {
            checkAbort();
            code = readU8(s);
        }
        if (isStartOfFrame(code)) {
            uint8_t frame[8];
            s.readExact(frame, 8);
            // frame holds length 2, precision 1, height 2, width 2, components 1, so the height
            // comes before the width. Precision 8 with 3 components gives 24 bits below.
            if (u16BE(frame) < 6)
                invalid();
            imageHeader_t header;
            header.format = imageFormatJpeg;
            header.height = u16BE(frame + 3);
            header.width = u16BE(frame + 5);
            if (header.width == 0 || header.height == 0)
                invalid();
            header.bitsPerPixel = uint32_t(frame[2]) * frame[7];
            return header;
        }
        if (isSkippedSegment(code)) {
            const uint16_t length = readU16BE(s);
            // The length includes its own two bytes; below 2 the subtraction would wrap to a huge
            // skip.
            if (length < 2)
                invalid();
            s.skipExact(length - 2u);
        } else if (code == 0xDD) {
            // DD, the restart interval, has a fixed form: two bytes of length and two of value.
            s.skipExact(4);
        } else {
            invalid();
        }
    }
}

enum : uint16_t {
    tiffShort = 3,
    tiffLong = 4,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagPhotometric = 262,
    tagOrientation = 274,
};

imageHeader_t readTiff(fileIn& f, bool bigEndian)
{
    // The directory may lie anywhere in the file, and sample depths may lie before it, so a stream
    // that can't seek is refused at once.
    if (!f.canSeek())
        invalid();
    const auto get16 = [bigEndian](const uint8_t* p) { return bigEndian ? u16BE(p) : u16LE(p); };
    const auto get32 = [bigEndian](const uint8_t* p) { return bigEndian ? u32BE(p) : u32LE(p); };
    uint8_t head[6];
    f.readExact(head, 6);
    if (get16(head) != 42)
        invalid();
    const uint32_t ifd = get32(head + 2);
    if (ifd < 8)
        invalid();
    f.seek(ifd);
    uint8_t countBytes[2];
    f.readExact(countBytes, 2);
    // At most 65535, so the entries below take no more than 786420 bytes.
    const size_t count = get16(countBytes);

    imageHeader_t header;
    header.format = imageFormatTiff;
    if (count == 0)
        return header;
    std::vector<uint8_t> entries(count * 12);
    f.readExact(entries.data(), entries.size());

    uint32_t orientation = 1;
    uint32_t samplesAtOffset = 0;
    uint32_t samplesOffset = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &entries[i * 12];
        const uint16_t tag = get16(e);
        const uint16_t type = get16(e + 2);
        const uint32_t n = get32(e + 4);
        // The value field: two SHORTs when they fit, else one LONG (a value or an offset).
        const bool shorts = type == tiffShort && n <= 2;
        // A SHORT fills the first two bytes of the field in either byte order. Read as a LONG, a
        // big-endian 640 (02 80 00 00) would come out as 41943040.
        const uint32_t first = shorts ? get16(e + 8) : get32(e + 8);
        const uint32_t second = shorts ? get16(e + 10) : 0;
        const bool single = (type == tiffShort || type == tiffLong) && n == 1;
        switch (tag) {
        case tagImageWidth:
            if (single)
                header.width = first;
            break;
        case tagImageLength:
            if (single)
                header.height = first;
            break;
        case tagBitsPerSample:
            // Bounds samplesAtOffset as well, and with it the read into the fixed samples array.
            if (n > maxTiffSamples)
                invalid();
            if (n > 3)
                header.alpha = 1;
            if (type == tiffShort) {
                if (shorts) {
                    // One or two depths sit in the field itself, 8 and 8 giving 16. Three or more
                    // lie elsewhere in the file, so only their count and offset are kept, and the
                    // code after the loop adds them up.
                    header.bitsPerPixel = first + second;
                } else {
                    samplesAtOffset = n;
                    samplesOffset = first;
                }
            }
            break;
        case tagPhotometric:
            if (type == tiffShort && n == 1 && first == 4)
                header.alpha = 1;
            break;
        case tagOrientation:
            if (type == tiffShort && n == 1)
                orientation = first;
            break;
        }
    }
    if (samplesAtOffset > 0) {
        uint8_t samples[2 * maxTiffSamples];
        f.seek(samplesOffset);
        f.readExact(samples, 2 * samplesAtOffset);
        header.bitsPerPixel = 0;
        for (uint32_t i = 0; i < samplesAtOffset; ++i)
            header.bitsPerPixel += get16(samples + 2 * i);
    }
    // Orientations 5 to 8 turn the image by a quarter, so 4000 x 3000 with orientation 6 is
    // reported as 3000 x 4000. Done after the loop, it doesn't depend on the order of the entries.
    if (orientation >= 5 && orientation <= 8)
        std::swap(header.width, header.height);
    return header;
}

// Chooses by the first two bytes; only 00 00, which an icon and a box file share, needs six more.
// Readers that go on from the taken bytes get f itself, while those that need some of them again
// get a streamPrefixed that puts them in front. b has 30 bytes for readWebP, which fills the rest.
imageHeader_t dispatch(fileIn& f)
{
    uint8_t b[30];
    f.readExact(b, 2);
    if (b[0] == 'G' && b[1] == 'I')
        return readGif(f);
    if (b[0] == 0x89 && b[1] == 'P')
        return readPng(f);
    if (b[0] == 'R' && b[1] == 'I')
        return readWebP(f, b);
    if (b[0] == 'B' && b[1] == 'M')
        return readBmp(f);
    if ((b[0] == 'M' || b[0] == 'I') && b[1] == b[0])
        return readTiff(f, b[0] == 'M');
    if (b[0] == 0xFF && b[1] == 0xD8)
        return readJpeg(f);
    if (b[0] == 0xFF && b[1] == 0x0A) {
        streamPrefixed codestream(b, 2, f);
        return readJxlBareHeader(codestream);
    }
    if (b[0] == 0 && b[1] == 0) {
        f.readExact(b + 2, 6);
        if (std::memcmp(b + 4, "JXL ", 4) == 0) {
            streamPrefixed container(b, 8, f);
            return readJxlContainerHeader(container);
        }
        if (std::memcmp(b + 4, "ftyp", 4) == 0) {
            streamPrefixed boxes(b, 8, f);
            return readIsoBmffHeader(boxes);
        }
        streamPrefixed directory(b + 2, 6, f);
        return readIco(directory);
    }
    invalid();
}

} // namespace

// A seekable file is read from its start, wherever it stood; any other source from where it is.
imageHeader_t readImageHeader(fileIn& file)
{
    if (!file.canSeek())
        return dispatch(file);
    uint64_t size;
    try {
        size = file.getSize();
    } catch (const invalid_input&) {
        // A seekable source of unknown size skips by reading.
        file.seek(0);
        return dispatch(file);
    }
    file.seek(0);
    seekingFile seeking(file, size);
    return dispatch(seeking);
}

imageHeader_t readImageHeaderFromPath(const std::string& pathOrUrl)
{
    const std::shared_ptr<fileIn> file = openFileOrUrl(pathOrUrl);
    return readImageHeader(*file);
}

imageHeader_t readImageHeaderFromMemory(const void* data, size_t size)
{
    fileInMemRef memory(data, size);
    return readImageHeader(memory);
}

// Bytes taken stay taken: the stream is left where the reader stopped. A TIFF fails here, as
// readTiff needs to seek.
imageHeader_t readImageHeaderFromStream(streamIn& stream)
{
    fileWrap file(stream);
    return readImageHeader(file);
}

std::pair<uint32_t, uint32_t> readImageSizeFromPath(const std::string& pathOrUrl)
{
    const imageHeader_t header = readImageHeaderFromPath(pathOrUrl);
    return {header.width, header.height};
}

std::pair<uint32_t, uint32_t> readImageSizeFromStream(streamIn& stream)
{
    const imageHeader_t header = readImageHeaderFromStream(stream);
    return {header.width, header.height};
}

} // namespace Nq

// ---- Toolkit-style entries ----

namespace {

// An XFile as a seekable file, read at its current position. Destroying it closes the file (a borrowed
// handle is only forgotten).
class fileInFile final : public Nq::fileIn {
public:
    XFile file;

    size_t read(void* buffer, size_t length) override
    {
        uint8_t* const out = static_cast<uint8_t*>(buffer);
        size_t got = 0;
        while (got < length) {
            // The count handed to Read is 32-bit, so a large request goes in pieces of at most 16
            // MiB; a short piece ends the loop.
            const uint32_t piece = uint32_t(std::min<size_t>(length - got, 0x1000000));
            const uint32_t n = file.Read(out + got, piece, XFile::FromCurrent);
            got += n;
            if (n < piece)
                break;
        }
        return got;
    }

    size_t skip(size_t count) override
    {
        const uint64_t position = getPosition();
        const uint64_t size = getSize();
        const uint64_t n = position < size ? std::min<uint64_t>(count, size - position) : 0;
        if (n > 0)
            seek(position + n);
        return size_t(n);
    }

    bool canSeek() override { return true; }

    void seek(uint64_t position) override
    {
        // Above INT64_MAX the cast would turn the position negative, so that is refused before
        // Seek.
        if (position > uint64_t(INT64_MAX) || !file.Seek(int64_t(position), XFile::FromStart))
            Nq::throwDefault<Nq::file_access_error>();
    }

    uint64_t getPosition() override
    {
        const int64_t position = file.Tell();
        if (position < 0)
            Nq::throwDefault<Nq::file_access_error>();
        return uint64_t(position);
    }

    uint64_t getSize() override
    {
        bool error = false;
        const uint64_t size = file.GetSize(&error);
        if (error)
            Nq::throwDefault<Nq::file_access_error>();
        return size;
    }
};

struct formatNumber_t {
    const char* name;
    uint32_t number;
};

const formatNumber_t formatNumbers[] = {
    {"JPEG", XImageInfo::Jpeg}, {"PNG", XImageInfo::Png},   {"GIF", XImageInfo::Gif}, {"BMP", XImageInfo::Bmp},
    {"WebP", XImageInfo::WebP}, {"TIFF", XImageInfo::Tiff}, {"ICO", XImageInfo::Ico},
};

// The header as an XImageInfo; every exception of read gives all zeros.
template <class Read>
XImageInfo imageInfoOf(Read read)
{
    try {
        const Nq::imageHeader_t header = read();
        XImageInfo info = {};
        info.format = header.format;
        for (const formatNumber_t& f : formatNumbers)
            if (header.format && std::strcmp(header.format, f.name) == 0)
                info.formatNumber = f.number;
        info.width = header.width;
        info.height = header.height;
        info.bitsPerPixel = header.bitsPerPixel;
        info.alpha = header.alpha;
        return info;
    } catch (...) {
        return XImageInfo{};
    }
}

} // namespace

XImageInfo GetImageInfoFromPath(const wchar_t* path)
{
    return imageInfoOf([path]() {
        fileInFile source;
        if (!source.file.Open(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL))
            Nq::throwDefault<Nq::invalid_input>();
        return Nq::readImageHeader(source);
    });
}

XImageInfo GetImageInfoFromXFile(XFile& file)
{
    return imageInfoOf([&file]() {
        file.Seek(0, XFile::FromStart);
        fileInFile source;
        // Both objects now share one handle, so the reading moves the caller's position too, and
        // it isn't put back.
        source.file.AttachHandle(file.GetHandle());
        return Nq::readImageHeader(source);
    });
}

XImageInfo GetImageInfoFromMemory(const void* data, size_t size)
{
    return imageInfoOf([data, size]() { return Nq::readImageHeaderFromMemory(data, size); });
}

bool IsJpegData(const void* data, size_t size)
{
    // Reads the whole header, so data that begins like a JPEG but ends before its frame header
    // gives false.
    return GetImageInfoFromMemory(data, size).formatNumber == XImageInfo::Jpeg;
}

bool IsPngData(const void* data, size_t size)
{
    // With a 13-byte IHDR the first 33 bytes are enough: 8 signature, 8 length and type, 13 data,
    // 4 CRC. Data that ends later only ends the tRNS search.
    return GetImageInfoFromMemory(data, size).formatNumber == XImageInfo::Png;
}
