// XString: storage, construction, narrow conversions and editing.
#include "xtoolkit/xstring.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "xtoolkit/xlists.h"

// Const data lands in a read-only section, so a stray write faults.
const wchar_t XString::kSharedEmpty[1] = {0};

namespace {

// Large buffers live in address space reserved for them and are committed as they grow, so a growth
// never copies the text and every page is zero-filled by the system only once (a doubling heap block
// pays its pages and a copy again at every move). The header before the text keeps the sizes.
struct LargeHeader {
    size_t reserved;   // bytes of the reservation, header included
    size_t committed;  // bytes committed from its start
};
const size_t kLargeHeader = 16;  // keeps the text 16-byte aligned
static_assert(sizeof(LargeHeader) <= kLargeHeader, "header");
const size_t kCommitStep = 64 * 1024;
const size_t kGrowthReserve = 16 * 1024 * 1024;  // least reservation of a growing buffer

size_t RoundUp(size_t n, size_t step)
{
    return (n + step - 1) / step * step;
}

LargeHeader* HeaderOf(wchar_t* data)
{
    return reinterpret_cast<LargeHeader*>(reinterpret_cast<char*>(data) - kLargeHeader);
}

// Commits the units of a large buffer within its reservation; false when they do not fit.
bool CommitLarge(wchar_t* data, uint64_t units)
{
    LargeHeader* header = HeaderOf(data);
    size_t need = kLargeHeader + static_cast<size_t>(units) * sizeof(wchar_t);
    if (need <= header->committed)
        return true;
    if (need > header->reserved)
        return false;
    size_t commit = RoundUp(need, kCommitStep);
    if (commit > header->reserved)
        commit = header->reserved;
    if (!VirtualAlloc(header, commit, MEM_COMMIT, PAGE_READWRITE))
        throw std::bad_alloc();
    header->committed = commit;
    return true;
}

// A large buffer of units; a growing one reserves room for several times as much.
wchar_t* AllocLarge(uint64_t units, bool growing)
{
    size_t bytes = kLargeHeader + static_cast<size_t>(units) * sizeof(wchar_t);
    size_t exact = RoundUp(bytes, kCommitStep);
    void* region = nullptr;
    size_t reserved = exact;
    if (growing) {
        reserved = RoundUp(bytes * 4 > kGrowthReserve ? bytes * 4 : kGrowthReserve, kCommitStep);
        region = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_READWRITE);
    }
    if (!region) {
        reserved = exact;
        region = VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_READWRITE);
    }
    if (!region)
        throw std::bad_alloc();
    if (!VirtualAlloc(region, exact, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(region, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
    LargeHeader* header = static_cast<LargeHeader*>(region);
    header->reserved = reserved;
    header->committed = exact;
    return reinterpret_cast<wchar_t*>(static_cast<char*>(region) + kLargeHeader);
}

wchar_t* AllocUnits(uint64_t units, bool growing = false)
{
    if (units == 0 || units > 0xFFFFFFFFull)
        throw std::bad_alloc();
    if (units >= XString::kLargeUnits)
        return AllocLarge(units, growing);
    void* p = std::malloc(static_cast<size_t>(units) * sizeof(wchar_t));
    if (!p)
        throw std::bad_alloc();
    return static_cast<wchar_t*>(p);
}

// Copies n units; short texts without a call (most copies are of paths and names).
inline void CopyUnits(wchar_t* destination, const wchar_t* source, uint32_t n)
{
    if (n > 64) {
        std::memcpy(destination, source, n * sizeof(wchar_t));
        return;
    }
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t word;
        std::memcpy(&word, source + i, 8);
        std::memcpy(destination + i, &word, 8);
    }
    for (; i < n; ++i)
        destination[i] = source[i];
}

uint32_t CheckedUnits(uint64_t units)
{
    if (units > 0xFFFFFFFFull)
        throw std::bad_alloc();
    return static_cast<uint32_t>(units);
}

}  // namespace

// Lifetime and assignment

const wchar_t* XString::GetSharedEmpty()
{
    return kSharedEmpty;
}

void XString::SetShared()
{
    m_data = const_cast<wchar_t*>(kSharedEmpty);
    m_length = 1;
    m_capacity = 0;
}

void XString::FreeLarge(wchar_t* data)
{
    VirtualFree(HeaderOf(data), 0, MEM_RELEASE);
}

void XString::FreeBuffer()
{
    FreeUnits(m_data, m_capacity);
    SetShared();
}

void XString::FreeNarrow()
{
    std::free(m_narrow);
    m_narrow = nullptr;
    m_narrowSize = 0;
}

uint32_t XString::TextUnits(const wchar_t* text)
{
    return text ? CheckedUnits(static_cast<uint64_t>(std::wcslen(text)) + 1) : 1;
}

XString::XString(const wchar_t* text) : XString()
{
    Assign(text, 0);
}

XString::XString(const wchar_t* a, const wchar_t* b) : XString()
{
    uint32_t na = TextUnits(a) - 1;
    uint32_t nb = TextUnits(b) - 1;
    uint32_t n = CheckedUnits(static_cast<uint64_t>(na) + nb + 1);
    if (n == 1)
        return;
    AllocBuffer(n);
    if (na)
        std::memcpy(m_data, a, na * sizeof(wchar_t));
    if (nb)
        std::memcpy(m_data + na, b, nb * sizeof(wchar_t));
    m_data[n - 1] = 0;
    m_length = n;
}

XString::XString(const XString& other) : m_tag(other.m_tag), m_narrow(nullptr), m_narrowSize(0)
{
    if (other.m_length <= 1) {
        SetShared();
        return;
    }
    m_data = AllocUnits(other.m_length);
    CopyUnits(m_data, other.m_data, other.m_length);
    m_length = other.m_length;
    m_capacity = other.m_length;
}

XString::XString(XString&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_tag(other.m_tag), m_narrow(nullptr), m_narrowSize(0),
      m_capacity(other.m_capacity)
{
    other.SetShared();
    other.m_tag = 0;
}

XString& XString::operator=(const XString& other)
{
    if (this == &other)
        return *this;
    if (other.m_length <= 1) {
        Empty();
    } else {
        AllocBuffer(other.m_length);
        std::memcpy(m_data, other.m_data, other.m_length * sizeof(wchar_t));
        m_length = other.m_length;
    }
    m_tag = other.m_tag;
    return *this;
}

XString& XString::operator=(XString&& other) noexcept
{
    if (this == &other)
        return *this;
    FreeBuffer();
    FreeNarrow();
    m_data = other.m_data;
    m_length = other.m_length;
    m_tag = other.m_tag;
    m_capacity = other.m_capacity;
    other.SetShared();
    other.m_tag = 0;
    return *this;
}

XString& XString::operator=(const wchar_t* text)
{
    Assign(text, 0);
    return *this;
}

void XString::Assign(const wchar_t* text, uint32_t n)
{
    if (text && n != 1) {
        // Never past the text's own NUL, whatever n says.
        size_t chars = n == 0 ? std::wcslen(text) : ::wcsnlen(text, n - 1);
        n = CheckedUnits(static_cast<uint64_t>(chars) + 1);
    }
    if (!text || n <= 1) {
        Empty();
        return;
    }
    // A text inside this buffer fits the capacity, so AllocBuffer keeps it and CopyText moves it down.
    AllocBuffer(n);
    CopyText(m_data, text, static_cast<int>(n));
    m_length = n;
}

void XString::Empty()
{
    if (m_data == kSharedEmpty)
        return;
    m_data[0] = 0;
    m_length = 1;
}

// Memory

void XString::AllocBuffer(uint32_t n)
{
    if (m_capacity >= n)
        return;
    uint32_t units = n < 1 ? 1 : n;
    wchar_t* buffer = AllocUnits(units);
    FreeUnits(m_data, m_capacity);
    m_data = buffer;
    m_data[0] = 0;
    m_length = 1;  // the old text is gone; the caller sets the new length
    m_capacity = units;
}

void XString::Grow(uint32_t needed, uint32_t extra)
{
    if (m_capacity >= needed)
        return;
    uint32_t units = CheckedUnits(static_cast<uint64_t>(needed) + extra);
    if (m_capacity != 0 && units < kLargeUnits) {
        // The heap often extends a small block in place; otherwise it copies, as a new block would.
        void* buffer = std::realloc(m_data, static_cast<size_t>(units) * sizeof(wchar_t));
        if (!buffer)
            throw std::bad_alloc();
        m_data = static_cast<wchar_t*>(buffer);
    } else if (m_capacity < kLargeUnits || !CommitLarge(m_data, units)) {
        wchar_t* buffer = AllocUnits(units, true);
        std::memcpy(buffer, m_data, m_length * sizeof(wchar_t));
        FreeUnits(m_data, m_capacity);
        m_data = buffer;
    }
    m_capacity = units;
}

wchar_t* XString::GetWriteBuffer(uint32_t units)
{
    Grow(units < 1 ? 1 : units, 0);
    return m_data;
}

void XString::ReleaseWriteBuffer(int characters)
{
    if (m_capacity == 0)
        return;
    uint32_t most = m_capacity - 1;
    uint32_t n = characters < 0 ? static_cast<uint32_t>(::wcsnlen(m_data, most))
                                : static_cast<uint32_t>(characters);
    if (n > most)
        n = most;
    m_data[n] = 0;
    m_length = n + 1;
}

// Narrow and byte conversions

XString::XString(const char* text, bool utf8) : XString()
{
    if (!text || !*text)
        return;
    if (utf8)
        AssignUtf8(text, std::strlen(text));
    else
        AssignAnsi(text);
}

// The decoder is given the bytes and three NUL bytes after them, with that explicit length, and the text
// ends at the first NUL unit it yields. A lead byte at the end then meets NULs, which end no sequence:
// with a length of -1 the decoder may take the terminator into a sequence that such a byte promised (and
// read past it), and given the bytes alone it may take the bytes after a bad lead byte into the sequence.
void XString::AssignUtf8(const char* bytes, size_t n)
{
    const size_t kPad = 3;
    if (n == 0 || n > 0x7FFFFFF0u) {
        Empty();
        return;
    }
    char small[256];
    std::unique_ptr<char[]> large;
    char* padded = n + kPad <= sizeof small ? small : (large.reset(new char[n + kPad]), large.get());
    std::memcpy(padded, bytes, n);
    std::memset(padded + n, 0, kPad);
    uint32_t units = CheckedUnits(static_cast<uint64_t>(n) + kPad + 1);
    AllocBuffer(units);
    int got = MultiByteToWideChar(CP_UTF8, 0, padded, static_cast<int>(n + kPad), m_data,
                                  static_cast<int>(units - 1));
    uint32_t chars = got > 0 ? static_cast<uint32_t>(::wcsnlen(m_data, static_cast<size_t>(got))) : 0;
    if (chars == 0) {
        Empty();
        return;
    }
    m_data[chars] = 0;
    m_length = chars + 1;
}

void XString::AssignAnsi(const char* text)
{
    int need = text ? MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0) : 0;
    if (need <= 1) {
        Empty();
        return;
    }
    AllocBuffer(static_cast<uint32_t>(need));
    int got = MultiByteToWideChar(CP_ACP, 0, text, -1, m_data, need);
    if (got <= 1) {
        Empty();
        return;
    }
    m_length = static_cast<uint32_t>(got);
    m_data[m_length - 1] = 0;
}

namespace {

using HeapBytes = std::unique_ptr<char, decltype(&std::free)>;

// A terminated copy of a byte block; null when it cannot be made.
HeapBytes TerminatedCopy(const void* bytes, uint32_t n, uint32_t terminatorBytes)
{
    HeapBytes copy(static_cast<char*>(std::malloc(static_cast<size_t>(n) + terminatorBytes)), &std::free);
    if (!copy)
        return copy;
    if (n && bytes)
        std::memcpy(copy.get(), bytes, n);
    else
        n = 0;
    std::memset(copy.get() + n, 0, terminatorBytes);
    return copy;
}

}  // namespace

XString XString::FromAnsiBytes(const void* bytes, uint32_t n)
{
    HeapBytes copy = TerminatedCopy(bytes, n, 1);
    return copy ? XString(copy.get(), false) : XString();
}

XString XString::FromAnsiBytes(const XByteBuffer& buffer)
{
    return FromAnsiBytes(buffer.GetData(), buffer.GetSize());
}

XString XString::FromUtf8Bytes(const void* bytes, uint32_t n)
{
    // Up to the first NUL, as a terminated copy would read; no copy is needed with the length known.
    XString result;
    if (bytes)
        result.AssignUtf8(static_cast<const char*>(bytes), ::strnlen(static_cast<const char*>(bytes), n));
    return result;
}

XString XString::FromUtf8Bytes(const XByteBuffer& buffer)
{
    return FromUtf8Bytes(buffer.GetData(), buffer.GetSize());
}

XString XString::FromUtf16Bytes(const void* bytes, uint32_t n)
{
    // The NUL unit goes at unit index n / 2; an odd last byte is dropped.
    HeapBytes copy = TerminatedCopy(bytes, n & ~1u, 2);
    return copy ? XString(reinterpret_cast<const wchar_t*>(copy.get())) : XString();
}

XString XString::ToUsAscii(const wchar_t* text)
{
    if (!text || !*text)
        return XString();
    int size = WideCharToMultiByte(20127, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return XString();
    HeapBytes narrow(static_cast<char*>(std::calloc(static_cast<size_t>(size) + 4, 1)), &std::free);
    if (!narrow)
        throw std::bad_alloc();
    if (WideCharToMultiByte(20127, 0, text, -1, narrow.get(), size + 4, nullptr, nullptr) <= 0)
        narrow.get()[0] = 0;
    return XString(narrow.get(), false);
}

const char* XString::EnsureNarrow(uint64_t size)
{
    if (size != m_narrowSize || !m_narrow) {
        FreeNarrow();
        m_narrow = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (!m_narrow)
            throw std::bad_alloc();
        m_narrowSize = size;
    }
    return m_narrow;
}

const char* XString::GetNarrow(unsigned int codePage)
{
    int need = WideCharToMultiByte(codePage, 0, m_data, -1, nullptr, 0, nullptr, nullptr);
    uint64_t size = static_cast<uint64_t>(need > 0 ? need : 0) + 4;
    EnsureNarrow(size);
    int got = WideCharToMultiByte(codePage, 0, m_data, -1, m_narrow, static_cast<int>(size), nullptr, nullptr);
    if (got <= 0)
        m_narrow[0] = 0;  // a failed conversion gives an empty text, never stale bytes
    return m_narrow;
}

const char* XString::GetAnsi()
{
    return GetNarrow(CP_ACP);
}

const char* XString::GetUtf8()
{
    uint64_t size = (static_cast<uint64_t>(m_length) + 2) * 6;
    EnsureNarrow(size);
    int got = WideCharToMultiByte(CP_UTF8, 0, m_data, -1, m_narrow, static_cast<int>(size), nullptr, nullptr);
    if (got <= 0)
        m_narrow[0] = 0;
    return m_narrow;
}

void XString::CopyTo(wchar_t* buffer) const
{
    std::memcpy(buffer, m_data, m_length * sizeof(wchar_t));
}

void XString::CopyAnsiTo(char* buffer)
{
    std::strcpy(buffer, GetAnsi());
}

void XString::CopyText(wchar_t* destination, const wchar_t* source, int count)
{
    if (count == Last)
        count = static_cast<int>(TextUnits(source));
    if (count <= 0 || !destination)
        return;
    if (source)
        std::memmove(destination, source, static_cast<size_t>(count) * sizeof(wchar_t));
    else
        destination[0] = 0;
    destination[count - 1] = 0;
}

// Appending and inserting

namespace {

bool PointsInto(const wchar_t* p, const wchar_t* data, uint32_t units)
{
    return p >= data && p < data + units;
}

}  // namespace

// Units reserved beyond the new length when a growth is needed: += reserves 25, or a third of the new
// length once that is larger, so that repeated appends stay linear; Append always a third.
uint32_t XString::AppendReserve(uint32_t newLength, bool operatorReserve)
{
    uint32_t third = newLength / 3;
    return operatorReserve && third < 25 ? 25 : third;
}

// Appends chars units of text, which may lie in this string's own buffer. Kept out of line, so that the
// short path of AppendText needs no stack frame.
__attribute__((noinline)) void XString::AppendUnits(const wchar_t* text, uint32_t chars, bool operatorReserve)
{
    uint32_t newLength = CheckedUnits(static_cast<uint64_t>(m_length) + chars);
    if (newLength <= m_capacity) {
        // memmove: the text may be this string's own.
        std::memmove(m_data + m_length - 1, text, chars * sizeof(wchar_t));
    } else {
        bool inside = m_capacity != 0 && PointsInto(text, m_data, m_capacity);
        size_t offset = inside ? static_cast<size_t>(text - m_data) : 0;
        Grow(newLength, AppendReserve(newLength, operatorReserve));
        if (inside)
            text = m_data + offset;
        if (chars)
            std::memmove(m_data + m_length - 1, text, chars * sizeof(wchar_t));
    }
    m_data[newLength - 1] = 0;
    m_length = newLength;
}

// Appends a NUL-terminated text. A short text that fits is copied in the same pass that finds its end.
void XString::AppendText(const wchar_t* text, bool operatorReserve)
{
    if (m_capacity != 0 && !PointsInto(text, m_data, m_capacity)) {
        wchar_t* const end = m_data + m_length - 1;
        uint32_t room = m_capacity - m_length + 1;  // units from the terminator to the end of the buffer
        if (room > kScanCopyUnits)
            room = kScanCopyUnits;
        for (uint32_t i = 0; i < room; ++i) {
            if ((end[i] = text[i]) == 0) {
                m_length += i;
                return;
            }
        }
        *end = 0;  // longer, or no room: the whole text below
    }
    AppendUnits(text, TextUnits(text) - 1, operatorReserve);
}

XString& XString::operator+=(const wchar_t* text)
{
    if (text)
        AppendText(text, true);
    return *this;
}

XString& XString::operator+=(const XString& text)
{
    AppendUnits(text.m_data, text.m_length - 1, true);
    return *this;
}

XString& XString::operator+=(wchar_t ch)
{
    wchar_t text[2] = {ch, 0};
    return *this += text;
}

void XString::Append(const wchar_t* text)
{
    if (text && *text)
        AppendText(text, false);
}

void XString::Append(const XString& text)
{
    if (text.m_length > 1)
        AppendUnits(text.m_data, text.m_length - 1, false);
}

void XString::AppendChar(wchar_t ch)
{
    wchar_t text[2] = {ch, 0};
    Append(text);
}

void XString::EnsureEndsWith(wchar_t ch)
{
    if (ch == 0)
        return;
    if (m_length <= 1 || m_data[m_length - 2] != ch)
        AppendChar(ch);
}

void XString::InsertChar(wchar_t ch, int position)
{
    Grow(CheckedUnits(static_cast<uint64_t>(m_length) + 1), 32);
    if (position == Last)
        position = static_cast<int>(m_length);
    if (ch == 0 || position < 1 || static_cast<uint32_t>(position) > m_length)
        return;
    uint32_t at = static_cast<uint32_t>(position) - 1;
    std::memmove(m_data + at + 1, m_data + at, (m_length - at) * sizeof(wchar_t));
    m_data[at] = ch;
    ++m_length;
}

void XString::Insert(const wchar_t* text, int position)
{
    if (!text || !*text)
        return;
    if (m_capacity != 0 && PointsInto(text, m_data, m_capacity)) {
        XString copy(text);
        Insert(copy.m_data, position);
        return;
    }
    uint32_t chars = TextUnits(text) - 1;
    Grow(CheckedUnits(static_cast<uint64_t>(m_length) + chars), 32);
    if (position < 1 || static_cast<uint32_t>(position) > m_length)
        return;
    uint32_t at = static_cast<uint32_t>(position) - 1;
    std::memmove(m_data + at + chars, m_data + at, (m_length - at) * sizeof(wchar_t));
    std::memcpy(m_data + at, text, chars * sizeof(wchar_t));
    m_length += chars;
}

// Removing

wchar_t XString::DeleteChar(int position)
{
    if (position == Last)
        position = static_cast<int>(m_length) - 1;
    if (position < 1 || static_cast<uint32_t>(position) > m_length - 1)
        return 0;
    uint32_t at = static_cast<uint32_t>(position) - 1;
    wchar_t ch = m_data[at];
    std::memmove(m_data + at, m_data + at + 1, (m_length - at - 1) * sizeof(wchar_t));
    --m_length;
    return ch;
}

void XString::Delete(int start, int end)
{
    int chars = GetCharCount();
    if (start < 1 || start > chars || end < start)
        return;
    if (end > chars)
        end = chars;
    uint32_t from = static_cast<uint32_t>(start) - 1;
    uint32_t to = static_cast<uint32_t>(end);  // first unit kept
    std::memmove(m_data + from, m_data + to, (m_length - to) * sizeof(wchar_t));
    m_length -= to - from;
}

void XString::Remove(int position, int count)
{
    if (count <= 0 || position < 1 || position > GetCharCount())
        return;
    int64_t end = static_cast<int64_t>(position) + count - 1;
    Delete(position, end > GetCharCount() ? GetCharCount() : static_cast<int>(end));
}

void XString::RemoveRight(int n)
{
    if (n <= 0 || m_length <= 1)
        return;
    if (static_cast<uint32_t>(n) >= m_length - 1) {
        Empty();
        return;
    }
    m_length -= static_cast<uint32_t>(n);
    m_data[m_length - 1] = 0;
}

void XString::SetLength(int n, wchar_t fill, bool allowGrow)
{
    if (n < 0)
        return;
    uint32_t chars = m_length - 1;
    if (!allowGrow && static_cast<uint32_t>(n) >= chars)
        return;
    Grow(static_cast<uint32_t>(n) + 1, 0);
    for (uint32_t i = chars; i < static_cast<uint32_t>(n); ++i)
        m_data[i] = fill;
    m_data[n] = 0;
    m_length = static_cast<uint32_t>(n) + 1;
}

void XString::TrimLeft()
{
    uint32_t skip = 0;
    while (skip < m_length - 1 && m_data[skip] == L' ')
        ++skip;
    if (skip == 0)
        return;
    std::memmove(m_data, m_data + skip, (m_length - skip) * sizeof(wchar_t));
    m_length -= skip;
}

void XString::TrimRight()
{
    TrimRightChar(L' ');
}

void XString::TrimRightChar(wchar_t ch)
{
    if (ch == 0)
        return;
    uint32_t n = m_length - 1;
    while (n > 0 && m_data[n - 1] == ch)
        --n;
    if (n == m_length - 1)
        return;
    m_data[n] = 0;
    m_length = n + 1;
}

// Extracting

wchar_t XString::GetAt(int position) const
{
    if (position == Last)
        position = static_cast<int>(m_length) - 1;
    if (position < 1 || static_cast<uint32_t>(position) > m_length - 1)
        return 0;
    return m_data[position - 1];
}

XString XString::SubString(int start, int end) const
{
    XString result;
    int chars = GetCharCount();
    if (end > chars)
        end = chars;
    if (start < 1 || start > chars || start > end)
        return result;
    uint32_t n = static_cast<uint32_t>(end - start) + 2;
    result.AllocBuffer(n);
    std::memcpy(result.m_data, m_data + start - 1, (n - 1) * sizeof(wchar_t));
    result.m_data[n - 1] = 0;
    result.m_length = n;
    return result;
}

XString XString::Left(int n) const
{
    return SubString(1, n);
}

XString XString::Right(int n) const
{
    int64_t start = static_cast<int64_t>(m_length) - n;
    if (start < 1)
        start = 1;
    if (start > static_cast<int64_t>(m_length))
        return XString();
    return SubString(static_cast<int>(start), static_cast<int>(m_length) - 1);
}

XString XString::Mid(int start) const
{
    return SubString(start, static_cast<int>(m_length) - 1);
}

void XString::SplitAt(const wchar_t* separator, XString& left, XString& right, int start, bool noCase) const
{
    // Results are built first, so left or right may be this string.
    int p = Find(separator, start, noCase);
    XString l, r;
    if (p == 0) {
        l = SubString(1, GetCharCount());
    } else {
        l = Left(p - 1);
        r = Mid(p + static_cast<int>(TextUnits(separator)) - 1);
    }
    left.Empty();
    right.Empty();
    left.Assign(l.m_data, l.m_length);
    right.Assign(r.m_data, r.m_length);
}

XString XString::ToUpper() const
{
    XString result(*this);
    result.m_tag = 0;
    for (uint32_t i = 0; i + 1 < result.m_length; ++i)
        if (result.m_data[i] >= L'a' && result.m_data[i] <= L'z')
            result.m_data[i] = static_cast<wchar_t>(result.m_data[i] - 32);
    return result;
}

XString XString::ToLower() const
{
    XString result(*this);
    result.m_tag = 0;
    for (uint32_t i = 0; i + 1 < result.m_length; ++i)
        if (result.m_data[i] >= L'A' && result.m_data[i] <= L'Z')
            result.m_data[i] = static_cast<wchar_t>(result.m_data[i] + 32);
    return result;
}

// Operators

XString operator+(const XString& a, const XString& b)
{
    return XString(a.GetBuffer(), b.GetBuffer());
}

XString operator+(const XString& a, const wchar_t* b)
{
    return XString(a.GetBuffer(), b);
}

XString operator+(const wchar_t* a, const XString& b)
{
    return XString(a, b.GetBuffer());
}

bool operator==(const XString& a, const XString& b)
{
    return a.GetLength() == b.GetLength() &&
           std::wmemcmp(a.GetBuffer(), b.GetBuffer(), a.GetLength()) == 0;
}

bool operator==(const XString& a, const wchar_t* b)
{
    return XString::Equals(a.GetBuffer(), b);
}

bool operator==(const wchar_t* a, const XString& b)
{
    return XString::Equals(a, b.GetBuffer());
}

bool operator!=(const XString& a, const XString& b)
{
    return !(a == b);
}

bool operator!=(const XString& a, const wchar_t* b)
{
    return !(a == b);
}

bool operator!=(const wchar_t* a, const XString& b)
{
    return !(a == b);
}

bool operator<(const XString& a, const XString& b)
{
    return XString::Compare(a.GetBuffer(), b.GetBuffer()) < 0;
}
