/*
 * Exercises the file class on real files in a test folder: opening, positions, reading, writing,
 * text lines, resizing, times, attributes and handle ownership. Most tests put known bytes on
 * disk, let XFile work on them, close it and compare the whole content. Output parameters are
 * often preset to a wrong value, so a call that leaves them untouched is noticed. The last test
 * covers interactive files, whose failures open a message box that blocks the caller; a helper
 * thread has to be ready beforehand to answer it.
 */
#include "xtoolkit/xfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/clicker.h"
#include "tests/common/xfile_fixture.h"
#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xlists.h"

namespace {

// Copies by character count, so a NUL inside the string is kept and a comparison would show it.
std::wstring W(const XString& s) {
    return std::wstring(s.GetBuffer(), s.GetCharCount());
}

// Takes the length, not the size, so the extra zero bytes ReadAll can append stay out of the
// comparison.
std::string Bytes(const XByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

class XFileTest : public XFileFolderTest {
protected:
    // Writes through plain Win32 calls, so the test data does not depend on the class under test.
    // Existing content is replaced. Nothing is shared, so an XFile that still has the path open
    // makes this fail; close it first.
    static void Put(const std::wstring& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
        CloseHandle(h);
        ASSERT_EQ(done, bytes.size());
    }
    // Reads through XFile::ReadAll, which treats a missing file as empty and successful. An
    // expected empty text therefore does not prove that the file exists.
    static std::string Get(const std::wstring& path) {
        XByteBuffer buffer;
        EXPECT_TRUE(XFile::ReadAll(path.c_str(), buffer));
        return Bytes(buffer);
    }
    static std::string Pattern(size_t n) {
        std::string s(n, '\0');
        // The letters repeat after 26 bytes, but the term i / 251 shifts them by one more every
        // 251 bytes: byte 250 is 'i' and byte 251 is 'q', not 'p'. A block copied to the wrong
        // place is therefore likely to show.
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        return s;
    }
};

TEST_F(XFileTest, OpenModes) {
    const std::wstring path = Path(L"modes.bin");
    XFile file;
    EXPECT_FALSE(file.OpenForRead(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.OpenForUpdate(path.c_str()));
    // The path is kept even though the open failed.
    EXPECT_EQ(W(file.GetPath()), path);

    ASSERT_TRUE(file.OpenAlways(path.c_str()));
    EXPECT_TRUE(file.OwnsHandle());
    EXPECT_TRUE(file.Write("hello", 5));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // OpenAlways creates a missing file but keeps the content of an existing one, hence the 5
    // bytes below.
    ASSERT_TRUE(file.OpenAlways(path.c_str()));
    EXPECT_EQ(file.GetSize(), 5u);

    // The object is still open from the call above. Opening again replaces its handle, and the
    // refused write below shows that the new one is read-only.
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    char text[8] = {};
    // Eight bytes are asked for and five exist. The zero-filled array supplies the end that
    // EXPECT_STREQ needs.
    EXPECT_EQ(file.Read(text, 8), 5u);
    EXPECT_STREQ(text, "hello");
    EXPECT_FALSE(file.Write("x", 1));

    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    // Overwrites in place: only the first byte changes and the rest of the file stays.
    EXPECT_TRUE(file.Write("J", 1, XFile::FromStart));
    file.Close();
    EXPECT_EQ(Get(path), "Jello");

    ASSERT_TRUE(file.CreateAlways(path.c_str()));
    EXPECT_EQ(file.GetSize(), 0u);

    // Not shared: a second open is refused while the first holds the file.
    file.Close();
    XFile exclusive;
    // The last two arguments turn off the message box on failure and the sharing with other opens.
    ASSERT_TRUE(exclusive.Open(path.c_str(), GENERIC_READ, OPEN_EXISTING, false, false));
    XFile second;
    EXPECT_FALSE(second.OpenForRead(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    exclusive.Close();

    // A narrow (ANSI) path.
    std::string narrow(path.begin(), path.end());
    XFile byNarrow(narrow.c_str(), GENERIC_READ, OPEN_EXISTING);
    EXPECT_TRUE(byNarrow.IsOpen());
    EXPECT_EQ(W(byNarrow.GetPath()), path);

    XFile empty;
    EXPECT_FALSE(empty.OpenForRead(L""));
}

// Every operation on an object without a file must fail quietly and still set its outputs: the
// error flag goes up, the time is zeroed and the line is emptied.
TEST_F(XFileTest, ClosedFileFails) {
    XFile file;
    char buffer[4];
    bool error = false;
    EXPECT_EQ(file.Read(buffer, 4, XFile::FromCurrent, &error), 0u);
    EXPECT_TRUE(error);
    EXPECT_FALSE(file.Write("abcd", 4));
    EXPECT_FALSE(file.Seek(0, XFile::FromStart));
    // -1 marks the failure, because 0 is a real position.
    EXPECT_EQ(file.Tell(), -1);
    error = false;
    EXPECT_EQ(file.GetSize(&error), 0u);
    EXPECT_TRUE(error);
    FILETIME time = {1, 1};
    error = false;
    EXPECT_FALSE(file.GetWriteTime(time, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(time.dwLowDateTime | time.dwHighDateTime, 0u);
    EXPECT_FALSE(file.SetSize(10));
    EXPECT_FALSE(file.InsertBytes(0, 4, true));
    XString line(L"x");
    EXPECT_FALSE(file.ReadLine(line, false));
    EXPECT_TRUE(line.IsEmpty());
}

TEST_F(XFileTest, SeekAndTell) {
    const std::wstring path = Path(L"seek.bin");
    Put(path, Pattern(100));
    XFile file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    // The cases run in this order on one handle, and a move from the current position builds on
    // the one before: 90 + 5 is 95, and 95 - 95 is 0. Mode 7 is no named mode; the result 3, not
    // 103, shows that it does not count from the end. The last offset needs more than 32 bits and
    // lies far beyond the 100 bytes, which a seek allows.
    struct Case {
        int64_t offset;
        int mode;
        int64_t expected;
    } cases[] = {
        {10, XFile::FromStart, 10}, {-10, XFile::FromEnd, 90}, {5, XFile::FromCurrent, 95},
        {-95, XFile::FromCurrent, 0}, {3, 7, 3}, {0x100000005LL, XFile::FromStart, 0x100000005LL},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(file.Seek(c.offset, c.mode)) << c.offset << " mode " << c.mode;
        EXPECT_EQ(file.Tell(), c.expected) << c.offset << " mode " << c.mode;
    }
    file.Seek(0, XFile::FromStart);
    // A position before the first byte is refused, and the old position stays.
    EXPECT_FALSE(file.Seek(-1, XFile::FromStart));
    EXPECT_EQ(file.Tell(), 0);
}

TEST_F(XFileTest, ReadAndWriteModes) {
    const std::wstring path = Path(L"modes.bin");
    Put(path, "0123456789");
    XFile file;
    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    char buffer[16] = {};
    // Starts as true, so a successful read has to clear it.
    bool error = true;

    file.Seek(6, XFile::FromStart);
    EXPECT_EQ(file.Read(buffer, 3, XFile::FromCurrent, &error), 3u);
    EXPECT_EQ(std::string(buffer, 3), "678");
    EXPECT_FALSE(error);
    // Mode 0 always starts at the first byte, mode 1 reads nothing and is no error.
    EXPECT_EQ(file.Read(buffer, 2, XFile::FromStart, &error), 2u);
    EXPECT_EQ(std::string(buffer, 2), "01");
    error = true;
    EXPECT_EQ(file.Read(buffer, 4, XFile::FromEnd, &error), 0u);
    EXPECT_FALSE(error);
    // A short read at the end of the file is no error either.
    file.Seek(8, XFile::FromStart);
    error = true;
    EXPECT_EQ(file.Read(buffer, 10, XFile::FromCurrent, &error), 2u);
    EXPECT_FALSE(error);

    EXPECT_TRUE(file.Write("ab", 2, XFile::FromStart));
    EXPECT_TRUE(file.Write("YZ", 2, XFile::FromEnd));
    file.Seek(4, XFile::FromStart);
    uint32_t written = 99;
    // The count is reported through the pointer; the 99 set before would show if it were left
    // alone.
    EXPECT_TRUE(file.Write("--", 2, XFile::FromCurrent, &written));
    EXPECT_EQ(written, 2u);
    // A null buffer is accepted only when there is nothing to write.
    EXPECT_TRUE(file.Write(nullptr, 0));
    EXPECT_FALSE(file.Write(nullptr, 3));
    file.Close();
    // The three writes in turn: ab replaces 01, YZ is appended after 9, and -- replaces 45 at
    // position 4.
    EXPECT_EQ(Get(path), "ab23--6789YZ");

    // Writing through a read-only handle fails and reports nothing written.
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    written = 99;
    EXPECT_FALSE(file.Write("q", 1, XFile::FromCurrent, &written));
    EXPECT_EQ(written, 0u);
}

TEST_F(XFileTest, WriteTextAndMarks) {
    const std::wstring path = Path(L"text.txt");
    XFile file;
    ASSERT_TRUE(file.CreateAlways(path.c_str()));
    // The second argument asks for a line end. It is written in the width of the text: two bytes
    // each for CR and LF after wide text, one byte each after narrow text. A null text writes
    // nothing and succeeds.
    EXPECT_TRUE(file.WriteText(L"ab", true));
    EXPECT_TRUE(file.WriteText(L"c"));
    EXPECT_TRUE(file.WriteText("de", true));
    EXPECT_TRUE(file.WriteText(static_cast<const wchar_t*>(nullptr), false));
    file.Close();
    // The length is given because the text holds NUL bytes: 8 for ab with its line end, 2 for c, 4
    // for de with its own.
    EXPECT_EQ(Get(path), std::string("a\0b\0\r\0\n\0c\0de\r\n", 14));

    // The mark overwrites the first two bytes.
    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    EXPECT_TRUE(file.WriteBom());
    file.Seek(0, XFile::FromStart);
    // The check looks at the start of the file wherever the position is. Only when it began at 0
    // and found the mark does the position move behind it; otherwise it is put back, as the 5
    // below shows.
    EXPECT_TRUE(file.HasUtf16Bom());
    EXPECT_EQ(file.Tell(), 2);
    file.Seek(5, XFile::FromStart);
    EXPECT_TRUE(file.HasUtf16Bom());
    EXPECT_EQ(file.Tell(), 5);
    EXPECT_FALSE(file.HasUtf8Bom());
    EXPECT_EQ(file.Tell(), 5);
    file.Close();

    // A read-only file: writing the text fails, and so does the line end.
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    EXPECT_FALSE(file.WriteText(L"x", true));
    EXPECT_FALSE(file.WriteText("x", true));

    const std::wstring utf8 = Path(L"utf8.txt");
    Put(utf8, "\xEF\xBB\xBFhello");
    ASSERT_TRUE(file.OpenForRead(utf8.c_str()));
    // The same rule with a mark of three bytes, so reading goes on at 3.
    EXPECT_TRUE(file.HasUtf8Bom());
    EXPECT_EQ(file.Tell(), 3);
    file.Seek(5, XFile::FromStart);
    EXPECT_TRUE(file.HasUtf8Bom());
    EXPECT_EQ(file.Tell(), 5);
    file.Seek(0, XFile::FromStart);
    EXPECT_FALSE(file.HasUtf16Bom());
    EXPECT_EQ(file.Tell(), 0);

    file.Close();
    // Only two of the three mark bytes: this is no mark, and the position must return to 0 so the
    // bytes can still be read as text.
    Put(utf8, "\xEF\xBB");
    ASSERT_TRUE(file.OpenForRead(utf8.c_str()));
    EXPECT_FALSE(file.HasUtf8Bom());
    EXPECT_EQ(file.Tell(), 0);
}

// Converts with the machine's own ANSI code page, so the expected text is right whichever page is
// set. It holds up to 64 characters.
std::wstring AnsiText(const std::string& bytes) {
    wchar_t out[64] = {};
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out, 64);
    return std::wstring(out, n > 0 ? n : 0);
}

TEST_F(XFileTest, ReadLine) {
    const std::string w = std::string("\xFF\xFE", 2);
    // Puts the low byte first. A character beyond U+FFFF is two units in a Windows wchar_t and so
    // comes out as four bytes.
    auto u = [](const wchar_t* text) {  // UTF-16LE bytes of a text
        std::string s;
        for (; *text; ++text) {
            s += static_cast<char>(*text & 0xFF);
            s += static_cast<char>(*text >> 8);
        }
        return s;
    };
    // The flags go to ReadLine as its second and third arguments. A line end closes a line but
    // does not start another, so "a\n" is one line and an empty file has none. LF, CR LF and a
    // lone CR all count as line ends. NUL characters are dropped, and a mark is skipped at the
    // start of a line but kept inside one. In one case the literal is split before b, which would
    // otherwise be read as a further hex digit.
    struct Case {
        const char* label;
        std::string bytes;
        bool wide;
        bool utf8;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"narrow CR LF and lone CR", "a\r\nb\rc", false, false, {L"a", L"b", L"c"}},
        {"narrow LF and empty line", "a\n\nb\n", false, false, {L"a", L"", L"b"}},
        {"narrow CR at the end", "a\r\nx\r", false, false, {L"a", L"x"}},
        {"narrow lone CR", "\r", false, false, {L""}},
        {"narrow CR CR", "\r\r", false, false, {L"", L""}},
        {"narrow empty", "", false, false, {}},
        {"narrow NUL bytes", std::string("a\0b\n\0", 5), false, false, {L"ab"}},
        {"ANSI bytes", "\x80\xE9\n", false, false, {AnsiText("\x80\xE9")}},
        {"UTF-8 with mark", "\xEF\xBB\xBFh\xC3\xA9\r\n\xE2\x82\xAC", false, true, {L"h\u00E9", L"\u20AC"}},
        {"UTF-8 four bytes", "\xF0\x9F\x98\x80!", false, true, {L"\U0001F600!"}},
        {"UTF-8 mark on a later line", "a\n\xEF\xBB\xBF" "b", false, true, {L"a", L"b"}},
        {"UTF-8 mark bytes read as ANSI", "\xEF\xBB\xBFx", false, false, {AnsiText("\xEF\xBB\xBFx")}},
        // A lead byte that promises more than the line holds keeps its replacement character.
        {"UTF-8 cut sequence at a line end", "a\xEF\r\n\xF1R\nb", false, true, {L"a\uFFFD", L"\uFFFDR", L"b"}},
        {"wide mark", w + u(L"x"), true, false, {L"x"}},
        {"wide lone CR puts back one unit", u(L"a\rb"), true, false, {L"a", L"b"}},
        {"wide CR LF and LF", u(L"a\r\nb\nc"), true, false, {L"a", L"b", L"c"}},
        {"wide CR at the end", u(L"a\r"), true, false, {L"a"}},
        {"wide mark inside a line stays", u(L"a\uFEFFb\n\uFEFFc"), true, false, {L"a\uFEFFb", L"c"}},
        {"wide NUL unit", std::string("a\0\0\0b\0", 6), true, false, {L"ab"}},
        {"wide odd byte at the end", u(L"a\n") + "z", true, false, {L"a"}},
        {"wide surrogates", u(L"\U0001F600"), true, false, {L"\U0001F600"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::wstring path = Path((L"line" + std::to_wstring(index++) + L".txt").c_str());
        Put(path, c.bytes);
        XFile file;
        ASSERT_TRUE(file.OpenForRead(path.c_str()));
        std::vector<std::wstring> lines;
        XString line;
        // The limit of 20 ends the loop if ReadLine failed to report the end of the file.
        while (lines.size() < 20 && file.ReadLine(line, c.wide, c.utf8))
            lines.push_back(W(line));
        EXPECT_EQ(lines, c.lines) << c.label;
        // The call that found no further line must have emptied the string, not left the previous
        // line in it.
        EXPECT_TRUE(line.IsEmpty()) << c.label;
    }
}

// A narrow line is converted from the ANSI code page as a whole, so double-byte characters survive (their
// trail bytes may be '|' or a backslash, never CR or LF). Runs under code page 932 (a CTest entry of its own).
TEST_F(XFileTest, ReadLineDoubleByteCodePage) {
    // The code page belongs to the process and cannot be chosen here, so under another one the
    // test is skipped.
    if (GetACP() != 932)
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 932";
    const std::wstring path = Path(L"sjis.txt");
    // The trail byte 7C in the second line equals '|' and 5C in the third equals a backslash, and
    // each is followed by the real character. Converting byte by byte would break the pairs apart.
    Put(path, "\x93\xFA\x96\x7B\r\n\x83\x7C|\n\x95\x5C\\x");
    XFile file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    std::vector<std::wstring> lines;
    XString line;
    while (lines.size() < 5 && file.ReadLine(line, false, false))
        lines.push_back(W(line));
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"\u65E5\u672C", L"\u30DD|", L"\u8868\\x"}));
}

TEST_F(XFileTest, ReadLineInvalidUtf8KeepsTheRest) {
    const std::wstring path = Path(L"bad.txt");
    Put(path, "\xEFx\ny\n\xEF\xBB");
    XFile file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    XString line;
    ASSERT_TRUE(file.ReadLine(line, false, true));
    // How many replacement characters stand for the bad byte is left open; what matters is that
    // the x after it survives as the last character.
    EXPECT_GE(line.GetCharCount(), 2);
    EXPECT_EQ(line.GetAt(XString::Last), L'x');
    ASSERT_TRUE(file.ReadLine(line, false, true));
    EXPECT_EQ(W(line), L"y");
    // A mark cut short by the end of the file is text.
    ASSERT_TRUE(file.ReadLine(line, false, true));
    EXPECT_FALSE(line.IsEmpty());
    EXPECT_FALSE(file.ReadLine(line, false, true));
}

TEST_F(XFileTest, ReadAllAndLines) {
    XByteBuffer buffer;
    // Old content shows whether the buffer is really cleared. A missing file counts as empty and
    // not as an error.
    buffer.Assign("old", 3);
    EXPECT_TRUE(XFile::ReadAll(Path(L"missing").c_str(), buffer));
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetSize(), 0u);

    const std::wstring path = Path(L"all.bin");
    Put(path, "abc");
    // The third argument appends two zero bytes that the length leaves out: length 3, size 5. Two
    // are enough to end a narrow or a UTF-16 text.
    ASSERT_TRUE(XFile::ReadAll(path.c_str(), buffer, true));
    EXPECT_EQ(buffer.GetLength(), 3u);
    ASSERT_EQ(buffer.GetSize(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), 5), std::string("abc\0\0", 5));
    ASSERT_TRUE(XFile::ReadAll(path.c_str(), buffer));
    EXPECT_EQ(Bytes(buffer), "abc");
    Put(path, "");
    ASSERT_TRUE(XFile::ReadAll(path.c_str(), buffer));
    EXPECT_EQ(buffer.GetLength(), 0u);
    // A folder is there but cannot be read.
    EXPECT_FALSE(XFile::ReadAll(m_folder.c_str(), buffer));

    XStringList list;
    // The list must be emptied even if there is no file to read.
    list.Add(L"stale");
    EXPECT_TRUE(XFile::ReadAllLines(Path(L"missing").c_str(), list));
    EXPECT_EQ(list.GetCount(), 0);
    // ReadAllLines chooses the encoding by the mark: FF FE means UTF-16, EF BB BF means UTF-8, and
    // without a mark the text is narrow.
    struct Case {
        std::string bytes;
        std::vector<std::wstring> lines;
    } cases[] = {
        {std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), {L"a", L"b"}},
        {"\xEF\xBB\xBF\xC3\xA9\r\nz", {L"\u00E9", L"z"}},
        {"p\r\nq\r\n", {L"p", L"q"}},
    };
    for (const Case& c : cases) {
        Put(path, c.bytes);
        ASSERT_TRUE(XFile::ReadAllLines(path.c_str(), list));
        std::vector<std::wstring> lines;
        for (int i = 0; i < list.GetCount(); ++i) {
            lines.push_back(W(list[i]));
            // Each line is added with an item value of 0.
            EXPECT_EQ(list.GetData(i), 0u);
        }
        EXPECT_EQ(lines, c.lines);
    }
    EXPECT_FALSE(XFile::ReadAllLines(m_folder.c_str(), list));
}

TEST_F(XFileTest, WholeFileWrites) {
    const std::wstring path = Path(L"whole.bin");
    EXPECT_TRUE(XFile::WriteAll(path.c_str(), "xyz", 3));
    EXPECT_EQ(Get(path), "xyz");
    // A write does not create missing folders.
    EXPECT_FALSE(XFile::WriteAll(Path(L"no\\such\\folder.bin").c_str(), "x", 1));

    // More than two pieces of 256 KiB.
    const std::string big = Pattern(600000);
    XByteBuffer buffer;
    ASSERT_TRUE(buffer.Assign(big.data(), big.size()));
    // 600000 bytes are two pieces of 262144 and a rest of 75712, so full pieces and a short last
    // one both occur.
    EXPECT_TRUE(XFile::WriteBuffer(buffer, path.c_str()));
    EXPECT_EQ(Get(path), big);

    // Only the length counts.
    buffer.SetLength(10);
    // The file held 600000 bytes before, so the 10 left prove that it is replaced and not just
    // overwritten from the start.
    EXPECT_TRUE(XFile::WriteBuffer(buffer, path.c_str()));
    EXPECT_EQ(Get(path), big.substr(0, 10));

    XByteBuffer empty;
    // An empty buffer is a valid content: the write succeeds and leaves a file of length 0.
    EXPECT_TRUE(XFile::WriteBuffer(empty, path.c_str()));
    EXPECT_EQ(Get(path), "");
    EXPECT_FALSE(XFile::WriteBufferToHandle(buffer, INVALID_HANDLE_VALUE));
    EXPECT_FALSE(XFile::WriteBuffer(buffer, Path(L"no\\such\\folder.bin").c_str()));

    // The handle form writes at the handle's position and leaves it open.
    XFile file;
    ASSERT_TRUE(file.CreateAlways(path.c_str()));
    file.Write("head", 4);
    // The 10 bytes go after head, and the object continues behind them, which is why the ! comes
    // last.
    EXPECT_TRUE(XFile::WriteBufferToHandle(buffer, file.GetHandle()));
    EXPECT_TRUE(file.Write("!", 1));
    file.Close();
    EXPECT_EQ(Get(path), "head" + big.substr(0, 10) + "!");
}

TEST_F(XFileTest, SetSizeAndEnd) {
    const std::wstring path = Path(L"size.bin");
    Put(path, "abcdef");
    XFile file;
    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    // SetSize leaves the position at the new end, both when growing and when shrinking.
    EXPECT_TRUE(file.SetSize(70000 + 6));
    EXPECT_EQ(file.Tell(), 70006);
    EXPECT_EQ(file.GetSize(), 70006u);
    EXPECT_TRUE(file.SetSize(3));
    EXPECT_EQ(file.Tell(), 3);
    file.Seek(1, XFile::FromStart);
    // Unlike SetSize, SetEnd keeps the position: the file is cut to 2 bytes while the position
    // stays at 1.
    EXPECT_TRUE(file.SetEnd(2));
    EXPECT_EQ(file.Tell(), 1);
    file.Close();
    EXPECT_EQ(Get(path), "ab");

    Put(path, "abcdef");
    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    // The bytes gained by growing read as zero.
    EXPECT_TRUE(file.SetSize(9));
    file.Close();
    EXPECT_EQ(Get(path), std::string("abcdef\0\0\0", 9));

    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    EXPECT_FALSE(file.SetSize(20));
    EXPECT_EQ(file.GetSize(), 9u);
}

TEST_F(XFileTest, InsertBytes) {
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // A positive delta opens a gap at the offset and moves the rest up; a negative one removes
    // that many bytes before the offset. With 10 and -4 the bytes 6 to 9, GHIJ, disappear. Without
    // zero fill the gap keeps its old bytes, so 5 and 3 give ABCDE, FGH and then FGHIJ onwards. A
    // delta of 0 or a negative offset changes nothing and still returns true.
    struct Case {
        int64_t offset;
        int64_t delta;
        bool zeroFill;
        bool result;
        std::string expected;
    } cases[] = {
        {10, -4, false, true, "ABCDEFKLMNOPQRST"},
        {5, 3, true, true, std::string("ABCDE\0\0\0FGHIJKLMNOPQRST", 23)},
        {5, 3, false, true, "ABCDEFGHFGHIJKLMNOPQRST"},
        {20, 2, true, true, twenty + std::string(2, '\0')},
        {0, 2, true, true, std::string(2, '\0') + twenty},
        {20, -20, false, true, ""},
        {4, -4, false, true, "EFGHIJKLMNOPQRST"},
        {0, 0, true, true, twenty},
        {-1, 5, true, true, twenty},
        // Past the end, or more removed than lies before the offset: refused, nothing changed.
        {21, 4, true, false, twenty},
        {2, -4, false, false, twenty},
    };
    const std::wstring path = Path(L"insert.bin");
    for (const Case& c : cases) {
        // Each case starts again from the same 20 bytes.
        Put(path, twenty);
        XFile file;
        ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
        EXPECT_EQ(file.InsertBytes(c.offset, c.delta, c.zeroFill), c.result) << c.offset << " " << c.delta;
        file.Close();
        EXPECT_EQ(Get(path), c.expected) << c.offset << " " << c.delta;
    }

    // Across several blocks, both ways.
    const std::string big = Pattern(200000);
    Put(path, big);
    XFile file;
    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    // The 199000 bytes behind the offset move by only 70000, so source and target overlap. Copying
    // in the wrong direction would overwrite bytes that have not been moved yet, and the
    // comparison would show it.
    ASSERT_TRUE(file.InsertBytes(1000, 70000, true));
    file.Close();
    EXPECT_EQ(Get(path), big.substr(0, 1000) + std::string(70000, '\0') + big.substr(1000));
    ASSERT_TRUE(file.OpenForUpdate(path.c_str()));
    // Removes the 70000 bytes before 71000, which is exactly the gap made above, so the original
    // content has to return.
    ASSERT_TRUE(file.InsertBytes(71000, -70000, false));
    file.Close();
    EXPECT_EQ(Get(path), big);

    // A read-only handle cannot move anything; the file stays as it was.
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    // Growing needs write access, so the call must fail before anything has changed.
    EXPECT_FALSE(file.InsertBytes(10, 5, true));
    file.Close();
    EXPECT_EQ(Get(path), big);
}

TEST_F(XFileTest, Times) {
    const std::wstring path = Path(L"times.bin");
    Put(path, "t");
    FILETIME set = {0x12345600, 0x01D00000};
    {
        // Setting times needs only the right to write attributes. The 7 shares reading, writing
        // and deleting.
        HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(h, &set, &set, &set));
        CloseHandle(h);
    }
    using Getter = bool (XFile::*)(FILETIME&, bool*);
    using PathGetter = bool (*)(const wchar_t*, FILETIME&, bool*);
    // The members and the static functions have the same names; the element type of each array
    // picks the right overload. Index i means the same time in both.
    Getter getters[] = {&XFile::GetCreationTime, &XFile::GetAccessTime, &XFile::GetWriteTime};
    PathGetter pathGetters[] = {&XFile::GetCreationTime, &XFile::GetAccessTime, &XFile::GetWriteTime};
    XFile file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    for (int i = 0; i < 3; ++i) {
        FILETIME got = {};
        bool error = true;
        EXPECT_TRUE((file.*getters[i])(got, &error));
        EXPECT_FALSE(error);
        EXPECT_EQ(CompareFileTime(&got, &set), 0) << i;
        got = FILETIME{};
        error = true;
        EXPECT_TRUE(pathGetters[i](path.c_str(), got, &error));
        EXPECT_FALSE(error);
        EXPECT_EQ(CompareFileTime(&got, &set), 0) << i;
        // Preset to a non-zero time, so the check below proves that a failure clears it.
        got = {7, 7};
        EXPECT_FALSE(pathGetters[i](Path(L"missing").c_str(), got, &error));
        EXPECT_TRUE(error);
        EXPECT_EQ(got.dwLowDateTime | got.dwHighDateTime, 0u);
    }
    bool error = false;
    EXPECT_EQ(XFile::GetSizeOfPath(path.c_str(), &error), 1u);
    EXPECT_FALSE(error);
    EXPECT_EQ(XFile::GetSizeOfPath(Path(L"missing").c_str(), &error), 0u);
    EXPECT_TRUE(error);
}

TEST_F(XFileTest, AttributesOfPath) {
    const std::wstring path = Path(L"attr.bin");
    Put(path, "a");
    bool missing = true;
    EXPECT_NE(XFile::GetAttributesOfPath(path.c_str(), &missing), 0u);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(XFile::SetAttributesOfPath(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(XFile::GetAttributesOfPath(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // A missing file gives 0 and sets the flag; the value INVALID_FILE_ATTRIBUTES of the Windows
    // call is not passed on.
    EXPECT_EQ(XFile::GetAttributesOfPath(Path(L"missing").c_str(), &missing), 0u);
    EXPECT_TRUE(missing);
    // Reset, because the previous call has left it true and the empty path must set it by itself.
    missing = false;
    EXPECT_EQ(XFile::GetAttributesOfPath(L"", &missing), 0u);
    EXPECT_TRUE(missing);
    EXPECT_FALSE(XFile::SetAttributesOfPath(L"", FILE_ATTRIBUTE_NORMAL));
}

TEST_F(XFileTest, HandlesAndOwnership) {
    const std::wstring path = Path(L"handle.bin");
    Put(path, "data");
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    DWORD flags;
    {
        // An object built on a handle only borrows it: it has no path, and its destructor leaves
        // the handle open.
        XFile borrowed(raw);
        EXPECT_TRUE(borrowed.IsOpen());
        EXPECT_FALSE(borrowed.OwnsHandle());
        EXPECT_TRUE(borrowed.GetPath().IsEmpty());
        char b[4];
        EXPECT_EQ(borrowed.Read(b, 4, XFile::FromStart), 4u);
    }
    // GetHandleInformation succeeds only for an open handle and so serves as the test for one
    // being alive.
    EXPECT_TRUE(GetHandleInformation(raw, &flags));  // still open

    XFile file;
    file.AttachHandle(raw);
    // For a borrowed handle, Close just lets go of it.
    file.Close();
    EXPECT_TRUE(GetHandleInformation(raw, &flags));

    // A duplicate is owned, so Close really closes it, while the handle it was made from stays
    // open.
    ASSERT_TRUE(file.AttachDuplicate(raw));
    EXPECT_TRUE(file.OwnsHandle());
    HANDLE duplicate = file.GetHandle();
    EXPECT_NE(duplicate, raw);
    file.Close();
    // Checked right after Close, before Windows can give the same value to a new handle.
    EXPECT_FALSE(GetHandleInformation(duplicate, &flags));
    EXPECT_TRUE(GetHandleInformation(raw, &flags));

    HANDLE copy = nullptr;
    ASSERT_TRUE(XFile::DuplicateHandle(raw, &copy));
    EXPECT_TRUE(CloseHandle(copy));
    // This value is expected to be no open handle. The output then becomes INVALID_HANDLE_VALUE,
    // not null, and the successful copy from before is overwritten.
    EXPECT_FALSE(XFile::DuplicateHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7654)), &copy));
    EXPECT_EQ(copy, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(file.AttachDuplicate(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7654))));
    EXPECT_FALSE(file.IsOpen());
    CloseHandle(raw);

    // Moving hands the handle over.
    XFile first;
    ASSERT_TRUE(first.OpenForRead(path.c_str()));
    // The moved-from object is left closed, so the handle has one owner and is closed once. The
    // path moves along with it.
    XFile second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.IsOpen());
    EXPECT_EQ(W(second.GetPath()), path);

    // Delete closes first.
    EXPECT_TRUE(second.Delete());
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(XFileTest, ReadFromPath) {
    const std::wstring path = Path(L"from.bin");
    Put(path, "0123456789");
    char buffer[8] = {};
    bool error = true;
    // The number of bytes comes first, then the offset: 3 bytes from position 4 are 456.
    EXPECT_EQ(XFile::ReadFromPath(path.c_str(), buffer, 3, 4, XFile::FromStart, &error), 3u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    EXPECT_FALSE(error);
    EXPECT_EQ(XFile::ReadFromPath(path.c_str(), buffer, 8, -2, XFile::FromEnd, &error), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    // With FromCurrent the offset 5 has no effect; reading starts at the first byte of the freshly
    // opened file.
    EXPECT_EQ(XFile::ReadFromPath(path.c_str(), buffer, 2, 5, XFile::FromCurrent, &error), 2u);
    EXPECT_EQ(std::string(buffer, 2), "01");
    // A position before the start cannot be reached, so nothing is read and the flag is set. In
    // contrast, the short read of 2 out of 8 bytes above was no error.
    EXPECT_EQ(XFile::ReadFromPath(path.c_str(), buffer, 2, -5, XFile::FromStart, &error), 0u);
    EXPECT_TRUE(error);
    error = false;
    EXPECT_EQ(XFile::ReadFromPath(Path(L"missing").c_str(), buffer, 2, 0, XFile::FromStart, &error), 0u);
    EXPECT_TRUE(error);
}

TEST_F(XFileTest, ErrorSuffix) {
    EXPECT_EQ(W(XFile::ErrorSuffix(5)), L"(win:5)");
    EXPECT_EQ(W(XFile::ErrorSuffix(0)), L"(win:0)");
    // The code is printed as a signed number, so all bits set appear as -1.
    EXPECT_EQ(W(XFile::ErrorSuffix(0xFFFFFFFF)), L"(win:-1)");
    SetLastError(32);
    EXPECT_EQ(W(XFile::LastErrorSuffix()), L"(win:32)");
}

TEST_F(XFileTest, LongPath) {
    // The two names have 200 and 104 characters, each within the 255 a file system allows, while
    // the whole path passes the usual limit of 260.
    std::wstring folder = m_folder + std::wstring(200, L'd');
    std::wstring path = folder + L"\\" + std::wstring(100, L'f') + L".bin";
    ASSERT_GE(path.size(), 300u);
    ASSERT_TRUE(XFileSystem::CreateFolderChain(folder.c_str()));
    EXPECT_TRUE(XFile::WriteAll(path.c_str(), "long", 4));
    XByteBuffer buffer;
    EXPECT_TRUE(XFile::ReadAll(path.c_str(), buffer));
    EXPECT_EQ(Bytes(buffer), "long");
    EXPECT_NE(XFile::GetAttributesOfPath(path.c_str()), 0u);
    XFile file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    EXPECT_EQ(W(file.GetPath()), path);  // never the long form
    EXPECT_TRUE(file.Delete());
}

// Answers the next message boxes of this process that carry the caption, one button per box in turn, from
// a thread of its own. Each box's text is kept; the step runs before the first answer.
class BoxAnswers {
public:
    // The thread starts here, so the object must exist before the call that opens the box, because
    // that call does not return until it is answered. The parameters are copied into the thread,
    // but whatever the step captures by reference must outlive this object.
    BoxAnswers(const std::wstring& caption, std::vector<int> buttons, std::function<void()> step = {})
        : m_thread([this, caption, buttons, step] {
              for (size_t i = 0; i < buttons.size(); ++i) {
                  auto answer = [&](HWND box) {
                      // 0xFFFF is the control id Windows gives the text of a message box. It is
                      // read before the click, since the controls vanish with the box.
                      m_texts.push_back(Clicker::TextOf(GetDlgItem(box, 0xFFFF)));
                      // Runs while the box is still open, so it can change what the repeated
                      // attempt will find.
                      if (i == 0 && step)
                          step();
                      // Posted, not sent, so this thread does not wait for the click to be
                      // handled.
                      PostMessageW(GetDlgItem(box, buttons[i]), BM_CLICK, 0, 0);
                  };
                  // The first box of a process can take many seconds to come up under Wine.
                  Clicker clicker(caption, ClickerAction::None, answer, 120000, GetCurrentProcessId());
                  // If no box appears in time, the thread ends and the list of texts stays short,
                  // which the caller's comparison reveals.
                  if (!clicker.Join())
                      return;
                  // The next box must not be taken for this one.
                  for (DWORD start = GetTickCount(); IsWindow(clicker.Dialog()) && GetTickCount() - start < 60000;)
                      Sleep(10);
              }
          }) {}
    // A std::thread that is destroyed while still joinable ends the program, so it is joined on
    // every way out of a test block.
    ~BoxAnswers() { Join(); }
    // The texts of the boxes answered, once the thread has ended.
    const std::vector<std::wstring>& Join() {
        if (m_thread.joinable())
            m_thread.join();
        return m_texts;
    }

private:
    // Must stay declared before the thread: members are built in this order, and the thread may
    // use the list as soon as it starts.
    std::vector<std::wstring> m_texts;
    std::thread m_thread;
};

using Texts = std::vector<std::wstring>;

TEST_F(XFileTest, InteractiveFilesAskToRetry) {
    wchar_t display[64] = {};
    // DISPLAY is set where an X server is in use, as under Wine; without it the test is skipped.
    if (GetEnvironmentVariableW(L"DISPLAY", display, 64) == 0 || !display[0])
        GTEST_SKIP() << "no display for the message box";
    const std::wstring path = Path(L"later.txt");

    // Retry after the file has appeared: the open succeeds.
    {
        // The first attempt finds no file. The step creates it while the box is open, and Retry
        // then opens it.
        BoxAnswers answers(L"File Read Error", {IDRETRY}, [&] { Put(path, "ok"); });
        XFile file(path.c_str(), GENERIC_READ, OPEN_EXISTING, true);
        EXPECT_EQ(answers.Join(), Texts{L"Unable to open '" + path + L"'"});
        EXPECT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.IsInteractive());
    }

    // Cancel gives up with the open's own error; a write open names a write error.
    {
        const std::wstring nowhere = Path(L"no\\such\\file.txt");
        BoxAnswers answers(L"File Write Error", {IDCANCEL});
        XFile file;
        EXPECT_FALSE(file.Open(nowhere.c_str(), GENERIC_WRITE, CREATE_ALWAYS, true));
        // Showing the box involves other Windows calls, so the open has to keep its own error code
        // through them. It is checked before Join, which could change it as well.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(answers.Join(), Texts{L"Unable to open '" + nowhere + L"'"});
    }

    // A failed read asks again after Retry, and gives up on Cancel.
    {
        // The handle can only write, so the read fails on each attempt: Retry leads to a second
        // box and Cancel ends the call. Opening succeeds without a box, so the helper is needed
        // only from here on.
        XFile file(path.c_str(), GENERIC_WRITE, OPEN_EXISTING, true);
        ASSERT_TRUE(file.IsOpen());
        BoxAnswers answers(L"File Read Error", {IDRETRY, IDCANCEL});
        char buffer[4];
        bool error = false;
        EXPECT_EQ(file.Read(buffer, 2, XFile::FromStart, &error), 0u);
        EXPECT_TRUE(error);
        // Round brackets make a list of two equal texts; the braces used above make a list with
        // one element.
        EXPECT_EQ(answers.Join(), Texts(2, L"Unable to read from '" + path + L"'"));
    }

    // A failed write likewise; a null buffer is only reported, with an OK button.
    {
        XFile file(path.c_str(), GENERIC_READ, OPEN_EXISTING, true);
        ASSERT_TRUE(file.IsOpen());
        BoxAnswers answers(L"File Write Error", {IDRETRY, IDCANCEL});
        EXPECT_FALSE(file.Write("xy", 2, XFile::FromEnd));
        EXPECT_EQ(answers.Join(), Texts(2, L"Unable to write to '" + path + L"'"));
        // The first helper has been joined by now, so it cannot take this box, which has the same
        // caption.
        BoxAnswers notice(L"File Write Error", {IDOK});
        EXPECT_FALSE(file.Write(nullptr, 2));
        EXPECT_EQ(notice.Join(), Texts{L"Error writing a NULL buffer to file"});
    }
    // None of the failed or cancelled calls has changed the two bytes written by the step.
    EXPECT_EQ(Get(path), "ok");
}

}  // namespace
