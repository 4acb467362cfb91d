// Child program that the tag-request tests install as Quillpeek.exe. Started as
//   Quillpeek.exe  --<Request>="<request file>"
// it does what these environment variables ask, in this order, and ends with exit code 0:
//   QUILLPEEK_CHILD_PID=PATH       write its process id (decimal ASCII) to PATH
//   QUILLPEEK_CHILD_CMDLINE=PATH   append the process's command line and CR LF (UTF-16LE) to PATH
//   QUILLPEEK_CHILD_REQUEST=PATH   write the request file's bytes to PATH
//   QUILLPEEK_CHILD_SLEEP=MS       sleep MS milliseconds
//   QUILLPEEK_CHILD_REPLY=PATH     replace the request file's contents by PATH's bytes
// The request file is opened with read and write sharing: the component keeps it open.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/helpers/childfiles.h"

namespace {

using namespace childfiles;

// The text between the double quotes after the first "=\"".
std::wstring RequestPath(const std::wstring& commandLine)
{
    size_t start = commandLine.find(L"=\"");
    if (start == std::wstring::npos)
        return std::wstring();
    start += 2;
    size_t end = commandLine.find(L'"', start);
    return end == std::wstring::npos ? std::wstring() : commandLine.substr(start, end - start);
}

} // namespace

int main()
{
    const std::wstring commandLine = GetCommandLineW();
    const std::wstring request = RequestPath(commandLine);

    std::wstring path = Env(L"QUILLPEEK_CHILD_PID");
    if (!path.empty()) {
        const std::string pid = std::to_string(GetCurrentProcessId());
        Rewrite(path, pid.data(), pid.size());
    }
    path = Env(L"QUILLPEEK_CHILD_CMDLINE");
    if (!path.empty()) {
        const std::wstring line = commandLine + L"\r\n";
        Append(path, line.data(), line.size() * sizeof(wchar_t));
    }
    path = Env(L"QUILLPEEK_CHILD_REQUEST");
    if (!path.empty()) {
        const std::vector<char> bytes = ReadBytes(request);
        Rewrite(path, bytes.data(), bytes.size());
    }
    const std::wstring sleep = Env(L"QUILLPEEK_CHILD_SLEEP");
    if (!sleep.empty())
        Sleep(DWORD(wcstoul(sleep.c_str(), nullptr, 10)));
    path = Env(L"QUILLPEEK_CHILD_REPLY");
    if (!path.empty()) {
        const std::vector<char> reply = ReadBytes(path);
        HANDLE file = OpenShared(request, GENERIC_WRITE, OPEN_EXISTING);
        if (file != INVALID_HANDLE_VALUE) {
            WriteAll(file, reply.data(), reply.size());
            SetEndOfFile(file);
            CloseHandle(file);
        }
    }
    return 0;
}
