/*
 * Loads the component's DLL from its file path and creates objects through its exported class
 * factory function, without a registry lookup. SetUp fills the module handle and the four export
 * pointers, Create goes through one of them, and TearDown unloads the DLL, so objects a test made
 * must be released before it ends.
 */
#include "tests/common/component.h"

#include "tests/common/testpaths.h"

const ClassInfo kClasses[5] = {
    {&CLSID_Converter, &IID_IConverter, L"Converter"},
    {&CLSID_WaveSettings, &IID_IWaveSettings, L"WaveSettings"},
    {&CLSID_Mp3Settings, &IID_IMp3Settings, L"Mp3Settings"},
    {&CLSID_OggSettings, &IID_IOggSettings, L"OggSettings"},
    {&CLSID_WMASettings, &IID_IWMASettings, L"WMASettings"},
};

void ComponentTest::SetUp()
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    module = LoadLibraryW(ComponentPath().c_str());
    ASSERT_NE(module, nullptr) << "cannot load the component, error " << GetLastError();
    canUnloadNow = reinterpret_cast<decltype(canUnloadNow)>(GetProcAddress(module, "DllCanUnloadNow"));
    getClassObject = reinterpret_cast<decltype(getClassObject)>(GetProcAddress(module, "DllGetClassObject"));
    registerServer = reinterpret_cast<decltype(registerServer)>(GetProcAddress(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<decltype(unregisterServer)>(GetProcAddress(module, "DllUnregisterServer"));
    ASSERT_TRUE(canUnloadNow && getClassObject && registerServer && unregisterServer);
}

void ComponentTest::TearDown()
{
    // TearDown runs even when an assertion stopped SetUp, so the module may still be null.
    if (module)
        FreeLibrary(module);
    CoUninitialize();
}

HRESULT ComponentTest::Create(REFCLSID clsid, REFIID riid, void** ppv)
{
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    // The factory is released whether or not the object was created.
    factory->Release();
    return hr;
}
