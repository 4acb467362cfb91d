// The registry script runner on scripts of its own, under a private HKCU key.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "automation/registrar.h"
#include "tests/common/testpaths.h"

namespace {

class RegistrarTest : public ::testing::Test
{
protected:
    void SetUp() override { base = L"Software\\vQNScriptingTests\\" + UniqueName(L"registrar"); }
    void TearDown() override
    {
        // The results are ignored, since a test may have written nothing or the first call may
        // already have removed the key.
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());
    }

    // The script with BASE replaced by the test's key.
    std::wstring Script(std::wstring text) const
    {
        // The search restarts at the beginning after each replacement, so it ends only as long as
        // base does not itself contain the text BASE.
        for (size_t p; (p = text.find(L"BASE")) != std::wstring::npos;)
            text.replace(p, 4, base);
        return text;
    }
    // The sub path starts with a backslash, or is empty for the test's own key.
    bool Exists(const std::wstring& sub) const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (base + sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    std::wstring Str(const std::wstring& sub, const wchar_t* name = nullptr) const
    {
        wchar_t buf[512];
        DWORD size = sizeof buf;
        // A null name reads the key's default value. A value of another type, or one too long for
        // the buffer, also comes back as "<missing>", which differs from an empty string.
        if (RegGetValueW(HKEY_CURRENT_USER, (base + sub).c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size))
            return L"<missing>";
        return buf;
    }
    DWORD Dword(const std::wstring& sub, const wchar_t* name) const
    {
        // The start value is what a caller gets for a missing value or one of another type; the
        // unregister test relies on that.
        DWORD v = 0xdeadbeef, size = sizeof v;
        RegGetValueW(HKEY_CURRENT_USER, (base + sub).c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &size);
        return v;
    }

    std::wstring base;
};

// One script covers the syntax: a text after a key name sets its default value, val sets a named
// one, a doubled quote or percent sign stands for a single one, and the three prefixes change how
// a key is treated.
const wchar_t kScript[] = LR"(
HKCU
{
    NoRemove 'BASE'
    {
        Plain = s 'It''s %MODULE%, 100%%'
        {
            val Number = d '42'
            val Hex = d '0x10'
            val Text = s '%UNKNOWN%'
            Child
        }
        ForceRemove {01234567-89AB-CDEF-0123-456789ABCDEF} = s 'Guid key'
        {
            'Quoted name' = s ''
        }
        Delete Stale
    }
}
)";

TEST_F(RegistrarTest, RegisterWritesKeysValuesAndReplacements)
{
    // A replacement is taken as it is: its quotes and percent signs are text.
    ASSERT_EQ(XRegistrar::Run(Script(kScript), true, {{L"MODULE", L"C:\\Bob's 100%MODULE%\\y.dll"}}), S_OK);
    // The doubled quote became one, %MODULE% was replaced once, the %MODULE% inside the
    // replacement was left alone, and 100%% became 100%.
    EXPECT_EQ(Str(L"\\Plain"), L"It's C:\\Bob's 100%MODULE%\\y.dll, 100%");
    EXPECT_EQ(Dword(L"\\Plain", L"Number"), 42u);
    EXPECT_EQ(Dword(L"\\Plain", L"Hex"), 16u);
    // A name without a replacement stays in the text, percent signs included, and the run still
    // succeeds.
    EXPECT_EQ(Str(L"\\Plain", L"Text"), L"%UNKNOWN%");
    EXPECT_TRUE(Exists(L"\\Plain\\Child"));
    EXPECT_EQ(Str(L"\\{01234567-89AB-CDEF-0123-456789ABCDEF}"), L"Guid key");
    EXPECT_EQ(Str(L"\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Quoted name"), L"");
}

TEST_F(RegistrarTest, ForceRemoveAndDeleteClearOldContent)
{
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, base + L"\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Old"));
    // The nested key makes Delete prove that it removes a whole tree, not just an empty key.
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, base + L"\\Stale\\Deep"));
    ASSERT_EQ(XRegistrar::Run(Script(kScript), true, {}), S_OK);
    EXPECT_FALSE(Exists(L"\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Old"));
    // The key was made anew after its old content was removed.
    EXPECT_TRUE(Exists(L"\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\Quoted name"));
    EXPECT_FALSE(Exists(L"\\Stale"));
}

TEST_F(RegistrarTest, UnregisterRemovesOwnKeysKeepsNoRemoveAndForeignKeys)
{
    ASSERT_EQ(XRegistrar::Run(Script(kScript), true, {}), S_OK);
    // A sub-key the script does not know, so Plain cannot be removed whole and only the script's
    // own values and keys may go.
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, base + L"\\Plain\\Foreign"));
    ASSERT_EQ(XRegistrar::Run(Script(kScript), false, {}), S_OK);
    EXPECT_TRUE(Exists(L"")) << "NoRemove key stays";
    EXPECT_FALSE(Exists(L"\\{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    EXPECT_FALSE(Exists(L"\\Plain\\Child"));
    EXPECT_TRUE(Exists(L"\\Plain\\Foreign")) << "a key with other sub-keys stays";
    EXPECT_EQ(Dword(L"\\Plain", L"Number"), 0xdeadbeefu) << "its values of the script are gone";
    // Unregistering again finds nothing and succeeds.
    EXPECT_EQ(XRegistrar::Run(Script(kScript), false, {}), S_OK);
}

TEST_F(RegistrarTest, ScriptsThatDoNotParseWriteNothing)
{
    // In rows such as the one with type x, the BASE key is opened before the bad token. That the
    // key does not exist afterwards shows that the script is parsed to its end before anything is
    // written.
    const wchar_t* bad[] = {
        L"HKCU { 'BASE' { A = s 'unterminated } }",
        L"HKCU { 'BASE' { A = x 'type' } }",
        L"HKCU { 'BASE' { A = d 'notanumber' } }",
        L"HKXX { 'BASE' }",
        L"HKCU { 'BASE' { A ",
        L"HKCU { val A = s 'root value' }",
        L"HKCU { 'BASE' { = s 'no name' } }",
    };
    for (const wchar_t* text : bad) {
        EXPECT_EQ(XRegistrar::Run(Script(text), true, {}), E_INVALIDARG) << text;
        EXPECT_FALSE(Exists(L"")) << text;
    }
    EXPECT_EQ(XRegistrar::Run(L"", true, {}), S_OK) << "an empty script does nothing";
}

TEST_F(RegistrarTest, ResourceNotFound)
{
    // The test program is searched for script 999; any failure code will do.
    HRESULT hr = XRegistrar::RunResource(GetModuleHandleW(nullptr), 999, true, {});
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
}

} // namespace
