#include "xtoolkit/xprocess.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/common/testpaths.h"

namespace {

const uint32_t NoWindow = CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS;

std::wstring ChildPath()
{
    return TestExeFolder() + L"proc_child.exe";
}

// A fresh folder with a blank in its name under the temporary folder, removed with its files afterwards.
class XProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        static LONG counter = 0;
        m_folder = std::wstring(temp) + L"xprocess test " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(InterlockedIncrement(&counter)) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
    }
    void TearDown() override
    {
        for (const std::wstring& file : m_files)
            WaitUntilDeleted(file);
        RemoveDirectoryW(m_folder.c_str());
    }
    std::wstring File(const wchar_t* name)
    {
        m_files.push_back(m_folder + name);
        return m_files.back();
    }
    // Deletes the file, retrying while a child still holds it (at most about 15 s).
    static bool WaitUntilDeleted(const std::wstring& path)
    {
        for (int i = 0; i < 1500; ++i) {
            if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
                return true;
            Sleep(10);
        }
        return false;
    }
    // Waits until the child has created the file; then whether it is still held open.
    static bool IsHeldOnceCreated(const std::wstring& path)
    {
        for (int i = 0; i < 1500; ++i) {
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                return false;
            }
            if (GetLastError() == ERROR_SHARING_VIOLATION)
                return true;
            Sleep(10);
        }
        return false;
    }
    static std::wstring ReadUtf16(const std::wstring& path)
    {
        std::wstring text;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return L"<missing>";
        wchar_t buffer[1024];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0)
            text.append(buffer, got / sizeof(wchar_t));
        CloseHandle(h);
        return text;
    }

    std::wstring m_folder;
    std::vector<std::wstring> m_files;
};

TEST_F(XProcessTest, CommandLineIsTheQuotedExecutableABlankAndTheArguments)
{
    // The executable's path has blanks in folder and name.
    std::wstring exe = File(L"proc child.exe");
    ASSERT_TRUE(CopyFileW(ChildPath().c_str(), exe.c_str(), FALSE));
    std::wstring out = File(L"command line.txt");
    std::wstring args = L"cmdline \"" + out + L"\"  sleep  1";
    ASSERT_TRUE(RunProcess(exe.c_str(), args.c_str(), true, 10000, false, NoWindow, true));
    EXPECT_EQ(L"\"" + exe + L"\" " + args, ReadUtf16(out));
}

// The waits, with wide time bounds (a process start costs about 80 ms here, and the tick is 16 ms): a
// time-out ends no earlier than it and well before 3 s; waiting ends when the child does.
TEST_F(XProcessTest, WaitsAndTimeOuts)
{
    enum After { Wrote, Held, Gone };
    struct Case {
        const char* name;
        const wchar_t* commands;  // "%s" is the file's path
        bool wait;
        uint32_t timeoutMs;
        bool terminate;
        bool result;
        DWORD atLeastMs;
        DWORD belowMs;
        After after;
    } cases[] = {
        {"ends within the time-out", L"sleep 300 cmdline \"%s\"", true, 10000, true, true, 250, 5000, Wrote},
        {"time-out 0 waits without limit", L"sleep 300 cmdline \"%s\"", true, 0, false, true, 250, 5000, Wrote},
        {"without wait", L"hold \"%s\" sleep 2000", false, 0, false, true, 0, 1500, Held},
        {"time-out, terminated", L"hold \"%s\" sleep 60000", true, 1000, true, false, 950, 3000, Gone},
        {"time-out, left running", L"hold \"%s\" sleep 2000", true, 300, false, false, 250, 1500, Held},
    };
    for (const Case& c : cases) {
        // A case that ends its child on the time-out shows the child gone only once the child holds its
        // file. Under load a child may not get that far before a short time-out: such a run shows
        // nothing, and the case runs again with the time-out doubled (its bounds moved along).
        for (uint32_t timeoutMs = c.timeoutMs;; timeoutMs *= 2) {
            const DWORD later = timeoutMs - c.timeoutMs;
            std::wstring file = File(L"case.txt");
            std::wstring args = c.commands;
            args.replace(args.find(L"%s"), 2, file);
            ULONGLONG start = GetTickCount64();
            EXPECT_EQ(RunProcess(ChildPath().c_str(), args.c_str(), c.wait, timeoutMs, false, NoWindow, c.terminate),
                      c.result)
                << c.name;
            ULONGLONG elapsed = GetTickCount64() - start;
            EXPECT_GE(elapsed, c.atLeastMs + later) << c.name;
            EXPECT_LT(elapsed, c.belowMs + later) << c.name;
            if (c.after == Gone && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
                GetLastError() == ERROR_FILE_NOT_FOUND && timeoutMs < 16 * c.timeoutMs)
                continue;
            switch (c.after) {
            case Wrote:  // the child wrote its file before it ended
                EXPECT_NE(L"<missing>", ReadUtf16(file)) << c.name;
                break;
            case Held:  // still running
                EXPECT_TRUE(IsHeldOnceCreated(file)) << c.name;
                break;
            case Gone:  // ended before the call returned, so its file can be deleted at once
                EXPECT_TRUE(DeleteFileW(file.c_str())) << c.name << " " << GetLastError();
                break;
            }
            EXPECT_TRUE(WaitUntilDeleted(file)) << c.name;
            break;
        }
    }
}

TEST_F(XProcessTest, MissingExecutableFailsWithTheCreateError)
{
    std::wstring exe = m_folder + L"no such program.exe";
    SetLastError(0);
    EXPECT_FALSE(RunProcess(exe.c_str(), L"x", true, 1000, false, NoWindow, true));
    DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
}

TEST_F(XProcessTest, RunCommandLineTakesTheLineAsGiven)
{
    std::wstring out = File(L"line.txt");
    std::wstring line = L"\"" + ChildPath() + L"\" cmdline \"" + out + L"\"";
    EXPECT_TRUE(RunCommandLine(line.c_str(), true, 10000, false, NoWindow, true));
    EXPECT_EQ(line, ReadUtf16(out));
    EXPECT_FALSE(RunCommandLine(L"", true, 1000, false, NoWindow, true));
}

}  // namespace
