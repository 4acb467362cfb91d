// The converter object: simple properties, the encoder list and one conversion, through the vtable
// and through IDispatch.
#include <windows.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/clicker.h"
#include "tests/common/converter_fixture.h"
#include "tests/common/testpaths.h"

namespace {

// The recording child ends both of its logs with this pair, so it is appended to the expected
// texts and cut off the recorded command line.
const wchar_t kCrLf[] = L"\r\n";

// Adds two log paths to the fixture's state. No converter is put in place here, so each test calls
// Install or InstallRecorder itself before its first Convert, choosing what that call will start.
class ConverterTest : public ConverterLayoutTest {
protected:
    // The child records its command line and command file.
    void InstallRecorder()
    {
        // The helper takes the place of Trakmill.exe in the layout, so Convert starts it under
        // that name.
        Install(Helper(L"trakmill_child.exe").c_str(), nullptr);
        cmdlineLog = work + L"cmdline.log";
        cmdfileLog = work + L"cmdfile.log";
        // The log paths travel in the environment because the command line is the thing under
        // test. They have to be set before Convert, since a child gets its environment when it is
        // created.
        SetEnv(L"TRAKMILL_CHILD_CMDLINE", cmdlineLog);
        SetEnv(L"TRAKMILL_CHILD_CMDFILE", cmdfileLog);
    }

    std::wstring cmdlineLog;
    std::wstring cmdfileLog;
};

// One Convert call: its five string arguments and the text that must arrive in the command file.
struct CommandCase {
    const wchar_t* what;
    const wchar_t* from;  // null: a null BSTR
    const wchar_t* to;
    const wchar_t* compression;
    const wchar_t* settings;
    // Null and empty both leave out the -errorfile switch. Any other text puts it between
    // -convert_to and the settings.
    const wchar_t* errorFile;
    // Excludes the CR LF of the log, which the test appends.
    const wchar_t* expected;
};

// The first three switches appear even when their values are null. Settings come last, unquoted,
// after one space: a, b, FLAC and -level=8 "x" give -convert_to="FLAC" -level=8 "x", while empty
// settings leave the text ending in that space. A quote inside a file name is passed on without
// escaping.
const CommandCase kCommandCases[] = {
    {L"all null", nullptr, nullptr, nullptr, nullptr, nullptr, L" -infile=\"\" -outfile=\"\" -convert_to=\"\" "},
    {L"empty settings, no error file", L"C:\\in\\a.wav", L"C:\\out\\a", L"Wave", L"", L"",
     L" -infile=\"C:\\in\\a.wav\" -outfile=\"C:\\out\\a\" -convert_to=\"Wave\" "},
    {L"settings unquoted", L"a", L"b", L"FLAC", L"-level=8 \"x\"", nullptr,
     L" -infile=\"a\" -outfile=\"b\" -convert_to=\"FLAC\" -level=8 \"x\""},
    {L"error file", L"a", L"b", L"mp3 (Lame)", L"-b 128", L"C:\\t\\err-1",
     L" -infile=\"a\" -outfile=\"b\" -convert_to=\"mp3 (Lame)\" -errorfile=\"C:\\t\\err-1\" -b 128"},
    {L"quote in FileFrom", L"C:\\a\"b.wav", L"C:\\o", L"Wave", nullptr, nullptr,
     L" -infile=\"C:\\a\"b.wav\" -outfile=\"C:\\o\" -convert_to=\"Wave\" "},
    {L"non-ASCII", L"C:\\m\u00fcsic\\\u65e5.wav", L"C:\\o\\\u00e9", L"Wave", L"\u00df", nullptr,
     L" -infile=\"C:\\m\u00fcsic\\\u65e5.wav\" -outfile=\"C:\\o\\\u00e9\" -convert_to=\"Wave\" \u00df"},
};

TEST_F(ConverterTest, CommandFileBytesAndCommandLine)
{
    InstallRecorder();
    for (const CommandCase& c : kCommandCases) {
        // Copying wide characters one by one into a narrow string is enough for these labels,
        // which are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.what, c.what + wcslen(c.what)));
        // Both logs go before each case, so a child that failed to start or to write cannot pass
        // on the log of the case before.
        DeleteFileW(cmdlineLog.c_str());
        DeleteFileW(cmdfileLog.c_str());
        Bstr from(c.from), to(c.to), compression(c.compression), settings(c.settings), errorFile(c.errorFile);
        EXPECT_EQ(converter->Convert(from, to, compression, settings, errorFile), S_OK);

        // Exactly the text: UTF-16LE, no byte-order mark, no NUL; the child's log adds CR LF.
        EXPECT_EQ(ReadFileBytes(cmdfileLog), Utf16(c.expected) + Utf16(kCrLf));

        const std::wstring line = FromUtf16(ReadFileBytes(cmdlineLog));
        // The expected line is the quoted program path, then -zocmd= with the quoted path of the
        // command file, then CR LF. Head and tail are compared exactly; what remains between them
        // is the generated path.
        const std::wstring head = L"\"" + layout + L"Trakmill.exe\" -zocmd=\"";
        const std::wstring tail = L"\"" + std::wstring(kCrLf);
        // Must stop the test here: with a shorter line the unsigned size subtractions below would
        // wrap round. Strictly greater also demands at least one character of path.
        ASSERT_GT(line.size(), head.size() + tail.size()) << std::string(line.begin(), line.end());
        EXPECT_EQ(line.substr(0, head.size()), head) << std::string(line.begin(), line.end());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
        // "ZoT-<32 hex digits>-<counter>" in the temporary folder, without extension, deleted after the call.
        const std::wstring path = line.substr(head.size(), line.size() - head.size() - tail.size());
        // The 4 is the length of "ZoT-", which follows temp directly, so temp has to end in a
        // backslash. An ASSERT is needed because substr(temp.size()) throws if the path is shorter
        // than temp.
        ASSERT_EQ(path.substr(0, temp.size() + 4), temp + L"ZoT-") << std::string(path.begin(), path.end());
        const std::wstring name = path.substr(temp.size());
        // The second hyphen sits at index 4 + 32 = 36. Requiring more than 37 characters means at
        // least one counter character follows it. A shorter name yields '?' and fails the
        // comparison instead of being indexed past its end. The 32 characters themselves are not
        // checked for being hex digits.
        EXPECT_EQ(name.size() > 4 + 32 + 1 ? name[4 + 32] : L'?', L'-') << std::string(name.begin(), name.end());
        EXPECT_EQ(name.find(L'.'), std::wstring::npos);
        // The child's log shows that the file was readable during the call, so its absence now
        // means that Convert removed it.
        EXPECT_FALSE(FileExists(path));
    }
    // Looks at the whole temporary folder, which also catches leftovers under a name other than
    // the one on the command line.
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(ConverterTest, CommandFileThatCannotBeMadeStillStartsTheConverter)
{
    InstallRecorder();
    // Comes after the recorder is installed, so only the creation of the command file is
    // disturbed.
    BreakTempFolder();
    Bstr from(L"a"), to(L"b");
    EXPECT_EQ(converter->Convert(from, to, nullptr, nullptr, nullptr), S_OK);
    // With no command file the path between the quotes is empty, yet the switch is still passed.
    // S_OK therefore says that the converter was run, not that it received its commands.
    EXPECT_EQ(FromUtf16(ReadFileBytes(cmdlineLog)), L"\"" + layout + L"Trakmill.exe\" -zocmd=\"\"" + kCrLf);
    // Nothing but the log's own line end: the child found no command text.
    EXPECT_EQ(ReadFileBytes(cmdfileLog), Utf16(kCrLf));
}

TEST_F(ConverterTest, ConvertThroughIDispatch)
{
    InstallRecorder();
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(converter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    Bstr from(L"C:\\x.flac"), to(L"C:\\y"), compression(L"Wave"), settings(L"-bits=16"), errorFile(L"");
    std::vector<VARIANT> args(5);
    // The values stand in the order of Convert's parameters. DISPPARAMS holds arguments last
    // first, so the test relies on InvokeByName to turn them round.
    BSTR values[] = {from, to, compression, settings, errorFile};
    for (int i = 0; i < 5; ++i) {
        args[i].vt = VT_BSTR;
        // The VARIANT only borrows the string, which still belongs to its Bstr. The arguments must
        // not go through VariantClear, which would free it a second time.
        args[i].bstrVal = values[i];
    }
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(InvokeByName(dispatch, L"Convert", DISPATCH_METHOD, args, &result), S_OK);
    dispatch->Release();
    EXPECT_EQ(FromUtf16(ReadFileBytes(cmdfileLog)),
              std::wstring(L" -infile=\"C:\\x.flac\" -outfile=\"C:\\y\" -convert_to=\"Wave\" -bits=16") + kCrLf);
}

TEST_F(ConverterTest, MissingConverterGivesSFalseAndLeavesNoCommandFile)
{
    // No converter program is installed, so there is nothing for Convert to start.
    Install(nullptr, nullptr);
    Bstr from(L"a"), to(L"b"), compression(L"Wave");
    // S_FALSE passes SUCCEEDED(), so a caller through the vtable has to compare with S_OK to
    // notice that nothing was converted.
    EXPECT_EQ(converter->Convert(from, to, compression, nullptr, nullptr), S_FALSE);
    EXPECT_TRUE(TempEntries().empty());

    // IDispatch turns the S_FALSE of the method into success.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(converter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    std::vector<VARIANT> args(5);
    for (VARIANT& v : args) {
        v.vt = VT_BSTR;
        // All five arguments share one BSTR, which is fine because they are only read and never
        // cleared.
        v.bstrVal = from;
    }
    EXPECT_EQ(InvokeByName(dispatch, L"Convert", DISPATCH_METHOD, args, nullptr), S_OK);
    dispatch->Release();
    // The second failed call has to clean up as well, whichever way it came in.
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(ConverterTest, ReturnsOnlyWhenTheChildHasEnded)
{
    // A child that takes its time, and one that writes megabytes to both pipes before it ends.
    Install(Helper(L"trakmill_child.exe").c_str(), nullptr);
    // A marker file that the child leaves when it is finished. If it exists the moment Convert
    // returns, the call has waited for the child.
    const std::wstring done = work + L"done";
    SetEnv(L"TRAKMILL_CHILD_DONE", done);
    const struct {
        const wchar_t* variable;
        const wchar_t* value;
    } cases[] = {{L"TRAKMILL_CHILD_SLEEP", L"1500"}, {L"TRAKMILL_CHILD_FLOOD", L"6000000"}};
    // The flood case guards against a deadlock: a pipe's buffer is limited, so a child that writes
    // more blocks until someone reads. Convert must drain both pipes while it waits, or neither
    // side would ever finish.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.variable, c.variable + wcslen(c.variable)));
        // Removes the marker of the previous case, which would otherwise satisfy the check even if
        // Convert returned early.
        DeleteFileW(done.c_str());
        SetEnv(c.variable, c.value);
        Bstr from(L"a"), to(L"b");
        EXPECT_EQ(converter->Convert(from, to, nullptr, nullptr, nullptr), S_OK);
        EXPECT_TRUE(FileExists(done));
        EXPECT_TRUE(TempEntries().empty());
        // Unset again so that the next case runs with its own variable alone.
        SetEnvironmentVariableW(c.variable, nullptr);
    }
}

TEST_F(ConverterTest, ChildGetsTwoPipesAtNormalPriority)
{
    // Without inherited handles or STARTF_USESTDHANDLES the child's standard handles would not be pipes.
    Install(Helper(L"trakmill_child.exe").c_str(), nullptr);
    const std::wstring stdio = work + L"stdio";
    SetEnv(L"TRAKMILL_CHILD_STDIO", stdio);
    Bstr from(L"a"), to(L"b");
    EXPECT_EQ(converter->Convert(from, to, nullptr, nullptr, nullptr), S_OK);
    // The child writes the file types of two standard handles and its priority class, separated by
    // spaces. FILE_TYPE_PIPE is 3 and NORMAL_PRIORITY_CLASS is 32, so the file must read "3 3 32",
    // with no line end.
    EXPECT_EQ(ReadFileBytes(stdio), std::to_string(FILE_TYPE_PIPE) + " " + std::to_string(FILE_TYPE_PIPE) + " " +
                                    std::to_string(NORMAL_PRIORITY_CLASS));
}

TEST_F(ConverterTest, SimplePropertiesChangeNothing)
{
    Install(nullptr, nullptr);
    using Getter = HRESULT (STDMETHODCALLTYPE IConverter::*)(LONG*);
    using Putter = HRESULT (STDMETHODCALLTYPE IConverter::*)(LONG);
    // Pointers to virtual members still dispatch through the vtable, so one loop can run the same
    // steps on all three pairs.
    const struct {
        const char* name;
        Getter get;
        Putter put;
    } properties[] = {
        {"VolumeNormalize", &IConverter::get_VolumeNormalize, &IConverter::put_VolumeNormalize},
        {"PreserveTags", &IConverter::get_PreserveTags, &IConverter::put_PreserveTags},
        {"DeleteSourceFiles", &IConverter::get_DeleteSourceFiles, &IConverter::put_DeleteSourceFiles},
    };
    for (const auto& p : properties) {
        SCOPED_TRACE(p.name);
        // A value that no getter would plausibly store: if it survives, the getter returned S_OK
        // without writing to its out parameter.
        LONG value = LONG(0xDEADBEEF);
        EXPECT_EQ((converter->*p.get)(&value), S_OK);
        EXPECT_EQ(value, LONG(0xDEADBEEF));
        EXPECT_EQ((converter->*p.put)(1), S_OK);
        // Read again after putting 1, to show that the setter has not made the getter start
        // writing.
        EXPECT_EQ((converter->*p.get)(&value), S_OK);
        EXPECT_EQ(value, LONG(0xDEADBEEF));
    }
    EXPECT_EQ(converter->abc(), S_OK);
}

TEST_F(ConverterTest, ToFolderAndConvertToFolder)
{
    Install(nullptr, nullptr);
    // Neither 0 nor 1, so a getter that wrote nothing would be noticed.
    LONG flag = -7;
    EXPECT_EQ(converter->get_ConvertToFolder(&flag), S_OK);
    EXPECT_EQ(flag, 0);

    Bstr folder(L"C:\\out");
    // Setting a folder is enough to turn the flag on: it reads 1 below without put_ConvertToFolder
    // having been called.
    EXPECT_EQ(converter->put_ToFolder(folder), S_OK);
    EXPECT_EQ(converter->get_ConvertToFolder(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    // A nonzero value leaves the folder as it is.
    EXPECT_EQ(converter->put_ConvertToFolder(5), S_OK);
    Bstr got;
    EXPECT_EQ(converter->get_ToFolder(got.Out()), S_OK);
    EXPECT_EQ(got.Str(), L"C:\\out");

    // Zero is not just a flag change: it also discards the folder, so the earlier path cannot be
    // had back by putting 1.
    EXPECT_EQ(converter->put_ConvertToFolder(0), S_OK);
    EXPECT_EQ(converter->get_ConvertToFolder(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(converter->get_ToFolder(got.Out()), S_OK);
    // An unset folder comes back as an empty string, not as a null BSTR.
    ASSERT_FALSE(got.IsNull());
    EXPECT_EQ(got.Str(), L"");

    EXPECT_EQ(converter->put_ToFolder(folder), S_OK);
    // A null BSTR clears the folder, and the flag drops back to 0 with it.
    EXPECT_EQ(converter->put_ToFolder(nullptr), S_OK);
    EXPECT_EQ(converter->get_ConvertToFolder(&flag), S_OK);
    EXPECT_EQ(flag, 0);

    EXPECT_EQ(converter->get_ToFolder(nullptr), E_POINTER);
    EXPECT_EQ(converter->get_ConvertToFolder(nullptr), E_POINTER);
}

TEST_F(ConverterTest, ToFolderThroughIDispatch)
{
    Install(nullptr, nullptr);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(converter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    Bstr folder(L"D:\\target folder");
    std::vector<VARIANT> args(1);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = folder;
    EXPECT_EQ(InvokeByName(dispatch, L"ToFolder", DISPATCH_PROPERTYPUT, args, nullptr), S_OK);
    VARIANT result;
    VariantInit(&result);
    // Method and property-get are combined because late-bound script callers often cannot tell the
    // two apart and send both flags.
    EXPECT_EQ(InvokeByName(dispatch, L"ToFolder", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"D:\\target folder");
    // The result owns its string. Clearing frees it and resets the VARIANT to VT_EMPTY before it
    // is used for the next call.
    VariantClear(&result);
    EXPECT_EQ(InvokeByName(dispatch, L"ConvertToFolder", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 1);
    dispatch->Release();
}

TEST_F(ConverterTest, GetCompressionsListsTheEncoderFolder)
{
    // Listed in name order: the folder x.dll, the files y.dll and Z.dll; other names do not match.
    const std::wstring encoder = layout + L"encoder\\";
    ASSERT_TRUE(CreateDirectoryW(encoder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((encoder + L"x.dll").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(encoder + L"y.dll", "y"));
    ASSERT_TRUE(WriteBytes(encoder + L"Z.dll", "z"));
    ASSERT_TRUE(WriteBytes(encoder + L"notes.txt", "n"));
    Install(nullptr, nullptr);

    const struct {
        LONG index;
        const wchar_t* name;
    } cases[] = {{0, L""}, {1, L"y"}, {2, L"Z"}, {3, L""}, {-1, L""}, {1000, L""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Bstr name;
        EXPECT_EQ(converter->get_GetCompressions(c.index, name.Out()), S_OK);
        ASSERT_FALSE(name.IsNull());
        EXPECT_EQ(name.Str(), c.name);
    }
    // Index 1 is valid here, so the error can only come from the null out pointer.
    EXPECT_EQ(converter->get_GetCompressions(1, nullptr), E_POINTER);
}

TEST_F(ConverterTest, GetCompressionsWithoutEncoderFolder)
{
    // The encoder folder is not created, and the list is then simply empty: index 0 behaves like
    // an index past the end.
    Install(nullptr, nullptr);
    Bstr name;
    EXPECT_EQ(converter->get_GetCompressions(0, name.Out()), S_OK);
    ASSERT_FALSE(name.IsNull());
    EXPECT_EQ(name.Str(), L"");
}

TEST_F(ConverterTest, ConvertsAFileWithTheStandIn)
{
    // The stand-in copies the bytes and adds the Wave encoder's extension to a target without one.
    const std::wstring encoder = layout + L"encoder\\";
    ASSERT_TRUE(CreateDirectoryW(encoder.c_str(), nullptr));
    // The compression name "Wave" corresponds to this file's name without .dll, so the file must
    // be in the layout before Convert runs.
    ASSERT_TRUE(CopyFileW((StandIn(L"encoder\\Wave.dll")).c_str(), (encoder + L"Wave.dll").c_str(), FALSE));
    Install(StandIn(L"Trakmill.exe").c_str(), nullptr);
    const std::string audio("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0 some samples", 36);
    ASSERT_TRUE(WriteBytes(work + L"source.wav", audio));
    Bstr from((work + L"source.wav").c_str()), to((work + L"target").c_str()), compression(L"Wave");
    EXPECT_EQ(converter->Convert(from, to, compression, nullptr, nullptr), S_OK);
    EXPECT_EQ(ReadFileBytes(work + L"target.wav"), audio);
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(ConverterTest, ShowSettingsCancelAndOk)
{
    // No such encoder: the dialog shows its caption and the two buttons only.
    Install(nullptr, nullptr);
    // The Clicker gets only a caption to find the dialog by, so a unique name keeps it from
    // hitting a window of another test run.
    const std::wstring name = UniqueName(L"NoEncoder");
    const std::wstring caption = name + L" Compression Settings";
    Bstr compression(name.c_str()), settings(L"-level=5");
    {
        // Has to exist before get_ShowSettings is called: that call blocks until the dialog
        // closes, so the click must come from elsewhere.
        Clicker clicker(caption, ClickerAction::Cancel);
        Bstr result;
        EXPECT_EQ(converter->get_ShowSettings(compression, settings, result.Out()), S_OK);
        EXPECT_TRUE(clicker.Join());
        // Cancel hands back the settings that were passed in.
        EXPECT_EQ(result.Str(), L"-level=5");
    }
    {
        Clicker clicker(caption, ClickerAction::Ok);
        Bstr result;
        EXPECT_EQ(converter->get_ShowSettings(compression, settings, result.Out()), S_OK);
        EXPECT_TRUE(clicker.Join());
        ASSERT_FALSE(result.IsNull());
        // OK returns what the dialog's controls describe, not the input. With no encoder there are
        // no such controls, so -level=5 is replaced by an empty string.
        EXPECT_EQ(result.Str(), L"");
    }
    // No Clicker is running now, so the null pointer must be refused before a dialog opens;
    // otherwise the test would hang.
    EXPECT_EQ(converter->get_ShowSettings(compression, settings, nullptr), E_POINTER);
}

// Every member but the settings dialog, by name through IDispatch, with both stand-ins: each call's
// result or effect shows that it reached the object.
TEST_F(ConverterTest, EveryMemberThroughIDispatch)
{
    const std::wstring encoder = layout + L"encoder\\";
    ASSERT_TRUE(CreateDirectoryW(encoder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(StandIn(L"encoder\\Wave.dll").c_str(), (encoder + L"Wave.dll").c_str(), FALSE));
    Install(StandIn(L"Trakmill.exe").c_str(), StandIn(L"Quillpeek.exe").c_str());
    const std::wstring out = work + L"out\\";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    const std::wstring source = work + L"tone.wav";
    const std::wstring missing = work + L"missing.wav";
    const std::string audio = "RIFF....WAVE samples";
    ASSERT_TRUE(WriteBytes(source, audio));

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(converter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // Owns every string used in the table below and must outlive the calls. A list never relocates
    // its elements, so the BSTRs already copied into VARIANTs stay valid as more are added.
    std::list<Bstr> texts;
    auto S = [&](const std::wstring& text) {
        texts.emplace_back(text.c_str());
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = texts.back();
        return v;
    };
    auto I4 = [](LONG n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    };
    const WORD get = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    const WORD put = DISPATCH_PROPERTYPUT;
    const WORD call = DISPATCH_METHOD;
    // The rows run in order and build on each other. Setting ToFolder makes ConvertToFolder read 1
    // for the batch; putting 0 empties it again before the explicit pair is added. WasConvError is
    // 0 after the good batch and 1 after the missing source, and WriteIDTag supplies the tag that
    // the reads then find.
    const struct {
        const wchar_t* name;
        WORD flags;
        std::vector<VARIANT> args;
        // Also selects the check: VT_I4 compares number, VT_BSTR compares text, and VT_EMPTY
        // compares neither.
        VARTYPE type;  // of the result
        LONG number;
        std::wstring text;
    } calls[] = {
        {L"VolumeNormalize", put, {I4(1)}, VT_EMPTY, 0, L""},
        {L"VolumeNormalize", get, {}, VT_I4, 0, L""},
        {L"PreserveTags", put, {I4(1)}, VT_EMPTY, 0, L""},
        {L"PreserveTags", get, {}, VT_I4, 0, L""},
        {L"DeleteSourceFiles", put, {I4(1)}, VT_EMPTY, 0, L""},
        {L"DeleteSourceFiles", get, {}, VT_I4, 0, L""},
        {L"abc", call, {}, VT_EMPTY, 0, L""},
        {L"GetCompressions", get, {I4(0)}, VT_BSTR, 0, L"Wave"},
        {L"GetCompressions", get, {I4(1)}, VT_BSTR, 0, L""},
        {L"Convert", call, {S(source), S(work + L"single"), S(L"Wave"), S(L""), S(L"")}, VT_EMPTY, 0, L""},
        {L"WasConvError", get, {}, VT_I4, 0, L""},
        // A batch into a folder, then one pair whose source is missing.
        {L"ToFolder", put, {S(out)}, VT_EMPTY, 0, L""},
        {L"ToFolder", get, {}, VT_BSTR, 0, out},
        {L"ConvertToFolder", get, {}, VT_I4, 1, L""},
        {L"AddFromFile", call, {S(source)}, VT_EMPTY, 0, L""},
        {L"GoConversion", call, {S(L"Wave"), I4(0), I4(0), I4(0), I4(0)}, VT_EMPTY, 0, L""},
        {L"WasConvError", get, {}, VT_I4, 0, L""},
        {L"ConvertToFolder", put, {I4(0)}, VT_EMPTY, 0, L""},
        {L"ConvertToFolder", get, {}, VT_I4, 0, L""},
        {L"ToFolder", get, {}, VT_BSTR, 0, L""},
        {L"AddFromToFiles", call, {S(missing), S(work + L"never")}, VT_EMPTY, 0, L""},
        {L"GoConversion", call, {S(L"Wave"), I4(1), I4(1), I4(1), I4(1)}, VT_EMPTY, 0, L""},
        {L"WasConvError", get, {}, VT_I4, 1, L""},
        // Tags and properties.
        {L"WriteIDTag", call, {S(source), S(L"TITLE"), S(L"X")}, VT_EMPTY, 0, L""},
        {L"ReadIDTagElementValue", get, {S(source), I4(0)}, VT_BSTR, 0, L"TITLE: X"},
        {L"ReadIDTagElementValue", get, {S(source), I4(1)}, VT_BSTR, 0, L""},
    };
    // Collects the names that were called, for the comparison with the type information at the
    // end.
    std::set<std::wstring> invoked;
    for (const auto& c : calls) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)) << " flags " << c.flags);
        invoked.insert(c.name);
        VARIANT result;
        VariantInit(&result);
        // A property put has no result, so null is passed and the VARIANT stays VT_EMPTY from
        // VariantInit, which is the type those rows expect.
        EXPECT_EQ(InvokeByName(dispatch, c.name, c.flags, c.args, c.flags == put ? nullptr : &result), S_OK);
        EXPECT_EQ(result.vt, c.type);
        if (result.vt == VT_I4) {
            EXPECT_EQ(result.lVal, c.number);
        } else if (result.vt == VT_BSTR) {
            // Taking the length from SysStringLen covers embedded NULs, and a null BSTR counts as
            // length 0, so null and empty are not told apart here.
            EXPECT_EQ(std::wstring(result.bstrVal, SysStringLen(result.bstrVal)), c.text);
        }
        VariantClear(&result);
    }
    EXPECT_EQ(ReadFileBytes(work + L"single.wav"), audio);
    // The batch took the file name from the source and the place from ToFolder.
    EXPECT_EQ(ReadFileBytes(out + L"tone.wav"), audio);
    // The pair with the missing source must not leave an output file behind.
    EXPECT_FALSE(FileExists(work + L"never.wav"));

    // The two in/out BSTR members, with VT_BYREF | VT_BSTR.
    Bstr line(L"old");
    VARIANT slot;
    VariantInit(&slot);
    slot.vt = VT_BYREF | VT_BSTR;
    slot.pbstrVal = line.InOut();
    EXPECT_EQ(InvokeByName(dispatch, L"GetConversionError", call, {I4(0), slot}, nullptr), S_OK);
    invoked.insert(L"GetConversionError");
    // "Cannot read " is 12 characters long. Only this prefix and the path are compared, leaving
    // open what follows them.
    EXPECT_EQ(line.Str().substr(0, 12 + missing.size()), L"Cannot read " + missing);

    Bstr name(L"old name"), value;
    // The copies take over the type VT_BYREF | VT_BSTR; each is then pointed at its own string, so
    // the two results cannot land in the same place.
    VARIANT nameSlot = slot, valueSlot = slot;
    nameSlot.pbstrVal = name.InOut();
    valueSlot.pbstrVal = value.InOut();
    EXPECT_EQ(InvokeByName(dispatch, L"ReadIDTag", call, {S(source), I4(0), nameSlot, valueSlot}, nullptr), S_OK);
    invoked.insert(L"ReadIDTag");
    // The same tag that ReadIDTagElementValue returned as "TITLE: X" arrives here in two separate
    // parts.
    EXPECT_EQ(name.Str(), L"TITLE");
    EXPECT_EQ(value.Str(), L"X");

    // The stand-in's description names the file.
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(InvokeByName(dispatch, L"AudioProperties", get, {S(source)}, &result), S_OK);
    invoked.insert(L"AudioProperties");
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_NE(std::wstring(result.bstrVal, SysStringLen(result.bstrVal)).find(L"tone.wav"), std::wstring::npos);
    VariantClear(&result);

    // Every member of the interface was called, the settings dialog aside.
    ITypeInfo* info = nullptr;
    ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // A property's get and put are separate entries with the same name, so calling either one
    // satisfies the check for both.
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
        BSTR member = nullptr;
        if (SUCCEEDED(info->GetDocumentation(func->memid, &member, nullptr, nullptr, nullptr))) {
            // Copied before the BSTR is freed, as the name is still needed below.
            const std::wstring memberName(member, SysStringLen(member));
            SysFreeString(member);
            // Members of IUnknown and IDispatch have identifiers from 0x60000000 on.
            if (func->memid < 0x60000000 && memberName != L"ShowSettings") {
                // A member added to the interface fails here until this test calls it too.
                EXPECT_EQ(invoked.count(memberName), 1u) << std::string(memberName.begin(), memberName.end());
            }
        }
        info->ReleaseFuncDesc(func);
    }
    // The attributes belong to the type information and must be handed back before it is released.
    info->ReleaseTypeAttr(attr);
    info->Release();
    dispatch->Release();
}

} // namespace
