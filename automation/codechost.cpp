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

template <typename Fn> Fn Lookup(HMODULE module, const char* name)
{
    if (!module)
        return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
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

XString PluginPath(HMODULE module, const wchar_t* folder, const wchar_t* name, const wchar_t* extension)
{
    if (!clZoCodecHandler::IsSafePluginName(name))
        return XString();
    XString path = GetModuleFolder(module);
    path += folder;
    path += name;
    path += extension;
    return path;
}

const wchar_t* PathOrNull(const XString& path)
{
    return path.IsEmpty() ? nullptr : static_cast<const wchar_t*>(path);
}

XString DecoderCacheKey(const wchar_t* cacheKeyPath)
{
    XString key = cacheKeyPath ? XString(cacheKeyPath) : GetProductKeyPath(L"\\DecoderCache");
    key += L"64";
    return key;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

XDLL::~XDLL()
{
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
    DWORD n = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n + 1);
        n = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size())
        return nullptr;

    DWORD oldMode = 0;
    const BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE module =
        LoadLibraryExW(full.data(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)  // a system without those flags
        module = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (quiet) {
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
    Load(nullptr);
}

bool clZoEncoder::Load(const wchar_t* path)
{
    if (m_module)
        return IsLoaded();
    m_loaded = 1;
    if (path) {
        m_module = LoadPlugin(path);
        if (!m_module)
            m_loaded = 0;
    }
    m_create = Lookup<ZoEncCreateFn>(m_module, "ENC_Create");
    m_destroy = Lookup<ZoEncDestroyFn>(m_module, "ENC_Destroy");
    m_get = Lookup<ZoEncGetFn>(m_module, "ENC_Get");
    m_set = Lookup<ZoEncSetFn>(m_module, "ENC_Set");
    m_showConfigBit = Lookup<ZoEncShowConfigBitFn>(m_module, "ENC_ShowConfigBit");
    m_removeConfigBit = Lookup<ZoEncRemoveConfigBitFn>(m_module, "ENC_RemoveConfigBit");
    m_beginConversion = Lookup<ZoEncBeginConversionFn>(m_module, "ENC_BeginConversion");
    m_endConversion = Lookup<ZoEncEndConversionFn>(m_module, "ENC_EndConversion");
    m_encodeBlock = Lookup<ZoEncEncodeBlockFn>(m_module, "ENC_EncodeBlock");
    if (!m_create || !m_destroy || !m_get || !m_set || !m_showConfigBit || !m_removeConfigBit || !m_beginConversion ||
        !m_endConversion || !m_encodeBlock)
        m_loaded = 0;
    return IsLoaded();
}

bool clZoEncoder::Reload(const wchar_t* path)
{
    DestroyInstance();
    Free();
    Load(nullptr);
    return Load(path);
}

bool clZoEncoder::CreateInstance(const XLog* log)
{
    DestroyInstance();
    if (m_create)
        m_instance = m_create(log);
    return m_instance != 0;
}

void clZoEncoder::DestroyInstance()
{
    if (m_instance && m_destroy)
        m_destroy(m_instance);
    m_instance = 0;
}

int clZoEncoder::Get(const wchar_t* name, ZoCodecRecord* record)
{
    return m_instance && m_get ? m_get(m_instance, name, record) : 0;
}

int clZoEncoder::Set(const wchar_t* name, ZoCodecRecord* record)
{
    return m_instance && m_set ? m_set(m_instance, name, record) : 0;
}

int clZoEncoder::ShowConfigBit(HWND parent, int x, int y, const wchar_t* settings)
{
    return m_instance && m_showConfigBit ? m_showConfigBit(m_instance, parent, x, y, settings) : 0;
}

const wchar_t* clZoEncoder::RemoveConfigBit(HWND parent)
{
    return m_instance && m_removeConfigBit ? m_removeConfigBit(m_instance, parent) : nullptr;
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
    if (m_module)
        return IsLoaded();
    m_loaded = 1;
    if (path) {
        m_module = LoadPlugin(path);
        if (!m_module)
            m_loaded = 0;
    }
    m_create = Lookup<ZoDecCreateFn>(m_module, "Create");
    m_destroy = Lookup<ZoDecDestroyFn>(m_module, "Destroy");
    m_get = Lookup<ZoDecGetFn>(m_module, "Get");
    m_set = Lookup<ZoDecSetFn>(m_module, "Set");
    m_open = Lookup<ZoDecOpenFn>(m_module, "Open");
    m_close = Lookup<ZoDecCloseFn>(m_module, "Close");
    m_decodeBlock = Lookup<ZoDecDecodeBlockFn>(m_module, "DecodeBlock");
    m_setPosition = Lookup<ZoDecSetPositionFn>(m_module, "SetPosition");
    m_deleteATag = Lookup<ZoDecDeleteATagFn>(m_module, "DeleteATag");
    if (!m_create || !m_destroy || !m_get || !m_set || !m_open || !m_close || !m_decodeBlock || !m_setPosition ||
        !m_deleteATag)
        m_loaded = 0;
    return IsLoaded();
}

bool clZoDecoder::Reload(const wchar_t* path, const wchar_t* key)
{
    DestroyInstance();
    Free();
    Load(nullptr);
    m_key.Empty();
    m_path.Empty();
    const bool loaded = Load(path);
    if (loaded) {
        m_key = key;
        m_path = path;
    }
    return loaded;
}

bool clZoDecoder::CreateInstance(void* parameter)
{
    DestroyInstance();
    if (m_create)
        m_instance = m_create(parameter);
    return m_instance != 0;
}

void clZoDecoder::DestroyInstance()
{
    if (m_instance && m_destroy)
        m_destroy(m_instance);
    m_instance = 0;
}

int clZoDecoder::Get(const wchar_t* name, ZoCodecRecord* record)
{
    return m_instance && m_get ? m_get(m_instance, name, record) : 0;
}

int clZoDecoder::Set(const wchar_t* name, ZoCodecRecord* record)
{
    return m_instance && m_set ? m_set(m_instance, name, record) : 0;
}

int clZoDecoder::DecodeBlock(void* buffer, uint32_t bytes)
{
    return m_instance && m_decodeBlock ? m_decodeBlock(m_instance, buffer, bytes) : 0;
}

int clZoDecoder::SetPosition(uint64_t milliseconds)
{
    return m_instance && m_setPosition ? m_setPosition(m_instance, milliseconds) : 0;
}

int clZoDecoder::DeleteATag(const wchar_t* name)
{
    return m_instance && m_deleteATag ? m_deleteATag(m_instance, name) : 0;
}

// ---------------------------------------------------------------------------------------------

clZoDSP::clZoDSP()
{
    clZoDSP::Load(nullptr);
}

clZoDSP::~clZoDSP()
{
    clZoCodecHandler::DestroyDSP(*this);
    Free();
    clZoDSP::Load(nullptr);
}

bool clZoDSP::Load(const wchar_t* path)
{
    if (m_module)
        return IsLoaded();
    m_loaded = 1;
    if (path) {
        m_module = LoadPlugin(path);
        if (!m_module)
            m_loaded = 0;
    }
    create = Lookup<ZoDspCreateFn>(m_module, "Create");
    destroy = Lookup<ZoDspDestroyFn>(m_module, "Destroy");
    if (!create || !destroy)
        m_loaded = 0;
    return IsLoaded();
}

// ---------------------------------------------------------------------------------------------

bool clZoCodecHandler::IsSafePluginName(const wchar_t* name)
{
    if (!name)
        return false;
    XString text(name);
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
    static const char context[] = "clZoCodecHandler::LoadEncoder";
    const XLog& target = LogOrNull(log);
    XLog::Write(L"->->", target, context, true);
    const XString path = PluginPath(module, kEncoderFolder, name, L".DLL");
    XLog::Write(L"Loading Encoder '", target, nullptr, false);
    XLog::Write(path, target, nullptr, false);
    XLog::Write(L"'", target, nullptr, true);
    const bool ok = encoder.Reload(PathOrNull(path)) && encoder.CreateInstance(log);
    XLog::Write(L"<-<-", target, context, true);
    return ok;
}

bool clZoCodecHandler::LoadDSP(const wchar_t* name, clZoDSP& dsp, const XLog* log, HMODULE module)
{
    static const char context[] = "clZoCodecHandler::LoadDSP";
    const XLog& target = LogOrNull(log);
    XLog::Write(L"->->", target, context, true);
    const XString path = PluginPath(module, kDspFolder, name, L".DLL");
    XLog::Write(L"Loading DSP '", target, nullptr, false);
    XLog::Write(path, target, nullptr, false);
    XLog::Write(L"'", target, nullptr, true);
    const bool ok = ReloadDSP(dsp, PathOrNull(path)) && CreateDSP(dsp, log);
    XLog::Write(L"<-<-", target, context, true);
    return ok;
}

bool clZoCodecHandler::ReloadDSP(clZoDSP& dsp, const wchar_t* path)
{
    DestroyDSP(dsp);
    dsp.Free();
    dsp.Load(nullptr);
    return dsp.Load(path);
}

bool clZoCodecHandler::CreateDSP(clZoDSP& dsp, const XLog* log)
{
    DestroyDSP(dsp);
    if (dsp.create)
        dsp.instance = dsp.create(log);
    return dsp.instance != 0;
}

void clZoCodecHandler::DestroyDSP(clZoDSP& dsp)
{
    if (dsp.instance && dsp.destroy)
        dsp.destroy(dsp.instance);
    dsp.instance = 0;
}

// ---------------------------------------------------------------------------------------------

bool clZoCodecHandler::TryDecoder(const wchar_t* path, const wchar_t* key, clZoDecoder& decoder, void* parameter,
                                  bool streaming)
{
    if (decoder.Reload(path, key) && decoder.CreateInstance(parameter)) {
        const wchar_t* request = streaming ? ZO_GET_STREAMING_DECODES : ZO_GET_DECODES;
        for (uint32_t number = 0;; ++number) {
            ZoCodecRecord record = {};
            record.number = number;
            if (!decoder.Get(request, &record) || !record.text)
                break;
            if (XString::EqualsNoCase(record.text, key))
                return true;
        }
    }
    decoder.Reload(nullptr, nullptr);
    return false;
}

bool clZoCodecHandler::FindDecoder(const wchar_t* text, clZoDecoder& decoder, void* parameter, HMODULE module,
                                   bool streaming, const wchar_t* cacheKeyPath)
{
    decoder.DestroyInstance();
    if (!text)
        text = L"";
    const XString key = streaming ? XString(text) : XPath::GetExtension(text);
    if (!key.IsEmpty() && decoder.GetModule() && XString::EqualsNoCase(decoder.GetKey(), key))
        return decoder.CreateInstance(parameter);

    const XString cache = DecoderCacheKey(cacheKeyPath);
    const XString folder = GetModuleFolder(module) + kDecoderFolder;
    bool found = false;
    const XString cached = XRegistry::GetString(key, GetProductRoot(), cache);
    if (!cached.IsEmpty()) {
        const XString name = XPath::GetFileName(cached);
        if (IsSafePluginName(name))
            found = TryDecoder(folder + name, key, decoder, parameter, streaming);
    }
    if (!found) {
        std::unique_ptr<XDirIterator> it = OpenDecoderSearch(module);
        while (!found && it->Next()) {
            if (!it->IsFolder())
                found = TryDecoder(it->GetPath(), key, decoder, parameter, streaming);
        }
    }
    if (found)
        XRegistry::SetString(decoder.GetPath(), key, GetProductRoot(), cache, false);
    return found;
}

std::unique_ptr<XDirIterator> clZoCodecHandler::OpenDecoderSearch(HMODULE module)
{
    return std::make_unique<XDirIterator>(XString(kDllPattern), GetModuleFolder(module) + kDecoderFolder);
}

void clZoCodecHandler::GetDecoderFileList(XStringList& list, HMODULE module)
{
    list.RemoveAll();
    std::unique_ptr<XDirIterator> it = OpenDecoderSearch(module);
    while (it->Next()) {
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
            clZoDecoder decoder;
            XLog nullLog = {};
            if (!decoder.Reload(it->GetPath(), L".NOTUSING") || !decoder.CreateInstance(&nullLog))
                continue;
            for (uint32_t number = 0;; ++number) {
                ZoCodecRecord record = {};
                record.number = number;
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
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return XString::Compare(foundDescriptions[a], foundDescriptions[b], 0, true) == -1;
    });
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
    excluded.Split(exclusions, L":");
    XDirIterator it(XString(kDllPattern), GetModuleFolder(module) + kEncoderFolder);
    while (it.Next()) {
        if (it.IsFolder())
            continue;
        XString title = XPath::GetFileTitle(it.GetPath());
        if (!excluded.Find(title, true))
            list.Add(title);
    }
    // Bracketed names sort after letters, except "[multi encoder]".
    for (int i = 0; i < list.GetCount(); ++i) {
        XString& name = list[i];
        if (name.GetAt(1) == L'[' && !XString::EqualsNoCase(name, L"[multi encoder]")) {
            name.DeleteChar(1);
            name.InsertChar(L'{', 1);
        }
    }
    list.Sort(true);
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
    if (encoder.Reload(PathOrNull(path)) && encoder.CreateInstance(&nullLog)) {
        ZoCodecRecord record = {};
        encoder.Get(ZO_GET_EXTENSION, &record);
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
        if (XString::EqualsNoCase(name, candidate))
            return true;
    }
    return false;
}
