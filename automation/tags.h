// Tag-element list: ordered name/value/data elements, their serialised forms, album-art names and the small
// text helpers for tag values and field names.
#pragma once

#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

// One tag element. A data size of 0 makes a text element, any other size a data element.
class XIDTagElement {
public:
    XIDTagElement() = default;

    bool IsText() const { return data.GetSize() == 0; }

    XString name;
    XString value;
    XByteBuffer data;
};

// Ordered list that owns its elements.
//
// Serialised block (all integers 32-bit little-endian, no alignment): element count N, then N elements,
// each S (its size in bytes, S itself included), the name and its NUL, the value and its NUL, the data
// bytes. The UTF-16 form stores the texts as UTF-16LE units, the UTF-8 form as UTF-8 bytes.
class XIDTag {
public:
    // Kept flags of RemoveInternal.
    enum : uint32_t {
        KeepRiff = 2,      // "_riff_..."
        KeepCdToc = 4,     // "_cdtoc"
        KeepAlbumArt = 8,  // "_albumart_..."
        KeepCrc = 16,      // "_crc"
    };

    XIDTag();
    XIDTag(const XIDTag& other);
    XIDTag(XIDTag&& other) noexcept;
    XIDTag& operator=(const XIDTag& other);
    XIDTag& operator=(XIDTag&& other) noexcept;
    ~XIDTag();

    int GetCount() const { return m_elements.GetCount(); }
    // The element at index, or null outside the list.
    XIDTagElement* GetAt(int index) const { return m_elements.GetPtr<XIDTagElement>(index); }
    // The element last added or visited; null when none.
    XIDTagElement* GetCurrent() const { return m_current; }

    // Appending; each new element becomes current.
    XIDTagElement* Add(const wchar_t* name, const wchar_t* value);
    // A negative size gives no data.
    XIDTagElement* PushBlob(const wchar_t* name, const void* data, int size);
    XIDTagElement* AddElement(const XIDTagElement& element);
    // With takeTexts, the element's name and value move into the new element (leaving it empty texts);
    // its data is copied either way.
    XIDTagElement* AddElement(XIDTagElement& element, bool takeTexts);

    void CopyFrom(const XIDTag& other);
    // Takes the other list's texts over and copies its data; the other list ends empty.
    void MoveFrom(XIDTag& other);
    // Appends each element of other that has no match here; with replace, a match takes copies of it.
    void Merge(const XIDTag& other, bool replace, bool cut);

    // The first element whose NameKey(name, cut) equals that of the given name, ASCII case folded.
    XIDTagElement* Find(const wchar_t* name, bool cut);
    XString GetValue(const wchar_t* name);
    // GetValue cut before its first CR.
    XString GetValueLine(const wchar_t* name);
    // The match of the element's name takes its texts over and copies its data, else the element is
    // added that way.
    void Set(XIDTagElement& element);
    void SetValue(const wchar_t* name, const wchar_t* value);

    void DeleteAt(int index);
    void RemoveAt(int index) { DeleteAt(index); }
    // True when any element of that name (ASCII case folded) was deleted.
    bool RemoveByName(const wchar_t* name);
    void RemoveBinary();
    // Deletes every element for which (name + value characters) x 2 + data size exceeds the limit.
    void RemoveLargerThan(int limit);
    void DeleteElements();
    void Reset();

    uint32_t SerialisedSize(int index) const;
    uint32_t SerialisedSize8(int index) const;
    // Sizes the buffer (size and length) to the block and writes it; false only when the block does not
    // fit in 32 bits or cannot be allocated (the buffer is then freed).
    bool Serialise(XByteBuffer& buffer) const;
    bool SerialiseUtf8(XByteBuffer& buffer) const;
    // Replace the list by the elements of a block; a malformed block yields the elements before the fault.
    void Deserialise(const void* data, int length);
    void Deserialise8(const void* data, int length);
    // One UTF-16 string of a block: units up to and including a NUL while at least 2 bytes remain.
    static XString ReadString(const uint8_t*& cursor, int64_t& remaining);

    // One line per element: "name: value", or "name:   [DATA]" and the first 100 data bytes in hex.
    XString ToText() const;

    // Album art and internal elements.
    static XString NameKey(const wchar_t* text, bool cut);
    // "_albumart_<number>_<description>", plus "<subdesc>" and the sub-description when that is not empty.
    static XString MakeAlbumArtName(int number, const wchar_t* description, const wchar_t* subDescription);
    XIDTagElement* FindAlbumArt(int type, XString& description, XString& subDescription);
    XString ExtractAlbumArt(const wchar_t* name);
    bool RenameAlbumArt(const wchar_t* description, const wchar_t* subDescription);
    // Deletes every element whose name begins with "_" and is not kept by one of the flags.
    void RemoveInternal(uint32_t flags);

    // "_Front Album Cover" and so on for types 1 to 20; empty otherwise.
    static XString PictureTypeName(int type);
    // The type whose name (without underscore) matches, ASCII case folded; 3 when none does.
    static int PictureTypeFromName(const wchar_t* name);
    // "N" or "N/M" of the element's value with N and M padded to two digits; empty for N = 0.
    XString GetPaddedNumber(const wchar_t* name);

private:
    XIDTagElement* Append(XIDTagElement* element);
    void Parse(const void* data, int length, bool utf8);
    void DestroyAt(int index);

    uint64_t m_reserved;
    XPtrArray m_elements;
    XIDTagElement* m_current;
};

// Description and sub-description of an album-art name ("_albumart_<n>_<description><subdesc><sub>").
void SplitAlbumArtName(const wchar_t* name, XString& description, XString& subDescription);
// "N/M" into N and M (M = 0 without "/").
void ParseNumberPair(const wchar_t* text, uint32_t& n, uint32_t& m);
// Text before the first "/" (as is) and after it (blanks trimmed); the whole text when there is no "/".
void SplitAtSlash(const wchar_t* text, XString& left, XString& right);
// True for the tag field names kept in a list of values, and every name containing "lyrics".
bool IsListedFieldName(const wchar_t* name);
