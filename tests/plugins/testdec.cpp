// Test decoder plug-in. Variants:
//   TESTDEC_FLAC  declares .flac and .IGNORE.wav, ends its list with a null extension, and
//                 declares the stream key FLACSTREAM
//   TESTDEC_MPEG  declares .mp3 and .mp2 under one description, ends its list with 0
#include "automation/codecplugin.h"
#include "tests/plugins/plugintrace.h"

#include <new>

namespace {

// One row of a list that the host reads by number; a null extension marks a row that doesn't
// count.
struct Entry {
    const wchar_t* extension;
    const wchar_t* description;
};

#if defined(TESTDEC_FLAC)
const Entry kDecodes[] = {{L".flac", L"FLAC Audio"}, {L".IGNORE.wav", L"Wave Audio"}};
const Entry kStreaming[] = {{L"FLACSTREAM", L"FLAC Stream"}};
// Chooses how Answer reports the end of a list: true gives success with a null text, false gives a
// plain 0.
const bool kNullEnds = true;
#elif defined(TESTDEC_MPEG)
const Entry kDecodes[] = {{L".mp3", L"MPEG Audio"}, {L".mp2", L"MPEG Audio"}};
// An array can't have zero length, so the empty list holds one null row, which Answer takes for
// the end already at number 0.
const Entry kStreaming[] = {{nullptr, nullptr}};
const bool kNullEnds = false;
#else
#error choose a decoder variant
#endif

struct Decoder {
    void* parameter = nullptr;
    bool open = false;
};

Decoder* FromInstance(ZoInstance instance)
{
    return reinterpret_cast<Decoder*>(instance);
}

// N is deduced from the table, so a row can be added without changing a count. With TESTDEC_FLAC,
// numbers 0 and 1 of kDecodes give .flac and .IGNORE.wav, and 2 gives 1 with a null text. With
// TESTDEC_MPEG, number 2 gives 0 and leaves the record as it was.
template <size_t N> int Answer(const Entry (&table)[N], ZoCodecRecord* record)
{
    if (record->number < N && table[record->number].extension) {
        record->text = table[record->number].extension;
        record->description = table[record->number].description;
        return 1;
    }
    if (kNullEnds) {
        record->text = nullptr;
        return 1;
    }
    return 0;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    return plugintrace::OnDllMain(instance, reason);
}

// The nothrow form turns a failed allocation into the result 0, so that no exception crosses the C
// interface.
extern "C" __declspec(dllexport) ZoInstance Create(void* parameter)
{
    plugintrace::Note(L"Create");
    Decoder* decoder = new (std::nothrow) Decoder;
    if (!decoder)
        return 0;
    decoder->parameter = parameter;
    return reinterpret_cast<ZoInstance>(decoder);
}

extern "C" __declspec(dllexport) void Destroy(ZoInstance instance)
{
    plugintrace::Note(L"Destroy");
    delete FromInstance(instance);
}

// Leaves no note in the trace, unlike Create or Set. Names are compared with case, and an unknown
// one gives 0 with the record untouched.
extern "C" __declspec(dllexport) int Get(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record)
{
    if (!FromInstance(instance) || !name || !record)
        return 0;
    if (lstrcmpW(name, ZO_GET_DECODES) == 0)
        return Answer(kDecodes, record);
    if (lstrcmpW(name, ZO_GET_STREAMING_DECODES) == 0)
        return Answer(kStreaming, record);
    if (lstrcmpW(name, L"Parameter") == 0) {  // tests: the create parameter
        record->value = reinterpret_cast<uint64_t>(FromInstance(instance)->parameter);
        return 1;
    }
    return 0;
}

extern "C" __declspec(dllexport) int Set(ZoInstance instance, const wchar_t*, ZoCodecRecord*)
{
    plugintrace::Note(L"Set");
    return FromInstance(instance) != nullptr;
}

// The path is only checked for null and no file is touched, so a path to nothing opens too. The
// flag set here is what lets DecodeBlock deliver.
extern "C" __declspec(dllexport) int Open(ZoInstance instance, const wchar_t* path)
{
    Decoder* decoder = FromInstance(instance);
    if (!decoder || !path)
        return 0;
    decoder->open = true;
    return 1;
}

// Succeeds also when nothing was open.
extern "C" __declspec(dllexport) int Close(ZoInstance instance)
{
    Decoder* decoder = FromInstance(instance);
    if (!decoder)
        return 0;
    decoder->open = false;
    return 1;
}

// Silence: zeroed bytes while open.
extern "C" __declspec(dllexport) int DecodeBlock(ZoInstance instance, void* buffer, uint32_t bytes)
{
    // Noted ahead of the checks, so a refused call shows up in the trace as well.
    plugintrace::Note(L"DecodeBlock");
    Decoder* decoder = FromInstance(instance);
    if (!decoder || !decoder->open || !buffer)
        return 0;
    ZeroMemory(buffer, bytes);
    // The whole request is always met, so the silence has no end of its own; the caller must
    // decide when to stop.
    return static_cast<int>(bytes);
}

extern "C" __declspec(dllexport) int SetPosition(ZoInstance instance, uint64_t)
{
    plugintrace::Note(L"SetPosition");
    return FromInstance(instance) != nullptr;
}

// Checks its arguments and reports success without changing any file.
extern "C" __declspec(dllexport) int DeleteATag(ZoInstance instance, const wchar_t* name)
{
    plugintrace::Note(L"DeleteATag");
    return FromInstance(instance) != nullptr && name != nullptr;
}
