// The "Wave" encoder: writes PCM as a RIFF WAVE file. Settings text: "-bits=16" or "-bits=24"
// converts integer PCM between 16 and 24 bits; anything else keeps the source's sample size.
#include "automation/codecplugin.h"

#include <new>
#include <string.h>

namespace {

const int kComboId = 1101;
const int kLabelId = 1102;
const wchar_t* const kChoices[] = {L"As source", L"16 bit", L"24 bit"};
// Stands in step with kChoices; ChoiceOf and the combo position index both, so entry 1 is "16 bit"
// and "-bits=16".
const wchar_t* const kSettings[] = {L"", L"-bits=16", L"-bits=24"};

HMODULE g_module = nullptr;

// State behind one ZoInstance, from ENC_Create to ENC_Destroy. An open file marks a running
// conversion: ENC_BeginConversion refuses a second one, and ENC_EncodeBlock and ENC_EndConversion
// refuse to run without it.
struct Encoder {
    HWND label = nullptr;
    HWND combo = nullptr;
    wchar_t settings[32] = L"";
    HANDLE file = INVALID_HANDLE_VALUE;
    ZoAudioFormat format = {};
    uint16_t outBits = 0;
    // Bytes of output samples, counted after conversion and without the header. 64 bits wide, so
    // the limit check in ENC_EncodeBlock can add without wrapping.
    uint64_t dataBytes = 0;
    // First bytes of a sample cut off at the end of a block. Used just when converting, where a
    // sample has 2 or 3 bytes.
    uint8_t carry[8] = {};
    uint32_t carried = 0;
};

Encoder* FromInstance(ZoInstance instance)
{
    return reinterpret_cast<Encoder*>(instance);
}

int ChoiceOf(const wchar_t* settings)
{
    // Finds the option anywhere in the text, 16 before 24 when both occur; null counts as no
    // option.
    if (settings && wcsstr(settings, L"-bits=16"))
        return 1;
    if (settings && wcsstr(settings, L"-bits=24"))
        return 2;
    return 0;
}

bool WriteAll(HANDLE file, const void* data, DWORD bytes)
{
    DWORD written = 0;
    return WriteFile(file, data, bytes, &written, nullptr) && written == bytes;
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Writes the 44-byte header at the start of the file, whatever the current position.
// ENC_BeginConversion calls it with dataBytes 0 to reserve the space, ENC_EndConversion again with
// the final count. It leaves the position at 44, where the samples begin.
bool WriteHeader(Encoder* e)
{
    uint8_t h[44];
    // Built from outBits, not the source's size: stereo at 44100 Hz written with 24 bits has
    // blocks of 2 * 3 = 6 bytes and 264600 bytes a second.
    const uint16_t blockAlign = static_cast<uint16_t>(e->format.channels * (e->outBits / 8));
    const uint32_t data = static_cast<uint32_t>(e->dataBytes);
    memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + data + (data & 1));  // the pad byte of an odd data chunk counts
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // PCM
    Put16(h + 22, e->format.channels);
    Put32(h + 24, e->format.sampleRate);
    Put32(h + 28, e->format.sampleRate * blockAlign);
    Put16(h + 32, blockAlign);
    Put16(h + 34, e->outBits);
    memcpy(h + 36, "data", 4);
    Put32(h + 40, data);
    SetFilePointer(e->file, 0, nullptr, FILE_BEGIN);
    return WriteAll(e->file, h, sizeof h);
}

// Converts whole samples of inBits to outBits (16 <-> 24) into out; returns the bytes made.
uint32_t Convert(const uint8_t* in, uint32_t samples, uint16_t inBits, uint16_t outBits, uint8_t* out)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        if (inBits == 16 && outBits == 24) {
            // The new low byte is zero, which scales by 256: 0x1234, stored 34 12, becomes 00 34
            // 12, or 0x123400.
            out[n++] = 0;
            out[n++] = in[i * 2];
            out[n++] = in[i * 2 + 1];
        } else {  // 24 -> 16 keeps the upper two bytes
            // Truncates without rounding: 0x123456, stored 56 34 12, becomes 34 12, or 0x1234.
            out[n++] = in[i * 3 + 1];
            out[n++] = in[i * 3 + 2];
        }
    }
    return n;
}

bool WriteSamples(Encoder* e, const uint8_t* data, uint32_t bytes)
{
    if (e->outBits == e->format.bitsPerSample)
        return WriteAll(e->file, data, bytes);
    const uint32_t inSize = e->format.bitsPerSample / 8;
    // Room for 4096 samples at the larger output size, 3 bytes; the loop cuts longer input into
    // pieces of that many samples.
    uint8_t out[4096 * 3];
    while (bytes >= inSize) {
        uint32_t samples = bytes / inSize;
        if (samples > 4096)
            samples = 4096;
        const uint32_t made = Convert(data, samples, e->format.bitsPerSample, e->outBits, out);
        if (!WriteAll(e->file, out, made))
            return false;
        data += samples * inSize;
        bytes -= samples * inSize;
    }
    return true;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) ZoInstance ENC_Create(const XLog*)
{
    return reinterpret_cast<ZoInstance>(new (std::nothrow) Encoder);
}

extern "C" __declspec(dllexport) void ENC_Destroy(ZoInstance instance)
{
    Encoder* e = FromInstance(instance);
    if (!e)
        return;
    if (e->label)
        DestroyWindow(e->label);
    if (e->combo)
        DestroyWindow(e->combo);
    // A conversion still open is closed without ENC_EndConversion's work, so its header keeps the
    // data size 0 from the start.
    if (e->file != INVALID_HANDLE_VALUE)
        CloseHandle(e->file);
    delete e;
}

extern "C" __declspec(dllexport) int ENC_Get(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record)
{
    if (!FromInstance(instance) || !name || !record)
        return 0;
    if (lstrcmpW(name, ZO_GET_EXTENSION) == 0) {
        record->text = L".wav";
        return 1;
    }
    return 0;
}

extern "C" __declspec(dllexport) int ENC_Set(ZoInstance, const wchar_t*, ZoCodecRecord*)
{
    return 0;
}

extern "C" __declspec(dllexport) int ENC_ShowConfigBit(ZoInstance instance, HWND parent, int x, int y,
                                                       const wchar_t* settings)
{
    Encoder* e = FromInstance(instance);
    if (!e || !parent)
        return 0;
    if (e->label)
        DestroyWindow(e->label);
    if (e->combo)
        DestroyWindow(e->combo);
    // Child controls do not take over their parent's font, so it is asked for and passed on below;
    // null means the system font and needs no message.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0));
    e->label = CreateWindowExW(0, L"STATIC", L"Bits per sample:", WS_CHILD | WS_VISIBLE, x, y + 4, 110, 20, parent,
                               reinterpret_cast<HMENU>(kLabelId), g_module, nullptr);
    e->combo = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                               x + 120, y, 140, 120, parent, reinterpret_cast<HMENU>(kComboId), g_module, nullptr);
    if (!e->combo)
        return 0;
    for (const wchar_t* choice : kChoices)
        SendMessageW(e->combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
    // The list is unsorted (no CBS_SORT), so positions equal the indices of kChoices.
    SendMessageW(e->combo, CB_SETCURSEL, ChoiceOf(settings), 0);
    if (font) {
        SendMessageW(e->label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SendMessageW(e->combo, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return 1;
}

extern "C" __declspec(dllexport) const wchar_t* ENC_RemoveConfigBit(ZoInstance instance, HWND)
{
    Encoder* e = FromInstance(instance);
    if (!e)
        return nullptr;
    if (e->combo) {
        LRESULT choice = SendMessageW(e->combo, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives CB_ERR, -1, without a selection; that must not index kSettings.
        if (choice < 0 || choice > 2)
            choice = 0;
        lstrcpynW(e->settings, kSettings[choice], 32);
        DestroyWindow(e->combo);
        e->combo = nullptr;
    }
    if (e->label) {
        DestroyWindow(e->label);
        e->label = nullptr;
    }
    // Points into the instance: gone after ENC_Destroy, and overwritten by the next removal of a
    // shown combo. Without a combo the previous text comes back.
    return e->settings;
}

extern "C" __declspec(dllexport) int ENC_BeginConversion(ZoInstance instance, const wchar_t* outputPath,
                                                         const ZoAudioFormat* format, const wchar_t* settings)
{
    Encoder* e = FromInstance(instance);
    if (!e || !outputPath || !format || e->file != INVALID_HANDLE_VALUE)
        return 0;
    if (format->channels == 0 || format->sampleRate == 0 || format->bitsPerSample % 8 != 0 ||
        format->bitsPerSample == 0)
        return 0;
    e->format = *format;
    e->outBits = format->bitsPerSample;
    const int choice = ChoiceOf(settings);
    // Other sizes, such as 8 or 32 bits, pass through unchanged even with a choice, since Convert
    // handles 16 and 24.
    if ((format->bitsPerSample == 16 || format->bitsPerSample == 24) && choice != 0)
        e->outBits = choice == 1 ? 16 : 24;
    e->dataBytes = 0;
    e->carried = 0;
    e->file = CreateFileW(outputPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (e->file == INVALID_HANDLE_VALUE)
        return 0;
    if (!WriteHeader(e)) {
        CloseHandle(e->file);
        e->file = INVALID_HANDLE_VALUE;
        DeleteFileW(outputPath);
        return 0;
    }
    return 1;
}

extern "C" __declspec(dllexport) int ENC_EncodeBlock(ZoInstance instance, const void* samples, uint32_t bytes)
{
    Encoder* e = FromInstance(instance);
    if (!e || e->file == INVALID_HANDLE_VALUE || (!samples && bytes))
        return 0;
    const uint8_t* data = static_cast<const uint8_t*>(samples);
    if (e->outBits == e->format.bitsPerSample) {
        if (e->dataBytes + bytes > 0xFFFFFFFFull - 36)
            return 0;  // beyond what RIFF can hold
        if (!WriteAll(e->file, data, bytes))
            return 0;
        e->dataBytes += bytes;
        return 1;
    }
    const uint32_t inSize = e->format.bitsPerSample / 8;
    // Counts the carried bytes as well: 24-bit blocks of 4 and 5 bytes give 4 / 3 = 1 sample with
    // 1 byte carried, then (1 + 5) / 3 = 2 samples.
    const uint64_t samplesIn = (static_cast<uint64_t>(e->carried) + bytes) / inSize;
    const uint64_t made = samplesIn * (e->outBits / 8);
    // Checked before carry or file is touched, so a refused block leaves both as they were.
    if (e->dataBytes + made > 0xFFFFFFFFull - 36)
        return 0;
    // A sample split across blocks is completed from the carry first.
    if (e->carried) {
        while (e->carried < inSize && e->carried < sizeof e->carry && bytes) {
            e->carry[e->carried++] = *data++;
            --bytes;
        }
        if (e->carried < inSize)
            return 1;
        if (!WriteSamples(e, e->carry, inSize))
            return 0;
        e->carried = 0;
    }
    const uint32_t whole = bytes / inSize * inSize;
    if (!WriteSamples(e, data, whole))
        return 0;
    for (uint32_t i = whole; i < bytes; ++i)
        e->carry[e->carried++] = data[i];
    e->dataBytes += made;
    return 1;
}

extern "C" __declspec(dllexport) int ENC_EndConversion(ZoInstance instance)
{
    Encoder* e = FromInstance(instance);
    if (!e || e->file == INVALID_HANDLE_VALUE)
        return 0;
    bool ok = true;
    // Must come before WriteHeader, which moves the file position to the front. The pad is not
    // counted in dataBytes: one mono 24-bit sample has data size 3, a pad byte and RIFF size 36 +
    // 3 + 1 = 40.
    if (e->dataBytes % 2) {  // RIFF chunks are padded to even sizes
        const uint8_t pad = 0;
        ok = WriteAll(e->file, &pad, 1);
    }
    // WriteHeader stands first in the expression so that it runs even after a failed pad; the file
    // is closed in either case.
    ok = WriteHeader(e) && ok;
    ok = CloseHandle(e->file) && ok;
    e->file = INVALID_HANDLE_VALUE;
    return ok ? 1 : 0;
}
