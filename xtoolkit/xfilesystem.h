// File-system operations on paths, and the folder listing. Nothing throws and nothing shows a message box.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xstring.h"

class XEvent;

// Lists the entries of a folder that match a pattern; "." and ".." are never returned.
class XDirIterator {
public:
    // The entries of folder that match pattern.
    XDirIterator(const wchar_t* pattern, const wchar_t* folder);
    XDirIterator(const XString& pattern, const XString& folder);
    XDirIterator(const wchar_t* pattern, const XString& folder);
    XDirIterator(const XString& pattern, const wchar_t* folder);
    XDirIterator(const char* pattern, const char* folder);
    // The entry at path itself (trailing backslashes removed), or the matches of a pattern with its folder.
    explicit XDirIterator(const wchar_t* path);
    explicit XDirIterator(const XString& path);
    explicit XDirIterator(const char* path);
    XDirIterator(const XDirIterator&) = delete;
    XDirIterator& operator=(const XDirIterator&) = delete;
    ~XDirIterator();

    // The next entry into GetPath and GetFindData; false when there is none.
    bool Next();
    // Later steps return folders only.
    void SetFoldersOnly() { m_foldersOnly = 1; }

    // The search folder followed by the entry's name.
    const XString& GetPath() const { return m_currentPath; }
    const WIN32_FIND_DATAW& GetFindData() const { return m_findData; }
    const wchar_t* GetName() const { return m_findData.cFileName; }
    DWORD GetAttributes() const { return m_findData.dwFileAttributes; }
    bool IsFolder() const { return (m_findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // A symbolic link, junction or other name surrogate, which the tree operations never follow.
    bool IsLink() const;

private:
    void Init(const wchar_t* pattern, const wchar_t* folder);
    bool Step();

    XString m_currentPath;
    WIN32_FIND_DATAW m_findData;
    HANDLE m_find;
    XString m_searchPath;
    uint8_t m_foldersOnly;
    uint8_t m_started;
};

struct XFileTimes {
    DWORD attributes;
    FILETIME creation;
    FILETIME access;
    FILETIME write;
};

class XFileSystem {
public:
    // Also true (and a folder) for a drive root; a pattern exists when anything matches it.
    static bool Exists(const wchar_t* path, bool* isFolder = nullptr);
    static DWORD GetAttributes(const wchar_t* path, bool* notFound = nullptr);
    static bool IsFolder(const wchar_t* path, bool* notFound = nullptr);
    static bool IsHidden(const wchar_t* path);
    static bool GetFindData(const wchar_t* path, WIN32_FIND_DATAW& data, bool* notFound = nullptr);
    static bool GetCreationTime(const wchar_t* path, FILETIME& time, bool* notFound = nullptr);
    static bool GetAccessTime(const wchar_t* path, FILETIME& time, bool* notFound = nullptr);
    static bool GetWriteTime(const wchar_t* path, FILETIME& time, bool* notFound = nullptr);
    static bool GetTimesAndAttributes(const wchar_t* path, XFileTimes& times);
    static bool SetTimesAndAttributes(const wchar_t* path, const XFileTimes& times);
    static BOOL ChangeAttributes(const wchar_t* path, DWORD set, DWORD clear);
    static uint64_t GetFileSize(const wchar_t* path, bool* failed = nullptr);

    // Clears the read-only attribute and tries again when access is denied (unless noRetry).
    static bool DeleteFile(const wchar_t* path, bool noRetry = false);
    static BOOL CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists);
    static BOOL MoveFile(const wchar_t* source, const wchar_t* target);
    static BOOL MoveFileEx(const wchar_t* source, const wchar_t* target, DWORD flags);
    // Retries every 10 ms while the file is held by another program; ERROR_TIMEOUT after timeoutMs,
    // ERROR_CANCELLED when abort is set.
    static bool MoveWithRetry(const wchar_t* source, const wchar_t* target, DWORD flags, DWORD timeoutMs,
                              const XEvent* abort = nullptr);

    // Creates every missing folder of the path; non-zero on success.
    static int CreateFolderChain(const wchar_t* path);
    // Deletes the matching files (and, with recurse, folders) of the folder; links are removed, not followed.
    static bool DeleteTree(const wchar_t* folder, bool removeFolder, const wchar_t* pattern = nullptr,
                           bool recurse = true);
    // 1 on success, 0 on failure; links are copied or moved as entries. A missing source, and a target
    // inside the source, are refused.
    static int CopyTree(const wchar_t* source, const wchar_t* target);
    static int MoveTree(const wchar_t* source, const wchar_t* target);

    // The short form of the path, or the path unchanged when there is none.
    static XString GetShortPath(const wchar_t* path);
    static bool IsNasSystemFolder(const wchar_t* path);
    static XString OpenErrorText(const wchar_t* path);
    // "(Win:%u)" with the last error, or nothing when it is 0.
    static XString LastErrorText();

    // True when inner is folder itself or lies inside it: the full paths (case ignored), then, where the
    // folder exists, its identity against inner and inner's existing ancestors (short names, links).
    static bool IsSameOrInside(const wchar_t* folder, const wchar_t* inner);

private:
    static bool CanCopyTree(const wchar_t* source, const wchar_t* target);
    static int CopyOrMoveTree(const wchar_t* source, const wchar_t* target, bool move);
    static bool CopyLink(const wchar_t* source, const wchar_t* target, bool isFolder);
};
