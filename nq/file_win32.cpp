/*
 * Carries out file work on one Windows handle whose file position is shared by reading, writing,
 * seeking and resizing. Every way of opening ends in the wide-character open, which checks the
 * path, drops the previous handle and stores the new one. A closed file is refused in two ways:
 * read, write and getPosition report a file_access_error, while the operations that go through
 * requireOpen report a bug_check. System calls that can throw clear the last error first, so a
 * stale code is never turned into an exception.
 */
#include "nq/file_win32.h"

#include <algorithm>

#include "nq/encoding.h"
#include "nq/net/filehttp.h"
#include "nq/net/url.h"
#include "nq/threads.h"

namespace Nq {

namespace {

// read, write and getPosition leave a closed handle to Windows in principle; INVALID_HANDLE_VALUE is
// also the process's own pseudo-handle, so the refusal is made here, with the error Windows gives.
void refuseClosed(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        win32ErrorToException(ERROR_INVALID_HANDLE);
}

} // namespace

std::wstring windowsPath(const std::string& path)
{
    return toUtf16Strict(path);
}

const std::wstring& windowsPath(const std::wstring& path)
{
    // CreateFileW stops at the first NUL, so a path of "a.txt", NUL, "b" would otherwise open
    // a.txt.
    if (path.find(L'\0') != std::wstring::npos)
        throwDefault<invalid_input>();
    return path;
}

size_t fileInOutImpl_win32::read(void* buffer, size_t length)
{
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // A request for 40 MiB runs as pieces of 16, 16 and 8 MiB. A short piece does not end the
    // loop, only one of 0 bytes does. With length 0 neither the aborter nor the handle is looked
    // at.
    while (done < length) {
        checkAbort();
        refuseClosed(handle);
        // The minimum is taken in size_t before narrowing; where size_t has 64 bits, a length of 4
        // GiB cast directly would become 0.
        const DWORD piece = DWORD(std::min(length - done, maxIoPiece));
        DWORD got = 0;
        SetLastError(0);
        if (!ReadFile(handle, bytes + done, piece, &got, nullptr))
            throwLastError();
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void fileInOutImpl_win32::seek(uint64_t position)
{
    requireOpen();
    LARGE_INTEGER distance;
    distance.QuadPart = LONGLONG(position);
    SetLastError(0);
    // A position past the end is accepted and does not by itself lengthen the file.
    if (!SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN))
        throwLastError();
}

uint64_t fileInOutImpl_win32::getPosition()
{
    refuseClosed(handle);
    LARGE_INTEGER zero, position;
    // Moving by 0 from the current place changes nothing and yields the position.
    zero.QuadPart = 0;
    SetLastError(0);
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT))
        throwLastError();
    return uint64_t(position.QuadPart);
}

uint64_t fileInOutImpl_win32::getSize()
{
    requireOpen();
    LARGE_INTEGER size;
    SetLastError(0);
    if (!GetFileSizeEx(handle, &size))
        throwLastError();
    return uint64_t(size.QuadPart);
}

void fileInOutImpl_win32::setSize(uint64_t size)
{
    // SetEndOfFile cuts at the current position, so the position is moved there and put back. With
    // position 100 and size 40 the file ends at 40 and the position returns to 100.
    const uint64_t position = getPosition();
    seek(size);
    SetLastError(0);
    if (SetEndOfFile(handle)) {
        seek(position);
        return;
    }
    // Saved before seeking back, because seek resets the thread's last error.
    const DWORD code = GetLastError();
    try {
        seek(position);
    } catch (...) {
        // The failure of SetEndOfFile is the one to report.
    }
    win32ErrorToException(code);
}

void fileInOutImpl_win32::write(const void* buffer, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        checkAbort();
        refuseClosed(handle);
        const DWORD piece = DWORD(std::min(length, maxIoPiece));
        DWORD written = 0;
        SetLastError(0);
        if (!WriteFile(handle, bytes, piece, &written, nullptr))
            throwLastError();
        // A success that wrote nothing would leave length unchanged and repeat the loop forever.
        if (written == 0)
            throwDefault<file_access_error>();
        bytes += written;
        length -= written;
    }
}

void fileInOutImpl_win32::open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // The conversion finishes before the other overload closes anything, so bad UTF-8 leaves the
    // current file open.
    open(windowsPath(path), access, share, disposition, flags);
}

void fileInOutImpl_win32::open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    // The pointer stays valid through the call because windowsPath returns a reference to path
    // itself, not a copy.
    const wchar_t* name = windowsPath(path).c_str();
    // The old handle must go before the assignment below overwrites it, or it would leak. If
    // CreateFileW then fails, handle holds INVALID_HANDLE_VALUE, which is the closed state.
    close();
    SetLastError(0);
    handle = CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throwLastError();
}

namespace {

// Without FILE_SHARE_DELETE, others cannot delete or rename the file while it is open here.
constexpr DWORD shareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD readWrite = GENERIC_READ | GENERIC_WRITE;

} // namespace

void fileInOutImpl_win32::openCreate(const std::string& path)
{
    open(path, readWrite, shareReadWrite, CREATE_ALWAYS, 0);
}

void fileInOutImpl_win32::openCreate(const std::wstring& path)
{
    open(path, readWrite, shareReadWrite, CREATE_ALWAYS, 0);
}

void fileInOutImpl_win32::openCreateNew(const std::string& path)
{
    // CREATE_NEW tests for the file and creates it in one step, so two callers cannot both succeed
    // on the same path.
    open(path, readWrite, shareReadWrite, CREATE_NEW, 0);
}

void fileInOutImpl_win32::openCreateNew(const std::wstring& path)
{
    open(path, readWrite, shareReadWrite, CREATE_NEW, 0);
}

void fileInOutImpl_win32::openRead(const std::string& path)
{
    open(path, GENERIC_READ, shareReadWrite, OPEN_EXISTING, 0);
}

void fileInOutImpl_win32::openRead(const std::wstring& path)
{
    open(path, GENERIC_READ, shareReadWrite, OPEN_EXISTING, 0);
}

void fileInOutImpl_win32::openWrite(const std::string& path)
{
    open(path, readWrite, shareReadWrite, OPEN_EXISTING, 0);
}

void fileInOutImpl_win32::openWrite(const std::wstring& path)
{
    open(path, readWrite, shareReadWrite, OPEN_EXISTING, 0);
}

void fileInOutImpl_win32::openWriteAlways(const std::string& path)
{
    // Existing content is kept and the position starts at 0, so a write replaces the first bytes;
    // to append, seek to getSize first.
    open(path, readWrite, shareReadWrite, OPEN_ALWAYS, 0);
}

void fileInOutImpl_win32::openWriteAlways(const std::wstring& path)
{
    open(path, readWrite, shareReadWrite, OPEN_ALWAYS, 0);
}

void fileInOutImpl_win32::close()
{
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        // Reset so that a second close, or the destructor, cannot close a handle value Windows has
        // since given to something else.
        handle = INVALID_HANDLE_VALUE;
    }
}

bool fileInOutImpl_win32::flush()
{
    requireOpen();
    // A failed flush is returned as false, not thrown; a closed file still throws in requireOpen.
    return FlushFileBuffers(handle) != 0;
}

fileInfo fileInOutImpl_win32::info()
{
    requireOpen();
    return getFileInfo(handle);
}

void fileInOutImpl_win32::requireOpen()
{
    checkAbort();
    if (handle == INVALID_HANDLE_VALUE)
        throwDefault<bug_check>();
}

std::shared_ptr<fileInOutImpl_win32> openFileRead(const std::string& path)
{
    // If openRead throws, the new object is released on the way out, so a returned pointer holds
    // an open file.
    auto file = std::make_shared<fileInOutImpl_win32>();
    file->openRead(path);
    return file;
}

std::shared_ptr<fileInOutImpl_win32> openFileRead(const std::wstring& path)
{
    auto file = std::make_shared<fileInOutImpl_win32>();
    file->openRead(path);
    return file;
}

std::shared_ptr<fileIn> openFileOrUrl(const std::string& pathOrUrl)
{
    if (isHttpUrl(pathOrUrl)) {
        auto resource = std::make_shared<fileHttp>();
        resource->open(pathOrUrl.c_str(), "GET");
        return resource;
    }
    return openFileRead(pathOrUrl);
}

} // namespace Nq
