// The header readers that walk nested structures: AVIF and HEIC images in ISO base media boxes (with the
// HEIF item properties), and JPEG XL as a bare codestream or inside its box container. Each throws
// Nq::invalid_input for malformed data; user_abort passes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "imageinfo/imageheader.h"
#include "nq/streams.h"

namespace Nq {

// ---- ISO base media boxes ----

// The payload size of a box that runs to the end of the data.
constexpr uint64_t boxRunsToEnd = ~uint64_t(0);

struct boxHeader_t {
    char type[4] = {0, 0, 0, 0};
    // 8, or 16 with a 64-bit size.
    uint32_t headerSize = 0;
    // boxRunsToEnd for a box of size 0.
    uint64_t payloadSize = 0;

    bool is(const char (&name)[5]) const
    {
        return type[0] == name[0] && type[1] == name[1] && type[2] == name[2] && type[3] == name[3];
    }
};

// Size (u32 BE) and type. Size 1: a u64 BE size follows (below 16 is invalid); 0: to the end; 2 to 7 are
// invalid.
boxHeader_t parseBoxHeader(streamIn& stream);

// At the first box of the file ("ftyp"): the format from the codec configuration ("av1C" AVIF, "hvcC"
// HEIC) and the size from the primary item's "ispe" (the last "ispe" when no primary item or no
// associations are given), all inside the "meta" box. A "mdat" before "meta" is invalid.
imageHeader_t readIsoBmffHeader(streamIn& stream);

// ---- JPEG XL ----

// At the codestream's FF 0A.
imageHeader_t readJxlBareHeader(streamIn& stream);
// At the first box of the container: the codestream of its "jxlc" box or "jxlp" parts.
imageHeader_t readJxlContainerHeader(streamIn& stream);
// At the codestream's signature: the size header and the image metadata up to the extra channels.
imageHeader_t readJxlCodestreamHeader(streamIn& stream);

// Bits of a stream, least significant bit of each byte first. The stream is not owned.
struct bitReader {
    uint32_t buffer = 0;
    uint32_t bitsLeft = 0;
    streamIn* stream;

    explicit bitReader(streamIn& source) : stream(&source) {}
};

// count bits (at most 64), the first one at the lowest position of the result. Bytes are read one at a
// time with readExact, so the end of the data throws invalid_input.
uint64_t takeBitsLsb(bitReader& reader, unsigned count);

// A U32 distribution: a constant, or a bit count plus an offset.
constexpr uint32_t jxlVal(uint32_t value)
{
    return 0x80000000u | value;
}
constexpr uint32_t jxlBits(uint32_t count)
{
    return count << 24;
}
constexpr uint32_t jxlBitsOffset(uint32_t count, uint32_t offset)
{
    return count << 24 | offset;
}

// A U32 field: a 2-bit selector, then the chosen distribution's bits.
uint32_t readJxlU32(bitReader& reader, const uint32_t (&distributions)[4]);
// (width, height).
std::pair<uint32_t, uint32_t> readJxlSizeHeader(bitReader& reader);
// Bits per sample.
uint32_t readJxlBitDepth(bitReader& reader);

} // namespace Nq
