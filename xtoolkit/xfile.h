// The toolkit's file object: a path and a Windows file handle. Failures are reported by results and flags;
// an interactive file asks the user to retry in a Retry/Cancel message box.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xstring.h"

class XByteBuffer;
class XStringList;

class XFile {
public:
    // Seek modes of Seek, Read and Write; any other value counts as FromStart. Read and Write in FromStart
    // and FromEnd first seek to offset 0 in that mode.
    enum : int { FromStart = 0, FromEnd = 1, FromCurrent = 2 };
    enum : uint32_t { BlockSize = 65536, WritePiece = 262144 };

    XFile();
    XFile(const wchar_t* path, DWORD access, DWORD disposition, bool interactive = false, bool shared = true,
          DWORD attributes = FILE_ATTRIBUTE_NORMAL);
    // Narrow path in the ANSI code page.
    XFile(const char* path, DWORD access, DWORD disposition, bool interactive = false, bool shared = true,
          DWORD attributes = FILE_ATTRIBUTE_NORMAL);
    // Borrows the handle: Close only forgets it.
    explicit XFile(HANDLE handle);
    XFile(const XFile&) = delete;
    XFile& operator=(const XFile&) = delete;
    XFile(XFile&& other) noexcept;
    XFile& operator=(XFile&& other) noexcept;
    ~XFile();

    // Opening and handles.
    bool Open(const wchar_t* path, DWORD access, DWORD disposition, bool interactive = false, bool shared = true,
              DWORD attributes = FILE_ATTRIBUTE_NORMAL);
    bool Open(const char* path, DWORD access, DWORD disposition, bool interactive = false, bool shared = true,
              DWORD attributes = FILE_ATTRIBUTE_NORMAL);
    // Opens the stored path.
    bool OpenCore(DWORD access, DWORD disposition, bool interactive, bool shared, DWORD attributes);
    bool OpenForRead(const wchar_t* path);
    bool OpenForUpdate(const wchar_t* path);
    bool OpenAlways(const wchar_t* path);
    bool CreateAlways(const wchar_t* path);
    // Takes the handle without ownership; the previous handle is not closed.
    void AttachHandle(HANDLE handle);
    // Closes, then owns a duplicate of the handle.
    bool AttachDuplicate(HANDLE handle);
    static bool DuplicateHandle(HANDLE source, HANDLE* duplicate);
    void Close();
    // Closes, then deletes the file at the path.
    bool Delete();

    // Reading and writing.
    uint32_t Read(void* buffer, uint32_t count, int mode = FromCurrent, bool* error = nullptr);
    // One line ended by CR, LF or CR LF, in UTF-16LE (wide) or bytes (ANSI, or UTF-8 with utf8).
    bool ReadLine(XString& line, bool wide, bool utf8 = false);
    // With written, a successful WriteFile succeeds whatever it wrote; without it every byte must go.
    bool Write(const void* buffer, uint32_t count, int mode = FromCurrent, uint32_t* written = nullptr);
    // The text's UTF-16LE units (or bytes) at the current position, then CR LF when asked.
    bool WriteText(const wchar_t* text, bool addCrLf = false);
    bool WriteText(const char* text, bool addCrLf = false);
    // FF FE at the start of the file.
    bool WriteBom();
    // At position 0 a found mark is skipped; otherwise the position is kept.
    bool HasUtf8Bom();
    bool HasUtf16Bom();

    // Position and size.
    bool Seek(int64_t offset, int mode);
    int64_t Tell();
    uint64_t GetSize(bool* error = nullptr);
    // Extends with zero bytes or cuts; the position is left at the new end.
    bool SetSize(uint64_t size);
    // Sets the end of the file and keeps the position.
    bool SetEnd(uint64_t size);
    // Opens a gap of delta bytes at offset (zeroed with zeroFill) or, with a negative delta, removes the
    // bytes just before offset.
    bool InsertBytes(int64_t offset, int64_t delta, bool zeroFill);
    bool GetCreationTime(FILETIME& time, bool* error = nullptr);
    bool GetAccessTime(FILETIME& time, bool* error = nullptr);
    bool GetWriteTime(FILETIME& time, bool* error = nullptr);

    // "(win:%i)" with the code.
    static XString ErrorSuffix(DWORD code);
    static XString LastErrorSuffix();

    // Whole-file and by-path helpers; each opens its own non-interactive shared file.
    static uint32_t ReadFromPath(const wchar_t* path, void* buffer, uint32_t count, int64_t offset, int mode,
                                 bool* error, bool interactive = false);
    // A missing path succeeds with an empty result.
    static bool ReadAll(const wchar_t* path, XByteBuffer& buffer, bool addZeros = false);
    static bool ReadAllLines(const wchar_t* path, XStringList& list);
    static bool WriteAll(const wchar_t* path, const void* data, uint32_t count);
    static bool WriteBuffer(const XByteBuffer& buffer, const wchar_t* path);
    static bool WriteBufferToHandle(const XByteBuffer& buffer, HANDLE handle);
    static uint64_t GetSizeOfPath(const wchar_t* path, bool* error = nullptr);
    static bool GetCreationTime(const wchar_t* path, FILETIME& time, bool* error = nullptr);
    static bool GetAccessTime(const wchar_t* path, FILETIME& time, bool* error = nullptr);
    static bool GetWriteTime(const wchar_t* path, FILETIME& time, bool* error = nullptr);
    // The attributes, or 0 (missing set) when they cannot be read.
    static DWORD GetAttributesOfPath(const wchar_t* path, bool* missing = nullptr);
    static BOOL SetAttributesOfPath(const wchar_t* path, DWORD attributes);

    const XString& GetPath() const { return m_path; }
    HANDLE GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool IsInteractive() const { return m_interactive != 0; }
    bool OwnsHandle() const { return m_owns != 0; }

private:
    enum TimeKind { CreationTime, AccessTime, WriteTime };
    bool GetTime(TimeKind kind, FILETIME& time, bool* error);
    static bool GetTimeOfPath(const wchar_t* path, TimeKind kind, FILETIME& time, bool* error);
    bool SeekForMode(int mode);
    bool WriteZeros(uint64_t count);

    XString m_path;
    HANDLE m_handle;
    uint8_t m_interactive;
    uint8_t m_owns;
};
