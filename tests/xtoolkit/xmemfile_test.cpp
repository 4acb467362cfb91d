// The file in memory: reads, writes and seeks in the three modes, lengths, splices, lines, text and loading.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"
#include "xtoolkit/xfile.h"

namespace {

// Takes the length from the file and not from a terminator, so zero bytes stay in the comparison.
// The position plays no part.
std::string Bytes(const XMemFile& file) {
    return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

// Leaves the position behind the last byte written, so a test that wants to read from the
// beginning has to seek first. A failed assertion returns from this helper only, not from the
// calling test.
void Fill(XMemFile& file, const std::string& bytes) {
    file.Free();
    ASSERT_TRUE(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Gives the in-memory bytes of the units, two for each, which is how wide text lies in the stream.
// Zero units are kept.
std::string Wide(const std::u16string& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

}  // namespace

TEST(XMemFile, ReadInTheThreeModes) {
    XMemFile file;
    Fill(file, "0123456789");
    // Each case seeks to seekTo and then reads with its mode. From 5, FromCurrent gives "567" and
    // ends at 8, while FromStart ignores the 5 and gives "012". FromEnd starts at 10, where
    // nothing is left. Asking for 10 bytes at position 8 returns the 2 that exist.
    struct Case {
        int32_t seekTo;
        uint32_t count;
        int mode;
        std::string expected;
        uint32_t position;
    } cases[] = {
        {5, 3, XMemFile::FromCurrent, "567", 8},
        {5, 3, XMemFile::FromStart, "012", 3},
        {5, 3, 7, "012", 3},  // any other mode counts as from the start
        {5, 3, XMemFile::FromEnd, "", 10},
        {8, 10, XMemFile::FromCurrent, "89", 10},
        {10, 4, XMemFile::FromCurrent, "", 10},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(file.Seek(c.seekTo, XMemFile::FromStart));
        char buffer[16] = {};
        const uint32_t got = file.Read(buffer, c.count, c.mode);
        EXPECT_EQ(std::string(buffer, got), c.expected) << c.seekTo << " " << c.mode;
        EXPECT_EQ(file.Tell(), c.position);
    }
    XMemFile empty;
    char buffer[4];
    EXPECT_EQ(empty.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Read(buffer, 0, XMemFile::FromStart), 0u);
}

TEST(XMemFile, WritesOverwriteExtendAndNeverShrink) {
    XMemFile file;
    Fill(file, std::string(100, 'x'));
    // Overwriting two of the 100 bytes keeps the length and leaves the position at 2. The next
    // write goes to offset 100 in spite of that position, because its mode is FromEnd.
    ASSERT_TRUE(file.Write("ab", 2, XMemFile::FromStart));
    EXPECT_EQ(file.GetLength(), 100u);
    EXPECT_EQ(file.Tell(), 2u);
    EXPECT_EQ(Bytes(file).substr(0, 3), "abx");
    ASSERT_TRUE(file.Write("END", 3, XMemFile::FromEnd));
    EXPECT_EQ(file.GetLength(), 103u);
    EXPECT_EQ(Bytes(file).substr(98), "xxEND");
    // Offset 101 is the N of "END": two bytes are overwritten and two are added, so the length
    // goes from 103 to 105.
    ASSERT_TRUE(file.Seek(101, XMemFile::FromStart));
    ASSERT_TRUE(file.Write("1234", 4));
    EXPECT_EQ(file.GetLength(), 105u);
    EXPECT_EQ(Bytes(file).substr(98), "xxE1234");

    // A null source is accepted as long as no bytes are asked for; otherwise the write fails and
    // the length stays.
    EXPECT_TRUE(file.Write(nullptr, 0));
    EXPECT_FALSE(file.Write(nullptr, 1));
    EXPECT_EQ(file.GetLength(), 105u);
}

TEST(XMemFile, GrowthReservesTwoThirds) {
    XMemFile file;
    // The block gets two thirds more than needed: 300 + 200 = 500. The length still counts only
    // the bytes written.
    ASSERT_TRUE(file.Write(std::string(300, 'a').data(), 300));
    EXPECT_EQ(file.GetBuffer().GetSize(), 500u);
    EXPECT_EQ(file.GetLength(), 300u);
    // Writes within the reserve keep the block.
    const uint8_t* block = file.GetData();
    ASSERT_TRUE(file.Write(std::string(200, 'b').data(), 200));
    EXPECT_EQ(file.GetData(), block);
    // The block is exactly full at 500 bytes, so this one byte forces growth: 501 needed, plus 334
    // in reserve.
    ASSERT_TRUE(file.Write("c", 1));
    EXPECT_EQ(file.GetBuffer().GetSize(), 501u + 334u);
    EXPECT_EQ(Bytes(file), std::string(300, 'a') + std::string(200, 'b') + "c");
}

TEST(XMemFile, SeekClampsAtZeroAndExtendsWithZeros) {
    XMemFile file;
    ASSERT_TRUE(file.Seek(10, XMemFile::FromStart));
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(Bytes(file), std::string(10, '\0'));
    // The cases build on each other, since each starts at the position and length the one before
    // left. From length 10, -3 from the end gives 7, then +2 gives 9, and -50 stops at 0. Going 4
    // past the end extends the stream to 14, and the unknown mode 9 counts as from the start.
    struct Case {
        int32_t offset;
        int mode;
        uint32_t position;
        uint32_t length;
    } cases[] = {
        {-3, XMemFile::FromEnd, 7, 10},   {2, XMemFile::FromCurrent, 9, 10}, {-50, XMemFile::FromCurrent, 0, 10},
        {-1, XMemFile::FromStart, 0, 10}, {4, XMemFile::FromEnd, 14, 14},    {0, 9, 0, 14},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(file.Seek(c.offset, c.mode));
        EXPECT_EQ(file.Tell(), c.position) << c.offset << " " << c.mode;
        EXPECT_EQ(file.GetLength(), c.length);
    }
    EXPECT_EQ(Bytes(file), std::string(14, '\0'));
}

TEST(XMemFile, SetLengthGrowsWithZerosAndCutBytesNeverReturn) {
    XMemFile file;
    Fill(file, "abcdef");
    ASSERT_TRUE(file.SetLength(2));
    EXPECT_EQ(file.Tell(), 6u);  // the position is kept
    // Growing over the cut part must show zeros; the old "cde" may still lie in the block but must
    // not come back.
    ASSERT_TRUE(file.SetLength(5));
    EXPECT_EQ(Bytes(file), std::string("ab\0\0\0", 5));
    ASSERT_TRUE(file.SetLength(1));
    // A write past the length after a cut: the gap reads as zeros.
    ASSERT_TRUE(file.Write("X", 1));
    EXPECT_EQ(Bytes(file), std::string("a\0\0\0\0\0X", 7));
    // A negative length counts as zero.
    ASSERT_TRUE(file.SetLength(-5));
    EXPECT_EQ(file.GetLength(), 0u);
    // The reserve flag keeps two thirds more.
    XMemFile reserved;
    ASSERT_TRUE(reserved.SetLength(300, true));
    EXPECT_EQ(reserved.GetBuffer().GetSize(), 500u);
    XMemFile exact;
    ASSERT_TRUE(exact.SetLength(300));
    EXPECT_EQ(exact.GetBuffer().GetSize(), 300u);
    EXPECT_EQ(Bytes(exact), std::string(300, '\0'));
    // A cut stream with the position past its end reads nothing.
    char buffer[4];
    // The position was 7 on a stream of length 0. The read returns nothing and also brings the
    // position back to the end, here 0.
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Tell(), 0u);
}

TEST(XMemFile, InsertBytesOpensAndClosesGaps) {
    const std::string digits = "0123456789";
    // A positive delta opens a gap at offset; a negative one removes the bytes just before offset,
    // so 7 and -4 drop "3456". Without zeroFill the gap keeps its old bytes, which is why "34"
    // shows up twice. A negative offset changes nothing but reports success. In the last case 10 +
    // 4294967286 is 4294967296, one more than a 32-bit length can hold.
    struct Case {
        int64_t offset;
        int64_t delta;
        bool zeroFill;
        bool result;
        std::string expected;
    } cases[] = {
        {3, 2, true, true, std::string("012\0\0" "3456789", 12)},
        {3, 2, false, true, "01234" "3456789"},
        {10, 3, true, true, std::string("0123456789\0\0\0", 13)},
        {0, 1, true, true, std::string("\0" "0123456789", 11)},
        {7, -4, false, true, "012789"},
        {10, -10, false, true, ""},
        {5, 0, true, true, digits},
        {-1, 5, true, true, digits},
        // Past the end, past the start, and above 4 GiB: nothing changes.
        {11, 1, true, false, digits},
        {3, -4, false, false, digits},
        {0, 0x100000000ll, true, false, digits},
        {10, 0xFFFFFFFFll - 9, false, false, digits},
    };
    for (const Case& c : cases) {
        XMemFile file;
        Fill(file, digits);
        EXPECT_EQ(file.InsertBytes(c.offset, c.delta, c.zeroFill), c.result) << c.offset << " " << c.delta;
        EXPECT_EQ(Bytes(file), c.expected) << c.offset << " " << c.delta;
    }
    // Removing bytes from a 20-byte stream: offset 10, delta -4 removes bytes 6 to 9.
    XMemFile file;
    Fill(file, "abcdefghijklmnopqrst");
    ASSERT_TRUE(file.InsertBytes(10, -4, false));
    EXPECT_EQ(Bytes(file), "abcdefklmnopqrst");
    // The position ends where the two remaining parts meet: 10 - 4 = 6.
    EXPECT_EQ(file.Tell(), 6u);
}

TEST(XMemFile, ReadLineNarrowAndWide) {
    // CR, LF and the pair CR LF each end one line, and a final line ending does not produce an
    // extra empty line. Zero characters are dropped, and in wide text so is a byte order mark at
    // the start of a line. A single odd byte at the end of wide text gives no line of its own.
    struct Case {
        std::string bytes;
        bool wide;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\rc", false, {"a", "b", "c"}},
        {"a\n\nb\r\n", false, {"a", "", "b"}},
        {std::string("x\0y\r", 4), false, {"xy"}},
        {"last\r", false, {"last"}},
        {"", false, {}},
        {Wide(u"a\rb"), true, {"a", "b"}},
        {Wide(u"\xFEFFx\r\n\xFEFFy\n"), true, {"x", "y"}},
        {Wide(u"a\r"), true, {"a"}},
        {Wide(u"a\r") + "z", true, {"a"}},
        {Wide(u"ab") + "z", true, {"ab"}},
        {Wide(std::u16string(u"p\0q", 3)), true, {"pq"}},
    };
    for (const Case& c : cases) {
        XMemFile file;
        Fill(file, c.bytes);
        // Fill leaves the position at the end, where ReadLine would find nothing.
        ASSERT_TRUE(file.Seek(0, XMemFile::FromStart));
        std::vector<std::string> lines;
        XString line;
        while (file.ReadLine(line, c.wide)) {
            std::string text;
            for (const wchar_t* p = line; *p; ++p)
                text.push_back(static_cast<char>(*p));
            lines.push_back(text);
            // Ends the test if ReadLine never reports the end; no case has more than three lines.
            ASSERT_LT(lines.size(), 10u);
        }
        EXPECT_EQ(lines, c.lines) << c.wide << " " << c.bytes.size();
        // All bytes must be used up, including the odd one at the end of wide input.
        EXPECT_EQ(file.Tell(), file.GetLength());
    }
}

TEST(XMemFile, ReadLineConvertsAnsiBytesOnce) {
    const std::string bytes = "caf\xE9 \x93q\x94";
    XMemFile file;
    Fill(file, bytes + "\r\n");
    ASSERT_TRUE(file.Seek(0, XMemFile::FromStart));
    XString line;
    ASSERT_TRUE(file.ReadLine(line, false));
    // The expected text comes from the same ANSI conversion, so the test does not depend on the
    // system's code page. Bytes above 0x7F would come out differently if they were converted
    // twice.
    EXPECT_STREQ(line, XString::FromAnsiBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

TEST(XMemFile, WriteTextWideAndNarrow) {
    XMemFile file;
    ASSERT_TRUE(file.WriteText(L"hi", true));
    ASSERT_TRUE(file.WriteText("ok", true));
    // Null text succeeds and writes nothing.
    ASSERT_TRUE(file.WriteText(static_cast<const wchar_t*>(nullptr)));
    ASSERT_TRUE(file.WriteText("x"));
    // Wide and narrow text can follow each other in one stream, each with line endings of its own
    // width: 8 + 4 + 1 = 13 bytes.
    EXPECT_EQ(Bytes(file), Wide(u"hi\r\n") + "ok\r\nx");
    // At the position, not at the end.
    ASSERT_TRUE(file.Seek(0, XMemFile::FromStart));
    ASSERT_TRUE(file.WriteText(L"H"));
    EXPECT_EQ(Bytes(file).substr(0, 2), std::string("H\0", 2));
    EXPECT_EQ(file.GetLength(), 13u);
}

class XMemFileLoad : public XFileFolderTest {};

TEST_F(XMemFileLoad, LoadsWholeFilesInPieces) {
    std::string content(600000, '\0');
    // The i / 1000 term breaks the 256-byte period of i * 7. Without it, blocks 64 KiB apart would
    // be identical, and a piece loaded twice or in the wrong place could pass.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 1000);
    const std::wstring path = Path(L"big.bin");
    ASSERT_TRUE(XFile::WriteAll(path.c_str(), content.data(), static_cast<uint32_t>(content.size())));

    XMemFile file;
    Fill(file, "old");
    ASSERT_TRUE(file.Load(path.c_str()));
    EXPECT_EQ(Bytes(file), content);
    // Loading leaves the position at the start, unlike Write, so reading can begin at once.
    EXPECT_EQ(file.Tell(), 0u);

    XMemFile all;
    // Seeking in an empty stream makes it five zero bytes long; ReadAll must replace them and not
    // append to them.
    ASSERT_TRUE(all.Seek(5, XMemFile::FromStart));
    ASSERT_TRUE(all.ReadAll(path.c_str()));
    EXPECT_EQ(Bytes(all), content);
    EXPECT_EQ(all.Tell(), 0u);

    // From a handle positioned anywhere: the whole file.
    XFile handle(path.c_str(), GENERIC_READ, OPEN_EXISTING);
    // LoadFromHandle must not start at the handle's current position, or the first 1234 bytes
    // would be missing.
    ASSERT_TRUE(handle.Seek(1234, XFile::FromStart));
    XMemFile fromHandle;
    ASSERT_TRUE(fromHandle.LoadFromHandle(handle.GetHandle()));
    EXPECT_EQ(Bytes(fromHandle), content);

    const std::wstring empty = Path(L"empty.bin");
    ASSERT_TRUE(XFile::WriteAll(empty.c_str(), "", 0));
    ASSERT_TRUE(file.Load(empty.c_str()));
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST_F(XMemFileLoad, MissingPathsFoldersAndBadHandles) {
    XMemFile file;
    Fill(file, "old");
    // A missing file counts as an empty one: the call succeeds and the old bytes are gone. The
    // result therefore does not tell a caller whether the file exists.
    EXPECT_TRUE(file.Load(Path(L"missing.bin").c_str()));
    EXPECT_EQ(file.GetLength(), 0u);
    Fill(file, "old");
    EXPECT_TRUE(file.ReadAll(Path(L"missing.bin").c_str()));
    EXPECT_EQ(file.GetLength(), 0u);
    ASSERT_TRUE(CreateDirectoryW(Path(L"folder").c_str(), nullptr));
    // Unlike a missing path, a folder is a failure.
    EXPECT_FALSE(file.Load(Path(L"folder").c_str()));
    EXPECT_FALSE(file.ReadAll(Path(L"folder").c_str()));
    EXPECT_FALSE(file.LoadFromHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(file.GetLength(), 0u);
}

TEST(XMemFile, MovesTakeTheBytes) {
    XMemFile file;
    Fill(file, "abc");
    // The position moves along with the bytes, and the source is left as an empty stream at
    // position 0.
    XMemFile moved(std::move(file));
    EXPECT_EQ(Bytes(moved), "abc");
    EXPECT_EQ(moved.Tell(), 3u);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.Tell(), 0u);
    XMemFile other;
    other = std::move(moved);
    EXPECT_EQ(Bytes(other), "abc");
    EXPECT_EQ(moved.GetLength(), 0u);
}
