// Test plug-ins note what happens to them in the process environment variable
// CODECHOST_TEST_TRACE as "<file title>:<event>;" so a test can see which DLLs were loaded
// and which exports were called.
#pragma once

#include <windows.h>
#include <wchar.h>

namespace plugintrace {

inline HMODULE& OwnModule()
{
    static HMODULE module = nullptr;
    return module;
}

inline void Note(const wchar_t* event)
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(OwnModule(), path, MAX_PATH);
    const wchar_t* title = wcsrchr(path, L'\\');
    title = title ? title + 1 : path;
    wchar_t entry[MAX_PATH + 64];
    lstrcpynW(entry, title, MAX_PATH);
    wchar_t* dot = wcsrchr(entry, L'.');
    if (dot)
        *dot = 0;
    wcsncat(entry, L":", 2);
    wcsncat(entry, event, 40);
    wcsncat(entry, L";", 2);

    const DWORD cap = 32768;
    static wchar_t trace[cap];
    DWORD len = GetEnvironmentVariableW(L"CODECHOST_TEST_TRACE", trace, cap);
    if (len >= cap)
        len = 0;
    trace[len] = 0;
    if (len + wcslen(entry) + 1 < cap)
        wcscat(trace, entry);
    SetEnvironmentVariableW(L"CODECHOST_TEST_TRACE", trace);
}

inline BOOL OnDllMain(HINSTANCE instance, DWORD reason)
{
    if (reason == DLL_PROCESS_ATTACH) {
        OwnModule() = instance;
        DisableThreadLibraryCalls(instance);
        Note(L"attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        Note(L"detach");
    }
    return TRUE;
}

}  // namespace plugintrace
