/*
 * Checks an image header reader for format, width, height, bits per pixel and alpha, first on
 * files that small builder functions assemble byte by byte, then on real files from disk and from
 * a local web server. The builders feed tables of cases, where each case pairs bytes with the
 * expected header or with a refusal. Later tests count reads, seeks and requests to show that long
 * data is skipped and not fetched. The same inputs also go through the toolkit-style functions,
 * which answer bad data with a zeroed result where the Nq functions throw. Tests on real files
 * depend on a manifest of fixtures, and those on addresses also on a server started for them.
 */
#include "imageinfo/imageheader.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nq/encoding.h"
#include "nq/errors.h"
#include "nq/file_win32.h"
#include "nq/streams.h"
#include "nq/threads.h"
#include "tests/common/bytebuilder.h"
#include "tests/common/fakeretryclock.h"
#include "tests/common/guardedcopy.h"
#include "tests/common/httpscript.h"
#include "tests/common/imagecheck.h"
#include "tests/common/peerlauncher.h"
#include "tests/common/testcerts.h"
#include "tests/common/testpaths.h"
#include "xtoolkit/xfile.h"

namespace {

// ---- Files built field by field ----

std::string pngChunk(const char* type, const std::string& data)
{
    // The checksum is written as 0, so the accepted PNG cases also show that the reader does not
    // verify it. The length field counts the data alone: "xx" gives 2 in a chunk of 14 bytes.
    return ByteBuilder().be32(uint32_t(data.size())).text(type).text(data).be32(0);
}

// Signature and IHDR; the chunks that follow are the caller's.
std::string pngHead(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType)
{
    // The header data is 13 bytes: two sizes of four, then depth, colour type and three zero
    // bytes. With the signature (8), the chunk's length and type (8) and its checksum (4) the
    // result is 33 bytes, a number the cutting tests rely on.
    ByteBuilder ihdr;
    ihdr.be32(width).be32(height).u8(depth).u8(colourType).u8(0).u8(0).u8(0);
    return ByteBuilder().u8(0x89).text("PNG\r\n\x1a\n").text(pngChunk("IHDR", ihdr)).str();
}

// The extra chunks go between the header and the image data, the place where a tRNS chunk still
// counts. A chunk appended to the result comes after IEND.
std::string png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, const std::string& chunks = "")
{
    return pngHead(width, height, depth, colourType) + chunks + pngChunk("IDAT", "xx") + pngChunk("IEND", "");
}

// The length field counts its own two bytes but not the marker: an empty payload is stored as 2,
// one of 5000 bytes as 5002. The payload must stay within 65533 bytes to fit the 16 bits.
std::string jpegSegment(uint8_t code, const std::string& payload)
{
    return ByteBuilder().u8(0xFF).u8(code).be16(uint32_t(payload.size() + 2)).text(payload);
}

// Height comes before width, as in the file format, whereas the expected headers name width first.
// Swapping two arguments therefore shows up as a transposed size.
std::string jpegFrame(uint8_t code, uint8_t precision, uint32_t height, uint32_t width, uint8_t components)
{
    ByteBuilder frame;
    frame.u8(precision).be16(height).be16(width).u8(components);
    // Three bytes per component. Three components make a payload of 6 + 9 = 15 bytes and a stored
    // length of 17.
    for (uint8_t c = 0; c < components; ++c)
        frame.u8(c + 1).u8(0x11).u8(0);
    return jpegSegment(code, frame);
}

// The bytes of a literal, NULs included.
template <size_t N>
std::string bin(const char (&text)[N])
{
    // Takes the array's size, not the position of the first NUL, so embedded zeros survive; N - 1
    // drops the terminator that the compiler adds.
    return std::string(text, N - 1);
}

// The start-of-image marker that opens the JPEG cases; the segments are appended to it.
const std::string soi = "\xFF\xD8";

// Bit 7 of the flags announces a colour table, and the low three bits n give it 2^(n+1) entries of
// three bytes. Flags 0x80 add 6 bytes, 0x87 add 3 << 8 = 768. The part before the table is 13
// bytes long.
std::string gifHead(uint32_t width, uint32_t height, uint8_t flags)
{
    ByteBuilder b;
    b.text("GIF89a").le16(width).le16(height).u8(flags).u8(0).u8(0);
    if (flags & 0x80)
        b.fill(size_t(3) << ((flags & 7) + 1), 0x55);
    return b;
}

// Bit 0 of the packed byte is the transparency flag: 0x01 and 0x09 lead to alpha 1, 0x04 does not.
// The block is complete, with its size of 4 and the closing zero, so another block can follow
// directly.
std::string gifControl(uint8_t packed)
{
    return ByteBuilder().u8(0x21).u8(0xF9).u8(4).u8(packed).le16(10).u8(0).u8(0);
}

// The text goes into one sub-block whose length is a single byte, so it must not exceed 255 bytes.
// The final zero ends the chain of sub-blocks.
std::string gifComment(const std::string& text)
{
    return ByteBuilder().u8(0x21).u8(0xFE).u8(uint32_t(text.size())).text(text).u8(0);
}

// The image separator alone. The reader stops looking for a control block here, so nothing of the
// image itself has to follow.
const std::string gifImage = ",";

// Stops after the bit count, the last field the reader needs: 30 bytes with a 40-byte header, 26
// with the 12-byte one. The sizes are 64-bit so that a case can pass both -2147483648 and 0xFFFF;
// a negative height is stored as its two's complement, -20 as 0xFFFFFFEC.
std::string bmpInfo(uint32_t headerSize, int64_t width, int64_t height, uint32_t bits)
{
    ByteBuilder b;
    b.text("BM").le32(0).le32(0).le32(54).le32(headerSize);
    // Headers shorter than 40 bytes store both sizes in 16 bits, which moves the fields after them
    // forward by four bytes.
    if (headerSize < 40)
        b.le16(uint32_t(width)).le16(uint32_t(height));
    else
        b.le32(uint32_t(width)).le32(uint32_t(height));
    b.le16(1).le16(bits);
    return b;
}

// The outer size covers what follows it: "WEBP", the chunk name and the chunk size are 12 bytes,
// then comes the payload. No padding byte is added after an odd payload.
std::string riff(const char* chunk, const std::string& payload)
{
    return ByteBuilder().text("RIFF").le32(uint32_t(payload.size() + 12)).text("WEBP").text(chunk)
        .le32(uint32_t(payload.size())).text(payload);
}

// Both sizes are written as given, with no masking to 14 bits, so that a case can set the two
// scale bits above them.
std::string webpLossy(uint32_t width, uint32_t height)
{
    return riff("VP8 ", ByteBuilder().u8(0x50).u8(0x01).u8(0x00).u8(0x9D).u8(0x01).u8(0x2A).le16(width).le16(height));
}

// Sizes are stored minus one in 24 bits. 1 << 24 is thus the largest that fits, as 0xFFFFFF, and 0
// must not be passed because it would wrap.
std::string webpExtended(uint8_t flags, uint32_t width, uint32_t height)
{
    return riff("VP8X", ByteBuilder().u8(flags).fill(3).le24(width - 1).le24(height - 1));
}

// One 32-bit word holds width - 1 in bits 0 to 13, height - 1 in bits 14 to 27 and the alpha flag
// in bit 28. A size of 16384 fills its field with 0x3FFF; a larger one would spill into the next
// field.
std::string webpLossless(uint32_t width, uint32_t height, bool alpha)
{
    return riff("VP8L", ByteBuilder().u8(0x2F).le32((width - 1) | (height - 1) << 14 | uint32_t(alpha) << 28).fill(5));
}

// One 12-byte directory entry before it is given a byte order. For values that do not fit into
// four bytes, the value field holds their offset from the start of the file.
struct tiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    // SHORT values of a count up to 2 go into the two halves; everything else is one LONG.
    uint32_t value;
    // Written just for SHORT entries with a count of at most 2; in the other entries it is
    // ignored.
    uint32_t second;
};

// Header, the first IFD at 8, then extra (placed right after the IFD, at tiffExtraOffset(n)).
std::string tiff(bool bigEndian, const std::vector<tiffEntry>& entries, const std::string& extra = "")
{
    // The byte order applies to every number but not to the extra bytes, so values in extra must
    // be built with the same order, as shorts() does.
    ByteBuilder b;
    b.text(bigEndian ? "MM" : "II").u16(42, bigEndian).u32(8, bigEndian).u16(uint32_t(entries.size()), bigEndian);
    for (const tiffEntry& e : entries) {
        b.u16(e.tag, bigEndian).u16(e.type, bigEndian).u32(e.count, bigEndian);
        // A SHORT sits in the first half of the field, which matters in big-endian files: 5 must
        // become 00 05 00 00. Written as a LONG it would be 00 00 00 05, and a reader of the first
        // half would get 0.
        if (e.type == 3 && e.count <= 2)
            b.u16(e.value, bigEndian).u16(e.second, bigEndian);
        else
            b.u32(e.value, bigEndian);
    }
    // The zero says that no further directory follows. Its four bytes are part of what
    // tiffExtraOffset adds up.
    b.u32(0, bigEndian).text(extra);
    return b;
}

// Header 8, entry count 2, 12 per entry and 4 for the link to the next directory: three entries
// give 50. The argument must equal the number of entries in the same tiff() call, or the offset
// points to the wrong bytes.
uint32_t tiffExtraOffset(size_t entries)
{
    return uint32_t(8 + 2 + 12 * entries + 4);
}

// Makes the value list of an entry whose SHORTs do not fit inline. Three values take 6 bytes.
std::string shorts(std::initializer_list<uint32_t> values, bool bigEndian)
{
    ByteBuilder b;
    for (uint32_t v : values)
        b.u16(v, bigEndian);
    return b;
}

// The fields of an icon directory entry that the cases vary; ico() writes constants for the rest.
struct icoEntry {
    uint8_t width, height;
    uint16_t bits;
    uint8_t reserved;
};

// A negative count means the true number of entries. Another value lets a case announce more
// entries than it holds.
std::string ico(const std::vector<icoEntry>& entries, uint16_t type = 1, int count = -1)
{
    ByteBuilder b;
    b.le16(0).le16(type).le16(count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    // Each entry takes 16 bytes after a 6-byte header. The image size 100 and offset 22 point at
    // data that is not there, so the accepted cases show that the directory is enough for the
    // reader.
    for (const icoEntry& e : entries)
        b.u8(e.width).u8(e.height).u8(0).u8(e.reserved).le16(1).le16(e.bits).le32(100).le32(22);
    return b;
}

// ---- Reading ----

class Headers : public HeaderTable {};

// Runs once for each HeaderCase of the suites instantiated below. The test names come from how a
// case prints, and GoogleTest requires them to be unique within a suite and made of letters,
// digits and underscores.
TEST_P(Headers, FromMemory)
{
    EXPECT_TRUE(BytesGive(GetParam().bytes, GetParam().expected));
}

// Stands for a refusal, which differs from a header full of zeros: a TIFF without any entries is
// accepted and expected as {TIFF, 0, 0, 0, 0}.
const ExpectedHeader bad = invalidHeader;

const char* const JPEG = "JPEG";
const char* const PNG = "PNG";
const char* const GIF = "GIF";
const char* const BMP = "BMP";
const char* const WEBP = "WebP";
const char* const TIFF = "TIFF";
const char* const ICO = "ICO";

// Expected values are format, width, height, bits per pixel and alpha. Bits are depth times
// channels: 16-bit grey with alpha gives 16 * 2 = 32, a 4-bit palette 4. A tRNS chunk before the
// image data sets alpha but leaves the bits alone. Once the header chunk is complete, a later cut
// does no harm, while losing part of the header's checksum (31 of 33 bytes) is refused. In the
// long header 4 + 4 + 1 + 1 + 7 bytes make up the stated 17, and the tRNS after them must still be
// found.
INSTANTIATE_TEST_SUITE_P(
    Png, Headers,
    ::testing::Values(
        HeaderCase{"Rgb", png(640, 480, 8, 2), {PNG, 640, 480, 24, 0}},
        HeaderCase{"Rgba", png(3, 5, 8, 6), {PNG, 3, 5, 32, 1}},
        HeaderCase{"GreyAlpha16", png(7, 9, 16, 4), {PNG, 7, 9, 32, 1}},
        HeaderCase{"Grey1", png(1, 1, 1, 0), {PNG, 1, 1, 1, 0}},
        HeaderCase{"Palette", png(20, 10, 4, 3), {PNG, 20, 10, 4, 0}},
        HeaderCase{"UnknownColourTypeIsOneChannel", png(2, 2, 8, 5), {PNG, 2, 2, 8, 0}},
        HeaderCase{"PaletteWithTransparency", png(20, 10, 8, 3, pngChunk("PLTE", "abc") + pngChunk("tRNS", "a")),
                   {PNG, 20, 10, 8, 1}},
        HeaderCase{"TransparencyAfterTheImageDataIsNotSeen", png(8, 8, 8, 2) + pngChunk("tRNS", "abcdef"),
                   {PNG, 8, 8, 24, 0}},
        HeaderCase{"CutRightAfterTheHeader", pngHead(64, 32, 8, 2), {PNG, 64, 32, 24, 0}},
        HeaderCase{"CutInsideAChunkBeforeTransparency", pngHead(64, 32, 8, 3) + pngChunk("PLTE", "abcdef").substr(0, 9),
                   {PNG, 64, 32, 8, 0}},
        HeaderCase{"LongHeaderChunkIsSkippedWhole",
                   ByteBuilder().u8(0x89).text("PNG\r\n\x1a\n").be32(17).text("IHDR").be32(5).be32(6).u8(8).u8(2)
                       .fill(7).be32(0).text(pngChunk("tRNS", "ab")),
                   {PNG, 5, 6, 24, 1}},
        HeaderCase{"BadSignature", "\x89PNG\r\n\x1a\r" + png(1, 1, 8, 2).substr(8), bad},
        HeaderCase{"HeaderChunkTooShort",
                   ByteBuilder().u8(0x89).text("PNG\r\n\x1a\n").be32(9).text("IHDR").fill(13), bad},
        HeaderCase{"FirstChunkNotTheHeader", ByteBuilder().u8(0x89).text("PNG\r\n\x1a\n").text(pngChunk("IHDX", std::string(13, '\1'))),
                   bad},
        HeaderCase{"HeaderCrcMissing", pngHead(1, 1, 8, 2).substr(0, 31), bad}),
    ::testing::PrintToStringParamName());

// Chunks without transparency before a tRNS: the walk looks at 1000 chunks after the header at most.
std::string pngWithChunksBeforeTransparency(int count)
{
    // The tRNS chunk becomes number count + 1 after the header.
    std::string chunks;
    for (int i = 0; i < count; ++i)
        chunks += pngChunk("tEXt", "k");
    return pngHead(4, 4, 8, 2) + chunks + pngChunk("tRNS", "ab") + pngChunk("IDAT", "x");
}

TEST(Png, ChunkWalkIsBounded)
{
    // With 999 text chunks the tRNS is number 1000, the last one looked at. One more makes it
    // number 1001: the file is still accepted, but alpha stays 0.
    EXPECT_TRUE(BytesGive(pngWithChunksBeforeTransparency(999), {PNG, 4, 4, 24, 1}));
    EXPECT_TRUE(BytesGive(pngWithChunksBeforeTransparency(1000), {PNG, 4, 4, 24, 0}));
}

// Bits are precision times components, so 12 bits and four components give 48. In the case with
// fill bytes substr(1) removes the segment's own 0xFF, because the run written before it already
// supplies one. After a scan segment the walk expects a marker at once; finding 0x12 there, it
// refuses the file although a good frame follows. The lengths 1 and 5 test the lower limits for an
// ordinary segment and for a frame.
INSTANTIATE_TEST_SUITE_P(
    Jpeg, Headers,
    ::testing::Values(
        HeaderCase{"Baseline", soi + jpegFrame(0xC0, 8, 480, 640, 3), {JPEG, 640, 480, 24, 0}},
        HeaderCase{"Grey", soi + jpegFrame(0xC0, 8, 10, 20, 1), {JPEG, 20, 10, 8, 0}},
        HeaderCase{"TwelveBitCmyk", soi + jpegFrame(0xC1, 12, 1, 2, 4), {JPEG, 2, 1, 48, 0}},
        HeaderCase{"SegmentsBeforeTheFrame",
                   soi + jpegSegment(0xE0, bin("JFIF\0") + std::string(9, '\1')) + jpegSegment(0xE1, std::string(5000, 'x')) +
                       jpegSegment(0xDB, std::string(65, '\2')) + jpegSegment(0xC4, std::string(30, '\3')) +
                       jpegSegment(0xFE, "comment") + bin("\xFF\xDD\x00\x04\x00\x10") + jpegSegment(0xEF, "") +
                       jpegFrame(0xC2, 8, 100, 200, 3),
                   {JPEG, 200, 100, 24, 0}},
        HeaderCase{"FillBytesBeforeMarkers", soi + "\xFF\xFF\xFF" + jpegSegment(0xE0, "ab").substr(1) + "\xFF\xFF" +
                                                 jpegFrame(0xC0, 8, 3, 4, 3).substr(1),
                   {JPEG, 4, 3, 24, 0}},
        HeaderCase{"FrameAfterTheScanIsNotReached",
                   soi + jpegSegment(0xDA, std::string(10, '\0')) + "\x12\x34" + jpegFrame(0xC0, 8, 3, 4, 3), bad},
        HeaderCase{"NoMarkerWhereOneIsDue", soi + bin("\x00\xC0") + jpegFrame(0xC0, 8, 3, 4, 3), bad},
        HeaderCase{"SegmentLengthBelowTwo", soi + bin("\xFF\xE0\x00\x01") + jpegFrame(0xC0, 8, 3, 4, 3), bad},
        HeaderCase{"FrameLengthBelowSix", soi + bin("\xFF\xC0\x00\x05\x08\x00\x03\x00\x04\x03"), bad},
        HeaderCase{"ZeroHeight", soi + jpegFrame(0xC0, 8, 0, 4, 3), bad},
        HeaderCase{"ZeroWidth", soi + jpegFrame(0xC0, 8, 3, 0, 3), bad},
        HeaderCase{"EndOfImageFirst", soi + "\xFF\xD9", bad},
        HeaderCase{"NoFrame", soi + jpegSegment(0xE0, "abc"), bad}),
    ::testing::PrintToStringParamName());

// Puts a 4 x 3 frame under the tested code in front of a real 40 x 30 grey frame. The size that
// comes back tells how the code was taken: 4 x 3 as a frame, 40 x 30 as a segment to skip, a
// refusal as an invalid marker.
TEST(Jpeg, EveryMarkerCode)
{
    // Ends at 0xFE because 0xFF in this place is a fill byte and not a marker code.
    for (int code = 0; code < 0xFF; ++code) {
        SCOPED_TRACE(code);
        // A frame header read as a segment payload, or a frame header, or an invalid marker.
        const std::string bytes = soi + jpegFrame(uint8_t(code), 8, 3, 4, 3) + jpegFrame(0xC0, 8, 30, 40, 1);
        // 0xC4, 0xC8 and 0xCC lie in the range of the frame markers but do not start a frame. Of
        // these three just 0xC4 is skipped as a segment; the other two are refused.
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        // 0xDA counts as skippable here because another marker directly follows its segment; with
        // scan data in between the walk would fail.
        const bool segment = code == 0xC4 || code == 0xDA || code == 0xDB || (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
        const ExpectedHeader expected = frame ? ExpectedHeader{JPEG, 4, 3, 24, 0}
                                        : segment ? ExpectedHeader{JPEG, 40, 30, 8, 0} : bad;
        // 0xDD is left out because its segment has a fixed size that this 15-byte payload does not
        // have. It gets its own check after the loop.
        if (code != 0xDD) {
            EXPECT_TRUE(BytesGive(bytes, expected));
        }
    }
    // DRI skips its four bytes.
    EXPECT_TRUE(BytesGive(soi + bin("\xFF\xDD\x00\x04\x00\x01") + jpegFrame(0xC0, 8, 30, 40, 1), {JPEG, 40, 30, 8, 0}));
}

// Bits are 8 in all accepted cases, whatever the size of the colour table. A control block counts
// if its size is 4 and it comes before the image: the one of size 5 has bit 0 set and still gives
// alpha 0. Of the signature "GI" is enough. The cut table keeps 113 of 781 bytes. In the last case
// the literal is split before "abc", since those letters are hexadecimal digits and would
// otherwise be read as part of the escape \x05.
INSTANTIATE_TEST_SUITE_P(
    Gif, Headers,
    ::testing::Values(
        HeaderCase{"Plain", gifHead(320, 200, 0) + gifImage, {GIF, 320, 200, 8, 0}},
        HeaderCase{"GlobalColourTable", gifHead(2, 3, 0x87) + gifControl(1) + gifImage, {GIF, 2, 3, 8, 1}},
        HeaderCase{"ControlWithoutTransparency", gifHead(2, 3, 0x80) + gifControl(0x04) + gifImage, {GIF, 2, 3, 8, 0}},
        HeaderCase{"CommentBeforeTheControl", gifHead(2, 3, 0x81) + gifComment("hello") + gifControl(0x09) + gifImage,
                   {GIF, 2, 3, 8, 1}},
        HeaderCase{"ApplicationExtensionWithSubBlocks",
                   gifHead(2, 3, 0) + ByteBuilder().u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).le16(0).u8(0).str() +
                       gifControl(1) + gifImage,
                   {GIF, 2, 3, 8, 1}},
        HeaderCase{"ControlBlockOfAnotherSize",
                   gifHead(2, 3, 0) + ByteBuilder().u8(0x21).u8(0xF9).u8(5).u8(1).fill(4).u8(0).str() + gifImage,
                   {GIF, 2, 3, 8, 0}},
        HeaderCase{"ControlAfterTheImageIsNotSeen", gifHead(2, 3, 0) + gifImage + gifControl(1), {GIF, 2, 3, 8, 0}},
        HeaderCase{"SignatureIsNotChecked", "GIxxxx" + gifHead(5, 6, 0).substr(6) + gifImage, {GIF, 5, 6, 8, 0}},
        HeaderCase{"ZeroWidth", gifHead(0, 3, 0) + gifImage, bad},
        HeaderCase{"ZeroHeight", gifHead(3, 0, 0) + gifImage, bad},
        HeaderCase{"ColourTableCut", gifHead(2, 3, 0x87).substr(0, 13 + 100), bad},
        HeaderCase{"ExtensionNeverEnds", gifHead(2, 3, 0) + "\x21\xFE\x05" "abc", bad}),
    ::testing::PrintToStringParamName());

// A negative height marks rows stored from the top, and its magnitude is reported. For -2147483648
// that is 2147483648, which does not fit a signed 32-bit number, so the reader must not negate in
// that type. Header sizes 12 and 16 use 16-bit sizes, where 0xFFFF means 65535 and not -1; 11 is
// too small. 32-bit files report alpha 0.
INSTANTIATE_TEST_SUITE_P(
    Bmp, Headers,
    ::testing::Values(
        HeaderCase{"Info24", bmpInfo(40, 640, 480, 24), {BMP, 640, 480, 24, 0}},
        HeaderCase{"Rgba32ReportsNoAlpha", bmpInfo(40, 2, 2, 32), {BMP, 2, 2, 32, 0}},
        HeaderCase{"TopDown", bmpInfo(40, 10, -20, 8), {BMP, 10, 20, 8, 0}},
        HeaderCase{"TopDownAtTheLimit", bmpInfo(40, 1, -2147483648LL, 1), {BMP, 1, 2147483648u, 1, 0}},
        HeaderCase{"Version5", bmpInfo(124, 3, 4, 16), {BMP, 3, 4, 16, 0}},
        HeaderCase{"Core", bmpInfo(12, 300, 200, 4), {BMP, 300, 200, 4, 0}},
        HeaderCase{"Os2Short", bmpInfo(16, 0xFFFF, 2, 24), {BMP, 0xFFFF, 2, 24, 0}},
        HeaderCase{"HeaderTooSmall", bmpInfo(11, 3, 4, 24), bad}),
    ::testing::PrintToStringParamName());

// The lossy sizes keep their low 14 bits: 0xC000 | 16383 is stored as 0xFFFF and read as 16383,
// and a bare 0xC000 is a width of 0 and refused. In the extended header bit 0x10 of the flags
// means alpha and raises the bits from 24 to 32; the bits of 0x2C have no such effect. The last
// two cases change one of the two outer names and keep the rest valid.
INSTANTIATE_TEST_SUITE_P(
    WebP, Headers,
    ::testing::Values(
        HeaderCase{"Lossy", webpLossy(400, 300), {WEBP, 400, 300, 24, 0}},
        HeaderCase{"LossyScaleBitsIgnored", webpLossy(0xC000 | 16383, 0x4000 | 7), {WEBP, 16383, 7, 24, 0}},
        HeaderCase{"LossyZeroWidth", webpLossy(0xC000, 7), bad},
        HeaderCase{"LossyZeroHeight", webpLossy(7, 0), bad},
        HeaderCase{"LossyBadStartCode",
                   riff("VP8 ", ByteBuilder().fill(3).u8(0x9D).u8(0x01).u8(0x2B).le16(1).le16(1)), bad},
        HeaderCase{"ExtendedWithAlpha", webpExtended(0x10, 1 << 24, 3), {WEBP, 1 << 24, 3, 32, 1}},
        HeaderCase{"ExtendedWithoutAlpha", webpExtended(0x2C, 640, 480), {WEBP, 640, 480, 24, 0}},
        HeaderCase{"Lossless", webpLossless(16384, 1, false), {WEBP, 16384, 1, 24, 0}},
        HeaderCase{"LosslessAlpha", webpLossless(5, 16384, true), {WEBP, 5, 16384, 32, 1}},
        HeaderCase{"OtherChunk", riff("VP8Y", std::string(10, '\0')), bad},
        HeaderCase{"NotWebP", "RIFF" + webpLossy(1, 1).substr(4, 4) + "WAVE" + webpLossy(1, 1).substr(12), bad},
        HeaderCase{"NotRiff", "RIFX" + webpLossy(1, 1).substr(4), bad}),
    ::testing::PrintToStringParamName());

// Field type codes of the TIFF format. Inside this namespace SHORT and LONG hide the Windows types
// of the same names, so code below this line cannot use those types unqualified.
const uint16_t SHORT = 3, LONG = 4, RATIONAL = 5;

// Tags 256, 257 and 258 are width, height and bits per sample, and 262 with value 4 marks a
// transparency mask. Bits are the sum over the samples: 1 to 16 add up to 136. Four or more
// samples give alpha 1, even where their type is not SHORT and the sum stays 0. A size of an
// unsuitable type or count is passed over and left at 0, without a refusal. Seventeen samples fail
// for their number alone, as all 34 bytes are there. The cut directory keeps 33 of 38 bytes.
INSTANTIATE_TEST_SUITE_P(
    Tiff, Headers,
    ::testing::Values(
        HeaderCase{"LittleEndianRgb",
                   tiff(false, {{256, SHORT, 1, 640, 0}, {257, LONG, 1, 480, 0}, {258, SHORT, 3, tiffExtraOffset(3), 0}},
                        shorts({8, 8, 8}, false)),
                   {TIFF, 640, 480, 24, 0}},
        HeaderCase{"BigEndianRgba",
                   tiff(true, {{256, LONG, 1, 70000, 0}, {257, SHORT, 1, 3, 0}, {258, SHORT, 4, tiffExtraOffset(3), 0}},
                        shorts({16, 16, 16, 16}, true)),
                   {TIFF, 70000, 3, 64, 1}},
        HeaderCase{"InlineSamples", tiff(true, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, SHORT, 2, 8, 8}}),
                   {TIFF, 5, 6, 16, 0}},
        HeaderCase{"OneSample", tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, SHORT, 1, 1, 0}}),
                   {TIFF, 5, 6, 1, 0}},
        HeaderCase{"SamplesOfAnotherTypeOnlyCount",
                   tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, LONG, 4, 999, 0}}), {TIFF, 5, 6, 0, 1}},
        HeaderCase{"TransparencyMask",
                   tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, SHORT, 1, 1, 0}, {262, SHORT, 1, 4, 0}}),
                   {TIFF, 5, 6, 1, 1}},
        HeaderCase{"WidthOfAnotherTypeIgnored", tiff(false, {{256, RATIONAL, 1, 5, 0}, {257, SHORT, 1, 6, 0}}),
                   {TIFF, 0, 6, 0, 0}},
        HeaderCase{"WidthWithTwoValuesIgnored", tiff(false, {{256, SHORT, 2, 5, 7}, {257, SHORT, 1, 6, 0}}),
                   {TIFF, 0, 6, 0, 0}},
        HeaderCase{"NoEntries", tiff(true, {}), {TIFF, 0, 0, 0, 0}},
        HeaderCase{"NoSize", tiff(false, {{258, SHORT, 1, 8, 0}}), {TIFF, 0, 0, 8, 0}},
        HeaderCase{"SixteenSamples",
                   tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, SHORT, 16, tiffExtraOffset(3), 0}},
                        shorts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false)),
                   {TIFF, 5, 6, 136, 1}},
        HeaderCase{"SeventeenSamples",
                   tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, SHORT, 17, tiffExtraOffset(3), 0}},
                        std::string(34, '\1')),
                   bad},
        HeaderCase{"SamplesPastTheEnd",
                   tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}, {258, SHORT, 3, tiffExtraOffset(3), 0}},
                        shorts({8, 8}, false)),
                   bad},
        HeaderCase{"BadMagic", bin("II\x2B\x00") + tiff(false, {}).substr(4), bad},
        HeaderCase{"FirstDirectoryInsideTheHeader", ByteBuilder().text("MM").be16(42).be32(7).fill(8), bad},
        HeaderCase{"FirstDirectoryPastTheEnd", ByteBuilder().text("II").le16(42).le32(100).fill(8), bad},
        HeaderCase{"EntriesCut", tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}}).substr(0, 8 + 2 + 12 + 11), bad},
        HeaderCase{"MixedOrderMarks", "MI" + tiff(false, {}).substr(2), bad}),
    ::testing::PrintToStringParamName());

// Tag 274 turns the picture. The stored size is 100 x 50, and the bits are 0 because there is no
// tag 258.
TEST(Tiff, Orientations)
{
    for (uint32_t orientation = 0; orientation <= 9; ++orientation) {
        SCOPED_TRACE(orientation);
        for (bool bigEndian : {false, true}) {
            const std::string bytes =
                tiff(bigEndian, {{256, SHORT, 1, 100, 0}, {257, SHORT, 1, 50, 0}, {274, SHORT, 1, orientation, 0}});
            // Orientations 5 to 8 include a quarter turn, so width and height change places. 0 and
            // 9 lie outside the defined range and must leave the size as stored.
            const bool swapped = orientation >= 5 && orientation <= 8;
            EXPECT_TRUE(BytesGive(bytes, {TIFF, swapped ? 50u : 100u, swapped ? 100u : 50u, 0, 0}));
        }
    }
}

// A directory may lie anywhere in the file, so a plain stream is refused even here, where the
// directory directly follows the header.
TEST(Tiff, NeedsASeekableSource)
{
    const std::string bytes = tiff(false, {{256, SHORT, 1, 5, 0}, {257, SHORT, 1, 6, 0}});
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    EXPECT_THROW(Nq::readImageHeaderFromStream(stream), Nq::invalid_input);
}

// A later entry replaces the chosen one when its width, height and bits are all at least as large.
// After 16 x 16 at 32 bits, 48 x 48 at 8 bits loses and 48 x 48 at 32 bits wins; 64 x 16 loses to
// 32 x 32 by its height. A stored size of 0 means 256. Alpha is 1 in every accepted case, whatever
// the bits. The limit is 100 entries, and a reserved byte set in any entry refuses the whole file.
INSTANTIATE_TEST_SUITE_P(
    Ico, Headers,
    ::testing::Values(
        HeaderCase{"One", ico({{16, 16, 32, 0}}), {ICO, 16, 16, 32, 1}},
        HeaderCase{"ZeroMeans256", ico({{0, 0, 32, 0}}), {ICO, 256, 256, 32, 1}},
        HeaderCase{"NeitherAtLeastAsLargeFirstStays", ico({{16, 16, 32, 0}, {48, 48, 8, 0}}), {ICO, 16, 16, 32, 1}},
        HeaderCase{"LargerInEveryValueWins", ico({{16, 16, 32, 0}, {48, 48, 8, 0}, {48, 48, 32, 0}}), {ICO, 48, 48, 32, 1}},
        HeaderCase{"WidthAloneDoesNotWin", ico({{32, 32, 32, 0}, {64, 16, 32, 0}}), {ICO, 32, 32, 32, 1}},
        HeaderCase{"TieGoesToTheLater", ico({{32, 32, 24, 0}, {32, 32, 24, 0}, {16, 16, 8, 0}}), {ICO, 32, 32, 24, 1}},
        HeaderCase{"Hundred", ico(std::vector<icoEntry>(100, icoEntry{8, 8, 4, 0})), {ICO, 8, 8, 4, 1}},
        HeaderCase{"HundredAndOne", ico(std::vector<icoEntry>(101, icoEntry{8, 8, 4, 0})), bad},
        HeaderCase{"Cursor", ico({{16, 16, 32, 0}}, 2), bad},
        HeaderCase{"NoEntries", ico({}), bad},
        HeaderCase{"ReservedByteSet", ico({{16, 16, 32, 0}, {16, 16, 32, 1}}), bad},
        HeaderCase{"FewerEntriesThanCounted", ico({{16, 16, 32, 0}}, 1, 2), bad}),
    ::testing::PrintToStringParamName());

// Inputs that match no format or are too short to tell. The last one passes its length explicitly,
// because a literal alone would end at its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, Headers,
    ::testing::Values(HeaderCase{"Empty", "", bad}, HeaderCase{"OneByte", "\xFF", bad},
                      HeaderCase{"Unknown", "%PDF-1.4\n", bad}, HeaderCase{"Zeros", std::string(64, '\0'), bad},
                      HeaderCase{"TwoZerosThenShort", std::string("\0\0\1\0", 4), bad}),
    ::testing::PrintToStringParamName());

// A valid file of each format whose header needs every one of its bytes: any shorter copy fails.
TEST(Headers, CutAtEveryField)
{
    // A new case must end with the last byte the reader needs, or the longest cuts would still
    // succeed. That is why the JPEG stops after the component count although its length field
    // promises 17 bytes, the GIF ends at the image separator, and the TIFF ends with its three
    // sample sizes.
    const HeaderCase cases[] = {
        {"png", pngHead(9, 8, 8, 2), {PNG, 9, 8, 24, 0}},
        {"jpeg", soi + jpegSegment(0xE0, "abcd") + bin("\xFF\xDD\x00\x04\x00\x01\xFF\xFF\xC0\x00\x11\x08\x00\x03\x00\x04\x03"),
         {JPEG, 4, 3, 24, 0}},
        {"gif", gifHead(2, 3, 0x80) + gifComment("x") + gifControl(1) + gifImage, {GIF, 2, 3, 8, 1}},
        {"bmp", bmpInfo(40, 4, 5, 24), {BMP, 4, 5, 24, 0}},
        {"webp", webpLossy(4, 5), {WEBP, 4, 5, 24, 0}},
        {"tiff",
         tiff(true, {{256, SHORT, 1, 5, 0}, {257, LONG, 1, 6, 0}, {258, SHORT, 3, tiffExtraOffset(3), 0}}, shorts({8, 8, 8}, true)),
         {TIFF, 5, 6, 24, 0}},
        {"ico", ico({{16, 16, 32, 0}, {32, 32, 32, 0}}), {ICO, 32, 32, 32, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(BytesGive(c.bytes, c.expected));
        // Starts with the empty string and stops one byte short of the whole file, which was
        // checked just above.
        for (size_t length = 0; length < c.bytes.size(); ++length) {
            EXPECT_TRUE(BytesGive(c.bytes.substr(0, length), bad)) << "cut at " << length;
        }
    }
}

// ---- Sources ----

// A seekable file over memory whose skip is the interface's default (it reads); counts what it reads.
class CountingFile final : public Nq::fileIn {
public:
    // Keeps its own copy of the content, so a temporary string may be passed.
    explicit CountingFile(const std::string& content) : bytes(content) {}

    size_t read(void* buffer, size_t length) override
    {
        // A seek may leave the position beyond the end, so it is limited to the size first;
        // otherwise the unsigned subtraction would wrap to a huge count. With position 10 in 4
        // bytes this gives 4 - 4 = 0, the end of the data.
        const size_t n = std::min(length, bytes.size() - std::min(position, bytes.size()));
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        bytesRead += n;
        // Calls that return 0 at the end are counted too.
        ++reads;
        return n;
    }
    bool canSeek() override { return seekable; }
    void seek(uint64_t p) override
    {
        position = size_t(p);
        ++seeks;
    }
    uint64_t getPosition() override { return position; }
    // With sized cleared it throws invalid_input, which plays a source that can seek but does not
    // know its length.
    uint64_t getSize() override
    {
        if (!sized)
            Nq::throwDefault<Nq::invalid_input>();
        return bytes.size();
    }

    std::string bytes;
    // Public like the counters, so that a test can place the file somewhere else before the reader
    // gets it.
    size_t position = 0;
    size_t bytesRead = 0;
    size_t reads = 0;
    size_t seeks = 0;
    // Switches for canSeek and getSize; tests clear one to take away that ability.
    bool seekable = true;
    bool sized = true;
};

// The size of the skipped parts must not show in the counters: about 63 KB of segments lie before
// the frame and 100 KB of zeros after it.
TEST(Sources, SkippedDataIsNotReadFromASeekableFile)
{
    const std::string exif = jpegSegment(0xE1, bin("Exif\0\0") + std::string(60000, 'e'));
    const std::string bytes = soi + exif + jpegSegment(0xE2, std::string(3000, 'i')) + jpegFrame(0xC0, 8, 30, 40, 3) +
                              std::string(100000, '\0');
    CountingFile file(bytes);
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(file); }, {JPEG, 40, 30, 24, 0}));
    // One block at the start and one after each skipped segment.
    EXPECT_EQ(file.reads, 3u);
    // Three reads within 3072 bytes leave 1024 bytes for each on average.
    EXPECT_LE(file.bytesRead, 3072u);

    // A skip past the end fails as skipExact does, without reading the rest.
    CountingFile cut(soi + exif.substr(0, 30000));
    // The segment announces over 60000 bytes and the file ends after 30000, so the jump would land
    // beyond the end. The reader has to notice that from the file's size.
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(cut); }, bad));
    EXPECT_LE(cut.bytesRead, 1024u);

    // Boxes skipped on the way to the codestream.
    const std::string jxl = ByteBuilder().be32(12).text("JXL \r\n\x87\n").be32(20).text("ftypjxl ").be32(0).text("jxl ")
        .be32(8 + 50000).text("Exif").fill(50000).be32(8 + 4).text("jxlc").u8(0xFF).u8(0x0A).u8(0x41).u8(0x02);
    // The box with the Exif data takes 50008 bytes. Two reads are enough if the reader gets the
    // first boxes with one and jumps over this box before the other.
    CountingFile boxes(jxl);
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(boxes); }, {"JPEG XL", 8, 8, 24, 0}));
    EXPECT_LE(boxes.bytesRead, 2048u);
    EXPECT_LE(boxes.reads, 2u);
}

TEST(Sources, SeekableFileOfUnknownSizeSkipsByReading)
{
    const std::string bytes = soi + jpegSegment(0xE1, std::string(5000, 'e')) + jpegFrame(0xC0, 8, 30, 40, 3);
    CountingFile file(bytes);
    // Without a size the reader cannot tell whether a jump stays inside the file, so it has to
    // read through the segment.
    file.sized = false;
    // Position 77 is in the middle of the skipped segment, where no format could be recognised;
    // success shows that the reader went back to the start.
    file.position = 77;
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(file); }, {JPEG, 40, 30, 24, 0}));
    // More than the segment's 5000 bytes, which proves that they were read and not jumped over.
    EXPECT_GT(file.bytesRead, 5000u);
}

// Where reading begins depends on canSeek: a seekable file is rewound, another one is taken as it
// stands.
TEST(Sources, FileIsReadFromItsStart)
{
    CountingFile file(png(3, 4, 8, 6));
    file.position = 20;
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(file); }, {PNG, 3, 4, 32, 1}));
    EXPECT_GE(file.seeks, 1u);

    // A file that cannot seek is read from where it is.
    CountingFile unseekable("xx" + png(3, 4, 8, 6));
    // The two bytes "xx" before the picture would spoil the signature if the reader started at 0.
    unseekable.seekable = false;
    unseekable.position = 2;
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(unseekable); }, {PNG, 3, 4, 32, 1}));
    EXPECT_EQ(unseekable.seeks, 0u);
}

TEST(Sources, StreamsAreReadFromTheirPlace)
{
    const std::string bytes = "junk" + gifHead(7, 8, 0x80) + gifControl(1) + gifImage;
    Nq::streamInMemRef stream(bytes.data(), bytes.size());
    stream.position = 4;
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromStream(stream); }, {GIF, 7, 8, 8, 1}));
    // The first call has moved the stream, so it must be put back behind "junk" before the second.
    stream.position = 4;
    EXPECT_EQ(Nq::readImageSizeFromStream(stream), std::make_pair(7u, 8u));
}

// A source whose reads fail: its exception passes through unchanged.
class FailingStream final : public Nq::streamIn {
public:
    // Fails on the very first read, before a format can be recognised.
    size_t read(void*, size_t) override { throw Nq::network_error("connection reset"); }
};

// Catches the exception by hand because the message has to be compared as well as the type. A
// reader that turned source errors into invalid_input would hide a broken connection behind a bad
// picture.
TEST(Sources, ErrorsOfTheSourcePassThrough)
{
    FailingStream failing;
    try {
        Nq::readImageHeaderFromStream(failing);
        FAIL() << "no exception";
    } catch (const Nq::network_error& e) {
        EXPECT_STREQ(e.what(), "connection reset");
    }
}

TEST(Sources, SignalledAborterStopsTheMarkerWalk)
{
    const std::string bytes = soi + jpegFrame(0xC0, 8, 3, 4, 3);
    Nq::aborter stop;
    // The signal counts for code that runs inside this call. Here the Nq reader throws user_abort,
    // while the toolkit function turns the same abort into an empty result.
    Nq::runWithAborter(stop, [&]() {
        stop.signal();
        EXPECT_THROW(ReadGuarded(bytes), Nq::user_abort);
        const XImageInfo info = GetImageInfoFromMemory(bytes.data(), bytes.size());
        EXPECT_EQ(info.format, nullptr);
        EXPECT_EQ(info.width, 0u);
    });
    // The same bytes read normally again once the call has returned, so the abort leaves no state
    // behind.
    EXPECT_TRUE(BytesGive(bytes, {JPEG, 4, 3, 24, 0}));
}

// ---- Toolkit-style entries ----

void expectZero(const XImageInfo& info)
{
    // Checks all six fields, so a failure halfway through the reader must not leave a format or a
    // size behind in the result.
    EXPECT_EQ(info.format, nullptr);
    EXPECT_EQ(info.formatNumber, 0u);
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.bitsPerPixel, 0u);
    EXPECT_EQ(info.alpha, 0u);
}

// AVIF and JPEG XL have a format name but the number 0. A caller therefore recognises failure by
// the null name, not by the number.
TEST(ImageInfo, FormatNumbers)
{
    // The AVIF row nests its boxes and states their sizes by hand: ispe (20) and av1C (16) lie in
    // ipco (44), that in iprp (52), that in meta (64). Changing an inner box means changing the
    // sizes of those around it.
    const struct {
        std::string bytes;
        const char* format;
        uint32_t number;
    } cases[] = {
        {soi + jpegFrame(0xC0, 8, 3, 4, 3), "JPEG", 1},
        {png(3, 4, 8, 6), "PNG", 2},
        {gifHead(3, 4, 0) + gifImage, "GIF", 3},
        {bmpInfo(40, 3, 4, 24), "BMP", 4},
        {webpLossy(3, 4), "WebP", 5},
        {tiff(false, {{256, SHORT, 1, 3, 0}, {257, SHORT, 1, 4, 0}}), "TIFF", 6},
        {ico({{3, 4, 32, 0}}), "ICO", 7},
        {ByteBuilder().be32(16).text("ftypavif").be32(0).be32(64).text("meta").be32(0).be32(52).text("iprp").be32(44)
             .text("ipco").be32(20).text("ispe").be32(0).be32(3).be32(4).be32(16).text("av1C").be32(0).be32(0),
         "AVIF", 0},
        {ByteBuilder().u8(0xFF).u8(0x0A).u8(0x41).u8(0x02), "JPEG XL", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        GuardedCopy copy(c.bytes);
        const XImageInfo info = GetImageInfoFromMemory(copy.data(), copy.size());
        ASSERT_NE(info.format, nullptr);
        EXPECT_STREQ(info.format, c.format);
        EXPECT_EQ(info.formatNumber, c.number);
        // Both predicates run on every row, so each is also shown to say no to the other formats.
        EXPECT_EQ(IsJpegData(copy.data(), copy.size()), c.number == 1);
        EXPECT_EQ(IsPngData(copy.data(), copy.size()), c.number == 2);
    }
}

TEST(ImageInfo, BadDataGivesZeros)
{
    // Nothing at all, a JPEG start directly followed by its end, and 20 of the 33 bytes of a PNG
    // header. The last two have valid signatures, so the predicates must look further than the
    // first bytes.
    for (const std::string& bytes : {std::string(), std::string("\xFF\xD8\xFF\xD9"), png(1, 1, 8, 2).substr(0, 20)}) {
        GuardedCopy copy(bytes);
        expectZero(GetImageInfoFromMemory(copy.data(), copy.size()));
        EXPECT_FALSE(IsJpegData(copy.data(), copy.size()));
        EXPECT_FALSE(IsPngData(copy.data(), copy.size()));
    }
    // A null pointer with length 0 is a permitted input.
    expectZero(GetImageInfoFromMemory(nullptr, 0));
}

// Gives each test a folder of its own beside the test program and removes it afterwards.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ends with a backslash, because paths are made by appending the bare file name.
        folder = TestExeFolder() + UniqueName(L"imageinfo") + L"\\";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    void TearDown() override { RemoveFolderTree(folder); }

    std::wstring write(const wchar_t* name, const std::string& bytes)
    {
        const std::wstring path = folder + name;
        // EXPECT and not ASSERT: GoogleTest's fatal assertions return without a value and so
        // cannot be used in a function that returns a path.
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    std::wstring folder;
};

TEST_F(ImageFiles, FromPath)
{
    const std::wstring path = write(L"picture.png", png(31, 17, 8, 3, pngChunk("tRNS", "a")));
    const XImageInfo info = GetImageInfoFromPath(path.c_str());
    EXPECT_STREQ(info.format, "PNG");
    EXPECT_EQ(info.formatNumber, 2u);
    EXPECT_EQ(info.width, 31u);
    EXPECT_EQ(info.height, 17u);
    EXPECT_EQ(info.bitsPerPixel, 8u);
    EXPECT_EQ(info.alpha, 1u);

    // TIFF needs seeking, which a file has.
    const std::wstring tif = write(L"picture.tif", tiff(true, {{256, SHORT, 1, 3, 0}, {257, SHORT, 1, 4, 0},
                                                               {258, SHORT, 3, tiffExtraOffset(3), 0}},
                                                        shorts({8, 8, 8}, true)));
    const XImageInfo tiffInfo = GetImageInfoFromPath(tif.c_str());
    EXPECT_EQ(tiffInfo.formatNumber, 6u);
    EXPECT_EQ(tiffInfo.bitsPerPixel, 24u);

    // Failures to open give the same zeros as failures to read: no file, no folder, an empty file
    // and a header cut at 25 bytes. Callers of this function get no exception to tell them apart.
    expectZero(GetImageInfoFromPath((folder + L"missing.png").c_str()));
    expectZero(GetImageInfoFromPath((folder + L"no folder\\missing.png").c_str()));
    expectZero(GetImageInfoFromPath(write(L"empty.png", "").c_str()));
    expectZero(GetImageInfoFromPath(write(L"cut.png", png(1, 1, 8, 2).substr(0, 25)).c_str()));
}

TEST_F(ImageFiles, FromAnOpenFileThatStaysTheCallers)
{
    const std::string bytes = soi + jpegSegment(0xE1, std::string(10000, 'x')) + jpegFrame(0xC0, 8, 30, 40, 1) + "tail";
    const std::wstring path = write(L"picture.jpg", bytes);
    XFile file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    // Moves the file away from its start, so the first round shows that the function does not
    // depend on the caller's position. The second round starts from wherever the first one left
    // the file.
    file.Seek(100, XFile::FromStart);
    for (int round = 0; round < 2; ++round) {
        const XImageInfo info = GetImageInfoFromXFile(file);
        EXPECT_STREQ(info.format, "JPEG");
        EXPECT_EQ(info.formatNumber, 1u);
        EXPECT_EQ(info.width, 40u);
        EXPECT_EQ(info.height, 30u);
        EXPECT_EQ(info.bitsPerPixel, 8u);
    }
    // Still open, still owned by the caller, and readable from the start.
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.OwnsHandle());
    std::string again(bytes.size(), '\0');
    EXPECT_EQ(file.Read(&again[0], uint32_t(again.size()), XFile::FromStart), bytes.size());
    EXPECT_EQ(again, bytes);
    file.Close();

    // A file object that was never opened is answered with zeros like unreadable data.
    XFile closed;
    expectZero(GetImageInfoFromXFile(closed));
    XFile notAnImage;
    ASSERT_TRUE(notAnImage.OpenForRead(write(L"text.txt", "hello, world").c_str()));
    expectZero(GetImageInfoFromXFile(notAnImage));
    EXPECT_TRUE(notAnImage.IsOpen());
}

TEST_F(ImageFiles, NqFromPathClosesTheFileBeforeReturning)
{
    // The name holds characters outside ASCII, so the conversion to UTF-8 and back is tested along
    // with the reader. Escapes keep it independent of the source file's encoding.
    const std::wstring path = write(L"Bild \u00E4\u4E2D.png", png(31, 17, 16, 0));
    const std::string utf8 = Nq::toUtf8(path);
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(utf8); }, {PNG, 31, 17, 16, 0}));
    EXPECT_EQ(Nq::readImageSizeFromPath(utf8), std::make_pair(31u, 17u));
    // Nothing holds the file any more.
    EXPECT_TRUE(DeleteFileW(path.c_str()));

    // Orientation 8 swaps the stored 3 x 4 into 4 x 3, so this entry point must apply the tag too.
    const std::wstring tif = write(L"picture.tif", tiff(false, {{256, SHORT, 1, 3, 0}, {257, SHORT, 1, 4, 0},
                                                                {274, SHORT, 1, 8, 0}}));
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(Nq::toUtf8(tif)); }, {TIFF, 4, 3, 0, 0}));

    const std::string text = Nq::toUtf8(write(L"text.txt", "not a picture"));
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(text); }, bad));
    // The file must be released after a refusal as well, where the function is left by an
    // exception.
    EXPECT_TRUE(DeleteFileW((folder + L"text.txt").c_str()));
    // Unlike the toolkit function, which gives zeros, these two report a missing file by its own
    // exception type.
    EXPECT_THROW(Nq::readImageHeaderFromPath(Nq::toUtf8(folder + L"missing.png")), Nq::file_not_found);
    EXPECT_THROW(Nq::readImageSizeFromPath(Nq::toUtf8(folder + L"missing.png")), Nq::file_not_found);
}

// ---- Real files made by native encoders ----

std::vector<ImageFixture> realFiles()
{
    // The manifest is read on the first call and kept. Callers receive a copy, which a range-based
    // for loop keeps alive until the loop ends.
    static const std::vector<ImageFixture> files = ReadImageManifest(ImageFixtureFolder());
    return files;
}

std::string realFileBytes(const ImageFixture& f)
{
    // Widens the name character by character, which is right for ASCII names alone.
    return ReadFileBytes(ImageFixtureFolder() + std::wstring(f.name.begin(), f.name.end()));
}

TEST(RealFiles, ManifestIsThere)
{
    // The other tests loop over this list and would pass without checking anything if it were
    // empty.
    ASSERT_GE(realFiles().size(), 40u) << "made by tests/imageinfo/make_image_fixtures.py (CTest fixture image_fixtures)";
    std::vector<std::string> formats;
    for (const ImageFixture& f : realFiles())
        formats.push_back(f.format);
    for (const char* format : {"JPEG", "PNG", "GIF", "BMP", "WebP", "TIFF", "ICO", "AVIF", "HEIC", "JPEG XL"})
        EXPECT_NE(std::find(formats.begin(), formats.end(), format), formats.end()) << format;
}

TEST(RealFiles, MatchTheManifest)
{
    for (const ImageFixture& f : realFiles()) {
        SCOPED_TRACE(f.name);
        const std::string bytes = realFileBytes(f);
        // Stops at a file without content, where the header checks below would merely report a
        // refused picture.
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(BytesGive(bytes, ExpectedOf(f)));

        // Through a stream: everything but TIFF.
        Nq::streamInMemRef stream(bytes.data(), bytes.size());
        EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromStream(stream); },
                                  f.format == "TIFF" ? invalidHeader : ExpectedOf(f)));

        const std::wstring path = ImageFixtureFolder() + std::wstring(f.name.begin(), f.name.end());
        EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(Nq::toUtf8(path)); }, ExpectedOf(f)));
        const XImageInfo info = GetImageInfoFromPath(path.c_str());
        // Must stop the test when the name is null, since the next check compares it as a string.
        ASSERT_NE(info.format, nullptr);
        EXPECT_EQ(info.format, f.format);
        EXPECT_EQ(info.width, f.width);
        EXPECT_EQ(info.height, f.height);
        EXPECT_EQ(info.bitsPerPixel, f.bitsPerPixel);
        EXPECT_EQ(info.alpha, f.alpha);
    }
}

// Bounded, seeded mutations of the real files' first bytes: every result is a header or invalid_input,
// and no read leaves the data.
TEST(RealFiles, MutationsEndInAHeaderOrInvalidInput)
{
    for (const ImageFixture& f : realFiles()) {
        SCOPED_TRACE(f.name);
        const std::string bytes = realFileBytes(f);
        ASSERT_FALSE(bytes.empty());
        // The seed comes from the file name, so repeated runs of one build make the same
        // mutations, and a reported round can be found again.
        std::mt19937 random(uint32_t(std::hash<std::string>()(f.name)));
        for (int round = 0; round < 300; ++round) {
            // Keeps the first 4096 to 8191 bytes, or the whole file if it is shorter, so large
            // pictures do not slow down the 300 rounds.
            std::string mutated = bytes.substr(0, std::min<size_t>(bytes.size(), 4096 + random() % 4096));
            const int edits = 1 + int(random() % 4);
            // An edit can cut the data to nothing; the check for empty keeps the next one from
            // taking a remainder by zero.
            for (int e = 0; e < edits && !mutated.empty(); ++e) {
                // Most edits land in the first bytes, where the headers are.
                const size_t at =
                    random() % 3 ? random() % std::min<size_t>(mutated.size(), 256) : random() % mutated.size();
                // One of five edits: replace a byte, flip one bit, cut the data here, insert 1 to
                // 8 bytes of 0xFF or 0, or remove up to 8 bytes. The inserted values matter to the
                // formats: 0xFF starts a JPEG marker, and zeros spoil lengths and counts.
                switch (random() % 5) {
                case 0:
                    mutated[at] = char(random());
                    break;
                case 1:
                    mutated[at] = char(mutated[at] ^ (1 << (random() % 8)));
                    break;
                case 2:
                    mutated.resize(at);
                    break;
                case 3:
                    mutated.insert(at, 1 + random() % 8, char(random() % 2 ? 0xFF : 0));
                    break;
                default:
                    // Near the end fewer bytes than asked for may be left; erase then removes what
                    // there is.
                    mutated.erase(at, 1 + random() % 8);
                    break;
                }
            }
            try {
                // The result is not looked at, since a changed file may still have a valid header.
                // Another exception type is recorded with its round, and the loop goes on.
                ReadGuarded(mutated);
            } catch (const Nq::invalid_input&) {
            } catch (const std::exception& x) {
                ADD_FAILURE() << "round " << round << ": " << x.what();
            }
        }
    }
}

// ---- Addresses: the real files served by nginx ----

// Counts the reads the reader makes of a source and their bytes.
class CountingSource final : public Nq::fileIn {
public:
    // Shares ownership of the wrapped source, so the source lives at least as long as this object.
    explicit CountingSource(std::shared_ptr<Nq::fileIn> source) : m_source(std::move(source)) {}

    size_t read(void* buffer, size_t length) override
    {
        const size_t n = m_source->read(buffer, length);
        // Counted after the call, so a read that throws leaves both numbers as they were.
        bytesRead += n;
        ++reads;
        return n;
    }
    // Passed on, so the source uses its own way of skipping and the bytes passed over do not count
    // as read. CountingFile differs here: it inherits the skip that reads.
    size_t skip(size_t count) override { return m_source->skip(count); }
    bool canSeek() override { return m_source->canSeek(); }
    void seek(uint64_t position) override { m_source->seek(position); }
    uint64_t getPosition() override { return m_source->getPosition(); }
    uint64_t getSize() override { return m_source->getSize(); }

    size_t bytesRead = 0;
    size_t reads = 0;

private:
    std::shared_ptr<Nq::fileIn> m_source;
};

// nginx (its access log on) serving the folder of the real files, for the whole suite.
class ImageUrls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string folder;
        ASSERT_TRUE(UnixPath(ImageFixtureFolder(), folder));
        // Stored before it is started. If starting fails, the object still exists for
        // TearDownTestSuite to delete, and SetUp finds it not running.
        s_nginx = new PeerLauncher;
        ASSERT_TRUE(s_nginx->Start("nginx", {"--access-log", "--root", folder})) << s_nginx->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    void SetUp() override
    {
        // A failed suite set-up does not keep the tests from being run, so each one checks for a
        // missing or stopped server first.
        ASSERT_TRUE(s_nginx && s_nginx->IsRunning());
        ASSERT_GE(realFiles().size(), 40u);
        // The log grows over the whole suite. Remembering its length here lets Log() leave out the
        // lines of earlier tests.
        m_logStart = NginxLog(*s_nginx, 0).size();
    }

    static std::string Url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(s_nginx->Port()) + path;
    }
    // The log lines of this test's requests, once there are at least count of them.
    std::vector<std::string> Log(size_t count)
    {
        const std::vector<std::string> all = NginxLog(*s_nginx, m_logStart + count);
        // The minimum keeps the start inside the list when fewer lines came back than had been
        // there before; the result is then empty.
        return std::vector<std::string>(all.begin() + std::min(m_logStart, all.size()), all.end());
    }
    // The lines of requests "GET path", without that head.
    static std::vector<std::string> LinesOf(const std::vector<std::string>& log, const std::string& path)
    {
        std::vector<std::string> lines;
        // The space after the path ends the comparison at the full name, so "/a.png" does not
        // match a request for "/a.png2".
        const std::string head = "GET " + path + " ";
        for (const std::string& line : log)
            if (line.compare(0, head.size(), head) == 0)
                lines.push_back(line.substr(head.size()));
        return lines;
    }

    // Static because one server process serves all tests of the suite; SetUpTestSuite creates it
    // and TearDownTestSuite deletes it.
    static PeerLauncher* s_nginx;
    size_t m_logStart = 0;
};
PeerLauncher* ImageUrls::s_nginx = nullptr;

TEST_F(ImageUrls, RealFilesMatchTheManifestInFewBytes)
{
    for (const ImageFixture& f : realFiles()) {
        SCOPED_TRACE(f.name);
        // The resource is read twice, here by address and below through the counter. The checks of
        // the log rely on exactly these two reads per file.
        EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(Url("/" + f.name)); }, ExpectedOf(f)));
        // What the reader asks of the same resource.
        CountingSource counting(Nq::openFileOrUrl(Url("/" + f.name)));
        EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeader(counting); }, ExpectedOf(f)));
        // Two reads within 2048 bytes, the same limits as for the skipped boxes in the memory
        // tests.
        EXPECT_LE(counting.bytesRead, 2048u);
        EXPECT_LE(counting.reads, 2u);
    }
    // From the server's side: each read is the whole resource asked once, then at most one ranged request
    // where the reader passes a long segment or reads a TIFF directory at the end.
    const std::vector<std::string> all = Log(2 * realFiles().size());
    for (const ImageFixture& f : realFiles()) {
        SCOPED_TRACE(f.name);
        const std::vector<std::string> log = LinesOf(all, "/" + f.name);
        ASSERT_GE(log.size(), 2u);
        // Two reads of the resource with at most two requests each. The next check demands that
        // two of the lines are requests for the whole.
        EXPECT_LE(log.size(), 4u);
        EXPECT_EQ(std::count(log.begin(), log.end(), "range=- status=200"), 2);
        for (const std::string& line : log) {
            // The text before the status must end with "-", so a range is open-ended: it runs from
            // an offset to the end of the resource.
            EXPECT_TRUE(line == "range=- status=200" ||
                        (line.compare(0, 12, "range=bytes=") == 0 && line.find("- status=206") != std::string::npos))
                << line;
        }
    }
    // A photo's Exif segment (20 KB) is passed by a ranged request, not read.
    size_t ranged = 0;
    for (const std::string& line : LinesOf(all, "/photo_exif.jpg")) {
        if (line.compare(0, 12, "range=bytes=") == 0) {
            // Twelve is the length of "range=bytes=", so the number parsed is the first byte asked
            // for; stoul stops at the dash. An offset above 16384 shows that the request starts
            // after a large part of the segment.
            EXPECT_GT(std::stoul(line.substr(12)), 16384u) << line;
            ++ranged;
        }
    }
    // One ranged request for each of the two reads above.
    EXPECT_EQ(ranged, 2u);
}

TEST_F(ImageUrls, WithoutALengthTheResourceIsReadAsAStream)
{
    // nginx sends /chunked/ replies without a length: no seeks, so TIFF cannot be read.
    for (const ImageFixture& f : realFiles()) {
        SCOPED_TRACE(f.name);
        // A TIFF is refused here just as it is from a plain stream, because its directory can be
        // reached by seeking alone.
        EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(Url("/chunked/" + f.name)); },
                                  f.format == "TIFF" ? invalidHeader : ExpectedOf(f)));
    }
}

TEST_F(ImageUrls, MissingResourceAndOtherContent)
{
    {
        // 404 is tried again for the ten seconds of the window, which this clock passes at once.
        FakeRetryClock clock;
        EXPECT_THROW(Nq::readImageHeaderFromPath(Url("/missing.png")), Nq::file_not_found);
        double waited = 0;
        for (double pause : clock.Pauses())
            waited += pause;
        // The pauses asked for add up to more than the window, so the reader gave up because time
        // ran out and not after the first reply.
        EXPECT_GT(waited, 10.0);
        const std::vector<std::string> log = LinesOf(Log(clock.Pauses().size() + 1), "/missing.png");
        // One request at first and one after each pause, all of them for the whole resource. The
        // log is taken before the next request, which would add lines of its own.
        EXPECT_EQ(log, std::vector<std::string>(clock.Pauses().size() + 1, "range=- status=404"));
        EXPECT_THROW(Nq::readImageSizeFromPath(Url("/missing.png")), Nq::file_not_found);
    }
    // A reply that arrives intact but is no picture is refused as bad data, not reported as a
    // missing file.
    EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(Url("/manifest.tsv")); }, invalidHeader));
    // The size must come from the picture that the redirect leads to.
    EXPECT_EQ(Nq::readImageSizeFromPath(Url("/redirect/gray.jpg")), std::make_pair(300u, 200u));
}

TEST(ImageUrlsTls, RealFilesOverHttps)
{
    // Without trust in the test authority the connections below would fail on the certificate,
    // which would look like a fault of the reader.
    ASSERT_TRUE(TestCaIsTrusted()) << "made by the CTest fixture tls_certificates";
    std::string folder;
    ASSERT_TRUE(UnixPath(ImageFixtureFolder(), folder));
    // This server closes the connection after each reply: a ranged request (a TIFF directory at the end)
    // comes on a new one.
    PeerLauncher nginx;
    ASSERT_TRUE(nginx.Start("nginx_tls", {"--root", folder})) << nginx.Error();
    // Uses the host name and not the numeric address, since the name in the address is what a
    // certificate is checked against.
    const std::string base = "https://" + std::string(kTlsHost) + ":" + std::to_string(nginx.Port()) + "/";
    ASSERT_GE(realFiles().size(), 40u);
    for (const ImageFixture& f : realFiles()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(HeaderMatches([&]() { return Nq::readImageHeaderFromPath(base + f.name); }, ExpectedOf(f)));
    }
}

} // namespace
