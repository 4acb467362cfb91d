// Paths, files and folders of the local file system: status and existence, deleting, moving, folder
// trees, folder listings, names and extensions, file-name cleaning, unique and temporary names, and the
// well-known folders. Paths are UTF-8 std::string, most functions with a UTF-16 form that behaves the
// same. Every path goes to Windows through windowsPath (nq/file_win32.h): bad UTF-8 or a NUL inside a
// path throws invalid_input before anything is done. Windows failures throw the file exceptions:
// file_not_found (errors 2, 3), file_already_exists (80, 183), directory_not_empty (145),
// file_access_error (all others).
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "nq/errors.h"

namespace Nq {

// The flags, size and times of a file or folder: false when it does not exist (errors 2 and 3); any
// other failure throws.
bool tryFileStat(const std::string& path, fileInfo& info);
bool tryFileStat(const std::wstring& path, fileInfo& info);
// The same; a missing path throws file_not_found.
fileInfo fileStat(const std::string& path);
fileInfo fileStat(const std::wstring& path);
// Whether a file or folder exists; errors other than "not found" pass on.
bool exists(const std::string& path);
bool exists(const std::wstring& path);
bool isFile(const std::string& path);
bool isFile(const std::wstring& path);
bool isFolder(const std::string& path);
bool isFolder(const std::wstring& path);

void deleteFile(const std::string& path);
void deleteFile(const std::wstring& path);
// A folder that is not empty throws directory_not_empty.
void removeFolder(const std::string& path);
void removeFolder(const std::wstring& path);
// Moves or renames, copying across volumes; replace allows an existing target file to be replaced.
void moveFile(const std::string& from, const std::string& to, bool replace);
void moveFile(const std::wstring& from, const std::wstring& to, bool replace);
// Creates one folder. A folder already there is fine unless failIfExists; a file there always throws
// file_already_exists.
void createFolder(const std::string& path, bool failIfExists);
void createFolder(const std::wstring& path, bool failIfExists);
// Creates the folder and every missing folder above it, the outermost first. std::runtime_error
// "Folder creation failure" when no level of the path can be created; a level that fails after its
// parent exists throws its own error (a file in the way: file_already_exists).
void createFolderTree(const std::string& path);
void createFolderTree(const std::wstring& path);

// The path without its last name, the separator before that name kept: "C:\a\b" and "C:\a\b\" give
// "C:\a\", "\a" gives "\", "a" and "C:\" give "". Both '\' and '/' separate; a path of separators alone
// keeps its first one.
std::string parentFolder(const std::string& path);
std::wstring parentFolder(const std::wstring& path);

// The index of the last '.' when it comes after the last '\', else the length (no extension). Only '\'
// separates here, as in the two functions below.
size_t extensionOffset(const std::string& path);
size_t extensionOffset(const std::wstring& path);
// The extension with its dot ("" when there is none), and the path before it.
std::string fileExtension(const std::string& path);
std::wstring fileExtension(const std::wstring& path);
std::string fileStem(const std::string& path);
std::wstring fileStem(const std::wstring& path);

// Appends '\' unless the path is empty or already ends with '\' or '/'.
void appendSeparator(std::string& path);
void appendSeparator(std::wstring& path);

// Whether the extension, with its dot, is one of the ';'-separated items, ASCII case ignored:
// hasExtensionInList("a\b.JPG", ".jpg;.png"). A path without extension is in no list.
bool hasExtensionInList(const std::string& path, const char* list);
bool hasExtensionInList(const std::wstring& path, const char* list);

// False for a name with '\', '/', '|', '*', '?', ':', '<', '>', '"' or a control character, a reserved
// name (con, aux, lst, prn, nul, eof, inp, out, com1-com9, lpt1-lpt9, conin$, conout$; case ignored), or
// one that ends with ' ' or '.'. True otherwise, also for "" and for "con.txt".
bool isValidFileName(const char* name);
bool isValidFileName(const wchar_t* name);
// The name with the characters above replaced by '_' and trailing dots and blanks removed; a reserved
// name becomes "unnamed". A device name before the first dot (blanks before the dot ignored) gets a
// '_' before that dot, so that Windows never takes the name for the device: "nul.txt" gives "nul_.txt".
// What nothing is left of stays empty.
std::string makeValidFileName(const std::string& name);
std::wstring makeValidFileName(const std::wstring& name);

// Leaves the path as it is when nothing exists there; otherwise replaces it by the first of
// stem-1.ext, stem-2.ext, ... that does not exist. Another process may take the name before it is used.
void makeUniqueFileName(std::string& path);
void makeUniqueFileName(std::wstring& path);

// A folder listing: the entries in the file system's order, files and folders mixed, never "." or "..".
// Destroying the iterator ends an open search.
class dirIterator {
public:
    dirIterator();
    ~dirIterator();
    dirIterator(dirIterator&& other) noexcept;
    dirIterator& operator=(dirIterator&& other) noexcept;
    dirIterator(const dirIterator&) = delete;
    dirIterator& operator=(const dirIterator&) = delete;

    // Ends a search that is open and starts one: whether the iterator stands on an entry. An empty
    // folder gives false; a missing one throws file_not_found.
    bool open(const std::string& folder);
    bool open(const std::wstring& folder);
    // The next entry; false at the end (or on any error), the search then closed.
    bool next();
    void close();
    bool isOpen() const;

    // The current entry; empty texts and a default record when there is none.
    std::string name() const;
    std::wstring wideName() const;
    fileInfo info() const;

private:
    struct state_t;
    std::unique_ptr<state_t> state_;
};

// The user's temporary folder (GetTempPathW, with its trailing '\'); "" when Windows has none.
std::string tempFolder();
// The temporary folder and 32 lower-case hexadecimal digits of a new GUID. No file is created.
std::string tempFileName();

// A new temporary name (no file is made); the file of that name is deleted when the object ends,
// errors ignored.
class tempFile {
public:
    std::string path;

    tempFile();
    ~tempFile();
    tempFile(const tempFile&) = delete;
    tempFile& operator=(const tempFile&) = delete;
};

// The path of the process's executable. The buffer starts at firstBufferUnits UTF-16 units (260 and a
// terminator) and doubles while the path does not fit, up to 32768. std::runtime_error "Error getting
// module file name" when Windows gives nothing (or more than 32767 units).
std::wstring modulePath(size_t firstBufferUnits = MAX_PATH + 1);
std::string modulePathUtf8();

// The user's roaming application-data folder, a separator, then subPath (UTF-8; null is "").
// std::runtime_error "Error getting appdata path" when Windows has none.
std::string applicationDataFolder(const char* subPath);
// The variable USERPROFILE; "" when it is not set. The two folders in it ("" too without it).
std::string userProfileFolder();
std::string desktopFolder();
std::string documentsFolder();

} // namespace Nq
