/*
 * Builds a throwaway folder tree for a test, runs a copy of the component from it, and offers
 * helpers for byte files, UTF-16 text and late-bound COM calls. SetUp creates the folders and
 * points TMP and TEMP into them; Install then copies the DLL and optional programs, loads that
 * copy and creates the converter. TearDown releases the object, unloads the DLL, resets the
 * environment and deletes the folders, in that order.
 */
#include "tests/common/converter_fixture.h"

#include "tests/common/testpaths.h"
#include "xtoolkit/xfilesystem.h"

namespace {

std::wstring GetEnv(const wchar_t* name)
{
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    // A result of 4096 or more is the size needed, not a length, so an overlong value reads as
    // empty, just like an unset one.
    return n && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

void RestoreEnv(const wchar_t* name, const std::wstring& value)
{
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

} // namespace


bool WriteBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // An empty string skips the write, as CREATE_ALWAYS has already left an empty file; a short
    // write counts as failure.
    bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    CloseHandle(file);
    return ok;
}

bool FileExists(const std::wstring& path)
{
    // True for folders too.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Utf16(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::wstring FromUtf16(const std::string& bytes)
{
    // The division drops an odd last byte: 5 bytes give 2 characters.
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string U32(uint32_t value)
{
    std::string bytes;
    // Lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char(value >> (8 * i)));
    return bytes;
}

HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result)
{
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;
    // DISPPARAMS holds arguments last to first, so (a, b) is passed as b, a. The VARIANTs are
    // copied bitwise and not cleared here; what they own stays with the caller.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.data(), nullptr, UINT(reversed.size()), 0};
    DISPID named = DISPID_PROPERTYPUT;
    // A property put must name its new value DISPID_PROPERTYPUT. Named arguments come first in the
    // array, so after the reversal that is the caller's last argument.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep = {};
    UINT argErr = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &excep, &argErr);
}

void ConverterLayoutTest::SetUp()
{
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    wchar_t buffer[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, buffer);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    m_root = std::wstring(buffer, n) + UniqueName(L"convtest") + L"\\";
    layout = m_root + L"app\\";
    temp = m_root + L"temp\\";
    work = m_root + L"work\\";
    // The root comes first because CreateDirectoryW makes a single level.
    for (const std::wstring* folder : {&m_root, &layout, &temp, &work})
        ASSERT_TRUE(CreateDirectoryW(folder->c_str(), nullptr)) << GetLastError();
    m_oldTmp = GetEnv(L"TMP");
    m_oldTemp = GetEnv(L"TEMP");
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
}

void ConverterLayoutTest::TearDown()
{
    // The converter's code lives in the DLL, so it is released before the unload; the folder is
    // deleted last because a loaded DLL's file cannot be.
    if (converter)
        converter->Release();
    converter = nullptr;
    if (module)
        FreeLibrary(module);
    module = nullptr;
    CoUninitialize();
    RestoreEnv(L"TMP", m_oldTmp);
    RestoreEnv(L"TEMP", m_oldTemp);
    // These variables are removed, not put back to an earlier value.
    for (const std::wstring& name : m_env)
        SetEnvironmentVariableW(name.c_str(), nullptr);
    if (!m_root.empty())
        XFileSystem::DeleteTree(m_root.c_str(), true);
}

void ConverterLayoutTest::Install(const wchar_t* trakmill, const wchar_t* quillpeek)
{
    ASSERT_TRUE(CopyFileW(ComponentPath().c_str(), (layout + L"vQNScripting.dll").c_str(), FALSE));
    if (trakmill) {
        ASSERT_TRUE(CopyFileW(trakmill, (layout + L"Trakmill.exe").c_str(), FALSE)) << GetLastError();
    }
    if (quillpeek) {
        ASSERT_TRUE(CopyFileW(quillpeek, (layout + L"Quillpeek.exe").c_str(), FALSE)) << GetLastError();
    }
    module = LoadLibraryW((layout + L"vQNScripting.dll").c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto getClassObject =
        reinterpret_cast<HRESULT(__stdcall*)(REFCLSID, REFIID, LPVOID*)>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_Converter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    HRESULT hr = factory->CreateInstance(nullptr, IID_IConverter, reinterpret_cast<void**>(&converter));
    factory->Release();
    ASSERT_EQ(hr, S_OK);
}

std::wstring ConverterLayoutTest::Helper(const wchar_t* name)
{
    return TestExeFolder() + name;
}

std::wstring ConverterLayoutTest::StandIn(const wchar_t* name)
{
    return BinFolder() + name;
}

void ConverterLayoutTest::SetEnv(const wchar_t* name, const std::wstring& value)
{
    SetEnvironmentVariableW(name, value.c_str());
    m_env.push_back(name);
}

void ConverterLayoutTest::BreakTempFolder()
{
    // With TMP and TEMP naming a file, nothing can be created beneath them. TearDown still
    // restores the values saved in SetUp.
    const std::wstring file = work + L"not-a-folder";
    ASSERT_TRUE(WriteBytes(file, "x"));
    SetEnvironmentVariableW(L"TMP", file.c_str());
    SetEnvironmentVariableW(L"TEMP", file.c_str());
}

std::vector<std::wstring> ConverterLayoutTest::TempEntries() const
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((temp + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}
