// Pointer array, byte buffers and string lists of the toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "xtoolkit/xstring.h"

// Comparator of XPtrArray::Sort: non-zero when a must come before b.
typedef int (*XPtrLess)(uint64_t a, uint64_t b, void* context);

// Array of 64-bit items (pointers or integers). The first 16 items live inside the object; each growth
// adds a step that doubles up to 500000 items. The array never owns what its items point to.
class XPtrArray {
public:
    enum : uint32_t { InlineCount = 16, FirstStep = 32, MaxStep = 500000 };

    XPtrArray();
    XPtrArray(const XPtrArray& other);
    XPtrArray(XPtrArray&& other) noexcept;
    XPtrArray& operator=(const XPtrArray& other);
    XPtrArray& operator=(XPtrArray&& other) noexcept;
    ~XPtrArray();

    void Grow();
    void Add(uint64_t item);
    template <class T> void Add(T* item) { Add(reinterpret_cast<uint64_t>(item)); }
    void InsertAt(int index, uint64_t item);
    template <class T> void InsertAt(int index, T* item) { InsertAt(index, reinterpret_cast<uint64_t>(item)); }
    void RemoveAt(int index);
    int RemoveValue(uint64_t item);
    bool Find(uint64_t item, int* index = nullptr) const;
    void Reserve(int n);
    // Sorts items low..high inclusive; low -1 means 0, high -1 means the last item. Not stable.
    void Sort(XPtrLess less, void* context = nullptr, int low = -1, int high = -1);
    // Back to 16 inline slots and step 32, freeing a heap block.
    void RemoveAll();

    int GetCount() const { return static_cast<int>(m_count); }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetStep() const { return m_step; }
    bool IsEmpty() const { return m_count == 0; }
    bool UsesInlineStorage() const { return m_data == m_inline; }
    uint64_t* GetData() { return m_data; }
    const uint64_t* GetData() const { return m_data; }

    // Unchecked access.
    uint64_t& operator[](int index) { return m_data[index]; }
    uint64_t operator[](int index) const { return m_data[index]; }
    // Checked access: 0 outside the array; SetAt ignores such indexes.
    uint64_t GetAt(int index) const { return IsValidIndex(index) ? m_data[index] : 0; }
    template <class T> T* GetPtr(int index) const { return reinterpret_cast<T*>(GetAt(index)); }
    void SetAt(int index, uint64_t item) { if (IsValidIndex(index)) m_data[index] = item; }
    template <class T> void SetAt(int index, T* item) { SetAt(index, reinterpret_cast<uint64_t>(item)); }
    bool IsValidIndex(int index) const { return index >= 0 && static_cast<uint32_t>(index) < m_count; }

private:
    void TakeFrom(XPtrArray& other);

    uint64_t* m_data;
    uint32_t m_count;
    uint32_t m_capacity;
    uint32_t m_step;
    uint64_t m_inline[InlineCount];
};

// Resizable byte block with a size, a capacity and two offsets (length and position) that every resize
// clamps to the size. Sizes are 32-bit; requests that do not fit fail and change nothing.
class XByteBuffer {
public:
    XByteBuffer() = default;
    XByteBuffer(const XByteBuffer& other);
    XByteBuffer(XByteBuffer&& other) noexcept;
    XByteBuffer& operator=(const XByteBuffer& other);
    XByteBuffer& operator=(XByteBuffer&& other) noexcept;
    ~XByteBuffer();

    // Reuses the block when it holds size bytes (exactly size with exact), else allocates size + extra
    // bytes, which all count as the size. True when the buffer then has a block.
    bool Resize(uint64_t size, bool keep = false, bool zero = false, uint64_t extra = 0, bool exact = false);
    // size bytes from bytes (plus extra reserve, zeroed with zeroExtra); length = size.
    bool Assign(const void* bytes, uint64_t size, uint64_t extra = 0, bool zeroExtra = false);
    // Writes count bytes at position (0xFFFFFFFF = the current size), growing and keeping the contents.
    // Bytes between the old size and position become zero.
    bool WriteAt(uint32_t position, const void* bytes, uint64_t count, uint64_t extra = 0);
    void Free();

    bool operator==(const XByteBuffer& other) const;
    bool operator!=(const XByteBuffer& other) const { return !(*this == other); }

    uint8_t* GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetLength() const { return m_length; }
    void SetLength(uint32_t length) { m_length = length; }
    uint32_t GetPosition() const { return m_position; }
    void SetPosition(uint32_t position) { m_position = position; }
    bool IsEmpty() const { return m_data == nullptr; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
};

// Byte block whose start is aligned to a chosen boundary.
class XAlignedBuffer {
public:
    XAlignedBuffer() = default;
    XAlignedBuffer(const XAlignedBuffer&) = delete;
    XAlignedBuffer& operator=(const XAlignedBuffer&) = delete;
    XAlignedBuffer(XAlignedBuffer&& other) noexcept;
    XAlignedBuffer& operator=(XAlignedBuffer&& other) noexcept;
    ~XAlignedBuffer();

    bool Resize(uint32_t size, uint32_t alignment, bool zero = false);
    void Free();

    uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    void* m_raw = nullptr;
    uint32_t m_size = 0;
};

// Ordered list of owned strings; the data of an item is its string's tag.
class XStringList {
public:
    XStringList() = default;
    XStringList(const XStringList& other);
    XStringList(XStringList&& other) noexcept;
    XStringList(std::initializer_list<const wchar_t*> texts);
    XStringList& operator=(const XStringList& other);
    XStringList& operator=(XStringList&& other) noexcept;
    ~XStringList();

    // Each returns the index of the new item.
    int Add(const wchar_t* text, uint64_t data = 0);
    int Add(const XString& text, uint64_t data = 0);
    int Add(XString&& text);
    int AddN(const wchar_t* text, int n, uint64_t data = 0);
    void AddAll(const XStringList& other, bool allowDuplicates = true, bool noCase = false);
    void InsertAt(int index, const wchar_t* text);

    void RemoveAll();
    void RemoveAt(int index);
    // Deletes the string but keeps a null slot until Compact.
    void DeleteAt(int index);
    void Compact();
    void RemoveMatching(const wchar_t* text, bool noCase = false);
    void RemoveStartingWith(const wchar_t* text);

    bool Find(const wchar_t* text, bool noCase = false, int* index = nullptr) const;
    bool ItemStartsWith(int index, const wchar_t* text) const;

    void Split(const wchar_t* text, const wchar_t* separator);
    void SplitArgs(const wchar_t* text);
    void ParseArgs(const wchar_t* text);
    void ParseCommand(const wchar_t* first, const wchar_t* text);
    static void SplitLines(const wchar_t* text, XStringList& list);

    XString Join(const wchar_t* separator) const;
    XString ToCommandLine() const;

    // charFormat 0 or 1: UTF-16; anything else: ANSI.
    bool ToMultiString(XByteBuffer& out, int charFormat) const;
    void FromMultiString(const void* block, uint32_t byteCount, int charFormat, wchar_t separator = 0,
                         bool skipEmpty = false);

    void Sort(bool noCase = false);
    void SortNatural();

    int GetCount() const { return m_items.GetCount(); }
    bool IsEmpty() const { return m_items.IsEmpty(); }
    // Unchecked access.
    XString& operator[](int index) { return *reinterpret_cast<XString*>(m_items[index]); }
    const XString& operator[](int index) const { return *reinterpret_cast<const XString*>(m_items[index]); }
    // Checked access: null outside the list or for a deleted slot.
    XString* GetItem(int index) const { return m_items.GetPtr<XString>(index); }
    // The item's text; the shared empty text outside the list.
    const wchar_t* GetText(int index) const;
    uint64_t GetData(int index) const;
    void SetData(int index, uint64_t data);

protected:
    int AddOwned(XString* item);
    // Deletes the matching items, leaving null slots; true when any went.
    bool DeleteMatching(const wchar_t* text, bool noCase);

    XPtrArray m_items;
};

// String list with a parallel array of CRC-32 hashes (of the ASCII upper-cased text) for lookups.
class XHashedStringList : public XStringList {
public:
    XHashedStringList() = default;
    XHashedStringList(const XHashedStringList& other);
    explicit XHashedStringList(const XStringList& other);
    XHashedStringList(XHashedStringList&& other) noexcept = default;
    XHashedStringList& operator=(const XHashedStringList& other);
    XHashedStringList& operator=(const XStringList& other);
    XHashedStringList& operator=(XHashedStringList&& other) noexcept = default;

    static uint32_t Hash(const wchar_t* text);

    int Add(const wchar_t* text, uint64_t data = 0);
    int Add(const XString& text, uint64_t data = 0);
    int Add(XString&& text);
    int AddN(const wchar_t* text, int n, uint64_t data = 0);
    void AddAll(const XStringList& other, bool allowDuplicates = true, bool noCase = false);
    void InsertAt(int index, const wchar_t* text);
    void RemoveAt(int index);
    void RemoveAll();
    void Compact();
    void RemoveMatching(const wchar_t* text, bool noCase = false);
    void RemoveStartingWith(const wchar_t* text);
    // False while the hashes are out of step with the strings.
    bool Find(const wchar_t* text, bool noCase = false, int* index = nullptr) const;
    void RebuildHashes();

    void Split(const wchar_t* text, const wchar_t* separator);
    void FromMultiString(const void* block, uint32_t byteCount, int charFormat, wchar_t separator = 0);
    void Sort(bool noCase = false);
    void SortNatural();

    const XPtrArray& GetHashes() const { return m_hashes; }

private:
    XPtrArray m_hashes;
};

// Command-line options as parallel lists of names and values.
class XNameValueList {
public:
    XNameValueList() = default;
    // Positions are 1-based, as in XString.
    explicit XNameValueList(const wchar_t* text, int start = 1);

    void Parse(const wchar_t* text, int start = 1);
    // Already separated arguments.
    void Parse(const XStringList& args);
    // Narrow UTF-8 argument vector, from argument startIndex on.
    void Parse(int argc, const char* const* argv, int startIndex = 1);

    void Add(const wchar_t* name, const wchar_t* value, uint64_t data = 0);
    int IndexOf(const wchar_t* name, bool noCase = false) const;
    bool Contains(const wchar_t* name, bool noCase = false) const { return IndexOf(name, noCase) != -1; }
    bool GetValue(const wchar_t* name, XString& value, bool noCase = false) const;
    bool GetPair(int index, XString& name, XString& value) const;
    void RemoveAt(int index);
    void RemoveAll();
    XString ToText() const;

    int GetCount() const { return m_names.GetCount(); }
    const XStringList& GetNames() const { return m_names; }
    const XStringList& GetValues() const { return m_values; }

private:
    XStringList m_names;
    XStringList m_values;
};
