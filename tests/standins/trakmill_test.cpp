// The converter stand-in, run directly on command files of our own.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/common/converter_fixture.h"
#include "tests/common/testpaths.h"
#include "xtoolkit/xfilesystem.h"

namespace {

// Gives each test a folder of its own under a unique name; command is the path of the command file
// in it, which RunCommand writes and passes on.
class TrakmillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t buffer[MAX_PATH];
        DWORD n = GetTempPathW(MAX_PATH, buffer);
        // GetTempPathW returns 0 on failure and the needed size, above MAX_PATH, when the buffer
        // is too small.
        ASSERT_TRUE(n > 0 && n < MAX_PATH);
        folder = std::wstring(buffer, n) + UniqueName(L"trakmilltest") + L"\\";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        command = folder + L"command";
    }
    void TearDown() override { XFileSystem::DeleteTree(folder.c_str(), true); }

    // Runs the stand-in on the command line's arguments; the exit code, or -1 when it did not start.
    static int Run(const std::wstring& arguments)
    {
        std::wstring line = L"\"" + BinFolder() + L"Trakmill.exe\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &process))
            return -1;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return int(code);
    }
    int RunCommand(const std::wstring& text)
    {
        // The file is overwritten on each call, so a test can run several commands in turn.
        EXPECT_TRUE(WriteBytes(command, Utf16(text)));
        return Run(L"-zocmd=\"" + command + L"\"");
    }

    std::wstring folder;
    std::wstring command;
};

TEST_F(TrakmillTest, CopiesTheSourceAndAddsTheEncodersExtension)
{
    // The explicit length 22 keeps the bytes from the NUL on: 18 characters of text, then 0 to 3.
    // A copy that stopped at the NUL would fail below.
    const std::string audio("RIFF....WAVE data \0\1\2\3", 22);
    ASSERT_TRUE(WriteBytes(folder + L"in.wav", audio));
    const struct {
        const wchar_t* target;
        const wchar_t* encoder;
        const wchar_t* written;
    } cases[] = {
        {L"out", L"Wave", L"out.wav"},         // the Wave encoder beside the stand-in declares .wav
        {L"named.bin", L"Wave", L"named.bin"}, // a target with an extension is kept
        {L"plain", L"NoSuchEncoder", L"plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.written, c.written + wcslen(c.written)));
        EXPECT_EQ(RunCommand(L" -infile=\"" + folder + L"in.wav\" -outfile=\"" + folder + c.target +
                             L"\" -convert_to=\"" + c.encoder + L"\" -bits=16"),
                  0);
        EXPECT_EQ(ReadFileBytes(folder + c.written), audio);
    }
}

TEST_F(TrakmillTest, AcceptsAByteOrderMarkTheTempFolderAndEmptySettings)
{
    ASSERT_TRUE(WriteBytes(folder + L"in", "abc"));
    // The folder ends in a backslash, so -tmpfolder closes with a backslash and a quote; the
    // backslash must not be taken as escaping the quote.
    EXPECT_EQ(RunCommand(L"\uFEFF -infile=\"" + folder + L"in\" -outfile=\"" + folder + L"out.x\" -convert_to=\"\"" +
                         L" -tmpfolder=\"" + folder + L"\" "),
              0);
    EXPECT_EQ(ReadFileBytes(folder + L"out.x"), "abc");
}

TEST_F(TrakmillTest, UnreadableSourceAppendsOneErrorLine)
{
    const std::wstring errors = folder + L"errors";
    ASSERT_TRUE(WriteBytes(errors, ""));
    const std::wstring text = L" -infile=\"" + folder + L"missing.wav\" -outfile=\"" + folder + L"out\" -convert_to=\"Wave\"" +
                              L" -errorfile=\"" + errors + L"\" ";
    // Two identical runs tell appending from overwriting.
    EXPECT_EQ(RunCommand(text), 3);
    EXPECT_EQ(RunCommand(text), 3);
    const std::wstring lines = FromUtf16(ReadFileBytes(errors));
    const size_t first = lines.find(L"\r\n");
    ASSERT_NE(first, std::wstring::npos);
    EXPECT_NE(lines.find(folder + L"missing.wav"), std::wstring::npos);
    EXPECT_EQ(lines.substr(first + 2), lines.substr(0, first + 2));  // the same line, appended twice
    EXPECT_EQ(lines.find(L'\0'), std::wstring::npos);
    // Both names are checked because the Wave encoder would turn out into out.wav.
    EXPECT_FALSE(FileExists(folder + L"out.wav"));
    EXPECT_FALSE(FileExists(folder + L"out"));
}

TEST_F(TrakmillTest, BadCommandLinesAndCommandFiles)
{
    // Code 1 means no arguments at all. Code 2 covers a command file that is absent, empty or
    // names a source but no target, as against 3 for a source that cannot be read.
    EXPECT_EQ(Run(L""), 1);
    EXPECT_EQ(Run(L"-zocmd=\"" + folder + L"absent\""), 2);
    EXPECT_EQ(RunCommand(L""), 2);
    EXPECT_EQ(RunCommand(L" -infile=\"a\" "), 2);
}

} // namespace
