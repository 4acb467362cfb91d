/*
 * Finds the build's folders from the running program's path, makes unique names, and wraps Win32
 * file and registry calls. TestExeFolder leads to BinFolder, and that to ComponentPath. Folder
 * paths end in a backslash so that names can be appended directly, which RemoveFolderTree relies
 * on as well.
 */
#include "tests/common/testpaths.h"

#include <windows.h>

#include <atomic>

namespace {

std::wstring FullPath(const std::wstring& path)
{
    wchar_t buf[4096];
    DWORD n = GetFullPathNameW(path.c_str(), 4096, buf, nullptr);
    // n is 0 on failure and the needed size when the buffer is too small; both give the path back
    // unchanged.
    return n && n < 4096 ? std::wstring(buf, n) : path;
}

} // namespace

std::wstring TestExeFolder()
{
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    std::wstring path(buf, n);
    // "C:\b\tests\t.exe" gives "C:\b\tests\".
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
    // The process id keeps test programs running side by side apart, the atomic counter the calls
    // and threads within one: x-40-1, then x-40-2.
    static std::atomic<int> counter{0};
    return prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

bool CreateRegKey(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    // A key that already exists is opened instead, which counts as success too.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void RemoveFolderTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two would recurse into the same folder without end or climb into its
            // parent.
            if (name == L"." || name == L"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveFolderTree(folder + name + L"\\");
            else
                DeleteFileW((folder + name).c_str());
        } while (FindNextFileW(find, &found));
        // Closed before the removal below, since an open search can keep the folder in place.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    // Sharing everything lets a file be read while another handle still has it open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD n = 0;
    // A successful read of 0 bytes marks the end of the file.
    while (ReadFile(file, buffer, sizeof(buffer), &n, nullptr) && n != 0)
        bytes.append(buffer, n);
    CloseHandle(file);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(file);
    return ok;
}
