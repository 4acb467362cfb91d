/*
 * Gathers the shell work of the module: finding folders, showing file dialogs, naming file types,
 * starting programs, selecting and recycling files, and fetching icons. For a CSIDL folder,
 * GetSpecialFolder tries the hook or the shell, then CsidlFallback, then the caller's text. Small
 * local holders release COM objects, item lists and variants, so the early returns leave nothing
 * behind. The user data folder, the hook and two one-entry caches are static state shared by all
 * callers. Functions that use COM objects count on COM being initialised on the calling thread;
 * the parse thread does it itself.
 */
#include "xtoolkit/xshell.h"

#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlwapi.h>

#include <vector>

#include "xtoolkit/xenv.h"
#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xpath.h"
#include "xwindow/icon.h"

// Built before, and so destroyed after, the module's other static objects, which may use them.
__attribute__((init_priority(101))) XString XShell::UserDataFolder;
__attribute__((init_priority(101))) XString XShell::FileTypeNameCacheKey;
__attribute__((init_priority(101))) XString XShell::FileTypeNameCache;
XShell::CsidlFolderHook XShell::CsidlHook = nullptr;

namespace {

const wchar_t* const CurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const wchar_t* const NotFoundFolder = L"C:\\Error";
const DWORD ParseWaitMs = 3000;
// Both sizes are in characters. With multiple selection the folder and all chosen names share one
// buffer, hence the larger one.
const DWORD FileBufferChars = 1000;
const DWORD MultiSelectBufferChars = 50000;
// FOS_FORCEFILESYSTEM limits the choice to items that have a file-system path, which
// BrowseForFolder asks for afterwards.
const DWORD PickFolderOptions = FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM;
// With an owner window the user is warned before a file that cannot go to the recycle bin is
// destroyed; the silent set below shows neither that warning nor an error.
const UINT RecycleFlagsOwned = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING;
const UINT RecycleFlagsSilent = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;

bool IsEmptyText(const wchar_t* text)
{
    return !text || !*text;
}

// Releases a COM interface when it goes out of scope.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef()
    {
        if (m_p)
            m_p->Release();
    }
    // For calls that store an interface with a reference already added. Use it once per holder: a
    // second call would overwrite the pointer without a Release.
    T** Out() { return &m_p; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_p); }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// Frees an item list with the shell allocator when it goes out of scope.
class PidlRef {
public:
    PidlRef() = default;
    PidlRef(const PidlRef&) = delete;
    PidlRef& operator=(const PidlRef&) = delete;
    ~PidlRef() { XShell::FreePidl(m_p); }
    LPITEMIDLIST* Out() { return &m_p; }
    LPITEMIDLIST Get() const { return m_p; }

private:
    LPITEMIDLIST m_p = nullptr;
};

// A BSTR or I4 variant that clears itself.
class Variant {
public:
    explicit Variant(const wchar_t* text)
    {
        VariantInit(&m_v);
        m_v.vt = VT_BSTR;
        // SysAllocString makes a copy that VariantClear frees; it returns null when memory runs
        // out, which IsValid reports. A null text becomes an empty one.
        m_v.bstrVal = SysAllocString(text ? text : L"");
    }
    explicit Variant(int value)
    {
        VariantInit(&m_v);
        m_v.vt = VT_I4;
        m_v.lVal = value;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&m_v); }
    VARIANT& Get() { return m_v; }
    bool IsValid() const { return m_v.vt != VT_BSTR || m_v.bstrVal; }

private:
    VARIANT m_v;
};

// The default text of root\subKey, opened for reading only; empty when missing or not a text.
XString ReadDefaultText(HKEY root, const wchar_t* subKey, const wchar_t* name = nullptr)
{
    XString text;
    HKEY key = nullptr;
    // RegOpenKeyExW rather than XRegistry::OpenKey, which would create a missing key.
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return text;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t)) {
        // One unit more than the data needs, so a text stored without its NUL is still ended: 10
        // bytes give 6 units.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = size;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            text = buffer.data();
    }
    RegCloseKey(key);
    return text;
}

// A text that a Windows call writes into a buffer of the given size; empty when it fails or does not fit.
template <class Call>
XString FromSystemBuffer(DWORD size, Call call)
{
    XString text;
    const DWORD n = call(text.GetWriteBuffer(size + 1), size);
    // These calls return the length without the NUL when the text fits, and the size they would
    // need when it does not, so n >= size means that there is no usable text.
    text.ReleaseWriteBuffer(n > 0 && n < size ? static_cast<int>(n) : 0);
    return text;
}

XString OwnFolder(int id)
{
    switch (id) {
    case XShell::FolderProgramFiles:
        return ReadDefaultText(HKEY_LOCAL_MACHINE, CurrentVersionKey, L"ProgramFilesDir");
    case XShell::FolderWindows:
        return FromSystemBuffer(MAX_PATH, [](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
    case XShell::FolderSystem:
        return FromSystemBuffer(MAX_PATH, [](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
    case XShell::FolderTemp:
        return FromSystemBuffer(MAX_PATH, [](wchar_t* b, DWORD n) { return GetTempPathW(n, b); });
    case XShell::FolderProgramFiles64: {
        XString folder = ReadDefaultText(HKEY_LOCAL_MACHINE, CurrentVersionKey, L"ProgramW6432Dir");
        // Where the 64-bit value is not registered, the plain program folder answers instead.
        return folder.IsEmpty() ? OwnFolder(XShell::FolderProgramFiles) : folder;
    }
    }
    return XString();
}

// The folder with a backslash ensured and the sub-folder appended; empty when the folder is.
XString SubFolder(const XString& folder, const wchar_t* sub)
{
    if (folder.IsEmpty())
        return XString();
    XString result(folder);
    XPath::EnsureBackslash(result);
    result.Append(sub);
    return result;
}

// Where a CSIDL folder would lie when the shell gives none; empty when nothing is known.
XString CsidlFallback(int csidl, const wchar_t* fallback)
{
    switch (csidl) {
    case CSIDL_APPDATA: {
        // GetCsidlFolder gives an empty text when the shell has no such folder, so this fallback
        // stays empty too instead of naming a sub-folder of nothing.
        XString personal = XShell::GetCsidlFolder(CSIDL_PERSONAL);
        if (personal.IsEmpty())
            return XString();
        XString last;
        XPath::SplitLast(last, personal, true);
        return SubFolder(personal, L"Application Data\\");
    }
    case CSIDL_PROGRAM_FILES_COMMON:
        return SubFolder(XShell::GetSpecialFolder(XShell::FolderProgramFiles, fallback), L"Common\\");
    case CSIDL_MYMUSIC:
        return SubFolder(XShell::GetCsidlFolder(CSIDL_PERSONAL), L"My Music\\");
    case CSIDL_MYPICTURES:
        return SubFolder(XShell::GetCsidlFolder(CSIDL_PERSONAL), L"My Pictures\\");
    case CSIDL_MYVIDEO:
        return SubFolder(XShell::GetCsidlFolder(CSIDL_PERSONAL), L"My Video\\");
    case CSIDL_COMMON_MUSIC:
        return SubFolder(XShell::GetCsidlFolder(CSIDL_COMMON_DOCUMENTS), L"My Music\\");
    case CSIDL_COMMON_PICTURES:
        return SubFolder(XShell::GetCsidlFolder(CSIDL_COMMON_DOCUMENTS), L"My Pictures\\");
    case CSIDL_COMMON_VIDEO:
        return SubFolder(XShell::GetCsidlFolder(CSIDL_COMMON_DOCUMENTS), L"My Video\\");
    }
    return XString();
}

// The filter list of the file dialogs as the NUL-separated description/pattern pairs they expect.
std::vector<wchar_t> FilterBlock(const wchar_t* filterItem, const XStringList* filters)
{
    XStringList list;
    if (filters)
        list = *filters;
    if (!IsEmptyText(filterItem))
        list.Add(filterItem);
    // An item is a description and a pattern with a carriage return between them; this one shows a
    // blank description and matches all files.
    if (list.IsEmpty())
        list.Add(L" \r*.*");
    XByteBuffer bytes;
    std::vector<wchar_t> block;
    if (list.ToMultiString(bytes, 0)) {
        const wchar_t* units = reinterpret_cast<const wchar_t*>(bytes.GetData());
        block.assign(units, units + bytes.GetSize() / sizeof(wchar_t));
    }
    // Done after the list is joined, because a NUL inside an item could be taken for its end:
    // "Text\r*.txt" becomes the two texts "Text" and "*.txt".
    for (wchar_t& ch : block)
        if (ch == L'\r')
            ch = L'\0';
    if (block.size() < 2)
        block.assign(2, L'\0');
    return block;
}

// The file buffer of the dialogs, holding the initial name when one is given and fits.
std::vector<wchar_t> FileBuffer(DWORD chars, const wchar_t* fileName)
{
    std::vector<wchar_t> buffer(chars, L'\0');
    // At most chars - 1 units are copied: wcsncpy adds no NUL when the name fills them, and the
    // zero in the last unit then ends the text.
    if (!IsEmptyText(fileName))
        wcsncpy(buffer.data(), fileName, chars - 1);
    return buffer;
}

// The common part of both file dialogs' descriptions. The blocks must outlive the call.
OPENFILENAMEW DialogRecord(HWND owner, const std::vector<wchar_t>& filter, std::vector<wchar_t>& buffer,
                           const wchar_t* folder, const wchar_t* title, DWORD flags)
{
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.data();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = IsEmptyText(folder) ? nullptr : folder;
    ofn.lpstrTitle = IsEmptyText(title) ? nullptr : title;
    ofn.Flags = flags | OFN_EXPLORER;
    return ofn;
}

// SHGetFileInfoW flags of the icon flags.
UINT ShellIconFlags(uint32_t flags)
{
    UINT shell = 0;
    if (!(flags & XShell::IconLarge))
        shell |= SHGFI_SMALLICON;
    if (flags & XShell::IconOpen)
        shell |= SHGFI_OPENICON;
    // With this flag the shell judges by the name alone, so the file need not exist.
    if (!(flags & XShell::IconFromFile))
        shell |= SHGFI_USEFILEATTRIBUTES;
    return shell;
}

// Files whose icon is their own picture, so the extension does not tell it.
bool HasOwnIcon(const XString& upperExtension, uint32_t flags)
{
    // The comparisons are with capitals, so the caller passes an upper-cased extension. An icon
    // file counts even without IconFromFile; the others have a picture of their own just when the
    // file itself is read.
    if (upperExtension == L".ICO")
        return true;
    if (!(flags & XShell::IconFromFile))
        return false;
    static const wchar_t* const own[] = {L".EXE", L".LNK", L".URL", L".CUR", L".ANI", L"."};
    for (const wchar_t* extension : own)
        if (upperExtension == extension)
            return true;
    return false;
}

// The last icon index asked for; made on first use.
struct IconIndexCache {
    XString extension;
    uint32_t index = 0;
    uint32_t flags = 0;
};

IconIndexCache& IconCache()
{
    static IconIndexCache cache;
    return cache;
}

XString FullPathOf(const wchar_t* path)
{
    // Without a buffer the call returns the room needed including the NUL, with one it returns the
    // length without it: 9 and then 8 for C:\a.txt. If got >= n, the path grew in between and an
    // empty text is returned.
    DWORD n = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (n == 0)
        return XString();
    XString full;
    DWORD got = GetFullPathNameW(path, n, full.GetWriteBuffer(n + 1), nullptr);
    full.ReleaseWriteBuffer(got && got < n ? static_cast<int>(got) : 0);
    return full;
}

}  // namespace

// ---- Parse job ----

XShell::ParseJob::~ParseJob()
{
    // Runs on whichever thread lets go last, so an item list that arrives after the caller gave up
    // waiting is freed as well.
    if (pidl)
        CoTaskMemFree(pidl);
}

void XShell::ParseJob::Release()
{
    if (refs.fetch_sub(1) == 1)
        delete this;
}

// ---- Folder file map ----

XStringList* XShell::FolderFileMap::Find(const wchar_t* folder)
{
    if (m_last >= 0 && m_last < GetCount() && m_folders[m_last] == folder)
        return &GetFiles(m_last);
    for (int i = 0; i < GetCount(); ++i) {
        if (m_folders[i] == folder) {
            m_last = i;
            return &GetFiles(i);
        }
    }
    return nullptr;
}

XStringList& XShell::FolderFileMap::Get(const wchar_t* folder)
{
    if (XStringList* found = Find(folder))
        return *found;
    m_folders.Add(folder);
    // The lists live on the heap, so a reference handed out stays good when the arrays grow; it
    // ends with Clear. Folder and list are added together to keep their indexes equal.
    m_lists.Add(new XStringList);
    m_last = GetCount() - 1;
    return GetFiles(m_last);
}

void XShell::FolderFileMap::Clear()
{
    for (int i = 0; i < m_lists.GetCount(); ++i)
        delete m_lists.GetPtr<XStringList>(i);
    m_lists.RemoveAll();
    m_folders.RemoveAll();
    m_last = -1;
}

// ---- Special folders ----

XString XShell::GetSpecialFolder(int id, const wchar_t* fallback)
{
    XString result(fallback ? fallback : NotFoundFolder);
    // The module's own ids form one range; any other id is taken for a CSIDL value.
    if (id >= FolderProgramFiles && id <= FolderProgramFiles64) {
        XString folder = OwnFolder(id);
        if (!folder.IsEmpty())
            result = folder;
    } else {
        XString folder = GetCsidlFolder(id);
        if (folder.IsEmpty())
            folder = CsidlFallback(id, fallback);
        if (!folder.IsEmpty())
            result = folder;
    }
    XPath::EnsureBackslash(result);
    // An empty fallback has just become a lone backslash. It is emptied again, so a caller that
    // passes L"" can recognise a missing folder.
    if (result == L"\\")
        result.Empty();
    return result;
}

XString XShell::GetCsidlFolder(int csidl)
{
    return CsidlHook ? CsidlHook(csidl) : GetShellCsidlFolder(csidl);
}

XShell::CsidlFolderHook XShell::SetCsidlFolderHook(CsidlFolderHook hook)
{
    CsidlFolderHook previous = CsidlHook;
    CsidlHook = hook;
    return previous;
}

XString XShell::GetShellCsidlFolder(int csidl)
{
    XString path;
    PidlRef pidl;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, pidl.Out())) || !pidl.Get())
        return path;
    // Fails for folders without a place in the file system, such as the printers folder; the text
    // is then cut back to empty.
    if (!SHGetPathFromIDListW(pidl.Get(), path.GetWriteBuffer(MAX_PATH + 1)))
        path.ReleaseWriteBuffer(0);
    else
        path.ReleaseWriteBuffer();
    return path;
}

XString XShell::GetApplicationDataPath(const wchar_t* component)
{
    XString path = GetSpecialFolder(CSIDL_APPDATA);
    XPath::Append(path, component);
    return path;
}

int XShell::SetUserDataFolder(const wchar_t* component)
{
    UserDataFolder = GetApplicationDataPath(component);
    return XFileSystem::CreateFolderChain(UserDataFolder);
}

XString XShell::GetUserDataFolder()
{
    return UserDataFolder;
}

XString XShell::GetUserDataPath(const wchar_t* component)
{
    // Empty until SetUserDataFolder has been called, so that no path relative to the current
    // folder comes out.
    if (UserDataFolder.IsEmpty())
        return XString();
    XString path(UserDataFolder);
    XPath::Append(path, component);
    return path;
}

// ---- Folder picker ----

bool XShell::BrowseForFolder(XString& path, const wchar_t* title, HWND owner, const wchar_t* startFolder)
{
    path.Empty();
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_IFileOpenDialog, dialog.OutVoid())))
        return false;
    // The options before the title: some dialogs reset the title when they learn they pick folders.
    if (FAILED(ChangeDialogOptions(dialog.Get(), PickFolderOptions, 0)))
        return false;
    if (!IsEmptyText(title) && FAILED(dialog->SetTitle(title)))
        return false;
    if (!IsEmptyText(startFolder))
        SetDialogFolder(dialog.Get(), startFolder);
    ComRef<IShellItem> item;
    wchar_t* chosen = nullptr;
    // Cancelling makes Show fail, so it ends here with path still empty.
    if (FAILED(dialog->Show(owner)) || FAILED(dialog->GetResult(item.Out())) ||
        FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen)
        return false;
    path = chosen;
    CoTaskMemFree(chosen);
    return true;
}

HRESULT XShell::ChangeDialogOptions(IFileDialog* dialog, DWORD set, DWORD clear)
{
    if (!dialog)
        return E_POINTER;
    // Reads the current options first, so the dialog's defaults are kept. Bits in both masks end
    // up cleared: options 1 with set 6 and clear 4 give 7, then 3.
    FILEOPENDIALOGOPTIONS options = 0;
    HRESULT hr = dialog->GetOptions(&options);
    if (FAILED(hr))
        return hr;
    hr = dialog->SetOptions((options | set) & ~clear);
    return FAILED(hr) ? hr : S_OK;
}

DWORD WINAPI XShell::ParseThread(void* parameter)
{
    ParseJob* job = static_cast<ParseJob*>(parameter);
    // COM is initialised per thread. CoUninitialize may follow only a successful call, hence the
    // test below.
    HRESULT init = CoInitialize(nullptr);
    LPITEMIDLIST pidl = nullptr;
    job->result = SHParseDisplayName(job->path, nullptr, &pidl, 0, nullptr);
    job->pidl = pidl;
    if (SUCCEEDED(init))
        CoUninitialize();
    // Must come before the exit call, which does not return; the job may be deleted here and is
    // not touched afterwards.
    job->Release();
    // The caller took a reference on this module for the thread.
    FreeLibraryAndExitThread(GetOwnModuleHandle(), 0);
    return 0;
}

HRESULT XShell::SetDialogFolder(IFileDialog* dialog, const wchar_t* folder)
{
    if (!dialog || IsEmptyText(folder))
        return E_INVALIDARG;
    // Parsing a path on a drive or server that does not answer can block for long, so it runs on
    // its own thread and the wait ends after ParseWaitMs. A time-out gives E_FAIL, and the thread
    // goes on alone with its reference to the job.
    ParseJob* job = new ParseJob(folder);
    // The thread's reference, taken before the thread starts: otherwise a quick thread could
    // delete the job while it is still in use here.
    job->AddRef();
    HMODULE module = nullptr;
    HANDLE thread = nullptr;
    // Keeps the module loaded while the thread runs its code, even after the caller is done. The
    // thread gives this reference back when it exits; if it cannot be started, that happens here.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ParseThread),
                           &module)) {
        thread = CreateThread(nullptr, 0, ParseThread, job, 0, nullptr);
        if (!thread)
            FreeLibrary(module);
    }
    // No thread exists to drop its reference, so it is dropped here; the caller's own goes at the
    // end.
    if (!thread)
        job->Release();

    HRESULT hr = E_FAIL;
    if (thread) {
        const bool ended = WaitForSingleObject(thread, ParseWaitMs) == WAIT_OBJECT_0;
        CloseHandle(thread);
        if (ended) {
            // Result and item list are read only once the thread has ended, so no lock is needed.
            hr = job->result;
            if (SUCCEEDED(hr)) {
                ComRef<IShellItem> item;
                hr = SHCreateShellItem(nullptr, nullptr, job->pidl, item.Out());
                if (SUCCEEDED(hr))
                    hr = dialog->SetFolder(item.Get());
            }
        }
    }
    job->Release();
    return hr;
}

int CALLBACK XShell::BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data)
{
    // The 0 tells the window that data is an item list and not a path text.
    if (message == BFFM_INITIALIZED && data)
        SendMessageW(window, BFFM_SETSELECTIONW, 0, data);
    return 0;
}

// ---- File dialogs ----

bool XShell::OpenFileDialog(XStringList& files, const wchar_t* title, DWORD flags, const wchar_t* filterItem,
                            const XStringList* filters, const wchar_t* folder, const wchar_t* fileName, HWND owner)
{
    files.RemoveAll();
    const std::vector<wchar_t> filter = FilterBlock(filterItem, filters);
    const bool multi = (flags & OFN_ALLOWMULTISELECT) != 0;
    std::vector<wchar_t> buffer = FileBuffer(multi ? MultiSelectBufferChars : FileBufferChars, fileName);
    OPENFILENAMEW ofn = DialogRecord(owner, filter, buffer, folder, title, flags);
    if (!GetOpenFileNameW(&ofn))
        return false;
    buffer.back() = L'\0';
    if (!multi) {
        files.Add(buffer.data());
        return true;
    }
    // A block of NUL-terminated items ending in an empty one: the folder, then the names; or one full path.
    XStringList items;
    for (const wchar_t* p = buffer.data(); p < buffer.data() + buffer.size() && *p; p += wcslen(p) + 1)
        items.Add(p);
    // With the folder C:\Docs and the names a.txt and b.txt the result is C:\Docs\a.txt and
    // C:\Docs\b.txt. A single chosen file arrives as one full path and is taken as it is.
    if (items.GetCount() == 1) {
        files.Add(items[0]);
    } else {
        XString folderPath(items[0]);
        XPath::EnsureBackslash(folderPath);
        for (int i = 1; i < items.GetCount(); ++i)
            files.Add(folderPath + items[i]);
    }
    return true;
}

bool XShell::SaveFileDialog(XString& path, const wchar_t* title, DWORD flags, const wchar_t* filterItem,
                            const XStringList* filters, const wchar_t* folder, const wchar_t* fileName,
                            const wchar_t* defaultExtension, HWND owner)
{
    path.Empty();
    const std::vector<wchar_t> filter = FilterBlock(filterItem, filters);
    std::vector<wchar_t> buffer = FileBuffer(FileBufferChars, fileName);
    OPENFILENAMEW ofn = DialogRecord(owner, filter, buffer, folder, title, flags & ~OFN_ALLOWMULTISELECT);
    const size_t extensionChars = defaultExtension ? wcslen(defaultExtension) : 0;
    // The dialog appends at most 3 characters of a default extension. A longer one is left to the
    // code below, which turns "page" with "html" into "page.html" and keeps a name that has an
    // extension.
    if (extensionChars > 0 && extensionChars <= 3)
        ofn.lpstrDefExt = defaultExtension;
    if (!GetSaveFileNameW(&ofn))
        return false;
    buffer.back() = L'\0';
    XString chosen(buffer.data());
    if (extensionChars >= 4 && XPath::GetExtension(chosen) == L".") {
        if (!chosen.EndsWith(L"."))
            chosen.AppendChar(L'.');
        chosen.Append(defaultExtension);
        // The dialog asked about the name without the extension; ask about the file really meant.
        if ((flags & OFN_OVERWRITEPROMPT) && XFileSystem::Exists(chosen)) {
            XString question(XString::Fmt, L"%s already exists.\nDo you want to replace it?",
                             XPath::GetFileName(chosen).GetBuffer());
            if (MessageBoxW(owner, question, IsEmptyText(title) ? L"Save As" : title,
                            MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
                return false;
        }
    }
    path = chosen;
    return true;
}

// ---- File-type names ----

XString XShell::GetFileTypeName(const wchar_t* path)
{
    const XString extension = XPath::GetExtension(path);
    // A change in the registry goes unnoticed for this extension until another one takes its place
    // in the cache.
    if (XString::EqualsNoCase(extension, FileTypeNameCacheKey))
        return FileTypeNameCache;
    XString name;
    if (extension.GetCharCount() > 1) {
        // Two steps: the key of the extension names a class, and the key of that class holds the
        // readable name, for example .txt, txtfile, Text Document.
        const XString typeClass = ReadDefaultText(HKEY_CLASSES_ROOT, extension);
        if (!typeClass.IsEmpty())
            name = ReadDefaultText(HKEY_CLASSES_ROOT, typeClass);
    }
    if (name.IsEmpty()) {
        // With no registered name the lower-cased extension and the word File are used, or File
        // alone for a name without an extension.
        const XString bare = extension.Mid(2).ToLower();
        if (!bare.IsEmpty()) {
            name = bare;
            name.AppendChar(L' ');
        }
        name.Append(L"File");
    }
    FileTypeNameCacheKey = extension;
    FileTypeNameCache = name;
    return name;
}

// ---- Running files ----

bool XShell::Execute(const wchar_t* file, const wchar_t* folder, const wchar_t* verb, HWND owner, int show,
                     const wchar_t* parameters)
{
    if (IsEmptyText(file))
        return false;
    // A given folder wins. Otherwise a file with a backslash runs in its own folder, while a bare
    // name or a URL gets null and so the current folder.
    XString workFolder;
    if (!IsEmptyText(folder))
        workFolder = folder;
    else if (wcschr(file, L'\\') && !PathIsURLW(file))
        workFolder = XPath::GetFolder(file);
    HINSTANCE result = ShellExecuteW(owner, IsEmptyText(verb) ? nullptr : verb, file,
                                     IsEmptyText(parameters) ? nullptr : parameters,
                                     workFolder.IsEmpty() ? nullptr : workFolder.GetBuffer(), show);
    // ShellExecuteW returns a number and not a real handle; values up to 32 are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

HRESULT XShell::FindDesktopView(REFIID iid, void** view)
{
    if (!view)
        return E_POINTER;
    *view = nullptr;
    // The way goes from the list of shell windows to the desktop window, its service provider, its
    // top-level browser and the browser's active view. Explorer must be running as the desktop of
    // the session, or a step fails.
    ComRef<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, windows.OutVoid());
    if (FAILED(hr))
        return hr;
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    long window = 0;
    ComRef<IDispatch> dispatch;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, dispatch.Out());
    if (FAILED(hr))
        return hr;
    // S_FALSE: no desktop window.
    if (!dispatch.Get())
        return E_FAIL;
    ComRef<IServiceProvider> services;
    hr = dispatch->QueryInterface(IID_IServiceProvider, services.OutVoid());
    if (FAILED(hr))
        return hr;
    ComRef<IShellBrowser> browser;
    hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.OutVoid());
    if (FAILED(hr))
        return hr;
    ComRef<IShellView> shellView;
    hr = browser->QueryActiveShellView(shellView.Out());
    if (FAILED(hr))
        return hr;
    if (!shellView.Get())
        return E_FAIL;
    return shellView->QueryInterface(iid, view);
}

HRESULT XShell::GetDesktopDispatch(REFIID iid, void** dispatch)
{
    if (!dispatch)
        return E_POINTER;
    *dispatch = nullptr;
    ComRef<IShellView> view;
    HRESULT hr = FindDesktopView(IID_IShellView, view.OutVoid());
    if (FAILED(hr))
        return hr;
    ComRef<IDispatch> background;
    hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.OutVoid());
    if (FAILED(hr))
        return hr;
    if (!background.Get())
        return E_FAIL;
    return background->QueryInterface(iid, dispatch);
}

HRESULT XShell::ShellExecuteOnDesktop(const wchar_t* file, const wchar_t* arguments, const wchar_t* folder,
                                      const wchar_t* verb, int show)
{
    // The start is carried out by Explorer through its own automation object, so the new program
    // gets the user and rights of the desktop and not those of this process.
    ComRef<IShellFolderViewDual> folderView;
    HRESULT hr = GetDesktopDispatch(IID_IShellFolderViewDual, folderView.OutVoid());
    if (FAILED(hr))
        return hr;
    ComRef<IDispatch> application;
    hr = folderView->get_Application(application.Out());
    if (FAILED(hr))
        return hr;
    if (!application.Get())
        return E_FAIL;
    ComRef<IShellDispatch2> shell;
    hr = application->QueryInterface(IID_IShellDispatch2, shell.OutVoid());
    if (FAILED(hr))
        return hr;
    BSTR fileText = SysAllocString(file ? file : L"");
    Variant args(arguments), dir(folder), operation(verb), showCommand(show);
    // All texts are allocated before the check; the variants free themselves, and only fileText is
    // freed by hand.
    if (!fileText || !args.IsValid() || !dir.IsValid() || !operation.IsValid()) {
        SysFreeString(fileText);
        return E_OUTOFMEMORY;
    }
    hr = shell->ShellExecute(fileText, args.Get(), dir.Get(), operation.Get(), showCommand.Get());
    SysFreeString(fileText);
    return hr;
}

bool XShell::RunAsDesktopUser(const wchar_t* file, const wchar_t* folder, const wchar_t* verb, int show,
                              const wchar_t* arguments)
{
    if (IsEmptyText(file))
        return false;
    // Success means that Explorer took the request, not that the program is known to run.
    return SUCCEEDED(ShellExecuteOnDesktop(file, arguments, folder, verb, show));
}

// ---- Selecting in Explorer ----

bool XShell::OpenFolderAndSelect(const XStringList& paths)
{
    // Groups the paths by folder, so C:\a\1.txt, C:\b\2.txt and C:\a\3.txt lead to two calls, the
    // first with 1.txt and 3.txt. A folder that fails does not stop the others, but makes the
    // result false.
    FolderFileMap map;
    for (int i = 0; i < paths.GetCount(); ++i) {
        const XString& path = paths[i];
        map.Get(XPath::GetFolder(path)).Add(XPath::GetFileName(path));
    }
    bool all = true;
    for (int i = 0; i < map.GetCount(); ++i)
        if (!OpenFolderAndSelectItems(map.GetFiles(i), map.GetFolder(i)))
            all = false;
    map.Clear();
    return all;
}

bool XShell::OpenFolderAndSelectItems(const XStringList& names, const wchar_t* folder)
{
    if (IsEmptyText(folder))
        return false;
    ComRef<IShellFolder> desktop;
    if (FAILED(SHGetDesktopFolder(desktop.Out())))
        return false;
    PidlRef folderPidl;
    ComRef<IShellFolder> shellFolder;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(folder), nullptr, folderPidl.Out(),
                                         nullptr)) ||
        FAILED(desktop->BindToObject(folderPidl.Get(), nullptr, IID_IShellFolder, shellFolder.OutVoid())))
        return false;

    // Item lists relative to the folder, since the folder's own object parses the names. They are
    // raw pointers, freed further down whether or not a name failed.
    std::vector<LPITEMIDLIST> items;
    items.reserve(static_cast<size_t>(names.GetCount()));
    bool found = true;
    // The first name that cannot be parsed ends the loop, and the function then fails without
    // opening a window.
    for (int i = 0; i < names.GetCount() && found; ++i) {
        LPITEMIDLIST item = nullptr;
        XString name(names[i]);
        if (FAILED(shellFolder->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(name.GetBuffer()), nullptr,
                                                 &item, nullptr)) ||
            !item)
            found = false;
        else
            items.push_back(item);
    }
    HRESULT hr = E_FAIL;
    if (found)
        hr = SHOpenFolderAndSelectItems(folderPidl.Get(), static_cast<UINT>(items.size()),
                                        const_cast<LPCITEMIDLIST*>(items.data()), 0);
    for (LPITEMIDLIST item : items)
        FreePidl(item);
    if (!found)
        return false;
    if (SUCCEEDED(hr))
        return true;
    // If the selection fails, the folder is opened without one, except after E_ABORT.
    return hr != E_ABORT && OpenFolder(folder);
}

bool XShell::OpenFolder(const wchar_t* folder)
{
    bool isFolder = false;
    // The folder check matters because ShellExecuteW would start a program or open a document
    // given in its place. A pattern is turned away first.
    if (IsEmptyText(folder) || wcspbrk(folder, L"*?") || !XFileSystem::Exists(folder, &isFolder) || !isFolder)
        return false;
    HINSTANCE result = ShellExecuteW(GetActiveWindow(), nullptr, folder, nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// ---- Drop blocks and the recycle bin ----

void XShell::GetDroppedFiles(HDROP drop, XStringList& files)
{
    files.RemoveAll();
    if (!drop)
        return;
    // The index 0xFFFFFFFF asks for the number of files.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT chars = DragQueryFileW(drop, i, nullptr, 0);
        XString name;
        const UINT got = DragQueryFileW(drop, i, name.GetWriteBuffer(chars + 1), chars + 1);
        name.ReleaseWriteBuffer(got <= chars ? static_cast<int>(got) : 0);
        files.Add(std::move(name));
    }
}

HGLOBAL XShell::MakeDropFiles(const XStringList& files)
{
    XByteBuffer list;
    if (!files.ToMultiString(list, 0))
        return nullptr;
    // The block is a header followed at once by the list, which ends in two NULs; pFiles holds the
    // offset of the list, the 20 bytes of the header. The caller owns the unlocked block until it
    // hands it on.
    const SIZE_T size = sizeof(DROPFILES) + list.GetSize();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block)
        return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    if (!header) {
        GlobalFree(block);
        return nullptr;
    }
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), list.GetData(), list.GetSize());
    GlobalUnlock(block);
    return block;
}

bool XShell::DeleteToRecycleBin(const XStringList& paths, HWND owner)
{
    // The recycle bin takes only full paths (a relative one would be deleted outright), and a pattern
    // would reach files nobody named.
    XStringList full;
    // Remembers a path left out, so the result is false even when the remaining files were
    // deleted.
    bool skipped = false;
    for (int i = 0; i < paths.GetCount(); ++i) {
        const wchar_t* path = paths.GetText(i);
        XString absolute;
        if (*path && !wcspbrk(path, L"*?"))
            absolute = FullPathOf(path);
        if (absolute.IsEmpty())
            skipped = true;
        else
            full.Add(std::move(absolute));
    }
    if (full.IsEmpty())
        return false;
    XByteBuffer list;
    if (!full.ToMultiString(list, 0))
        return false;
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = owner;
    operation.wFunc = FO_DELETE;
    operation.pFrom = reinterpret_cast<const wchar_t*>(list.GetData());
    operation.fFlags = static_cast<FILEOP_FLAGS>(owner ? RecycleFlagsOwned : RecycleFlagsSilent);
    const int result = SHFileOperationW(&operation);
    if (operation.hNameMappings)
        SHFreeNameMappings(operation.hNameMappings);
    // A return of 0 is not enough: the user may have stopped the operation partway, which
    // fAnyOperationsAborted tells.
    return result == 0 && !operation.fAnyOperationsAborted && !skipped;
}

// ---- Item lists and icons ----

LPITEMIDLIST XShell::PathToPidl(const wchar_t* path)
{
    // The caller frees the result with FreePidl. Null stands for an empty path as well as for one
    // the shell cannot parse.
    if (IsEmptyText(path))
        return nullptr;
    ComRef<IShellFolder> desktop;
    if (FAILED(SHGetDesktopFolder(desktop.Out())))
        return nullptr;
    XString text(path);
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(text.GetBuffer()), nullptr, &pidl,
                                         nullptr)))
        return nullptr;
    return pidl;
}

void XShell::FreePidl(LPITEMIDLIST pidl)
{
    if (!pidl)
        return;
    IMalloc* malloc = nullptr;
    if (SUCCEEDED(SHGetMalloc(&malloc)) && malloc) {
        malloc->Free(pidl);
        malloc->Release();
    }
}

HICON XShell::GetFileIconHandle(const wchar_t* path, uint32_t flags)
{
    SHFILEINFOW info = {};
    // The icon is a new one that the caller must destroy with DestroyIcon.
    if (!SHGetFileInfoW(path ? path : L"", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), SHGFI_ICON | ShellIconFlags(flags)))
        return nullptr;
    return info.hIcon;
}

void XShell::GetFileIcon(XIcon& icon, const wchar_t* path, uint32_t flags)
{
    HICON handle = GetFileIconHandle(path, flags);
    // The handle is destroyed right after, so Assign must not go on using it. A null handle is
    // passed on too.
    icon.Assign(handle);
    if (handle)
        DestroyIcon(handle);
}

int XShell::GetFileIconIndex(const wchar_t* path, uint32_t flags)
{
    const XString extension = XPath::GetExtension(path).ToUpper();
    IconIndexCache& cache = IconCache();
    // A hit needs the same extension and the same flags, as the flags select size and state. Files
    // with their own icon skip the cached index, because two programs share .EXE but not the
    // picture.
    if (!HasOwnIcon(extension, flags) && extension == cache.extension && flags == cache.flags)
        return static_cast<int>(cache.index);
    SHFILEINFOW info = {};
    if (!SHGetFileInfoW(path ? path : L"", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info),
                        SHGFI_SYSICONINDEX | ShellIconFlags(flags)))
        return -1;
    cache.extension = extension;
    cache.index = static_cast<uint32_t>(info.iIcon);
    cache.flags = flags;
    return info.iIcon;
}

int XShell::GetSpecialFolderIconIndex(int csidl, uint32_t flags)
{
    PidlRef pidl;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, pidl.Out())) || !pidl.Get())
        return -1;
    SHFILEINFOW info = {};
    // With SHGFI_PIDL the first argument is an item list instead of a path.
    if (!SHGetFileInfoW(reinterpret_cast<LPCWSTR>(pidl.Get()), 0, &info, sizeof(info),
                        SHGFI_SYSICONINDEX | SHGFI_PIDL | ShellIconFlags(flags)))
        return -1;
    return info.iIcon;
}

HIMAGELIST XShell::GetSystemImageList(bool large)
{
    XString root = GetSpecialFolder(FolderWindows);
    const int rootLength = XPath::GetRootLength(root);
    root = rootLength > 1 ? root.Left(rootLength - 1) : XString(L"C:\\");
    SHFILEINFOW info = {};
    // With SHGFI_SYSICONINDEX the return value is the image list itself, whatever existing path is
    // asked about. The system owns the list, so the caller must not destroy it. Indexes from
    // GetFileIconIndex refer to it.
    return reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(root, 0, &info, sizeof(info), SHGFI_SYSICONINDEX | (large ? 0 : SHGFI_SMALLICON)));
}
