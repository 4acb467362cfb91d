// Child program that the converter tests install as Trakmill.exe. Started as
//   Trakmill.exe -zocmd="<command file>"
// it does what these environment variables ask, in this order, and ends with exit code 0:
//   TRAKMILL_CHILD_CMDLINE=PATH     append the process's command line and CR LF (UTF-16LE) to PATH
//   TRAKMILL_CHILD_CMDFILE=PATH     append the command file's bytes, then CR LF (UTF-16LE), to PATH
//   TRAKMILL_CHILD_STDIO=PATH       write "<stdout file type> <stderr file type> <priority class>" (decimal
//                                   ASCII) to PATH
//   TRAKMILL_CHILD_ERRORBYTES=PATH  append PATH's bytes to the file named by the -errorfile option
//   TRAKMILL_CHILD_FLOOD=N          write N bytes to standard output and N to standard error
//   TRAKMILL_CHILD_SLEEP=MS         sleep MS milliseconds
//   TRAKMILL_CHILD_DONE=PATH        create PATH just before ending
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/helpers/childfiles.h"

namespace {

using namespace childfiles;

// The text between the option's double quotes; empty when the option is missing.
std::wstring QuotedOption(const std::wstring& text, const wchar_t* option)
{
    size_t start = text.find(option);
    if (start == std::wstring::npos)
        return std::wstring();
    start += wcslen(option);
    size_t end = text.find(L'"', start);
    return end == std::wstring::npos ? std::wstring() : text.substr(start, end - start);
}

} // namespace

int main()
{
    const std::wstring commandLine = GetCommandLineW();
    const std::wstring commandFile = QuotedOption(commandLine, L" -zocmd=\"");
    const std::vector<char> command = ReadBytes(commandFile);
    const wchar_t crlf[] = L"\r\n";

    std::wstring path = Env(L"TRAKMILL_CHILD_CMDLINE");
    if (!path.empty()) {
        Append(path, commandLine.data(), commandLine.size() * sizeof(wchar_t));
        Append(path, crlf, 4);
    }
    path = Env(L"TRAKMILL_CHILD_CMDFILE");
    if (!path.empty()) {
        Append(path, command.data(), command.size());
        Append(path, crlf, 4);
    }
    path = Env(L"TRAKMILL_CHILD_STDIO");
    if (!path.empty()) {
        const std::string text = std::to_string(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE))) + " " +
                                 std::to_string(GetFileType(GetStdHandle(STD_ERROR_HANDLE))) + " " +
                                 std::to_string(GetPriorityClass(GetCurrentProcess()));
        Append(path, text.data(), text.size());
    }
    path = Env(L"TRAKMILL_CHILD_ERRORBYTES");
    if (!path.empty()) {
        const std::wstring text(reinterpret_cast<const wchar_t*>(command.data()), command.size() / 2);
        const std::wstring errorFile = QuotedOption(text, L" -errorfile=\"");
        const std::vector<char> bytes = ReadBytes(path);
        if (!errorFile.empty())
            Append(errorFile, bytes.data(), bytes.size());
    }
    const std::wstring flood = Env(L"TRAKMILL_CHILD_FLOOD");
    if (!flood.empty()) {
        size_t total = size_t(wcstoull(flood.c_str(), nullptr, 10));
        std::vector<char> block(65536, 'x');
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        for (size_t done = 0; done < total; done += block.size()) {
            size_t n = total - done < block.size() ? total - done : block.size();
            if (!WriteAll(out, block.data(), n) || !WriteAll(err, block.data(), n))
                return 4;
        }
    }
    const std::wstring sleep = Env(L"TRAKMILL_CHILD_SLEEP");
    if (!sleep.empty())
        Sleep(DWORD(wcstoul(sleep.c_str(), nullptr, 10)));
    path = Env(L"TRAKMILL_CHILD_DONE");
    if (!path.empty())
        Append(path, "done", 4);
    return 0;
}
