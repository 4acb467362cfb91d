#include "nq/encoding.h"

namespace Nq {

namespace {

// The smallest value each sequence length may carry; a smaller one is an overlong form.
const uint32_t minimumOfLength[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

inline size_t decodeUtf8At(const char* text, size_t available, uint32_t& codePoint)
{
    codePoint = 0;
    if (available == 0)
        return 0;
    const uint8_t lead = uint8_t(text[0]);
    if (lead < 0x80) {
        codePoint = lead;
        return lead ? 1 : 0;
    }
    size_t length;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    else if ((lead & 0xFC) == 0xF8)
        length = 5;
    else if ((lead & 0xFE) == 0xFC)
        length = 6;
    else
        return 0;
    if (length > available)
        return 0;
    uint32_t value = lead & (0x7Fu >> length);
    // Each continuation byte is tested before the next is read, so a NUL ends the walk.
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = uint8_t(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < minimumOfLength[length])
        return 0;
    codePoint = value;
    return length;
}

inline size_t encodeUtf8To(uint32_t codePoint, char* out)
{
    size_t length;
    if (codePoint < 0x80)
        length = 1;
    else if (codePoint < 0x800)
        length = 2;
    else if (codePoint < 0x10000)
        length = 3;
    else if (codePoint < 0x200000)
        length = 4;
    else if (codePoint < 0x4000000)
        length = 5;
    else if (codePoint <= 0x7FFFFFFF)
        length = 6;
    else
        return 0;
    if (out) {
        if (length == 1) {
            out[0] = char(codePoint);
        } else {
            static const uint8_t marker[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
            for (size_t i = length - 1; i > 0; --i) {
                out[i] = char(0x80 | (codePoint & 0x3F));
                codePoint >>= 6;
            }
            out[0] = char(marker[length] | codePoint);
        }
    }
    return length;
}

inline size_t decodeUtf16At(const wchar_t* text, size_t available, uint32_t& codePoint)
{
    codePoint = 0;
    if (available == 0)
        return 0;
    const uint32_t first = uint16_t(text[0]);
    if (available == 1) {
        codePoint = first;
        return 1;
    }
    if (first == 0)
        return 0;
    if (first >= 0xD800 && first < 0xDC00) {
        const uint32_t second = uint16_t(text[1]);
        if (second >= 0xDC00 && second <= 0xDFFF) {
            codePoint = ((first & 0x3FF) << 10 | (second & 0x3FF)) + 0x10000;
            return 2;
        }
    }
    codePoint = first;
    return 1;
}

inline size_t encodeUtf16To(uint32_t codePoint, wchar_t* out)
{
    if (codePoint < 0x10000) {
        out[0] = wchar_t(codePoint);
        return 1;
    }
    if (codePoint <= 0x10FFFF) {
        out[0] = wchar_t(0xD800 + ((codePoint - 0x10000) >> 10));
        out[1] = wchar_t(0xDC00 + (codePoint & 0x3FF));
        return 2;
    }
    out[0] = L'?';
    return 1;
}

inline size_t utf16Units(uint32_t codePoint)
{
    return codePoint >= 0x10000 && codePoint <= 0x10FFFF ? 2 : 1;
}

// Two passes: count, size the result once, write.
void utf16ToUtf8(std::string& out, const wchar_t* text, size_t count)
{
    size_t bytes = 0;
    uint32_t codePoint;
    for (size_t pos = 0, used; (used = decodeUtf16At(text + pos, count - pos, codePoint)) != 0 && codePoint != 0;
         pos += used)
        bytes += encodeUtf8To(codePoint, nullptr);
    out.resize(bytes);
    char* write = &out[0];
    for (size_t pos = 0, used; (used = decodeUtf16At(text + pos, count - pos, codePoint)) != 0 && codePoint != 0;
         pos += used)
        write += encodeUtf8To(codePoint, write);
}

void utf8ToUtf16(std::wstring& out, const char* text, size_t length)
{
    size_t units = 0;
    uint32_t codePoint;
    for (size_t pos = 0, used; (used = decodeUtf8At(text + pos, length - pos, codePoint)) != 0; pos += used)
        units += utf16Units(codePoint);
    out.resize(units);
    wchar_t* write = &out[0];
    for (size_t pos = 0, used; (used = decodeUtf8At(text + pos, length - pos, codePoint)) != 0; pos += used)
        write += encodeUtf16To(codePoint, write);
}

} // namespace

size_t decodeUtf8(const char* text, size_t available, uint32_t& codePoint)
{
    return decodeUtf8At(text, available, codePoint);
}

size_t encodeUtf8(uint32_t codePoint, char* out)
{
    return encodeUtf8To(codePoint, out);
}

size_t decodeUtf16(const wchar_t* text, size_t available, uint32_t& codePoint)
{
    return decodeUtf16At(text, available, codePoint);
}

size_t encodeUtf16(uint32_t codePoint, wchar_t* out)
{
    return encodeUtf16To(codePoint, out);
}

uint32_t stepUtf8(const char* text, size_t& position, size_t length)
{
    uint32_t codePoint;
    position += decodeUtf8At(text + position, length - position, codePoint);
    return codePoint;
}

uint32_t stepUtf16(const wchar_t* text, size_t& position, size_t length)
{
    uint32_t codePoint;
    position += decodeUtf16At(text + position, length - position, codePoint);
    return codePoint;
}

std::string toUtf8(const std::wstring& text)
{
    std::string out;
    utf16ToUtf8(out, text.data(), text.size());
    return out;
}

std::string toUtf8(const wchar_t* text, size_t count)
{
    std::string out;
    utf16ToUtf8(out, text, count);
    return out;
}

void toUtf8(std::string& out, const std::wstring& text)
{
    utf16ToUtf8(out, text.data(), text.size());
}

void toUtf8(std::string& out, const wchar_t* text, size_t count)
{
    utf16ToUtf8(out, text, count);
}

std::wstring toUtf16(const std::string& text)
{
    std::wstring out;
    utf8ToUtf16(out, text.data(), text.size());
    return out;
}

std::wstring toUtf16(const char* text, size_t length)
{
    std::wstring out;
    utf8ToUtf16(out, text, length);
    return out;
}

void toUtf16(std::wstring& out, const std::string& text)
{
    utf8ToUtf16(out, text.data(), text.size());
}

void toUtf16(std::wstring& out, const char* text, size_t length)
{
    utf8ToUtf16(out, text, length);
}

} // namespace Nq
