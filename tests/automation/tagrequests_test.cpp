// Tag and property requests through the tag tool: request files, command lines and the reply rules.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/tagguard.h"
#include "tests/common/converter_fixture.h"

namespace {

// One tag element as it goes into a block. data holds raw bytes placed behind the value's NUL;
// leave it empty for a plain text element.
struct Element {
    std::wstring name;
    std::wstring value;
    std::string data;
};

// A UTF-16 tag block, written out by hand.
std::string Block(const std::vector<Element>& elements)
{
    std::string block = U32(uint32_t(elements.size()));
    for (const Element& e : elements) {
        // The NUL is appended to the wide string before conversion, so it becomes two zero bytes
        // and is counted in the size below.
        const std::string name = Utf16(e.name + L'\0');
        const std::string value = Utf16(e.value + L'\0');
        // The size field counts its own four bytes too. For A and B without data it is 4 + 4 + 4 =
        // 12, and with the leading count the block has 16 bytes.
        block += U32(uint32_t(4 + name.size() + value.size() + e.data.size()));
        block += name + value + e.data;
    }
    return block;
}

// Wraps a block as the tool's answer: the four letters, the block length, then the block. The
// length leaves out these first eight bytes, so a 16-byte block gives a reply of 24 bytes. The
// malformed cases further down build this header by hand instead.
std::string Reply(const std::string& block)
{
    return "IDTG" + U32(uint32_t(block.size())) + block;
}

class TagRequestTest : public ConverterLayoutTest {
protected:
    // Has to run before SetReply, because replyFile gets its path here. The helper tool is steered
    // through environment variables: it logs its command line to one file and leaves a copy of the
    // request it was given in another.
    void InstallTool()
    {
        Install(nullptr, Helper(L"quillpeek_child.exe").c_str());
        cmdlineLog = work + L"cmdline.log";
        requestCopy = work + L"request.bin";
        replyFile = work + L"reply.bin";
        SetEnv(L"QUILLPEEK_CHILD_CMDLINE", cmdlineLog);
        SetEnv(L"QUILLPEEK_CHILD_REQUEST", requestCopy);
    }
    void SetReply(const std::string& bytes)
    {
        // A failed ASSERT in a helper only leaves the helper. The test body would go on, with no
        // reply path set by this call.
        ASSERT_TRUE(WriteBytes(replyFile, bytes));
        SetEnv(L"QUILLPEEK_CHILD_REPLY", replyFile);
    }

    // name, value and name: value of one element through both methods.
    void Read(const wchar_t* file, LONG index, std::wstring& name, std::wstring& value, std::wstring& joined)
    {
        Bstr f(file);
        // The preset texts show whether the call really replaces its in-out strings. An untouched
        // argument would come back as "preset name" instead of the expected text.
        Bstr n(L"preset name"), v(L"preset value");
        EXPECT_EQ(converter->ReadIDTag(f, index, n.InOut(), v.InOut()), S_OK);
        // Results without an element must still be real, empty strings, so null is checked apart
        // from the text.
        EXPECT_FALSE(n.IsNull());
        EXPECT_FALSE(v.IsNull());
        name = n.Str();
        value = v.Str();
        Bstr j;
        // This is a second run of the tool with its own request file, so each Read leaves two
        // lines in the command line log.
        EXPECT_EQ(converter->get_ReadIDTagElementValue(f, index, j.Out()), S_OK);
        EXPECT_FALSE(j.IsNull());
        joined = j.Str();
    }

    std::wstring Properties(const wchar_t* file)
    {
        Bstr f(file), text;
        EXPECT_EQ(converter->get_AudioProperties(f, text.Out()), S_OK);
        EXPECT_FALSE(text.IsNull());
        return text.Str();
    }

    // The first recorded command line: the quoted tool, two blanks, the option and the quoted request file.
    void ExpectCommandLine(const std::wstring& option)
    {
        const std::wstring log = FromUtf16(ReadFileBytes(cmdlineLog));
        // Without a line end, find returns npos and substr takes the whole log, so a cut-off line
        // is still compared.
        const std::wstring line = log.substr(0, log.find(L"\r\n"));
        const std::wstring head = L"\"" + layout + L"Quillpeek.exe\"  " + option + L"=\"" + temp + L"ZoP-";
        // substr stops at the end of a short line, so a missing or truncated command line fails
        // the comparison rather than throwing.
        EXPECT_EQ(line.substr(0, head.size()), head) << std::string(line.begin(), line.end());
        EXPECT_EQ(line.empty() ? L'?' : line.back(), L'"');
        // The rest of the line is the variable part of the temporary file name. It must hold no
        // dot, which means that the request file has no extension.
        EXPECT_EQ(line.find(L'.', head.size()), std::wstring::npos);
    }

    // UTF-16 text with one CRLF-ended line per tool run, in the order of the runs.
    std::wstring cmdlineLog;
    std::wstring requestCopy;
    std::wstring replyFile;
};

TEST_F(TagRequestTest, ReadRequestAndCommandLine)
{
    InstallTool();
    SetReply(Reply(Block({{L"ARTIST", L"X", ""}})));
    Bstr file(L"C:\\music\\song one.mp3"), name, value;
    EXPECT_EQ(converter->ReadIDTag(file, 0, name.InOut(), value.InOut()), S_OK);
    EXPECT_EQ(name.Str(), L"ARTIST");
    EXPECT_EQ(value.Str(), L"X");
    // A read request is the bare path in UTF-16, with neither length nor NUL. The blank in the
    // name needs no quoting because the path travels in the file and not on the command line.
    EXPECT_EQ(ReadFileBytes(requestCopy), Utf16(L"C:\\music\\song one.mp3"));
    ExpectCommandLine(L"--GetAudioInf");
    EXPECT_TRUE(TempEntries().empty());

    Bstr joined;
    EXPECT_EQ(converter->get_ReadIDTagElementValue(file, 0, joined.Out()), S_OK);
    EXPECT_EQ(joined.Str(), L"ARTIST: X");
    EXPECT_TRUE(TempEntries().empty());

    // A null path is the empty text: the request is empty.
    EXPECT_EQ(converter->ReadIDTag(nullptr, 0, name.InOut(), value.InOut()), S_OK);
    EXPECT_EQ(name.Str(), L"ARTIST");
    EXPECT_EQ(ReadFileBytes(requestCopy), "");
    // The previous call already left an empty copy. Putting a byte in it first proves that the
    // property request below wrote its own empty request.
    ASSERT_TRUE(WriteBytes(requestCopy, "x"));
    EXPECT_EQ(converter->get_AudioProperties(nullptr, joined.Out()), S_OK);
    EXPECT_EQ(ReadFileBytes(requestCopy), "");
}

struct ReplyCase {
    const char* what;
    std::string reply;
    // Zero-based and counted over text elements only. In a reply of one data element followed by
    // ARTIST, index 0 is ARTIST and index 1 finds nothing.
    LONG index;
    const wchar_t* name;  // null: no element
    const wchar_t* value;
};

TEST_F(TagRequestTest, ReplyRules)
{
    InstallTool();
    const std::string twoTexts = Block({{L"TITLE", L"T", ""}, {L"ALBUM", L"A", ""}});
    // The explicit length of 6 keeps the NUL and the last byte; built from the plain literal, the
    // string would end after four bytes.
    const std::string dataFirst = Block({{L"_albumart_1_Front", L"", std::string("\x89PNG\0\1", 6)},
                                         {L"ARTIST", L"Band", ""}});
    const std::string sixteen = Block({{L"A", L"B", ""}});  // 4 + (4 + 4 + 4) bytes
    ASSERT_EQ(sixteen.size(), 16u);
    // The length L behind IDTG is an upper bound, not a promise. With L = 1000 or 0xFFFFFFF0 the
    // 16 bytes present are still parsed and give A and B. With L = 10 the element of 12 bytes no
    // longer fits behind the count, so nothing is found. In the last case L is right (4 + 4 + 8 =
    // 16), but the element's own size reaches far past the end.
    const ReplyCase cases[] = {
        {"data element before the text element", Reply(dataFirst), 0, L"ARTIST", L"Band"},
        {"index past the text elements", Reply(dataFirst), 1, nullptr, nullptr},
        {"second text element", Reply(twoTexts), 1, L"ALBUM", L"A"},
        {"index at the count", Reply(twoTexts), 2, nullptr, nullptr},
        {"negative index", Reply(twoTexts), -1, nullptr, nullptr},
        {"L beyond the reply", "IDTG" + U32(1000) + sixteen, 0, L"A", L"B"},
        {"L too short for the element", "IDTG" + U32(10) + sixteen, 0, nullptr, nullptr},
        {"L near 2^32", "IDTG" + U32(0xFFFFFFF0u) + sixteen, 0, L"A", L"B"},
        {"reply of 8 bytes", "IDTG" + U32(0), 0, nullptr, nullptr},
        {"reply without IDTG", "IDTX" + U32(16) + sixteen, 0, nullptr, nullptr},
        {"empty reply", "", 0, nullptr, nullptr},
        {"element size near 2^31", "IDTG" + U32(16) + U32(1) + U32(0x7FFFFFF0u) + std::string(8, 'a'), 0, nullptr,
         nullptr},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetReply(c.reply);
        std::wstring name, value, joined;
        Read(L"C:\\a.flac", c.index, name, value, joined);
        EXPECT_EQ(name, c.name ? c.name : L"");
        EXPECT_EQ(value, c.value ? c.value : L"");
        // The joined form is empty when there is no element; a lone ": " would be wrong.
        EXPECT_EQ(joined, c.name ? std::wstring(c.name) + L": " + c.value : L"");
    }
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(TagRequestTest, ToolThatDoesNotReplyLeavesTheRequest)
{
    // The request file still holds the path: no "IDTG", no elements; no text beyond the path either.
    InstallTool();
    // No reply is set, so the tool leaves the request file as it was and the caller reads its own
    // path back.
    std::wstring name, value, joined;
    Read(L"C:\\a.flac", 0, name, value, joined);
    EXPECT_EQ(name, L"");
    EXPECT_EQ(joined, L"");
}

TEST_F(TagRequestTest, WriteRequestBytes)
{
    InstallTool();
    Bstr file(L"C:\\m\\t.mp3"), element(L"TITLE"), value(L"X");
    EXPECT_EQ(converter->WriteIDTag(file, element, value), S_OK);
    // L = 24, the block (count 1, S = 20, TITLE and NUL, X and NUL), the marker, the path.
    const std::string expected = U32(24) + U32(1) + U32(20) + Utf16(std::wstring(L"TITLE\0X\0", 8)) +
                                 U32(kTagWriteGuardMarker) + Utf16(L"C:\\m\\t.mp3");
    // The path follows the block instead of standing first. The marker begins at 4 + L = 28 and
    // the path at 32.
    EXPECT_EQ(ReadFileBytes(requestCopy), expected);
    ExpectCommandLine(L"--SetTags");
    EXPECT_TRUE(TempEntries().empty());

    // Null arguments are empty texts.
    EXPECT_EQ(converter->WriteIDTag(nullptr, nullptr, nullptr), S_OK);
    // Two empty texts are just their NULs, so S = 4 + 2 + 2 = 8 and L = 4 + 8 = 12. The request
    // ends with the marker, as the path is empty.
    EXPECT_EQ(ReadFileBytes(requestCopy), U32(12) + U32(1) + U32(8) + std::string(4, '\0') + U32(kTagWriteGuardMarker));
}

struct PopupCase {
    const char* what;
    // Raw bytes of the reply. Property replies are plain UTF-16 text, without IDTG or a length.
    std::string reply;
    const wchar_t* text;
};

TEST_F(TagRequestTest, AudioPropertiesReplies)
{
    InstallTool();
    // The text ends at the first NUL. An odd last byte is not dropped but becomes the low half of
    // a final unit: the bytes 'a', 0, 'b' give "ab", and a single 'z' gives "z".
    const PopupCase cases[] = {
        {"text", Utf16(L"Size: 1234 bytes\r\nSecond line"), L"Size: 1234 bytes\r\nSecond line"},
        {"NUL inside", Utf16(std::wstring(L"ab\0c", 4)), L"ab"},
        {"odd size", std::string("a\0b", 3), L"ab"},
        {"one byte", std::string("z", 1), L"z"},
        {"empty", "", L""},
    };
    for (const PopupCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetReply(c.reply);
        EXPECT_EQ(Properties(L"C:\\x y\\z.ogg"), c.text);
        EXPECT_EQ(ReadFileBytes(requestCopy), Utf16(L"C:\\x y\\z.ogg"));
    }
    ExpectCommandLine(L"--GetPopup");
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(TagRequestTest, RequestFileThatCannotBeMade)
{
    // The tag methods still run the tool, on an empty path; the property request does not run it.
    InstallTool();
    BreakTempFolder();
    std::wstring name, value, joined;
    // Read runs the tool twice and WriteIDTag once, which accounts for the two --GetAudioInf lines
    // and the one --SetTags line expected below.
    Read(L"C:\\a.flac", 0, name, value, joined);
    EXPECT_EQ(name + value + joined, L"");
    Bstr file(L"C:\\a.flac"), element(L"TITLE");
    EXPECT_EQ(converter->WriteIDTag(file, element, element), S_OK);
    const std::wstring tool = L"\"" + layout + L"Quillpeek.exe\"  ";
    const std::wstring expected = tool + L"--GetAudioInf=\"\"\r\n" + tool + L"--GetAudioInf=\"\"\r\n" + tool +
                                  L"--SetTags=\"\"\r\n";
    EXPECT_EQ(FromUtf16(ReadFileBytes(cmdlineLog)), expected);
    EXPECT_EQ(Properties(L"C:\\a.flac"), L"");
    // The log is compared again after the property request. An unchanged log is the proof that no
    // further run took place.
    EXPECT_EQ(FromUtf16(ReadFileBytes(cmdlineLog)), expected);
}

TEST_F(TagRequestTest, MissingToolGivesEmptyResults)
{
    Install(nullptr, nullptr);
    std::wstring name, value, joined;
    Read(L"C:\\a.flac", 0, name, value, joined);
    EXPECT_EQ(name + value + joined, L"");
    EXPECT_EQ(Properties(L"C:\\a.flac"), L"");
    Bstr file(L"C:\\a.flac"), element(L"TITLE");
    // Even a write that could not reach a tool reports S_OK; callers cannot learn of the failure
    // from the return value.
    EXPECT_EQ(converter->WriteIDTag(file, element, element), S_OK);
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(TagRequestTest, NullOutPointers)
{
    // The test above shows that a missing tool alone gives S_OK, so E_POINTER here can only come
    // from the null argument. Each call has one null out pointer, which checks every pointer by
    // itself.
    Install(nullptr, nullptr);
    Bstr file(L"C:\\a.flac"), slot;
    EXPECT_EQ(converter->ReadIDTag(file, 0, nullptr, slot.InOut()), E_POINTER);
    EXPECT_EQ(converter->ReadIDTag(file, 0, slot.InOut(), nullptr), E_POINTER);
    EXPECT_EQ(converter->get_ReadIDTagElementValue(file, 0, nullptr), E_POINTER);
    EXPECT_EQ(converter->get_AudioProperties(file, nullptr), E_POINTER);
}

TEST_F(TagRequestTest, ReadThroughIDispatch)
{
    InstallTool();
    SetReply(Reply(Block({{L"GENRE", L"Jazz", ""}})));
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(converter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    Bstr file(L"C:\\a.flac"), name(L"old"), value;
    // Arguments stand in declaration order, file first. IDispatch::Invoke expects the last one
    // first, so the turning round is left to InvokeByName.
    std::vector<VARIANT> args(4);
    args[0].vt = VT_BSTR;
    // The BSTR is only lent: file stays its owner, and args is not cleared here.
    args[0].bstrVal = file;
    args[1].vt = VT_I4;
    args[1].lVal = 0;
    // By-reference strings let the call replace the caller's own BSTR, here "old" by "GENRE".
    args[2].vt = args[3].vt = VT_BYREF | VT_BSTR;
    args[2].pbstrVal = name.InOut();
    args[3].pbstrVal = value.InOut();
    EXPECT_EQ(InvokeByName(dispatch, L"ReadIDTag", DISPATCH_METHOD, args, nullptr), S_OK);
    EXPECT_EQ(name.Str(), L"GENRE");
    EXPECT_EQ(value.Str(), L"Jazz");

    VARIANT result;
    VariantInit(&result);
    // Script engines may pass both flags when a member with arguments is used in an expression, so
    // the property has to answer to the combination.
    EXPECT_EQ(InvokeByName(dispatch, L"ReadIDTagElementValue", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                           {args[0], args[1]}, &result),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"GENRE: Jazz");
    // The returned BSTR belongs to the caller and is freed here; the Release below gives back the
    // reference from QueryInterface.
    VariantClear(&result);
    dispatch->Release();
}

// A tool that takes its time (about 2 s, well within the 10 s time-out) is still waited for and answered.
TEST_F(TagRequestTest, SlowToolIsStillAnswered)
{
    InstallTool();
    SetEnv(L"QUILLPEEK_CHILD_SLEEP", L"2000");
    SetReply(Reply(Block({{L"TITLE", L"slow", ""}})));
    Bstr file(L"C:\\a.flac"), name, value;
    EXPECT_EQ(converter->ReadIDTag(file, 0, name.InOut(), value.InOut()), S_OK);
    EXPECT_EQ(name.Str(), L"TITLE");
    EXPECT_EQ(value.Str(), L"slow");
    EXPECT_TRUE(TempEntries().empty());
}

// A tool that never ends is ended after the time-out; the call then gives empty results.
class HangingToolTest : public TagRequestTest {
protected:
    // The sleep of 120 s is far beyond the 10 s time-out. The reply "late" is prepared all the
    // same, so a call that waited for the tool to finish would show it instead of empty texts.
    void InstallHangingTool()
    {
        InstallTool();
        SetEnv(L"QUILLPEEK_CHILD_SLEEP", L"120000");
        SetReply(Reply(Block({{L"TITLE", L"late", ""}})));
        pidFile = work + L"pid";
        SetEnv(L"QUILLPEEK_CHILD_PID", pidFile);
    }
    void ExpectToolEnded()
    {
        // The helper writes its process id as decimal text. An empty or missing file makes stoul
        // throw, which fails the test.
        const DWORD pid = DWORD(std::stoul(ReadFileBytes(pidFile)));
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process) {
            // A process handle is signalled once the process has ended. The wait of 0 ms allows no
            // grace: the tool must be gone by the time the call returns. If the process can't be
            // opened at all, it counts as ended.
            EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
            CloseHandle(process);
        }
        EXPECT_TRUE(TempEntries().empty());
    }
    std::wstring pidFile;
};

TEST_F(HangingToolTest, ReadIDTag)
{
    InstallHangingTool();
    Bstr file(L"C:\\a.flac"), name(L"x"), value(L"y");
    EXPECT_EQ(converter->ReadIDTag(file, 0, name.InOut(), value.InOut()), S_OK);
    EXPECT_EQ(name.Str() + value.Str(), L"");
    ExpectToolEnded();
}

TEST_F(HangingToolTest, AudioProperties)
{
    InstallHangingTool();
    EXPECT_EQ(Properties(L"C:\\a.flac"), L"");
    ExpectToolEnded();
}

// The tag tool stand-in of the build keeps what was written.
TEST_F(TagRequestTest, WriteAndReadBackWithTheStandIn)
{
    Install(nullptr, StandIn(L"Quillpeek.exe").c_str());
    const std::wstring audio = work + L"song.wav";
    ASSERT_TRUE(WriteBytes(audio, std::string(100, 'w')));
    Bstr file(audio.c_str()), element(L"TITLE"), value(L"Hello \u00e9");
    EXPECT_EQ(converter->WriteIDTag(file, element, value), S_OK);
    std::wstring name, got, joined;
    Read(audio.c_str(), 0, name, got, joined);
    EXPECT_EQ(name, L"TITLE");
    EXPECT_EQ(got, L"Hello \u00e9");
    EXPECT_EQ(joined, L"TITLE: Hello \u00e9");
    EXPECT_NE(Properties(audio.c_str()), L"");
}

} // namespace
