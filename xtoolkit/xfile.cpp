/*
 * Reads, writes and reshapes files through Win32 handles, and offers the same operations on a
 * memory buffer. XFile is the base: its path outlives the handle, which lets a closed file still
 * be deleted or moved, and an ownership flag decides whether Close releases the handle. Line
 * reading is shared by files and memory through small reader classes that differ only in how they
 * fetch and put back a unit. XMappedFile and XRewriteFile each hold an XFile; the latter writes to
 * a temporary file first and moves it over the target when it finishes.
 */
#include "xtoolkit/xfile.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xlists.h"
#include "xtoolkit/xpath.h"

namespace {

const UINT kRetryStyle = MB_RETRYCANCEL | MB_ICONINFORMATION;

// Shows the box without disturbing the caller's last error; true for Retry.
bool AskRetry(const wchar_t* text, const wchar_t* title) {
    // The message box may change the last error, and callers that give up after the prompt still
    // need the code of the failed operation.
    DWORD error = GetLastError();
    int answer = MessageBoxW(nullptr, text, title, kRetryStyle);
    SetLastError(error);
    return answer == IDRETRY;
}

// The text passed as before ends in an opening apostrophe; this adds the path and the closing one.
XString Quoted(const wchar_t* before, const XString& path) {
    XString text(before);
    text.Append(path);
    text.Append(L"'");
    return text;
}

// Whether the unit starts a byte order mark (U+FEFF, or EF BB BF in bytes); the rest of the mark is taken,
// anything else put back.
template <class Reader> bool TakeMarkRest(Reader&, wchar_t unit) {
    // The overload is chosen by the unit type. A wide mark is a single unit that the caller has
    // already taken, so there is nothing to read or put back.
    return unit == 0xFEFF;
}

template <class Reader> bool TakeMarkRest(Reader& reader, char unit) {
    // The constants are cast to char because char may be signed: 0xEF is then held as -17 and
    // would never equal the int 0xEF.
    if (unit != static_cast<char>(0xEF))
        return false;
    char rest[2] = {};
    uint32_t got = 0;
    // Near the end of the data fewer than two bytes may come. got counts what was really taken, so
    // a failed match steps back by exactly that much.
    while (got < 2 && reader.Next(rest[got]))
        ++got;
    if (got == 2 && rest[0] == static_cast<char>(0xBB) && rest[1] == static_cast<char>(0xBF))
        return true;
    reader.PutBack(got);
    return false;
}

// One line's units from a reader: Next(unit) takes the next unit (false at the end, where a partial
// unit is taken too), PutBack(count) steps back over units taken. A line ends at CR, LF or CR LF; NULs are
// dropped, and with skipMark so is a byte order mark that starts the line. True when a line end was read.
template <class Unit, class Reader>
bool ReadLineUnits(Reader& reader, std::basic_string<Unit>& units, bool skipMark) {
    units.clear();
    Unit unit;
    while (reader.Next(unit)) {
        // The unit after a CR has to be read to tell CR LF from a lone CR. In "a\r\nb" the LF is
        // swallowed with the first line; in "a\rb" the b is put back and starts the next one.
        if (unit == Unit('\r')) {
            // At the end there is nothing to put back.
            Unit next;
            if (reader.Next(next) && next != Unit('\n'))
                reader.PutBack(1);
            return true;
        }
        if (unit == Unit('\n'))
            return true;
        // units.empty() means that nothing has been kept yet, so a mark is still dropped after
        // leading NULs or after another mark. Later in the line the same units count as text.
        if (unit == 0 || (skipMark && units.empty() && TakeMarkRest(reader, unit)))
            continue;
        units.push_back(unit);
    }
    // The data ended without a line end. units may still hold a last, unterminated line, which the
    // callers test for.
    return false;
}

// Reads one unit per call straight from the file, with no buffer of its own. The file pointer
// therefore stands exactly behind the line when reading stops, and other reads can follow.
template <class Unit> class FileUnits {
public:
    explicit FileUnits(XFile& file) : m_file(file) {}
    bool Next(Unit& unit) {
        unit = 0;
        // A single odd byte at the end of a wide file is consumed but reported as the end, since
        // it fills no whole unit.
        return m_file.Read(&unit, sizeof unit, XFile::FromCurrent) == sizeof unit;
    }
    void PutBack(uint32_t count) { m_file.Seek(-static_cast<int64_t>(count * sizeof(Unit)), XFile::FromCurrent); }

private:
    XFile& m_file;
};

// Works on the owner's position through a reference, so progress stays visible after the reader is
// gone. The position must not exceed the length on entry: the remaining size is an unsigned
// difference and would wrap.
template <class Unit> class MemoryUnits {
public:
    MemoryUnits(const uint8_t* data, uint32_t length, uint32_t& position)
        : m_data(data), m_length(length), m_position(position) {}
    bool Next(Unit& unit) {
        if (m_length - m_position < sizeof unit) {
            m_position = m_length;
            return false;
        }
        // Copied bytewise because a wide unit may start at an odd position in the buffer.
        std::memcpy(&unit, m_data + m_position, sizeof unit);
        m_position += sizeof unit;
        return true;
    }
    void PutBack(uint32_t count) { m_position -= count * static_cast<uint32_t>(sizeof(Unit)); }

private:
    const uint8_t* m_data;
    uint32_t m_length;
    uint32_t& m_position;
};

// A line of UTF-16 units from the reader.
template <class Reader> bool ReadWideLine(Reader& reader, XString& line) {
    std::wstring units;
    const bool ended = ReadLineUnits(reader, units, true);
    line.Assign(units.c_str());
    // A blank line is a line when its end was read, and a last line without an end is one when it
    // has text. With neither, the data is used up, which is what stops a reading loop.
    return ended || !line.IsEmpty();
}

// A line of bytes from the reader, converted at once (so multi-byte characters survive) from UTF-8 or the
// ANSI code page; a UTF-8 line drops a leading byte order mark.
template <class Reader> bool ReadByteLine(Reader& reader, XString& line, bool utf8) {
    std::string bytes;
    const bool ended = ReadLineUnits(reader, bytes, utf8);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    line.Empty();
    if (n) {
        // The bytes are converted only once the line is complete; the length is passed along both
        // times instead of relying on a terminator.
        XString text = utf8 ? XString::FromUtf8Bytes(bytes.data(), n) : XString::FromAnsiBytes(bytes.data(), n);
        line.Assign(text.GetBuffer(), text.GetLength());
    }
    return ended || !line.IsEmpty();
}

DWORD MoveMethod(int mode) {
    switch (mode) {
    case XFile::FromEnd:
        return FILE_END;
    case XFile::FromCurrent:
        return FILE_CURRENT;
    default:
        return FILE_BEGIN;
    }
}

std::unique_ptr<uint8_t[]> NewBlock(bool zero) {
    // The parentheses after the array type zero the block. Without them its content is undefined,
    // so such a block must be filled before it is written anywhere.
    return std::unique_ptr<uint8_t[]>(zero ? new uint8_t[XFile::BlockSize]() : new uint8_t[XFile::BlockSize]);
}

}  // namespace

XFile::XFile() : m_handle(INVALID_HANDLE_VALUE), m_interactive(0), m_owns(0) {}

XFile::XFile(const wchar_t* path, DWORD access, DWORD disposition, bool interactive, bool shared, DWORD attributes)
    : XFile() {
    Open(path, access, disposition, interactive, shared, attributes);
}

XFile::XFile(const char* path, DWORD access, DWORD disposition, bool interactive, bool shared, DWORD attributes)
    : XFile() {
    Open(path, access, disposition, interactive, shared, attributes);
}

// A handle given from outside is borrowed: with m_owns at 0, Close forgets it without closing it.
// No path is known, so messages would name an empty one.
XFile::XFile(HANDLE handle) : m_handle(handle), m_interactive(0), m_owns(0) {}

XFile::XFile(XFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(other.m_handle), m_interactive(other.m_interactive),
      m_owns(other.m_owns) {
    // The source must let go of the handle, or its destructor would close the one that now belongs
    // to this object.
    other.m_handle = INVALID_HANDLE_VALUE;
    other.m_interactive = other.m_owns = 0;
}

XFile& XFile::operator=(XFile&& other) noexcept {
    if (this != &other) {
        // The current handle is released first, as it would be lost once it is overwritten below.
        Close();
        m_path = std::move(other.m_path);
        m_handle = other.m_handle;
        m_interactive = other.m_interactive;
        m_owns = other.m_owns;
        other.m_handle = INVALID_HANDLE_VALUE;
        other.m_interactive = other.m_owns = 0;
    }
    return *this;
}

XFile::~XFile() {
    Close();
}

bool XFile::Open(const wchar_t* path, DWORD access, DWORD disposition, bool interactive, bool shared,
                 DWORD attributes) {
    Close();
    // The path is stored before the attempt and kept when it fails; the retry prompt and Delete
    // both use it.
    m_path = path;
    return OpenCore(access, disposition, interactive, shared, attributes);
}

bool XFile::Open(const char* path, DWORD access, DWORD disposition, bool interactive, bool shared,
                 DWORD attributes) {
    return Open(XString(path, false), access, disposition, interactive, shared, attributes);
}

bool XFile::OpenCore(DWORD access, DWORD disposition, bool interactive, bool shared, DWORD attributes) {
    Close();
    for (;;) {
        // Ownership can be set before the outcome is known because Close also tests for a valid
        // handle.
        m_owns = 1;
        m_handle = INVALID_HANDLE_VALUE;
        m_interactive = interactive ? 1 : 0;
        // An empty long path means that the name cannot be used. The system call is then skipped
        // and the case is handled like a failed open, prompt included. Sharing never includes
        // deletion, so the file cannot be deleted or renamed while it is open here.
        XString longPath = XPath::ToLongPath(m_path, XPath::OpenLimit);
        if (!longPath.IsEmpty())
            m_handle = CreateFileW(longPath, access, shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                                   disposition, attributes, nullptr);
        if (IsOpen() || !interactive)
            break;
        const wchar_t* title = (access & GENERIC_WRITE) ? L"File Write Error" : L"File Read Error";
        if (!AskRetry(Quoted(L"Unable to open '", m_path), title))
            break;
    }
    return IsOpen();
}

bool XFile::OpenForRead(const wchar_t* path) {
    return Open(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
}

bool XFile::OpenForUpdate(const wchar_t* path) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
}

bool XFile::OpenAlways(const wchar_t* path) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
}

bool XFile::CreateAlways(const wchar_t* path) {
    return Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
}

void XFile::AttachHandle(HANDLE handle) {
    m_handle = handle;
    m_interactive = 0;
    m_owns = 0;
}

bool XFile::AttachDuplicate(HANDLE handle) {
    Close();
    HANDLE duplicate;
    // The duplicate belongs to this object and is closed with it, while the caller keeps its own
    // handle. Both refer to the same open file and share one file pointer.
    if (!DuplicateHandle(handle, &duplicate))
        return false;
    m_handle = duplicate;
    m_interactive = 0;
    m_owns = 1;
    return true;
}

bool XFile::DuplicateHandle(HANDLE source, HANDLE* duplicate) {
    HANDLE process = GetCurrentProcess();
    HANDLE result = INVALID_HANDLE_VALUE;
    bool ok = ::DuplicateHandle(process, source, process, &result, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
    // Without a place for the result the call only tests whether the handle can be duplicated, and
    // the copy is closed at once so that it does not leak.
    if (duplicate)
        *duplicate = ok ? result : INVALID_HANDLE_VALUE;
    else if (ok)
        CloseHandle(result);
    return ok;
}

void XFile::Close() {
    if (IsOpen() && m_owns) {
        // Close often runs while a failure is being cleaned up, so the error code of that failure
        // is carried across it.
        DWORD error = GetLastError();
        CloseHandle(m_handle);
        SetLastError(error);
    }
    // Only the handle is reset. m_path stays, because Delete and XRewriteFile::Commit need the
    // name after closing.
    m_handle = INVALID_HANDLE_VALUE;
}

bool XFile::Delete() {
    // The handle was opened without delete sharing, so the file could not be deleted while it is
    // held.
    Close();
    return XFileSystem::DeleteFile(m_path);
}

bool XFile::SeekForMode(int mode) {
    if (mode == FromCurrent)
        return true;
    return Seek(0, mode == FromEnd ? FromEnd : FromStart);
}

uint32_t XFile::Read(void* buffer, uint32_t count, int mode, bool* error) {
    for (;;) {
        DWORD got = 0;
        // Starts as failed so that a closed file or a failed seek counts as an error as well.
        bool failed = true;
        if (IsOpen() && SeekForMode(mode)) {
            // The code is cleared first so that an older error is not taken for one of this read.
            // Reaching the end of the file is no failure: asking for 100 bytes when 40 are left
            // returns 40 with error false.
            SetLastError(0);
            BOOL ok = ReadFile(m_handle, buffer, count, &got, nullptr);
            DWORD code = GetLastError();
            bool realError = code != 0 && code != ERROR_HANDLE_EOF;
            failed = (!ok || got < count) && realError;
        }
        if (error)
            *error = failed;
        if (!failed || !m_interactive)
            return got;
        if (!AskRetry(Quoted(L"Unable to read from '", m_path), L"File Read Error"))
            return got;
    }
}

bool XFile::ReadLine(XString& line, bool wide, bool utf8) {
    if (wide) {
        FileUnits<wchar_t> reader(*this);
        return ReadWideLine(reader, line);
    }
    FileUnits<char> reader(*this);
    return ReadByteLine(reader, line, utf8);
}

bool XFile::Write(const void* buffer, uint32_t count, int mode, uint32_t* written) {
    // Cleared ahead of the checks, so early returns leave a defined count.
    if (written)
        *written = 0;
    if (!buffer) {
        if (count == 0)
            return true;
        if (m_interactive)
            MessageBoxW(nullptr, L"Error writing a NULL buffer to file", L"File Write Error", MB_ICONINFORMATION);
        return false;
    }
    for (;;) {
        bool ok = false;
        if (IsOpen() && SeekForMode(mode)) {
            DWORD done = 0;
            BOOL result = WriteFile(m_handle, buffer, count, &done, nullptr);
            // A caller that asks for the count gets true for a partial write and must compare the
            // numbers itself. Without it, true means that the whole block was written.
            if (written) {
                *written = done;
                ok = result != 0;
            } else {
                ok = result && done == count;
            }
        }
        if (ok)
            return true;
        if (!m_interactive || !AskRetry(Quoted(L"Unable to write to '", m_path), L"File Write Error"))
            return false;
    }
}

bool XFile::WriteText(const wchar_t* text, bool addCrLf) {
    if (!text)
        text = L"";
    if (!Write(text, static_cast<uint32_t>(wcslen(text) * sizeof(wchar_t)), FromCurrent))
        return false;
    return !addCrLf || Write(L"\r\n", 2 * sizeof(wchar_t), FromCurrent);
}

bool XFile::WriteText(const char* text, bool addCrLf) {
    if (!text)
        text = "";
    if (!Write(text, static_cast<uint32_t>(strlen(text)), FromCurrent))
        return false;
    return !addCrLf || Write("\r\n", 2, FromCurrent);
}

bool XFile::WriteBom() {
    static const unsigned char bom[2] = {0xFF, 0xFE};
    // The mark goes to offset 0 from any position and overwrites the first 2 bytes of existing
    // content. Writing goes on at offset 2.
    return Write(bom, 2, FromStart);
}

namespace {

bool HasMark(XFile& file, const unsigned char* mark, uint32_t size) {
    int64_t position = file.Tell();
    if (position < 0 || !file.Seek(0, XFile::FromStart))
        return false;
    unsigned char head[3] = {};
    bool found = file.Read(head, size, XFile::FromCurrent) == size && memcmp(head, mark, size) == 0;
    // The position is restored except in one case: when the mark was found and the file stood at
    // 0, it stays behind the mark, so the text can be read from there.
    if (!(found && position == 0))
        file.Seek(position, XFile::FromStart);
    return found;
}

}  // namespace

bool XFile::HasUtf8Bom() {
    static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    return HasMark(*this, mark, 3);
}

bool XFile::HasUtf16Bom() {
    static const unsigned char mark[2] = {0xFF, 0xFE};
    return HasMark(*this, mark, 2);
}

bool XFile::Seek(int64_t offset, int mode) {
    if (!IsOpen())
        return false;
    // The 64-bit offset is split into a signed high half and a low half. An offset of -1 becomes
    // high -1 and low 0xFFFFFFFF, which the system joins again.
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(0);
    DWORD low = SetFilePointer(m_handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, MoveMethod(mode));
    // 0xFFFFFFFF is also the low half of a real position, such as 4294967295. Only a nonzero last
    // error makes it a failure, which is why the code is cleared before the call.
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != 0);
}

int64_t XFile::Tell() {
    if (!IsOpen())
        return -1;
    LONG high = 0;
    SetLastError(0);
    DWORD low = SetFilePointer(m_handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0)
        return -1;
    // The high half goes through DWORD first so that its sign is not spread over the upper bits.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
}

uint64_t XFile::GetSize(bool* error) {
    if (error)
        *error = !IsOpen();
    if (!IsOpen())
        return 0;
    DWORD high = 0;
    SetLastError(0);
    DWORD low = ::GetFileSize(m_handle, &high);
    // A size whose low half is 0xFFFFFFFF is possible, so the last error decides here too. Since 0
    // is also the size of an empty file, callers need the error flag to tell the two apart.
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
        if (error)
            *error = true;
        return 0;
    }
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Writes from the current position on, one block at a time, and stops at the first failed write;
// zeros written until then stay in the file.
bool XFile::WriteZeros(uint64_t count) {
    std::unique_ptr<uint8_t[]> zeros = NewBlock(true);
    while (count) {
        uint32_t n = count < BlockSize ? static_cast<uint32_t>(count) : static_cast<uint32_t>(BlockSize);
        if (!Write(zeros.get(), n, FromCurrent))
            return false;
        count -= n;
    }
    return true;
}

bool XFile::SetSize(uint64_t size) {
    bool error = false;
    uint64_t current = GetSize(&error);
    if (error)
        return false;
    // Growth is written out as zeros instead of only moving the end. In both directions the file
    // pointer is left at the new end.
    if (size > current)
        return Seek(0, FromEnd) && WriteZeros(size - current);
    return Seek(static_cast<int64_t>(size), FromStart) && SetEndOfFile(m_handle);
}

bool XFile::SetEnd(uint64_t size) {
    int64_t position = Tell();
    if (position < 0)
        return false;
    // Unlike SetSize, this moves the end without writing anything and puts the pointer back, even
    // if it then lies past the new end.
    bool ok = Seek(static_cast<int64_t>(size), FromStart) && SetEndOfFile(m_handle);
    // The Seek that follows clears the last error, so the code is saved for the caller first.
    DWORD error = GetLastError();
    Seek(position, FromStart);
    SetLastError(error);
    return ok;
}

// A positive delta opens a gap at the offset; a negative one removes the bytes just before it.
// With offset 10 and delta -4 in a file of 25 bytes, bytes 10 to 24 move to 6 and the size becomes
// 21. A failure halfway leaves the file partly moved.
bool XFile::InsertBytes(int64_t offset, int64_t delta, bool zeroFill) {
    bool error = false;
    const uint64_t size = GetSize(&error);
    if (error)
        return false;
    if (delta == 0 || offset < 0)
        return true;
    const uint64_t at = static_cast<uint64_t>(offset);
    // Neither a gap past the end nor the removal of more bytes than lie before the offset.
    if (at > size || (delta < 0 && static_cast<uint64_t>(-delta) > at)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::unique_ptr<uint8_t[]> block = NewBlock(false);
    // Moves one block through the buffer. The read and the write share one file pointer, so each
    // needs its own seek.
    auto move = [&](uint64_t from, uint64_t to, uint32_t n) {
        return Seek(static_cast<int64_t>(from), FromStart) && Read(block.get(), n, FromCurrent, &error) == n &&
               !error && Seek(static_cast<int64_t>(to), FromStart) && Write(block.get(), n, FromCurrent);
    };
    auto piece = [](uint64_t left) { return static_cast<uint32_t>(left < BlockSize ? left : BlockSize); };
    if (delta > 0) {
        // The tail moves up from its end backwards, since copying from the front would overwrite
        // bytes not yet read. With 10 bytes, offset 4 and delta 3, bytes 4 to 9 end up at 7 to 12.
        for (uint64_t end = size; end > at;) {
            uint32_t n = piece(end - at);
            end -= n;
            if (!move(end, end + static_cast<uint64_t>(delta), n))
                return false;
        }
    } else {
        const uint64_t down = static_cast<uint64_t>(-delta);
        // Moving down has to start at the front for the same reason: each block lands on bytes
        // that are already copied or to be removed.
        for (uint64_t from = at; from < size;) {
            uint32_t n = piece(size - from);
            if (!move(from, from - down, n))
                return false;
            from += n;
        }
    }
    // After a removal this cuts off the leftover tail. After an insertion at the very end nothing
    // has moved, and this is the step that makes the file longer.
    if (!SetSize(static_cast<uint64_t>(static_cast<int64_t>(size) + delta)))
        return false;
    // Without zeroFill the gap may still hold the bytes that were copied upwards, so the caller
    // has to overwrite it.
    if (delta > 0 && zeroFill)
        return Seek(offset, FromStart) && WriteZeros(static_cast<uint64_t>(delta));
    return true;
}

bool XFile::GetTime(TimeKind kind, FILETIME& time, bool* error) {
    time = FILETIME{};
    // Exactly the requested kind gets an address; the system skips the times whose pointer is
    // null.
    bool ok = IsOpen() && GetFileTime(m_handle, kind == CreationTime ? &time : nullptr,
                                      kind == AccessTime ? &time : nullptr, kind == WriteTime ? &time : nullptr);
    if (error)
        *error = !ok;
    return ok;
}

bool XFile::GetCreationTime(FILETIME& time, bool* error) {
    return GetTime(CreationTime, time, error);
}

bool XFile::GetAccessTime(FILETIME& time, bool* error) {
    return GetTime(AccessTime, time, error);
}

bool XFile::GetWriteTime(FILETIME& time, bool* error) {
    return GetTime(WriteTime, time, error);
}

XString XFile::ErrorSuffix(DWORD code) {
    return XString(XString::Fmt, L"(win:%i)", static_cast<int>(code));
}

XString XFile::LastErrorSuffix() {
    return ErrorSuffix(GetLastError());
}

uint32_t XFile::ReadFromPath(const wchar_t* path, void* buffer, uint32_t count, int64_t offset, int mode,
                             bool* error, bool interactive) {
    if (error)
        *error = true;
    XFile file(path, GENERIC_READ, OPEN_EXISTING, interactive, true, FILE_ATTRIBUTE_NORMAL);
    if (!file.IsOpen())
        return 0;
    // With FromCurrent the offset is ignored and reading starts at 0, where a newly opened file
    // stands.
    if (mode != FromCurrent && !file.Seek(offset, mode))
        return 0;
    return file.Read(buffer, count, FromCurrent, error);
}

bool XFile::ReadAll(const wchar_t* path, XByteBuffer& buffer, bool addZeros) {
    buffer.Free();
    XFile file(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    // A file that does not exist counts as an empty one and gives true; one that exists but cannot
    // be opened gives false.
    if (!file.IsOpen())
        return !XFileSystem::Exists(path);
    bool error = false;
    const uint64_t size = file.GetSize(&error);
    // Sizes are held in 32 bits. The two extra bytes lower the limit: 0xFFFFFFFD + 2 still fits,
    // 0xFFFFFFFE + 2 does not.
    if (error || size >= 0xFFFFFFFFull || (addZeros && size >= 0xFFFFFFFEull))
        return false;
    if (!buffer.Resize(size + (addZeros ? 2 : 0), false, addZeros))
        return false;
    const uint32_t n = static_cast<uint32_t>(size);
    if (file.Read(buffer.GetData(), n, FromCurrent, &error) != n || error)
        return false;
    // The length covers the file's bytes alone; the two added ones lie behind it.
    buffer.SetLength(n);
    return true;
}

bool XFile::ReadAllLines(const wchar_t* path, XStringList& list) {
    list.RemoveAll();
    XFile file(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    if (!file.IsOpen())
        return !XFileSystem::Exists(path);
    // The order matters through the file position: a found mark leaves it behind the mark, a
    // failed test returns it to 0 for the next one. A file with neither mark is read as ANSI text
    // from its first byte.
    const bool wide = file.HasUtf16Bom();
    const bool utf8 = !wide && file.HasUtf8Bom();
    XString line;
    while (file.ReadLine(line, wide, utf8))
        list.Add(line, 0);
    return true;
}

bool XFile::WriteAll(const wchar_t* path, const void* data, uint32_t count) {
    XFile file(path, GENERIC_WRITE, CREATE_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
    return file.IsOpen() && file.Write(data, count, FromCurrent);
}

bool XFile::WriteBuffer(const XByteBuffer& buffer, const wchar_t* path) {
    XFile file(path, GENERIC_WRITE, CREATE_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
    // When the file could not be opened its handle is INVALID_HANDLE_VALUE, which the next
    // function turns into false.
    return WriteBufferToHandle(buffer, file.GetHandle());
}

bool XFile::WriteBufferToHandle(const XByteBuffer& buffer, HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // The wrapper only borrows the handle, so it stays open for the caller. Writing starts at the
    // handle's current position.
    XFile file(handle);
    const uint8_t* data = buffer.GetData();
    // The smaller of length and size is used, so a length field larger than the allocation never
    // leads to reading beyond it.
    uint32_t left = buffer.GetLength() < buffer.GetSize() ? buffer.GetLength() : buffer.GetSize();
    while (left) {
        uint32_t n = left < WritePiece ? left : static_cast<uint32_t>(WritePiece);
        if (!file.Write(data, n, FromCurrent))
            return false;
        data += n;
        left -= n;
    }
    return true;
}

uint64_t XFile::GetSizeOfPath(const wchar_t* path, bool* error) {
    XFile file(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    if (!file.IsOpen()) {
        if (error)
            *error = true;
        return 0;
    }
    return file.GetSize(error);
}

bool XFile::GetTimeOfPath(const wchar_t* path, TimeKind kind, FILETIME& time, bool* error) {
    time = FILETIME{};
    XFile file(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    if (!file.IsOpen()) {
        if (error)
            *error = true;
        return false;
    }
    return file.GetTime(kind, time, error);
}

bool XFile::GetCreationTime(const wchar_t* path, FILETIME& time, bool* error) {
    return GetTimeOfPath(path, CreationTime, time, error);
}

bool XFile::GetAccessTime(const wchar_t* path, FILETIME& time, bool* error) {
    return GetTimeOfPath(path, AccessTime, time, error);
}

bool XFile::GetWriteTime(const wchar_t* path, FILETIME& time, bool* error) {
    return GetTimeOfPath(path, WriteTime, time, error);
}

DWORD XFile::GetAttributesOfPath(const wchar_t* path, bool* missing) {
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    XString longPath = XPath::ToLongPath(path, XPath::OpenLimit);
    if (!longPath.IsEmpty())
        attributes = GetFileAttributesW(longPath);
    // 0 is returned for a missing file, so the flag is what tells that apart from real attributes.
    // A path with no usable long form counts as missing too.
    if (missing)
        *missing = attributes == INVALID_FILE_ATTRIBUTES;
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

BOOL XFile::SetAttributesOfPath(const wchar_t* path, DWORD attributes) {
    XString longPath = XPath::ToLongPath(path, XPath::OpenLimit);
    return longPath.IsEmpty() ? FALSE : SetFileAttributesW(longPath, attributes);
}

// ---------------------------------------------------------------------------------------------------------
// XMemFile

namespace {

const uint64_t kMemFileLimit = 0xFFFFFFFFull;

}  // namespace

XMemFile::XMemFile(XMemFile&& other) noexcept : m_buffer(std::move(other.m_buffer)), m_position(other.m_position) {
    other.m_position = 0;
}

XMemFile& XMemFile::operator=(XMemFile&& other) noexcept {
    if (this != &other) {
        m_buffer = std::move(other.m_buffer);
        m_position = other.m_position;
        other.m_position = 0;
    }
    return *this;
}

// Makes room without changing the content or the length. With withReserve, two thirds more are
// requested, 200 spare bytes for 300, so that many small writes do not each reallocate; the sum is
// capped at the 32-bit limit.
bool XMemFile::Reserve(uint64_t size, bool withReserve) {
    if (size > kMemFileLimit)
        return false;
    if (size <= m_buffer.GetSize() && m_buffer.GetData())
        return true;
    uint64_t extra = withReserve ? size * 2 / 3 : 0;
    if (size + extra > kMemFileLimit)
        extra = kMemFileLimit - size;
    // Resize clamps the length to the new size, which is never below it here.
    const uint32_t length = m_buffer.GetLength();
    if (!m_buffer.Resize(size, true, false, extra))
        return false;
    // Resize may alter the length field, but here it has to keep marking the end of the data.
    m_buffer.SetLength(length);
    return true;
}

// Zeroes from the current length up to end and makes end the new length. The caller must have
// reserved that much; a smaller end changes nothing.
void XMemFile::ZeroTo(uint32_t end) {
    const uint32_t length = m_buffer.GetLength();
    if (end > length) {
        memset(m_buffer.GetData() + length, 0, end - length);
        m_buffer.SetLength(end);
    }
}

uint32_t XMemFile::Read(void* buffer, uint32_t count, int mode) {
    const uint32_t length = m_buffer.GetLength();
    if (mode == FromEnd)
        m_position = length;
    else if (mode != FromCurrent)
        m_position = 0;
    if (m_position > length)
        m_position = length;
    // The mode has moved the position by now, so reading 0 bytes with FromStart serves as a
    // rewind.
    if (count == 0 || !buffer || !m_buffer.GetData())
        return 0;
    const uint32_t n = count < length - m_position ? count : length - m_position;
    memcpy(buffer, m_buffer.GetData() + m_position, n);
    m_position += n;
    return n;
}

bool XMemFile::Write(const void* buffer, uint32_t count, int mode) {
    if (mode == FromEnd)
        m_position = m_buffer.GetLength();
    else if (mode != FromCurrent)
        m_position = 0;
    if (count == 0)
        return true;
    if (!buffer)
        return false;
    // Added in 64 bits, as the sum of two 32-bit values could wrap and slip past the limit in
    // Reserve.
    const uint64_t end = static_cast<uint64_t>(m_position) + count;
    if (!Reserve(end, true))
        return false;
    // Bytes cut off by SetLength never reappear in a gap.
    ZeroTo(m_position);
    // The position may lie beyond the length after a shrink. With 10 bytes and position 10,
    // SetLength(4) and a write of 2 bytes give zeros at 4 to 9, the data at 10 and 11, and a
    // length of 12.
    memcpy(m_buffer.GetData() + m_position, buffer, count);
    m_position = static_cast<uint32_t>(end);
    if (m_position > m_buffer.GetLength())
        m_buffer.SetLength(m_position);
    return true;
}

bool XMemFile::Seek(int32_t offset, int mode) {
    int64_t base = 0;
    if (mode == FromEnd)
        base = m_buffer.GetLength();
    else if (mode == FromCurrent)
        base = m_position;
    int64_t target = base + offset;
    if (target < 0)
        target = 0;
    // Going past the end makes the data longer at once and fills it with zeros, where a file would
    // wait for the next write. A target before the start becomes 0, and if memory runs out the
    // position is unchanged.
    if (static_cast<uint64_t>(target) > m_buffer.GetLength()) {
        if (!Reserve(static_cast<uint64_t>(target), true))
            return false;
        ZeroTo(static_cast<uint32_t>(target));
    }
    m_position = static_cast<uint32_t>(target);
    return true;
}

bool XMemFile::SetLength(int32_t length, bool reserve) {
    const uint32_t n = length < 0 ? 0 : static_cast<uint32_t>(length);
    // Shrinking moves the length mark and nothing else: the memory stays allocated and the
    // position may be left beyond the end, which Read, Write and ReadLine each deal with.
    if (n <= m_buffer.GetLength()) {
        m_buffer.SetLength(n);
        return true;
    }
    if (!Reserve(n, reserve))
        return false;
    ZeroTo(n);
    return true;
}

bool XMemFile::InsertBytes(int64_t offset, int64_t delta, bool zeroFill) {
    if (delta == 0 || offset < 0)
        return true;
    const uint64_t length = m_buffer.GetLength();
    const uint64_t at = static_cast<uint64_t>(offset);
    if (at > length || (delta < 0 && static_cast<uint64_t>(-delta) > at))
        return false;
    const uint64_t newLength = static_cast<uint64_t>(static_cast<int64_t>(length) + delta);
    if (newLength > kMemFileLimit || !Reserve(newLength, true))
        return false;
    // Fetched after Reserve, which may have moved the block to another address.
    uint8_t* data = m_buffer.GetData();
    const uint64_t to = static_cast<uint64_t>(offset + delta);
    // memmove copes with overlapping ranges, so one call serves both directions. With 10 bytes,
    // offset 4 and delta 3, bytes 4 to 9 go to 7; with delta -3 they go to 1. The position ends at
    // the start of the moved tail.
    memmove(data + to, data + at, static_cast<size_t>(length - at));
    if (delta > 0 && zeroFill)
        memset(data + at, 0, static_cast<size_t>(delta));
    m_buffer.SetLength(static_cast<uint32_t>(newLength));
    m_position = static_cast<uint32_t>(to);
    return true;
}

bool XMemFile::ReadLine(XString& line, bool wide) {
    const uint32_t length = m_buffer.GetLength();
    // Brings a position left over from a shrink back to the end, as the reader requires.
    if (m_position > length)
        m_position = length;
    if (wide) {
        MemoryUnits<wchar_t> reader(m_buffer.GetData(), length, m_position);
        return ReadWideLine(reader, line);
    }
    MemoryUnits<char> reader(m_buffer.GetData(), length, m_position);
    return ReadByteLine(reader, line, false);
}

bool XMemFile::WriteText(const wchar_t* text, bool addCrLf) {
    if (!text)
        text = L"";
    // The size is checked in 64 bits before it is narrowed for Write, so an overlong text fails
    // instead of being cut.
    const uint64_t bytes = wcslen(text) * sizeof(wchar_t);
    if (bytes > kMemFileLimit || !Write(text, static_cast<uint32_t>(bytes), FromCurrent))
        return false;
    return !addCrLf || Write(L"\r\n", 2 * sizeof(wchar_t), FromCurrent);
}

bool XMemFile::WriteText(const char* text, bool addCrLf) {
    if (!text)
        text = "";
    const uint64_t bytes = strlen(text);
    if (bytes > kMemFileLimit || !Write(text, static_cast<uint32_t>(bytes), FromCurrent))
        return false;
    return !addCrLf || Write("\r\n", 2, FromCurrent);
}

bool XMemFile::LoadFromHandle(HANDLE handle) {
    Free();
    XFile file(handle);
    bool error = false;
    const uint64_t size = file.GetSize(&error);
    // The handle is borrowed and read from its beginning, wherever it stood before. It is not
    // moved back afterwards.
    if (error || size > kMemFileLimit || !file.Seek(0, XFile::FromStart) || !Reserve(size, false))
        return false;
    uint64_t done = 0;
    while (done < size) {
        const uint64_t left = size - done;
        const uint32_t n = left < LoadPiece ? static_cast<uint32_t>(left) : static_cast<uint32_t>(LoadPiece);
        const uint32_t got = file.Read(m_buffer.GetData() + done, n, XFile::FromCurrent, &error);
        if (error) {
            Free();
            return false;
        }
        // The file can become shorter during loading. The loop then ends without an error, and the
        // length is set to what really arrived, not to the size asked for at the start.
        if (got == 0)
            break;
        done += got;
    }
    m_buffer.SetLength(static_cast<uint32_t>(done));
    return true;
}

bool XMemFile::Load(const wchar_t* path) {
    Free();
    // A missing file loads as empty data with true, so only an existing file that cannot be read
    // is a failure.
    if (!XFileSystem::Exists(path))
        return true;
    XFile file(path, GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    return file.IsOpen() && LoadFromHandle(file.GetHandle());
}

bool XMemFile::ReadAll(const wchar_t* path) {
    m_position = 0;
    return XFile::ReadAll(path, m_buffer, false);
}

void XMemFile::Free() {
    m_buffer.Free();
    m_position = 0;
}

// ---------------------------------------------------------------------------------------------------------
// XMappedFile

XMappedFile::XMappedFile() : m_view(nullptr), m_mapping(nullptr), m_size(0) {}

XMappedFile::~XMappedFile() {
    Unmap();
}

bool XMappedFile::Map(const wchar_t* path) {
    Unmap();
    // Opened without sharing, so nobody else can open the file while it is mapped.
    if (!m_file.Open(path, GENERIC_READ, OPEN_EXISTING, false, false, FILE_ATTRIBUTE_NORMAL))
        return false;
    bool error = false;
    const uint64_t size = m_file.GetSize(&error);
    if (error) {
        m_file.Close();
        return false;
    }
    // The system refuses to map an empty file. It counts as mapped all the same, with a null view,
    // size 0 and the file kept open, so callers must go by the size before they use the view.
    if (size == 0)
        return true;
    m_mapping = CreateFileMappingW(m_file.GetHandle(), nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                                   static_cast<DWORD>(size), nullptr);
    if (!m_mapping) {
        m_file.Close();
        return false;
    }
    m_view = static_cast<const uint8_t*>(MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)));
    // Each failed step undoes the earlier ones in reverse, which leaves the object as it was
    // before Map.
    if (!m_view) {
        CloseHandle(m_mapping);
        m_mapping = nullptr;
        m_file.Close();
        return false;
    }
    m_size = size;
    return true;
}

void XMappedFile::Unmap() {
    // The view goes before the mapping and the mapping before the file. The null tests and the
    // resets below make a repeated call harmless.
    if (m_view)
        UnmapViewOfFile(m_view);
    if (m_mapping)
        CloseHandle(m_mapping);
    m_file.Close();
    m_view = nullptr;
    m_mapping = nullptr;
    m_size = 0;
}

// ---------------------------------------------------------------------------------------------------------
// XRewriteFile

XRewriteFile::XRewriteFile() : m_commit(1), m_failed(0) {}

XRewriteFile::~XRewriteFile() {
    // Letting the object go out of scope commits by default: m_commit starts at 1, so an open
    // rewrite replaces its target unless a step failed or the flag was cleared.
    Finish();
}

// For target a.ini, process 1234 and attempt 2 the name is a.ini.p1234.2.rewrite.tmp. It lies in
// the target's folder, so the final move stays on one volume, and the process number keeps two
// programs apart.
XString XRewriteFile::MakeTempName(const wchar_t* target, int attempt) {
    XString name(target ? target : L"");
    name.Append(XString(XString::Fmt, L".p%lu", static_cast<unsigned long>(GetCurrentProcessId())));
    if (attempt != 0)
        name.Append(XString(XString::Fmt, L".%d", attempt));
    name.Append(L".rewrite.tmp");
    return name;
}

bool XRewriteFile::Begin(const wchar_t* target) {
    // An unfinished earlier rewrite is thrown away before m_target changes; otherwise its data
    // could end up in the new target.
    if (IsOpen())
        Discard();
    m_failed = 0;
    m_target = target ? target : L"";
    // An empty target would put the temporary file into the current folder.
    return !m_target.IsEmpty();
}

bool XRewriteFile::Open(const wchar_t* target) {
    if (!Begin(target))
        return false;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        // CREATE_NEW fails when the name exists, so a file of another rewrite is not overwritten
        // and the next number is tried. Other failures use up the attempts in the same way.
        if (m_file.Open(MakeTempName(m_target, attempt), GENERIC_WRITE, CREATE_NEW, false, true,
                        FILE_ATTRIBUTE_NORMAL))
            return true;
    }
    return false;
}

bool XRewriteFile::OpenWithTempName(const wchar_t* target, const wchar_t* tempPath) {
    if (!Begin(target))
        return false;
    return m_file.Open(tempPath, GENERIC_WRITE, CREATE_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
}

// Remembers a failure for good. A caller may ignore the results of single writes, since Finish
// looks at this flag and keeps the old target.
bool XRewriteFile::Note(bool ok) {
    if (!ok)
        m_failed = 1;
    return ok;
}

bool XRewriteFile::Write(const void* buffer, uint32_t count, int mode) {
    return Note(m_file.Write(buffer, count, mode));
}

bool XRewriteFile::WriteText(const wchar_t* text, bool addCrLf) {
    return Note(m_file.WriteText(text, addCrLf));
}

bool XRewriteFile::WriteText(const char* text, bool addCrLf) {
    return Note(m_file.WriteText(text, addCrLf));
}

bool XRewriteFile::WriteBom() {
    return Note(m_file.WriteBom());
}

bool XRewriteFile::Seek(int64_t offset, int mode) {
    return Note(m_file.Seek(offset, mode));
}

bool XRewriteFile::SetSize(uint64_t size) {
    return Note(m_file.SetSize(size));
}

bool XRewriteFile::Discard() {
    return m_file.Delete();
}

bool XRewriteFile::Finish() {
    // Covers a rewrite that never started as well as one already ended: a second call returns
    // true, whatever the first one reported.
    if (!IsOpen())
        return true;
    if (m_failed) {
        Discard();
        return false;
    }
    return m_commit ? Commit() : Discard();
}

bool XRewriteFile::Commit() {
    if (!IsOpen())
        return false;
    // Data that never reached the disk must not replace the target.
    if (m_failed || !FlushFileBuffers(m_file.GetHandle())) {
        m_failed = 1;
        Discard();
        return false;
    }
    // The file must be closed before the move, because its own handle does not share deletion and
    // would block the rename.
    m_file.Close();
    // Another program may hold the target for a moment, so the move is repeated after a pause; the
    // first try comes without one.
    for (int attempt = 0; attempt < CommitTries; ++attempt) {
        if (attempt != 0)
            Sleep(CommitPauseMs);
        if (XFileSystem::MoveFileEx(m_file.GetPath(), m_target, MOVEFILE_REPLACE_EXISTING))
            return true;
    }
    // Deleting the temporary file can change the last error, and the caller needs the reason why
    // the move failed.
    DWORD error = GetLastError();
    XFileSystem::DeleteFile(m_file.GetPath());
    SetLastError(error);
    return false;
}

int XRewriteFile::DeleteStale(const wchar_t* folder) {
    static const wchar_t kSuffix[] = L".rewrite.tmp";
    int deleted = 0;
    XDirIterator entries(L"*.rewrite.tmp", folder);
    while (entries.Next()) {
        // Short 8.3 names can match the pattern for other files: the long name must end in the suffix.
        const XString name(entries.GetName());
        if (entries.IsFolder() || !name.EndsWith(kSuffix, true))
            continue;
        // A temporary file that is still open in a rewrite does not share deletion, so it survives
        // and is not counted.
        if (XFileSystem::DeleteFile(entries.GetPath()))
            ++deleted;
    }
    return deleted;
}

bool XRewriteFile::WriteAllSafe(const wchar_t* target, const void* data, uint32_t count) {
    XRewriteFile file;
    if (!file.Open(target))
        return false;
    // A failed write makes Finish delete the temporary file and keep the target.
    if (count != 0)
        file.Write(data, count, XFile::FromCurrent);
    // With a count of 0 nothing is written, and the commit replaces the target with an empty file.
    return file.Finish();
}
