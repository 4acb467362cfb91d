// The module's resources: registry scripts, type library, dialog, string, version block, manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/common/testpaths.h"

namespace {

// Lookups name one exact English, so a resource stored only under the other one is not found.
const WORD kUS = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const WORD kUK = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK);

class ResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loaded as data, so none of the component's code runs and its imports are not resolved.
        module = LoadLibraryExW(ComponentPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }

    // Returns a copy of the raw bytes, or an empty string when there is no such resource in that
    // language.
    std::string Bytes(const wchar_t* type, WORD id, WORD lang)
    {
        HRSRC res = FindResourceExW(module, type, MAKEINTRESOURCEW(id), lang);
        if (!res)
            return std::string();
        HGLOBAL mem = LoadResource(module, res);
        // The length is given explicitly because binary resources contain zero bytes, at which a
        // plain C string would end.
        return std::string(static_cast<const char*>(LockResource(mem)), SizeofResource(module, res));
    }

    HMODULE module = nullptr;
};

TEST_F(ResourcesTest, EachResourceInItsLanguage)
{
    struct Row
    {
        const wchar_t* type;
        WORD id;
        WORD lang;
        const char* contains;
    };
    // The scripts and the manifest are searched as narrow text. The dialog row has an empty text,
    // which is found in any data, so there only the check for non-empty bytes counts.
    const Row rows[] = {
        {L"REGISTRY", 101, kUS, "VQNScripting.Converter.1 = s 'Converter Class'"},
        {L"REGISTRY", 102, kUK, "VQNScripting.WaveSettings.1 = s 'WaveSettings Class'"},
        {L"REGISTRY", 103, kUK, "VQNScripting.Mp3Settings.1 = s 'Mp3Settings Class'"},
        {L"REGISTRY", 105, kUS, "VQNScripting.OggSettings.1 = s 'OggSettings Class'"},
        {L"REGISTRY", 107, kUS, "VQNScripting.WMASettings.1 = s 'WMASettings Class'"},
        {L"TYPELIB", 1, kUK, "MSFT"},
        {RT_DIALOG, 201, kUK, ""},
        {RT_MANIFEST, 2, kUS, "Microsoft.Windows.Common-Controls"},
    };
    for (const Row& r : rows) {
        std::string data = Bytes(r.type, r.id, r.lang);
        EXPECT_FALSE(data.empty()) << r.id;
        EXPECT_NE(data.find(r.contains), std::string::npos) << r.id;
    }
    const std::string manifest = Bytes(RT_MANIFEST, 2, kUS);
    // Finding the manifest is not enough; these settings decide which common controls are used and
    // whether elevation is asked for.
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
    // Strings live in blocks of 16: string 100 is the fifth of block 7.
    EXPECT_FALSE(Bytes(RT_STRING, 100 / 16 + 1, kUS).empty());
    wchar_t name[64] = {};
    // LoadStringW returns the length without the terminating zero, and vQNScripting has 12
    // characters.
    EXPECT_EQ(LoadStringW(module, 100, name, 64), 12);
    EXPECT_STREQ(name, L"vQNScripting");
}

TEST_F(ResourcesTest, VersionBlock)
{
    const std::wstring path = ComponentPath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // The pointers VerQueryValueW returns point into this block, so it must live until the last
    // check.
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, &block[0]));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // MAKELONG takes the low word first: 2023 is the high word and 12 the low one. With 22 and 0
    // in the second pair this reads 2023.12.22.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(12, 2023));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 22));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(12, 2023));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 22));
    struct Row
    {
        const wchar_t* name;
        const wchar_t* value;
    };
    const Row rows[] = {
        {L"FileVersion", L"2023.12.22.0"},      {L"ProductVersion", L"2023.12.22.0"},
        {L"FileDescription", L"vQNScripting Module"}, {L"InternalName", L"vQNScripting"},
        {L"OriginalFilename", L"vQNScripting.DLL"},   {L"CompanyName", L"Mirelant"},
        {L"ProductName", L"Sonvera"},
    };
    for (const Row& r : rows) {
        wchar_t* value = nullptr;
        // The block is named by language and code page in hexadecimal: 0409 is English (United
        // States) and 04b0 is 1200, Unicode.
        std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + r.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &len)) << r.name;
        EXPECT_STREQ(value, r.value) << r.name;
    }
    // The queries above do not tell under which language the resource itself is stored, so it is
    // looked up once more by language.
    HRSRC version = FindResourceExW(module, RT_VERSION, MAKEINTRESOURCEW(1), kUS);
    EXPECT_NE(version, nullptr) << "the version block is English (United States)";
}

} // namespace
