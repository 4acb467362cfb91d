// Native stand-in for the toolkit file: nothing opens, so the file entries read nothing.
#pragma once

#include <windows.h>

#include <cstdint>

class XFile {
public:
    // The values differ from the Win32 seek methods, where 1 is the current position and 2 the
    // end, so they are not interchangeable.
    enum : int { FromStart = 0, FromEnd = 1, FromCurrent = 2 };

    bool Open(const wchar_t*, DWORD, DWORD, bool = false, bool = true, DWORD = FILE_ATTRIBUTE_NORMAL) { return false; }
    // The handle is only stored: reads still fail, and nothing here closes it.
    void AttachHandle(HANDLE handle) { m_handle = handle; }
    HANDLE GetHandle() const { return m_handle; }
    uint32_t Read(void*, uint32_t, int = FromCurrent, bool* error = nullptr)
    {
        // The flag tells this failure from a plain end of file, which would also read 0 bytes.
        if (error)
            *error = true;
        return 0;
    }
    bool Seek(int64_t, int) { return false; }
    int64_t Tell() { return -1; }
    uint64_t GetSize(bool* error = nullptr)
    {
        if (error)
            *error = true;
        return 0;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
