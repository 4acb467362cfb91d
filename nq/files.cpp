/*
 * Wraps Win32 file calls and does the string work on paths and names. The UTF-8 overloads for
 * status, deletion, moving and folder creation convert the path with windowsPath and hand it to
 * their UTF-16 form, which makes the Windows call. The existence and type queries rest on
 * tryFileStat, which answers false for a missing path and throws for other failures. Name
 * functions share one template for both character types and, apart from the unique-name search,
 * never touch the disk. dirIterator keeps a search handle and the latest record in a state object
 * that open creates and next and close work on.
 */
#include "nq/files.h"

#include <shlobj.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "nq/base64.h"
#include "nq/encoding.h"
#include "nq/file_win32.h"
#include "nq/text.h"

namespace Nq {

namespace {

// Walks back from the end in two steps: over trailing separators, then over the last name,
// stopping just behind the separator before it. For "C:\a\b\" n goes 7, 6, 5, and the first 5
// characters are "C:\a\".
template <class String>
String parentFolderOf(const String& path)
{
    size_t n = path.size();
    while (n > 0 && isPathSeparator(path[n - 1]))
        --n;
    while (n > 0 && !isPathSeparator(path[n - 1]))
        --n;
    // Reached with a separator at n only when the whole path is separators: the first loop then
    // ran down to 0, and one separator is put back so that a root does not become "".
    if (n < path.size() && isPathSeparator(path[n]))
        ++n;
    return path.substr(0, n);
}

// A dot counts only behind the last backslash: "a.b\c" has its dot at 1 and the backslash at 3, so
// the result is the length, 5. In "a.b/c" the slash is no separator, and the result is 1.
template <class String>
size_t extensionOffsetOf(const String& path, typename String::value_type dot, typename String::value_type backslash)
{
    const size_t found = path.find_last_of(dot);
    if (found == String::npos)
        return path.size();
    const size_t separator = path.find_last_of(backslash);
    return separator == String::npos || separator < found ? found : path.size();
}

// The empty check comes first because back() needs a character, and because a separator added to
// an empty path would turn a relative path into one from the root.
template <class String>
void appendSeparatorTo(String& path)
{
    if (!path.empty() && !isPathSeparator(path.back()))
        path.push_back('\\');
}

// Names Windows may read as a device, and the few more a file may not be called.
const char* const deviceNames[] = {"con",  "aux",  "prn",  "nul",  "com1", "com2", "com3", "com4",
                                   "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                   "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
// These are refused as whole names only; unlike a device name, "out" followed by an extension is
// left alone by makeValidFileNameOf.
const char* const otherReservedNames[] = {"lst", "eof", "inp", "out", "conin$", "conout$"};

// Only text is lowered, so name must be given in lower case. Both must end together: "com" against
// "com1" stops with name unfinished, and "com10" stops with text unfinished, so neither matches.
template <class Char>
bool equalsAsciiNoCase(const Char* text, size_t length, const char* name)
{
    size_t i = 0;
    for (; i < length && name[i]; ++i) {
        if (toLowerAscii(text[i]) != Char(name[i]))
            return false;
    }
    return i == length && !name[i];
}

template <class Char>
bool isDeviceName(const Char* text, size_t length)
{
    for (const char* name : deviceNames) {
        if (equalsAsciiNoCase(text, length, name))
            return true;
    }
    return false;
}

template <class Char>
bool isReservedName(const Char* text, size_t length)
{
    if (isDeviceName(text, length))
        return true;
    for (const char* name : otherReservedNames) {
        if (equalsAsciiNoCase(text, length, name))
            return true;
    }
    return false;
}

template <class Char>
bool isForbiddenInName(Char c)
{
    switch (c) {
    case '\\':
    case '/':
    case '|':
    case '*':
    case '?':
    case ':':
    case '<':
    case '>':
    case '"':
        return true;
    default:
        // Control characters are below 32. A UTF-8 byte above 127 is negative where char is signed
        // and becomes a huge unsigned value, so non-ASCII names pass.
        return unsigned(c) < 32;
    }
}

// A null name is treated like an empty one and accepted. The scan for forbidden characters also
// finds the length that the two later checks need.
template <class Char>
bool isValidFileNameOf(const Char* name)
{
    if (!name)
        return true;
    size_t length = 0;
    for (; name[length]; ++length) {
        if (isForbiddenInName(name[length]))
            return false;
    }
    if (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.'))
        return false;
    return !isReservedName(name, length);
}

// The order of the steps matters: trimming can expose a reserved name ("con. " becomes "con"), so
// the reserved check follows it. Replacement comes first and can itself break up such a name:
// "con:" becomes "con_" and is kept.
template <class String>
String makeValidFileNameOf(const String& name)
{
    typedef typename String::value_type Char;
    String valid = name;
    std::replace_if(valid.begin(), valid.end(), isForbiddenInName<Char>, Char('_'));
    while (!valid.empty() && (valid.back() == ' ' || valid.back() == '.'))
        valid.pop_back();
    if (isReservedName(valid.data(), valid.size())) {
        static const char unnamed[] = "unnamed";
        return String(unnamed, unnamed + sizeof unnamed - 1);
    }
    // The whole name is not reserved at this point, but Windows may also read a device name before
    // the first dot as the device. Later dots do not matter: "nul.tar.gz" becomes "nul_.tar.gz".
    const size_t dot = valid.find(Char('.'));
    if (dot != String::npos) {
        size_t stem = dot;
        // Blanks before the dot are skipped for the comparison but stay in the name: in "nul .txt"
        // dot is 4 and stem 3, and the result is "nul _.txt".
        while (stem > 0 && valid[stem - 1] == ' ')
            --stem;
        if (isDeviceName(valid.data(), stem))
            valid.insert(dot, 1, Char('_'));
    }
    return valid;
}

// The number goes between stem and extension, so "C:\a\b.txt" is tried as "C:\a\b-1.txt", then
// "C:\a\b-2.txt". A folder of that name counts as taken too. path changes only once a free name is
// found, so an exception from exists leaves it as it was.
template <class String>
void makeUniqueFileNameOf(String& path)
{
    if (!exists(path))
        return;
    const String stem = fileStem(path);
    const String extension = fileExtension(path);
    for (unsigned long long n = 1;; ++n) {
        const std::string number = concat("-", n);
        String candidate = stem;
        // The number is ASCII text, so copying it character by character works for both string
        // types.
        candidate.append(number.begin(), number.end());
        candidate += extension;
        if (!exists(candidate)) {
            path.swap(candidate);
            return;
        }
    }
}

[[noreturn]] void throwFolderCreationFailure()
{
    throw std::runtime_error("Folder creation failure");
}

} // namespace

bool tryFileStat(const std::string& path, fileInfo& info)
{
    return tryFileStat(windowsPath(path), info);
}

bool tryFileStat(const std::wstring& path, fileInfo& info)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Clears the thread's error code so that a value left by an earlier call cannot be taken for
    // the result of this one. The other wrappers do the same.
    SetLastError(0);
    if (GetFileAttributesExW(windowsPath(path).c_str(), GetFileExInfoStandard, &data)) {
        info = toFileInfo(data);
        return true;
    }
    const DWORD code = GetLastError();
    // Either the last name or a folder above it is missing; both count as "does not exist". A
    // denied access, for example, is an exception and not false, so callers cannot mistake it for
    // a free name.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return false;
    // This call has to throw: no return value follows it.
    win32ErrorToException(code);
}

fileInfo fileStat(const std::string& path)
{
    return fileStat(windowsPath(path));
}

fileInfo fileStat(const std::wstring& path)
{
    fileInfo info;
    if (!tryFileStat(path, info))
        throwDefault<file_not_found>();
    return info;
}

bool exists(const std::string& path)
{
    return exists(windowsPath(path));
}

bool exists(const std::wstring& path)
{
    fileInfo info;
    return tryFileStat(path, info);
}

bool isFile(const std::string& path)
{
    return isFile(windowsPath(path));
}

bool isFile(const std::wstring& path)
{
    fileInfo info;
    // The order of the operands matters: info describes the path only after tryFileStat returned
    // true. A missing path is therefore neither a file nor a folder.
    return tryFileStat(path, info) && !info.isFolder;
}

bool isFolder(const std::string& path)
{
    return isFolder(windowsPath(path));
}

bool isFolder(const std::wstring& path)
{
    fileInfo info;
    return tryFileStat(path, info) && info.isFolder;
}

void deleteFile(const std::string& path)
{
    deleteFile(windowsPath(path));
}

void deleteFile(const std::wstring& path)
{
    SetLastError(0);
    if (!DeleteFileW(windowsPath(path).c_str()))
        throwLastError();
}

void removeFolder(const std::string& path)
{
    removeFolder(windowsPath(path));
}

void removeFolder(const std::wstring& path)
{
    SetLastError(0);
    if (!RemoveDirectoryW(windowsPath(path).c_str()))
        throwLastError();
}

void moveFile(const std::string& from, const std::string& to, bool replace)
{
    moveFile(windowsPath(from), windowsPath(to), replace);
}

void moveFile(const std::wstring& from, const std::wstring& to, bool replace)
{
    // MOVEFILE_COPY_ALLOWED lets Windows move a file to another volume by copying it and deleting
    // the source. Without the replace flag an existing target makes the call fail.
    const DWORD flags = MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const wchar_t* source = windowsPath(from).c_str();
    const wchar_t* target = windowsPath(to).c_str();
    SetLastError(0);
    if (!MoveFileExW(source, target, flags))
        throwLastError();
}

void createFolder(const std::string& path, bool failIfExists)
{
    createFolder(windowsPath(path), failIfExists);
}

void createFolder(const std::wstring& path, bool failIfExists)
{
    const wchar_t* name = windowsPath(path).c_str();
    SetLastError(0);
    if (CreateDirectoryW(name, nullptr))
        return;
    // Saved before GetFileAttributesW below, which may overwrite the thread's error code; the
    // exception must report why the creation failed.
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS && !failIfExists) {
        // Windows answers the same for a file of that name.
        const DWORD attributes = GetFileAttributesW(name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
    }
    win32ErrorToException(code);
}

void createFolderTree(const std::string& path)
{
    createFolderTree(windowsPath(path));
}

// Climbs until a level can be created or already exists, then comes back down through pending.
// With only "C:\" present, "C:\a\b\c" fails, then "C:\a\b\", then "C:\a\" succeeds, and the two
// pending folders are created in reverse order.
void createFolderTree(const std::wstring& path)
{
    std::wstring current = windowsPath(path);
    std::vector<std::wstring> pending;  // the innermost first
    for (;;) {
        // parentFolder gives "" when no level is left, for example above "C:\" or above a relative
        // name, so the climb ends here instead of going on with an empty path.
        if (current.empty())
            throwFolderCreationFailure();
        try {
            createFolder(current, false);
            break;
        } catch (const file_access_error&) {
            std::wstring parent = parentFolder(current);
            // A root that cannot be created is its own parent.
            if (parent == current)
                throwFolderCreationFailure();
            pending.push_back(std::move(current));
            current = std::move(parent);
        }
    }
    // Outside the try block, so a level that still fails although its parent now exists reports
    // its own error. A folder that another process created meanwhile is accepted.
    for (auto folder = pending.rbegin(); folder != pending.rend(); ++folder)
        createFolder(*folder, false);
}

std::string parentFolder(const std::string& path)
{
    return parentFolderOf(path);
}

std::wstring parentFolder(const std::wstring& path)
{
    return parentFolderOf(path);
}

size_t extensionOffset(const std::string& path)
{
    return extensionOffsetOf(path, '.', '\\');
}

size_t extensionOffset(const std::wstring& path)
{
    return extensionOffsetOf(path, L'.', L'\\');
}

std::string fileExtension(const std::string& path)
{
    return path.substr(extensionOffset(path));
}

std::wstring fileExtension(const std::wstring& path)
{
    return path.substr(extensionOffset(path));
}

std::string fileStem(const std::string& path)
{
    return path.substr(0, extensionOffset(path));
}

std::wstring fileStem(const std::wstring& path)
{
    return path.substr(0, extensionOffset(path));
}

void appendSeparator(std::string& path)
{
    appendSeparatorTo(path);
}

void appendSeparator(std::wstring& path)
{
    appendSeparatorTo(path);
}

bool hasExtensionInList(const std::string& path, const char* list)
{
    const size_t offset = extensionOffset(path);
    // Without the length check a path with no extension would hand an empty text to the list
    // match.
    return offset < path.size() && matchesList(path.c_str() + offset, list);
}

bool hasExtensionInList(const std::wstring& path, const char* list)
{
    const size_t offset = extensionOffset(path);
    // The list is char text, so only the extension is converted to UTF-8 for the comparison.
    return offset < path.size() && matchesList(toUtf8(path.c_str() + offset).c_str(), list);
}

bool isValidFileName(const char* name)
{
    return isValidFileNameOf(name);
}

bool isValidFileName(const wchar_t* name)
{
    return isValidFileNameOf(name);
}

std::string makeValidFileName(const std::string& name)
{
    return makeValidFileNameOf(name);
}

std::wstring makeValidFileName(const std::wstring& name)
{
    return makeValidFileNameOf(name);
}

void makeUniqueFileName(std::string& path)
{
    makeUniqueFileNameOf(path);
}

void makeUniqueFileName(std::wstring& path)
{
    makeUniqueFileNameOf(path);
}

// Defined here, so the members that destroy or move the unique_ptr must be defined after it in
// this source file. It has no destructor: deleting it does not end the search, which is why close
// has to run first.
struct dirIterator::state_t {
    HANDLE find = nullptr;
    WIN32_FIND_DATAW data = {};
};

dirIterator::dirIterator() = default;

dirIterator::~dirIterator()
{
    close();
}

dirIterator::dirIterator(dirIterator&& other) noexcept = default;

// The old search is closed before its state is replaced, or its handle would leak. The self check
// keeps an assignment to itself from closing the search it should keep.
dirIterator& dirIterator::operator=(dirIterator&& other) noexcept
{
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool dirIterator::open(const std::string& folder)
{
    return open(windowsPath(folder));
}

bool dirIterator::open(const std::wstring& folder)
{
    // The pattern is complete before close runs, so a path that windowsPath rejects leaves the
    // current search open. Windows matches "*.*" with names that have no dot as well.
    std::wstring pattern = windowsPath(folder);
    appendSeparatorTo(pattern);
    pattern += L"*.*";
    close();
    // The state is missing in a new iterator and in one that was moved from; later calls reuse it.
    if (!state_)
        state_.reset(new state_t);
    state_->data = WIN32_FIND_DATAW();
    SetLastError(0);
    const HANDLE find = FindFirstFileW(pattern.c_str(), &state_->data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A failed search must not leave a record behind for name and info to return.
        state_->data = WIN32_FIND_DATAW();
        if (code == ERROR_FILE_NOT_FOUND)
            return false;
        win32ErrorToException(code);
    }
    state_->find = find;
    // The first record is often ".", and next then goes on to the first real entry. In a folder
    // with nothing but "." and ".." next reaches the end, closes the search and gives false.
    return hasNonDot(state_->data.cFileName) || next();
}

bool dirIterator::next()
{
    if (!isOpen())
        return false;
    for (;;) {
        if (!FindNextFileW(state_->find, &state_->data)) {
            close();
            // close only releases the handle, so the record is cleared here to make name and info
            // come back empty after the end.
            state_->data = WIN32_FIND_DATAW();
            return false;
        }
        if (hasNonDot(state_->data.cFileName))
            return true;
    }
}

void dirIterator::close()
{
    if (isOpen()) {
        FindClose(state_->find);
        state_->find = nullptr;
    }
}

bool dirIterator::isOpen() const
{
    return state_ && state_->find;
}

std::string dirIterator::name() const
{
    return state_ ? toUtf8(state_->data.cFileName) : std::string();
}

std::wstring dirIterator::wideName() const
{
    return state_ ? std::wstring(state_->data.cFileName) : std::wstring();
}

fileInfo dirIterator::info() const
{
    return state_ ? toFileInfo(state_->data) : fileInfo();
}

std::string tempFolder()
{
    enum { Capacity = 512 };
    wchar_t buffer[Capacity] = {};
    const DWORD n = GetTempPathW(Capacity, buffer);
    // Windows returns the length without the terminator when the path fits, and the needed size
    // with it when it does not, so a value of 512 or more means the buffer holds no usable path.
    if (n == 0 || n >= Capacity)
        return std::string();
    return toUtf8(buffer, n);
}

std::string tempFileName()
{
    // When there is no temporary folder the path stays empty, no separator is added, and the
    // result is a bare name in the current folder.
    std::string path = tempFolder();
    appendSeparatorTo(path);
    path += newGuidText();
    return path;
}

tempFile::tempFile() : path(tempFileName())
{
}

tempFile::~tempFile()
{
    // An exception leaving a destructor would end the program. The result of DeleteFileW is
    // ignored, since the file may never have been created.
    try {
        DeleteFileW(windowsPath(path).c_str());
    } catch (...) {
        // The name may have been changed to one that no file can have.
    }
}

std::wstring modulePath(size_t firstBufferUnits)
{
    enum : size_t { LongestPath = 32768 };
    // Keeps the size between 1 and 32768: a size of 0 would stay 0 when doubled. From 261 the
    // sizes run 522, 1044 and so on to 16704, and then 32768 instead of 33408.
    size_t units = std::min<size_t>(std::max<size_t>(firstBufferUnits, 1), LongestPath);
    std::wstring path;
    for (;;) {
        path.assign(units, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(units));
        if (n == 0)
            break;
        // A path that fits is reported without its terminator, so its length is below the buffer
        // size; a full count means it was cut off.
        if (n < units) {
            path.resize(n);
            return path;
        }
        // Cut off: the result fills the whole buffer.
        if (units == LongestPath)
            break;
        units = std::min<size_t>(units * 2, LongestPath);
    }
    throw std::runtime_error("Error getting module file name");
}

std::string modulePathUtf8()
{
    return toUtf8(modulePath());
}

std::string applicationDataFolder(const char* subPath)
{
    wchar_t buffer[MAX_PATH] = {};
    // The buffer has MAX_PATH units because SHGetFolderPathW takes no size and expects that much
    // room.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        throw std::runtime_error("Error getting appdata path");
    std::string folder = toUtf8(buffer);
    appendSeparatorTo(folder);
    if (subPath)
        folder += subPath;
    return folder;
}

std::string userProfileFolder()
{
    std::wstring value(MAX_PATH, L'\0');
    // A value that does not fit returns the size it needs: for 300 units the first call gives 301,
    // and the second, with 301 units, gives 300. It is a loop because the variable may grow
    // between two calls.
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", &value[0], DWORD(value.size()));
        if (n == 0)
            return std::string();
        if (n < value.size())
            return toUtf8(value.c_str(), n);
        value.assign(n, L'\0');  // n counts the terminator here
    }
}

namespace {

std::string profileSubFolder(const char* name)
{
    std::string folder = userProfileFolder();
    // Without this check the bare name would be returned, a path relative to the current folder.
    // Whether the subfolder exists is not checked.
    if (folder.empty())
        return folder;
    appendSeparatorTo(folder);
    return folder + name;
}

} // namespace

std::string desktopFolder()
{
    return profileSubFolder("Desktop");
}

std::string documentsFolder()
{
    return profileSubFolder("Documents");
}

} // namespace Nq
