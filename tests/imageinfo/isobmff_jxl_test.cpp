/*
 * Builds small AVIF, HEIC and JPEG XL headers by hand and checks what the Nq readers make of them:
 * format, width, height, bits per pixel and whether there is alpha. The box helpers nest strings
 * from the inside out, so that each size field follows from its payload, while BitWriter packs the
 * JPEG XL codestream fields. Most samples go through BytesGive with an expected header, or with
 * bad where the read has to fail. Other tests call the box parser, the codestream reader and the
 * bit reader directly. Several tests share the same samples, so a change to one reaches them all.
 */
#include "imageinfo/isobmff_jxl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nq/errors.h"
#include "nq/streams.h"
#include "nq/threads.h"
#include "tests/common/bytebuilder.h"
#include "tests/common/imagecheck.h"

namespace {

const ExpectedHeader bad = invalidHeader;

// ---- ISO base media boxes ----

std::string box(const char* type, const std::string& payload)
{
    // The size field counts its own four bytes and the four of the type, so a payload of 4 bytes
    // gives 12. The type has to be four characters long for this to hold. The special sizes 0 and
    // 1 cannot come out of this sum, so cases that need them write the header by hand.
    return ByteBuilder().be32(uint32_t(8 + payload.size())).text(type).text(payload);
}

std::string fullBox(const char* type, uint8_t version, uint32_t flags, const std::string& payload)
{
    // The version takes the top byte of the word and the flags the lower 24 bits, so flags of
    // 0x1000000 or more would alter the version.
    return box(type, ByteBuilder().be32(uint32_t(version) << 24 | flags).text(payload));
}

std::string ispe(uint32_t width, uint32_t height)
{
    return fullBox("ispe", 0, 0, ByteBuilder().be32(width).be32(height));
}

const std::string av1C = box("av1C", ByteBuilder().u8(0x81).u8(0x20).u8(0).u8(0));
const std::string hvcC = box("hvcC", std::string(23, '\1'));
const std::string pixi = fullBox("pixi", 0, 0, ByteBuilder().u8(3).u8(8).u8(8).u8(8));
const std::string hdlr = fullBox("hdlr", 0, 0, ByteBuilder().be32(0).text("pict").fill(12).u8(0));
const std::string iloc = fullBox("iloc", 0, 0, ByteBuilder().u8(0x44).u8(0).be16(0));

std::string ftyp(const char* brand)
{
    return box("ftyp", ByteBuilder().text(brand).be32(0).text("mif1").text(brand));
}

std::string pitm(uint32_t item, uint8_t version = 0)
{
    // Version 0 has 16 bits for the item number; an item such as 70000 needs version 1, which has
    // 32.
    return fullBox("pitm", version, 0, version == 0 ? ByteBuilder().be16(item) : ByteBuilder().be32(item));
}

// One item's entry in ipma. The properties are positions in the ipco box, counted from 1.
struct association {
    uint32_t item;
    std::vector<uint32_t> properties;
};

// The version sets the width of the item number, and bit 0 of the flags the width of a property
// index. The top bit of each index is set as its "essential" mark, which leaves 7 or 15 bits for
// the position: property 4 is written as 0x84, or as 0x8004 with flags 1.
std::string ipma(const std::vector<association>& entries, uint8_t version = 0, uint32_t flags = 0)
{
    ByteBuilder b;
    b.be32(uint32_t(entries.size()));
    for (const association& a : entries) {
        if (version == 0)
            b.be16(a.item);
        else
            b.be32(a.item);
        b.u8(uint32_t(a.properties.size()));
        for (uint32_t p : a.properties) {
            if (flags & 1)
                b.be16(0x8000 | p);
            else
                b.u8(0x80 | p);
        }
    }
    return fullBox("ipma", version, flags, b);
}

// A property is known only by its place in ipco, so inserting one renumbers those after it and the
// associations have to follow. The associations go behind ipco, still inside iprp.
std::string iprp(const std::string& properties, const std::string& associations = "")
{
    return box("iprp", box("ipco", properties) + associations);
}

std::string meta(const std::string& children)
{
    // The version word comes before the children. Cases that write the meta header by hand
    // therefore add a be32(0) of their own, and the one with a large size counts 4 more bytes for
    // it.
    return fullBox("meta", 0, 0, children);
}

std::string heif(const char* brand, const std::string& metaChildren, const std::string& before = "")
{
    return ftyp(brand) + before + meta(metaChildren);
}

const char* const AVIF = "AVIF";
const char* const HEIC = "HEIC";
const char* const JXL = "JPEG XL";

// One fixture for two tables: the IsoBmff and JxlContainer instantiations both run the test below.
class Boxes : public HeaderTable {};

TEST_P(Boxes, FromMemory)
{
    EXPECT_TRUE(BytesGive(GetParam().bytes, GetParam().expected));
}

// A photo as an encoder writes it: the primary item 1 with its size and codec configuration.
std::string avif(uint32_t width, uint32_t height)
{
    // By place, property 1 is ispe, 2 is pixi and 3 is av1C. Nothing follows meta, which
    // CutAtEveryField relies on: with an mdat behind it, the copy cut at the end of meta would
    // still be a complete header.
    return heif("avif", hdlr + pitm(1) + iloc + iprp(ispe(width, height) + pixi + av1C, ipma({{1, {1, 2, 3}}})));
}

// A grid: the whole image (item 1) first, then the tiles' shared size (property 4).
const std::string gridProperties = ispe(640, 480) + pixi + av1C + ispe(320, 240);
// Item 1 has the size 640 x 480, items 2 and 3 have 320 x 240. The tile size is also the last
// ispe, so the result shows whether the primary item or the fallback to the last size decided.
const std::vector<association> gridAssociations = {{1, {1, 2}}, {2, {4, 3}}, {3, {4, 3}}};

// A row passes only with a nonzero ispe and a codec configuration inside ipco, and with a meta
// that is reached before any mdat or box running to the end. The broken sizes test each level: 7,
// or a large size of 15, is less than the header itself, and a child may neither outgrow its
// parent nor use size 0 inside it. With pitm 1 the grid gives 640 x 480; with pitm 9, which no
// association names, it gives 320 x 240.
INSTANTIATE_TEST_SUITE_P(
    IsoBmff, Boxes,
    ::testing::Values(
        HeaderCase{"Avif", avif(640, 480), {AVIF, 640, 480, 24, 0}},
        HeaderCase{"AvifWithMediaDataAfterTheMeta", avif(3, 2) + box("mdat", std::string(100, 'm')), {AVIF, 3, 2, 24, 0}},
        HeaderCase{"Heic", heif("heic", iprp(ispe(4032, 3024) + hvcC)), {HEIC, 4032, 3024, 24, 0}},
        HeaderCase{"LaterCodecWins", heif("heic", iprp(av1C + ispe(5, 6) + hvcC)), {HEIC, 5, 6, 24, 0}},
        HeaderCase{"NoCodecConfiguration", heif("avif", iprp(ispe(640, 480))), bad},
        HeaderCase{"NoSize", heif("avif", iprp(av1C)), bad},
        HeaderCase{"ZeroSize", heif("avif", iprp(ispe(0, 480) + av1C)), bad},
        HeaderCase{"SizeOutsideTheProperties", heif("avif", ispe(5, 6) + iprp(av1C + box("free", ispe(5, 6)))), bad},
        HeaderCase{"BoxesBeforeTheMetaAreSkipped", heif("avif", iprp(ispe(7, 8) + av1C), box("free", std::string(5000, 'f'))),
                   {AVIF, 7, 8, 24, 0}},
        HeaderCase{"MediaDataBeforeTheMeta", heif("avif", iprp(ispe(7, 8) + av1C), box("mdat", "xx")), bad},
        HeaderCase{"BoxRunningToTheEndBeforeTheMeta", ftyp("avif") + ByteBuilder().be32(0).text("free").str(), bad},
        HeaderCase{"NoMeta", ftyp("avif") + box("free", "abc"), bad},
        HeaderCase{"MetaRunningToTheEnd",
                   ftyp("avif") + ByteBuilder().be32(0).text("meta").be32(0).str() + iprp(ispe(9, 10) + av1C),
                   {AVIF, 9, 10, 24, 0}},
        HeaderCase{"MetaRunningToTheEndCutInsideABox",
                   ftyp("avif") + ByteBuilder().be32(0).text("meta").be32(0).str() + iprp(ispe(9, 10) + av1C) + std::string(2, '\0'),
                   bad},
        HeaderCase{"MetaWithALargeSize",
                   ftyp("avif") + ByteBuilder().be32(1).text("meta").be64(16 + 4 + iprp(ispe(9, 10) + av1C).size()).be32(0)
                                      .str() + iprp(ispe(9, 10) + av1C),
                   {AVIF, 9, 10, 24, 0}},
        HeaderCase{"MetaTooShortForItsVersion", ftyp("avif") + ByteBuilder().be32(11).text("meta").fill(3).str(), bad},
        HeaderCase{"SizePropertyTooShort", heif("avif", iprp(box("ispe", "abc") + av1C)), bad},
        HeaderCase{"SizePropertyCut", heif("avif", iprp(box("ispe", ByteBuilder().be32(0).be32(5)) + av1C)), bad},
        HeaderCase{"ChildLargerThanItsParent",
                   heif("avif", box("iprp", ByteBuilder().be32(8 + 100).text("ipco").str() + ispe(5, 6) + av1C)), bad},
        HeaderCase{"ChildRunningToTheEnd",
                   heif("avif", box("iprp", ByteBuilder().be32(0).text("ipco").str() + ispe(5, 6) + av1C)), bad},
        HeaderCase{"PropertyPastItsContainer",
                   heif("avif", iprp(ByteBuilder().be32(8 + 30).text("ispe").fill(12).str() + av1C)), bad},
        HeaderCase{"BoxSizeBelowItsHeader", heif("avif", ByteBuilder().be32(7).text("free").str() + iprp(ispe(5, 6) + av1C)),
                   bad},
        HeaderCase{"LargeSizeBelowItsHeader",
                   heif("avif", ByteBuilder().be32(1).text("free").be64(15).str() + iprp(ispe(5, 6) + av1C)), bad},
        // Several sizes: the primary item's when the associations give it, else the last one.
        HeaderCase{"GridWithPrimaryItem", heif("avif", pitm(1) + iprp(gridProperties, ipma(gridAssociations))),
                   {AVIF, 640, 480, 24, 0}},
        HeaderCase{"GridWithoutPrimaryItem", heif("avif", iprp(gridProperties, ipma(gridAssociations))),
                   {AVIF, 320, 240, 24, 0}},
        HeaderCase{"GridWithoutAssociations", heif("avif", pitm(1) + iprp(gridProperties)), {AVIF, 320, 240, 24, 0}},
        HeaderCase{"PrimaryTileItem", heif("avif", pitm(3) + iprp(gridProperties, ipma(gridAssociations))),
                   {AVIF, 320, 240, 24, 0}},
        HeaderCase{"PrimaryItemWithoutSize", heif("avif", pitm(9) + iprp(gridProperties, ipma(gridAssociations))),
                   {AVIF, 320, 240, 24, 0}},
        HeaderCase{"AssociationsBeforeThePrimaryItem", heif("avif", iprp(gridProperties, ipma(gridAssociations)) + pitm(1)),
                   {AVIF, 640, 480, 24, 0}},
        HeaderCase{"WideItemsAndIndices",
                   heif("avif", pitm(70000, 1) + iprp(gridProperties, ipma({{70001, {4}}, {70000, {2, 1}}}, 1, 1))),
                   {AVIF, 640, 480, 24, 0}},
        HeaderCase{"AssociationToAPropertyThatIsNotThere",
                   heif("avif", pitm(1) + iprp(gridProperties, ipma({{1, {0, 9, 127}}}))), {AVIF, 320, 240, 24, 0}},
        HeaderCase{"AssociationsCut", heif("avif", pitm(1) + iprp(gridProperties, fullBox("ipma", 0, 0, ByteBuilder().be32(2).be16(1).u8(1).u8(0x81)))),
                   bad},
        HeaderCase{"PrimaryItemCut", heif("avif", fullBox("pitm", 1, 0, ByteBuilder().be16(1)) + iprp(ispe(5, 6) + av1C)),
                   bad}),
    ::testing::PrintToStringParamName());

TEST(BoxHeader, Sizes)
{
    // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes long. The
    // payload is the size less the header: 100 - 8 = 92. That row holds no payload at all and is
    // still valid, so the parser does not compare the size with what the stream has left.
    const struct {
        std::string bytes;
        bool valid;
        uint32_t headerSize;
        uint64_t payloadSize;
    } cases[] = {
        {ByteBuilder().be32(8).text("free"), true, 8, 0},
        {ByteBuilder().be32(100).text("free"), true, 8, 92},
        {ByteBuilder().be32(0xFFFFFFFF).text("free"), true, 8, 0xFFFFFFF7},
        {ByteBuilder().be32(0).text("mdat"), true, 8, Nq::boxRunsToEnd},
        {ByteBuilder().be32(1).text("mdat").be64(16), true, 16, 0},
        {ByteBuilder().be32(1).text("mdat").be64(uint64_t(1) << 40), true, 16, (uint64_t(1) << 40) - 16},
        {ByteBuilder().be32(1).text("mdat").be64(15), false, 0, 0},
        {ByteBuilder().be32(1).text("mdat").be32(0), false, 0, 0},
        {ByteBuilder().be32(2).text("free"), false, 0, 0},
        {ByteBuilder().be32(7).text("free"), false, 0, 0},
        {ByteBuilder().be32(8).text("fre"), false, 0, 0},
        {ByteBuilder().be16(8), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Nq::streamInMemRef stream(c.bytes.data(), c.bytes.size());
        if (!c.valid) {
            EXPECT_THROW(Nq::parseBoxHeader(stream), Nq::invalid_input);
            continue;
        }
        const Nq::boxHeader_t header = Nq::parseBoxHeader(stream);
        EXPECT_EQ(std::string(header.type, 4), c.bytes.substr(4, 4));
        EXPECT_EQ(header.headerSize, c.headerSize);
        EXPECT_EQ(header.payloadSize, c.payloadSize);
        // The stream has to stand on the first payload byte afterwards, so that the caller can go
        // on reading from there.
        EXPECT_EQ(stream.position, c.headerSize);
    }
}

// ---- JPEG XL ----

// Bits in the order the reader takes them: least significant bit of each byte first.
class BitWriter {
public:
    // The count must not exceed 64, since shifting by the full width of the value is undefined. A
    // zero byte is added whenever m_count reaches a multiple of 8, so the unused top bits of the
    // last byte stay 0. Writing 4 in three bits and then 1 in one bit gives 0x0C.
    BitWriter& bits(uint64_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            if (m_count % 8 == 0)
                m_bytes.push_back('\0');
            if (value >> i & 1)
                m_bytes.back() = char(m_bytes.back() | 1 << (m_count % 8));
            ++m_count;
        }
        return *this;
    }
    BitWriter& bit(bool value) { return bits(value, 1); }
    // A U32 field: the selector, then count bits of the value less its offset.
    BitWriter& u32(unsigned selector, uint64_t raw = 0, unsigned count = 0) { return bits(selector, 2).bits(raw, count); }

    std::string bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    // Bits written so far; m_bytes holds this number divided by 8, rounded up.
    size_t m_count = 0;
};

const std::string signature = "\xFF\x0A";

// Small size header: height (field + 1) x 8, then the ratio, and the width the same way for ratio 0.
BitWriter& smallSize(BitWriter& w, uint32_t heightField, uint32_t ratio, uint32_t widthField = 0)
{
    // Field 3 gives (3 + 1) x 8 = 32, and the five bits reach 256 at most. For ratios 1 to 7 the
    // width follows from the height and has no field; writing one would shift everything after it.
    w.bit(true).bits(heightField, 5).bits(ratio, 3);
    if (ratio == 0)
        w.bits(widthField, 5);
    return w;
}

std::string allDefault(BitWriter w)
{
    // The closing bit says that all metadata has its default values, which reads as 24 bits per
    // pixel without alpha. It goes into a copy, so the caller's writer stays as it was.
    return signature + w.bit(true).bytes();
}

struct sizeCase {
    const char* name;
    std::string bytes;
    uint32_t width, height;
};

TEST(JxlSize, SmallLargeAndRatios)
{
    std::vector<sizeCase> cases;
    {
        BitWriter w;
        cases.push_back({"Small3Ratio1", allDefault(smallSize(w, 3, 1)), 32, 32});
    }
    {
        BitWriter w;
        cases.push_back({"SmallBoth", allDefault(smallSize(w, 0, 0, 31)), 256, 8});
    }
    // Height 80 with every ratio: 1:1, 12:10, 4:3, 3:2, 16:9, 5:4, 2:1.
    const uint32_t widths[8] = {0, 80, 96, 106, 120, 142, 100, 160};
    // Field 9 gives the height 80. Widths are cut to whole numbers: 80 x 4 / 3 = 106.67 gives 106,
    // and 80 x 16 / 9 = 142.2 gives 142. The loop leaves out ratio 0, so widths[0] only fills its
    // place.
    for (uint32_t ratio = 1; ratio <= 7; ++ratio) {
        BitWriter w;
        cases.push_back({"Ratio", allDefault(smallSize(w, 9, ratio)), widths[ratio], 80});
    }
    // Each distribution of the large form: 9, 13, 18 and 30 bits plus 1.
    const unsigned counts[4] = {9, 13, 18, 30};
    for (unsigned selector = 0; selector < 4; ++selector) {
        const uint64_t top = (uint64_t(1) << counts[selector]) - 1;
        BitWriter w;
        // The order is height, ratio, width. The height has all its bits set, so 9 bits give 511 +
        // 1 = 512. Ratio 0 asks for a width of its own, and the raw value 4 gives 5 with each
        // selector.
        w.bit(false).u32(selector, top, counts[selector]).bits(0, 3).u32(selector, 4, counts[selector]);
        cases.push_back({"Large", allDefault(w), 5, uint32_t(top + 1)});
    }
    {
        // 2^30 x 12 / 10: the product needs more than 32 bits.
        BitWriter w;
        // Ratio 2 is 12:10. 12884901888 / 10 gives 1288490188 once the fraction is dropped, which
        // fits in 32 bits again.
        w.bit(false).u32(3, (1u << 30) - 1, 30).bits(2, 3);
        cases.push_back({"RatioOfTheLargestHeight", allDefault(w), uint32_t((uint64_t(1) << 30) * 12 / 10), 1u << 30});
    }
    {
        BitWriter w;
        // Ratio 7 is 2:1. The width 2^31 fits an unsigned 32-bit integer but not a signed one.
        w.bit(false).u32(3, (1u << 30) - 1, 30).bits(7, 3);
        cases.push_back({"TwiceTheLargestHeight", allDefault(w), 1u << 31, 1u << 30});
    }
    for (const sizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(BytesGive(c.bytes, {JXL, c.width, c.height, 24, 0}));
    }
}

// Image metadata after a 16 x 16 size header; the caller goes on from the bit depth.
BitWriter metadata(bool extraFields)
{
    BitWriter w;
    // The first bit says that the metadata is not all default, so its fields follow one by one.
    // With extraFields set, the caller has to write orientation, intrinsic size, preview and
    // animation before the bit depth.
    smallSize(w, 1, 1).bit(false).bit(extraFields);
    return w;
}

// The bit depth of 8-bit integer samples.
BitWriter eightBits(BitWriter w)
{
    // The false bit means integer samples, and selector 0 means 8 bits with nothing more to read.
    // The writer is a copy, so the result has to be taken from the return value.
    w.bit(false).u32(0);
    return w;
}

TEST(JxlMetadata, BitDepthsAndExtraFields)
{
    // Bits per pixel are three times the sample depth. Selector 3 stores the depth less 1, so raw
    // 15 means 16 bits, and raw 63 means 64 and gives 192. Float samples have four more bits after
    // the depth, and their selectors 0, 1 and 2 mean 32, 16 and 24. Each row ends with a flag bit
    // and a U32 of 0, the number of extra channels.
    const HeaderCase cases[] = {
        {"Eight", signature + eightBits(metadata(false)).bit(true).u32(0).bytes(), {JXL, 16, 16, 24, 0}},
        {"Ten", signature + metadata(false).bit(false).u32(1).bit(true).u32(0).bytes(), {JXL, 16, 16, 30, 0}},
        {"Twelve", signature + metadata(false).bit(false).u32(2).bit(true).u32(0).bytes(), {JXL, 16, 16, 36, 0}},
        {"Sixteen", signature + metadata(false).bit(false).u32(3, 15, 6).bit(true).u32(0).bytes(), {JXL, 16, 16, 48, 0}},
        {"Float32", signature + metadata(false).bit(true).u32(0).bits(7, 4).bit(true).u32(0).bytes(), {JXL, 16, 16, 96, 0}},
        {"Float16", signature + metadata(false).bit(true).u32(1).bits(4, 4).bit(true).u32(0).bytes(), {JXL, 16, 16, 48, 0}},
        {"Float24", signature + metadata(false).bit(true).u32(2).bits(6, 4).bit(true).u32(0).bytes(), {JXL, 16, 16, 72, 0}},
        {"FloatOther", signature + metadata(false).bit(true).u32(3, 63, 6).bits(0, 4).bit(true).u32(0).bytes(),
         {JXL, 16, 16, 192, 0}},
        {"ExtraFieldsNothingSet",
         signature + eightBits(metadata(true).bits(0, 3).bit(false).bit(false).bit(false)).bit(true).u32(0).bytes(),
         {JXL, 16, 16, 24, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(BytesGive(c.bytes, c.expected));
    }
}

TEST(JxlMetadata, OrientationIntrinsicSizePreviewAndAnimation)
{
    // The stored values 0 to 7 are the orientations 1 to 8 less one. From 4 on the image lies on
    // its side, so width and height change places.
    for (uint32_t orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE(orientation);
        BitWriter w;
        // 16 x 32 (ratio 0), so a swap shows.
        w.bit(true).bits(3, 5).bits(0, 3).bits(1, 5).bit(false).bit(true).bits(orientation, 3);
        // Intrinsic size, preview (div8 and not) and animation, all present and ignored.
        w.bit(true).bit(false).u32(2, 100, 18).bits(0, 3).u32(0, 7, 9);
        // These fields come before the bit depth, so their lengths matter even though their values
        // do not: one bit too many or too few would shift the fields that the expected 24 is
        // worked out from.
        w.bit(true).bit(true).u32(3, 300, 9).bits(0, 3).u32(2, 17, 5);
        w.bit(true).u32(2, 999, 10).u32(3, 1000, 10).u32(3, 0xFFFFFFFF, 32).bit(true);
        w.bit(false).u32(0).bit(true).u32(0);
        const bool swapped = orientation > 3;
        EXPECT_TRUE(BytesGive(signature + w.bytes(), {JXL, swapped ? 32u : 16u, swapped ? 16u : 32u, 24, 0}));
    }
    // A preview given in the plain form, with its width.
    BitWriter w;
    smallSize(w, 1, 1).bit(false).bit(true).bits(0, 3).bit(false);
    // The second bit is false, so the preview size is in pixels and selector 3 takes 12 bits,
    // where the form in units of 8 takes 9. The last bit says that there is no animation.
    w.bit(true).bit(false).u32(3, 4000, 12).bits(0, 3).u32(1, 200, 8).bit(false);
    w.bit(false).u32(0).bit(true).u32(0);
    EXPECT_TRUE(BytesGive(signature + w.bytes(), {JXL, 16, 16, 24, 0}));
}

// A full header with three described extra channels: a 16-bit alpha with a name, an 8-bit spot colour,
// a 8-bit colour filter array; 24 + 16 + 8 + 8 bits.
std::string extraChannels()
{
    BitWriter w = eightBits(metadata(false));
    // Selector 2 stores the number of channels less 2, so raw 1 announces three.
    w.bit(true).u32(2, 1, 4);
    // Type 0 is alpha, with 15 + 1 = 16 bits. The name length 5 is followed by 40 bits of name,
    // low byte first, so the stream holds the letters of "Alpha" in reading order. The closing
    // flag bit belongs to alpha; the two channels below have none.
    w.bit(false).u32(0).bit(false).u32(3, 15, 6).u32(3, 5, 3).u32(1, 5, 4).bits(0x6168706C41, 40).bit(true);
    // Type 2 + 0 = 2 is the spot colour, which has 64 bits of its own at the end.
    w.bit(false).u32(2, 0, 4).bit(false).u32(0).u32(0).u32(0).bits(0x123456789ABCDEF0u, 64);
    // Type 2 + 3 = 5 is the colour filter array, which ends with a U32 of its own. The fields add
    // up to 187 bits, so they take 24 bytes with 3 bits in the last one, and 26 bytes with the
    // signature.
    w.bit(false).u32(2, 3, 4).bit(false).u32(0).u32(1).u32(0).u32(3, 0xAB, 8);
    return signature + w.bytes();
}

TEST(JxlMetadata, ExtraChannels)
{
    // Each channel adds its own depth, while the last expected value stays 1 for more than one
    // alpha channel: two defaults give 24 + 8 + 8 = 40 and 1. The depth channel adds 10 bits and
    // leaves that value at 0. ManyChannelsCut announces 4095 + 1 = 4096 channels and then ends, so
    // the reader has to fail at the end of the data.
    const HeaderCase cases[] = {
        {"DefaultAlpha", signature + eightBits(metadata(false)).bit(true).u32(1).bit(true).bytes(), {JXL, 16, 16, 32, 1}},
        {"TwoDefaults", signature + eightBits(metadata(false)).bit(true).u32(2, 0, 4).bit(true).bit(true).bytes(),
         {JXL, 16, 16, 40, 1}},
        {"DepthChannelIsNoAlpha",
         signature + eightBits(metadata(false)).bit(true).u32(1).bit(false).u32(1).bit(false).u32(1).u32(0).u32(0).bytes(),
         {JXL, 16, 16, 34, 0}},
        {"Described", extraChannels(), {JXL, 16, 16, 56, 1}},
        {"ManyChannelsCut", signature + eightBits(metadata(false)).bit(true).u32(3, 4095, 12).bytes(), bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(BytesGive(c.bytes, c.expected));
    }
}

TEST(JxlCodestream, SignatureIsChecked)
{
    // Only the second byte differs from the signature. The direct call tests the check inside the
    // codestream reader itself.
    const std::string bytes = "\xFF\x0B\x41\x02";
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    EXPECT_THROW(Nq::readJxlCodestreamHeader(stream), Nq::invalid_input);
}

// ---- JPEG XL container ----

const std::string jxlSignatureBox = box("JXL ", "\r\n\x87\n");
const std::string jxlFtyp = box("ftyp", ByteBuilder().text("jxl ").be32(0).text("jxl "));

std::string jxlp(uint32_t index, const std::string& part)
{
    // The index word comes before the codestream bytes and is not part of them. Its top bit marks
    // the last part, so 0x80000001 is the second and last one.
    return box("jxlp", ByteBuilder().be32(index).text(part));
}

// The passing rows all carry extraChannels(), so a byte lost or added where boxes meet would spoil
// the 56 bits. A jxlp of 3 bytes cannot hold its index and is refused, even with a whole jxlc
// behind it. Other boxes are skipped, but one that runs to the end leaves no room for a
// codestream. CodestreamCut keeps the box header and 10 of the 26 codestream bytes.
INSTANTIATE_TEST_SUITE_P(
    JxlContainer, Boxes,
    ::testing::Values(
        HeaderCase{"Codestream", jxlSignatureBox + jxlFtyp + box("jxll", "\x0A") + box("jxlc", extraChannels()),
                   {JXL, 16, 16, 56, 1}},
        HeaderCase{"BoxesBeforeTheCodestream",
                   jxlSignatureBox + jxlFtyp + box("Exif", std::string(3000, 'e')) + box("xml ", "<x/>") +
                       box("jxlc", extraChannels()),
                   {JXL, 16, 16, 56, 1}},
        HeaderCase{"CodestreamRunningToTheEnd",
                   jxlSignatureBox + jxlFtyp + ByteBuilder().be32(0).text("jxlc").str() + extraChannels(),
                   {JXL, 16, 16, 56, 1}},
        HeaderCase{"CodestreamWithALargeSize",
                   jxlSignatureBox + jxlFtyp + ByteBuilder().be32(1).text("jxlc").be64(16 + extraChannels().size()).str() +
                       extraChannels(),
                   {JXL, 16, 16, 56, 1}},
        HeaderCase{"PartRunningToTheEnd",
                   jxlSignatureBox + jxlFtyp + ByteBuilder().be32(0).text("jxlp").be32(0x80000000).str() + extraChannels(),
                   {JXL, 16, 16, 56, 1}},
        HeaderCase{"EmptyPartsAreSkipped",
                   jxlSignatureBox + jxlFtyp + jxlp(0, "") + jxlp(1, extraChannels().substr(0, 3)) + jxlp(2, "") +
                       jxlp(0x80000003, extraChannels().substr(3)),
                   {JXL, 16, 16, 56, 1}},
        HeaderCase{"PartWithoutItsIndex", jxlSignatureBox + jxlFtyp + box("jxlp", "abc") + box("jxlc", extraChannels()), bad},
        HeaderCase{"OtherBoxRunningToTheEnd", jxlSignatureBox + jxlFtyp + ByteBuilder().be32(0).text("Exif").fill(10).str(),
                   bad},
        HeaderCase{"NoCodestream", jxlSignatureBox + jxlFtyp + box("Exif", "abc"), bad},
        HeaderCase{"CodestreamCut", jxlSignatureBox + jxlFtyp + box("jxlc", extraChannels()).substr(0, 8 + 10), bad},
        HeaderCase{"NotACodestream", jxlSignatureBox + jxlFtyp + box("jxlc", "\xFF\xD8\xFF\xE0"), bad}),
    ::testing::PrintToStringParamName());

TEST(JxlContainer, CodestreamSplitAtEveryByte)
{
    const std::string codestream = extraChannels();
    // The bound is inclusive: split 0 leaves the first part empty, and the last split leaves the
    // second one empty. The others fall inside the signature and the fields, so the reader has to
    // carry on across the jbrd box in the middle of a value.
    for (size_t split = 0; split <= codestream.size(); ++split) {
        SCOPED_TRACE(split);
        const std::string bytes = jxlSignatureBox + jxlFtyp + jxlp(0, codestream.substr(0, split)) +
                                  box("jbrd", std::string(40, 'j')) + jxlp(0x80000001, codestream.substr(split));
        EXPECT_TRUE(BytesGive(bytes, {JXL, 16, 16, 56, 1}));
    }
}

// ---- Every shorter copy fails ----

TEST(NestedHeaders, CutAtEveryField)
{
    // Each sample has to need its very last byte, or a shorter copy would still be a whole header
    // and the loop would fail. Keep this in mind when adding one.
    const HeaderCase cases[] = {
        {"avif", avif(640, 480), {AVIF, 640, 480, 24, 0}},
        {"grid", heif("avif", pitm(1) + iprp(gridProperties, ipma(gridAssociations))), {AVIF, 640, 480, 24, 0}},
        {"bare", extraChannels(), {JXL, 16, 16, 56, 1}},
        {"container", jxlSignatureBox + jxlFtyp + jxlp(0, extraChannels().substr(0, 5)) + box("jbrd", "abc") +
                          jxlp(1, extraChannels().substr(5)),
         {JXL, 16, 16, 56, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole sample has to pass first; otherwise the cuts might fail for some other reason
        // than the missing bytes.
        EXPECT_TRUE(BytesGive(c.bytes, c.expected));
        for (size_t length = 0; length < c.bytes.size(); ++length)
            EXPECT_TRUE(BytesGive(c.bytes.substr(0, length), bad)) << "cut at " << length;
    }
}

TEST(NestedHeaders, SignalledAborterStopsTheWalks)
{
    const std::string container = jxlSignatureBox + jxlFtyp + box("jxlc", extraChannels());
    const std::string boxes = avif(3, 4);
    Nq::aborter stop;
    Nq::runWithAborter(stop, [&]() {
        // The signal comes before any reading, so each read has to notice it and throw user_abort
        // instead of returning a header.
        stop.signal();
        EXPECT_THROW(ReadGuarded(container), Nq::user_abort);
        EXPECT_THROW(ReadGuarded(boxes), Nq::user_abort);
        EXPECT_THROW(ReadGuarded(extraChannels()), Nq::user_abort);
    });
    // Outside runWithAborter the signal no longer counts. That the same bytes now pass also shows
    // that the samples were not the cause of the exceptions.
    EXPECT_TRUE(BytesGive(container, {JXL, 16, 16, 56, 1}));
    EXPECT_TRUE(BytesGive(boxes, {AVIF, 3, 4, 24, 0}));
}

// ---- The bit reader ----

TEST(BitReader, LeastSignificantBitFirstAcrossBytes)
{
    const std::string bytes = "\xB4\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x5A";
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    Nq::bitReader reader(stream);
    // Asking for 0 bits uses up nothing: the next call still starts at the lowest bit of 0xB4.
    EXPECT_EQ(Nq::takeBitsLsb(reader, 0), 0u);
    EXPECT_EQ(Nq::takeBitsLsb(reader, 3), 4u);      // 100
    EXPECT_EQ(Nq::takeBitsLsb(reader, 6), 0x36u);   // 10110, then bit 0 of 0x01
    EXPECT_EQ(Nq::takeBitsLsb(reader, 7), 0u);
    EXPECT_EQ(Nq::takeBitsLsb(reader, 64), ~uint64_t(0));
    EXPECT_EQ(Nq::takeBitsLsb(reader, 8), 0x5Au);
    // 3 + 6 + 7 + 64 + 8 = 88 bits are all that the 11 bytes hold, so one more has to throw rather
    // than give 0.
    EXPECT_THROW(Nq::takeBitsLsb(reader, 1), Nq::invalid_input);

    // The selector picks the entry. jxlVal(7) needs no more bits, and jxlBitsOffset(3, 100) adds
    // 100 to three bits, so raw 5 gives 105.
    const uint32_t distributions[4] = {Nq::jxlVal(7), Nq::jxlBits(4), Nq::jxlBitsOffset(3, 100), Nq::jxlBits(32)};
    BitWriter w;
    w.u32(0).u32(1, 9, 4).u32(2, 5, 3).u32(3, 0xFFFFFFFF, 32);
    const std::string fields = w.bytes();
    Nq::streamInMemRef fieldStream(fields.data(), fields.size());
    Nq::bitReader fieldReader(fieldStream);
    EXPECT_EQ(Nq::readJxlU32(fieldReader, distributions), 7u);
    EXPECT_EQ(Nq::readJxlU32(fieldReader, distributions), 9u);
    EXPECT_EQ(Nq::readJxlU32(fieldReader, distributions), 105u);
    EXPECT_EQ(Nq::readJxlU32(fieldReader, distributions), 0xFFFFFFFFu);
}

} // namespace
