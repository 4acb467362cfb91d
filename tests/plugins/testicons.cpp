// The test resource DLL holds resources only (testicons.rc); this unit gives the linker a module to build.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
