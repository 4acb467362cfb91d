// Code-point codecs (UTF-8 in its six-byte form, UTF-16 with surrogates) and the conversions between
// UTF-8, UTF-16, Windows-1252, the system ANSI code page and any Windows code page; byte-order marks,
// and the text of the clipboard and of a window.
//
// A code point of 0 means "end". The lenient conversions never throw for bad text: malformed UTF-8
// (a stray continuation byte, a lead byte C0, C1, FE or FF, a missing continuation byte, an overlong
// form of any length) ends the text there, and what precedes it is converted. toUtf16Strict refuses
// such text instead.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nq/numbers.h"

namespace Nq {

// Decodes the sequence at text (available bytes); returns its length (1 to 6), or 0 with codePoint 0 at
// NUL, at the end and at a malformed sequence. Surrogate values decode like any other.
size_t decodeUtf8(const char* text, size_t available, uint32_t& codePoint);
// Writes the sequence for codePoint to out (when not null); returns its length (1 to 6), or 0 for a
// value above 0x7FFFFFFF.
size_t encodeUtf8(uint32_t codePoint, char* out);
// Decodes a unit or a surrogate pair; returns the units used (0 to 2). A lone surrogate is its own code
// point, and so is the last unit available.
size_t decodeUtf16(const wchar_t* text, size_t available, uint32_t& codePoint);
// Writes one unit, or the surrogate pair of a code point from 0x10000 to 0x10FFFF, to out (room for two);
// returns 1 or 2. A value above 0x10FFFF gives one '?'.
size_t encodeUtf16(uint32_t codePoint, wchar_t* out);

// Decodes at position within the text's length and moves position past what was used; 0 at the end.
uint32_t stepUtf8(const char* text, size_t& position, size_t length);
uint32_t stepUtf16(const wchar_t* text, size_t& position, size_t length);

// UTF-16 to UTF-8, up to the first NUL unit or count units. A lone surrogate becomes its three-byte form.
std::string toUtf8(const std::wstring& text);
std::string toUtf8(const wchar_t* text, size_t count = npos);
void toUtf8(std::string& out, const std::wstring& text);
void toUtf8(std::string& out, const wchar_t* text, size_t count = npos);

// UTF-8 to UTF-16, up to the first NUL, the length, or the first malformed sequence. A code point above
// 0x10FFFF becomes '?'.
std::wstring toUtf16(const std::string& text);
std::wstring toUtf16(const char* text, size_t length = npos);
void toUtf16(std::wstring& out, const std::string& text);
void toUtf16(std::wstring& out, const char* text, size_t length = npos);

// UTF-8 to UTF-16 for paths and command lines: the whole text or nothing. A malformed or overlong
// sequence, a NUL within the text (a std::string or a given length), or a code point above 0x10FFFF
// throws invalid_input. Surrogate values pass, so a name read from Windows converts back unchanged.
// With a length of npos the text ends at its first NUL.
std::wstring toUtf16Strict(const std::string& text);
std::wstring toUtf16Strict(const char* text, size_t length = npos);
void toUtf16Strict(std::wstring& out, const std::string& text);
void toUtf16Strict(std::wstring& out, const char* text, size_t length = npos);

// Whether every sequence up to the terminating NUL (or the length) decodes; an empty text is valid.
bool isValidUtf8(const char* text);
bool isValidUtf8(const char* text, size_t length);

// One character through the Windows-1252 table. fromCp1252 fails for NUL and for the five bytes the code
// page leaves unassigned (81, 8D, 8F, 90, 9D); toCp1252 fails for 0 and for code points the page lacks.
bool fromCp1252(uint8_t byte, uint32_t& codePoint);
bool toCp1252(uint32_t codePoint, uint8_t& byte);
// Windows-1252 to UTF-8 up to the first NUL or the length; an unassigned byte becomes '?'.
std::string cp1252ToUtf8(const char* text, size_t length = npos);
// UTF-8 to Windows-1252, ending as toUtf16 does; a code point the page lacks becomes '?'.
std::string utf8ToCp1252(const char* text, size_t length = npos);

// Through the system's converters; a length or count of npos means "up to the first NUL", and every
// result ends at its first NUL. An empty or failed conversion gives "". Texts longer than 2^31 - 1
// bytes or units, which Windows cannot take, throw overflow.
std::wstring codePageToWide(unsigned codePage, const char* text, size_t length = npos, DWORD flags = 0);
std::string wideToCodePage(unsigned codePage, const wchar_t* text, size_t count = npos, DWORD flags = 0);
// codePageToWide with flags 0, then toUtf8.
std::string codePageToUtf8(unsigned codePage, const char* text, size_t length = npos);
// The system ANSI code page (CP_ACP) to UTF-8 and back; characters the code page lacks are replaced as
// Windows replaces them.
std::string ansiToUtf8(const char* text, size_t length = npos);
std::string utf8ToAnsi(const char* text, size_t length = npos);

// 3 when the text begins with EF BB BF, else 0.
size_t utf8BomLength(const char* text, size_t length);
// Swaps the two bytes of each of count 16-bit units in place.
void swapBytes16(void* units, size_t count);
// Turns a text file's bytes into UTF-8 by its byte-order mark: UTF-16 big- or little-endian (an odd last
// byte is ignored) is converted, a UTF-8 mark is removed, and the result is true; without a mark the
// bytes stay as they are and the result is false.
bool decodeBomText(std::vector<uint8_t>& bytes);
// The bytes unchanged when they are valid UTF-8 up to their first NUL (or in whole when they hold none),
// else codePageToUtf8 of them from the given code page.
std::string decodeText(unsigned codePage, const std::string& bytes);
std::string decodeText(unsigned codePage, const char* bytes, size_t size);

// The clipboard's Unicode text up to its first NUL; "" when the clipboard cannot be opened (another
// window holds it) or holds no Unicode text.
std::wstring clipboardText();
// The window's title or control text.
std::wstring windowText(HWND window);

} // namespace Nq
