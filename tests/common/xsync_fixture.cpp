/*
 * Starts child programs, collects their exit codes, and makes temporary paths and file bytes for
 * the tests. StartProgram hands an owned process handle to FinishProgram, which waits and closes
 * it; RunSyncChild joins the two.
 */
#include "tests/common/xsync_fixture.h"

#include <vector>

#include "tests/common/testpaths.h"

std::wstring SyncChildPath()
{
    return TestExeFolder() + L"xsync_child.exe";
}

HANDLE StartProgram(const std::wstring& program, const std::wstring& commandLine)
{
    // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

int FinishProgram(HANDLE process)
{
    // A failed start arrives here as null, so RunSyncChild gives -1 for it too.
    if (!process)
        return -1;
    int code = -1;
    DWORD exitCode = 0;
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exitCode))
        code = static_cast<int>(exitCode);
    CloseHandle(process);
    return code;
}

int RunSyncChild(const std::wstring& args)
{
    const std::wstring program = SyncChildPath();
    // The quoted path becomes the child's argument 0, keeping a path with spaces whole.
    return FinishProgram(StartProgram(program, L"\"" + program + L"\" " + args));
}

std::wstring SyncTempPath(const std::wstring& prefix)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, n) + UniqueName(prefix);
}

std::wstring SyncTempFolder(const std::wstring& name)
{
    std::wstring folder = SyncTempPath(name) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}


std::string Utf16Bytes(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t ch : text) {
        // Low byte first: 0x20AC becomes AC 20.
        bytes.push_back(static_cast<char>(ch & 0xFF));
        bytes.push_back(static_cast<char>((ch >> 8) & 0xFF));
    }
    return bytes;
}
