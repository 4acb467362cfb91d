/*
 * Checks the product key path, the root it lies under, and the rule by which WriteDefaultSettings
 * fills in four default values. The helpers turn a row of kDefaults into a key path and read,
 * write or delete that row's value under HKEY_CURRENT_USER. The ProductDefaults fixture records
 * the present state in SetUp and puts it back in TearDown, so its tests start without the four
 * values and may change them freely. The tests and the saved list address the rows by index, so
 * the order of the table matters.
 */
#include "automation/productreg.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kProduct[] = L"Software\\Mirelant\\Sonvera";

struct Value {
    const wchar_t* subKey;  // below the product key, without the leading backslash; empty for the key itself
    const wchar_t* name;
    DWORD expected;
};

// Tests use fixed positions: row 1 is the marker Mp3TagDefault, and rows 0 and 3 are the ones
// changed and deleted. The "(default)" in row 0 is a real sub-key of that name, not a key's
// unnamed value.
const Value kDefaults[] = {
    {L"Spindlecut\\Profiles\\(default)", L"AlbumArtFolderJPG", 1},
    {L"Tagging", L"Mp3TagDefault", 3},
    {L"Tagging", L"Mp3ID3v2UnicodeEncode", 1},
    {L"", L"vQNProfFreqConversion", 1},
};

// Keys that the defaults may create, deepest first.
const wchar_t* const kKeys[] = {
    L"Software\\Mirelant\\Sonvera\\Spindlecut\\Profiles\\(default)",
    L"Software\\Mirelant\\Sonvera\\Spindlecut\\Profiles",
    L"Software\\Mirelant\\Sonvera\\Spindlecut",
    L"Software\\Mirelant\\Sonvera\\Tagging",
    L"Software\\Mirelant\\Sonvera",
    L"Software\\Mirelant",
};

std::wstring KeyOf(const Value& v)
{
    // An empty subKey must not add a backslash, or the path would end in one. "Tagging" gives
    // Software\Mirelant\Sonvera\Tagging.
    return *v.subKey ? std::wstring(kProduct) + L"\\" + v.subKey : std::wstring(kProduct);
}

bool KeyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool ReadDWord(const Value& v, DWORD& out)
{
    DWORD type = 0, size = sizeof out;
    // A REG_SZ of one character also fills exactly four bytes, so the size alone does not prove a
    // DWORD and the type is compared too. A longer value does not fit and makes the call fail.
    return RegGetValueW(HKEY_CURRENT_USER, KeyOf(v).c_str(), v.name, RRF_RT_ANY, &type, &out, &size) ==
               ERROR_SUCCESS && type == REG_DWORD;
}

// A missing key or value is passed over silently, so this can be called whatever the state is. The
// key itself stays.
void DeleteValue(const Value& v)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyOf(v).c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, v.name);
        RegCloseKey(key);
    }
}

void WriteDWord(const Value& v, DWORD value)
{
    HKEY key = nullptr;
    // Creates the missing keys along the path, so a test can write row 0 before Spindlecut or
    // Profiles exist.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyOf(v).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
}

// Deletes a key only when it holds neither values nor sub-keys.
void DeleteKeyIfEmpty(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // Both counts start at 1 so that a failed query leaves the key looking occupied and it is not
    // deleted.
    DWORD subKeys = 1, values = 1;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(key);
    if (subKeys == 0 && values == 0)
        RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

// The product key is the user's real one: the fixture holds a machine-wide lock (test cases run as parallel
// processes), takes the four values away, and puts back exactly what was there before.
class ProductDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lock = CreateMutexW(nullptr, FALSE, L"vqn-tests-product-defaults");
        // The mutex is created without ownership, so this wait is what takes it, whether the mutex
        // is new or already existed. It also returns when an earlier owner ended without releasing
        // it.
        WaitForSingleObject(m_lock, INFINITE);
        // Recorded before anything can create a key; the positions match kKeys.
        for (const wchar_t* k : kKeys)
            m_keyExisted.push_back(KeyExists(k));
        for (const Value& v : kDefaults) {
            Saved s;
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyOf(v).c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
                DWORD size = 0;
                // The first query gives type and size, the second the bytes. The type is kept as
                // found, so a value that is not a DWORD can be restored as well.
                if (RegQueryValueExW(key, v.name, nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS) {
                    s.data.resize(size);
                    s.existed = RegQueryValueExW(key, v.name, nullptr, &s.type, s.data.data(), &size) ==
                                ERROR_SUCCESS;
                }
                RegCloseKey(key);
            }
            // Data without existed means the value is there but could not be read. The test then
            // stops before DeleteValue, so the user's value is not lost.
            ASSERT_TRUE(s.existed || s.data.empty()) << "cannot save " << v.name;
            m_saved.push_back(s);
            DeleteValue(v);
        }
    }

    void TearDown() override
    {
        // Runs over m_saved, not kDefaults: when SetUp stopped early, the rows it did not reach
        // were not deleted and must stay untouched.
        for (size_t i = 0; i < m_saved.size(); ++i) {
            const Value& v = kDefaults[i];
            const Saved& s = m_saved[i];
            if (!s.existed) {
                DeleteValue(v);
                continue;
            }
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyOf(v).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                nullptr) == ERROR_SUCCESS) {
                RegSetValueExW(key, v.name, 0, s.type, s.data.data(), DWORD(s.data.size()));
                RegCloseKey(key);
            }
        }
        // Comes after the values, because a key still holding one is not empty. Going deepest
        // first lets a parent become empty once its child is gone.
        for (size_t i = 0; i < m_keyExisted.size(); ++i)
            if (!m_keyExisted[i])
                DeleteKeyIfEmpty(kKeys[i]);
        // Released last, as a waiting process may at once record the state it finds as the user's
        // own.
        ReleaseMutex(m_lock);
        CloseHandle(m_lock);
    }

    struct Saved {
        bool existed = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    HANDLE m_lock = nullptr;
    std::vector<bool> m_keyExisted;
    std::vector<Saved> m_saved;
};

TEST(ProductKey, PathAndRoot)
{
    EXPECT_STREQ(GetProductKeyPath(nullptr).GetBuffer(), L"Software\\Mirelant\\Sonvera");
    EXPECT_STREQ(GetProductKeyPath(L"").GetBuffer(), L"Software\\Mirelant\\Sonvera");
    EXPECT_STREQ(GetProductKeyPath(L"\\Tagging").GetBuffer(), L"Software\\Mirelant\\Sonvera\\Tagging");
    // The argument is appended as it is, so the caller must supply the leading backslash.
    EXPECT_STREQ(GetProductKeyPath(L"Tagging").GetBuffer(), L"Software\\Mirelant\\SonveraTagging");
    EXPECT_EQ(GetProductRoot(), HKEY_CURRENT_USER);
}

TEST_F(ProductDefaults, FirstCallWritesTheFourValuesAndSecondWritesNothing)
{
    WriteDefaultSettings();
    EXPECT_TRUE(KeyExists(L"Software\\Mirelant\\Sonvera\\Spindlecut\\Profiles\\(default)"));
    EXPECT_TRUE(KeyExists(L"Software\\Mirelant\\Sonvera\\Tagging"));
    for (const Value& v : kDefaults) {
        // A start value that no row expects, so a failed read cannot pass as a match.
        DWORD value = 0xDEADBEEF;
        EXPECT_TRUE(ReadDWord(v, value)) << v.name;
        EXPECT_EQ(value, v.expected) << v.name;
    }

    // Changed and removed values stay so: Mp3TagDefault marks the set as written.
    WriteDWord(kDefaults[0], 7);
    DeleteValue(kDefaults[3]);
    WriteDefaultSettings();
    DWORD value = 0;
    EXPECT_TRUE(ReadDWord(kDefaults[0], value));
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(ReadDWord(kDefaults[3], value));
}

TEST_F(ProductDefaults, Mp3TagDefaultAloneStopsTheWrite)
{
    // Uses 9 instead of the default 3 to show that the presence of the marker counts, not its
    // value.
    WriteDWord(kDefaults[1], 9);
    WriteDefaultSettings();
    DWORD value = 0;
    EXPECT_TRUE(ReadDWord(kDefaults[1], value));
    EXPECT_EQ(value, 9u);
    for (int i : {0, 2, 3})
        EXPECT_FALSE(ReadDWord(kDefaults[i], value)) << kDefaults[i].name;
}

TEST_F(ProductDefaults, PartlyWrittenSetIsCompletedWhileMp3TagDefaultIsMissing)
{
    // The 0 differs from the default 1, so the loop below also proves that an existing value is
    // overwritten while the marker is missing.
    WriteDWord(kDefaults[2], 0);
    WriteDefaultSettings();
    for (const Value& v : kDefaults) {
        DWORD value = 0xDEADBEEF;
        EXPECT_TRUE(ReadDWord(v, value)) << v.name;
        EXPECT_EQ(value, v.expected) << v.name;
    }
}

} // namespace
