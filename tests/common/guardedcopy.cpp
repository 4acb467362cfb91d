/*
 * Places the copy against the end of its last writable page, with a no-access page behind.
 */
#include "tests/common/guardedcopy.h"

#include <windows.h>

#include <cstring>
#include <new>

GuardedCopy::GuardedCopy(const void* bytes, size_t size) : m_size(size)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    // Rounded up, plus the guard page: 5000 bytes with 4096-byte pages take 3, and the data starts
    // at offset 8192 - 5000 = 3192.
    const size_t pages = (size + page - 1) / page + 1;
    m_base = static_cast<uint8_t*>(VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old = 0;
    if (!m_base)
        throw std::bad_alloc();
    if (!VirtualProtect(m_base + (pages - 1) * page, page, PAGE_NOACCESS, &old)) {
        VirtualFree(m_base, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
    m_data = m_base + (pages - 1) * page - size;
    if (size > 0)
        std::memcpy(m_data, bytes, size);
}

GuardedCopy::~GuardedCopy()
{
    VirtualFree(m_base, 0, MEM_RELEASE);
}
