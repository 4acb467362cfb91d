// advapi32's MD5, the reference our hasher is checked and raced against. The import library has the
// three functions, but no header declares them or their context record.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
struct advapiMd5Context {
    ULONG count[2];
    ULONG state[4];
    unsigned char buffer[64];
    unsigned char digest[16];
};
void WINAPI MD5Init(advapiMd5Context* context);
void WINAPI MD5Update(advapiMd5Context* context, const unsigned char* bytes, unsigned int length);
void WINAPI MD5Final(advapiMd5Context* context);
}

// advapi32's digest of one buffer of fewer than 4 GiB.
inline void advapiMd5(const void* bytes, size_t length, uint8_t* out)
{
    advapiMd5Context context;
    MD5Init(&context);
    MD5Update(&context, static_cast<const unsigned char*>(bytes), static_cast<unsigned int>(length));
    MD5Final(&context);
    std::memcpy(out, context.digest, 16);
}
