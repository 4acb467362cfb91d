/*
 * Reserves unique names in the temporary folder by creating an empty file under each, and deletes
 * the file or folder when its holder lets go of it. Names combine a prefix, a GUID text fixed for
 * the process and a shared counter. XTempFolder builds on XTempFile: it lets a placeholder file
 * find a free name, then replaces that file with a folder.
 */
#include "xtoolkit/xtempfile.h"

#include <windows.h>

#include <utility>

#include "xtoolkit/xfile.h"
#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xlog.h"
#include "xtoolkit/xpath.h"

namespace {

volatile LONG g_nameCounter = 0;

XString PrefixText(const char* prefix)
{
    return XString(prefix ? prefix : "TMP", false);
}

// Creates the new, empty file and closes it again; 0 on success, else the error of the open.
DWORD CreateEmptyFile(const XString& path)
{
    XFile file;
    if (file.Open(path, GENERIC_WRITE, CREATE_NEW, false, true, FILE_ATTRIBUTE_NORMAL))
        return 0;
    DWORD error = GetLastError();
    // A failure that left no error code must not return 0, which the caller reads as success.
    return error ? error : ERROR_OPEN_FAILED;
}

}  // namespace

XString GetTempFolder()
{
    wchar_t buffer[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, buffer);
    // GetTempPathW returns 0 on failure and the required size when the buffer is too small, so
    // only lengths from 1 to MAX_PATH - 1 mean a usable buffer.
    XString folder = (n == 0 || n >= MAX_PATH) ? XString(L"C:\\Temp") : XString(buffer);
    XPath::EnsureBackslash(folder);
    return folder;
}

const XString& XTempFile::GetProcessText()
{
    static const XString text = CreateGuidText();
    return text;
}

XString XTempFile::MakeName(const wchar_t* prefix)
{
    // The interlocked result is the new value, so concurrent callers get different numbers; the
    // first name for "TMP" ends in "-1".
    int counter = static_cast<int>(InterlockedIncrement(&g_nameCounter));
    return XString(XString::Fmt, L"%s-%s-%d", prefix ? prefix : L"", GetProcessText().GetBuffer(), counter);
}

XTempFile::XTempFile(const char* prefix, const char* extension)
{
    Create(prefix, extension);
}

XTempFile::XTempFile(XTempFile&& other) noexcept : m_path(std::move(other.m_path)) {}

XTempFile& XTempFile::operator=(XTempFile&& other) noexcept
{
    if (this != &other) {
        Delete();
        m_path = std::move(other.m_path);
    }
    return *this;
}

XTempFile::~XTempFile()
{
    Delete();
}

void XTempFile::Create(const char* prefix, const char* extension)
{
    Delete();
    // Delete keeps the path, so it is emptied here; it stays empty if the attempts all fail.
    m_path.Empty();
    XString prefixText = PrefixText(prefix);
    XString extensionText = extension ? XString(extension, false) : XString();
    XString folder = GetTempFolder();
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        XString name = MakeName(prefixText);
        name += extensionText;
        XString path = XPath::Combine(folder, name);
        DWORD error = CreateEmptyFile(path);
        // When the folder itself is missing, it is created and the same name tried again within
        // this attempt. After other errors, such as a name already taken, the next attempt uses a
        // new counter value.
        if (error == ERROR_PATH_NOT_FOUND && XFileSystem::CreateFolderChain(folder))
            error = CreateEmptyFile(path);
        if (error == 0) {
            m_path = std::move(path);
            return;
        }
    }
}

void XTempFile::Delete()
{
    if (!m_path.IsEmpty())
        XFileSystem::DeleteFile(m_path);
}

void XTempFile::Adopt(const wchar_t* path)
{
    Delete();
    m_path = path;
}

XTempFolder::XTempFolder(const char* prefix)
{
    Create(prefix);
}

XTempFolder::XTempFolder(XTempFolder&& other) noexcept : m_path(std::move(other.m_path)) {}

XTempFolder& XTempFolder::operator=(XTempFolder&& other) noexcept
{
    if (this != &other) {
        Delete();
        m_path = std::move(other.m_path);
    }
    return *this;
}

XTempFolder::~XTempFolder()
{
    Delete();
}

void XTempFolder::Create(const char* prefix)
{
    Delete();
    m_path.Empty();
    XTempFile file(prefix);
    if (file.GetPath().IsEmpty())
        return;
    // Copied before Adopt, which replaces the path that GetPath refers to. The placeholder must be
    // gone before the folder is made, since a file and a folder cannot share a name.
    XString path = file.GetPath();
    file.Adopt(nullptr);  // deletes the placeholder file
    path.AppendChar(L'\\');
    XFileSystem::CreateFolderChain(path);
    m_path = std::move(path);
}

void XTempFolder::Delete()
{
    // Without this check, an object that holds no folder would start a recursive delete with an
    // empty path.
    if (!m_path.IsEmpty())
        XFileSystem::DeleteTree(m_path, true, L"*.*", true);
}
