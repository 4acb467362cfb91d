/*
 * Answers questions about the running process through Win32 calls and returns the answers as
 * toolkit strings, lists or flags. The folder lookups build on GetModulePath, and an empty string
 * passes up through them as the sign of failure. The command-line functions have an overload that
 * takes the text, to which the plain one passes the process's own line. The version tests share
 * AtLeast but ask two different system functions. The message pump keeps its state in the caller's
 * quit flag, which code run by a dispatched message may set as well.
 */
#include "xtoolkit/xenv.h"

#include <cwchar>
#include <vector>

#include "xtoolkit/xpath.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

HMODULE GetOwnModuleHandle()
{
    // The linker places this symbol at the start of the image it builds, and a module handle is
    // the address where that image is loaded.
    return reinterpret_cast<HMODULE>(&__ImageBase);
}

XString GetModulePath(HMODULE module)
{
    // Longer than any path the system hands out (32,767 characters).
    const DWORD maxUnits = 64000;
    std::vector<wchar_t> buffer;
    // The size doubles from 1000 to 64000, seven tries at the most.
    for (DWORD size = 1000; size <= maxUnits; size *= 2) {
        buffer.assign(size, L'\0');
        const DWORD n = GetModuleFileNameW(module, buffer.data(), size);
        if (n == 0)
            return XString();
        if (n < size) {
            const wchar_t* text = buffer.data();
            if (*text != L'"')
                return XString(text);
            // String positions count from 1 and Find gives 0 for no match, so quote - 1 is the
            // length of the text before the closing quote.
            XString path(text + 1);
            const int quote = path.Find(L'"');
            if (quote != 0)
                path.SetLength(quote - 1);
            return path;
        }
        // A full buffer means the path was cut.
    }
    return XString();
}

XString GetModuleFolder(HMODULE module)
{
    const XString path = GetModulePath(module);
    if (path.IsEmpty())
        return XString();
    return XPath::GetFolder(path);
}

XString GetModuleFolderFile(const wchar_t* name)
{
    XString path = GetModuleFolder(nullptr);
    if (path.IsEmpty())
        return path;
    XPath::Append(path, name ? name : L"");
    return path;
}

XNameValueList GetCommandLineOptions()
{
    return GetCommandLineOptions(GetCommandLineW());
}

XNameValueList GetCommandLineOptions(const wchar_t* commandLine)
{
    XNameValueList options;
    if (!commandLine)
        return options;
    int start = 1;
    if (commandLine[0] == L'"') {
        const wchar_t* close = std::wcschr(commandLine + 1, L'"');
        if (!close)
            return options;  // all program name
        // The start position counts from 1: in "a.exe" /x the closing quote has index 6, so start
        // is 8, the blank after it.
        start = static_cast<int>(close - commandLine) + 2;
        if (close[1] == L'\0')
            return options;
    }
    options.Parse(commandLine, start);
    return options;
}

XString GetCommandLineArgs()
{
    return GetCommandLineArgs(GetCommandLineW());
}

XString GetCommandLineArgs(const wchar_t* commandLine)
{
    const XString line(commandLine);
    XString args;
    if (line.GetAt(1) == L'"') {
        const int close = line.Find(L'"', 2);
        if (close != 0)
            args = line.Mid(close + 1);
    } else {
        // An unquoted program name ends at the first blank; without a blank there are no arguments
        // and the result stays empty.
        const int space = line.Find(L' ');
        if (space != 0)
            args = line.Mid(space + 1);
    }
    args.TrimRight();
    args.TrimLeft();
    return args;
}

namespace {

// Fills the version to compare against; returns the greater-or-equal condition on every part in the mask.
ULONGLONG AtLeast(OSVERSIONINFOEXW& info, DWORD major, DWORD minor, DWORD build, WORD servicePackMajor, DWORD mask)
{
    info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.dwBuildNumber = build;
    info.wServicePackMajor = servicePackMajor;
    // The system compares the parts in order of weight, so the minor version matters only when the
    // major ones are equal: 10.0 passes a test for 6.1.
    ULONGLONG condition = 0;
    for (DWORD part : {VER_MAJORVERSION, VER_MINORVERSION, VER_BUILDNUMBER, VER_SERVICEPACKMAJOR}) {
        if (mask & part)
            condition = VerSetConditionMask(condition, part, VER_GREATER_EQUAL);
    }
    return condition;
}

}  // namespace

bool IsOSVersionAtLeast(DWORD major, DWORD minor, WORD servicePackMajor)
{
    const DWORD mask = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    OSVERSIONINFOEXW info;
    const ULONGLONG condition = AtLeast(info, major, minor, 0, servicePackMajor, mask);
    return VerifyVersionInfoW(&info, mask, condition) != FALSE;
}

bool IsOSBuildAtLeast(DWORD major, DWORD minor, DWORD build, WORD servicePackMajor)
{
    const DWORD mask = VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER | VER_SERVICEPACKMAJOR;
    OSVERSIONINFOEXW info;
    const ULONGLONG condition = AtLeast(info, major, minor, build, servicePackMajor, mask);
    return CallRtlVerifyVersionInfo(&info, mask, condition);
}

bool CallRtlVerifyVersionInfo(OSVERSIONINFOEXW* info, ULONG typeMask, ULONGLONG conditionMask)
{
    typedef LONG(WINAPI * VerifyFn)(OSVERSIONINFOEXW*, ULONG, ULONGLONG);
    HMODULE ntdll = nullptr;
    // The flag leaves the module's reference count alone, so the handle must not be freed.
    if (!info || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"ntdll.dll", &ntdll))
        return false;
    const VerifyFn verify =
        reinterpret_cast<VerifyFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlVerifyVersionInfo")));
    return verify && verify(info, typeMask, conditionMask) == 0;
}

bool IsWin7OrLater()
{
    return IsOSVersionAtLeast(6, 1, 0);
}

bool IsWin11OrLater()
{
    // The version is still 10.0 here, so the build number has to decide.
    return IsOSBuildAtLeast(10, 0, 22000, 0);
}

bool IsMinimumOSVersion()
{
    return true;
}

namespace {

void Deliver(MSG& msg, HWND dialog)
{
    // The window is tested for each message, as an earlier one may have destroyed it. When
    // IsDialogMessageW returns true it has already processed the message, and going on would
    // deliver it twice.
    if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

}  // namespace

bool PumpMessage(bool& quit, bool wait, HWND dialog)
{
    if (quit)
        return false;
    MSG msg;
    if (wait) {
        const BOOL result = GetMessageW(&msg, nullptr, 0, 0);
        // 0 stands for WM_QUIT and -1 for a failed wait. Ending on both keeps RunMessageLoop from
        // spinning on an error.
        if (result == 0 || result == -1) {
            quit = true;
            return false;
        }
        Deliver(msg, dialog);
        return !quit;
    }
    // Stops at WM_QUIT: a window that is still invalid would otherwise keep WM_PAINT coming for ever.
    while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            break;
        }
        Deliver(msg, dialog);
    }
    return !quit;
}

void RunMessageLoop(bool& quit)
{
    while (PumpMessage(quit, true, nullptr)) {
    }
}

XString QuoteText(const wchar_t* text)
{
    XString quoted(L"\"");
    if (text)
        quoted += text;
    quoted += L"\"";
    return quoted;
}
