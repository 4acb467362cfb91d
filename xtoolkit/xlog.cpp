/*
 * Builds each log line as one string and passes it to a caller's handle in a single write. Write
 * takes the lock and keeps the shared indentation and line-ended flag in step with the nesting
 * markers. Error and Info go through it for the prefixed line, then write the bare line
 * themselves. These three restore the last-error code, so callers may log between a failed call
 * and GetLastError.
 */
#include "xtoolkit/xlog.h"

#include <cstring>
#include <cwchar>

#include <objbase.h>

#include "xtoolkit/xsync.h"

// Both pointers are constant-initialised, so Error and Info can be called before g_state exists.
const wchar_t* const XLog::ErrorPrefix = L"*** Error: ";
const wchar_t* const XLog::InfoPrefix = L"*** Information: ";

namespace {

// Constant-initialised, so it is valid before any constructor of the module has run.
bool g_stateAlive = false;

struct LogState {
    XMutex mutex;
    XString indentation;
    bool lineEnded;

    // The flag is set after the members are built and cleared before they are destroyed, so Write
    // never locks a dead mutex.
    LogState() : mutex(nullptr), lineEnded(false) { g_stateAlive = true; }
    ~LogState() { g_stateAlive = false; }
};

// Built before, and so destroyed after, every other static object of the module, which may log from
// their constructors and destructors.
__attribute__((init_priority(101))) LogState g_state;

bool StartsWith(const wchar_t* text, const wchar_t* marker)
{
    // wcsncmp stops at the end of a shorter text, so no length check is needed.
    return std::wcsncmp(text, marker, std::wcslen(marker)) == 0;
}

}  // namespace

void XLog::Write(const wchar_t* message, const XLog* log, const char* context, bool endLine, const wchar_t* prefix)
{
    const DWORD lastError = GetLastError();
    if (!message)
        message = L"";
    if (!g_stateAlive) {
        // Outside the module's lifetime there is neither lock nor indentation; the line itself still goes.
        if (log)
            WriteHandle(log->main, FormatLine(prefix, message, context, endLine));
        SetLastError(lastError);
        return;
    }
    {
        XMutexLock lock(g_state.mutex);
        XString& indentation = g_state.indentation;
        // Closing markers act before the line is formed and opening ones after it, so both marker
        // lines of a block share a column: "->->a", "b", "<-<-a" get 0, 2 and 0 spaces.
        if (StartsWith(message, L"<-<-")) {
            indentation.DeleteChar(XString::Last);
            indentation.DeleteChar(XString::Last);
        }
        // An explicit prefix replaces the indentation; the continuation of an unfinished line gets
        // neither.
        const wchar_t* first = prefix ? prefix : g_state.lineEnded ? indentation.GetBuffer() : L"";
        if (log)
            WriteHandle(log->main, FormatLine(first, message, context, endLine));
        if (StartsWith(message, L"->->"))
            indentation += L"  ";
        g_state.lineEnded = endLine;
    }
    SetLastError(lastError);
}

namespace {

// The prefixed line under the lock, then the plain line to the handle for that kind of line.
void WritePrefixedAndPlain(const wchar_t* message, const XLog* log, const char* context, const wchar_t* prefix,
                           HANDLE plain)
{
    XLog::Write(message, log, context, true, prefix);
    const DWORD lastError = GetLastError();
    XLog::WriteHandle(plain, XLog::FormatLine(nullptr, message, context, true));
    SetLastError(lastError);
}

}  // namespace

void XLog::Error(const wchar_t* message, const XLog* log, const char* context)
{
    WritePrefixedAndPlain(message, log, context, ErrorPrefix, log ? log->error : nullptr);
}

void XLog::Info(const wchar_t* message, const XLog* log, const char* context)
{
    WritePrefixedAndPlain(message, log, context, InfoPrefix, log ? log->info : nullptr);
}

XString XLog::FormatLine(const wchar_t* first, const wchar_t* message, const char* context, bool endLine)
{
    XString line(first);
    if (message)
        line += message;
    if (endLine) {
        if (context && *context) {
            line += L"  [";
            line += XString(context, false);
            line += L"]";
        }
        line += L"\r\n";
    }
    return line;
}

void XLog::WriteHandle(HANDLE handle, const wchar_t* text)
{
    if (!handle || handle == INVALID_HANDLE_VALUE || !text)
        return;
    const size_t units = std::wcslen(text);
    if (units == 0)
        return;
    DWORD written = 0;
    // The length is in bytes: "abc" goes out as 6.
    WriteFile(handle, text, static_cast<DWORD>(units * sizeof(wchar_t)), &written, nullptr);
}

void XLog::Trace(const wchar_t* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    XString text;
    text.FormatV(format, args);
    va_end(args);
    OutputDebugStringW(text);
}

void CreateGuid(unsigned char out[16])
{
    GUID guid = {};
    CoCreateGuid(&guid);
    std::memcpy(out, &guid, sizeof(guid));
}

XString CreateGuidText()
{
    unsigned char bytes[16];
    CreateGuid(bytes);
    // The first field is little-endian in memory, so a GUID starting 12345678 gives text starting
    // 78563412.
    return XString(bytes, 16);
}
