// The codec host against the test plug-ins beside this program (encoder\, decoder\, DSPs\ of the
// test folder) and against plug-in folders laid out per test in the temporary folder.
#include "automation/codechost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/testpaths.h"
#include "xtoolkit/xlists.h"
#include "xtoolkit/xlog.h"
#include "xtoolkit/xregistry.h"

namespace {

// Checks the codec host by letting it load small test plug-ins that note their events, such as
// attach, create, destroy and detach, in an environment variable. A test usually clears that
// trace, calls clZoCodecHandler or a codec object, and compares the trace with the calls it
// expects, order included. Layout builds a private plug-in folder around an anchor module,
// CacheKey gives a private registry key for the decoder cache, and LogFile gives a log target that
// can be read back. A null module stands for the test program's own folder. The last tests run the
// real Wave encoder and read the files it writes.
std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // Keeps the last backslash, so file names can be joined on directly: C:\t\x.exe gives C:\t\.
    // Without a backslash, npos + 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.rfind(L'\\') + 1);
}

// What the test plug-ins noted: "<title>:<event>;" entries.
std::wstring Trace()
{
    std::vector<wchar_t> buffer(32768);
    // Asks Windows and not the C runtime, whose own copy of the environment may miss changes made
    // by another module in the process.
    const DWORD n = GetEnvironmentVariableW(L"CODECHOST_TEST_TRACE", buffer.data(), static_cast<DWORD>(buffer.size()));
    // For a value that does not fit, the call returns the size it needs, which is not below the
    // buffer size; the trace then reads as empty. An unset variable gives 0 and also reads as
    // empty.
    return n < buffer.size() ? std::wstring(buffer.data(), n) : std::wstring();
}

void ClearTrace()
{
    SetEnvironmentVariableW(L"CODECHOST_TEST_TRACE", L"");
}

bool Traced(const std::wstring& entry)
{
    // The added semicolon closes the entry, so asking for "testenc:ENC_Create" does not match a
    // longer event name that begins the same way.
    return Trace().find(entry + L";") != std::wstring::npos;
}

// Widens char by char, which is right for ASCII only; that is enough for the test names it is
// given.
std::wstring Wide(const char* text)
{
    return std::wstring(text, text + strlen(text));
}

// Keeps null apart from an empty string in comparisons and failure messages, and avoids building a
// wstring from null, which is undefined.
std::wstring Str(const wchar_t* text)
{
    return text ? text : L"(null)";
}

// Turns the list into a vector so that one comparison covers count, order and text, and a failure
// prints both sides.
std::vector<std::wstring> Items(const XStringList& list)
{
    std::vector<std::wstring> items;
    for (int i = 0; i < list.GetCount(); ++i)
        items.push_back(static_cast<const wchar_t*>(list[i]));
    return items;
}


// A plug-in layout of a test's own: a folder in the temporary folder with an anchor DLL whose
// module handle stands for the component.
class Layout {
public:
    Layout()
    {
        static int counter = 0;
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps test programs running side by side apart, and the counter does so
        // for the layouts within one process.
        root_ = std::wstring(temp) + L"codechost_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++counter) + L"\\";
        CreateDirectoryW(root_.c_str(), nullptr);
    }
    ~Layout()
    {
        // Windows does not delete the file of a loaded DLL, so the anchor is freed before the
        // folder goes. For the same reason, codec objects that load from a layout must be declared
        // after it, so that they are destroyed first.
        if (anchor_)
            FreeLibrary(anchor_);
        RemoveFolderTree(root_);
    }
    // A copy would free the same module and remove the same folder a second time.
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    const std::wstring& Root() const { return root_; }

    // Makes one level only and does not check the result, so a parent folder has to be made first.
    void Folder(const std::wstring& relative) { CreateDirectoryW((root_ + relative).c_str(), nullptr); }
    // Copies a file of the test folder (relative to it) into the layout.
    void Copy(const std::wstring& from, const std::wstring& to)
    {
        ASSERT_TRUE(CopyFileW((ExeFolder() + from).c_str(), (root_ + to).c_str(), FALSE))
            << "copy " << std::string(from.begin(), from.end());
    }
    void Touch(const std::wstring& relative)
    {
        // The empty file is no loadable DLL; it serves tests that look at names only. CREATE_NEW
        // makes a name used twice fail the test.
        HANDLE file = CreateFileW((root_ + relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    // Copies and loads the anchor on the first call and returns the same handle later. The host
    // takes the plug-in folders from where this module's file lies, so it searches below Root().
    // The handle is null if loading failed, and null would send the host to the test program's
    // folder instead.
    HMODULE Module()
    {
        if (!anchor_) {
            Copy(L"DSPs\\testdsp.dll", L"anchor.dll");
            anchor_ = LoadLibraryW((root_ + L"anchor.dll").c_str());
        }
        return anchor_;
    }

private:
    std::wstring root_;
    HMODULE anchor_ = nullptr;
};

// A log target whose main handle is a file that the test reads back.
class LogFile {
public:
    LogFile()
    {
        wchar_t temp[MAX_PATH] = L"";
        wchar_t name[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        // With 0 as the number, this call picks an unused name and creates the file, so
        // CREATE_ALWAYS below opens a file that is already reserved.
        GetTempFileNameW(temp, L"chl", 0, name);
        path_ = name;
        file_ = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
        // With the error and info handles null, the test reads only what goes to the main handle.
        log.error = nullptr;
        log.info = nullptr;
        log.main = file_;
    }
    ~LogFile()
    {
        CloseHandle(file_);
        DeleteFileW(path_.c_str());
    }
    std::wstring Text() const
    {
        const DWORD size = GetFileSize(file_, nullptr);
        // The log holds UTF-16 units of two bytes, so the length in characters is half the file
        // size.
        std::wstring text(size / 2, L'\0');
        DWORD read = 0;
        // Reading and logging share one handle and thus one file position: it goes to the start
        // for the read and back to the end, so that later lines are appended.
        SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
        ReadFile(file_, &text[0], size, &read, nullptr);
        SetFilePointer(file_, 0, nullptr, FILE_END);
        return text;
    }
    XLog log;

private:
    std::wstring path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

void DeleteKeyIfEmpty(const wchar_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // Both counts start at 1, so a failed query makes the key look used and it is kept.
    DWORD subKeys = 1, values = 1;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    if (subKeys == 0 && values == 0)
        RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

const wchar_t kTestRoot[] = L"Software\\VqnTests";

// A decoder cache key of this process's own (any key path can hold a cache); deleted at the end.
class CacheKey {
public:
    CacheKey()
    {
        // The parent level is this object's alone, which lets the destructor delete it with
        // everything below it while other test processes use their own keys.
        parent_ = std::wstring(kTestRoot) + L"\\codechost_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                  std::to_wstring(++counter_);
        path_ = parent_ + L"\\DecoderCache";
    }
    ~CacheKey()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str());
        // The shared root stays: deleting it could race with another test creating its own key.
    }
    const wchar_t* Path() const { return path_.c_str(); }
    std::wstring Get(const wchar_t* name) const
    {
        // The host adds "64" to the cache path it is given, so Get and Set add it as well, while
        // Path() returns the path without it.
        return static_cast<const wchar_t*>(XRegistry::GetString(name, HKEY_CURRENT_USER, (path_ + L"64").c_str()));
    }
    void Set(const wchar_t* name, const wchar_t* value)
    {
        ASSERT_TRUE(XRegistry::SetString(value, name, HKEY_CURRENT_USER, (path_ + L"64").c_str()));
    }

private:
    static int counter_;
    std::wstring parent_;
    std::wstring path_;
};
int CacheKey::counter_ = 0;

// For comparing paths, whose case may differ between a listing and the way a test spells them
// while naming the same file.
std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// ----------------------------------------------------------------------------------------------
// Encoders

TEST(CodecHostEncoder, LoadsCompleteEncoderAndPassesTheLogTarget)
{
    ClearTrace();
    LogFile file;
    clZoEncoder encoder;
    ASSERT_TRUE(clZoCodecHandler::LoadEncoder(L"testenc", encoder, &file.log, nullptr));
    EXPECT_TRUE(encoder.IsLoaded());
    EXPECT_NE(encoder.GetInstance(), 0u);
    EXPECT_TRUE(Traced(L"testenc:attach"));
    EXPECT_TRUE(Traced(L"testenc:ENC_Create"));

    ZoCodecRecord record = {};
    EXPECT_EQ(encoder.Get(L"Extension", &record), 1);
    EXPECT_EQ(Str(record.text), L".tst");
    // Cleared between the calls, so a value left from the first Get cannot pass for the answer of
    // the second.
    record = {};
    EXPECT_EQ(encoder.Get(L"Log", &record), 1);
    // The plug-in reports the address it was given at creation: the host hands on the caller's own
    // log target, not a copy.
    EXPECT_EQ(record.value, reinterpret_cast<uint64_t>(&file.log));
    EXPECT_EQ(encoder.Set(L"x", &record), 1);

    encoder.DestroyInstance();
    EXPECT_EQ(encoder.GetInstance(), 0u);
    EXPECT_TRUE(Traced(L"testenc:ENC_Destroy"));
    EXPECT_NE(encoder.GetModule(), nullptr);  // the DLL stays until the object goes
}

// A failed LoadEncoder does not mean an empty object. With one export missing, the DLL stays held
// and IsLoaded is false, yet CreateInstance works because ENC_Create is there. With ENC_Create
// giving 0, the exports are complete, so IsLoaded is true and only the instance is lacking.
TEST(CodecHostEncoder, IncompleteEncoders)
{
    struct Case {
        const wchar_t* name;
        bool moduleHeld;  // after LoadEncoder
        bool loadedFlag;
        bool createWorks;  // CreateInstance afterwards
    } cases[] = {
        {L"testenc_missing", true, false, true},   // eight of nine exports
        {L"testenc_nocreate", true, true, false},  // ENC_Create gives 0
        {L"nosuch", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        LogFile file;
        clZoEncoder encoder;
        EXPECT_FALSE(clZoCodecHandler::LoadEncoder(c.name, encoder, &file.log, nullptr));
        EXPECT_EQ(encoder.GetModule() != nullptr, c.moduleHeld);
        EXPECT_EQ(encoder.IsLoaded(), c.loadedFlag);
        EXPECT_EQ(encoder.GetInstance(), 0u);
        EXPECT_EQ(encoder.CreateInstance(&file.log), c.createWorks);
        EXPECT_EQ(encoder.GetInstance() != 0, c.createWorks);
    }
}

TEST(CodecHostEncoder, LoadKeepsHeldModuleAndReloadReplacesIt)
{
    const std::wstring folder = ExeFolder() + L"encoder\\";
    clZoEncoder encoder;
    EXPECT_FALSE(encoder.Load(nullptr));  // nothing held: every export cleared
    ASSERT_TRUE(encoder.Reload((folder + L"testenc.dll").c_str()));
    const HMODULE held = encoder.GetModule();
    ClearTrace();

    // While a module is held, Load returns true without looking at the path: the handle stays the
    // same and the other DLL is never attached.
    EXPECT_TRUE(encoder.Load((folder + L"testenc_missing.dll").c_str()));
    EXPECT_EQ(encoder.GetModule(), held);
    EXPECT_FALSE(Traced(L"testenc_missing:attach"));

    ASSERT_TRUE(encoder.CreateInstance(nullptr));
    // Reload destroys the instance and frees the old DLL first. The new one lacks an export, so
    // the result is false, but its module is held all the same.
    EXPECT_FALSE(encoder.Reload((folder + L"testenc_missing.dll").c_str()));
    EXPECT_TRUE(Traced(L"testenc:ENC_Destroy"));
    EXPECT_TRUE(Traced(L"testenc:detach"));
    EXPECT_TRUE(Traced(L"testenc_missing:attach"));
    EXPECT_NE(encoder.GetModule(), nullptr);
    EXPECT_EQ(encoder.GetInstance(), 0u);
}

TEST(CodecHostEncoder, ForwardersWithoutInstanceCallNothing)
{
    clZoEncoder empty;
    ZoCodecRecord record = {};
    EXPECT_EQ(empty.Get(L"Extension", &record), 0);
    EXPECT_EQ(empty.RemoveConfigBit(nullptr), nullptr);
    EXPECT_EQ(empty.ShowConfigBit(nullptr, 16, 16, L""), 0);
    EXPECT_FALSE(empty.CreateInstance(nullptr));

    clZoEncoder encoder;
    // Now a module is loaded but no instance exists. The forwarders must still return 0 or null
    // without entering the DLL, which the empty trace shows.
    ASSERT_TRUE(encoder.Reload((ExeFolder() + L"encoder\\testenc.dll").c_str()));
    ClearTrace();
    EXPECT_EQ(encoder.RemoveConfigBit(nullptr), nullptr);
    EXPECT_EQ(encoder.Get(L"Extension", &record), 0);
    EXPECT_EQ(encoder.Set(L"Extension", &record), 0);
    EXPECT_EQ(encoder.ShowConfigBit(nullptr, 16, 16, L""), 0);
    EXPECT_EQ(Trace(), L"");
}

TEST(CodecHostEncoder, SettingsPanelRoundTrip)
{
    // The window is created without WS_VISIBLE, so nothing appears on the screen; it only serves
    // as parent for the panel.
    HWND parent = CreateWindowExW(0, L"STATIC", L"codechost panel parent", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    struct Case {
        const wchar_t* name;
        const wchar_t* back;  // null: the plug-in gives null
    } cases[] = {{L"testenc", L"-q 5 -x"}, {L"testenc_nopanel", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        clZoEncoder encoder;
        ASSERT_TRUE(clZoCodecHandler::LoadEncoder(c.name, encoder, nullptr, nullptr));
        EXPECT_EQ(encoder.ShowConfigBit(parent, 16, 16, L"-q 5 -x"), 1);
        HWND panel = GetWindow(parent, GW_CHILD);
        ASSERT_NE(panel, nullptr);
        RECT rect;
        GetWindowRect(panel, &rect);
        // GetWindowRect gives screen coordinates. Mapping both corners from the desktop (null)
        // into the parent lets the position be compared with the 16, 16 that was asked for.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, 16);
        EXPECT_EQ(rect.top, 16);
        const wchar_t* back = encoder.RemoveConfigBit(parent);
        // Both sides go through Str, so a null from the plug-in matches only an expected null and
        // not an empty text.
        EXPECT_EQ(Str(back), Str(c.back));
        EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
    }
    DestroyWindow(parent);
}

TEST(CodecHostEncoder, LoadEncoderLogsThreeLines)
{
    struct Case {
        const wchar_t* name;
        bool ok;
    } cases[] = {{L"testenc", true}, {L"nosuch", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        LogFile file;
        clZoEncoder encoder;
        EXPECT_EQ(clZoCodecHandler::LoadEncoder(c.name, encoder, &file.log, nullptr), c.ok);
        // The logged path ends in upper-case .DLL, unlike the result of GetEncoderPath. The three
        // lines are the same for a missing plug-in, since the log names the path and not the
        // outcome.
        const std::wstring path = ExeFolder() + L"encoder\\" + c.name + L".DLL";
        EXPECT_EQ(file.Text(), L"->->  [clZoCodecHandler::LoadEncoder]\r\n"
                               L"  Loading Encoder '" +
                                   path +
                                   L"'\r\n"
                                   L"<-<-  [clZoCodecHandler::LoadEncoder]\r\n");
    }
}

TEST(CodecHostEncoder, PathsAndRefusedNames)
{
    // The path is only put together; the file need not exist, and the test folder's encoder list
    // has no FLAC.
    EXPECT_EQ(std::wstring(clZoCodecHandler::GetEncoderPath(L"FLAC", nullptr)), ExeFolder() + L"encoder\\FLAC.dll");
    EXPECT_EQ(std::wstring(clZoCodecHandler::GetDspPath(L"Gain", nullptr)), ExeFolder() + L"DSPs\\Gain.dll");
    // Brackets, spaces, parentheses and a single dot are allowed. Refused are both slashes, a
    // colon, two dots in a row even inside a name (x..y), and null.
    EXPECT_TRUE(clZoCodecHandler::IsSafePluginName(L"[multi encoder]"));
    EXPECT_TRUE(clZoCodecHandler::IsSafePluginName(L"mp3 (Lame) v3.1"));

    // Each of these would reach a real DLL (or one outside the folder) if it were joined in.
    const wchar_t* refused[] = {
        L"..\\encoder\\testenc", L"../encoder/testenc", L"sub\\testenc", L"C:testenc", L"a:b", L"..", L"x..y", nullptr};
    for (const wchar_t* name : refused) {
        SCOPED_TRACE(name ? std::string(name, name + wcslen(name)) : std::string("null"));
        EXPECT_FALSE(clZoCodecHandler::IsSafePluginName(name));
        EXPECT_TRUE(clZoCodecHandler::GetEncoderPath(name, nullptr).IsEmpty());
        EXPECT_TRUE(clZoCodecHandler::GetDspPath(name, nullptr).IsEmpty());
        EXPECT_TRUE(clZoCodecHandler::GetEncoderExtension(name, nullptr).IsEmpty());
        // The empty trace at the end of the round proves that the name was turned down before a
        // DLL was loaded, not that a load was tried and failed.
        ClearTrace();
        clZoEncoder encoder;
        EXPECT_FALSE(clZoCodecHandler::LoadEncoder(name, encoder, nullptr, nullptr));
        EXPECT_EQ(encoder.GetModule(), nullptr);
        clZoDSP dsp;
        EXPECT_FALSE(clZoCodecHandler::LoadDSP(name, dsp, nullptr, nullptr));
        EXPECT_EQ(dsp.GetModule(), nullptr);
        EXPECT_EQ(Trace(), L"");
    }
}

TEST(CodecHostEncoder, WithoutALogTargetThePluginGetsOneOfNullHandles)
{
    clZoEncoder encoder;
    ASSERT_TRUE(clZoCodecHandler::LoadEncoder(L"testenc", encoder, nullptr, nullptr));
    ZoCodecRecord record = {};
    ASSERT_EQ(encoder.Get(L"Log", &record), 1);
    // The plug-in still holds this pointer after LoadEncoder has returned, so the substitute
    // target has to outlive that call.
    const XLog* log = reinterpret_cast<const XLog*>(record.value);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->error, nullptr);
    EXPECT_EQ(log->info, nullptr);
    EXPECT_EQ(log->main, nullptr);
}

TEST(CodecHostEncoder, DependenciesComeFromThePluginsFolder)
{
    Layout layout;
    // By default Windows looks for the DLLs a plug-in needs along the program's search path, not
    // beside the plug-in. Both files lie in the layout's encoder folder, so the load works only if
    // the host has that folder searched too.
    layout.Folder(L"encoder");
    layout.Copy(L"codecdep\\depenc.dll", L"encoder\\depenc.dll");
    layout.Copy(L"codecdep\\codecdep.dll", L"encoder\\codecdep.dll");
    clZoEncoder encoder;
    EXPECT_TRUE(clZoCodecHandler::LoadEncoder(L"depenc", encoder, nullptr, layout.Module()));
    EXPECT_NE(encoder.GetInstance(), 0u);
}

TEST(CodecHostEncoder, DestructorDestroysInstanceAndFreesDll)
{
    ClearTrace();
    {
        clZoEncoder encoder;
        ASSERT_TRUE(clZoCodecHandler::LoadEncoder(L"testenc", encoder, nullptr, nullptr));
    }
    // One search for both entries in a row checks their order: ENC_Destroy is code inside the DLL,
    // so it has to run before the DLL is freed.
    EXPECT_NE(Trace().find(L"testenc:ENC_Destroy;testenc:detach;"), std::wstring::npos) << Trace();
}

TEST(CodecHostEncoder, EncoderExtension)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* extension;
    } cases[] = {
        {L"testenc", L".tst"},
        {L"testenc_getfails", L".tst"},  // the call's own result is not examined
        {L"testenc_nocreate", L""},
        {L"testenc_missing", L""},
        {L"nosuch", L""},
    };
    // The host loads the plug-in only for the question and frees it again, also when the answer is
    // empty because an export or the instance is missing. "nosuch" never attaches and therefore
    // leaves no detach entry.
    for (const Case& c : cases) {
        ClearTrace();
        EXPECT_EQ(std::wstring(clZoCodecHandler::GetEncoderExtension(c.name, nullptr)), c.extension)
            << std::string(c.name, c.name + wcslen(c.name));
        if (wcscmp(c.name, L"nosuch") != 0) {
            EXPECT_TRUE(Traced(std::wstring(c.name) + L":detach"));  // the temporary is gone
        }
    }
}

// ----------------------------------------------------------------------------------------------
// DSPs

// A DSP class of a caller's own with one more export.
class GainDsp : public clZoDSP {
public:
    bool Load(const wchar_t* path) override
    {
        // Noted before the base call, since a held module makes the base Load keep it; process
        // then still belongs to that module and must not be looked up again.
        const bool held = GetModule() != nullptr;
        bool loaded = clZoDSP::Load(path);
        if (held)
            return loaded;
        // Also runs after a failed load and then stores null, so no pointer into a freed DLL is
        // left behind.
        process = reinterpret_cast<void*>(GetModule() ? GetProcAddress(GetModule(), "Process") : nullptr);
        // A missing Process export turns the whole load into a failure, although the base class
        // found its own exports.
        if (!process)
            m_loaded = 0;
        return IsLoaded();
    }
    void* process = nullptr;
};

TEST(CodecHostDsp, LoadCreateDestroy)
{
    ClearTrace();
    LogFile file;
    GainDsp dsp;
    // LoadDSP takes the object by its base class, so the virtual Load is what gets the extra
    // export looked up here.
    ASSERT_TRUE(clZoCodecHandler::LoadDSP(L"testdsp", dsp, &file.log, nullptr));
    EXPECT_NE(dsp.instance, 0u);
    EXPECT_NE(dsp.process, nullptr);
    const std::wstring path = ExeFolder() + L"DSPs\\testdsp.DLL";
    EXPECT_EQ(file.Text(), L"->->  [clZoCodecHandler::LoadDSP]\r\n"
                           L"  Loading DSP '" +
                               path +
                               L"'\r\n"
                               L"<-<-  [clZoCodecHandler::LoadDSP]\r\n");
    // Ends the instance only. The module stays, which is why CreateDSP can make a new instance
    // right after without loading again.
    clZoCodecHandler::DestroyDSP(dsp);
    EXPECT_EQ(dsp.instance, 0u);
    EXPECT_TRUE(Traced(L"testdsp:Destroy"));
    EXPECT_TRUE(clZoCodecHandler::CreateDSP(dsp, nullptr));

    // The old DLL is let go before the new one is tried, so a failed reload leaves the object
    // empty and does not fall back to the earlier plug-in.
    EXPECT_FALSE(clZoCodecHandler::ReloadDSP(dsp, (ExeFolder() + L"DSPs\\nosuch.dll").c_str()));
    EXPECT_EQ(dsp.GetModule(), nullptr);
    EXPECT_EQ(dsp.create, nullptr);
    EXPECT_EQ(dsp.process, nullptr);
    EXPECT_FALSE(clZoCodecHandler::LoadDSP(L"nosuch", dsp, nullptr, nullptr));
}

// ----------------------------------------------------------------------------------------------
// Decoders

TEST(CodecHostDecoder, ReloadSetsKeyAndPathOnlyOnSuccess)
{
    const std::wstring flac = ExeFolder() + L"decoder\\testdec_flac.dll";
    clZoDecoder decoder;
    EXPECT_TRUE(decoder.GetKey().IsEmpty());
    ASSERT_TRUE(decoder.Reload(flac.c_str(), L".flac"));
    EXPECT_EQ(std::wstring(decoder.GetKey()), L".flac");
    EXPECT_EQ(std::wstring(decoder.GetPath()), flac);

    // Only its address matters: the plug-in returns it under "Parameter", which shows that the
    // pointer reached it unchanged.
    int parameter = 0;
    ASSERT_TRUE(decoder.CreateInstance(&parameter));
    ZoCodecRecord record = {};
    EXPECT_EQ(decoder.Get(L"Parameter", &record), 1);
    EXPECT_EQ(record.value, reinterpret_cast<uint64_t>(&parameter));
    EXPECT_EQ(decoder.SetPosition(10), 1);
    EXPECT_EQ(decoder.DeleteATag(L"TITLE"), 1);

    // A failed Reload clears key and path together with the instance; otherwise a later lookup
    // could take the object for a decoder that still serves its old key.
    EXPECT_FALSE(decoder.Reload((ExeFolder() + L"decoder\\nosuch.dll").c_str(), L".x"));
    EXPECT_TRUE(decoder.GetKey().IsEmpty());
    EXPECT_TRUE(decoder.GetPath().IsEmpty());
    EXPECT_EQ(decoder.GetInstance(), 0u);
    char buffer[4];
    // Without an instance the decoder's calls give 0, just as the encoder's do.
    EXPECT_EQ(decoder.DecodeBlock(buffer, 4), 0);
    EXPECT_EQ(decoder.Get(L"Decodes", &record), 0);
}

// Decoders in listing order: a_mpeg (no .flac), b_flac, c_flac.
class DecoderLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        layout.Folder(L"decoder");
        layout.Copy(L"decoder\\testdec_mpeg.dll", L"decoder\\a_mpeg.dll");
        // The same DLL twice under two names; the trace titles follow the file name, so a test can
        // tell which copy was loaded.
        layout.Copy(L"decoder\\testdec_flac.dll", L"decoder\\b_flac.dll");
        layout.Copy(L"decoder\\testdec_flac.dll", L"decoder\\c_flac.dll");
        module = layout.Module();
        // Checked because a null module would make the host use the test program's own decoder
        // folder, and the tests would run against the wrong files.
        ASSERT_NE(module, nullptr);
        // Comes last, so that nothing noted while the anchor was loaded gets into a test's
        // expected trace.
        ClearTrace();
    }
    std::wstring Decoder(const wchar_t* file) const { return layout.Root() + L"decoder\\" + file; }

    // Declared before decoder: members are destroyed in reverse order, so the decoder frees its
    // DLL before the layout removes the folder.
    Layout layout;
    CacheKey cache;
    HMODULE module = nullptr;
    clZoDecoder decoder;
    int parameter = 0;
};

TEST_F(DecoderLookup, EmptyCacheTriesListingOrderAndRemembersTheWinner)
{
    // The first decoder is loaded, given an instance, asked and dropped, because .flac is not
    // among its extensions. The second matches and ends the search, so c_flac never appears in the
    // trace.
    ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"C:\\music\\a.FLAC", decoder, &parameter, module, false, cache.Path()));
    EXPECT_EQ(Lower(std::wstring(decoder.GetPath())), Lower(Decoder(L"b_flac.dll")));
    EXPECT_EQ(std::wstring(decoder.GetKey()), L".FLAC");
    EXPECT_NE(decoder.GetInstance(), 0u);
    EXPECT_EQ(Trace(), L"a_mpeg:attach;a_mpeg:Create;a_mpeg:Destroy;a_mpeg:detach;"
                       L"b_flac:attach;b_flac:Create;");
    // The key was stored as ".FLAC" but is read as ".flac": registry value names ignore case, so
    // one entry serves each spelling.
    EXPECT_EQ(cache.Get(L".flac"), std::wstring(decoder.GetPath()));
}

TEST_F(DecoderLookup, GoodCacheEntryLoadsOnlyThatDll)
{
    // Only the file-name part of the stored path counts.
    cache.Set(L".flac", L"D:\\elsewhere\\c_flac.dll");
    ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"C:\\a.FLAC", decoder, &parameter, module, false, cache.Path()));
    EXPECT_EQ(Trace(), L"c_flac:attach;c_flac:Create;");
    EXPECT_EQ(Lower(std::wstring(decoder.GetPath())), Lower(Decoder(L"c_flac.dll")));
    // A hit writes the entry again, now with the real path in the layout's folder in place of
    // D:\elsewhere.
    EXPECT_EQ(Lower(cache.Get(L".FLAC")), Lower(Decoder(L"c_flac.dll")));
}

TEST_F(DecoderLookup, StaleCacheEntriesFallThroughAndAreOverwritten)
{
    // Three ways for an entry to be of no use: a decoder that does not declare the key, a file
    // that is not there, and a name with a forward slash. The last one is turned down even though
    // c_flac.dll would fit, so the search goes on to b_flac.
    const wchar_t* stale[] = {L"a_mpeg.dll", L"gone.dll", L"x/../c_flac.dll"};
    for (const wchar_t* value : stale) {
        SCOPED_TRACE(std::string(value, value + wcslen(value)));
        cache.Set(L".flac", value);
        // A new object in each round, because one already loaded for .flac would be reused without
        // a look at the cache.
        clZoDecoder fresh;
        ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"C:\\a.flac", fresh, &parameter, module, false, cache.Path()));
        EXPECT_EQ(Lower(std::wstring(fresh.GetPath())), Lower(Decoder(L"b_flac.dll")));
        EXPECT_EQ(cache.Get(L".flac"), std::wstring(fresh.GetPath()));
    }
}

TEST_F(DecoderLookup, DecoderLoadedForTheSameKeyIsReused)
{
    ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"C:\\a.flac", decoder, &parameter, module, false, cache.Path()));
    // Names the other decoder on purpose: if the cache were consulted, c_flac would turn up in the
    // trace.
    cache.Set(L".flac", L"c_flac.dll");
    ClearTrace();
    ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"C:\\other\\b.FLAC", decoder, &parameter, module, false, cache.Path()));
    // Only the instance is replaced; there is no detach or attach. The loaded key .flac matches
    // .FLAC, so the comparison ignores case.
    EXPECT_EQ(Trace(), L"b_flac:Destroy;b_flac:Create;");
    EXPECT_EQ(cache.Get(L".flac"), L"c_flac.dll");  // nothing looked up, nothing written
}

TEST_F(DecoderLookup, UndeclaredKeysFail)
{
    // In the first text the dot belongs to a folder, so the name has no extension. In the last one
    // only the final .wav counts as the extension.
    const wchar_t* texts[] = {L"C:\\dir.x\\name", L"C:\\a.ogg", L"C:\\a.IGNORE.wav"};
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(std::string(text, text + wcslen(text)));
        EXPECT_FALSE(clZoCodecHandler::FindDecoder(text, decoder, &parameter, module, false, cache.Path()));
        // A failed search leaves the object empty, without the module or key of the last decoder
        // tried.
        EXPECT_EQ(decoder.GetModule(), nullptr);
        EXPECT_TRUE(decoder.GetKey().IsEmpty());
    }
    EXPECT_EQ(cache.Get(L"."), L"");
}

TEST_F(DecoderLookup, StreamingKeys)
{
    // With the streaming flag the text itself is the key, not a file name to take an extension
    // from, and it is cached under its own name.
    ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"FLACSTREAM", decoder, &parameter, module, true, cache.Path()));
    EXPECT_EQ(Lower(std::wstring(decoder.GetPath())), Lower(Decoder(L"b_flac.dll")));
    EXPECT_EQ(cache.Get(L"FLACSTREAM"), std::wstring(decoder.GetPath()));
    // A file extension is no stream key.
    clZoDecoder other;
    // The same decoder accepts .flac as a file extension, so the failure shows that the two kinds
    // of key are looked up separately.
    EXPECT_FALSE(clZoCodecHandler::FindDecoder(L".flac", other, &parameter, module, true, cache.Path()));
}

TEST_F(DecoderLookup, TryDecoderFreesADecoderThatDoesNotDeclareTheKey)
{
    EXPECT_FALSE(clZoCodecHandler::TryDecoder(Decoder(L"a_mpeg.dll").c_str(), L".flac", decoder, &parameter, false));
    EXPECT_EQ(decoder.GetModule(), nullptr);
    EXPECT_TRUE(decoder.GetPath().IsEmpty());
    EXPECT_EQ(Trace(), L"a_mpeg:attach;a_mpeg:Create;a_mpeg:Destroy;a_mpeg:detach;");
    // The object can be used again after the failed try, and .MP2 matches the declared .mp2
    // regardless of case.
    EXPECT_TRUE(clZoCodecHandler::TryDecoder(Decoder(L"a_mpeg.dll").c_str(), L".MP2", decoder, &parameter, false));
}

// The one test that uses the product key's own cache (value .flac).
TEST(CodecHostDecoderCache, DefaultCacheKeyIsDecoderCache64UnderTheProductKey)
{
    const wchar_t* key = L"Software\\Mirelant\\Sonvera\\DecoderCache64";
    HKEY probe = nullptr;
    // Noted before the lookup, which creates the key if it is missing; the cleanup may remove only
    // a key that this test brought into being.
    const bool existed = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &probe) == ERROR_SUCCESS;
    if (probe)
        RegCloseKey(probe);
    // Removes an entry from earlier use, so that the result comes from the folder search and the
    // value read back was written by this call.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L".flac");
    clZoDecoder decoder;
    ASSERT_TRUE(clZoCodecHandler::FindDecoder(L"C:\\a.flac", decoder, nullptr, nullptr, false, nullptr));
    const std::wstring stored = static_cast<const wchar_t*>(XRegistry::GetString(L".flac", HKEY_CURRENT_USER, key));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L".flac");
    // Even a key that this test created is deleted only when empty, in case something else has
    // stored a value there in the meantime.
    if (!existed)
        DeleteKeyIfEmpty(key);
    EXPECT_EQ(Lower(stored), Lower(ExeFolder() + L"decoder\\testdec_flac.dll"));
}

// ----------------------------------------------------------------------------------------------
// Lists

TEST(CodecHostLists, DecoderFormatsAndFilters)
{
    // The lists start with an entry, to show that the call empties them before filling them.
    XStringList extensions{L"old"}, descriptions{L"old"}, filters{L"old"};
    clZoCodecHandler::GetDecoderFormats(true, &extensions, &descriptions, &filters, nullptr);
    // Extensions and descriptions run in parallel, one entry per extension, so "MPEG Audio" stands
    // twice. Filters have one entry per decoder, with the text and the patterns separated by \r,
    // and the first argument puts the entry for all files in front.
    EXPECT_EQ(Items(extensions), (std::vector<std::wstring>{L".flac", L".mp3", L".mp2"}));
    EXPECT_EQ(Items(descriptions), (std::vector<std::wstring>{L"FLAC Audio", L"MPEG Audio", L"MPEG Audio"}));
    EXPECT_EQ(Items(filters), (std::vector<std::wstring>{
                                  L"All Audio Files\r*.flac;*.mp3;*.mp2",
                                  L"FLAC Audio  (*.flac)\r*.flac",
                                  L"MPEG Audio  (*.mp3; *.mp2)\r*.mp3;*.mp2",
                              }));

    // A null list is simply left out, so a caller can ask for the filters alone.
    clZoCodecHandler::GetDecoderFormats(false, nullptr, nullptr, &filters, nullptr);
    EXPECT_EQ(Items(filters), (std::vector<std::wstring>{
                                  L"FLAC Audio  (*.flac)\r*.flac",
                                  L"MPEG Audio  (*.mp3; *.mp2)\r*.mp3;*.mp2",
                              }));
}

TEST(CodecHostLists, FormatsSortByDescriptionAndSkipBrokenDecoders)
{
    Layout layout;
    layout.Folder(L"decoder");
    layout.Copy(L"decoder\\testdec_mpeg.dll", L"decoder\\a.dll");  // MPEG Audio first in listing
    layout.Copy(L"decoder\\testdec_flac.dll", L"decoder\\b.dll");
    layout.Copy(L"encoder\\testenc.dll", L"decoder\\c.dll");  // no decoder exports
    layout.Folder(L"decoder\\d.dll");
    XStringList extensions, filters;
    clZoCodecHandler::GetDecoderFormats(true, &extensions, nullptr, &filters, layout.Module());
    // Extensions keep the listing order, and so do the patterns in the combined filter; only the
    // filters of the single decoders are sorted by description. The DLL without decoder exports
    // and the folder named d.dll add nothing.
    EXPECT_EQ(Items(extensions), (std::vector<std::wstring>{L".mp3", L".mp2", L".flac"}));
    EXPECT_EQ(Items(filters), (std::vector<std::wstring>{
                                  L"All Audio Files\r*.mp3;*.mp2;*.flac",
                                  L"FLAC Audio  (*.flac)\r*.flac",
                                  L"MPEG Audio  (*.mp3; *.mp2)\r*.mp3;*.mp2",
                              }));
}

TEST(CodecHostLists, MissingDecoderFolderGivesEmptyLists)
{
    // No decoder folder is made here. The lists must come back empty, not with their old entries.
    Layout layout;
    XStringList extensions{L"old"}, descriptions{L"old"}, filters{L"old"}, files{L"old"};
    clZoCodecHandler::GetDecoderFormats(false, &extensions, &descriptions, &filters, layout.Module());
    clZoCodecHandler::GetDecoderFileList(files, layout.Module());
    EXPECT_EQ(extensions.GetCount(), 0);
    EXPECT_EQ(descriptions.GetCount(), 0);
    EXPECT_EQ(filters.GetCount(), 0);
    EXPECT_EQ(files.GetCount(), 0);
}

TEST(CodecHostLists, DecoderFileListSkipsFolders)
{
    Layout layout;
    layout.Folder(L"decoder");
    // An empty file cannot be loaded as a DLL, so its place in the result shows that the listing
    // goes by name and file type alone.
    layout.Touch(L"decoder\\x.dll");
    layout.Folder(L"decoder\\y.dll");
    layout.Touch(L"decoder\\z.txt");
    XStringList files;
    clZoCodecHandler::GetDecoderFileList(files, layout.Module());
    EXPECT_EQ(Items(files), (std::vector<std::wstring>{layout.Root() + L"decoder\\x.dll"}));

    std::unique_ptr<XDirIterator> it = clZoCodecHandler::OpenDecoderSearch(layout.Module());
    ASSERT_TRUE(it->Next());
    EXPECT_EQ(std::wstring(it->GetPath()), layout.Root() + L"decoder\\x.dll");
}

TEST(CodecHostLists, EncoderListDisplayOrder)
{
    Layout layout;
    layout.Folder(L"encoder");
    for (const wchar_t* name : {L"b", L"[zz]", L"[multi encoder]", L"A", L"1x"})
        layout.Touch(std::wstring(L"encoder\\") + name + L".dll");
    layout.Folder(L"encoder\\folder.dll");
    // Exclusions are separated by colons, compared without regard to case, and may name plug-ins
    // that are not there; null and an empty text exclude nothing. "[multi encoder]" has a place of
    // its own ahead of the letters, while other bracketed names follow them.
    struct Case {
        const wchar_t* exclusions;
        std::vector<std::wstring> names;
    } cases[] = {
        {L"", {L"1x", L"[multi encoder]", L"A", L"b", L"[zz]"}},
        {nullptr, {L"1x", L"[multi encoder]", L"A", L"b", L"[zz]"}},
        {L"A:b", {L"1x", L"[multi encoder]", L"[zz]"}},
        {L"a:[ZZ]:nothing", {L"1x", L"[multi encoder]", L"b"}},
    };
    for (const Case& c : cases) {
        XStringList list{L"old"};
        clZoCodecHandler::GetEncoderList(list, c.exclusions, layout.Module());
        EXPECT_EQ(Items(list), c.names) << (c.exclusions ? "exclusions given" : "null exclusions");
    }

    // Shows the limits of the two special rules: "[Multi Encoder2]" is sorted like other bracketed
    // names, as only the exact name is moved ahead, and a leading { is listed as [ while the
    // closing brace stays, giving "[x}".
    layout.Touch(L"encoder\\{x}.dll");
    layout.Touch(L"encoder\\[Multi Encoder2].dll");
    XStringList list;
    clZoCodecHandler::GetEncoderList(list, L"", layout.Module());
    EXPECT_EQ(Items(list),
              (std::vector<std::wstring>{L"1x", L"[multi encoder]", L"A", L"b", L"[Multi Encoder2]", L"[x}", L"[zz]"}));
}

TEST(CodecHostLists, EncoderListOfTheTestFolder)
{
    XStringList list;
    // An exclusion has to match a whole name, so "testenc" stays in the list. "testenc_nocreate"
    // is listed too, although it gives no instance: the plug-ins are not tried out for this.
    clZoCodecHandler::GetEncoderList(list, L"testenc_missing", nullptr);
    EXPECT_EQ(Items(list), (std::vector<std::wstring>{L"testenc", L"testenc_getfails", L"testenc_nocreate",
                                                     L"testenc_nopanel"}));
}

TEST(CodecHostLists, LosslessFormatNames)
{
    const wchar_t* lossless[] = {
        L"Aiff", L"Apple Lossless", L"FLAC",    L"Monkeys Audio", L"Optim FROG", L"The True Audio (TTA)",
        L"Wave", L"Wave64",         L"WavPack", L"flac",          L"WAVPACK"};
    for (const wchar_t* name : lossless)
        EXPECT_TRUE(clZoCodecHandler::IsLosslessFormatName(name));
    // The match ignores case but otherwise needs the exact full name: a trailing space, an extra
    // space inside or only the first word fails, and null counts as no match.
    const wchar_t* lossy[] = {L"mp3", L"FLAC ", L"Wave 64", L"", L"Apple", nullptr};
    for (const wchar_t* name : lossy)
        EXPECT_FALSE(clZoCodecHandler::IsLosslessFormatName(name));
}

// A module whose folder cannot be found must never make a path relative to the current folder,
// which here holds plug-ins of every kind.
TEST(CodecHostFolders, UnknownModuleFolderLoadsAndListsNothing)
{
    Layout layout;
    for (const wchar_t* folder : {L"encoder", L"decoder", L"DSPs"})
        layout.Folder(folder);
    layout.Copy(L"encoder\\testenc.dll", L"encoder\\testenc.dll");
    layout.Copy(L"decoder\\testdec_flac.dll", L"decoder\\testdec_flac.dll");
    layout.Copy(L"DSPs\\testdsp.dll", L"DSPs\\testdsp.dll");
    std::vector<uint8_t> notAModule(64);
    // The address of plain zeroed memory, where no module is loaded. The ASSERT below confirms
    // that Windows finds no file name for it, on which the rest of the test depends.
    const HMODULE unknown = reinterpret_cast<HMODULE>(notAModule.data());
    wchar_t probe[MAX_PATH] = L"";
    ASSERT_EQ(GetModuleFileNameW(unknown, probe, MAX_PATH), 0u);

    wchar_t previous[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, previous);
    // From here a relative path such as encoder\testenc.dll would find a real plug-in. Use only
    // EXPECT until the folder is set back: an ASSERT would leave the test early with the process
    // still in the layout's folder, which Windows then refuses to delete.
    ASSERT_TRUE(SetCurrentDirectoryW(layout.Root().c_str()));
    ClearTrace();
    CacheKey cache;

    EXPECT_TRUE(clZoCodecHandler::GetEncoderPath(L"testenc", unknown).IsEmpty());
    EXPECT_TRUE(clZoCodecHandler::GetDspPath(L"testdsp", unknown).IsEmpty());
    clZoEncoder encoder;
    EXPECT_FALSE(clZoCodecHandler::LoadEncoder(L"testenc", encoder, nullptr, unknown));
    EXPECT_EQ(encoder.GetModule(), nullptr);
    clZoDSP dsp;
    EXPECT_FALSE(clZoCodecHandler::LoadDSP(L"testdsp", dsp, nullptr, unknown));
    EXPECT_EQ(dsp.GetModule(), nullptr);
    EXPECT_TRUE(clZoCodecHandler::GetEncoderExtension(L"testenc", unknown).IsEmpty());
    clZoDecoder decoder;
    EXPECT_FALSE(clZoCodecHandler::FindDecoder(L"C:\\a.flac", decoder, nullptr, unknown, false, cache.Path()));
    EXPECT_EQ(decoder.GetModule(), nullptr);
    EXPECT_FALSE(clZoCodecHandler::OpenDecoderSearch(unknown)->Next());

    XStringList encoders{L"old"}, files{L"old"}, extensions{L"old"}, filters{L"old"};
    clZoCodecHandler::GetEncoderList(encoders, L"", unknown);
    clZoCodecHandler::GetDecoderFileList(files, unknown);
    clZoCodecHandler::GetDecoderFormats(true, &extensions, nullptr, &filters, unknown);
    SetCurrentDirectoryW(previous);

    EXPECT_EQ(Trace(), L"");
    EXPECT_EQ(encoders.GetCount(), 0);
    EXPECT_EQ(files.GetCount(), 0);
    EXPECT_EQ(extensions.GetCount(), 0);
    // The entry for all files is written even when no decoder was found, with nothing after the
    // \r.
    EXPECT_EQ(Items(filters), (std::vector<std::wstring>{L"All Audio Files\r"}));
    EXPECT_EQ(cache.Get(L".flac"), L"");
}

// ----------------------------------------------------------------------------------------------
// The "Wave" encoder beside the component (bin\encoder)

class WaveEncoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring plugin = ExeFolder() + L"..\\bin\\encoder\\Wave.dll";
        // A failed ASSERT in SetUp makes the framework skip the test body, so the tests can rely
        // on a loaded encoder with an instance.
        ASSERT_TRUE(encoder.Reload(plugin.c_str()));
        ASSERT_TRUE(encoder.CreateInstance(nullptr));
        wchar_t temp[MAX_PATH] = L"";
        GetTempPathW(MAX_PATH, temp);
        // Process id and test name keep the output files of tests running at the same time apart.
        output = std::wstring(temp) + L"codechost_wave_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 Wide(::testing::UnitTest::GetInstance()->current_test_info()->name()) + L".wav";
    }
    void TearDown() override { DeleteFileW(output.c_str()); }

    // Feeds the samples to the plug-in in blocks of split bytes and returns the finished file, or
    // an empty string if none was written. split must be above 0, or the loop would not move on; 6
    // bytes with split 4 go in as 4 and 2.
    std::string Encode(uint16_t bits, const wchar_t* settings, const std::string& pcm, size_t split)
    {
        // Fetches the conversion functions straight from the DLL. The step through void* keeps
        // compilers from warning about a cast between unrelated function types.
        auto begin = reinterpret_cast<ZoEncBeginConversionFn>(
            reinterpret_cast<void*>(GetProcAddress(encoder.GetModule(), "ENC_BeginConversion")));
        auto block = reinterpret_cast<ZoEncEncodeBlockFn>(
            reinterpret_cast<void*>(GetProcAddress(encoder.GetModule(), "ENC_EncodeBlock")));
        auto end = reinterpret_cast<ZoEncEndConversionFn>(
            reinterpret_cast<void*>(GetProcAddress(encoder.GetModule(), "ENC_EndConversion")));
        const ZoAudioFormat format = {44100, 1, bits};
        EXPECT_EQ(begin(encoder.GetInstance(), output.c_str(), &format, settings), 1);
        for (size_t at = 0; at < pcm.size(); at += split) {
            const std::string part = pcm.substr(at, split);
            EXPECT_EQ(block(encoder.GetInstance(), part.data(), static_cast<uint32_t>(part.size())), 1);
        }
        EXPECT_EQ(end(encoder.GetInstance()), 1);
        std::string bytes;
        HANDLE file = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return bytes;
        // Read only after ENC_EndConversion has returned, so the sizes in the header and the
        // padding can be checked in their final state.
        bytes.resize(GetFileSize(file, nullptr));
        DWORD read = 0;
        ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        return bytes;
    }
    static uint32_t U32(const std::string& b, size_t at)
    {
        // Little-endian, as WAVE files store numbers: 44 AC 00 00 gives 44100. The bytes pass
        // through uint8_t because char may be signed and AC would turn negative; the top byte is
        // widened before the shift so that it cannot overflow an int.
        return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
               static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
    }
    static uint16_t U16(const std::string& b, size_t at)
    {
        return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    }

    clZoEncoder encoder;
    std::wstring output;
};

TEST_F(WaveEncoder, ExtensionAndSettingsPanel)
{
    ZoCodecRecord record = {};
    encoder.Get(L"Extension", &record);
    EXPECT_EQ(Str(record.text), L".wav");
    HWND parent = CreateWindowExW(0, L"STATIC", L"codechost wave parent", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    const wchar_t* settings[] = {L"-bits=24", L"-bits=16", L""};
    for (const wchar_t* text : settings) {
        EXPECT_EQ(encoder.ShowConfigBit(parent, 16, 16, text), 1);
        // The panel must give back the text it was shown with, the empty one included, without
        // filling in a default of its own.
        EXPECT_EQ(Str(encoder.RemoveConfigBit(parent)), text);
    }
    DestroyWindow(parent);
}

TEST_F(WaveEncoder, WritesPcmAndConvertsBetweenSixteenAndTwentyFourBits)
{
    const std::string pcm("\x01\x02\x03\x04\x05\x06", 6);  // three 16-bit samples
    std::string same = Encode(16, L"", pcm, 4);
    ASSERT_EQ(same.size(), 44u + 6u);
    EXPECT_EQ(same.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 50 - 8 = 42.
    EXPECT_EQ(U32(same, 4), 36u + 6u);
    EXPECT_EQ(same.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(U16(same, 22), 1u);  // channels
    EXPECT_EQ(U32(same, 24), 44100u);
    EXPECT_EQ(U16(same, 34), 16u);
    EXPECT_EQ(U32(same, 40), 6u);
    EXPECT_EQ(same.substr(44), pcm);

    // Blocks split inside a sample (3 bytes at a time) still convert sample by sample.
    std::string wide = Encode(16, L"-bits=24", pcm, 3);
    // Three samples of 3 bytes make 9, and one more byte evens out the chunk. The data size stays
    // 9, while the RIFF size counts the extra byte: 54 - 8 = 46.
    ASSERT_EQ(wide.size(), 44u + 9u + 1u);  // padded to an even chunk size
    EXPECT_EQ(U16(wide, 34), 24u);
    EXPECT_EQ(U16(wide, 32), 3u);  // block align
    EXPECT_EQ(U32(wide, 4), 36u + 10u);
    EXPECT_EQ(U32(wide, 40), 9u);
    // Widening puts a zero below each sample: 01 02 becomes 00 01 02, lowest byte first. The
    // length 9 is given because the text contains NUL bytes.
    EXPECT_EQ(wide.substr(44, 9), std::string("\0\x01\x02\0\x03\x04\0\x05\x06", 9));

    // Narrowing drops the lowest byte, so 01 02 03 becomes 02 03. Blocks of 5 and 1 bytes cut the
    // second sample apart, and the encoder has to keep its first two bytes until the third
    // arrives.
    std::string narrow = Encode(24, L"-bits=16", std::string("\x01\x02\x03\x04\x05\x06", 6), 5);
    ASSERT_EQ(narrow.size(), 44u + 4u);
    EXPECT_EQ(U16(narrow, 34), 16u);
    EXPECT_EQ(narrow.substr(44), std::string("\x02\x03\x05\x06", 4));
}

}  // namespace
