// Native stand-in for the few Windows declarations that the reader's headers name, so the fuzz target
// builds on Linux. Nothing here is called.
#pragma once

#include <cstdint>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(-1))
#define GENERIC_READ 0x80000000u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u

struct WIN32_FIND_DATAW;
struct WIN32_FILE_ATTRIBUTE_DATA;
struct BY_HANDLE_FILE_INFORMATION;
