/*
 * Provides growable containers: an array of 64-bit values, two byte buffers and several string
 * lists built on the array. XStringList owns heap-allocated XString objects whose pointers sit in
 * m_items; a slot of 0 is a deleted item until Compact closes the gap. XHashedStringList keeps a
 * hash for each slot at the same index in m_hashes, so a change to the items has to be followed in
 * the hashes. XNameValueList holds names and values in two lists with matching indexes and fills
 * them by parsing option texts. The split and multi-string methods turn flat text into items and
 * back.
 */
#include "xtoolkit/xlists.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The few XString accessors this file relies on.
inline const wchar_t* TextOf(const XString& s) { return s.GetBuffer(); }
inline uint32_t CharsOf(const XString& s) { return s.GetLength() - 1; }
// The data value given with an item is kept in the string's own tag, so it travels with the item
// when the pointers are sorted or shifted.
inline uint64_t TagOf(const XString& s) { return s.GetTag(); }
inline void SetTagOf(XString& s, uint64_t tag) { s.SetTag(tag); }

XString* NewString(const wchar_t* text, size_t n, uint64_t tag)
{
    // n characters of text, no terminator required.
    std::wstring tmp(text, n);
    // The temporary supplies the terminator that the constructor needs to find the end of the
    // text.
    XString* s = new XString(tmp.c_str());
    SetTagOf(*s, tag);
    return s;
}

XString* NewString(const wchar_t* text, uint64_t tag)
{
    XString* s = new XString(text);
    SetTagOf(*s, tag);
    return s;
}

inline bool StartsWith(const wchar_t* item, const wchar_t* prefix)
{
    // A null on either side is no match, while an empty prefix matches every non-null item.
    if (!item || !prefix)
        return false;
    size_t n = wcslen(prefix);
    return wcsncmp(item, prefix, n) == 0;
}

// Stands for an empty item in a multi-string, where a real empty item would read as the end of the
// list. It has 7 characters, or 8 units with its terminator.
const wchar_t kEmptyPlaceholder[] = L"[Empty]";

// Tests whether bytes starts within the allocated block, counting capacity and not just the size
// in use, because a reallocation frees the whole block.
bool IsBlockInside(const void* bytes, const uint8_t* block, uint32_t capacity)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    return block && p >= block && p < block + capacity;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// XPtrArray

XPtrArray::XPtrArray() : m_data(m_inline), m_count(0), m_capacity(InlineCount), m_step(FirstStep) {}

XPtrArray::XPtrArray(const XPtrArray& other) : XPtrArray()
{
    *this = other;
}

XPtrArray::XPtrArray(XPtrArray&& other) noexcept : XPtrArray()
{
    TakeFrom(other);
}

XPtrArray& XPtrArray::operator=(const XPtrArray& other)
{
    if (this == &other)
        return *this;
    // Resets the array to its empty inline state first, so it stays valid if the allocation below
    // throws.
    RemoveAll();
    if (other.m_count > InlineCount) {
        // Contents that fit stay in the inline storage; larger ones get a block with FirstStep
        // free slots for later additions.
        uint32_t capacity = other.m_count + FirstStep;
        m_data = new uint64_t[capacity];
        m_capacity = capacity;
    }
    memcpy(m_data, other.m_data, other.m_count * sizeof(uint64_t));
    m_count = other.m_count;
    return *this;
}

XPtrArray& XPtrArray::operator=(XPtrArray&& other) noexcept
{
    if (this != &other) {
        // TakeFrom overwrites m_data without freeing it, so the old block has to go first.
        RemoveAll();
        TakeFrom(other);
    }
    return *this;
}

XPtrArray::~XPtrArray()
{
    RemoveAll();
}

void XPtrArray::TakeFrom(XPtrArray& other)
{
    // This array is empty with inline storage.
    if (other.m_data == other.m_inline) {
        // Inline items must be copied, since the pointer would lead into the other object. A heap
        // block just changes owner, and the source falls back to its own inline storage.
        memcpy(m_inline, other.m_inline, other.m_count * sizeof(uint64_t));
    } else {
        m_data = other.m_data;
        m_capacity = other.m_capacity;
        m_step = other.m_step;
        other.m_data = other.m_inline;
        other.m_capacity = InlineCount;
    }
    m_count = other.m_count;
    other.m_count = 0;
    other.m_step = FirstStep;
}

void XPtrArray::RemoveAll()
{
    // Only a heap block is freed; m_data may also point at the member array m_inline.
    if (m_data != m_inline)
        delete[] m_data;
    m_data = m_inline;
    m_count = 0;
    m_capacity = InlineCount;
    m_step = FirstStep;
}

void XPtrArray::Grow()
{
    // Growth speeds up with use: each call adds m_step slots and then doubles the step, up to
    // MaxStep.
    uint32_t capacity = m_capacity + m_step;
    // Allocated before the old block is freed, so the items survive if new throws.
    uint64_t* data = new uint64_t[capacity];
    memcpy(data, m_data, m_capacity * sizeof(uint64_t));
    if (m_data != m_inline)
        delete[] m_data;
    m_data = data;
    m_capacity = capacity;
    m_step = m_step * 2 < MaxStep ? m_step * 2 : static_cast<uint32_t>(MaxStep);
}

void XPtrArray::Add(uint64_t item)
{
    if (m_count == m_capacity)
        Grow();
    m_data[m_count++] = item;
}

void XPtrArray::InsertAt(int index, uint64_t item)
{
    // An index below 0 or past the end appends, so -1 can be used for "at the end".
    if (index < 0 || static_cast<uint32_t>(index) > m_count) {
        Add(item);
        return;
    }
    if (m_count == m_capacity)
        Grow();
    memmove(m_data + index + 1, m_data + index, (m_count - index) * sizeof(uint64_t));
    m_data[index] = item;
    ++m_count;
}

void XPtrArray::RemoveAt(int index)
{
    if (!IsValidIndex(index))
        return;
    // memmove, because the two ranges overlap. The items behind the gap keep their order.
    memmove(m_data + index, m_data + index + 1, (m_count - index - 1) * sizeof(uint64_t));
    --m_count;
}

int XPtrArray::RemoveValue(uint64_t item)
{
    // Shifts the kept items down in one pass without changing their order: removing 0 from {5, 0,
    // 7, 0} leaves {5, 7} and returns 2.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_data[i] != item)
            m_data[kept++] = m_data[i];
    }
    int removed = static_cast<int>(m_count - kept);
    m_count = kept;
    return removed;
}

bool XPtrArray::Find(uint64_t item, int* index) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_data[i] == item) {
            if (index)
                *index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

void XPtrArray::Reserve(int n)
{
    if (n <= 0)
        return;
    if (static_cast<uint32_t>(n) > m_capacity) {
        // The step is set so that Grow lands exactly on n: capacity 16 and n = 100 give a step of
        // 84 and a capacity of 100.
        m_step = static_cast<uint32_t>(n) - m_capacity;
        Grow();
    } else {
        // There is room already, so n only becomes the step of the next growth.
        m_step = static_cast<uint32_t>(n);
    }
}

// A quicksort within the array, with -1 for low or high meaning the first or last item; other
// bounds outside the array leave it unsorted. less must be false for equal items. Equal items may
// change their order.
void XPtrArray::Sort(XPtrLess less, void* context, int low, int high)
{
    if (!less || m_count == 0)
        return;
    if (low == -1)
        low = 0;
    if (high == -1)
        high = static_cast<int>(m_count) - 1;
    if (low < 0 || high <= low || low >= static_cast<int>(m_count) || high >= static_cast<int>(m_count))
        return;

    uint64_t* a = m_data;
    for (;;) {
        // Held by value, because the swaps below can move the pivot item. For {3, 1, 2} the pivot
        // is 1: the first pass swaps to {1, 3, 2}, and the loop goes on with the last two items
        // and gives {1, 2, 3}.
        uint64_t pivot = a[low + (high - low) / 2];
        int i = low;
        int j = high;
        for (;;) {
            // Both scans also stop at items equal to the pivot, and the tests against high and low
            // keep the indexes within the range.
            while (less(a[i], pivot, context) && i < high)
                ++i;
            while (less(pivot, a[j], context) && j > low)
                --j;
            if (i > j)
                break;
            std::swap(a[i], a[j]);
            ++i;
            --j;
            if (i > j)
                break;
        }
        // The two ranges are disjoint: recurse into the smaller, loop on the larger to bound the depth.
        bool left = low < j;
        bool right = i < high;
        if (left && right) {
            // Recursing into the smaller part at least halves the range each time, so 1024 items
            // need no more than about ten nested calls.
            if (j - low < high - i) {
                Sort(less, context, low, j);
                low = i;
            } else {
                Sort(less, context, i, high);
                high = j;
            }
        } else if (left) {
            high = j;
        } else if (right) {
            low = i;
        } else {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// XByteBuffer

XByteBuffer::XByteBuffer(const XByteBuffer& other)
{
    // Copies the whole size of the other buffer, and Assign then makes the length equal to it.
    Assign(other.m_data, other.m_size, 0, false);
}

XByteBuffer::XByteBuffer(XByteBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity), m_length(other.m_length),
      m_position(other.m_position)
{
    // Emptied so that the destructor of the source does not free the block that moved here.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = other.m_length = other.m_position = 0;
}

XByteBuffer& XByteBuffer::operator=(const XByteBuffer& other)
{
    if (this != &other)
        Assign(other.m_data, other.m_size, 0, false);
    return *this;
}

XByteBuffer& XByteBuffer::operator=(XByteBuffer&& other) noexcept
{
    if (this != &other) {
        free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_length = other.m_length;
        m_position = other.m_position;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = other.m_length = other.m_position = 0;
    }
    return *this;
}

XByteBuffer::~XByteBuffer()
{
    free(m_data);
}

void XByteBuffer::Free()
{
    free(m_data);
    m_data = nullptr;
    m_size = m_capacity = m_length = m_position = 0;
}

bool XByteBuffer::Resize(uint64_t size, bool keep, bool zero, uint64_t extra, bool exact)
{
    const uint64_t limit = 0xFFFFFFFFull;
    if (size > limit)
        return false;
    // A block that is large enough is reused: a capacity of 100 serves a size of 60 by lowering
    // m_size alone. With exact set, a larger block is replaced instead.
    if (m_capacity != 0 && m_capacity >= size && (!exact || size >= m_capacity)) {
        m_size = static_cast<uint32_t>(size);
    } else {
        // extra is tested by itself first, so the 64-bit sum cannot wrap. Sizes are stored in 32
        // bits, hence the limit.
        if (extra > limit || size + extra > limit)
            return false;
        uint64_t total = size + extra;
        // At least one byte is allocated, because malloc(0) may return null and would look like a
        // failure.
        uint64_t blockSize = total > 0 ? total : 1;
        uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(blockSize)));
        if (block && keep && m_data) {
            // Copies no more than the smaller of the old size and the new block.
            uint64_t n = blockSize < m_size ? blockSize : m_size;
            memcpy(block, m_data, static_cast<size_t>(n));
        }
        free(m_data);
        m_data = block;
        // The old block is gone by now, so a failed allocation leaves an empty buffer, even when
        // keep was set.
        if (!block) {
            m_size = m_capacity = m_length = m_position = 0;
            return false;
        }
        m_size = static_cast<uint32_t>(total);
        m_capacity = static_cast<uint32_t>(blockSize);
    }
    // Clears the full size, including bytes that keep has just copied.
    if (zero && m_data)
        memset(m_data, 0, m_size);
    // Length and position must stay within the size, so a smaller buffer pulls them back.
    if (m_length > m_size)
        m_length = m_size;
    if (m_position > m_size)
        m_position = m_size;
    return m_data != nullptr;
}

bool XByteBuffer::Assign(const void* bytes, uint64_t size, uint64_t extra, bool zeroExtra)
{
    if (size > 0xFFFFFFFFull || extra > 0xFFFFFFFFull || size + extra > 0xFFFFFFFFull)
        return false;
    // A source inside this buffer would be freed by the resize.
    std::vector<uint8_t> copy;
    if (bytes && size && IsBlockInside(bytes, m_data, m_capacity)) {
        copy.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        bytes = copy.data();
    }
    // The old content is not kept. For size 10 and extra 2 the buffer size becomes 12 while the
    // length below is 10, so extra is room behind the content.
    if (!Resize(size + extra))
        return false;
    // A null source still sets size and length but writes no content.
    if (bytes && size)
        memmove(m_data, bytes, static_cast<size_t>(size));
    if (zeroExtra && extra)
        memset(m_data + size, 0, static_cast<size_t>(extra));
    m_length = static_cast<uint32_t>(size);
    return true;
}

bool XByteBuffer::WriteAt(uint32_t position, const void* bytes, uint64_t count, uint64_t extra)
{
    // Position 0xFFFFFFFF appends at the current size.
    uint64_t at = position == 0xFFFFFFFFu ? m_size : position;
    if (count > 0xFFFFFFFFull || extra > 0xFFFFFFFFull || at + count + extra > 0xFFFFFFFFull)
        return false;
    // The source may lie in this buffer, whose block the resize may free, so such bytes are copied
    // out first.
    std::vector<uint8_t> copy;
    if (bytes && count && IsBlockInside(bytes, m_data, m_capacity)) {
        copy.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
        bytes = copy.data();
    }
    uint32_t oldSize = m_size;
    // Never shrinks: bytes after the written range stay part of the buffer.
    uint64_t needed = at + count + extra;
    if (needed < oldSize)
        needed = oldSize;
    if (!Resize(needed, true))
        return false;
    // A write past the end zeroes the gap: size 10, position 14 and 4 bytes give a size of 18 with
    // bytes 10 to 13 cleared. Otherwise the gap would show old or uninitialised memory.
    if (at > oldSize)
        memset(m_data + oldSize, 0, static_cast<size_t>(at - oldSize));
    if (bytes && count)
        memcpy(m_data + at, bytes, static_cast<size_t>(count));
    return true;
}

// Compares size and content; length and position play no part.
bool XByteBuffer::operator==(const XByteBuffer& other) const
{
    if (m_size != other.m_size)
        return false;
    if (m_size == 0)
        return true;
    if (!m_data || !other.m_data)
        return m_data == other.m_data;
    return memcmp(m_data, other.m_data, m_size) == 0;
}

// ---------------------------------------------------------------------------------------------------------
// XAlignedBuffer

XAlignedBuffer::XAlignedBuffer(XAlignedBuffer&& other) noexcept
    : m_data(other.m_data), m_raw(other.m_raw), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_raw = nullptr;
    other.m_size = 0;
}

XAlignedBuffer& XAlignedBuffer::operator=(XAlignedBuffer&& other) noexcept
{
    if (this != &other) {
        // The pointer from malloc is m_raw; m_data is just an aligned address inside that block
        // and must not be passed to free.
        free(m_raw);
        m_data = other.m_data;
        m_raw = other.m_raw;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_raw = nullptr;
        other.m_size = 0;
    }
    return *this;
}

XAlignedBuffer::~XAlignedBuffer()
{
    free(m_raw);
}

void XAlignedBuffer::Free()
{
    free(m_raw);
    m_raw = nullptr;
    m_data = nullptr;
    m_size = 0;
}

bool XAlignedBuffer::Resize(uint32_t size, uint32_t alignment, bool zero)
{
    // A smaller or equal size reuses the block. m_size is the only record of the room available,
    // so growing again after shrinking allocates anew.
    if (m_size != 0 && m_size >= size) {
        m_size = size;
    } else {
        free(m_raw);
        uint64_t a = alignment ? alignment : 1;
        // The added alignment bytes leave room to move the start up, which shifts it by at most a
        // - 1.
        uint64_t total = (size ? size : 1) + a;
        m_raw = malloc(static_cast<size_t>(total));
        if (!m_raw) {
            m_data = nullptr;
            m_size = 0;
            return false;
        }
        uintptr_t raw = reinterpret_cast<uintptr_t>(m_raw);
        // Rounds up to a multiple of a: address 1003 with alignment 16 gives 1018 / 16 * 16 =
        // 1008. The division also works for alignments that are no power of two.
        m_data = reinterpret_cast<uint8_t*>((raw + a - 1) / a * a);
        m_size = size;
    }
    if (zero && m_data)
        memset(m_data, 0, m_size);
    return m_data != nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// XStringList

XStringList::XStringList(const XStringList& other)
{
    AddAll(other, true);
}

// The source keeps an empty array, so its destructor has no strings left to delete.
XStringList::XStringList(XStringList&& other) noexcept : m_items(std::move(other.m_items)) {}

XStringList::XStringList(std::initializer_list<const wchar_t*> texts)
{
    for (const wchar_t* text : texts)
        Add(text, 0);
}

XStringList& XStringList::operator=(const XStringList& other)
{
    if (this != &other) {
        RemoveAll();
        AddAll(other, true);
    }
    return *this;
}

XStringList& XStringList::operator=(XStringList&& other) noexcept
{
    if (this != &other) {
        // The strings must be deleted before the move, because the pointer array does not own them
        // and would just drop the pointers.
        RemoveAll();
        m_items = std::move(other.m_items);
    }
    return *this;
}

XStringList::~XStringList()
{
    RemoveAll();
}

// Takes ownership from the moment of the call: if the array cannot grow, the string is deleted
// here before the exception goes on. Returns the index of the new item.
int XStringList::AddOwned(XString* item)
{
    try {
        m_items.Add(item);
    } catch (...) {
        delete item;
        throw;
    }
    return m_items.GetCount() - 1;
}

int XStringList::Add(const wchar_t* text, uint64_t data)
{
    return AddOwned(NewString(text, data));
}

int XStringList::Add(const XString& text, uint64_t data)
{
    XString* s = new XString(text);
    // Set after the copy, so data decides the tag whatever the source string carried.
    SetTagOf(*s, data);
    return AddOwned(s);
}

int XStringList::Add(XString&& text)
{
    return AddOwned(new XString(std::move(text)));
}

int XStringList::AddN(const wchar_t* text, int n, uint64_t data)
{
    // wcsnlen stops at a terminator or after n characters, so text needs no terminator if it has n
    // characters. Null text or n <= 0 adds an empty item.
    size_t count = (text && n > 0) ? wcsnlen(text, static_cast<size_t>(n)) : 0;
    return AddOwned(NewString(text ? text : L"", count, data));
}

void XStringList::AddAll(const XStringList& other, bool allowDuplicates, bool noCase)
{
    // Taken once, so adding a list to itself adds each original item once.
    int count = other.GetCount();
    for (int i = 0; i < count; ++i) {
        // Fetched anew in each round, since adding to the same list may move its array. Deleted
        // slots are left out, so the copy can be shorter than the source.
        const XString* item = other.GetItem(i);
        if (!item)
            continue;
        // Find also sees the items added in earlier rounds, so duplicates within the other list
        // are dropped as well.
        if (!allowDuplicates && Find(TextOf(*item), noCase))
            continue;
        AddOwned(new XString(*item));
    }
}

void XStringList::InsertAt(int index, const wchar_t* text)
{
    XString* s = NewString(text, 0);
    try {
        m_items.InsertAt(index, s);
    } catch (...) {
        delete s;
        throw;
    }
}

void XStringList::RemoveAll()
{
    for (int i = 0; i < m_items.GetCount(); ++i)
        delete m_items.GetPtr<XString>(i);
    m_items.RemoveAll();
}

void XStringList::RemoveAt(int index)
{
    if (!m_items.IsValidIndex(index))
        return;
    delete m_items.GetPtr<XString>(index);
    m_items.RemoveAt(index);
}

// Leaves a 0 in the slot, so the other items keep their indexes until Compact; RemoveAt shifts the
// later items down at once.
void XStringList::DeleteAt(int index)
{
    if (!m_items.IsValidIndex(index))
        return;
    delete m_items.GetPtr<XString>(index);
    m_items[index] = 0;
}

void XStringList::Compact()
{
    m_items.RemoveValue(0);
}

bool XStringList::DeleteMatching(const wchar_t* text, bool noCase)
{
    bool deleted = false;
    for (int i = 0; i < GetCount(); ++i) {
        XString* item = GetItem(i);
        if (item && XString::Compare(TextOf(*item), text, 0, noCase) == 0) {
            DeleteAt(i);
            deleted = true;
        }
    }
    return deleted;
}

void XStringList::RemoveMatching(const wchar_t* text, bool noCase)
{
    // Emptying the slots first and closing the gaps in one pass avoids shifting the tail for each
    // match.
    if (DeleteMatching(text, noCase))
        Compact();
}

void XStringList::RemoveStartingWith(const wchar_t* text)
{
    // Runs backwards, because RemoveAt shifts the later items down and a forward loop would skip
    // the one after each removal.
    for (int i = GetCount() - 1; i >= 0; --i) {
        XString* item = GetItem(i);
        if (item && StartsWith(TextOf(*item), text))
            RemoveAt(i);
    }
}

bool XStringList::Find(const wchar_t* text, bool noCase, int* index) const
{
    for (int i = 0; i < GetCount(); ++i) {
        const XString* item = GetItem(i);
        if (item && XString::Compare(TextOf(*item), text, 0, noCase) == 0) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

bool XStringList::ItemStartsWith(int index, const wchar_t* text) const
{
    const XString* item = GetItem(index);
    return item && StartsWith(TextOf(*item), text);
}

const wchar_t* XStringList::GetText(int index) const
{
    const XString* item = GetItem(index);
    // A deleted slot or an item that is not there reads as an empty text, so callers get a
    // non-null pointer to read from.
    return item ? TextOf(*item) : XString::GetSharedEmpty();
}

uint64_t XStringList::GetData(int index) const
{
    const XString* item = GetItem(index);
    return item ? TagOf(*item) : 0;
}

void XStringList::SetData(int index, uint64_t data)
{
    XString* item = GetItem(index);
    if (item)
        SetTagOf(*item, data);
}

void XStringList::Split(const wchar_t* text, const wchar_t* separator)
{
    // The list is emptied before text is read, so text must not belong to one of its own items.
    RemoveAll();
    if (!text || !separator || !*separator || !*text)
        return;
    size_t sepLength = wcslen(separator);
    const wchar_t* p = text;
    for (;;) {
        // The separator is matched as a whole string. "a,,b," split at "," gives "a", "", "b" and
        // ""; an empty text gives no item at all.
        const wchar_t* hit = wcsstr(p, separator);
        if (!hit) {
            // The rest, or an empty item after a trailing separator.
            Add(p, 0);
            return;
        }
        AddN(p, static_cast<int>(hit - p), 0);
        p = hit + sepLength;
    }
}

// Splits at spaces outside quotes and adds to what the list holds, which is why ParseArgs and
// ParseCommand empty it first. The quotes are dropped and have no escape; the end of the text
// closes an open one.
void XStringList::SplitArgs(const wchar_t* text)
{
    if (!text)
        return;
    std::wstring current;
    bool exists = false;
    bool quoted = false;
    for (const wchar_t* p = text;; ++p) {
        wchar_t ch = *p;
        if (ch == L'"') {
            quoted = !quoted;
            // Marks an argument even when nothing stands between the quotes, so the text a "b c"
            // "" gives "a", "b c" and an empty item, while repeated spaces give none.
            exists = true;
        } else if (ch != 0 && (quoted || ch != L' ')) {
            current += ch;
            exists = true;
        } else {
            if (exists)
                Add(current.c_str(), 0);
            current.clear();
            exists = false;
        }
        if (ch == 0)
            break;
    }
}

void XStringList::ParseArgs(const wchar_t* text)
{
    RemoveAll();
    SplitArgs(text);
}

void XStringList::ParseCommand(const wchar_t* first, const wchar_t* text)
{
    RemoveAll();
    // The first item is stored as it is, without splitting at spaces or handling quotes.
    Add(first, 0);
    SplitArgs(text);
}

void XStringList::SplitLines(const wchar_t* text, XStringList& list)
{
    list.RemoveAll();
    if (!text)
        return;
    const wchar_t* start = text;
    const wchar_t* p = text;
    while (*p) {
        if (*p == L'\r') {
            list.AddN(start, static_cast<int>(p - start), 0);
            ++p;
            // Every line feed after the carriage return is passed over, so "a\r\n\nb" gives "a"
            // and "b". A line feed without a carriage return before it stays inside its line.
            while (*p == L'\n')
                ++p;
            start = p;
        } else {
            ++p;
        }
    }
    // Adds a last line that has no line end; a text that ends in a line end gets no extra empty
    // item.
    if (p > start)
        list.AddN(start, static_cast<int>(p - start), 0);
}

XString XStringList::Join(const wchar_t* separator) const
{
    XString result;
    if (!separator || IsEmpty())
        return result;
    for (int i = 0; i < GetCount(); ++i) {
        if (i > 0)
            result.Append(separator);
        // A deleted slot counts as an empty text and still gets its separator.
        result.Append(GetText(i));
    }
    return result;
}

XString XStringList::ToCommandLine() const
{
    XString result;
    for (int i = 0; i < GetCount(); ++i) {
        if (i > 0)
            result.Append(L" ");
        XString quoted = XString::QuoteArgument(GetText(i));
        result.Append(TextOf(quoted));
    }
    return result;
}

// Writes the items one after another, each with its terminator, and a closing NUL. Formats 0 and 1
// mean UTF-16, other values the ANSI code page. The first loop measures and the second fills, so
// both must treat empty items alike.
bool XStringList::ToMultiString(XByteBuffer& out, int charFormat) const
{
    out.Free();
    bool wide = charFormat == 0 || charFormat == 1;
    const int count = GetCount();

    // Units of each item with its terminator: characters in UTF-16, ANSI bytes otherwise.
    std::vector<uint32_t> sizes(static_cast<size_t>(count));
    // Starts at 1 for the closing NUL. {"ab", ""} needs 3 + 8 + 1 = 12 units, or 24 bytes in
    // UTF-16.
    uint64_t total = 1;
    for (int i = 0; i < count; ++i) {
        const wchar_t* text = GetText(i);
        uint32_t n;
        if (!*text)
            n = 8;
        else if (wide)
            n = static_cast<uint32_t>(wcslen(text)) + 1;
        else
            n = static_cast<uint32_t>(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr));
        sizes[static_cast<size_t>(i)] = n;
        total += n;
    }
    // An empty list still gets two NULs, the usual form of an empty multi-string.
    if (total < 2)
        total = 2;
    uint64_t bytes = wide ? total * 2 : total;
    // The block is zero-filled, so the closing NUL is in place without being written.
    if (!out.Resize(bytes, false, true))
        return false;

    uint8_t* dst = out.GetData();
    for (int i = 0; i < count; ++i) {
        const wchar_t* text = GetText(i);
        if (!*text)
            text = kEmptyPlaceholder;
        uint32_t n = sizes[static_cast<size_t>(i)];
        if (wide) {
            memcpy(dst, text, n * sizeof(wchar_t));
            dst += n * sizeof(wchar_t);
        } else {
            if (n > 0)
                WideCharToMultiByte(CP_ACP, 0, text, -1, reinterpret_cast<char*>(dst), static_cast<int>(n),
                                    nullptr, nullptr);
            dst += n;
        }
    }
    return true;
}

namespace {

// The separator's single byte in the ANSI code page; -1 for none (NUL, or a character that the code page
// has no single byte for: never the '?' of a failed conversion).
int AnsiSeparator(wchar_t separator)
{
    if (separator == 0)
        return -1;
    if (separator < 0x80)
        return separator;
    char bytes[4] = {};
    BOOL usedDefault = FALSE;
    // Without best-fit mapping a character is not replaced by a similar one, which would split the
    // text at a wrong byte.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &separator, 1, bytes, sizeof bytes, nullptr,
                                &usedDefault);
    return n == 1 && !usedDefault ? static_cast<BYTE>(bytes[0]) : -1;
}

// Calls add(run, count) for each NUL-ended run of the units before limit; an empty run ends the walk unless
// skipEmpty.
template <class Unit, class Add> void EachRun(const Unit* units, size_t limit, bool skipEmpty, Add add)
{
    // The units a, NUL, NUL, b give just "a", or "a" and "b" with skipEmpty. A last run without a
    // NUL ends at limit.
    size_t i = 0;
    while (i < limit) {
        if (units[i] == 0) {
            if (!skipEmpty)
                return;
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < limit && units[i] != 0)
            ++i;
        add(units + start, i - start);
        // Steps over the NUL that ended the run, so it does not count as an empty run.
        ++i;
    }
}

}  // namespace

void XStringList::FromMultiString(const void* block, uint32_t byteCount, int charFormat, wchar_t separator,
                                  bool skipEmpty)
{
    RemoveAll();
    if (!block || byteCount == 0)
        return;
    bool wide = charFormat == 0 || charFormat == 1;

    // Work on a zero-padded copy, so an unterminated block is never read past its byte count.
    std::vector<uint8_t> copy(static_cast<size_t>(byteCount) + 4, 0);
    memcpy(copy.data(), block, byteCount);

    if (wide) {
        wchar_t* units = reinterpret_cast<wchar_t*>(copy.data());
        // Rounds an odd byte count up: 5 bytes make 3 units, and the missing half of the last one
        // comes from the zero padding.
        size_t limit = (static_cast<size_t>(byteCount) + 1) / 2;
        // Separators become NULs in the copy, so a separated list and a multi-string take the same
        // path. Two separators in a row thus form an empty run, which ends the list unless
        // skipEmpty is set.
        if (separator)
            for (size_t i = 0; i < limit; ++i)
                if (units[i] == separator)
                    units[i] = 0;
        EachRun(units, limit, skipEmpty, [this](const wchar_t* run, size_t n) {
            // Turns the placeholder written by ToMultiString back into an empty item.
            if (n == 7 && wcsncmp(run, kEmptyPlaceholder, 7) == 0)
                n = 0;
            AddN(run, static_cast<int>(n), 0);
        });
    } else {
        char* chars = reinterpret_cast<char*>(copy.data());
        size_t limit = byteCount;
        // The separator as its ANSI byte; a trail byte of a double-byte character may equal it: lead bytes
        // skip their trail.
        const int sep = AnsiSeparator(separator);
        if (sep >= 0)
            for (size_t i = 0; i < limit; ++i) {
                if (IsDBCSLeadByte(static_cast<BYTE>(chars[i])))
                    ++i;
                else if (static_cast<BYTE>(chars[i]) == sep)
                    chars[i] = 0;
            }
        EachRun(chars, limit, skipEmpty, [this](const char* run, size_t count) {
            const int n = static_cast<int>(count);
            if (n == 7 && strncmp(run, "[Empty]", 7) == 0) {
                Add(L"", 0);
                return;
            }
            // With an explicit count the result has no terminator of its own; the wstring below
            // provides it. A run that cannot be converted becomes an empty item.
            int wideCount = MultiByteToWideChar(CP_ACP, 0, run, n, nullptr, 0);
            std::wstring text(static_cast<size_t>(wideCount > 0 ? wideCount : 0), L'\0');
            if (wideCount > 0)
                MultiByteToWideChar(CP_ACP, 0, run, n, &text[0], wideCount);
            AddN(text.c_str(), static_cast<int>(text.size()), 0);
        });
    }
}

namespace {

// A deleted slot compares as the empty text.
inline const wchar_t* ItemText(uint64_t item)
{
    return item ? TextOf(*reinterpret_cast<const XString*>(item)) : XString::GetSharedEmpty();
}

int LessCase(uint64_t a, uint64_t b, void*)
{
    // Compare must return exactly -1 for "less". Equal texts give 0 here, as the sort requires.
    return XString::Compare(ItemText(a), ItemText(b), 0, false) == -1;
}

int LessNoCase(uint64_t a, uint64_t b, void*)
{
    return XString::Compare(ItemText(a), ItemText(b), 0, true) == -1;
}

int LessNatural(uint64_t a, uint64_t b, void*)
{
    return XString::CompareNatural(ItemText(a), ItemText(b)) == -1;
}

}  // namespace

// Only the pointers change places, so each string keeps its data value. Deleted slots rank like
// empty items.
void XStringList::Sort(bool noCase)
{
    m_items.Sort(noCase ? LessNoCase : LessCase);
}

void XStringList::SortNatural()
{
    m_items.Sort(LessNatural);
}

// ---------------------------------------------------------------------------------------------------------
// XHashedStringList

namespace {

// Byte table of the reflected CRC-32, computed at compile time. For i = 128 seven shifts bring c
// down to 1, and the eighth applies the polynomial, so v[128] is 0xEDB88320.
struct Crc32Table {
    uint32_t v[256];
    constexpr Crc32Table() : v()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};

constexpr Crc32Table kCrc32;

}  // namespace

// Letters a to z are hashed as capitals, so "Ab" and "aB" share a hash and one stored value serves
// Find with and without noCase. Each character goes in as two bytes, low byte first. Null and the
// empty text both give 0.
uint32_t XHashedStringList::Hash(const wchar_t* text)
{
    if (!text)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (const wchar_t* p = text; *p; ++p) {
        wchar_t ch = *p;
        if (ch >= L'a' && ch <= L'z')
            ch = static_cast<wchar_t>(ch - L'a' + L'A');
        uint8_t bytes[2] = {static_cast<uint8_t>(ch & 0xFF), static_cast<uint8_t>(ch >> 8)};
        for (uint8_t b : bytes)
            crc = kCrc32.v[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

XHashedStringList::XHashedStringList(const XHashedStringList& other) : XStringList(other), m_hashes(other.m_hashes)
{
    // The base copy leaves out deleted slots while the hashes were copied in full: a source of 5
    // slots with one deleted gives 4 items and 5 hashes, which no longer match by index.
    if (m_hashes.GetCount() != GetCount())
        RebuildHashes();
}

XHashedStringList::XHashedStringList(const XStringList& other)
{
    *this = other;
}

XHashedStringList& XHashedStringList::operator=(const XHashedStringList& other)
{
    // The cast selects the overload for XStringList, which copies the items and computes the
    // hashes anew.
    return *this = static_cast<const XStringList&>(other);
}

XHashedStringList& XHashedStringList::operator=(const XStringList& other)
{
    if (this != &other) {
        RemoveAll();
        XStringList::AddAll(other, true);
        RebuildHashes();
    }
    return *this;
}

int XHashedStringList::Add(const wchar_t* text, uint64_t data)
{
    int index = XStringList::Add(text, data);
    // Hashes the text as it was stored, so the hash fits the item whatever form the input had.
    m_hashes.Add(Hash(GetText(index)));
    return index;
}

int XHashedStringList::Add(const XString& text, uint64_t data)
{
    int index = XStringList::Add(text, data);
    m_hashes.Add(Hash(GetText(index)));
    return index;
}

int XHashedStringList::Add(XString&& text)
{
    int index = XStringList::Add(std::move(text));
    // text has been moved from by now, so the hash must come from the list.
    m_hashes.Add(Hash(GetText(index)));
    return index;
}

int XHashedStringList::AddN(const wchar_t* text, int n, uint64_t data)
{
    int index = XStringList::AddN(text, n, data);
    // Hashing the stored item covers the cut to n characters.
    m_hashes.Add(Hash(GetText(index)));
    return index;
}

void XHashedStringList::AddAll(const XStringList& other, bool allowDuplicates, bool noCase)
{
    XStringList::AddAll(other, allowDuplicates, noCase);
    // The base call may leave out deleted slots and duplicates, so the hashes are computed again
    // for the whole list.
    RebuildHashes();
}

void XHashedStringList::InsertAt(int index, const wchar_t* text)
{
    // Resolved before the insertion so that both arrays use the same place: with 3 items an index
    // of 9 becomes 3.
    int at = (index < 0 || index > GetCount()) ? GetCount() : index;
    XStringList::InsertAt(at, text);
    m_hashes.InsertAt(at, Hash(GetText(at)));
}

void XHashedStringList::RemoveAt(int index)
{
    if (index < 0 || index >= m_hashes.GetCount())
        return;
    // Both arrays must drop the same index, or later hashes would belong to the wrong items.
    m_hashes.RemoveAt(index);
    XStringList::RemoveAt(index);
}

void XHashedStringList::RemoveAll()
{
    XStringList::RemoveAll();
    m_hashes.RemoveAll();
}

void XHashedStringList::Compact()
{
    // With different counts the hashes cannot be matched to slots, so they are computed anew.
    if (m_hashes.GetCount() != GetCount()) {
        XStringList::Compact();
        RebuildHashes();
        return;
    }
    // Smallest value not used as a hash marks the slots to drop.
    std::vector<uint64_t> used(m_hashes.GetData(), m_hashes.GetData() + m_hashes.GetCount());
    std::sort(used.begin(), used.end());
    // For the sorted hashes {0, 1, 3} the marker goes 0, 1, 2 and stops at 3, so 2 is free.
    // Repeated hashes fall below the marker and are passed over.
    uint64_t marker = 0;
    for (uint64_t h : used) {
        if (h == marker)
            ++marker;
        else if (h > marker)
            break;
    }
    // The marking must come before the items are compacted, while empty slots and hashes still
    // share an index. Both removals keep the order, so the remaining pairs still match.
    for (int i = 0; i < GetCount(); ++i)
        if (m_items[i] == 0)
            m_hashes[i] = marker;
    XStringList::Compact();
    m_hashes.RemoveValue(marker);
}

void XHashedStringList::RemoveMatching(const wchar_t* text, bool noCase)
{
    if (DeleteMatching(text, noCase))
        Compact();
}

void XHashedStringList::RemoveStartingWith(const wchar_t* text)
{
    // Backwards, so a removal does not shift items that are still to be checked.
    for (int i = GetCount() - 1; i >= 0; --i)
        if (ItemStartsWith(i, text))
            RemoveAt(i);
}

bool XHashedStringList::Find(const wchar_t* text, bool noCase, int* index) const
{
    // The hash at an index only says something about the item there while both counts agree.
    if (m_hashes.GetCount() != GetCount() || !text)
        return false;
    uint64_t hash = Hash(text);
    for (int i = 0; i < GetCount(); ++i) {
        // A different hash rules the item out cheaply. An equal one proves nothing, since texts
        // can collide or differ in case, so the texts are still compared.
        if (m_hashes[i] != hash)
            continue;
        const XString* item = GetItem(i);
        if (item && XString::Compare(TextOf(*item), text, 0, noCase) == 0) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

void XHashedStringList::RebuildHashes()
{
    // Brings the count in line first and then overwrites every hash; a deleted slot gets the hash
    // of an empty text.
    while (m_hashes.GetCount() < GetCount())
        m_hashes.Add(uint64_t(0));
    while (m_hashes.GetCount() > GetCount())
        m_hashes.RemoveAt(m_hashes.GetCount() - 1);
    for (int i = 0; i < GetCount(); ++i)
        m_hashes[i] = Hash(GetText(i));
}

void XHashedStringList::Split(const wchar_t* text, const wchar_t* separator)
{
    m_hashes.RemoveAll();
    XStringList::Split(text, separator);
    RebuildHashes();
}

void XHashedStringList::FromMultiString(const void* block, uint32_t byteCount, int charFormat, wchar_t separator)
{
    m_hashes.RemoveAll();
    // skipEmpty is false here, so the first empty run ends the list.
    XStringList::FromMultiString(block, byteCount, charFormat, separator, false);
    RebuildHashes();
}

void XHashedStringList::Sort(bool noCase)
{
    XStringList::Sort(noCase);
    // Sorting moves only the item pointers, which leaves the hashes in the old order.
    RebuildHashes();
}

void XHashedStringList::SortNatural()
{
    XStringList::SortNatural();
    RebuildHashes();
}

// ---------------------------------------------------------------------------------------------------------
// XNameValueList

XNameValueList::XNameValueList(const wchar_t* text, int start)
{
    Parse(text, start);
}

void XNameValueList::RemoveAll()
{
    m_names.RemoveAll();
    m_values.RemoveAll();
}

void XNameValueList::Add(const wchar_t* name, const wchar_t* value, uint64_t data)
{
    // Name and value go in as a pair, and RemoveAt takes both out again; lookups count on equal
    // indexes in the two lists.
    m_names.Add(name, data);
    m_values.Add(value, data);
}

int XNameValueList::IndexOf(const wchar_t* name, bool noCase) const
{
    int index = -1;
    return m_names.Find(name, noCase, &index) ? index : -1;
}

bool XNameValueList::GetValue(const wchar_t* name, XString& value, bool noCase) const
{
    // The first matching name wins when a name occurs more than once.
    int index = IndexOf(name, noCase);
    if (index < 0 || index >= m_values.GetCount()) {
        value = XString();
        return false;
    }
    value = XString(m_values.GetText(index));
    return true;
}

bool XNameValueList::GetPair(int index, XString& name, XString& value) const
{
    if (index < 0 || index >= m_names.GetCount() || index >= m_values.GetCount()) {
        name = XString();
        value = XString();
        return false;
    }
    name = XString(m_names.GetText(index));
    value = XString(m_values.GetText(index));
    return true;
}

void XNameValueList::RemoveAt(int index)
{
    m_names.RemoveAt(index);
    m_values.RemoveAt(index);
}

// Reads options from a command text, beginning at the 1-based position start. The text -a=1 --name
// "x y" -flag gives a = "1", name = "x y" and flag with an empty value.
void XNameValueList::Parse(const wchar_t* text, int start)
{
    RemoveAll();
    if (!text || start < 1)
        return;
    const size_t length = wcslen(text);
    // Zero-based indexes below.
    size_t p = static_cast<size_t>(start - 1);
    auto nextDash = [&](size_t from) -> size_t {
        for (size_t i = from; i < length; ++i)
            if (text[i] == L'-')
                return i;
        return length;
    };
    // Text before the first dash is passed over.
    p = p < length ? nextDash(p) : length;
    while (p < length) {
        size_t nameStart = p + 1;
        if (nameStart < length && text[nameStart] == L'-')
            ++nameStart;
        size_t nameEnd = nameStart;
        // A dash does not end a name, so --dry-run stays whole. A quote does, so -o"file" gives o
        // the value file.
        while (nameEnd < length && text[nameEnd] != L'"' && text[nameEnd] != L'=' && text[nameEnd] != L' ')
            ++nameEnd;
        // A dash without a name adds no pair; the search goes on behind the character that ended
        // it.
        if (nameEnd == nameStart) {
            p = nextDash(nameEnd + 1);
            continue;
        }
        size_t q = nameEnd;
        while (q < length && (text[q] == L' ' || text[q] == L'='))
            ++q;
        size_t valueStart = q;
        size_t valueEnd = q;
        size_t resume = q;
        // A dash here counts as the next option, so a value that starts with one must be quoted,
        // as in -n="-5".
        if (q >= length || text[q] == L'-') {
            // No value; a following option starts at q.
        } else if (text[q] == L'"') {
            size_t close = q + 1;
            while (close < length && text[close] != L'"')
                ++close;
            if (close < length) {
                valueStart = q + 1;
                valueEnd = close;
                resume = close + 1;
            } else {
                // Without a closing quote the value stays empty and the scan goes on right after
                // the opening quote: the text -a "b -c gives a and c, both without a value.
                resume = q + 1;
            }
        } else {
            while (valueEnd < length && text[valueEnd] != L' ')
                ++valueEnd;
            // Going on behind the value keeps a dash inside it, as in a-b, from starting an
            // option.
            resume = valueEnd;
        }
        std::wstring name(text + nameStart, nameEnd - nameStart);
        std::wstring value(text + valueStart, valueEnd - valueStart);
        Add(name.c_str(), value.c_str(), 0);
        p = nextDash(resume);
    }
}

// Reads one option per argument. {"-v", "--out", "a.txt", "rest", "-x"} gives v with an empty
// value and out = "a.txt", then stops at "rest", so "-x" is not read.
void XNameValueList::Parse(const XStringList& args)
{
    RemoveAll();
    const int count = args.GetCount();
    for (int i = 0; i < count; ++i) {
        const wchar_t* arg = args.GetText(i);
        const wchar_t* dash = wcschr(arg, L'-');
        // An argument without a dash that was not taken as a value ends the parsing; the pairs
        // found so far stay.
        if (!dash)
            return;
        const wchar_t* name = dash + 1;
        if (*name == L'-')
            ++name;
        // The first equals sign splits the argument, so --out=a=b gives out the value "a=b".
        const wchar_t* equals = wcschr(name, L'=');
        if (equals) {
            std::wstring n(name, static_cast<size_t>(equals - name));
            Add(n.c_str(), equals + 1, 0);
        } else if (i + 1 < count && args.GetText(i + 1)[0] != L'-') {
            Add(name, args.GetText(i + 1), 0);
            // The next argument was used as the value and must not be read as an option.
            ++i;
        } else {
            Add(name, L"", 0);
        }
    }
}

void XNameValueList::Parse(int argc, const char* const* argv, int startIndex)
{
    XStringList args;
    // A negative start counts as 0, and a null argv gives an empty list.
    for (int i = startIndex < 0 ? 0 : startIndex; argv && i < argc; ++i)
        args.Add(XString(argv[i], true));
    Parse(args);
}

XString XNameValueList::ToText() const
{
    XString result;
    for (int i = 0; i < m_names.GetCount(); ++i) {
        if (i > 0)
            result.Append(L" ");
        result.Append(L"-");
        result.Append(m_names.GetText(i));
        const wchar_t* value = m_values.GetText(i);
        // An empty value leaves just the name, and others are quoted so that Parse can read back
        // values with spaces: a = "1" and flag without a value give -a="1" -flag.
        if (*value) {
            result.Append(L"=\"");
            result.Append(value);
            result.Append(L"\"");
        }
    }
    return result;
}
