/*
 * Turns Windows and C run-time error codes into file exceptions, fetches the system's wording for
 * a code, and fills one record from three kinds of Windows file data. The error value is read at
 * the moment of the call, so throwLastError and errnoToException belong directly after the call
 * that failed. getFileInfo joins the parts: it queries a handle, then throws or converts.
 */
#include "nq/errors.h"

#include <cerrno>

static_assert(ENOENT == 2 && EEXIST == 17 && ENOTEMPTY == 41, "the C run-time's errno values");

namespace Nq {

namespace {

uint64_t fileTimeValue(const FILETIME& time)
{
    // The cast comes first because shifting a 32-bit value by 32 is undefined; high 1 and low 5
    // give 0x100000005.
    return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The three Windows records share these field names.
template <class Record>
fileInfo fileInfoOf(const Record& data)
{
    fileInfo info;
    info.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isHidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    info.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    info.lastAccessTime = fileTimeValue(data.ftLastAccessTime);
    info.lastWriteTime = fileTimeValue(data.ftLastWriteTime);
    info.creationTime = fileTimeValue(data.ftCreationTime);
    return info;
}

bool isBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

} // namespace

void win32ErrorToException(uint32_t code)
{
    // No case needs a break, since throwDefault does not return.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        throwDefault<file_not_found>();
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        throwDefault<file_already_exists>();
    case ERROR_DIR_NOT_EMPTY:
        throwDefault<directory_not_empty>();
    default:
        throwDefault<file_access_error>();
    }
}

void throwLastError()
{
    win32ErrorToException(GetLastError());
}

void errnoToException()
{
    switch (errno) {
    case ENOENT:
        throwDefault<file_not_found>();
    case EEXIST:
        throwDefault<file_already_exists>();
    case ENOTEMPTY:
        throwDefault<directory_not_empty>();
    default:
        throwDefault<file_access_error>();
    }
}

bool systemErrorText(uint32_t code, std::wstring& text)
{
    enum { Capacity = 512 };
    wchar_t buffer[Capacity];
    // Without IGNORE_INSERTS a message that holds "%1" would be lost (or read missing arguments).
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   buffer, Capacity, nullptr);
    if (n == 0)
        return false;
    size_t length = 0;
    size_t kept = 0;  // length up to the last character that is not a blank
    // For "Access denied.\r\n" both line-end characters become spaces and kept stays at 14, so the
    // assignment below drops them; a line break inside the message stays as spaces.
    for (; length < Capacity && buffer[length]; ++length) {
        if (isBlank(buffer[length]))
            buffer[length] = L' ';
        else
            kept = length + 1;
    }
    text.assign(buffer, kept);
    return true;
}

fileInfo toFileInfo(const WIN32_FIND_DATAW& data)
{
    return fileInfoOf(data);
}

fileInfo toFileInfo(const WIN32_FILE_ATTRIBUTE_DATA& data)
{
    return fileInfoOf(data);
}

fileInfo toFileInfo(const BY_HANDLE_FILE_INFORMATION& data)
{
    return fileInfoOf(data);
}

fileInfo getFileInfo(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION data;
    // Cleared so that a failure which sets no code is not reported under an older one; 0 maps to
    // file_access_error.
    SetLastError(0);
    if (!GetFileInformationByHandle(handle, &data))
        throwLastError();
    return toFileInfo(data);
}

void debugBreak()
{
    // With no debugger to take it, the breakpoint exception would normally end the process.
    if (IsDebuggerPresent())
        DebugBreak();
}

} // namespace Nq
