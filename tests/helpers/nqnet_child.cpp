// Child program of the Winsock start-up tests: loads nqnet_dll.dll (beside it), uses the network
// through it, leaves a thread waiting in select and returns from main without freeing the DLL, so the
// DLL is detached by the process's exit. Exit code 0 when the DLL worked, 1 when it did not.
#include <windows.h>

#include <string>

namespace {

std::wstring OwnFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return text.substr(0, text.find_last_of(L'\\') + 1);
}

} // namespace

int main()
{
    HMODULE dll = LoadLibraryW((OwnFolder() + L"nqnet_dll.dll").c_str());
    if (!dll)
        return 1;
    auto useNetwork = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "UseNetwork")));
    auto startWait = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "StartEndlessWait")));
    if (!useNetwork || !startWait || useNetwork() <= 0 || !startWait())
        return 1;
    return 0;
}
