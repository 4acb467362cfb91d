// Test DSP plug-in: Create and Destroy, and a gain that the host never calls.
#include "automation/codecplugin.h"
#include "tests/plugins/plugintrace.h"

#include <new>

namespace {
struct Dsp {
    const XLog* log = nullptr;
};
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    return plugintrace::OnDllMain(instance, reason);
}

extern "C" __declspec(dllexport) ZoInstance Create(const XLog* log)
{
    plugintrace::Note(L"Create");
    Dsp* dsp = new (std::nothrow) Dsp;
    if (!dsp)
        return 0;
    dsp->log = log;
    return reinterpret_cast<ZoInstance>(dsp);
}

extern "C" __declspec(dllexport) void Destroy(ZoInstance instance)
{
    plugintrace::Note(L"Destroy");
    delete reinterpret_cast<Dsp*>(instance);
}

// Halves 16-bit samples in place.
extern "C" __declspec(dllexport) int Process(ZoInstance instance, int16_t* samples, uint32_t count)
{
    if (!instance || !samples)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(samples[i] / 2);
    return 1;
}
