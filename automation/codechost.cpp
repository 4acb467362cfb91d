/*
 * Hosts codec plug-ins: a plug-in name becomes a DLL path in a folder beside a given module, the
 * DLL is loaded, its exports are looked up by name, and calls go through those pointers with an
 * instance handle. clZoCodecHandler drives the wrappers through a reload and then the creation of
 * an instance. Teardown runs in a fixed order, instance, DLL, pointers, because the destroy
 * function lives in the DLL. A decoder is chosen by asking candidates which keys they declare, and
 * the registry remembers the match. Encoder names and the decoder file list come from the
 * directory alone, while decoder formats need each DLL loaded.
 */
#include "automation/codechost.h"

#include <algorithm>
#include <vector>

#include "automation/productreg.h"
#include "xtoolkit/xenv.h"
#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xlists.h"
#include "xtoolkit/xlog.h"
#include "xtoolkit/xpath.h"
#include "xtoolkit/xregistry.h"

namespace {

const wchar_t kEncoderFolder[] = L"encoder\\";
const wchar_t kDecoderFolder[] = L"decoder\\";
const wchar_t kDspFolder[] = L"DSPs\\";
const wchar_t kDllPattern[] = L"*.dll";

// Looks one export up by name; true when it is there. Without a module the pointer is cleared.
template <typename Fn> bool Export(HMODULE module, const char* name, Fn& pointer)
{
    // GetProcAddress matches names case-sensitively, so "Create" and "create" are different
    // exports. Clearing the pointer without a module is what lets Load(nullptr) wipe a whole
    // table.
    pointer = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    return pointer != nullptr;
}

// The export called with the instance first; 0 (or null) without an instance or the export.
template <typename Fn, typename... Args>
auto Forward(ZoInstance instance, Fn fn, Args... args) -> decltype(fn(instance, args...))
{
    // The fallback is a value-initialized result of the export's own return type, so the same line
    // yields 0 for an int and null for a text pointer.
    return instance && fn ? fn(instance, args...) : decltype(fn(instance, args...))();
}

// Must run while the DLL is still loaded, since destroy points into it. The handle is zeroed even
// when there is no destroy function, so a second call does nothing.
template <typename Fn> void DestroyWith(ZoInstance& instance, Fn destroy)
{
    if (instance && destroy)
        destroy(instance);
    instance = 0;
}

template <typename Fn, typename Destroy, typename Parameter>
bool CreateWith(ZoInstance& instance, Fn create, Destroy destroy, Parameter parameter)
{
    // The old instance goes first, so a repeated create doesn't leave it behind. If create is null
    // or fails, the handle stays 0 and the result is false.
    DestroyWith(instance, destroy);
    if (create)
        instance = create(parameter);
    return instance != 0;
}

// A log target that writes nothing.
const XLog& NullLog()
{
    static const XLog log = {};
    return log;
}

const XLog& LogOrNull(const XLog* log)
{
    return log ? *log : NullLog();
}

// A plug-in folder of the module ("<module folder>encoder\" and so on), or the empty text when the
// module's folder is unknown: a relative folder would load and list DLLs of the current folder.
XString PluginFolder(HMODULE module, const wchar_t* folder)
{
    XString path = GetModuleFolder(module);
    // GetAt() without an index is used here for the last character: the folder must end in a
    // backslash because the subfolder is appended directly, as in "C:\App\" + "encoder\".
    if (path.IsEmpty() || path.GetAt() != L'\\')
        return XString();
    path += folder;
    return path;
}

XString PluginPath(HMODULE module, const wchar_t* folder, const wchar_t* name, const wchar_t* extension)
{
    // Refused names and unknown folders both give the empty text, which PathOrNull later turns
    // into null. Otherwise "C:\App\", "encoder\", "Foo" and ".dll" give "C:\App\encoder\Foo.dll".
    if (!clZoCodecHandler::IsSafePluginName(name))
        return XString();
    XString path = PluginFolder(module, folder);
    if (path.IsEmpty())
        return path;
    path += name;
    path += extension;
    return path;
}

// The DLLs of a plug-in folder; nothing when the folder is unknown.
std::unique_ptr<XDirIterator> OpenPluginSearch(HMODULE module, const wchar_t* folder)
{
    const XString path = PluginFolder(module, folder);
    if (path.IsEmpty())
        return std::make_unique<XDirIterator>(XString());
    return std::make_unique<XDirIterator>(XString(kDllPattern), path);
}

// Load takes null as "no DLL", so an empty path has to become null before it reaches a Reload.
const wchar_t* PathOrNull(const XString& path)
{
    return path.IsEmpty() ? nullptr : static_cast<const wchar_t*>(path);
}

XString DecoderCacheKey(const wchar_t* cacheKeyPath)
{
    XString key = cacheKeyPath ? XString(cacheKeyPath) : GetProductKeyPath(L"\\DecoderCache");
    // The suffix is added to a caller's key as well as to the default one: "A\Cache" is stored as
    // "A\Cache64". Reading and writing must both use this function's result.
    key += L"64";
    return key;
}

// Loads a plug-in of a folder through load(path, log), between the log's entry and exit lines for context
// and a line naming the path ("Loading <kind> '<path>'").
template <typename Load>
bool LoadLogged(const char* context, const wchar_t* kind, const wchar_t* folder, const wchar_t* name, const XLog* log,
                HMODULE module, Load load)
{
    const XLog& target = LogOrNull(log);
    XLog::Write(L"->->", target, context, true);
    // For a refused name the path is empty: the log line then shows '' and load receives null,
    // which makes the reload fail.
    const XString path = PluginPath(module, folder, name, L".DLL");
    XString line(L"Loading ", kind);
    line += L" '";
    line += path;
    line += L"'";
    XLog::Write(line, target, nullptr, true);
    // target is a reference to a real object even when log is null, so the plug-in's create
    // function gets a valid pointer. Failures inside load come back as a result, so the exit line
    // below is still written.
    const bool ok = load(PathOrNull(path), &target);
    XLog::Write(L"<-<-", target, context, true);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

XDLL::~XDLL()
{
    // Only the module handle is released here. Derived parts are already gone by now, so each
    // derived destructor has to destroy its instance itself beforehand.
    Free();
}

void XDLL::Free()
{
    if (m_module) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
}

HMODULE XDLL::LoadPlugin(const wchar_t* path)
{
    if (!path || !*path)
        return nullptr;
    // The DLL's own folder comes first for its dependencies; the current folder and PATH are not
    // searched. The flags need an absolute path.
    std::vector<wchar_t> full(MAX_PATH);
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the required size with it. A 300-character result against 260 places returns 301, the
    // buffer grows to 302, and the second call returns 300.
    DWORD n = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n + 1);
        n = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    // 0 means the path could not be resolved. A value still not below the buffer size means the
    // full path grew between the two calls, and the buffer then holds no usable text.
    if (n == 0 || n >= full.size())
        return nullptr;

    DWORD oldMode = 0;
    // Keeps Windows from showing an error box for a missing file or dependency, which would block
    // the caller while it probes plug-ins. The mode is changed for this thread only.
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module =
        LoadLibraryExW(full.data(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The error code has to be read directly after the failed load, before another call can
    // replace it.
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)  // a system without those flags
        module = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (quiet) {
        // Restoring the mode may change the thread's last error, so the load's own code is saved
        // and put back for the caller.
        const DWORD error = GetLastError();
        SetThreadErrorMode(oldMode, nullptr);
        SetLastError(error);
    }
    return module;
}

// ---------------------------------------------------------------------------------------------

clZoEncoder::clZoEncoder()
{
    Load(nullptr);
}

clZoEncoder::~clZoEncoder()
{
    DestroyInstance();
    Free();
    // With no module held, this sets every export pointer to null and the loaded flag to 0, so
    // nothing still points into the freed DLL.
    Load(nullptr);
}

bool clZoEncoder::Load(const wchar_t* path)
{
    return LoadWith(path, [this](HMODULE module) {
        // The results are joined with &=, which does not short-circuit: every pointer is assigned
        // even after one is missing. With && the later pointers could keep addresses from an
        // earlier DLL.
        bool all = Export(module, "ENC_Create", m_create);
        all &= Export(module, "ENC_Destroy", m_destroy);
        all &= Export(module, "ENC_Get", m_get);
        all &= Export(module, "ENC_Set", m_set);
        all &= Export(module, "ENC_ShowConfigBit", m_showConfigBit);
        all &= Export(module, "ENC_RemoveConfigBit", m_removeConfigBit);
        all &= Export(module, "ENC_BeginConversion", m_beginConversion);
        all &= Export(module, "ENC_EndConversion", m_endConversion);
        all &= Export(module, "ENC_EncodeBlock", m_encodeBlock);
        return all;
    });
}

bool clZoEncoder::Reload(const wchar_t* path)
{
    // DestroyInstance needs the old m_destroy, so it precedes Free. Free is also required for the
    // load itself, because Load does nothing while a module is held.
    DestroyInstance();
    Free();
    Load(nullptr);
    // When the DLL loads but lacks an export, the result is false yet the module stays held until
    // the next Reload or the destructor.
    return Load(path);
}

bool clZoEncoder::CreateInstance(const XLog* log)
{
    return CreateWith(m_instance, m_create, m_destroy, log);
}

void clZoEncoder::DestroyInstance()
{
    DestroyWith(m_instance, m_destroy);
}

int clZoEncoder::Get(const wchar_t* name, ZoCodecRecord* record)
{
    return Forward(m_instance, m_get, name, record);
}

int clZoEncoder::Set(const wchar_t* name, ZoCodecRecord* record)
{
    return Forward(m_instance, m_set, name, record);
}

int clZoEncoder::ShowConfigBit(HWND parent, int x, int y, const wchar_t* settings)
{
    return Forward(m_instance, m_showConfigBit, parent, x, y, settings);
}

// The returned text belongs to the plug-in and lasts until the next call into it, so use or copy
// it first. Null can mean empty settings as well as no instance.
const wchar_t* clZoEncoder::RemoveConfigBit(HWND parent)
{
    return Forward(m_instance, m_removeConfigBit, parent);
}

// ---------------------------------------------------------------------------------------------

clZoDecoder::clZoDecoder()
{
    Load(nullptr);
}

clZoDecoder::~clZoDecoder()
{
    DestroyInstance();
    Free();
    Load(nullptr);
    m_key.Empty();
    m_path.Empty();
}

bool clZoDecoder::Load(const wchar_t* path)
{
    return LoadWith(path, [this](HMODULE module) {
        // As in the encoder, every lookup runs whatever the earlier results were, and a null
        // module clears the whole table.
        bool all = Export(module, "Create", m_create);
        all &= Export(module, "Destroy", m_destroy);
        all &= Export(module, "Get", m_get);
        all &= Export(module, "Set", m_set);
        all &= Export(module, "Open", m_open);
        all &= Export(module, "Close", m_close);
        all &= Export(module, "DecodeBlock", m_decodeBlock);
        all &= Export(module, "SetPosition", m_setPosition);
        all &= Export(module, "DeleteATag", m_deleteATag);
        return all;
    });
}

bool clZoDecoder::Reload(const wchar_t* path, const wchar_t* key)
{
    DestroyInstance();
    Free();
    Load(nullptr);
    // Both texts are emptied before path and key are read, so the arguments must not point into
    // this decoder's own key or path.
    m_key.Empty();
    m_path.Empty();
    const bool loaded = Load(path);
    // Key and path describe a completely loaded DLL and stay empty after a failure. This also
    // keeps the null arguments of Reload(nullptr, nullptr) from being assigned.
    if (loaded) {
        m_key = key;
        m_path = path;
    }
    return loaded;
}

// The parameter goes to the plug-in untyped. The instance it replaces is destroyed first, so
// handles taken earlier from GetInstance become invalid.
bool clZoDecoder::CreateInstance(void* parameter)
{
    return CreateWith(m_instance, m_create, m_destroy, parameter);
}

void clZoDecoder::DestroyInstance()
{
    DestroyWith(m_instance, m_destroy);
}

int clZoDecoder::Get(const wchar_t* name, ZoCodecRecord* record)
{
    return Forward(m_instance, m_get, name, record);
}

int clZoDecoder::Set(const wchar_t* name, ZoCodecRecord* record)
{
    return Forward(m_instance, m_set, name, record);
}

// A result of 0 can mean the end of the data, a decoding failure or no instance; the caller can't
// tell them apart from the number.
int clZoDecoder::DecodeBlock(void* buffer, uint32_t bytes)
{
    return Forward(m_instance, m_decodeBlock, buffer, bytes);
}

int clZoDecoder::SetPosition(uint64_t milliseconds)
{
    return Forward(m_instance, m_setPosition, milliseconds);
}

int clZoDecoder::DeleteATag(const wchar_t* name)
{
    return Forward(m_instance, m_deleteATag, name);
}

// ---------------------------------------------------------------------------------------------

clZoDSP::clZoDSP()
{
    // Virtual calls in a constructor or destructor don't reach derived classes; the qualified name
    // makes plain that only this class's two pointers are handled.
    clZoDSP::Load(nullptr);
}

clZoDSP::~clZoDSP()
{
    // Runs after the destructor of any derived class, so the derived part must not need the
    // instance or the DLL to be gone already.
    clZoCodecHandler::DestroyDSP(*this);
    Free();
    clZoDSP::Load(nullptr);
}

bool clZoDSP::Load(const wchar_t* path)
{
    return LoadWith(path, [this](HMODULE module) {
        bool all = Export(module, "Create", create);
        all &= Export(module, "Destroy", destroy);
        return all;
    });
}

// ---------------------------------------------------------------------------------------------

bool clZoCodecHandler::IsSafePluginName(const wchar_t* name)
{
    if (!name)
        return false;
    XString text(name);
    // Find counts positions from 1 and gives 0 for "not found". The ".." test looks at the whole
    // text, so "a..b" is refused just like "..\x".
    return text.Find(L'\\') == 0 && text.Find(L'/') == 0 && text.Find(L':') == 0 && text.Find(L"..") == 0;
}

XString clZoCodecHandler::GetEncoderPath(const wchar_t* name, HMODULE module)
{
    return PluginPath(module, kEncoderFolder, name, L".dll");
}

XString clZoCodecHandler::GetDspPath(const wchar_t* name, HMODULE module)
{
    return PluginPath(module, kDspFolder, name, L".dll");
}

bool clZoCodecHandler::LoadEncoder(const wchar_t* name, clZoEncoder& encoder, const XLog* log, HMODULE module)
{
    return LoadLogged("clZoCodecHandler::LoadEncoder", L"Encoder", kEncoderFolder, name, log, module,
                      [&](const wchar_t* path, const XLog* target) {
                          // A null path makes Reload false and && skips the creation. If only the
                          // creation fails, the encoder keeps its DLL loaded but has no instance.
                          return encoder.Reload(path) && encoder.CreateInstance(target);
                      });
}

bool clZoCodecHandler::LoadDSP(const wchar_t* name, clZoDSP& dsp, const XLog* log, HMODULE module)
{
    return LoadLogged("clZoCodecHandler::LoadDSP", L"DSP", kDspFolder, name, log, module,
                      [&](const wchar_t* path, const XLog* target) {
                          return ReloadDSP(dsp, path) && CreateDSP(dsp, target);
                      });
}

bool clZoCodecHandler::ReloadDSP(clZoDSP& dsp, const wchar_t* path)
{
    // Same order as the other reloads. Load is virtual here, so a derived DSP clears and looks up
    // its further exports too, while DestroyDSP needs just the base's destroy pointer.
    DestroyDSP(dsp);
    dsp.Free();
    dsp.Load(nullptr);
    return dsp.Load(path);
}

bool clZoCodecHandler::CreateDSP(clZoDSP& dsp, const XLog* log)
{
    return CreateWith(dsp.instance, dsp.create, dsp.destroy, log);
}

void clZoCodecHandler::DestroyDSP(clZoDSP& dsp)
{
    DestroyWith(dsp.instance, dsp.destroy);
}

// ---------------------------------------------------------------------------------------------

bool clZoCodecHandler::TryDecoder(const wchar_t* path, const wchar_t* key, clZoDecoder& decoder, void* parameter,
                                  bool streaming)
{
    if (decoder.Reload(path, key) && decoder.CreateInstance(parameter)) {
        const wchar_t* request = streaming ? ZO_GET_STREAMING_DECODES : ZO_GET_DECODES;
        for (uint32_t number = 0;; ++number) {
            // A fresh zeroed record for each question: a text left from the previous answer would
            // hide the end of the list. The plug-in ends it by returning 0 or leaving text null.
            ZoCodecRecord record = {};
            record.number = number;
            if (!decoder.Get(request, &record) || !record.text)
                break;
            // For the key ".flac", a decoder that answers ".ape" for number 0 and ".flac" for
            // number 1 matches on the second round. It is left loaded, with its instance ready for
            // use.
            if (XString::EqualsNoCase(record.text, key))
                return true;
        }
    }
    // Unloads the rejected candidate and clears key and path, so FindDecoder can't later take it
    // for a match.
    decoder.Reload(nullptr, nullptr);
    return false;
}

bool clZoCodecHandler::FindDecoder(const wchar_t* text, clZoDecoder& decoder, void* parameter, HMODULE module,
                                   bool streaming, const wchar_t* cacheKeyPath)
{
    // The previous instance ends here on every path, including those that return false, so the
    // caller must have finished with it.
    decoder.DestroyInstance();
    if (!text)
        text = L"";
    // A file is looked up by extension, "C:\Music\a.flac" as ".flac"; a stream's text is the key
    // itself. This local copy also stays valid when decoder's own key is emptied by a reload.
    const XString key = streaming ? XString(text) : XPath::GetExtension(text);
    // Same key as last time with its DLL still held: a new instance is enough, without registry
    // access or a search.
    if (!key.IsEmpty() && decoder.GetModule() && XString::EqualsNoCase(decoder.GetKey(), key))
        return decoder.CreateInstance(parameter);

    const XString folder = PluginFolder(module, kDecoderFolder);
    if (folder.IsEmpty())
        return false;
    const XString cache = DecoderCacheKey(cacheKeyPath);
    bool found = false;
    const XString cached = XRegistry::GetString(key, GetProductRoot(), cache);
    if (!cached.IsEmpty()) {
        // Only the file name of the cached path is used, joined to this module's folder. A cached
        // "D:\Old\decoder\X.dll" is therefore tried as X.dll in the current decoder folder.
        const XString name = XPath::GetFileName(cached);
        if (IsSafePluginName(name))
            found = TryDecoder(folder + name, key, decoder, parameter, streaming);
    }
    // A cache entry that is absent, refused, or names a DLL that no longer declares the key falls
    // through to the full search. The first match in directory order wins.
    if (!found) {
        std::unique_ptr<XDirIterator> it = OpenDecoderSearch(module);
        while (!found && it->Next()) {
            if (!it->IsFolder())
                found = TryDecoder(it->GetPath(), key, decoder, parameter, streaming);
        }
    }
    // Written after a cache hit too, which replaces a path from another folder with the one just
    // loaded.
    if (found)
        XRegistry::SetString(decoder.GetPath(), key, GetProductRoot(), cache, false);
    return found;
}

std::unique_ptr<XDirIterator> clZoCodecHandler::OpenDecoderSearch(HMODULE module)
{
    return OpenPluginSearch(module, kDecoderFolder);
}

void clZoCodecHandler::GetDecoderFileList(XStringList& list, HMODULE module)
{
    list.RemoveAll();
    std::unique_ptr<XDirIterator> it = OpenDecoderSearch(module);
    while (it->Next()) {
        // The pattern goes by name, so a folder called "x.dll" would match it as well.
        if (!it->IsFolder())
            list.Add(it->GetPath());
    }
}

void clZoCodecHandler::GetDecoderFormats(bool allAudio, XStringList* extensions, XStringList* descriptions,
                                         XStringList* filters, HMODULE module)
{
    XStringList found;              // E
    XStringList foundDescriptions;  // D
    {
        std::unique_ptr<XDirIterator> it = OpenDecoderSearch(module);
        while (it->Next()) {
            if (it->IsFolder())
                continue;
            // Declared inside the loop so that each plug-in's instance and DLL are released before
            // the next one is loaded. The key given to Reload is a placeholder that nothing here
            // compares.
            clZoDecoder decoder;
            // CreateInstance takes a non-const void*, so the shared const null log can't be
            // passed.
            XLog nullLog = {};
            if (!decoder.Reload(it->GetPath(), L".NOTUSING") || !decoder.CreateInstance(&nullLog))
                continue;
            for (uint32_t number = 0;; ++number) {
                ZoCodecRecord record = {};
                record.number = number;
                // Stricter than TryDecoder: a missing description ends the list as well, so both
                // lists grow together and index i means the same format in each.
                if (!decoder.Get(ZO_GET_DECODES, &record) || !record.text || !record.description)
                    break;
                if (XString(record.text).Find(L".IGNORE") != 0)
                    continue;
                found.Add(record.text);
                foundDescriptions.Add(record.description);
            }
        }
    }

    if (extensions)
        *extensions = found;
    if (descriptions)
        *descriptions = foundDescriptions;
    if (!filters)
        return;

    filters->RemoveAll();
    const int count = found.GetCount();
    // '\r' parts the shown label from its patterns: ".ape" and ".flac" give "All Audio
    // Files\r*.ape;*.flac". The entry is added even when no format was found, then with no pattern
    // after the '\r'.
    if (allAudio) {
        XString all(L"All Audio Files\r");
        for (int i = 0; i < count; ++i) {
            if (i)
                all += L";";
            all += L"*";
            all += found[i];
        }
        filters->Add(all);
    }
    // By description, ASCII case folded; equal descriptions keep their discovery order.
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // Sorts indexes, not the lists, so extension and description stay paired and the lists already
    // handed out keep discovery order. Compare's -1 is taken as "comes before".
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return XString::Compare(foundDescriptions[a], foundDescriptions[b], 0, true) == -1;
    });
    // Each run of neighbours with equal descriptions becomes one filter. With .ape "Monkey", .mp3
    // "MPEG" and .mp2 "MPEG" the runs are [0,1) and [1,3), and the second gives "MPEG  (*.mp3;
    // *.mp2)\r*.mp3;*.mp2". end is at least run + 1, so the loop advances.
    for (int run = 0; run < count;) {
        int end = run + 1;
        while (end < count && XString::Equals(foundDescriptions[order[end]], foundDescriptions[order[run]]))
            ++end;
        XString shown;
        XString patterns;
        for (int i = run; i < end; ++i) {
            if (i > run) {
                shown += L"; ";
                patterns += L";";
            }
            shown += L"*";
            shown += found[order[i]];
            patterns += L"*";
            patterns += found[order[i]];
        }
        XString entry(foundDescriptions[order[run]]);
        entry += L"  (";
        entry += shown;
        entry += L")\r";
        entry += patterns;
        filters->Add(entry);
        run = end;
    }
}

void clZoCodecHandler::GetEncoderList(XStringList& list, const wchar_t* exclusions, HMODULE module)
{
    list.RemoveAll();
    XStringList excluded;
    // ':' can't occur in a Windows file name, so it can't split a title by mistake.
    excluded.Split(exclusions, L":");
    std::unique_ptr<XDirIterator> it = OpenPluginSearch(module, kEncoderFolder);
    while (it->Next()) {
        if (it->IsFolder())
            continue;
        XString title = XPath::GetFileTitle(it->GetPath());
        if (!excluded.Find(title, true))
            list.Add(title);
    }
    // Bracketed names sort after letters, except "[multi encoder]".
    for (int i = 0; i < list.GetCount(); ++i) {
        XString& name = list[i];
        // '[' lies between 'Z' and 'a' in character order, while '{' comes after both cases of
        // letters. The swap changes the list entries in place: "[External]" is sorted as
        // "{External]".
        if (name.GetAt(1) == L'[' && !XString::EqualsNoCase(name, L"[multi encoder]")) {
            name.DeleteChar(1);
            name.InsertChar(L'{', 1);
        }
    }
    list.Sort(true);
    // Undoes the swap after sorting. Positions have changed by then, so the entries are recognized
    // by their first character; without this pass the names would no longer match their DLL files.
    for (int i = 0; i < list.GetCount(); ++i) {
        XString& name = list[i];
        if (name.GetAt(1) == L'{') {
            name.DeleteChar(1);
            name.InsertChar(L'[', 1);
        }
    }
}

XString clZoCodecHandler::GetEncoderExtension(const wchar_t* name, HMODULE module)
{
    XString extension;
    clZoEncoder encoder;
    const XString path = GetEncoderPath(name, module);
    XLog nullLog = {};
    // The encoder is local, so its instance and DLL are released on return; the answer has to be
    // taken from the record while the DLL is still loaded.
    if (encoder.Reload(PathOrNull(path)) && encoder.CreateInstance(&nullLog)) {
        ZoCodecRecord record = {};
        encoder.Get(ZO_GET_EXTENSION, &record);
        // Success is judged by the text, not by Get's result: the record starts zeroed, so an
        // unanswered request leaves null and the extension stays empty.
        if (record.text)
            extension = record.text;
    }
    return extension;
}

bool clZoCodecHandler::IsLosslessFormatName(const wchar_t* name)
{
    static const wchar_t* const lossless[] = {L"Aiff",          L"Apple Lossless", L"FLAC",
                                              L"Monkeys Audio", L"Optim FROG",     L"The True Audio (TTA)",
                                              L"Wave",          L"Wave64",         L"WavPack"};
    if (!name)
        return false;
    for (const wchar_t* candidate : lossless) {
        // Compares whole names without regard to case: "flac" matches, "FLAC 24" does not.
        if (XString::EqualsNoCase(name, candidate))
            return true;
    }
    return false;
}
