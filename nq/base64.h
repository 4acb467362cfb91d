// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks), the text of a 16-byte digest and
// the text of a GUID.
#pragma once

#include <guiddef.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nq/numbers.h"

namespace Nq {

// The encoding of count bytes, groups completed with '='; 0 bytes give "". The form with an output
// string replaces its contents and reuses its storage.
std::string base64Encode(const void* bytes, size_t count);
std::string base64Encode(const std::string& bytes);
void base64Encode(std::string& text, const void* bytes, size_t count);

// The bytes a text decodes to: its length (npos: up to its NUL) must be a multiple of 4, every character
// must belong to the alphabet, and '=' may only end the last group as "xx==" or "xxx=". Anything else
// throws invalid_input. The forms with a string fill it with the raw bytes.
std::vector<uint8_t> base64Decode(const char* text);
std::vector<uint8_t> base64Decode(const char* text, size_t length);
void base64Decode(const char* text, std::string& bytes);
void base64Decode(const char* text, size_t length, std::string& bytes);
// Decodes into out, which holds capacity bytes; returns the bytes written (exactly base64DecodedSize, and
// nothing is written past them). A capacity below that size throws overflow; after a throw the
// buffer's contents are unspecified.
size_t base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity);

// The number of bytes the text decodes to: length / 4 * 3, less one for each '=' at its end (at most
// two). A length that is not a multiple of 4 throws invalid_input.
size_t base64DecodedSize(const char* text);
size_t base64DecodedSize(const char* text, size_t length);

// Exactly 16 bytes as 32 lower-case hexadecimal digits; any other size throws invalid_input.
std::string digestToHex(const std::vector<uint8_t>& digest);

// The GUID's sixteen bytes in memory order (Data1 and the two 16-bit fields least significant byte first,
// then Data4) as 32 lower-case hexadecimal digits, without braces or dashes.
std::string guidText(const GUID& guid);
// guidText of a new GUID; std::runtime_error "CoCreateGuid failure" when none can be made.
std::string newGuidText();

} // namespace Nq
