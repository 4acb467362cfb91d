#include "tests/common/testpaths.h"

#include <windows.h>

#include <atomic>

namespace {

std::wstring FullPath(const std::wstring& path)
{
    wchar_t buf[4096];
    DWORD n = GetFullPathNameW(path.c_str(), 4096, buf, nullptr);
    return n && n < 4096 ? std::wstring(buf, n) : path;
}

} // namespace

std::wstring TestExeFolder()
{
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    std::wstring path(buf, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring BinFolder()
{
    return FullPath(TestExeFolder() + L"..\\bin\\");
}

std::wstring ComponentPath()
{
    return BinFolder() + L"vQNScripting.dll";
}

std::wstring UniqueName(const std::wstring& prefix)
{
    static std::atomic<int> counter{0};
    return prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

bool CreateRegKey(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
