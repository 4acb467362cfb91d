// Batch conversion: the pairs, the lists, the error file and its lines.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/converter_fixture.h"
#include "xtoolkit/xtempfile.h"

namespace {

// Queues files or from/to pairs on a converter object, runs them with GoConversion through a
// helper child program, and checks what the child was told and what the converter reports
// afterwards. InstallRecorder tells the child through environment variables where to log its
// command texts; Commands splits that log and ErrorFileOf picks the error file's name out of a
// command, since that name differs from batch to batch. Expected texts are built by Command and
// compared whole. The error tests also hand the child a file of raw bytes, which come back through
// WasConvError and ErrorLine.
class BatchTest : public ConverterLayoutTest {
protected:
    // Has to run before the first conversion of a test, because it sets both the log path that
    // Commands reads and the variable that tells the child to write there.
    void InstallRecorder()
    {
        Install(Helper(L"trakmill_child.exe").c_str(), nullptr);
        cmdfileLog = work + L"cmdfile.log";
        SetEnv(L"TRAKMILL_CHILD_CMDFILE", cmdfileLog);
    }

    // The command texts the child saw, one per conversion, in order.
    std::vector<std::wstring> Commands() const
    {
        std::vector<std::wstring> commands;
        const std::wstring log = FromUtf16(ReadFileBytes(cmdfileLog));
        // Splits at CR LF and takes a last entry without an end as well. For "A\r\nB\r\n" (6
        // units) start goes 0, 3, 6 and the loop stops, so the final CR LF adds no empty entry.
        // Without a CR LF, end becomes the size and start passes it.
        for (size_t start = 0; start < log.size();) {
            size_t end = log.find(L"\r\n", start);
            if (end == std::wstring::npos)
                end = log.size();
            commands.push_back(log.substr(start, end - start));
            start = end + 2;
        }
        return commands;
    }

    // The leading and trailing space belong to the text, as the tests compare the whole command
    // and not its options one by one.
    static std::wstring Command(const std::wstring& from, const std::wstring& to, const std::wstring& type,
                                const std::wstring& errorFile)
    {
        return L" -infile=\"" + from + L"\" -outfile=\"" + to + L"\" -convert_to=\"" + type + L"\" -errorfile=\"" +
               errorFile + L"\" ";
    }

    // Gives the text between the option's quotes, or an empty string when the option is absent. A
    // command without the option still fails a comparison with Command, whose text holds the
    // option even for an empty name.
    static std::wstring ErrorFileOf(const std::wstring& command)
    {
        const std::wstring option = L" -errorfile=\"";
        size_t start = command.find(option);
        if (start == std::wstring::npos)
            return std::wstring();
        start += option.size();
        return command.substr(start, command.find(L'"', start) - start);
    }

    // A failed ASSERT here leaves only this helper, not the test that called it; the same holds
    // for AddPair and SetToFolder.
    void Add(const wchar_t* file)
    {
        Bstr b(file);
        ASSERT_EQ(converter->AddFromFile(b), S_OK);
    }
    void AddPair(const wchar_t* from, const wchar_t* to)
    {
        Bstr f(from), t(to);
        ASSERT_EQ(converter->AddFromToFiles(f, t), S_OK);
    }
    void SetToFolder(const wchar_t* folder)
    {
        Bstr b(folder);
        ASSERT_EQ(converter->put_ToFolder(b), S_OK);
    }
    HRESULT Go(const wchar_t* type, LONG a = 0, LONG b = 0, LONG c = 0, LONG d = 0)
    {
        Bstr t(type);
        return converter->GoConversion(t, a, b, c, d);
    }
    LONG WasConvError()
    {
        // Starts at a value that no test expects, so a getter that returns S_OK without writing
        // its result is noticed.
        LONG value = -5;
        EXPECT_EQ(converter->get_WasConvError(&value), S_OK);
        return value;
    }
    std::wstring ErrorLine(INT index)
    {
        // The slot goes in holding a string, so an index without a line must replace it with an
        // empty, non-null string; a slot left alone would give "preset".
        Bstr line(L"preset");
        EXPECT_EQ(converter->GetConversionError(index, line.InOut()), S_OK);
        EXPECT_FALSE(line.IsNull());
        return line.Str();
    }

    std::wstring cmdfileLog;
};

TEST_F(BatchTest, ToFolderBuildsThePairsFromAddFromFile)
{
    InstallRecorder();
    // Both spellings must lead to the same output paths, with exactly one backslash between folder
    // and name.
    for (const wchar_t* folder : {L"C:\\out", L"C:\\out\\"}) {
        SCOPED_TRACE(testing::Message() << (folder[wcslen(folder) - 1] == L'\\' ? "with" : "without")
                                        << " trailing backslash");
        // The child adds to the log from one conversion to the next, so the second pass would
        // otherwise count the first pass's three commands too.
        DeleteFileW(cmdfileLog.c_str());
        SetToFolder(folder);
        Add(L"D:\\music\\a.flac");
        // Only the last extension is cut off: b.x.wav becomes b.x, and a name without a dot stays
        // whole.
        Add(L"D:\\b.x.wav");
        Add(L"noext");
        // With a folder set, the batch runs the AddFromFile list alone, so this pair must not show
        // up as a fourth command.
        AddPair(L"E:\\dropped.wav", L"E:\\dropped");
        ASSERT_EQ(Go(L"Wave"), S_OK);

        const std::vector<std::wstring> commands = Commands();
        ASSERT_EQ(commands.size(), 3u);
        const std::wstring errorFile = ErrorFileOf(commands[0]);
        // The 4 is the length of "err-". What follows it changes with each file, so only the
        // folder and this prefix are compared.
        EXPECT_EQ(errorFile.substr(0, temp.size() + 4), temp + L"err-");
        EXPECT_EQ(commands[0], Command(L"D:\\music\\a.flac", L"C:\\out\\a", L"Wave", errorFile));
        EXPECT_EQ(commands[1], Command(L"D:\\b.x.wav", L"C:\\out\\b.x", L"Wave", errorFile));
        EXPECT_EQ(commands[2], Command(L"noext", L"C:\\out\\noext", L"Wave", errorFile));

        // Every list was emptied: the dropped pair is not kept for a batch without ToFolder either.
        ASSERT_EQ(Go(L"Wave"), S_OK);
        SetToFolder(L"");
        ASSERT_EQ(Go(L"Wave"), S_OK);
        EXPECT_EQ(Commands().size(), 3u);
    }
}

TEST_F(BatchTest, WithoutToFolderThePairsRunInOrder)
{
    InstallRecorder();
    AddPair(L"C:\\a.wav", L"C:\\b");
    // A null source name is accepted and reaches the child as an empty -infile value.
    AddPair(nullptr, L"C:\\d.ogg");
    Add(L"C:\\unused.wav");
    ASSERT_EQ(Go(L"FLAC", -1, 5, 1, 0x7FFFFFFF), S_OK);
    const std::vector<std::wstring> commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    const std::wstring errorFile = ErrorFileOf(commands[0]);
    EXPECT_EQ(commands[0], Command(L"C:\\a.wav", L"C:\\b", L"FLAC", errorFile));
    // Compared with the name taken from the first command: the conversions of one batch share one
    // error file.
    EXPECT_EQ(commands[1], Command(L"", L"C:\\d.ogg", L"FLAC", errorFile));

    // The AddFromFile list went too.
    SetToFolder(L"C:\\out");
    ASSERT_EQ(Go(L"FLAC"), S_OK);
    EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(BatchTest, FlagArgumentsChangeNothing)
{
    InstallRecorder();
    // The rows include both ends of the LONG range; 0x80000000 is an unsigned literal, and the
    // cast turns it into the smallest LONG.
    const LONG flags[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {-1, 0x7FFFFFFF, LONG(0x80000000), 42}};
    for (const auto& f : flags) {
        // Queued anew in each round, because a batch empties the list it has run.
        AddPair(L"in", L"out");
        ASSERT_EQ(Go(nullptr, f[0], f[1], f[2], f[3]), S_OK);
    }
    const std::vector<std::wstring> commands = Commands();
    ASSERT_EQ(commands.size(), 3u);
    for (const std::wstring& command : commands)
        EXPECT_EQ(command, Command(L"in", L"out", L"", ErrorFileOf(command)));
}

TEST_F(BatchTest, ErrorFileLifecycle)
{
    InstallRecorder();
    // Before any batch there is no error file.
    EXPECT_EQ(WasConvError(), 0);
    EXPECT_EQ(ErrorLine(0), L"");

    const std::wstring bytes = work + L"error.bin";
    ASSERT_TRUE(WriteBytes(bytes, Utf16(L"cannot read x\r\n")));
    // Set before the batch, since the child that the batch starts finds the bytes for the error
    // file through this variable.
    SetEnv(L"TRAKMILL_CHILD_ERRORBYTES", bytes);
    AddPair(L"x", L"y");
    // A conversion that reports an error does not make the batch itself fail; the error shows only
    // in WasConvError and the lines.
    ASSERT_EQ(Go(L"Wave"), S_OK);
    EXPECT_EQ(WasConvError(), 1);
    EXPECT_EQ(ErrorLine(0), L"cannot read x");
    Bstr held;  // a null BSTR in the in/out slot gets a new one
    EXPECT_EQ(converter->GetConversionError(0, held.InOut()), S_OK);
    EXPECT_EQ(held.Str(), L"cannot read x");
    const std::wstring first = ErrorFileOf(Commands().at(0));
    EXPECT_TRUE(FileExists(first));

    // A batch with nothing queued replaces the error file by a new, empty one.
    ASSERT_EQ(Go(L"Wave"), S_OK);
    EXPECT_EQ(WasConvError(), 0);
    EXPECT_EQ(ErrorLine(0), L"");
    EXPECT_FALSE(FileExists(first));
    const std::vector<std::wstring> entries = TempEntries();
    // A single entry means that the old error file is gone and that nothing else of the first
    // batch was left behind.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(0, 4), L"err-");

    // The error file goes with the object.
    converter->Release();
    // Cleared at once, because the pointer must not be used after the last reference is given up.
    converter = nullptr;
    EXPECT_TRUE(TempEntries().empty());
}

// Only the error file cannot be made: every name it would try is taken, while the command file after them is
// made, so the child's command text shows that the conversion got no error file option.
TEST_F(BatchTest, WithoutAnErrorFileTheConversionsGetNoErrorFileOption)
{
    InstallRecorder();
    const std::wstring cmdlineLog = work + L"cmdline.log";
    SetEnv(L"TRAKMILL_CHILD_CMDLINE", cmdlineLog);
    // One conversion first: its command file's name shows the temporary names' process text and counter
    // ("ZoT-<text>-<counter>").
    Bstr from(L"a"), to(L"b"), type(L"Wave"), none(L"");
    ASSERT_EQ(converter->Convert(from, to, type, none, none), S_OK);
    const std::wstring line = FromUtf16(ReadFileBytes(cmdlineLog));
    const size_t start = line.find(L"ZoT-");
    ASSERT_NE(start, std::wstring::npos) << line;
    // For a name such as ZoT-1a2b-7, the last dash is at 8, so the text is substr(4, 4) = "1a2b"
    // and the counter is 7. Searching the dash from the right keeps the split correct even if the
    // text has dashes of its own.
    const std::wstring name = line.substr(start, line.find(L'"', start) - start);
    const size_t dash = name.rfind(L'-');
    const std::wstring text = name.substr(4, dash - 4);
    const int counter = std::stoi(name.substr(dash + 1));
    // Takes the names from counter + 1 up to counter + MaxAttempts; with counter 7 the first is
    // err-1a2b-8. A folder blocks a name just as a file does.
    for (int i = 1; i <= XTempFile::MaxAttempts; ++i)
        ASSERT_TRUE(CreateDirectoryW((temp + L"err-" + text + L"-" + std::to_wstring(counter + i)).c_str(), nullptr));

    AddPair(L"a", L"b");
    ASSERT_EQ(Go(L"Wave"), S_OK);
    EXPECT_EQ(WasConvError(), 0);
    EXPECT_EQ(ErrorLine(0), L"");
    // The first entry comes from the Convert call above, the second from the batch.
    EXPECT_EQ(Commands(), (std::vector<std::wstring>{L" -infile=\"a\" -outfile=\"b\" -convert_to=\"Wave\" ",
                                                     L" -infile=\"a\" -outfile=\"b\" -convert_to=\"Wave\" "}));
}

TEST_F(BatchTest, PairThatCannotStartLeavesTheErrorFileEmpty)
{
    // No child program is set, so the pair cannot be started. The batch still gives S_OK, and the
    // error file made for it stays, empty.
    Install(nullptr, nullptr);
    AddPair(L"a", L"b");
    EXPECT_EQ(Go(L"Wave"), S_OK);
    EXPECT_EQ(WasConvError(), 0);
    const std::vector<std::wstring> entries = TempEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(0, 4), L"err-");
}

struct ErrorLinesCase {
    const char* what;
    // A wstring and not a plain pointer, so that a case can hold NUL units.
    std::wstring units;
    std::vector<std::wstring> lines;
};

TEST_F(BatchTest, ErrorLines)
{
    InstallRecorder();
    const std::wstring bytes = work + L"error.bin";
    SetEnv(L"TRAKMILL_CHILD_ERRORBYTES", bytes);
    // The NUL case gives its length, 6, because a string built from the pointer alone would end at
    // the first NUL. Its last NUL, after the CR LF, must not start a second line.
    const ErrorLinesCase cases[] = {
        {"byte-order mark, CR LF", L"\uFEFFa\r\nb", {L"a", L"b"}},
        {"CR alone, LF alone", L"a\rb\nc", {L"a", L"b", L"c"}},
        {"empty line between CR LF pairs", L"a\r\n\r\nb\r\n", {L"a", L"", L"b"}},
        {"NUL units dropped", std::wstring(L"a\0b\r\n\0", 6), {L"ab"}},
        {"mark at a later line", L"a\r\n\uFEFFb\r\n", {L"a", L"b"}},
        {"mark inside a line is kept", L"a\uFEFFb", {L"a\uFEFFb"}},
        {"one line without end", L"only", {L"only"}},
        {"CR at the very end", L"x\r", {L"x"}},
    };
    for (const ErrorLinesCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(bytes, Utf16(c.units)));
        AddPair(L"a", L"b");
        ASSERT_EQ(Go(L"Wave"), S_OK);
        EXPECT_EQ(WasConvError(), 1);
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(ErrorLine(INT(i)), c.lines[i]) << "line " << i;
        // One past the last line gives an empty string, as does -1, so a caller cannot tell an
        // empty line from a missing one by the text alone.
        EXPECT_EQ(ErrorLine(INT(c.lines.size())), L"");
        EXPECT_EQ(ErrorLine(-1), L"");
    }
}

TEST_F(BatchTest, OutPointersAndIDispatch)
{
    InstallRecorder();
    EXPECT_EQ(converter->get_WasConvError(nullptr), E_POINTER);
    EXPECT_EQ(converter->GetConversionError(0, nullptr), E_POINTER);

    const std::wstring bytes = work + L"error.bin";
    ASSERT_TRUE(WriteBytes(bytes, Utf16(L"first\r\nsecond\r\n")));
    SetEnv(L"TRAKMILL_CHILD_ERRORBYTES", bytes);

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(converter->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    Bstr from(L"a"), to(L"b"), type(L"Wave");
    std::vector<VARIANT> args(2);
    // The VARIANTs only borrow the strings: the Bstr objects free them, so VariantClear must not
    // be called on these arguments.
    args[0].vt = args[1].vt = VT_BSTR;
    args[0].bstrVal = from;
    args[1].bstrVal = to;
    EXPECT_EQ(InvokeByName(dispatch, L"AddFromToFiles", DISPATCH_METHOD, args, nullptr), S_OK);
    std::vector<VARIANT> go(5);
    go[0].vt = VT_BSTR;
    go[0].bstrVal = type;
    for (int i = 1; i < 5; ++i) {
        go[i].vt = VT_I4;
        go[i].lVal = i;
    }
    EXPECT_EQ(InvokeByName(dispatch, L"GoConversion", DISPATCH_METHOD, go, nullptr), S_OK);

    VARIANT result;
    VariantInit(&result);
    // Sends both flags together, as callers do that cannot tell a property from a method without
    // arguments.
    EXPECT_EQ(InvokeByName(dispatch, L"WasConvError", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 1);

    // The plain BSTR pointer works in and out with VT_BYREF | VT_BSTR.
    Bstr line(L"old");
    std::vector<VARIANT> get(2);
    get[0].vt = VT_I4;
    get[0].lVal = 1;
    get[1].vt = VT_BYREF | VT_BSTR;
    // Points at the slot inside line, so the new string replaces "old" there and line is the one
    // to free it.
    get[1].pbstrVal = line.InOut();
    EXPECT_EQ(InvokeByName(dispatch, L"GetConversionError", DISPATCH_METHOD, get, nullptr), S_OK);
    EXPECT_EQ(line.Str(), L"second");
    dispatch->Release();
}

} // namespace
