// Test encoder plug-in. Variants (one source, several DLLs):
//   TESTENC_NOPANEL     ENC_RemoveConfigBit gives null
//   TESTENC_MISSING     no ENC_EncodeBlock export (eight of nine)
//   TESTENC_CREATE_FAILS ENC_Create gives 0
//   TESTENC_GET_FAILS   ENC_Get of "Extension" gives 0, with the extension filled in
//   TESTENC_DEPENDENCY  ENC_Create calls into codecdep.dll, which lies beside the plug-in
#include "automation/codecplugin.h"
#include "tests/plugins/plugintrace.h"

#include <new>

#ifdef TESTENC_DEPENDENCY
extern "C" __declspec(dllimport) int CodecDepValue();
#endif

namespace {

const int kEditId = 1001;

// Owns the panel window and the buffer whose address ENC_RemoveConfigBit hands out, so that text
// lives no longer than the encoder.
struct Encoder {
    const XLog* log = nullptr;
    HWND panel = nullptr;
    wchar_t settings[1024] = L"";
};

Encoder* FromInstance(ZoInstance instance)
{
    return reinterpret_cast<Encoder*>(instance);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    return plugintrace::OnDllMain(instance, reason);
}

extern "C" __declspec(dllexport) ZoInstance ENC_Create(const XLog* log)
{
    // Comes before the variants part ways, so a creation that fails is traced too.
    plugintrace::Note(L"ENC_Create");
#ifdef TESTENC_CREATE_FAILS
    (void)log;
    return 0;
#else
#ifdef TESTENC_DEPENDENCY
    // 42 is what CodecDepValue returns, so an encoder is made only when the call really reached
    // the dependency.
    if (CodecDepValue() != 42)
        return 0;
#endif
    Encoder* encoder = new (std::nothrow) Encoder;
    if (!encoder)
        return 0;
    encoder->log = log;
    return reinterpret_cast<ZoInstance>(encoder);
#endif
}

extern "C" __declspec(dllexport) void ENC_Destroy(ZoInstance instance)
{
    plugintrace::Note(L"ENC_Destroy");
    Encoder* encoder = FromInstance(instance);
    if (!encoder)
        return;
    // The panel may still be shown if ENC_RemoveConfigBit was never called. Windows lets only the
    // thread that created a window destroy it, so this call belongs on the thread that showed the
    // panel.
    if (encoder->panel)
        DestroyWindow(encoder->panel);
    delete encoder;
}

extern "C" __declspec(dllexport) int ENC_Get(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record)
{
    plugintrace::Note(L"ENC_Get");
    Encoder* encoder = FromInstance(instance);
    if (!encoder || !name || !record)
        return 0;
    if (lstrcmpW(name, ZO_GET_EXTENSION) == 0) {
        // Set before the variants differ, so with TESTENC_GET_FAILS a host that looks at the text
        // and not at the result can be told apart.
        record->text = L".tst";
#ifdef TESTENC_GET_FAILS
        return 0;  // gives its extension all the same
#else
        return 1;
#endif
    }
    if (lstrcmpW(name, L"Log") == 0) {  // tests: the log target given to ENC_Create
        record->value = reinterpret_cast<uint64_t>(encoder->log);
        return 1;
    }
    return 0;
}

extern "C" __declspec(dllexport) int ENC_Set(ZoInstance, const wchar_t*, ZoCodecRecord*)
{
    plugintrace::Note(L"ENC_Set");
    return 1;
}

extern "C" __declspec(dllexport) int ENC_ShowConfigBit(ZoInstance instance, HWND parent, int x, int y,
                                                       const wchar_t* settings)
{
    plugintrace::Note(L"ENC_ShowConfigBit");
    Encoder* encoder = FromInstance(instance);
    if (!encoder)
        return 0;
    // Showing twice replaces the first panel; otherwise its handle would be overwritten and the
    // window left behind in the parent.
    if (encoder->panel)
        DestroyWindow(encoder->panel);
    // The edit control is the whole panel, and its text is the settings string. A null settings
    // pointer gives an empty field. For a child window the menu argument carries the control's id.
    encoder->panel = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", settings ? settings : L"",
                                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, x, y, 240, 24, parent,
                                     reinterpret_cast<HMENU>(kEditId), plugintrace::OwnModule(), nullptr);
    return encoder->panel != nullptr;
}

// Returns the encoder's own buffer, valid until the next removal overwrites it or ENC_Destroy
// frees it. With no panel shown, it gives the text of the last removal, or an empty string if
// there was none.
extern "C" __declspec(dllexport) const wchar_t* ENC_RemoveConfigBit(ZoInstance instance, HWND)
{
    plugintrace::Note(L"ENC_RemoveConfigBit");
    Encoder* encoder = FromInstance(instance);
    if (!encoder)
        return nullptr;
    if (encoder->panel) {
        // The text must be read while the window still exists. The limit of 1024 includes the
        // terminator, so at most 1023 characters are kept.
        GetWindowTextW(encoder->panel, encoder->settings, 1024);
        DestroyWindow(encoder->panel);
        // Cleared so that a later ENC_ShowConfigBit or ENC_Destroy doesn't destroy the same handle
        // again.
        encoder->panel = nullptr;
    }
#ifdef TESTENC_NOPANEL
    // The panel is gone by now in this variant too; only the answer differs.
    return nullptr;
#else
    return encoder->settings;
#endif
}

// Keeps no state, so the order of the conversion calls can be seen in the trace but isn't enforced
// here.
extern "C" __declspec(dllexport) int ENC_BeginConversion(ZoInstance, const wchar_t*, const ZoAudioFormat*,
                                                         const wchar_t*)
{
    plugintrace::Note(L"ENC_BeginConversion");
    return 1;
}

extern "C" __declspec(dllexport) int ENC_EndConversion(ZoInstance)
{
    plugintrace::Note(L"ENC_EndConversion");
    return 1;
}

#ifndef TESTENC_MISSING
// Accepts a block without reading it. Under TESTENC_MISSING the export doesn't exist, so looking
// it up by name fails.
extern "C" __declspec(dllexport) int ENC_EncodeBlock(ZoInstance, const void*, uint32_t)
{
    plugintrace::Note(L"ENC_EncodeBlock");
    return 1;
}
#endif
