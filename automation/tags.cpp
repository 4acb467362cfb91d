/*
 * Keeps an ordered list of named tag elements, each with a text value and optional binary data,
 * and converts it to and from one packed byte block in UTF-16 or UTF-8. XIDTag owns its
 * heap-allocated elements: new ones enter through Append, and DestroyAt and DeleteElements free
 * them while keeping m_current off freed memory. Pictures are ordinary elements whose names encode
 * a number, a description and a sub-description, so the album art methods mostly take names apart
 * and rebuild them. Serialising measures first and writes second, and parsing replaces the list
 * and stops at the first malformed element.
 */
#include "automation/tags.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

const wchar_t kAlbumArtPrefix[] = L"_albumart_";
// The two lengths leave out the NUL and must be changed together with their strings.
const size_t kAlbumArtPrefixLength = 10;
const wchar_t kSubDescMarker[] = L"<subdesc>";
const size_t kSubDescMarkerLength = 9;

// Turns null into an empty text, so the functions that pass their arguments through here accept
// null.
const wchar_t* Text(const wchar_t* text)
{
    return text ? text : L"";
}

const wchar_t* Text(const XString& text)
{
    return text.GetBuffer();
}

// GetLength is taken to count the closing NUL: a length of 4 means 3 characters.
size_t Chars(const XString& text)
{
    return text.GetLength() - 1;
}

// Only A to Z are folded, so the result does not depend on the locale, and accented capitals stay
// different from their small forms.
wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c;
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b)
{
    a = Text(a);
    b = Text(b);
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b))
            return false;
    // The loop ends when either text does. The two are equal only if both have reached their NUL.
    return *a == *b;
}

// True when text begins with prefix, ASCII case folded.
bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix)
{
    text = Text(text);
    for (prefix = Text(prefix); *prefix; ++text, ++prefix)
        if (!*text || FoldAscii(*text) != FoldAscii(*prefix))
            return false;
    return true;
}

// A key that ends in a number matches only where that number ends: "_albumart_1" is not a prefix of
// "_albumart_12_x".
bool StartsWithKey(const wchar_t* text, const XString& key)
{
    if (!StartsWithNoCase(text, Text(key)))
        return false;
    size_t n = Chars(key);
    wchar_t last = n ? Text(key)[n - 1] : L'\0';
    if (!(last >= L'0' && last <= L'9'))
        return true;
    // The prefix matched, so text has at least n characters and index n is at worst its NUL. For
    // the key "_albumart_1", n is 11: an underscore there passes and a 2 does not.
    wchar_t next = Text(text)[n];
    return !(next >= L'0' && next <= L'9');
}

bool IsAlbumArtName(const wchar_t* name)
{
    return StartsWithNoCase(name, kAlbumArtPrefix);
}

XString Substring(const wchar_t* text, size_t count)
{
    XString s;
    // The count given to Assign includes the NUL, hence the + 1.
    if (count)
        s.Assign(text, uint32_t(count + 1));
    return s;
}

// Blanks (U+0020) trimmed on both sides.
XString Trimmed(const wchar_t* text)
{
    text = Text(text);
    const wchar_t* end = text + wcslen(text);
    while (*text == L' ')
        ++text;
    // The bound matters for a text of blanks only: the first loop has then moved text up to end,
    // and nothing is left to trim.
    while (end > text && end[-1] == L' ')
        --end;
    return Substring(text, size_t(end - text));
}

// Stores the low byte first whatever the alignment of p: 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Units with their NUL, byte by byte.
uint8_t* PutUtf16(uint8_t* p, const XString& text)
{
    const wchar_t* s = Text(text);
    size_t n = Chars(text);
    for (size_t i = 0; i <= n; ++i) {
        wchar_t c = i < n ? s[i] : L'\0';
        *p++ = uint8_t(c);
        *p++ = uint8_t(c >> 8);
    }
    return p;
}

// UTF-8 bytes of a text, without NUL.
std::string ToUtf8(const XString& text)
{
    std::string out;
    int n = int(Chars(text));
    if (n <= 0)
        return out;
    // The length is passed explicitly, so WideCharToMultiByte neither counts nor writes a NUL.
    // Callers add their own.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, Text(text), n, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
        out.resize(size_t(bytes));
        WideCharToMultiByte(CP_UTF8, 0, Text(text), n, &out[0], bytes, nullptr, nullptr);
    }
    return out;
}

// Four bytes for the size field, both texts with their NULs in two-byte units, then the raw data.
// The name "title" with the value "Hi" and no data takes 4 + 12 + 6 = 22 bytes; ElementSize8 gives
// 4 + 6 + 3 = 13.
uint64_t ElementSize16(const XIDTagElement& e)
{
    return 4 + 2 * (uint64_t(Chars(e.name)) + 1) + 2 * (uint64_t(Chars(e.value)) + 1) + e.data.GetSize();
}

uint64_t ElementSize8(const XIDTagElement& e)
{
    return 4 + (uint64_t(ToUtf8(e.name).size()) + 1) + (uint64_t(ToUtf8(e.value).size()) + 1) +
           e.data.GetSize();
}

// UTF-8 bytes with their NUL.
uint8_t* PutUtf8(uint8_t* p, const XString& text)
{
    std::string bytes = ToUtf8(text);
    std::memcpy(p, bytes.c_str(), bytes.size() + 1);
    return p + bytes.size() + 1;
}

// One pass to measure the block, one to write it into the buffer sized to it.
bool SerialiseBlock(const XIDTag& tag, XByteBuffer& buffer, bool utf8)
{
    // The two pointers must be chosen as a pair. The buffer is sized by measure and filled by put
    // without further checks, so any difference between them would write past its end.
    uint64_t (*measure)(const XIDTagElement&) = utf8 ? ElementSize8 : ElementSize16;
    uint8_t* (*put)(uint8_t*, const XString&) = utf8 ? PutUtf8 : PutUtf16;
    uint64_t total = 4;
    for (int i = 0; i < tag.GetCount(); ++i)
        total += measure(*tag.GetAt(i));
    // Sizes in the block are 32-bit, so a larger total is refused. On failure the buffer is left
    // freed, not half filled.
    if (total > 0xFFFFFFFFu || !buffer.Resize(total)) {
        buffer.Free();
        return false;
    }
    uint8_t* p = buffer.GetData();
    PutU32(p, uint32_t(tag.GetCount()));
    p += 4;
    for (int i = 0; i < tag.GetCount(); ++i) {
        const XIDTagElement& e = *tag.GetAt(i);
        uint8_t* element = p;
        p = put(p + 4, e.name);
        p = put(p, e.value);
        if (e.data.GetSize())
            std::memcpy(p, e.data.GetData(), e.data.GetSize());
        p += e.data.GetSize();
        // The size is known only once the element is written, so its field is filled last. It
        // counts its own four bytes.
        PutU32(element, uint32_t(p - element));
    }
    buffer.SetLength(uint32_t(total));
    return true;
}

// UTF-8 text of at most limit bytes, ended by a NUL byte or by the limit; used = bytes taken, NUL included.
XString ReadString8(const uint8_t* cursor, int64_t limit, int64_t& used)
{
    if (limit <= 0) {
        // One is reported as used although nothing was there. This drives the caller's remaining
        // count below zero, which ReadTexts8 takes as the end of the element.
        used = 1;
        return XString();
    }
    const void* nul = std::memchr(cursor, 0, size_t(limit));
    int64_t n = nul ? static_cast<const uint8_t*>(nul) - cursor : limit;
    // The NUL is counted even when it is missing: 3 bytes without one give n = 3 and used = 4. The
    // caller sees the overrun as a negative remainder.
    used = n + 1;
    return n ? XString::FromUtf8Bytes(cursor, uint32_t(n)) : XString();
}

struct PictureType {
    int type;
    const wchar_t* name;  // with the underscore
};

const PictureType kPictureTypes[] = {
    {1, L"_32x32 Icon"},        {2, L"_Other Icon"},          {3, L"_Front Album Cover"},
    {4, L"_Back Album Cover"},  {5, L"_Leaflet Page"},        {6, L"_Media"},
    {7, L"_Lead Artist"},       {8, L"_Artist"},              {9, L"_Conductor"},
    {10, L"_Band"},             {11, L"_Composer"},           {12, L"_Writer"},
    {13, L"_Recording Location"}, {14, L"_During Recording"}, {15, L"_During Performance"},
    {16, L"_Video Capture"},    {17, L"_A Bright Coloured Fish"}, {18, L"_Illustration"},
    {19, L"_Artist Logo"},      {20, L"_Publisher Logo"},
};

const wchar_t* const kListedFieldNames[] = {
    L"album", L"album sort", L"subtitle", L"set subtitle", L"encoded by", L"label", L"encoder settings",
    L"tempo", L"source", L"initial key", L"contact", L"copyright", L"title", L"comment", L"title sort",
    L"length", L"year", L"original release year", L"release date", L"recording dates", L"description",
    L"CUESHEET", L"EACLOG",
};

} // namespace

// ---- list ------------------------------------------------------------------------------------------

XIDTag::XIDTag() : m_reserved(0), m_current(nullptr) {}

// Delegating to the default constructor gives CopyFrom an empty, initialised list to clear.
XIDTag::XIDTag(const XIDTag& other) : XIDTag()
{
    CopyFrom(other);
}

XIDTag::XIDTag(XIDTag&& other) noexcept
    : m_reserved(0), m_elements(std::move(other.m_elements)), m_current(other.m_current)
{
    // The source must forget its pointers, otherwise both objects would delete the same elements.
    other.m_elements.RemoveAll();
    other.m_current = nullptr;
}

XIDTag& XIDTag::operator=(const XIDTag& other)
{
    CopyFrom(other);
    return *this;
}

XIDTag& XIDTag::operator=(XIDTag&& other) noexcept
{
    if (this != &other) {
        // The elements held so far are freed first, since the move below overwrites the only
        // pointers to them.
        Reset();
        m_elements = std::move(other.m_elements);
        m_current = other.m_current;
        other.m_elements.RemoveAll();
        other.m_current = nullptr;
    }
    return *this;
}

XIDTag::~XIDTag()
{
    Reset();
}

// Takes ownership of the element and makes it the current one.
XIDTagElement* XIDTag::Append(XIDTagElement* element)
{
    m_elements.Add(element);
    m_current = element;
    return element;
}

XIDTagElement* XIDTag::Add(const wchar_t* name, const wchar_t* value)
{
    XIDTagElement* e = new XIDTagElement;
    e->name = XString(name);
    e->value = XString(value);
    return Append(e);
}

XIDTagElement* XIDTag::PushBlob(const wchar_t* name, const void* data, int size)
{
    XIDTagElement* e = new XIDTagElement;
    e->name = XString(name);
    // With no data or a size of zero or less, the element is still added, just without bytes.
    if (size > 0 && data)
        e->data.Assign(data, uint32_t(size));
    return Append(e);
}

XIDTagElement* XIDTag::AddElement(const XIDTagElement& element)
{
    return Append(new XIDTagElement(element));
}

XIDTagElement* XIDTag::AddElement(XIDTagElement& element, bool takeTexts)
{
    if (!takeTexts)
        return AddElement(static_cast<const XIDTagElement&>(element));
    XIDTagElement* e = new XIDTagElement;
    e->name = std::move(element.name);
    e->value = std::move(element.value);
    // Only the texts are moved out of the source; its data is copied and stays there.
    e->data = element.data;
    return Append(e);
}

void XIDTag::CopyFrom(const XIDTag& other)
{
    // Clearing the list first would destroy the source if both were the same object.
    if (&other == this)
        return;
    DeleteElements();
    for (int i = 0; i < other.GetCount(); ++i)
        AddElement(*other.GetAt(i));
}

void XIDTag::MoveFrom(XIDTag& other)
{
    if (&other == this)
        return;
    DeleteElements();
    for (int i = 0; i < other.GetCount(); ++i)
        AddElement(*other.GetAt(i), true);
    other.DeleteElements();
}

// Elements added during the loop are found by later rounds. If other holds the same name twice,
// the last one wins with replace and the first one without. With cut, two pictures that differ
// only in their sub-description count as the same name.
void XIDTag::Merge(const XIDTag& other, bool replace, bool cut)
{
    if (&other == this)
        return;
    for (int i = 0; i < other.GetCount(); ++i) {
        const XIDTagElement& e = *other.GetAt(i);
        XIDTagElement* found = Find(Text(e.name), cut);
        if (!found)
            AddElement(e);
        else if (replace)
            *found = e;
    }
}

// Returns the first match and makes it current. A miss leaves m_current as it was.
XIDTagElement* XIDTag::Find(const wchar_t* name, bool cut)
{
    XString key = NameKey(name, cut);
    for (int i = 0; i < GetCount(); ++i) {
        XIDTagElement* e = GetAt(i);
        if (EqualsNoCase(Text(NameKey(Text(e->name), cut)), Text(key))) {
            m_current = e;
            return e;
        }
    }
    return nullptr;
}

XString XIDTag::GetValue(const wchar_t* name)
{
    XIDTagElement* e = Find(name, false);
    return e ? e->value : XString();
}

XString XIDTag::GetValueLine(const wchar_t* name)
{
    XString value = GetValue(name);
    // Only a carriage return ends the line: "one\r\ntwo" gives "one", while a lone line feed stays
    // in the result.
    const wchar_t* cr = wcschr(Text(value), L'\r');
    return cr ? Substring(Text(value), size_t(cr - Text(value))) : value;
}

void XIDTag::Set(XIDTagElement& element)
{
    XIDTagElement* found = Find(Text(element.name), false);
    if (!found) {
        AddElement(element, true);
        return;
    }
    // The element may already be the one in this list, and moving its texts onto themselves could
    // lose them.
    if (found == &element)
        return;
    found->name = std::move(element.name);
    found->value = std::move(element.value);
    found->data = element.data;
}

void XIDTag::SetValue(const wchar_t* name, const wchar_t* value)
{
    if (XIDTagElement* e = Find(name, false))
        e->value = XString(value);
    else
        Add(name, value);
}

void XIDTag::DestroyAt(int index)
{
    XIDTagElement* e = GetAt(index);
    // The current pointer is cleared before the element is freed. The index must be valid, which
    // DeleteAt checks for outside callers.
    if (e == m_current)
        m_current = nullptr;
    m_elements.RemoveAt(index);
    delete e;
}

void XIDTag::DeleteAt(int index)
{
    if (m_elements.IsValidIndex(index))
        DestroyAt(index);
}

bool XIDTag::RemoveByName(const wchar_t* name)
{
    bool any = false;
    // Runs from the end because each removal shifts the later elements down. Going backwards, the
    // indexes still to be visited don't change.
    for (int i = GetCount() - 1; i >= 0; --i) {
        if (EqualsNoCase(Text(GetAt(i)->name), name)) {
            DestroyAt(i);
            any = true;
        }
    }
    return any;
}

void XIDTag::RemoveBinary()
{
    for (int i = GetCount() - 1; i >= 0; --i)
        if (!GetAt(i)->IsText())
            DestroyAt(i);
}

void XIDTag::RemoveLargerThan(int limit)
{
    for (int i = GetCount() - 1; i >= 0; --i) {
        const XIDTagElement* e = GetAt(i);
        // Counts the text as UTF-16 bytes without NULs or the size field. A 10-character name with
        // a 40-character value is 100 bytes, and a limit of 100 keeps it.
        int64_t size = (int64_t(Chars(e->name)) + int64_t(Chars(e->value))) * 2 + e->data.GetSize();
        if (size > limit)
            DestroyAt(i);
    }
}

void XIDTag::DeleteElements()
{
    for (int i = 0; i < GetCount(); ++i)
        delete GetAt(i);
    m_elements.RemoveAll();
    m_current = nullptr;
}

void XIDTag::Reset()
{
    DeleteElements();
}

// ---- serialised forms --------------------------------------------------------------------------------

uint32_t XIDTag::SerialisedSize(int index) const
{
    const XIDTagElement* e = GetAt(index);
    return e ? uint32_t(std::min<uint64_t>(ElementSize16(*e), 0xFFFFFFFFu)) : 0;
}

uint32_t XIDTag::SerialisedSize8(int index) const
{
    const XIDTagElement* e = GetAt(index);
    return e ? uint32_t(std::min<uint64_t>(ElementSize8(*e), 0xFFFFFFFFu)) : 0;
}

bool XIDTag::Serialise(XByteBuffer& buffer) const
{
    return SerialiseBlock(*this, buffer, false);
}

bool XIDTag::SerialiseUtf8(XByteBuffer& buffer) const
{
    return SerialiseBlock(*this, buffer, true);
}

XString XIDTag::ReadString(const uint8_t*& cursor, int64_t& remaining)
{
    // Units are read byte by byte: the block has no alignment.
    std::wstring units;
    // Stops after a NUL or when fewer than two bytes are left. The NUL is consumed but not stored,
    // and an odd last byte stays in remaining, where Parse takes it as data.
    while (remaining >= 2) {
        wchar_t c = wchar_t(cursor[0] | cursor[1] << 8);
        cursor += 2;
        remaining -= 2;
        if (c == L'\0')
            break;
        units.push_back(c);
    }
    XString s;
    if (!units.empty())
        s.Assign(units.c_str(), uint32_t(units.size() + 1));
    return s;
}

namespace {

// The name and value of a UTF-16 element; false when the element ends after its name.
bool ReadTexts16(XIDTagElement& e, const uint8_t*& cursor, int64_t& remaining)
{
    e.name = XIDTag::ReadString(cursor, remaining);
    if (remaining < 1)
        return false;
    e.value = XIDTag::ReadString(cursor, remaining);
    return true;
}

// The same for a UTF-8 element; also false when the value runs past the element's end.
bool ReadTexts8(XIDTagElement& e, const uint8_t*& cursor, int64_t& remaining)
{
    int64_t used = 0;
    e.name = ReadString8(cursor, remaining, used);
    remaining -= used;
    // A name without a NUL makes remaining -1 here. The cursor is moved only after this test, so
    // it does not step past the element.
    if (remaining < 1)
        return false;
    cursor += used;
    e.value = ReadString8(cursor, remaining, used);
    remaining -= used;
    if (remaining < 0)
        return false;
    cursor += used;
    return true;
}

} // namespace

void XIDTag::Deserialise(const void* data, int length)
{
    Parse(data, length, false);
}

void XIDTag::Deserialise8(const void* data, int length)
{
    Parse(data, length, true);
}

// Every bound below is checked as "count > bytes left", so a crafted size near 2^31 never reaches
// past the block.
void XIDTag::Parse(const void* data, int length, bool utf8)
{
    // The old contents go even when the new block is null or too short.
    DeleteElements();
    if (!data || length < 5)
        return;
    const uint8_t* block = static_cast<const uint8_t*>(data);
    // The count is read as signed, so one with its top bit set is negative and ends the parse.
    int32_t n = int32_t(GetU32(block));
    if (n < 1)
        return;
    int64_t p = 4;
    for (int32_t i = 0;; ++i) {
        if (length - p < 4)
            break;
        int32_t s = int32_t(GetU32(block + p));
        // The size includes its own four bytes. One below 4 passes this test but leaves remaining
        // negative, and the text readers then stop the parse.
        if (s < 0 || s > length - p)
            break;
        // The element joins the list before it is read, so the one that breaks the parse stays
        // with whatever was read of it.
        XIDTagElement* e = Append(new XIDTagElement);
        const uint8_t* cursor = block + p + 4;
        int64_t remaining = int64_t(s) - 4;  // bytes of the element after S
        if (!(utf8 ? ReadTexts8(*e, cursor, remaining) : ReadTexts16(*e, cursor, remaining)))
            break;
        // What follows the two texts inside the element is its binary data.
        if (remaining > 0) {
            e->data.Assign(cursor, uint32_t(remaining));
            cursor += remaining;
        }
        // The texts and the data together use up the whole element, so p advances by exactly s.
        p = cursor - block;
        if (p >= length || i + 1 >= n)
            break;
    }
}

XString XIDTag::ToText() const
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    XString text;
    for (int i = 0; i < GetCount(); ++i) {
        const XIDTagElement& e = *GetAt(i);
        if (i)
            text.Append(L"\r\n");
        text.Append(Text(e.name));
        text.Append(L": ");
        if (e.IsText()) {
            text.Append(Text(e.value));
            continue;
        }
        text.Append(L"  [DATA]");
        // At most the first 100 bytes are shown, each as a blank and two hex digits: 0xAF becomes
        // " AF".
        uint32_t shown = std::min<uint32_t>(e.data.GetSize(), 100);
        for (uint32_t b = 0; b < shown; ++b) {
            uint8_t v = e.data.GetData()[b];
            const wchar_t hex[] = {L' ', kHex[v >> 4], kHex[v & 15], L'\0'};
            text.Append(hex);
        }
    }
    return text;
}

// ---- album art and internal names ---------------------------------------------------------------------

XString XIDTag::NameKey(const wchar_t* text, bool cut)
{
    text = Text(text);
    // With cut, "_albumart_1_Front<subdesc>x" gives the key "_albumart_1_Front". Other names are
    // returned whole.
    if (cut && IsAlbumArtName(text)) {
        if (const wchar_t* marker = wcsstr(text, kSubDescMarker))
            return Substring(text, size_t(marker - text));
    }
    return XString(text);
}

// The number 3 with "Front" and "Back" gives "_albumart_3_Front<subdesc>Back". The marker is left
// out when there is no sub-description, and SplitAlbumArtName relies on this layout.
XString XIDTag::MakeAlbumArtName(int number, const wchar_t* description, const wchar_t* subDescription)
{
    XString name(kAlbumArtPrefix);
    name.Append(std::to_wstring(number).c_str());
    name.Append(L"_");
    name.Append(Text(description));
    if (*Text(subDescription)) {
        name.Append(kSubDescMarker);
        name.Append(subDescription);
    }
    return name;
}

void SplitAlbumArtName(const wchar_t* name, XString& description, XString& subDescription)
{
    description = XString();
    subDescription = XString();
    name = Text(name);
    if (wcslen(name) <= kAlbumArtPrefixLength)
        return;
    // The search starts behind the prefix, so the first underscore found is the one after the
    // number. Later ones belong to the description: "_albumart_2_a_b" gives "a_b". The prefix
    // itself is not checked here, so callers must pass a picture name.
    const wchar_t* underscore = wcschr(name + kAlbumArtPrefixLength, L'_');
    if (!underscore)
        return;
    const wchar_t* desc = underscore + 1;
    if (const wchar_t* marker = wcsstr(desc, kSubDescMarker)) {
        description = Substring(desc, size_t(marker - desc));
        subDescription = XString(marker + kSubDescMarkerLength);
    } else {
        description = XString(desc);
    }
}

XIDTagElement* XIDTag::FindAlbumArt(int type, XString& description, XString& subDescription)
{
    description = XString();
    subDescription = XString();
    XString key(kAlbumArtPrefix, std::to_wstring(type).c_str());
    for (int i = 0; i < GetCount(); ++i) {
        XIDTagElement* e = GetAt(i);
        // StartsWithKey keeps type 1 from matching a picture numbered 12.
        if (StartsWithKey(Text(e->name), key)) {
            SplitAlbumArtName(Text(e->name), description, subDescription);
            return e;
        }
    }
    return nullptr;
}

// Ordinary names return the first value and lose all elements of that name. Picture names lose
// only the first match, and the returned text is empty.
XString XIDTag::ExtractAlbumArt(const wchar_t* name)
{
    name = Text(name);
    XString result;
    if (!IsAlbumArtName(name)) {
        if (XIDTagElement* e = Find(name, false)) {
            // The value must be copied first, because RemoveByName frees the element e points to.
            result = e->value;
            RemoveByName(name);
        }
        return result;
    }
    const wchar_t* underscore =
        wcslen(name) > kAlbumArtPrefixLength ? wcschr(name + kAlbumArtPrefixLength, L'_') : nullptr;
    // The key ends before the underscore after the number, so "_albumart_2_Front" removes the
    // first picture numbered 2 whatever its description.
    XString key = underscore ? Substring(name, size_t(underscore - name)) : XString(name);
    for (int i = 0; i < GetCount(); ++i) {
        if (StartsWithKey(Text(GetAt(i)->name), key)) {
            DestroyAt(i);
            break;
        }
    }
    return result;
}

// Drops the pictures whose description or sub-description matches exactly and renumbers the others
// from 1. If pictures 2, 5 and 7 exist and 5 matches, the other two become 1 and 2. The survivors
// are collected in a separate list, so the original stays intact until a match is certain.
bool XIDTag::RenameAlbumArt(const wchar_t* description, const wchar_t* subDescription)
{
    description = Text(description);
    subDescription = Text(subDescription);
    XIDTag kept;
    bool found = false;
    int counter = 0;
    for (int i = 0; i < GetCount(); ++i) {
        const XIDTagElement& e = *GetAt(i);
        if (!IsAlbumArtName(Text(e.name)))
            continue;
        XString d, sd;
        SplitAlbumArtName(Text(e.name), d, sd);
        // An empty description or sub-description matches nothing, so an empty sub-description does not
        // remove every element without one.
        bool matches = (*description && wcscmp(Text(d), description) == 0) ||
                       (*subDescription && wcscmp(Text(sd), subDescription) == 0);
        if (matches) {
            found = true;
            continue;
        }
        ++counter;
        kept.PushBlob(Text(MakeAlbumArtName(counter, Text(d), Text(sd))), e.data.GetData(),
                      int(e.data.GetSize()));
    }
    // Without a match nothing changes, and the old numbers stay.
    if (!found)
        return false;
    // The mask has all keep flags set except the one for album art, so the old pictures are
    // removed before the renumbered ones are appended at the end.
    RemoveInternal(~uint32_t(KeepAlbumArt));
    for (int i = 0; i < kept.GetCount(); ++i)
        AddElement(*kept.GetAt(i));
    return true;
}

// Only names that begin with an underscore are at risk. Those that belong to none of the four
// kinds are removed whatever the flags say.
void XIDTag::RemoveInternal(uint32_t flags)
{
    for (int i = GetCount() - 1; i >= 0; --i) {
        const wchar_t* name = Text(GetAt(i)->name);
        if (name[0] != L'_')
            continue;
        bool keep = ((flags & KeepRiff) && StartsWithNoCase(name, L"_riff_")) ||
                    ((flags & KeepCdToc) && EqualsNoCase(name, L"_cdtoc")) ||
                    ((flags & KeepAlbumArt) && IsAlbumArtName(name)) ||
                    ((flags & KeepCrc) && EqualsNoCase(name, L"_crc"));
        if (!keep)
            DestroyAt(i);
    }
}

XString XIDTag::PictureTypeName(int type)
{
    for (const PictureType& t : kPictureTypes)
        if (t.type == type)
            return XString(t.name);
    return XString();
}

int XIDTag::PictureTypeFromName(const wchar_t* name)
{
    for (const PictureType& t : kPictureTypes)
        if (EqualsNoCase(t.name + 1, name))
            return t.type;
    return 3;
}

// Pads each part to two digits: 3 and 5 give "03/05", and 7 without a second number gives "07". A
// first number of 0 gives an empty text even if the second is set.
XString XIDTag::GetPaddedNumber(const wchar_t* name)
{
    uint32_t n = 0, m = 0;
    ParseNumberPair(Text(GetValue(name)), n, m);
    if (n == 0)
        return XString();
    std::wstring text = (n < 10 ? L"0" : L"") + std::to_wstring(n);
    if (m != 0)
        text += (int32_t(m) < 10 ? L"/0" : L"/") + std::to_wstring(m);
    return XString(text.c_str());
}

// ---- text helpers ----------------------------------------------------------------------------------

void ParseNumberPair(const wchar_t* text, uint32_t& n, uint32_t& m)
{
    text = Text(text);
    n = uint32_t(XString(text).ToInt64());
    m = 0;
    // Without a slash m stays 0, which GetPaddedNumber reads as "no second number".
    if (const wchar_t* slash = wcschr(text, L'/'))
        m = uint32_t(Trimmed(slash + 1).ToInt64());
}

void SplitAtSlash(const wchar_t* text, XString& left, XString& right)
{
    text = Text(text);
    left = XString(text);
    right = XString();
    if (const wchar_t* slash = wcschr(text, L'/')) {
        // Only the right part is trimmed: "3 / 12" gives "3 " and "12".
        right = Trimmed(slash + 1);
        left = Substring(text, size_t(slash - text));
    }
}

bool IsListedFieldName(const wchar_t* name)
{
    name = Text(name);
    for (const wchar_t* listed : kListedFieldNames)
        if (EqualsNoCase(name, listed))
            return true;
    // Each position is tried, so "lyrics" counts anywhere in the name, as in "Unsynced Lyrics".
    for (const wchar_t* p = name; *p; ++p)
        if (StartsWithNoCase(p, L"lyrics"))
            return true;
    return false;
}
