/*
 * Lists folders and reads, changes, deletes, copies and moves file-system entries by path through
 * the wide-character Win32 API. XDirIterator wraps a find handle: Next calls Step, skips the dot
 * entries and leaves the entry's data and path readable until the following call. Lookups such as
 * Exists and GetFindData step an iterator once, while DeleteTree and CopyOrMoveTree loop over one
 * and call themselves for subfolders, handling links as entries. Failures come back as return
 * values with the reason often left in the thread's last error, so several steps save that error
 * and set it again.
 */
#include "xtoolkit/xfilesystem.h"

#include <winioctl.h>

#include <memory>
#include <vector>

#include "xtoolkit/xfile.h"
#include "xtoolkit/xpath.h"
#include "xtoolkit/xsync.h"

#ifndef IsReparseTagNameSurrogate
// Bit 29 of a reparse tag marks a name surrogate, an entry that stands for another named object.
// The symbolic link tag 0xA000000C has this bit, so the macro is true for it.
#define IsReparseTagNameSurrogate(tag) (((tag) & 0x20000000) != 0)
#endif
#ifndef COPY_FILE_COPY_SYMLINK
// Makes CopyFileExW copy a symbolic link itself instead of the file it points to; defined here for
// SDK headers that lack it.
#define COPY_FILE_COPY_SYMLINK 0x00000800
#endif

namespace {

bool IsEmptyText(const wchar_t* text) {
    return !text || !*text;
}

XString FolderLong(const wchar_t* path) {
    return XPath::ToLongPath(path, XPath::FolderLimit);
}

// The folder of a search path with its trailing backslash; empty for a bare pattern.
XString SearchFolder(const XString& searchPath) {
    // The result is put in front of each found name, so "C:\logs\*.txt" must give "C:\logs\".
    if (searchPath.ReverseFind(L'\\'))
        return XPath::GetFolder(searchPath);
    // A drive-relative pattern such as "C:*.txt" has no backslash. Keeping "C:" makes the found
    // names refer to the current folder of that drive; GetAt counts from 1, so 2 is the colon.
    if (searchPath.GetAt(2) == L':')
        return searchPath.Left(2);
    return XString();
}

// RemoveDirectoryW refuses a folder that still has entries, and on a folder link it removes the
// link without touching the target. DeleteTree and CopyOrMoveTree count on both.
BOOL RemoveFolder(const wchar_t* folder) {
    XString path(folder);
    XPath::RemoveBackslash(path);
    XString longPath = FolderLong(path);
    return longPath.IsEmpty() ? FALSE : RemoveDirectoryW(longPath);
}

// Full path without a "\\?\" prefix or trailing backslashes.
XString FullPath(const wchar_t* path) {
    XString text(path);
    // Positions count from 1. In "\\?\UNC\srv\x" the text from position 8 is "\srv\x", and the
    // added backslash makes it "\\srv\x"; in "\\?\C:\x" position 5 starts "C:\x".
    if (XString::Compare(text, L"\\\\?\\UNC\\", 0xFFFFFFFF) == 0)
        text = XString(L"\\", text.Mid(8));
    else if (XString::Compare(text, L"\\\\?\\", 0xFFFFFFFF) == 0)
        text = text.Mid(5);
    // Without a buffer the call returns the size needed, terminator included.
    DWORD n = GetFullPathNameW(text, 0, nullptr, nullptr);
    if (n == 0)
        return XString();
    XString full;
    DWORD got = GetFullPathNameW(text, n, full.GetWriteBuffer(n + 1), nullptr);
    // On success got leaves out the terminator and is therefore below n. A value of n or more
    // means the path no longer fits, as when the current folder changed between the calls, and
    // gives an empty text.
    full.ReleaseWriteBuffer(got && got < n ? static_cast<int>(got) : 0);
    XPath::RemoveBackslash(full);
    return full;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// XDirIterator

XDirIterator::XDirIterator(const wchar_t* pattern, const wchar_t* folder) {
    Init(pattern, folder);
}

XDirIterator::XDirIterator(const XString& pattern, const XString& folder) {
    Init(pattern, folder);
}

XDirIterator::XDirIterator(const wchar_t* pattern, const XString& folder) {
    Init(pattern, folder);
}

XDirIterator::XDirIterator(const XString& pattern, const wchar_t* folder) {
    Init(pattern, folder);
}

XDirIterator::XDirIterator(const char* pattern, const char* folder) {
    Init(XString(pattern, false), XString(folder, false));
}

XDirIterator::XDirIterator(const wchar_t* path) {
    Init(nullptr, path);
}

XDirIterator::XDirIterator(const XString& path) {
    Init(nullptr, path);
}

XDirIterator::XDirIterator(const char* path) {
    Init(nullptr, XString(path, false));
}

// Every constructor ends here. Nothing is searched yet, so a bad path shows up as a false result
// of the first Next. Without a pattern the trailing backslashes go, because FindFirstFileW fails
// on a path that ends in one.
void XDirIterator::Init(const wchar_t* pattern, const wchar_t* folder) {
    m_findData = WIN32_FIND_DATAW{};
    m_find = INVALID_HANDLE_VALUE;
    m_foldersOnly = 0;
    m_started = 0;
    m_searchPath = folder;
    if (pattern) {
        XPath::EnsureBackslash(m_searchPath);
        m_searchPath.Append(pattern);
    } else {
        XPath::RemoveBackslash(m_searchPath);
    }
}

// Keeps the last error across FindClose, so a caller that leaves its loop after a failed copy or
// delete still passes that error on.
XDirIterator::~XDirIterator() {
    if (m_find != INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        FindClose(m_find);
        SetLastError(error);
    }
}

bool XDirIterator::Step() {
    // Cleared first, so after a failed step the attributes read 0 and the name is empty instead of
    // showing the previous entry.
    m_findData = WIN32_FIND_DATAW{};
    bool found;
    if (!m_started) {
        // Only the first step searches; a failed search stays failed.
        m_started = 1;
        XString longPath = FolderLong(m_searchPath);
        if (!longPath.IsEmpty())
            m_find = FindFirstFileW(longPath, &m_findData);
        // From here on m_searchPath holds just the folder part, which Next puts before each name;
        // the pattern lives on in the find handle.
        m_searchPath = SearchFolder(m_searchPath);
        found = m_find != INVALID_HANDLE_VALUE;
    } else {
        found = m_find != INVALID_HANDLE_VALUE && FindNextFileW(m_find, &m_findData);
    }
    // Passes over files when only folders are wanted. The end of the listing sets found to false
    // and ends the loop too.
    while (found && m_foldersOnly && !(m_findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_findData = WIN32_FIND_DATAW{};
        found = FindNextFileW(m_find, &m_findData) != 0;
    }
    return found;
}

bool XDirIterator::Next() {
    for (;;) {
        if (!Step())
            return false;
        const wchar_t* name = m_findData.cFileName;
        if (!name[0])
            return false;
        // The whole name is tested: "." and ".." are passed over, while ".git" and "..x" are
        // returned like other names.
        if (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2])))
            continue;
        m_currentPath.Assign(m_searchPath, m_searchPath.GetLength());
        m_currentPath.Append(name);
        return true;
    }
}

// dwReserved0 holds a reparse tag only when the reparse attribute is set, hence the first test.
// Reparse points whose tag lacks the surrogate bit count as ordinary files or folders, so the tree
// operations enter and copy them as such.
bool XDirIterator::IsLink() const {
    if (!(m_findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // A tag of 0 is no valid tag: the kind of the reparse point is unknown, so it counts as a link.
    DWORD tag = m_findData.dwReserved0;
    return tag == 0 || IsReparseTagNameSurrogate(tag);
}

// ---------------------------------------------------------------------------------------------------------
// XFileSystem: entries

bool XFileSystem::Exists(const wchar_t* path, bool* isFolder) {
    if (isFolder)
        *isFolder = false;
    if (IsEmptyText(path))
        return false;
    XDirIterator entry(path);
    if (entry.Next()) {
        if (isFolder)
            *isFolder = entry.IsFolder();
        return true;
    }
    // A drive root has no directory entry of its own, so the search above cannot find "C:\".
    // GetDriveTypeW needs the trailing backslash and answers DRIVE_NO_ROOT_DIR for a path that is
    // not the root of a volume.
    XString root(path);
    XPath::EnsureBackslash(root);
    if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) {
        if (isFolder)
            *isFolder = true;
        return true;
    }
    return false;
}

bool XFileSystem::GetFindData(const wchar_t* path, WIN32_FIND_DATAW& data, bool* notFound) {
    // Zeroed before the search, so for a missing path the attributes and times read 0.
    // GetAttributes, GetFindTime and GetTimesAndAttributes pass these zeros on.
    data = WIN32_FIND_DATAW{};
    XDirIterator entry(path ? path : L"");
    bool found = !IsEmptyText(path) && entry.Next();
    if (found)
        data = entry.GetFindData();
    if (notFound)
        *notFound = !found;
    return found;
}

// A missing path gives 0, so IsFolder and IsHidden answer false for it; notFound tells it apart
// from an entry that lacks the bit.
DWORD XFileSystem::GetAttributes(const wchar_t* path, bool* notFound) {
    WIN32_FIND_DATAW data;
    return GetFindData(path, data, notFound) ? data.dwFileAttributes : 0;
}

bool XFileSystem::IsFolder(const wchar_t* path, bool* notFound) {
    return (GetAttributes(path, notFound) & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool XFileSystem::IsHidden(const wchar_t* path) {
    return (GetAttributes(path) & FILE_ATTRIBUTE_HIDDEN) != 0;
}

namespace {

// One time of the path's find data (zero when the path is not found).
bool GetFindTime(const wchar_t* path, FILETIME WIN32_FIND_DATAW::*field, FILETIME& time, bool* notFound) {
    WIN32_FIND_DATAW data;
    const bool found = XFileSystem::GetFindData(path, data, notFound);
    // field is a pointer to member, which lets one helper serve the creation, access and write
    // time.
    time = data.*field;
    return found;
}

}  // namespace

bool XFileSystem::GetCreationTime(const wchar_t* path, FILETIME& time, bool* notFound) {
    return GetFindTime(path, &WIN32_FIND_DATAW::ftCreationTime, time, notFound);
}

bool XFileSystem::GetAccessTime(const wchar_t* path, FILETIME& time, bool* notFound) {
    return GetFindTime(path, &WIN32_FIND_DATAW::ftLastAccessTime, time, notFound);
}

bool XFileSystem::GetWriteTime(const wchar_t* path, FILETIME& time, bool* notFound) {
    return GetFindTime(path, &WIN32_FIND_DATAW::ftLastWriteTime, time, notFound);
}

bool XFileSystem::GetTimesAndAttributes(const wchar_t* path, XFileTimes& times) {
    WIN32_FIND_DATAW data;
    bool found = GetFindData(path, data);
    times.attributes = data.dwFileAttributes;
    times.creation = data.ftCreationTime;
    times.access = data.ftLastAccessTime;
    times.write = data.ftLastWriteTime;
    return found;
}

// The times go first because they need a handle opened for writing, which a read-only attribute
// set earlier would prevent. The attributes are set even when the times fail, but the result is
// true only if both worked.
bool XFileSystem::SetTimesAndAttributes(const wchar_t* path, const XFileTimes& times) {
    XFile file(path, GENERIC_WRITE, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
    if (!file.IsOpen())
        return false;
    bool timesSet = SetFileTime(file.GetHandle(), &times.creation, &times.access, &times.write) != 0;
    file.Close();
    bool attributesSet = XFile::SetAttributesOfPath(path, times.attributes) != 0;
    return timesSet && attributesSet;
}

BOOL XFileSystem::ChangeAttributes(const wchar_t* path, DWORD set, DWORD clear) {
    bool missing = true;
    DWORD attributes = XFile::GetAttributesOfPath(path, &missing);
    if (missing)
        return FALSE;
    // A bit named in both set and clear ends up cleared. Clearing the read-only bit 0x01 from 0x21
    // leaves 0x20.
    return SetFileAttributesW(FolderLong(path), (attributes | set) & ~clear);
}

uint64_t XFileSystem::GetFileSize(const wchar_t* path, bool* failed) {
    return XFile::GetSizeOfPath(path, failed);
}

// ---------------------------------------------------------------------------------------------------------
// XFileSystem: delete, copy, move

bool XFileSystem::DeleteFile(const wchar_t* path, bool noRetry) {
    if (IsEmptyText(path))
        return false;
    SetLastError(0);
    if (::DeleteFileW(FolderLong(path)))
        return true;
    // DeleteFileW answers access denied for a read-only file, so only this error earns a second
    // try; a missing file or a sharing violation returns at once.
    if (GetLastError() != ERROR_ACCESS_DENIED || noRetry)
        return false;
    bool missing = true;
    DWORD attributes = XFile::GetAttributesOfPath(path, &missing);
    ChangeAttributes(path, 0, FILE_ATTRIBUTE_READONLY);
    // Passing true for noRetry limits the recursion to this one level.
    if (DeleteFile(path, true))
        return true;
    // Leave the entry as it was found.
    DWORD error = GetLastError();
    // Putting the attribute back can change the last error, so the error of the second delete is
    // saved above and set again below.
    if (!missing && (attributes & FILE_ATTRIBUTE_READONLY))
        ChangeAttributes(path, FILE_ATTRIBUTE_READONLY, 0);
    SetLastError(error);
    return false;
}

BOOL XFileSystem::CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists) {
    if (IsEmptyText(source) || IsEmptyText(target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ::CopyFileW(FolderLong(source), FolderLong(target), failIfExists);
}

BOOL XFileSystem::MoveFile(const wchar_t* source, const wchar_t* target) {
    if (IsEmptyText(source) || IsEmptyText(target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ::MoveFileW(FolderLong(source), FolderLong(target));
}

BOOL XFileSystem::MoveFileEx(const wchar_t* source, const wchar_t* target, DWORD flags) {
    if (IsEmptyText(source) || IsEmptyText(target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ::MoveFileExW(FolderLong(source), FolderLong(target), flags);
}

bool XFileSystem::MoveWithRetry(const wchar_t* source, const wchar_t* target, DWORD flags, DWORD timeoutMs,
                                const XEvent* abort) {
    const DWORD start = GetTickCount();
    SetLastError(0);
    if (MoveFileEx(source, target, flags))
        return true;
    for (;;) {
        DWORD error = GetLastError();
        // Only these two errors can pass when another program lets go of the file. Others, such as
        // a missing source, return at once with the last error intact.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            return false;
        // Unsigned subtraction survives the wrap of the tick counter: start 0xFFFFFFF0 and a
        // current tick of 0x10 give 32 ms.
        if (GetTickCount() - start > timeoutMs) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        // The wait on the abort event doubles as the pause between tries, so setting the event
        // ends the pause early.
        if (!abort) {
            Sleep(10);
        } else if (abort->Wait(10)) {
            SetLastError(ERROR_CANCELLED);
            return false;
        }
        SetLastError(0);
        if (MoveFileEx(source, target, flags))
            return true;
    }
}

// ---------------------------------------------------------------------------------------------------------
// XFileSystem: folders and trees

int XFileSystem::CreateFolderChain(const wchar_t* path) {
    XString rest = FolderLong(path);
    if (rest.IsEmpty())
        return 0;
    std::vector<XString> components;
    // Cuts off the last component until rest gets no shorter, which leaves the root. The
    // components pile up deepest first.
    for (;;) {
        XString component;
        uint32_t before = rest.GetLength();
        XPath::SplitLast(component, rest, true);
        if (rest.GetLength() == before)
            break;
        components.push_back(std::move(component));
    }
    XString built = rest;
    // Walks from the back of the vector, so that a parent folder exists before its child is
    // created. With no components there is nothing to create and the result is success.
    for (size_t k = components.size(); k-- > 0;) {
        built.Append(components[k]);
        SetLastError(0);
        if (!CreateDirectoryW(built, nullptr)) {
            // Upper levels usually exist already, so this error alone does not end the walk.
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                return 0;
            // Something stands there; it must be a folder.
            DWORD attributes = GetFileAttributesW(built);
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return 0;
            }
        }
        built.AppendChar(L'\\');
    }
    return 1;
}

// Texts shorter than three characters, such as "C:", are refused. A failed entry does not stop the
// loop: the rest is still deleted and the result is false. The pattern filters subfolders too, so
// with "*.tmp" a subfolder is entered only if its own name matches.
bool XFileSystem::DeleteTree(const wchar_t* folder, bool removeFolder, const wchar_t* pattern, bool recurse) {
    if (!folder || wcslen(folder) < 3)
        return false;
    bool ok = true;
    XDirIterator entry(pattern ? pattern : L"*.*", folder);
    while (entry.Next()) {
        if (entry.IsFolder() && !recurse)
            continue;
        // Tested before the plain folder case, because a junction also has the directory attribute
        // and would otherwise be entered and its target emptied.
        if (entry.IsLink()) {
            // The link itself goes; what it points to is never touched.
            bool removed = false;
            if (entry.GetFindData().dwReserved0 == 0)
                SetLastError(ERROR_NOT_A_REPARSE_POINT);
            else if (entry.IsFolder())
                removed = RemoveFolder(entry.GetPath()) != 0;
            else
                removed = DeleteFile(entry.GetPath());
            ok = ok && removed;
        } else if (entry.IsFolder()) {
            if (!DeleteTree(entry.GetPath(), true, pattern, recurse))
                ok = false;
        } else if (!DeleteFile(entry.GetPath())) {
            ok = false;
        }
    }
    // The folder stays when an entry failed. Entries that the pattern passed over make
    // RemoveDirectoryW fail, which leaves the result as it is.
    if (removeFolder && ok)
        RemoveFolder(folder);
    return ok;
}

bool XFileSystem::CopyLink(const wchar_t* source, const wchar_t* target, bool isFolder) {
    if (::CopyFileExW(FolderLong(source), FolderLong(target), nullptr, nullptr, nullptr, COPY_FILE_COPY_SYMLINK))
        return true;
    if (!isFolder)
        return false;

    // Junctions and other folder links: the reparse data onto a new folder.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    // The largest size that reparse data can have, so one read is enough.
    std::unique_ptr<uint8_t[]> data(new uint8_t[MAXIMUM_REPARSE_DATA_BUFFER_SIZE]);
    DWORD size = 0;
    {
        // The flags open the link itself, not its target, and allow a handle to a folder. The
        // scope closes the source before the target is created.
        XFile in(source, FILE_READ_ATTRIBUTES | FILE_READ_EA, OPEN_EXISTING, false, true, flags);
        if (!in.IsOpen() || !DeviceIoControl(in.GetHandle(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(),
                                             MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &size, nullptr))
            return false;
    }
    // Fails when the target exists, so the clean-up below can only remove a folder made here.
    if (!CreateDirectoryW(FolderLong(target), nullptr))
        return false;
    XFile out(target, GENERIC_WRITE, OPEN_EXISTING, false, false, flags);
    DWORD unused = 0;
    if (out.IsOpen() &&
        DeviceIoControl(out.GetHandle(), FSCTL_SET_REPARSE_POINT, data.get(), size, nullptr, 0, &unused, nullptr))
        return true;
    const DWORD error = GetLastError();
    // Closed before the removal, since an open handle can keep the folder in place.
    out.Close();
    RemoveFolder(target);
    SetLastError(error);
    return false;
}

// Stops at the first failure, and entries handled by then stay at the target. An existing target
// folder is filled: CopyFile replaces files there, while MoveFileW fails on a name that exists.
int XFileSystem::CopyOrMoveTree(const wchar_t* source, const wchar_t* target, bool move) {
    if (!CreateFolderChain(target))
        return 0;
    XDirIterator entry(L"*.*", source);
    while (entry.Next()) {
        XString to(target);
        XPath::EnsureBackslash(to);
        to.Append(entry.GetName());
        bool ok;
        if (entry.IsLink()) {
            if (entry.GetFindData().dwReserved0 == 0) {
                // A link of unknown kind can be neither copied nor moved as an entry.
                SetLastError(ERROR_NOT_A_REPARSE_POINT);
                ok = false;
            } else {
                ok = move ? MoveFile(entry.GetPath(), to) != 0 : CopyLink(entry.GetPath(), to, entry.IsFolder());
            }
        } else if (entry.IsFolder()) {
            ok = CopyOrMoveTree(entry.GetPath(), to, move) != 0;
        } else {
            ok = (move ? MoveFile(entry.GetPath(), to) : CopyFile(entry.GetPath(), to, false)) != 0;
        }
        if (!ok)
            return 0;
    }
    if (move) {
        // The entries have left by now, so the source folder can go. Its removal does not affect
        // the result, and the last error is kept as it was.
        DWORD error = GetLastError();
        RemoveFolder(source);
        SetLastError(error);
    }
    return 1;
}

namespace {

// The volume and file index of an existing file or folder, whichever name, short form or link leads to it.
bool IdentityOf(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& info) {
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so a link yields the identity of its target;
    // backup semantics are what allow a handle to a folder.
    XFile entry(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, false, true, FILE_FLAG_BACKUP_SEMANTICS);
    return entry.IsOpen() && GetFileInformationByHandle(entry.GetHandle(), &info);
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    // A file index is unique only within its volume, so the serial number has to match as well.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool XFileSystem::IsSameOrInside(const wchar_t* folder, const wchar_t* inner) {
    XString outer = FullPath(folder);
    XString path = FullPath(inner);
    if (outer.IsEmpty() || path.IsEmpty())
        return false;
    const int n = outer.GetCharCount();
    // The character after the common part must be a backslash: "C:\ab" starts with "C:\a" but does
    // not lie inside it. GetAt counts from 1, so n + 1 is the first character past that part.
    if (path.GetCharCount() >= n && CompareStringOrdinal(outer, n, path, n, TRUE) == CSTR_EQUAL &&
        (path.GetCharCount() == n || path.GetAt(n + 1) == L'\\'))
        return true;

    // The same folder may be named otherwise (a short name, a link): compare the folder's identity with
    // that of the inner path and of each of its ancestors that exists.
    BY_HANDLE_FILE_INFORMATION outerId;
    if (!IdentityOf(outer, outerId))
        return false;
    const int rootChars = XPath::GetRootLength(path) - 1;
    for (;;) {
        BY_HANDLE_FILE_INFORMATION id;
        if (IdentityOf(path, id) && SameIdentity(id, outerId))
            return true;
        if (path.GetCharCount() <= rootChars)
            return false;
        // Up one level; a root keeps its backslash ("C:" alone would name the current folder).
        XString parent = XPath::GetFolder(path);
        if (parent.GetCharCount() > rootChars)
            XPath::RemoveBackslash(parent);
        // Each round must shorten the path, which guarantees that the loop ends.
        if (parent.IsEmpty() || parent.GetCharCount() >= path.GetCharCount())
            return false;
        path = parent;
    }
}

bool XFileSystem::CanCopyTree(const wchar_t* source, const wchar_t* target) {
    // Checked before a folder is created: a target inside the source would appear in the listing
    // and be copied into itself again and again.
    if (IsEmptyText(source) || IsEmptyText(target) || IsSameOrInside(source, target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bool isFolder = false;
    if (!Exists(source, &isFolder) || !isFolder) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

int XFileSystem::CopyTree(const wchar_t* source, const wchar_t* target) {
    return CanCopyTree(source, target) ? CopyOrMoveTree(source, target, false) : 0;
}

int XFileSystem::MoveTree(const wchar_t* source, const wchar_t* target) {
    return CanCopyTree(source, target) ? CopyOrMoveTree(source, target, true) : 0;
}

// ---------------------------------------------------------------------------------------------------------
// XFileSystem: texts

XString XFileSystem::GetShortPath(const wchar_t* path) {
    XString longPath = FolderLong(path);
    if (longPath.IsEmpty())
        return XString(path);
    DWORD size = 1000;
    // The second attempt uses the size reported by the first: 1501 returned for a buffer of 1000
    // leads to one of 1502. After a failure, or if that is still too small, the path goes back
    // unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        XString result;
        DWORD n = GetShortPathNameW(longPath, result.GetWriteBuffer(size), size);
        if (n == 0)
            break;
        if (n < size) {
            result.ReleaseWriteBuffer(static_cast<int>(n));
            return result;
        }
        // Too small: n is the size needed.
        result.ReleaseWriteBuffer(0);
        size = n + 1;
    }
    return XString(path);
}

// Tests the last component of the path only, without regard to case, so an entry inside such a
// folder does not match through its parent.
bool XFileSystem::IsNasSystemFolder(const wchar_t* path) {
    XString name = XPath::GetFileName(path);
    for (const wchar_t* special : {L"@Recycle", L"#recycle", L"$RECYCLE.BIN", L"@tmp", L"@eaDir"})
        if (XString::EqualsNoCase(name, special))
            return true;
    return false;
}

XString XFileSystem::OpenErrorText(const wchar_t* path) {
    if (IsEmptyText(path))
        return XString(L"No file specified!");
    // Read before the text is built, because building it may change the last error.
    const DWORD error = GetLastError();
    XString text(L"Error opening file '");
    text.Append(path);
    text.Append(L"', check no other program has it open. ");
    text.Append(XFile::ErrorSuffix(error));
    return text;
}

XString XFileSystem::LastErrorText() {
    const DWORD error = GetLastError();
    // Error 5 gives "(Win:5)".
    return error ? XString(XString::Fmt, L"(Win:%u)", static_cast<unsigned>(error)) : XString();
}
