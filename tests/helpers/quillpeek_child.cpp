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

namespace {

std::wstring Env(const wchar_t* name)
{
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

bool WriteAll(HANDLE handle, const void* data, size_t count)
{
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        DWORD written = 0;
        DWORD piece = count > 65536 ? 65536 : DWORD(count);
        if (!WriteFile(handle, p, piece, &written, nullptr) || written == 0)
            return false;
        p += written;
        count -= written;
    }
    return true;
}

HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::vector<char> ReadBytes(const std::wstring& path)
{
    std::vector<char> bytes;
    HANDLE file = OpenShared(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), block, block + got);
    CloseHandle(file);
    return bytes;
}

void WriteBytes(const std::wstring& path, const void* data, size_t count, DWORD disposition)
{
    HANDLE file = OpenShared(path, disposition == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE, disposition);
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteAll(file, data, count);
    CloseHandle(file);
}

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
        WriteBytes(path, pid.data(), pid.size(), CREATE_ALWAYS);
    }
    path = Env(L"QUILLPEEK_CHILD_CMDLINE");
    if (!path.empty()) {
        const std::wstring line = commandLine + L"\r\n";
        WriteBytes(path, line.data(), line.size() * sizeof(wchar_t), OPEN_ALWAYS);
    }
    path = Env(L"QUILLPEEK_CHILD_REQUEST");
    if (!path.empty()) {
        const std::vector<char> bytes = ReadBytes(request);
        WriteBytes(path, bytes.data(), bytes.size(), CREATE_ALWAYS);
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
