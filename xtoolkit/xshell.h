// The Windows shell in one static class: special folders, the program's data folder, the file and folder
// dialogs, file-type names, running files, selecting files in Explorer, drop blocks, the recycle bin and
// the shell's icons. The shell calls need COM initialised on the calling thread. Nothing here shows a
// message of its own except the replace question of SaveFileDialog.
#pragma once

#include <windows.h>
// Before the shell interfaces, so that the ShellExecute macro names their members the same way.
#include <shellapi.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

class XIcon;

class XShell {
public:
    // Own special-folder ids beside the shell's CSIDL values.
    enum : int {
        FolderProgramFiles = 0x5000,    // "ProgramFilesDir" of the machine
        FolderWindows = 0x5001,         // GetWindowsDirectoryW
        FolderSystem = 0x5002,          // GetSystemDirectoryW
        FolderTemp = 0x5003,            // GetTempPathW
        FolderProgramFiles64 = 0x5004,  // "ProgramW6432Dir", else "ProgramFilesDir"
    };

    // Icon flags of the icon operations.
    enum : uint32_t {
        IconLarge = 0x2,     // clear: small icon
        IconOpen = 0x4,      // the open-state icon
        IconFromFile = 0x8,  // ask the file itself; clear: by file type only
    };

    // A folder text parsed on a worker thread; shared by the caller and the thread.
    struct ParseJob {
        explicit ParseJob(const wchar_t* text) : path(text) {}
        ParseJob(const ParseJob&) = delete;
        ParseJob& operator=(const ParseJob&) = delete;

        void AddRef() { refs.fetch_add(1); }
        // At zero frees the path, the item list and the job.
        void Release();

        std::atomic<uint32_t> refs{1};
        LPITEMIDLIST pidl = nullptr;
        XString path;
        HRESULT result = E_FAIL;

    private:
        ~ParseJob();
    };

    // File names grouped by folder, folders in the order first seen; the folder texts compare exactly.
    class FolderFileMap {
    public:
        FolderFileMap() = default;
        FolderFileMap(const FolderFileMap&) = delete;
        FolderFileMap& operator=(const FolderFileMap&) = delete;
        ~FolderFileMap() { Clear(); }

        // The folder's list, null when the folder has none.
        XStringList* Find(const wchar_t* folder);
        // The folder's list, added empty when the folder is new.
        XStringList& Get(const wchar_t* folder);
        int GetCount() const { return m_folders.GetCount(); }
        const XString& GetFolder(int index) const { return m_folders[index]; }
        XStringList& GetFiles(int index) { return *m_lists.GetPtr<XStringList>(index); }
        // Deletes every list.
        void Clear();

    private:
        XPtrArray m_lists;
        XStringList m_folders;
        int m_last = -1;
    };

    // Special folders. A result ends in a backslash unless it is empty; without fallback text a folder
    // that cannot be found is "C:\Error\".
    static XString GetSpecialFolder(int id, const wchar_t* fallback = nullptr);
    // The shell's path of a CSIDL folder (through the hook when one is set); empty when there is none.
    static XString GetCsidlFolder(int csidl);
    // What GetCsidlFolder asks instead of the shell; null restores the shell. Returns the previous hook.
    typedef XString (*CsidlFolderHook)(int csidl);
    static CsidlFolderHook SetCsidlFolderHook(CsidlFolderHook hook);
    // The shell's own answer, without the hook.
    static XString GetShellCsidlFolder(int csidl);

    // The roaming application-data folder with the component appended.
    static XString GetApplicationDataPath(const wchar_t* component);
    // Sets the program's data folder below the application-data folder and creates it; non-zero when
    // it exists afterwards.
    static int SetUserDataFolder(const wchar_t* component);
    static XString GetUserDataFolder();
    // The data folder with the component appended; empty while no data folder is set.
    static XString GetUserDataPath(const wchar_t* component);

    // The folder picker; true with the chosen folder, false (path empty) on Cancel or failure.
    static bool BrowseForFolder(XString& path, const wchar_t* title = nullptr, HWND owner = nullptr,
                                const wchar_t* startFolder = nullptr);
    // (options OR set) AND NOT clear; 0 or the first failing result.
    static HRESULT ChangeDialogOptions(IFileDialog* dialog, DWORD set, DWORD clear);
    // Opens the dialog in the folder, parsed on a worker thread given 3,000 ms, so that an unreachable
    // network folder cannot block the caller for long.
    static HRESULT SetDialogFolder(IFileDialog* dialog, const wchar_t* folder);
    // Callback of the classic folder browser: preselects the item list passed as data.
    static int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data);

    // Filter items are a description, a CR and a pattern. With OFN_ALLOWMULTISELECT every chosen file
    // is listed with its full path. False on Cancel or failure.
    static bool OpenFileDialog(XStringList& files, const wchar_t* title, DWORD flags, const wchar_t* filterItem,
                               const XStringList* filters, const wchar_t* folder, const wchar_t* fileName,
                               HWND owner);
    // A default extension of 4 or more characters is appended after the dialog (the system's dialog
    // takes at most 3); with OFN_OVERWRITEPROMPT an existing file so named is confirmed Yes/No first.
    static bool SaveFileDialog(XString& path, const wchar_t* title, DWORD flags, const wchar_t* filterItem,
                               const XStringList* filters, const wchar_t* folder, const wchar_t* fileName,
                               const wchar_t* defaultExtension, HWND owner);

    // The readable name of the path's file type ("Text Document"; "xyz File" for an unregistered type,
    // "File" without extension). The last answer is kept for its extension.
    static XString GetFileTypeName(const wchar_t* path);

    // ShellExecuteW; without a working folder the file's own folder is used (none for a bare name or a
    // URL). True when the shell started it.
    static bool Execute(const wchar_t* file, const wchar_t* folder = nullptr, const wchar_t* verb = nullptr,
                        HWND owner = nullptr, int show = SW_SHOWNORMAL, const wchar_t* parameters = nullptr);
    // Runs the file through the desktop shell's own process, so it starts with the desktop user's rights.
    static bool RunAsDesktopUser(const wchar_t* file, const wchar_t* folder, const wchar_t* verb, int show,
                                 const wchar_t* arguments);
    // The steps of RunAsDesktopUser; each returns the first failing result.
    static HRESULT FindDesktopView(REFIID iid, void** view);
    static HRESULT GetDesktopDispatch(REFIID iid, void** dispatch);
    static HRESULT ShellExecuteOnDesktop(const wchar_t* file, const wchar_t* arguments, const wchar_t* folder,
                                         const wchar_t* verb, int show);

    // Opens one Explorer window per folder (in the order the folders first appear) with the files
    // selected. True when every folder was opened.
    static bool OpenFolderAndSelect(const XStringList& paths);
    // Opens the folder with the named files selected; when the shell cannot select (and the user did not
    // abort) the folder is opened plainly. Nothing opens when a name cannot be found.
    static bool OpenFolderAndSelectItems(const XStringList& names, const wchar_t* folder);
    // Opens an existing folder in the shell's default way; anything else (a file above all) is refused.
    static bool OpenFolder(const wchar_t* folder);

    // Every file of the drop, in order.
    static void GetDroppedFiles(HDROP drop, XStringList& files);
    // A movable global block with a DROPFILES header and the wide file list; null when out of memory.
    static HGLOBAL MakeDropFiles(const XStringList& files);
    // Moves the files to the recycle bin without asking. Paths are made absolute; empty paths and
    // patterns are skipped (the result is then false). Without an owner no window shows at all.
    static bool DeleteToRecycleBin(const XStringList& paths, HWND owner = nullptr);

    // The desktop's item list of the path; null when it cannot be parsed. Freed with FreePidl.
    static LPITEMIDLIST PathToPidl(const wchar_t* path);
    static void FreePidl(LPITEMIDLIST pidl);

    // The icon of a file or file type; the caller destroys a non-null handle.
    static HICON GetFileIconHandle(const wchar_t* path, uint32_t flags);
    // The same icon, held by the XIcon (empty when there is none).
    static void GetFileIcon(XIcon& icon, const wchar_t* path, uint32_t flags);
    // Index in the system image list, or -1. The last answer is kept for its extension and flags,
    // except for files that carry icons of their own.
    static int GetFileIconIndex(const wchar_t* path, uint32_t flags);
    static int GetSpecialFolderIconIndex(int csidl, uint32_t flags);
    // The system image list of small (or large) icons; owned by the system.
    static HIMAGELIST GetSystemImageList(bool large);

private:
    static DWORD WINAPI ParseThread(void* job);

    // Module-wide values, built before every other object of the module.
    static XString UserDataFolder;
    static XString FileTypeNameCacheKey;
    static XString FileTypeNameCache;
    static CsidlFolderHook CsidlHook;
};
