// A converter object loaded from a copy of the component in a folder of its own, beside programs chosen
// by the test (installed as Trakmill.exe and Quillpeek.exe), with a private temporary folder (TMP and
// TEMP point into it) that receives every file the component makes.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/vQNScripting.h"
#include "tests/common/testpaths.h"

// Owned BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : m_b(text ? SysAllocString(text) : nullptr) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(m_b); }

    operator BSTR() const { return m_b; }
    // The slot for an out parameter; what it held is freed first.
    BSTR* Out()
    {
        SysFreeString(m_b);
        m_b = nullptr;
        return &m_b;
    }
    // The slot for an in/out parameter, holding what it holds.
    BSTR* InOut() { return &m_b; }
    std::wstring Str() const { return m_b ? std::wstring(m_b, SysStringLen(m_b)) : std::wstring(); }
    bool IsNull() const { return m_b == nullptr; }

private:
    BSTR m_b = nullptr;
};

// Whole files as bytes (ReadFileBytes reads them).
bool WriteBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
// UTF-16LE bytes of a text, and the text of UTF-16LE bytes.
std::string Utf16(const std::wstring& text);
std::wstring FromUtf16(const std::string& bytes);
// 32-bit little-endian bytes.
std::string U32(uint32_t value);

// Calls a member by name through IDispatch; args in declaration order.
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result);

class ConverterLayoutTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lays out the folder (the component, the given programs under the suite's names; null = none),
    // loads the copy and creates a converter into `converter`.
    void Install(const wchar_t* trakmill, const wchar_t* quillpeek);
    // The test helpers and the stand-ins of the build.
    static std::wstring Helper(const wchar_t* name);
    static std::wstring StandIn(const wchar_t* name);

    // Sets an environment variable that the component's child processes inherit; cleared at tear-down.
    void SetEnv(const wchar_t* name, const std::wstring& value);
    // Points TMP and TEMP at a plain file, so no temporary file can be created.
    void BreakTempFolder();
    // Names in the private temporary folder.
    std::vector<std::wstring> TempEntries() const;

    std::wstring layout;  // the component's folder, with a trailing backslash
    std::wstring temp;    // the private temporary folder, with a trailing backslash
    std::wstring work;    // a folder for the test's own files, with a trailing backslash
    HMODULE module = nullptr;
    IConverter* converter = nullptr;

private:
    std::wstring m_root;
    std::wstring m_oldTmp;
    std::wstring m_oldTemp;
    std::vector<std::wstring> m_env;
};
