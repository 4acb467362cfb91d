// The COM server module: DllMain, the four exports, the class table and its class factory.
#include "automation/module.h"

#include <string>

#include "automation/comobject.h"
#include "automation/converter.h"
#include "automation/registrar.h"
#include "automation/resource.h"
#include "automation/settings.h"
#include "automation/vQNScripting.h"

namespace {

HMODULE g_module = nullptr;
// Counts live objects, factory references and LockServer locks together. It is changed only
// through interlocked calls, as clients may act on several threads.
LONG g_lockCount = 0;

using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// The standard class factory of one class-table entry; cached in the table, it keeps the module
// locked while a client holds it.
class XClassFactory : public IClassFactory
{
public:
    explicit XClassFactory(Creator create) : m_create(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override
    {
        ModuleLock();
        // The factory sits in a static table and is never deleted, so it keeps no count of its
        // own; the fixed 2 here and 1 in Release only say that it is still alive.
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        ModuleUnlock();
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        return m_create(outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        // Calls must come in pairs, because an unlock without its lock would lower the count that
        // live objects rely on.
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

private:
    Creator m_create;
};

// One row per creatable class. DllGetClassObject, RunScripts and DllMain walk the table, so a new
// class needs a row here and a registry script; its interface also needs an entry in g_typeInfos.
struct ClassEntry
{
    const CLSID* clsid;
    UINT registryScript;
    XClassFactory factory;
    void (*classInit)();
};

void NoClassInit() {}

ClassEntry g_classTable[] = {
    {&CLSID_Converter, IDR_CONVERTER, XClassFactory(&CConverter::CreateInstance), &NoClassInit},
    {&CLSID_WaveSettings, IDR_WAVESETTINGS, XClassFactory(&CWaveSettings::CreateInstance), &NoClassInit},
    {&CLSID_Mp3Settings, IDR_MP3SETTINGS, XClassFactory(&CMp3Settings::CreateInstance), &NoClassInit},
    {&CLSID_OggSettings, IDR_OGGSETTINGS, XClassFactory(&COggSettings::CreateInstance), &NoClassInit},
    {&CLSID_WMASettings, IDR_WMASETTINGS, XClassFactory(&CWMASettings::CreateInstance), &NoClassInit},
};

// Type information cache: the library and one entry per interface, loaded on first use.
SRWLOCK g_typeLock = SRWLOCK_INIT;
// Guarded by g_typeLock, like the info members of the entries below. The iid pointers do not
// change and are compared without the lock.
ITypeLib* g_typeLib = nullptr;
struct TypeInfoEntry
{
    const IID* iid;
    ITypeInfo* info;
};
TypeInfoEntry g_typeInfos[] = {
    {&IID_IConverter, nullptr},   {&IID_IWaveSettings, nullptr}, {&IID_IMp3Settings, nullptr},
    {&IID_IOggSettings, nullptr}, {&IID_IWMASettings, nullptr},
};

std::wstring ModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(ModuleHandle(), &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        // A result equal to the buffer size means that the path was cut off. A path of 300
        // characters fills the first 260, and the second call, with 520, returns 300.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Called under the type-information lock, so nothing may escape it.
HRESULT LoadOwnTypeLib(ITypeLib** lib) noexcept
{
    return ComCall([&]() -> HRESULT {
        std::wstring path = ModulePath();
        if (path.empty())
            return HRESULT_FROM_WIN32(GetLastError());
        // REGKIND_NONE loads the library without registering it, so merely asking for type
        // information leaves the registry alone.
        return LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib);
    });
}

HRESULT RunScripts(bool doRegister)
{
    std::wstring path = ModulePath();
    if (path.empty())
        return HRESULT_FROM_WIN32(GetLastError());
    // The scripts receive the DLL's current path under the name MODULE, so they need no fixed
    // location.
    XRegistrar::Replacements repl = {{L"MODULE", path}};
    for (ClassEntry& e : g_classTable) {
        HRESULT hr = XRegistrar::RunResource(ModuleHandle(), e.registryScript, doRegister, repl);
        // The first failure ends the run; scripts that have already been carried out are not
        // rolled back.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace

HMODULE ModuleHandle()
{
    if (!g_module) {
        HMODULE self = nullptr;
        // The address of this function identifies the module that contains it. The reference count
        // is left unchanged, so the handle must not be freed.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&ModuleHandle), &self);
        return self;
    }
    return g_module;
}

void ModuleLock()
{
    InterlockedIncrement(&g_lockCount);
}

void ModuleUnlock()
{
    InterlockedDecrement(&g_lockCount);
}

LONG ModuleLockCount()
{
    return g_lockCount;
}

HRESULT ModuleGetTypeInfo(REFIID iid, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    for (TypeInfoEntry& e : g_typeInfos) {
        if (!IsEqualIID(*e.iid, iid))
            continue;
        AcquireSRWLockShared(&g_typeLock);
        ITypeInfo* cached = e.info;
        // The caller's reference is taken while the lock is held; otherwise ModuleTerm could
        // release the object in between.
        if (cached)
            cached->AddRef();
        ReleaseSRWLockShared(&g_typeLock);
        if (cached) {
            *info = cached;
            return S_OK;
        }
        AcquireSRWLockExclusive(&g_typeLock);
        HRESULT hr = S_OK;
        if (!g_typeLib)
            hr = LoadOwnTypeLib(&g_typeLib);
        // Tested again because another thread may have filled the entry between the release of the
        // shared lock and this one. After a failure the entry stays null, and the next call tries
        // again.
        if (SUCCEEDED(hr) && !e.info)
            hr = g_typeLib->GetTypeInfoOfGuid(iid, &e.info);
        if (SUCCEEDED(hr)) {
            // The cache keeps the first reference and the caller gets this second one.
            e.info->AddRef();
            *info = e.info;
        }
        ReleaseSRWLockExclusive(&g_typeLock);
        return hr;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

void ModuleTerm()
{
    AcquireSRWLockExclusive(&g_typeLock);
    for (TypeInfoEntry& e : g_typeInfos) {
        if (e.info)
            e.info->Release();
        // Cleared pointers let a later ModuleGetTypeInfo load afresh instead of returning released
        // objects.
        e.info = nullptr;
    }
    if (g_typeLib)
        g_typeLib->Release();
    g_typeLib = nullptr;
    ReleaseSRWLockExclusive(&g_typeLock);
}

HRESULT ModuleRegisterServer()
{
    return ComCall([]() -> HRESULT {
        std::wstring path = ModulePath();
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadOwnTypeLib(&lib);
        if (FAILED(hr))
            return hr;
        // The path cannot be empty here, as LoadOwnTypeLib would have failed first. The type
        // library is registered before the class scripts run.
        hr = RegisterTypeLib(lib, &path[0], nullptr);
        lib->Release();
        if (FAILED(hr))
            return hr;
        return RunScripts(true);
    });
}

HRESULT ModuleUnregisterServer()
{
    return ComCall([]() -> HRESULT {
        // The reverse of registration: class scripts first, then the type library.
        HRESULT hr = RunScripts(false);
        if (FAILED(hr))
            return hr;
        ITypeLib* lib = nullptr;
        hr = LoadOwnTypeLib(&lib);
        if (FAILED(hr))
            return hr;
        TLIBATTR* attr = nullptr;
        // Identifier, version, locale and system kind come from the module's own library, so the
        // entry removed is the one that registration made.
        hr = lib->GetLibAttr(&attr);
        if (SUCCEEDED(hr)) {
            // A library that is not registered (any more) counts as done.
            BSTR registered = nullptr;
            if (SUCCEEDED(QueryPathOfRegTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                                &registered))) {
                SysFreeString(registered);
                hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                       attr->syskind);
            }
            lib->ReleaseTLibAttr(attr);
        }
        lib->Release();
        return hr;
    });
}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // Set before the reason is examined, so ModuleHandle has its answer from the first call on.
    g_module = instance;
    if (reason == DLL_PROCESS_ATTACH) {
        for (ClassEntry& e : g_classTable)
            e.classInit();
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // At process exit other DLLs may be gone already: release COM pointers only on FreeLibrary.
        if (!reserved)
            ModuleTerm();
    }
    return TRUE;
}

HRESULT __stdcall DllCanUnloadNow()
{
    // Only a count of zero permits unloading; a held factory reference is enough to prevent it.
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (ClassEntry& e : g_classTable) {
        // QueryInterface takes the reference and so locks the module; an interface the factory
        // lacks gives E_NOINTERFACE and a null pointer.
        if (IsEqualCLSID(*e.clsid, clsid))
            return e.factory.QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT __stdcall DllRegisterServer()
{
    return ModuleRegisterServer();
}

HRESULT __stdcall DllUnregisterServer()
{
    return ModuleUnregisterServer();
}

} // extern "C"
