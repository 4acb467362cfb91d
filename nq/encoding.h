// Code-point codecs (UTF-8 in its six-byte form, UTF-16 with surrogates) and the conversions between
// UTF-8 and UTF-16. A code point of 0 means "end". No conversion throws for bad text: malformed UTF-8
// ends the text at the malformed sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nq/numbers.h"

namespace Nq {

// Decodes the sequence at text (available bytes); returns its length (1 to 6), or 0 with codePoint 0 at
// NUL, at the end and at a malformed sequence (a stray continuation byte, a lead byte C0, C1, FE or FF,
// a missing continuation byte, or an overlong form).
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

// UTF-16 to UTF-8, up to the first NUL unit or count units.
std::string toUtf8(const std::wstring& text);
std::string toUtf8(const wchar_t* text, size_t count = npos);
void toUtf8(std::string& out, const std::wstring& text);
void toUtf8(std::string& out, const wchar_t* text, size_t count = npos);

// UTF-8 to UTF-16, up to the first NUL, the length, or the first malformed sequence.
std::wstring toUtf16(const std::string& text);
std::wstring toUtf16(const char* text, size_t length = npos);
void toUtf16(std::wstring& out, const std::string& text);
void toUtf16(std::wstring& out, const char* text, size_t length = npos);

} // namespace Nq
