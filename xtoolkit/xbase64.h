// Base64 (RFC 4648 alphabet, '=' padding) for the toolkit's text types: 76-character lines or one line,
// optionally without padding, and a file-name-safe variant that writes '-' for '/'.
#pragma once

#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

// Encoder flags, combinable. Without Base64NoLineBreaks the text is cut into lines of 76 characters
// separated by CR LF.
enum : uint32_t { Base64NoPadding = 1, Base64NoLineBreaks = 2 };

// Text modes of Base64DecodeText.
enum : int { Base64TextUtf16 = 0, Base64TextAnsi = 1, Base64TextUtf8 = 2 };

// The buffer size the encoder requires for n bytes (a little more than it writes with line breaks).
uint64_t Base64EncodedLength(uint64_t n, uint32_t flags);

// Encodes n bytes into out. *inOutLength is the buffer size on entry: it must hold
// Base64EncodedLength(n, flags), plus 1 for the NUL that terminate adds (not counted). On success it
// receives the number of characters written. False for a null pointer or a short buffer.
bool Base64EncodeCore(const void* bytes, uint32_t n, char* out, uint32_t* inOutLength, uint32_t flags,
                      bool terminate);

// 4-character groups with '=' padding, one line, no terminator; out holds 4 * ceil(n / 3) bytes.
void Base64EncodeSimple(char* out, uint32_t n, const void* bytes);

// The bytes of a NUL-terminated narrow text, or the UTF-16LE bytes of a wide text (without the NUL).
// Empty on failure.
XString Base64Encode(const char* text, uint32_t flags = 0);
XString Base64EncodeWide(const wchar_t* text, uint32_t flags = 0);
// The same with '-' written for every '/'.
XString Base64EncodeSafe(const char* text, uint32_t flags = 0);
XString Base64EncodeWideSafe(const wchar_t* text, uint32_t flags = 0);

// Decodes up to length characters, or up to a NUL. Characters outside the alphabet ('=', CR, LF,
// blanks, anything else) are skipped. *inOutCount is the capacity of out on entry (out may be null to
// count only) and receives the number of bytes the text holds. True only when out was given and every
// byte fitted; from the first group of 3 bytes that does not fit, nothing more is written.
bool Base64DecodeCore(const char* text, uint32_t length, uint8_t* out, uint32_t* inOutCount);

// Decodes a NUL-terminated text into out: its size and length field become the number of bytes, or that
// number + 8 with 8 zero bytes after the data when appendZeros is set. False when decoding failed.
bool Base64Decode(const char* text, XByteBuffer& out, bool appendZeros = false);
// The decoded bytes as text: UTF-16 (up to the first NUL unit), UTF-8 or ANSI. Empty on failure.
XString Base64DecodeText(const char* text, int mode);
// The same for the safe variant ('-' read as '/').
XString Base64DecodeSafeText(const char* text, int mode);

// 'A'-'Z' 0-25, 'a'-'z' 26-51, '0'-'9' 52-61, '+' 62, '/' 63, anything else -1.
int Base64CharValue(int c);
