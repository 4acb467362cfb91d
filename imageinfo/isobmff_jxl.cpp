/*
 * Two header readers share the box parser here. For AVIF and HEIC, top-level boxes are skipped
 * until the meta box, whose children fill one heifProperties record, and the size is chosen after
 * the whole walk because the boxes may come in either order. For JPEG XL, an adapter stream hides
 * the container's boxes, so bare and boxed files go through the same codestream parser. That
 * parser takes its fields strictly in order from a bit reader, so even fields with no use in the
 * result must be consumed with their exact width.
 */
#include "imageinfo/isobmff_jxl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "nq/threads.h"

namespace Nq {

// ---- ISO base media boxes ----

namespace {

// The rest of a box header after its 32-bit size.
boxHeader_t boxHeaderAfterSize(streamIn& stream, uint32_t size)
{
    // The size is passed in rather than read here, so that nextChildBox can fetch those four bytes
    // itself and notice the end of the data.
    boxHeader_t box;
    stream.readExact(box.type, 4);
    if (size == 1) {
        const uint64_t large = readU64BE(stream);
        // The size counts the 16 header bytes too. After the subtraction the payload is at most
        // 2^64 - 17, so a 64-bit size can't be mistaken for boxRunsToEnd.
        if (large < 16)
            throwDefault<invalid_input>();
        box.headerSize = 16;
        box.payloadSize = large - 16;
    } else if (size == 0) {
        box.headerSize = 8;
        box.payloadSize = boxRunsToEnd;
    } else if (size < 8) {
        throwDefault<invalid_input>();
    } else {
        box.headerSize = 8;
        // A size of 20, for example, leaves a payload of 12.
        box.payloadSize = size - 8;
    }
    return box;
}

// The next child box of a container, or false when the container is used up. A container that runs to
// the end of the data is used up when the data ends where a box would begin.
bool nextChildBox(streamInLimited& parent, bool parentRunsToEnd, boxHeader_t& box)
{
    if (parent.remaining == 0)
        return false;
    uint8_t size[4];
    if (parentRunsToEnd) {
        // A plain read tells a proper end (0 bytes) from a box header that is cut off (1 to 3
        // bytes), which is invalid.
        const size_t got = parent.read(size, 4);
        if (got == 0)
            return false;
        if (got < 4)
            throwDefault<invalid_input>();
    } else {
        parent.readExact(size, 4);
    }
    box = boxHeaderAfterSize(parent, uint32_t(size[0]) << 24 | uint32_t(size[1]) << 16 | uint32_t(size[2]) << 8 | size[3]);
    return true;
}

// Calls visit (box, child stream) for every child box; whatever a child leaves unread is skipped. A child
// larger than what is left of its parent (one that runs to the end included) is invalid.
template <class Visit>
void walkChildBoxes(streamInLimited& parent, bool parentRunsToEnd, Visit visit)
{
    boxHeader_t box;
    while (nextChildBox(parent, parentRunsToEnd, box)) {
        // boxRunsToEnd is the largest 64-bit value, so this one comparison also rejects a child of
        // size 0. Visitors therefore get children of definite size, which is why the nested walks
        // pass false for parentRunsToEnd.
        if (box.payloadSize > parent.remaining)
            throwDefault<invalid_input>();
        streamInLimited child(parent, box.payloadSize);
        visit(box, child);
        // The visitor may stop anywhere in its box; skipping the remainder puts the parent at the
        // next box header.
        parent.skipExact(size_t(child.remaining));
    }
}

// The version is in the top byte and the flags are in the low 24 bits.
uint32_t readVersionAndFlags(streamIn& stream)
{
    return readU32BE(stream);
}

// Size properties and item associations kept at most; a file with more is read as if it had these.
constexpr size_t maxKeptSizes = 65536;
constexpr size_t maxKeptAssociations = 65536;

// What the meta box yields.
struct heifProperties {
    // The walk sets just the format; readIsoBmffHeader adds the size and depth to its own copy.
    imageHeader_t header;
    // Properties seen in the property container so far.
    uint32_t propertyCount = 0;
    // (property index, (width, height)) of each "ispe", in index order (indices count from 1).
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> sizes;
    bool lastSizeFound = false;
    // The fallback size for when primarySize finds nothing. It is updated even after sizes has
    // reached its cap.
    std::pair<uint32_t, uint32_t> lastSize;
    bool hasPrimary = false;
    uint32_t primary = 0;
    // (item, property index) pairs: the primary item's only, or every item's when the association box came
    // before the primary item box.
    std::vector<std::pair<uint32_t, uint32_t>> associations;
    bool hasAssociations = false;
};

// Version 0 stores a 16-bit item number, later versions a 32-bit one.
void readPrimaryItem(streamIn& box, heifProperties& found)
{
    const uint32_t version = readVersionAndFlags(box) >> 24;
    found.primary = version == 0 ? readU16BE(box) : readU32BE(box);
    found.hasPrimary = true;
}

// The version sets the width of item numbers, and flag bit 0 the width of property indices. The
// top bit of an index is a separate marker and is masked off, so the byte 0x83 means property 3,
// as does 0x8003 in the wide form.
void readAssociations(streamInLimited& box, heifProperties& found)
{
    const uint32_t versionAndFlags = readVersionAndFlags(box);
    const bool wideItems = (versionAndFlags >> 24) >= 1;
    const bool wideIndices = (versionAndFlags & 1) != 0;
    found.hasAssociations = true;
    for (uint32_t entries = readU32BE(box); entries > 0; --entries) {
        const uint32_t item = wideItems ? readU32BE(box) : readU16BE(box);
        // While the primary item is unknown, every pair is a candidate and has to be kept;
        // primarySize filters by item later.
        const bool wanted = !found.hasPrimary || item == found.primary;
        for (uint8_t n = readU8(box); n > 0; --n) {
            const uint32_t index = wideIndices ? readU16BE(box) & 0x7FFFu : readU8(box) & 0x7Fu;
            // Pairs that are not kept have still been read, which keeps the following entries
            // aligned.
            if (wanted && found.associations.size() < maxKeptAssociations)
                found.associations.emplace_back(item, index);
        }
    }
}

void readProperties(streamInLimited& container, heifProperties& found)
{
    walkChildBoxes(container, false, [&](const boxHeader_t& box, streamInLimited& property) {
        // Every property takes a number, whatever its type, because associations refer to
        // properties by position. With av1C, ispe, another property and ispe, the sizes get
        // indices 2 and 4. The count lives in found and only grows, so sizes stays sorted for the
        // binary search in primarySize.
        const uint32_t index = ++found.propertyCount;
        if (box.is("ispe")) {
            if (box.payloadSize < 4)
                throwDefault<invalid_input>();
            // Version and flags come before the two dimensions.
            property.skipExact(4);
            const uint32_t width = readU32BE(property);
            const uint32_t height = readU32BE(property);
            if (found.sizes.size() < maxKeptSizes)
                found.sizes.push_back({index, {width, height}});
            found.lastSize = {width, height};
            found.lastSizeFound = true;
        } else if (box.is("av1C")) {
            // The last codec configuration seen decides the format, whichever item it belongs to.
            found.header.format = imageFormatAvif;
        } else if (box.is("hvcC")) {
            found.header.format = imageFormatHeic;
        }
    });
}

// The primary item's "ispe", when the primary item and its associations are known and name one.
bool primarySize(const heifProperties& found, std::pair<uint32_t, uint32_t>& size)
{
    if (!found.hasPrimary || !found.hasAssociations)
        return false;
    // An item usually has several properties, so indices that don't name an ispe are passed over
    // and the first that does wins. If sizes holds indices 2 and 4 and the item lists 1 and 2, the
    // search for 1 lands on entry 2 and fails the equality test, then 2 matches. Index 0 can't
    // match, since numbering starts at 1.
    for (const auto& association : found.associations) {
        if (association.first != found.primary)
            continue;
        const auto at = std::lower_bound(found.sizes.begin(), found.sizes.end(), association.second,
                                         [](const auto& entry, uint32_t index) { return entry.first < index; });
        if (at != found.sizes.end() && at->first == association.second) {
            size = at->second;
            return true;
        }
    }
    return false;
}

} // namespace

boxHeader_t parseBoxHeader(streamIn& stream)
{
    return boxHeaderAfterSize(stream, readU32BE(stream));
}

imageHeader_t readIsoBmffHeader(streamIn& stream)
{
    boxHeader_t box;
    for (;;) {
        // The number of top-level boxes is up to the file, so a user abort is checked for at each
        // one.
        checkAbort();
        box = parseBoxHeader(stream);
        if (box.is("meta"))
            break;
        // Nothing can follow a box that runs to the end, so meta could no longer be found.
        if (box.is("mdat") || box.payloadSize == boxRunsToEnd)
            throwDefault<invalid_input>();
        stream.skipExact(size_t(box.payloadSize));
    }
    const bool metaRunsToEnd = box.payloadSize == boxRunsToEnd;
    streamInLimited meta(stream, box.payloadSize);
    if (box.payloadSize < 4)
        throwDefault<invalid_input>();
    // Skips the version and flags of meta; its child boxes start right after them.
    meta.skipExact(4);

    heifProperties found;
    walkChildBoxes(meta, metaRunsToEnd, [&](const boxHeader_t& child, streamInLimited& content) {
        if (child.is("pitm")) {
            readPrimaryItem(content, found);
        } else if (child.is("iprp")) {
            walkChildBoxes(content, false, [&](const boxHeader_t& part, streamInLimited& partContent) {
                if (part.is("ipco"))
                    readProperties(partContent, found);
                else if (part.is("ipma"))
                    readAssociations(partContent, found);
            });
        }
    });

    std::pair<uint32_t, uint32_t> size;
    // Runs after the walk because pitm, ipco and ipma may arrive in any order.
    if (!primarySize(found, size)) {
        if (!found.lastSizeFound)
            throwDefault<invalid_input>();
        size = found.lastSize;
    }
    imageHeader_t header = found.header;
    header.width = size.first;
    header.height = size.second;
    header.bitsPerPixel = 24;
    // A missing codec configuration leaves format null, which is rejected just like a zero
    // dimension.
    if (!header.format || header.width == 0 || header.height == 0)
        throwDefault<invalid_input>();
    return header;
}

// ---- JPEG XL ----

namespace {

// The codestream inside the boxes of a JPEG XL container: the payload of a "jxlc" box, or the parts of
// the "jxlp" boxes after their 4-byte index, in order. Other boxes are passed over.
class jxl_unbox_codestream final : public streamIn {
public:
    streamIn* file;
    // Codestream bytes left in the current box; 0: look for the next box; boxRunsToEnd: up to the end.
    uint64_t left = 0;

    explicit jxl_unbox_codestream(streamIn& container) : file(&container) {}

    // Joins the codestream pieces so that a read may span several boxes. It returns fewer bytes
    // than asked only in a box that runs to the end; elsewhere, running out of data makes the box
    // parsing or readExact throw.
    size_t read(void* buffer, size_t length) override
    {
        uint8_t* const out = static_cast<uint8_t*>(buffer);
        size_t got = 0;
        while (got < length) {
            checkAbort();
            // A loop, because one call may merely skip a foreign box or meet an empty codestream
            // box, leaving left at 0.
            while (left == 0)
                nextCodestreamBox();
            const size_t wanted = length - got;
            if (left == boxRunsToEnd) {
                const size_t n = file->read(out + got, wanted);
                if (n == 0)
                    break;
                got += n;
                continue;
            }
            const size_t n = left < wanted ? size_t(left) : wanted;
            file->readExact(out + got, n);
            left -= n;
            got += n;
        }
        return got;
    }

private:
    // Handles one box, and leaves left at 0 if it held no codestream bytes. The jxlp index is
    // dropped unchecked, so the parts are joined in file order.
    void nextCodestreamBox()
    {
        checkAbort();
        const boxHeader_t box = parseBoxHeader(*file);
        if (box.is("jxlc")) {
            left = box.payloadSize;
        } else if (box.is("jxlp")) {
            if (box.payloadSize < 4)
                throwDefault<invalid_input>();
            file->skipExact(4);
            // The marker must be kept as it is: subtracting 4 would turn it into an ordinary, huge
            // byte count.
            left = box.payloadSize == boxRunsToEnd ? boxRunsToEnd : box.payloadSize - 4;
        } else {
            if (box.payloadSize == boxRunsToEnd)
                throwDefault<invalid_input>();
            file->skipExact(size_t(box.payloadSize));
        }
    }
};

bool takeBit(bitReader& reader)
{
    return takeBitsLsb(reader, 1) != 0;
}

// A U32 field that is not kept: only the bit counts of its distributions matter.
void skipU32(bitReader& reader, const uint32_t (&bitCounts)[4])
{
    // A count of 0 stands for a constant, which takes no bits beyond the selector.
    const unsigned selector = unsigned(takeBitsLsb(reader, 2));
    takeBitsLsb(reader, bitCounts[selector]);
}

void skipPreviewHeader(bitReader& reader)
{
    static const uint32_t div8Counts[4] = {0, 0, 5, 9};
    static const uint32_t plainCounts[4] = {6, 8, 10, 12};
    const bool div8 = takeBit(reader);
    const uint32_t(&counts)[4] = div8 ? div8Counts : plainCounts;
    skipU32(reader, counts);
    // Ratio 0 means that the other dimension is stored explicitly, in the same coding as the
    // first.
    if (takeBitsLsb(reader, 3) == 0)
        skipU32(reader, counts);
}

void skipAnimationHeader(bitReader& reader)
{
    static const uint32_t numerator[4] = {0, 0, 10, 30};
    static const uint32_t denominator[4] = {0, 0, 8, 10};
    static const uint32_t loops[4] = {0, 3, 16, 32};
    skipU32(reader, numerator);
    skipU32(reader, denominator);
    skipU32(reader, loops);
    takeBit(reader);
}

enum : uint32_t { extraChannelAlpha = 0, extraChannelSpotColour = 2, extraChannelFilterArray = 5 };

} // namespace

// Leftover bits of the last byte are used first. With 3 bits left and count 10, those 3 fill
// positions 0 to 2, then 7 bits of a new byte go to positions 3 to 9 and 1 bit stays for the next
// call. A count of 0 reads nothing and gives 0.
uint64_t takeBitsLsb(bitReader& reader, unsigned count)
{
    uint64_t value = 0;
    unsigned have = 0;
    while (have < count) {
        if (reader.bitsLeft == 0) {
            reader.buffer = readU8(*reader.stream);
            reader.bitsLeft = 8;
        }
        const unsigned take = std::min(count - have, unsigned(reader.bitsLeft));
        value |= uint64_t(reader.buffer & ((1u << take) - 1)) << have;
        reader.buffer >>= take;
        reader.bitsLeft -= take;
        have += take;
    }
    return value;
}

// The top bit marks a constant; otherwise the top byte is the bit count and the low 24 bits are
// the offset. For jxlBitsOffset(4, 2), the stored bits 0101 give 5 + 2 = 7.
uint32_t readJxlU32(bitReader& reader, const uint32_t (&distributions)[4])
{
    const uint32_t distribution = distributions[takeBitsLsb(reader, 2)];
    if (distribution & 0x80000000u)
        return distribution & 0x7FFFFFFFu;
    return uint32_t(takeBitsLsb(reader, distribution >> 24)) + (distribution & 0xFFFFFFu);
}

// Height comes first, then a ratio that may replace the width. A small header with the value 14
// gives height (14 + 1) * 8 = 120, and ratio 5 (16:9) gives width 120 * 16 / 9 = 213, rounded
// down.
std::pair<uint32_t, uint32_t> readJxlSizeHeader(bitReader& reader)
{
    static const uint32_t sizes[4] = {jxlBitsOffset(9, 1), jxlBitsOffset(13, 1), jxlBitsOffset(18, 1),
                                      jxlBitsOffset(30, 1)};
    // width : height of the ratios 1 to 7.
    static const uint32_t ratios[8][2] = {{0, 0}, {1, 1}, {12, 10}, {4, 3}, {3, 2}, {16, 9}, {5, 4}, {2, 1}};
    const bool small = takeBit(reader);
    const auto dimension = [&]() {
        return small ? (uint32_t(takeBitsLsb(reader, 5)) + 1) * 8 : readJxlU32(reader, sizes);
    };
    const uint32_t height = dimension();
    const unsigned ratio = unsigned(takeBitsLsb(reader, 3));
    // The product needs 64 bits, as a height can reach 2^30. Ratio 0 reads an explicit width, so
    // the {0, 0} row is never divided by.
    const uint32_t width =
        ratio != 0 ? uint32_t(uint64_t(height) * ratios[ratio][0] / ratios[ratio][1]) : dimension();
    return {width, height};
}

uint32_t readJxlBitDepth(bitReader& reader)
{
    static const uint32_t floatBits[4] = {jxlVal(32), jxlVal(16), jxlVal(24), jxlBitsOffset(6, 1)};
    static const uint32_t integerBits[4] = {jxlVal(8), jxlVal(10), jxlVal(12), jxlBitsOffset(6, 1)};
    const bool isFloat = takeBit(reader);
    const uint32_t bits = readJxlU32(reader, isFloat ? floatBits : integerBits);
    // Float samples carry 4 more bits, which are read only to reach the next field.
    if (isFloat)
        takeBitsLsb(reader, 4);
    return bits;
}

imageHeader_t readJxlBareHeader(streamIn& stream)
{
    return readJxlCodestreamHeader(stream);
}

// Both the adapter and the bit reader borrow their source, so the stream has to outlive this call
// only.
imageHeader_t readJxlContainerHeader(streamIn& stream)
{
    jxl_unbox_codestream codestream(stream);
    return readJxlCodestreamHeader(codestream);
}

imageHeader_t readJxlCodestreamHeader(streamIn& stream)
{
    uint8_t signature[2];
    stream.readExact(signature, 2);
    if (signature[0] != 0xFF || signature[1] != 0x0A)
        throwDefault<invalid_input>();
    bitReader reader(stream);
    const auto size = readJxlSizeHeader(reader);

    imageHeader_t header;
    header.width = size.first;
    header.height = size.second;
    header.bitsPerPixel = 24;
    header.format = imageFormatJpegXl;
    // A set bit means default metadata: nothing more is read, and the depth stays 24 without
    // alpha.
    if (takeBit(reader))
        return header;

    if (takeBit(reader)) {
        // The values 4 to 7 are the orientations that exchange rows and columns, so the reported
        // size is the one for display.
        if (takeBitsLsb(reader, 3) > 3)
            std::swap(header.width, header.height);
        // This second size is parsed for its length alone; its result is dropped.
        if (takeBit(reader))
            readJxlSizeHeader(reader);
        if (takeBit(reader))
            skipPreviewHeader(reader);
        if (takeBit(reader))
            skipAnimationHeader(reader);
    }
    // Counts three colour channels, so 10-bit samples give 30.
    header.bitsPerPixel = readJxlBitDepth(reader) * 3;
    takeBit(reader);

    static const uint32_t channelCounts[4] = {jxlVal(0), jxlVal(1), jxlBitsOffset(4, 2), jxlBitsOffset(12, 1)};
    static const uint32_t channelTypes[4] = {jxlVal(0), jxlVal(1), jxlBitsOffset(4, 2), jxlBitsOffset(6, 18)};
    static const uint32_t dimShiftCounts[4] = {0, 0, 0, 3};
    static const uint32_t nameLengths[4] = {jxlVal(0), jxlBits(4), jxlBitsOffset(5, 16), jxlBitsOffset(10, 48)};
    static const uint32_t filterArrayCounts[4] = {0, 2, 4, 8};
    // Every extra channel adds its bits to the total: an 8-bit image with a default alpha channel
    // gives 24 + 8 = 32, and a further 16-bit channel makes 48.
    for (uint32_t channels = readJxlU32(reader, channelCounts); channels > 0; --channels) {
        // A set bit is a channel with default settings, which is 8-bit alpha with no further
        // fields.
        if (takeBit(reader)) {
            header.alpha = 1;
            header.bitsPerPixel += 8;
            continue;
        }
        const uint32_t type = readJxlU32(reader, channelTypes);
        const uint32_t bits = readJxlBitDepth(reader);
        skipU32(reader, dimShiftCounts);
        for (uint32_t name = readJxlU32(reader, nameLengths); name > 0; --name)
            takeBitsLsb(reader, 8);
        // Some types have trailing fields of their own, which must be consumed before the next
        // channel begins.
        if (type == extraChannelAlpha) {
            takeBit(reader);
            header.alpha = 1;
        } else if (type == extraChannelSpotColour) {
            takeBitsLsb(reader, 64);
        } else if (type == extraChannelFilterArray) {
            skipU32(reader, filterArrayCounts);
        }
        header.bitsPerPixel += bits;
    }
    return header;
}

} // namespace Nq
