// Child program for the pipe and process tests. Runs its arguments as a list of commands, in order:
//   out N / err N    write N pattern bytes (byte i is i % 251) to standard output / standard error
//   lines A B ...    write each word and CR LF as UTF-16LE to standard output (to the end of the arguments)
//   text A           write A as UTF-16LE without line end to standard output
//   flood            write to standard output without pause until the pipe breaks
//   wait NAME        wait (at most 30 s) until the named event is set
//   sleep MS         sleep MS milliseconds
//   cmdline PATH     write the process's command line as UTF-16LE to the file PATH
//   cwd PATH         write the process's current folder as UTF-16LE to the file PATH
//   hold PATH        create PATH without sharing and keep it open
//   exit CODE        end with CODE
// Stops with exit code 0 after the last command, 3 on a bad command, 4 when a write fails.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

bool WriteAll(HANDLE handle, const void* data, DWORD count)
{
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, p, count, &written, nullptr) || written == 0)
            return false;
        p += written;
        count -= written;
    }
    return true;
}

bool WritePattern(HANDLE handle, unsigned long long total)
{
    std::vector<unsigned char> block(65536);
    unsigned long long done = 0;
    while (done < total) {
        DWORD n = static_cast<DWORD>(total - done < block.size() ? total - done : block.size());
        for (DWORD i = 0; i < n; ++i)
            block[i] = static_cast<unsigned char>((done + i) % 251);
        if (!WriteAll(handle, block.data(), n))
            return false;
        done += n;
    }
    return true;
}

bool WriteWide(HANDLE handle, const wchar_t* text)
{
    return WriteAll(handle, text, static_cast<DWORD>(wcslen(text) * sizeof(wchar_t)));
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 3;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    for (int i = 1; i < argc; ++i) {
        const wchar_t* cmd = argv[i];
        const wchar_t* arg = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!wcscmp(cmd, L"out") || !wcscmp(cmd, L"err")) {
            if (!arg)
                return 3;
            if (!WritePattern(cmd[0] == L'o' ? out : err, wcstoull(arg, nullptr, 10)))
                return 4;
            ++i;
        } else if (!wcscmp(cmd, L"lines")) {
            for (++i; i < argc; ++i)
                if (!WriteWide(out, argv[i]) || !WriteWide(out, L"\r\n"))
                    return 4;
        } else if (!wcscmp(cmd, L"text")) {
            if (!arg)
                return 3;
            if (!WriteWide(out, arg))
                return 4;
            ++i;
        } else if (!wcscmp(cmd, L"flood")) {
            std::vector<unsigned char> block(65536, 0x5A);
            while (WriteAll(out, block.data(), static_cast<DWORD>(block.size()))) {
            }
            return 4;
        } else if (!wcscmp(cmd, L"wait")) {
            if (!arg)
                return 3;
            HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, arg);
            if (!event)
                return 3;
            WaitForSingleObject(event, 30000);
            CloseHandle(event);
            ++i;
        } else if (!wcscmp(cmd, L"sleep")) {
            if (!arg)
                return 3;
            Sleep(static_cast<DWORD>(wcstoul(arg, nullptr, 10)));
            ++i;
        } else if (!wcscmp(cmd, L"cmdline") || !wcscmp(cmd, L"cwd")) {
            if (!arg)
                return 3;
            wchar_t folder[MAX_PATH + 1] = {};
            if (cmd[1] == L'w' && !GetCurrentDirectoryW(MAX_PATH + 1, folder))
                return 4;
            // Written whole under a temporary name, then renamed: a reader never sees half of it.
            std::wstring part = std::wstring(arg) + L".part";
            HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return 4;
            bool ok = WriteWide(file, cmd[1] == L'w' ? folder : GetCommandLineW());
            CloseHandle(file);
            if (!ok || !MoveFileExW(part.c_str(), arg, MOVEFILE_REPLACE_EXISTING))
                return 4;
            ++i;
        } else if (!wcscmp(cmd, L"hold")) {
            if (!arg)
                return 3;
            // Deliberately never closed: the handle goes away with the process.
            if (CreateFileW(arg, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr) ==
                INVALID_HANDLE_VALUE)
                return 4;
            ++i;
        } else if (!wcscmp(cmd, L"exit")) {
            return arg ? static_cast<int>(wcstol(arg, nullptr, 10)) : 0;
        } else {
            return 3;
        }
    }
    LocalFree(argv);
    return 0;
}
