// Child program of the worker-process tests. Runs its arguments as commands, in order:
//   hello          write "hello from the worker\n" to standard output
//   echo           copy standard input to standard output until its end
//   say TEXT       write TEXT and "\n" to standard output
//   sayerr TEXT    write TEXT and "\n" to standard error
//   sleep MS       sleep MS milliseconds (the end of the input is not looked at meanwhile)
//   argv           write how the C run-time and CommandLineToArgvW split the command line, then stop:
//                  for each split the item count, "\n", then every item in UTF-8 followed by a NUL
//   reset VALUE    ResetEvent on the handle of that decimal value, had the child inherited it
//   probe          stop with an exit code of the usable standard handles: 1 input, 2 output, 4 error
//   exit CODE      stop with CODE
// Stops with exit code 0 after the last command, 3 on a bad command, 4 when a write fails.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "tests/helpers/childfiles.h"

extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                      int* startInfo);

namespace {

bool WriteText(HANDLE handle, const std::string& text)
{
    return childfiles::WriteAll(handle, text.data(), text.size());
}

std::string Utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::string Split(int count, wchar_t** items)
{
    std::string out = std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        out += Utf8(items[i]);
        out += '\0';
    }
    return out;
}

bool Usable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 3;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    for (int i = 1; i < argc; ++i) {
        const std::wstring cmd = argv[i];
        const wchar_t* arg = i + 1 < argc ? argv[i + 1] : nullptr;
        if (cmd == L"hello") {
            if (!WriteText(out, "hello from the worker\n"))
                return 4;
        } else if (cmd == L"echo") {
            char block[4096];
            DWORD got = 0;
            while (ReadFile(in, block, sizeof block, &got, nullptr) && got > 0) {
                if (!childfiles::WriteAll(out, block, got))
                    return 4;
            }
        } else if (cmd == L"say" || cmd == L"sayerr") {
            if (!arg)
                return 3;
            if (!WriteText(cmd == L"say" ? out : err, Utf8(arg) + "\n"))
                return 4;
            ++i;
        } else if (cmd == L"sleep") {
            if (!arg)
                return 3;
            Sleep(DWORD(wcstoul(arg, nullptr, 10)));
            ++i;
        } else if (cmd == L"argv") {
            int crtCount = 0;
            wchar_t** crtItems = nullptr;
            wchar_t** environment = nullptr;
            int startInfo = 0;
            if (__wgetmainargs(&crtCount, &crtItems, &environment, 0, &startInfo) < 0)
                return 3;
            return WriteText(out, Split(crtCount, crtItems) + Split(argc, argv)) ? 0 : 4;
        } else if (cmd == L"reset") {
            if (!arg)
                return 3;
            ResetEvent(HANDLE(uintptr_t(wcstoull(arg, nullptr, 10))));
            ++i;
        } else if (cmd == L"probe") {
            return (Usable(STD_INPUT_HANDLE) ? 1 : 0) | (Usable(STD_OUTPUT_HANDLE) ? 2 : 0) |
                   (Usable(STD_ERROR_HANDLE) ? 4 : 0);
        } else if (cmd == L"exit") {
            return arg ? int(wcstol(arg, nullptr, 10)) : 0;
        } else {
            return 3;
        }
    }
    LocalFree(argv);
    return 0;
}
