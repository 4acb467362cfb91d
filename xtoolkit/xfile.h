// The toolkit's file object: a path and a Windows file handle. Failures are reported by results and flags;
// an interactive file asks the user to retry in a Retry/Cancel message box.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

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

// ---------------------------------------------------------------------------------------------------------
// Companions of XFile.

// The XFile operations over bytes in memory. The buffer's length is the stream's length; storage beyond it
// is not part of the stream. Sizes are computed in 64 bits; a stream never exceeds 0xFFFFFFFF bytes.
class XMemFile {
public:
    // Seek modes as for XFile.
    enum : int { FromStart = XFile::FromStart, FromEnd = XFile::FromEnd, FromCurrent = XFile::FromCurrent };
    enum : uint32_t { LoadPiece = 262144 };

    XMemFile() = default;
    XMemFile(const XMemFile&) = delete;
    XMemFile& operator=(const XMemFile&) = delete;
    XMemFile(XMemFile&& other) noexcept;
    XMemFile& operator=(XMemFile&& other) noexcept;

    // Modes 0 and 1 start at 0 or at the length; copies what lies before the length and returns its count.
    uint32_t Read(void* buffer, uint32_t count, int mode = FromCurrent);
    // Writes at the position, growing the storage (with a two-thirds reserve); a gap between the length and
    // the position reads as zeros. False when storage cannot be had or the stream would pass 0xFFFFFFFF.
    bool Write(const void* buffer, uint32_t count, int mode = FromCurrent);
    // A position below 0 becomes 0; one past the length extends the stream with zeros.
    bool Seek(int32_t offset, int mode);
    uint32_t Tell() const { return m_position; }
    // Negative lengths count as 0. A longer length adds zeros (reserving two thirds more with reserve); a
    // shorter one only cuts. The position is kept.
    bool SetLength(int32_t length, bool reserve = false);
    // Opens a gap of delta bytes at offset (zeroed with zeroFill) or, with a negative delta, removes the bytes
    // just before offset. An offset past the length, a removal past the start or a result above 0xFFFFFFFF
    // fails and changes nothing. The position is left where the byte from offset now lies.
    bool InsertBytes(int64_t offset, int64_t delta, bool zeroFill);
    // One line ended by CR, LF or CR LF, in UTF-16LE units (wide) or ANSI bytes.
    bool ReadLine(XString& line, bool wide);
    // The text's UTF-16LE units (or bytes) at the position, then CR LF when asked.
    bool WriteText(const wchar_t* text, bool addCrLf = false);
    bool WriteText(const char* text, bool addCrLf = false);

    // Each empties the stream first and leaves the position at 0.
    bool LoadFromHandle(HANDLE handle);
    // A path that does not exist gives an empty stream.
    bool Load(const wchar_t* path);
    bool ReadAll(const wchar_t* path);

    void Free();
    uint32_t GetLength() const { return m_buffer.GetLength(); }
    const uint8_t* GetData() const { return m_buffer.GetData(); }
    const XByteBuffer& GetBuffer() const { return m_buffer; }

private:
    // Storage for at least size bytes, keeping the stream's bytes.
    bool Reserve(uint64_t size, bool withReserve);
    // Extends the length to end with zero bytes (storage must be there).
    void ZeroTo(uint32_t end);

    XByteBuffer m_buffer;
    uint32_t m_position = 0;
};

// A whole file mapped read-only. The file stays open without sharing while it is mapped.
class XMappedFile {
public:
    XMappedFile();
    XMappedFile(const XMappedFile&) = delete;
    XMappedFile& operator=(const XMappedFile&) = delete;
    ~XMappedFile();

    // Unmaps first. An empty file gives true with no view (the file stays open).
    bool Map(const wchar_t* path);
    void Unmap();

    const uint8_t* GetData() const { return m_view; }
    uint64_t GetSize() const { return m_size; }
    bool IsOpen() const { return m_file.IsOpen(); }

private:
    XFile m_file;
    const uint8_t* m_view;
    HANDLE m_mapping;
    uint64_t m_size;
};

// Replaces a file safely: the new contents go into a temporary file beside the target, which is moved over
// the target only when the writing is finished and succeeded. Temporary names are
// "<target>.p<process id>[.<attempt>].rewrite.tmp".
class XRewriteFile {
public:
    enum : int { MaxAttempts = 100, CommitTries = 10, CommitPauseMs = 50 };

    XRewriteFile();
    XRewriteFile(const XRewriteFile&) = delete;
    XRewriteFile& operator=(const XRewriteFile&) = delete;
    // Finish.
    ~XRewriteFile();

    // A temporary file with a new name (CREATE_NEW, attempts 0 to 99). A temporary file still open from
    // before is deleted first.
    bool Open(const wchar_t* target);
    bool OpenWithTempName(const wchar_t* target, const wchar_t* tempPath);

    // The writing operations of the temporary file. A failed one is remembered: the file is then never
    // committed.
    bool Write(const void* buffer, uint32_t count, int mode = XFile::FromCurrent);
    bool WriteText(const wchar_t* text, bool addCrLf = false);
    bool WriteText(const char* text, bool addCrLf = false);
    bool WriteBom();
    bool Seek(int64_t offset, int mode);
    int64_t Tell() { return m_file.Tell(); }
    bool SetSize(uint64_t size);

    // True when nothing is open. Otherwise commits (with the commit flag set) or deletes the temporary
    // file; false after a failed write, when the temporary file is deleted too.
    bool Finish();
    // Flushes and closes the temporary file and moves it over the target, trying 10 times 50 ms apart. When
    // it cannot, the temporary file is deleted and the target stays as it was.
    bool Commit();

    void SetCommit(bool commit) { m_commit = commit ? 1 : 0; }
    bool GetCommit() const { return m_commit != 0; }
    bool HasFailed() const { return m_failed != 0; }
    bool IsOpen() const { return m_file.IsOpen(); }
    const XString& GetTarget() const { return m_target; }
    const XString& GetTempPath() const { return m_file.GetPath(); }

    // Attempt 0 has no number.
    static XString MakeTempName(const wchar_t* target, int attempt);
    // Deletes the folder's "*.rewrite.tmp" files; the number deleted.
    static int DeleteStale(const wchar_t* folder);
    // The data as the target's new contents; a count of 0 leaves an empty file.
    static bool WriteAllSafe(const wchar_t* target, const void* data, uint32_t count);

private:
    // Discards an open temporary file and takes the target; false for an empty one.
    bool Begin(const wchar_t* target);
    bool Note(bool ok);
    // Closes and deletes the temporary file.
    bool Discard();

    XFile m_file;
    XString m_target;
    uint8_t m_commit;
    uint8_t m_failed;
};
