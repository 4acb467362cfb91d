// The toolkit's wide string: UTF-16 text with a stored length, a 64-bit tag and a narrow-conversion cache.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

class XByteBuffer;

// Positions are 1-based; 0 means not found or invalid. -12345 (XString::Last) is the default sentinel only
// where noted: the last character for ReverseFind, DeleteChar and GetAt, the append position for InsertChar,
// and "the whole source with its terminator" for CopyText.
class XString {
public:
    enum : int { Last = -12345 };
    // Buffers of this many units or more are reserved address space rather than heap blocks.
    enum : uint32_t { kLargeUnits = 64 * 1024 };

    // Tag that selects the formatting constructor: XString(XString::Fmt, L"%s=%d", name, value).
    // Taken by reference: MinGW's GCC misplaces va_start after an empty class passed by value.
    struct FormatTag {
        explicit constexpr FormatTag() = default;
    };
    static constexpr FormatTag Fmt{};

    // Lifetime and assignment.
    XString()
        : m_data(const_cast<wchar_t*>(kSharedEmpty)), m_length(1), m_tag(0), m_narrow(nullptr), m_narrowSize(0),
          m_capacity(0)
    {
    }
    XString(const wchar_t* text);
    XString(const wchar_t* a, const wchar_t* b);  // a followed by b
    XString(const XString& other);
    XString(XString&& other) noexcept;
    ~XString()
    {
        FreeUnits(m_data, m_capacity);
        if (m_narrow)
            std::free(m_narrow);
    }
    XString& operator=(const XString& other);
    XString& operator=(XString&& other) noexcept;
    XString& operator=(const wchar_t* text);

    // n counts units including the terminator; 0 = computed from the text. Never reads past the text's NUL.
    void Assign(const wchar_t* text, uint32_t n = 0);
    void Empty();

    // Memory.
    void AllocBuffer(uint32_t n);                // drops the text when it has to replace the buffer
    void Grow(uint32_t needed, uint32_t extra);  // keeps the contents

    // Narrow and byte conversions.
    XString(const char* text, bool utf8);
    void AssignAnsi(const char* text);
    static XString FromAnsiBytes(const void* bytes, uint32_t n);
    static XString FromAnsiBytes(const XByteBuffer& buffer);
    static XString FromUtf8Bytes(const void* bytes, uint32_t n);
    static XString FromUtf8Bytes(const XByteBuffer& buffer);
    static XString FromUtf16Bytes(const void* bytes, uint32_t n);  // n is a byte count
    static XString ToUsAscii(const wchar_t* text);
    // The returned text lives until the next narrow request on this string or its destruction.
    const char* GetNarrow(unsigned int codePage);
    const char* GetAnsi();
    const char* GetUtf8();
    void CopyTo(wchar_t* buffer) const;  // length units, terminator included
    void CopyAnsiTo(char* buffer);
    static void CopyText(wchar_t* destination, const wchar_t* source, int count);

    // Appending and inserting. A growth reserves, beyond the new length, 25 units or a third of the new
    // length (the larger) for +=, a third for Append, 32 for Insert and InsertChar. The text may be this
    // string's own.
    XString& operator+=(const wchar_t* text);
    XString& operator+=(const XString& text);
    XString& operator+=(wchar_t ch);
    void Append(const wchar_t* text);
    void Append(const XString& text);
    void AppendChar(wchar_t ch);
    void EnsureEndsWith(wchar_t ch);
    void InsertChar(wchar_t ch, int position = Last);  // a NUL is never inserted
    void Insert(const wchar_t* text, int position);

    // Removing.
    wchar_t DeleteChar(int position = Last);
    void Delete(int start, int end);
    void Remove(int position, int count);
    void RemoveRight(int n);
    void SetLength(int n, wchar_t fill = L' ', bool allowGrow = false);
    void TrimLeft();
    void TrimRight();
    void Trim() { TrimRight(); TrimLeft(); }
    void TrimRightChar(wchar_t ch);

    // Extracting (new strings, tag 0).
    wchar_t GetAt(int position = Last) const;
    XString SubString(int start, int end) const;
    XString Left(int n) const;
    XString Right(int n) const;
    XString Mid(int start) const;
    void SplitAt(const wchar_t* separator, XString& left, XString& right, int start = 1, bool noCase = false) const;
    XString ToUpper() const;
    XString ToLower() const;

    // Searching.
    int Find(wchar_t ch, int start = 1) const;
    int Find(const wchar_t* text, int start = 1, bool noCase = false) const;
    int ReverseFind(wchar_t ch, int start = Last) const;
    int FindLast(const wchar_t* text, bool noCase = false) const;
    bool EndsWith(const wchar_t* text, bool noCase = false) const;
    bool StartsWith(const wchar_t* text, bool noCase = false) const;
    // Returns the number of replacements.
    int Replace(const wchar_t* find, const wchar_t* replacement, bool noCase = false);

    // Comparing raw wide texts. max 0 = whole texts, 0xFFFFFFFF = a begins with b, else at most max units.
    static int Compare(const wchar_t* a, const wchar_t* b, uint32_t max = 0, bool noCase = false);
    static bool Differs(const wchar_t* a, const wchar_t* b, uint32_t max = 0, bool noCase = false);
    static bool Equals(const wchar_t* a, const wchar_t* b);
    static bool EqualsNoCase(const wchar_t* a, const wchar_t* b);
    static int CompareNatural(const wchar_t* a, const wchar_t* b);
    static wchar_t FoldAccent(wchar_t ch);
    static wchar_t FoldLower(wchar_t ch);
    static bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }
    static XString QuoteArgument(const wchar_t* text);

    // Number to text.
    explicit XString(int value);
    explicit XString(unsigned int value);
    explicit XString(long value);
    explicit XString(unsigned long value);
    explicit XString(long long value);
    explicit XString(unsigned long long value);
    XString(const unsigned char* bytes, uint32_t n);  // two upper-case hex digits per byte
    XString(double value, int decimals, bool keepZeros = false);
    static XString FormatInt64(int64_t value);
    static XString FormatUInt64(uint64_t value);
    static XString FormatHex(uint64_t value, int digits);
    static XString FormatHex32(uint64_t value) { return FormatHex(value, 8); }
    static XString FormatHexTrimmed(uint64_t value);

    // Text to number.
    int64_t ToInt64() const;
    uint64_t ToUInt64() const;
    int ToInt() const { return static_cast<int>(ToInt64()); }
    bool ToBool() const;
    uint64_t ParseHex() const;
    static uint64_t ParseHex(const wchar_t* text);
    static bool HexToBytes(const wchar_t* text, unsigned char* out, uint32_t n);
    double ToDouble() const;
    double ToDoubleExp() const;

    // Printf-style formatting; %s takes a wide string. Formatting from this string's own text is allowed.
    XString(const FormatTag&, const wchar_t* format, ...);
    static XString Formatted(const wchar_t* format, ...);
    static XString FormattedV(const wchar_t* format, va_list args);
    XString& Format(const wchar_t* format, ...);
    XString& FormatV(const wchar_t* format, va_list args);
    // The own formatter (%c %d %i %u %x %X %s %f %%), used when the runtime's one keeps failing.
    XString& FormatFallback(const wchar_t* format, ...);
    XString& FormatFallbackV(const wchar_t* format, va_list args);

    // Access.
    static const wchar_t* GetSharedEmpty();
    const wchar_t* GetBuffer() const { return m_data; }
    operator const wchar_t*() const { return m_data; }
    uint32_t GetLength() const { return m_length; }  // units including the terminator
    int GetCharCount() const { return static_cast<int>(m_length) - 1; }
    bool IsEmpty() const { return m_length <= 1; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool OwnsBuffer() const { return m_capacity != 0; }
    uint64_t GetTag() const { return m_tag; }
    void SetTag(uint64_t tag) { m_tag = tag; }
    // For Windows calls that write text: a buffer of at least units units (the text kept), then
    // ReleaseWriteBuffer sets the length from the given character count, or up to the first NUL when -1.
    wchar_t* GetWriteBuffer(uint32_t units);
    void ReleaseWriteBuffer(int characters = -1);

private:
    static const wchar_t kSharedEmpty[1];  // the one shared empty text, read-only
    void SetShared();
    void FreeBuffer();
    void FreeNarrow();
    void AssignUtf8(const char* bytes, size_t n);
    const char* EnsureNarrow(uint64_t size);
    static uint32_t AppendReserve(uint32_t newLength, bool operatorReserve);
    void AppendUnits(const wchar_t* text, uint32_t chars, bool operatorReserve);
    void AppendText(const wchar_t* text, bool operatorReserve);
    enum : uint32_t { kScanCopyUnits = 32 };
    static void FreeLarge(wchar_t* data);
    // Only an owned buffer has a capacity (the shared empty text has none); large ones are not heap blocks.
    static void FreeUnits(wchar_t* data, uint32_t capacity)
    {
        if (capacity >= kLargeUnits)
            FreeLarge(data);
        else if (capacity != 0)
            std::free(data);
    }
    static uint32_t TextUnits(const wchar_t* text);  // characters + terminator

    wchar_t* m_data;
    uint32_t m_length;
    uint64_t m_tag;
    char* m_narrow;
    uint64_t m_narrowSize;
    uint32_t m_capacity;
};

XString operator+(const XString& a, const XString& b);
XString operator+(const XString& a, const wchar_t* b);
XString operator+(const wchar_t* a, const XString& b);
bool operator==(const XString& a, const XString& b);
bool operator==(const XString& a, const wchar_t* b);
bool operator==(const wchar_t* a, const XString& b);
bool operator!=(const XString& a, const XString& b);
bool operator!=(const XString& a, const wchar_t* b);
bool operator!=(const wchar_t* a, const XString& b);
bool operator<(const XString& a, const XString& b);
