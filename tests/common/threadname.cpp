/*
 * Looks GetThreadDescription up at run time instead of linking to it, so the tests also load on a
 * Windows that does not export it.
 */
#include "tests/common/threadname.h"

bool ReadThreadDescription(HANDLE thread, std::wstring& name)
{
    typedef HRESULT(WINAPI * getFn)(HANDLE, PWSTR*);
    for (const wchar_t* dll : {L"KernelBase.dll", L"kernel32.dll"}) {
        HMODULE module = GetModuleHandleW(dll);
        FARPROC proc = module ? GetProcAddress(module, "GetThreadDescription") : nullptr;
        if (!proc)
            continue;
        PWSTR text = nullptr;
        if (FAILED(reinterpret_cast<getFn>(reinterpret_cast<void*>(proc))(thread, &text)))
            return false;
        name = text ? text : L"";
        // The system call allocated the text for the caller, who frees it once copied.
        LocalFree(text);
        return true;
    }
    return false;
}
