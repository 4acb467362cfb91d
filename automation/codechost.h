// Codec plug-in host: loading encoder, decoder and DSP plug-in DLLs by name from the encoder,
// decoder and DSPs folders beside a module, forwarding calls to their instances, decoder lookup
// with a registry cache, and the codec lists.
#pragma once

#include <windows.h>

#include <memory>

#include "automation/codecplugin.h"
#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xstring.h"

class XLog;
class XStringList;

// Owner of one plug-in DLL's module handle.
class XDLL {
public:
    XDLL() = default;
    XDLL(const XDLL&) = delete;
    XDLL& operator=(const XDLL&) = delete;
    virtual ~XDLL();

    // Loads the DLL at path (null: none) and looks up the exports; see the derived classes.
    virtual bool Load(const wchar_t* path) = 0;

    HMODULE GetModule() const { return m_module; }
    bool IsLoaded() const { return m_loaded != 0; }

    // FreeLibrary of a held module; the module becomes null.
    void Free();

    // Loads a plug-in DLL so that its own dependencies come from its own folder.
    static HMODULE LoadPlugin(const wchar_t* path);

protected:
    // The steps every Load shares: nothing happens when a module is held (the current flag is the
    // result); otherwise the DLL at path (null: none) is loaded and lookUp(module) sets the export
    // pointers (null without a module), returning false when any is missing.
    template <typename LookUp> bool LoadWith(const wchar_t* path, LookUp lookUp)
    {
        if (m_module)
            return IsLoaded();
        m_loaded = 1;
        if (path) {
            m_module = LoadPlugin(path);
            if (!m_module)
                m_loaded = 0;
        }
        if (!lookUp(m_module))
            m_loaded = 0;
        return IsLoaded();
    }

    HMODULE m_module = nullptr;
    uint8_t m_loaded = 0;
};

class clZoEncoder : public XDLL {
public:
    clZoEncoder();
    ~clZoEncoder() override;

    // Nothing happens when a module is held (the current flag is the result); otherwise loads the
    // path (null: none) and looks up the nine exports; true when the DLL and all nine are there.
    bool Load(const wchar_t* path) override;
    // Destroys the instance, frees the DLL, clears the exports, then loads the path.
    bool Reload(const wchar_t* path);

    bool CreateInstance(const XLog* log);
    void DestroyInstance();
    ZoInstance GetInstance() const { return m_instance; }

    // Forwarders: 0 (or null) without an instance or the export.
    int Get(const wchar_t* name, ZoCodecRecord* record);
    int Set(const wchar_t* name, ZoCodecRecord* record);
    int ShowConfigBit(HWND parent, int x, int y, const wchar_t* settings);
    const wchar_t* RemoveConfigBit(HWND parent);

private:
    ZoInstance m_instance = 0;
    ZoEncCreateFn m_create = nullptr;
    ZoEncDestroyFn m_destroy = nullptr;
    ZoEncGetFn m_get = nullptr;
    ZoEncSetFn m_set = nullptr;
    ZoEncShowConfigBitFn m_showConfigBit = nullptr;
    ZoEncRemoveConfigBitFn m_removeConfigBit = nullptr;
    ZoEncBeginConversionFn m_beginConversion = nullptr;
    ZoEncEndConversionFn m_endConversion = nullptr;
    ZoEncEncodeBlockFn m_encodeBlock = nullptr;
};

class clZoDecoder : public XDLL {
public:
    clZoDecoder();
    ~clZoDecoder() override;

    bool Load(const wchar_t* path) override;
    // Destroys the instance, frees the DLL, clears exports, key and path, then loads the path;
    // on success key and path take the given values.
    bool Reload(const wchar_t* path, const wchar_t* key);

    bool CreateInstance(void* parameter);
    void DestroyInstance();
    ZoInstance GetInstance() const { return m_instance; }
    const XString& GetKey() const { return m_key; }
    const XString& GetPath() const { return m_path; }

    // Forwarders: 0 without an instance or the export.
    int Get(const wchar_t* name, ZoCodecRecord* record);
    int Set(const wchar_t* name, ZoCodecRecord* record);
    int DecodeBlock(void* buffer, uint32_t bytes);
    int SetPosition(uint64_t milliseconds);
    int DeleteATag(const wchar_t* name);

private:
    XString m_key;
    XString m_path;
    ZoInstance m_instance = 0;
    ZoDecCreateFn m_create = nullptr;
    ZoDecDestroyFn m_destroy = nullptr;
    ZoDecGetFn m_get = nullptr;
    ZoDecSetFn m_set = nullptr;
    ZoDecOpenFn m_open = nullptr;
    ZoDecCloseFn m_close = nullptr;
    ZoDecDecodeBlockFn m_decodeBlock = nullptr;
    ZoDecSetPositionFn m_setPosition = nullptr;
    ZoDecDeleteATagFn m_deleteATag = nullptr;
};

// A DSP plug-in as the codec handler drives it: the DLL, an instance, Create and Destroy.
// Derived classes look up further exports in their own Load (calling this one first).
class clZoDSP : public XDLL {
public:
    clZoDSP();
    ~clZoDSP() override;

    // Nothing happens when a module is held; otherwise loads the path and looks up Create and
    // Destroy; true when the DLL and both are there.
    bool Load(const wchar_t* path) override;

    ZoInstance instance = 0;
    ZoDspCreateFn create = nullptr;
    ZoDspDestroyFn destroy = nullptr;
};

class clZoCodecHandler {
public:
    // Plug-in names become file names in a plug-in folder: a name holding '\', '/', ':' or ".."
    // could reach outside it and is refused.
    static bool IsSafePluginName(const wchar_t* name);

    // Folder of the module, "encoder\", name and ".dll" (empty for a refused name, or when the
    // module's folder is unknown).
    static XString GetEncoderPath(const wchar_t* name, HMODULE module);
    static XString GetDspPath(const wchar_t* name, HMODULE module);

    // Loads the encoder named from the module's encoder folder and creates its instance, logging
    // to log; true when both succeed. A null log writes nothing, and the plug-in then gets a log
    // target of null handles.
    static bool LoadEncoder(const wchar_t* name, clZoEncoder& encoder, const XLog* log, HMODULE module);
    static bool LoadDSP(const wchar_t* name, clZoDSP& dsp, const XLog* log, HMODULE module);
    static bool ReloadDSP(clZoDSP& dsp, const wchar_t* path);
    static bool CreateDSP(clZoDSP& dsp, const XLog* log);
    static void DestroyDSP(clZoDSP& dsp);

    // Finds the decoder for a file (by its extension) or a stream key (streaming set), first from
    // the registry cache (cacheKeyPath + "64" under HKEY_CURRENT_USER; null: the product key's
    // DecoderCache), then by trying every decoder DLL; remembers the one that accepted it.
    static bool FindDecoder(const wchar_t* text, clZoDecoder& decoder, void* parameter, HMODULE module, bool streaming,
                            const wchar_t* cacheKeyPath);
    // Loads the DLL for key and keeps it when it declares the key; otherwise frees it.
    static bool TryDecoder(const wchar_t* path, const wchar_t* key, clZoDecoder& decoder, void* parameter,
                           bool streaming);

    // An iterator over "decoder\*.dll" in the module's folder.
    static std::unique_ptr<XDirIterator> OpenDecoderSearch(HMODULE module);
    static void GetDecoderFileList(XStringList& list, HMODULE module);
    // Extensions, descriptions and file-dialog filters of every decoder; each list may be null.
    static void GetDecoderFormats(bool allAudio, XStringList* extensions, XStringList* descriptions,
                                  XStringList* filters, HMODULE module);
    // Encoder names in display order, without the ':'-separated exclusions.
    static void GetEncoderList(XStringList& list, const wchar_t* exclusions, HMODULE module);
    // The encoder's output file extension, or the empty text.
    static XString GetEncoderExtension(const wchar_t* name, HMODULE module);
    static bool IsLosslessFormatName(const wchar_t* name);
};
