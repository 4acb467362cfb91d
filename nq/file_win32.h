// The local file: a fileInOut over one Windows file handle, and the library's opener of a file or an
// http(s) address for reading.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nq/errors.h"
#include "nq/streams.h"

namespace Nq {

// A path as Windows takes it. The UTF-8 form converts with toUtf16Strict; the UTF-16 form is the path
// itself. Bad UTF-8 or a NUL inside the path throws invalid_input, so nothing is ever done to the file
// that a cut-off path would name.
std::wstring windowsPath(const std::string& path);
const std::wstring& windowsPath(const std::wstring& path);

// The most bytes one ReadFile or WriteFile of the library gets: a count always fits in 32 bits, and a
// long transfer checks its aborter at least every 16 MiB.
constexpr size_t maxIoPiece = 0x1000000;

// One file handle, invalid while no file is open; destroying the object closes it. Reads and writes go
// in pieces of at most 16 MiB, the current aborter checked before each piece. One thread at a time.
class fileInOutImpl_win32 final : public fileInOut {
public:
    HANDLE handle = INVALID_HANDLE_VALUE;

    fileInOutImpl_win32() = default;
    ~fileInOutImpl_win32() { close(); }
    fileInOutImpl_win32(const fileInOutImpl_win32&) = delete;
    fileInOutImpl_win32& operator=(const fileInOutImpl_win32&) = delete;

    // Reads until length bytes or the end of the file.
    size_t read(void* buffer, size_t length) override;
    bool canSeek() override { return true; }
    // From the start of the file.
    void seek(uint64_t position) override;
    uint64_t getPosition() override;
    uint64_t getSize() override;
    // Cuts or extends the file; the position stays where it was, also when that is now past the end.
    void setSize(uint64_t size) override;
    void write(const void* buffer, size_t length) override;

    // Closes an open file, then CreateFileW. Failures throw the file exceptions (file_not_found,
    // file_already_exists, file_access_error); the object is closed afterwards. A path that windowsPath
    // refuses throws invalid_input and leaves an open file open.
    void open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    void open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

    // The five modes; all read, share reading and writing, and use flags 0.
    // Creates the file or empties an existing one.
    void openCreate(const std::string& path);
    void openCreate(const std::wstring& path);
    // Creates the file; an existing one throws file_already_exists.
    void openCreateNew(const std::string& path);
    void openCreateNew(const std::wstring& path);
    // An existing file, read only.
    void openRead(const std::string& path);
    void openRead(const std::wstring& path);
    // An existing file, read and written.
    void openWrite(const std::string& path);
    void openWrite(const std::wstring& path);
    // The file, created when missing.
    void openWriteAlways(const std::string& path);
    void openWriteAlways(const std::wstring& path);

    // Closing twice does nothing.
    void close();
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    // FlushFileBuffers; whether it worked.
    bool flush();
    fileInfo info();
    // checkAbort, then bug_check when no file is open.
    void requireOpen();
};

// A new file object opened with openRead.
std::shared_ptr<fileInOutImpl_win32> openFileRead(const std::string& path);
std::shared_ptr<fileInOutImpl_win32> openFileRead(const std::wstring& path);

// An http or https address (isHttpUrl) is read as an HTTP resource (a fileHttp opened with "GET"); anything
// else is a local file opened with openRead.
std::shared_ptr<fileIn> openFileOrUrl(const std::string& pathOrUrl);

} // namespace Nq
