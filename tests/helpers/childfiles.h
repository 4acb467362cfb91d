// Small file and environment helpers of the converter's child programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace childfiles {

// The variable's value; empty when it is not set or too long.
inline std::wstring Env(const wchar_t* name)
{
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

inline bool WriteAll(HANDLE handle, const void* data, size_t count)
{
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        DWORD written = 0;
        DWORD piece = count > 65536 ? 65536 : DWORD(count);
        if (!WriteFile(handle, p, piece, &written, nullptr) || written == 0)
            return false;
        p += written;
        count -= written;
    }
    return true;
}

// Opened with every sharing mode: the component may hold the file open.
inline HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole file; empty when it cannot be read.
inline std::vector<char> ReadBytes(const std::wstring& path)
{
    std::vector<char> bytes;
    HANDLE file = OpenShared(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), block, block + got);
    CloseHandle(file);
    return bytes;
}

// Appends to the file, creating it when missing.
inline void Append(const std::wstring& path, const void* data, size_t count)
{
    HANDLE file = OpenShared(path, FILE_APPEND_DATA, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteAll(file, data, count);
    CloseHandle(file);
}

// Replaces the file's contents, creating it when missing.
inline void Rewrite(const std::wstring& path, const void* data, size_t count)
{
    HANDLE file = OpenShared(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteAll(file, data, count);
    CloseHandle(file);
}

} // namespace childfiles
