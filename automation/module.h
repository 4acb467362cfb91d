// The COM server module: its handle, lock count, type information and class table.
#pragma once

#include <windows.h>
#include <oaidl.h>

// The DLL's own handle, kept by DllMain (in a program that links the library statically, the
// module that holds this code).
HMODULE ModuleHandle();

// The lock count: live objects and LockServer locks.
void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();

// The type information of one of the module's interfaces, loaded from TYPELIB 1 of this module and
// cached; the caller releases the pointer it gets.
HRESULT ModuleGetTypeInfo(REFIID iid, ITypeInfo** info);

// Releases the cached type information (module termination).
void ModuleTerm();

// Registration of the type library and the class scripts, and the reverse.
HRESULT ModuleRegisterServer();
HRESULT ModuleUnregisterServer();

extern "C" {
HRESULT __stdcall DllCanUnloadNow();
HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv);
HRESULT __stdcall DllRegisterServer();
HRESULT __stdcall DllUnregisterServer();
}
