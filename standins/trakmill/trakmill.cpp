// Trakmill stand-in: runs one conversion described by a command file.
//
//   Trakmill.exe -zocmd="<command file>"
//
// The command file is UTF-16LE (a byte-order mark is skipped) holding options, each a blank, the option,
// "=" and the value in double quotes, then a blank and the encoder's settings:
//
//    -infile="<source>" -outfile="<target>" -convert_to="<encoder>" [-tmpfolder="<folder>"]
//    [-errorfile="<error file>"] <settings>
//
// The stand-in copies the source's bytes to the target. A target without an extension gets the one the
// encoder plug-in of that name (encoder\<name>.dll beside this program) declares. Every failure is
// reported on standard error and, when an error file is given, appended to it as one UTF-16LE line
// ended by CR LF.
//
// Exit codes: 0 converted, 1 bad command line, 2 command file unusable, 3 source unreadable,
// 4 target not written.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "automation/codechost.h"
#include "standins/filehandle.h"
#include "xtoolkit/xpath.h"

namespace {

enum ExitCode { Converted = 0, BadUsage = 1, BadCommandFile = 2, SourceUnreadable = 3, TargetNotWritten = 4 };

struct Command {
    std::wstring infile;
    std::wstring outfile;
    std::wstring convertTo;
    std::wstring tmpFolder;
    std::wstring errorFile;
    std::wstring settings;
};

bool ReadFileBytes(const std::wstring& path, std::vector<char>& bytes, DWORD& error)
{
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        error = GetLastError();
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF) {
        error = GetLastError() ? GetLastError() : ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes.resize(size_t(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr) || got == 0) {
            error = GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
            return false;
        }
        done += got;
    }
    return true;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<char>& bytes, DWORD& error)
{
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        error = GetLastError();
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr) ||
            written == 0) {
            error = GetLastError();
            return false;
        }
        done += written;
    }
    return true;
}

// Writes the line to standard error and appends it to the error file, when there is one.
void ReportError(const Command& command, const std::wstring& message)
{
    std::fwprintf(stderr, L"%ls\n", message.c_str());
    if (command.errorFile.empty())
        return;
    Handle file(CreateFileW(command.errorFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return;
    const std::wstring line = message + L"\r\n";
    DWORD written = 0;
    WriteFile(file.get(), line.data(), DWORD(line.size() * sizeof(wchar_t)), &written, nullptr);
}

std::wstring WithErrorCode(const std::wstring& text, DWORD error)
{
    return text + L" (win:" + std::to_wstring(error) + L")";
}

// The options in their order, then the settings after one blank. An option that is not one of ours, or
// a value without its closing quote, starts the settings.
Command ParseCommand(const std::wstring& text)
{
    static const wchar_t* const names[] = {L"infile", L"outfile", L"convert_to", L"tmpfolder", L"errorfile"};
    Command command;
    std::wstring* fields[] = {&command.infile, &command.outfile, &command.convertTo, &command.tmpFolder,
                              &command.errorFile};
    size_t p = 0;
    for (;;) {
        if (text.compare(p, 2, L" -") != 0)
            break;
        const size_t eq = text.find(L"=\"", p + 2);
        if (eq == std::wstring::npos)
            break;
        const std::wstring name = text.substr(p + 2, eq - p - 2);
        const size_t close = text.find(L'"', eq + 2);
        int which = -1;
        for (int i = 0; i < 5; ++i) {
            if (name == names[i])
                which = i;
        }
        if (which < 0 || close == std::wstring::npos)
            break;
        *fields[which] = text.substr(eq + 2, close - eq - 2);
        p = close + 1;
    }
    if (p < text.size() && text[p] == L' ')
        ++p;
    command.settings = text.substr(p);
    return command;
}

std::wstring CommandFileOption(int argc, wchar_t** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg.compare(0, 7, L"-zocmd=") == 0)
            return arg.substr(7);
    }
    return std::wstring();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring commandPath = CommandFileOption(argc, argv);
    if (commandPath.empty()) {
        std::fwprintf(stderr, L"usage: Trakmill.exe -zocmd=\"<command file>\"\n");
        return BadUsage;
    }

    std::vector<char> raw;
    DWORD error = 0;
    if (!ReadFileBytes(commandPath, raw, error)) {
        std::fwprintf(stderr, L"%ls\n", WithErrorCode(L"Cannot read the command file " + commandPath, error).c_str());
        return BadCommandFile;
    }
    std::wstring text(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / 2);
    if (!text.empty() && text[0] == 0xFEFF)
        text.erase(0, 1);
    const Command command = ParseCommand(text);
    if (command.infile.empty() || command.outfile.empty()) {
        ReportError(command, L"The command file " + commandPath + L" names no source or no target");
        return BadCommandFile;
    }

    std::vector<char> bytes;
    if (!ReadFileBytes(command.infile, bytes, error)) {
        ReportError(command, WithErrorCode(L"Cannot read " + command.infile, error));
        return SourceUnreadable;
    }

    std::wstring target = command.outfile;
    if (XPath::GetExtension(target.c_str()) == L".") {
        const XString extension =
            clZoCodecHandler::GetEncoderExtension(command.convertTo.c_str(), GetModuleHandleW(nullptr));
        target += extension.GetBuffer();
    }
    if (!WriteFileBytes(target, bytes, error)) {
        ReportError(command, WithErrorCode(L"Cannot write " + target, error));
        return TargetNotWritten;
    }
    std::fwprintf(stdout, L"Converted %ls to %ls (%ls)\n", command.infile.c_str(), target.c_str(),
                  command.convertTo.c_str());
    return Converted;
}
