/*
 * Runs XRegistry against the real registry of the current user, with a new key for each test. The
 * fixture creates and deletes that key with plain Windows calls, so it does not depend on the code
 * under test. Tests write through XRegistry, or through SetRaw where the stored bytes must be
 * malformed, and read back with the typed getters. A failed getter returns zero or an empty text
 * and sets its failed flag, which is often preset to the opposite of what is expected so that the
 * call must have written it. The default root and sub-key are static state shared by all calls, so
 * TearDown clears them.
 */
#include "xtoolkit/xregistry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/common/xsync_fixture.h"

namespace {

const wchar_t* const TestParent = L"Software\\vQNTests";

// A fresh key under HKCU\Software\vQNTests for each test, deleted with everything in it afterwards.
class XRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter separates tests that start within the same tick, and the process id
        // separates parallel runs.
        static LONG counter = 0;
        m_name = L"xregistry-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) +
                 L"-" + std::to_wstring(InterlockedIncrement(&counter));
        m_key = std::wstring(TestParent) + L"\\" + m_name;
        HKEY key = nullptr;
        // RegCreateKeyExW also creates missing parents, so TestParent need not exist beforehand.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    void TearDown() override
    {
        // Runs after a failed test too. A default key left behind would redirect the null
        // arguments of later tests, one of which expects it to be unset.
        XRegistry::SetDefaultKey(nullptr, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str());
        // The shared parent stays: deleting it could race with another test creating its own key.
    }
    const wchar_t* Key() const { return m_key.c_str(); }
    std::wstring Sub(const wchar_t* name) const { return m_key + L"\\" + name; }
    // Stores type and bytes exactly as given, with no terminator added and no size check, to build
    // values such as other programs may leave. A failed ASSERT ends only this helper, not the
    // calling test.
    void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, Key(), name, type, data, size));
    }
    // Opens without creating, so a test can see whether XRegistry itself created a key. An open
    // that fails for another reason counts as missing too.
    bool RawExists(const std::wstring& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    std::wstring m_name;
    std::wstring m_key;
};

TEST_F(XRegistryTest, ValuesOfEveryTypeRoundTrip)
{
    HKEY hk = HKEY_CURRENT_USER;
    EXPECT_TRUE(XRegistry::SetString(L"text", L"s", hk, Key()));
    EXPECT_TRUE(XRegistry::SetString(L"%SystemRoot%\\x", L"e", hk, Key(), true));
    EXPECT_TRUE(XRegistry::SetDWord(0xDEADBEEF, L"d", hk, Key()));
    EXPECT_TRUE(XRegistry::SetQWord(0x0123456789ABCDEFull, L"q", hk, Key()));
    // The zero in the middle shows that the size comes from the argument and not from a
    // terminator.
    const unsigned char bytes[5] = {1, 2, 0, 4, 5};
    EXPECT_TRUE(XRegistry::SetBinary(L"b", bytes, 5, hk, Key()));
    EXPECT_TRUE(XRegistry::SetFloat(2.75f, L"f", hk, Key()));
    XStringList items{L"one", L"", L"three"};
    EXPECT_TRUE(XRegistry::SetMultiString(items, L"m", hk, Key()));

    // Sizes are in bytes and include terminators: "text" is (4 + 1) * 2 = 10 and "%SystemRoot%\x"
    // is (14 + 1) * 2 = 30. In the list each item has its own terminator and one more closes it,
    // 19 units or 38 bytes.
    struct Case {
        const wchar_t* name;
        uint32_t type;
        uint32_t size;
    } cases[] = {
        {L"s", REG_SZ, 10},         {L"e", REG_EXPAND_SZ, 30}, {L"d", REG_DWORD, 4}, {L"q", REG_QWORD, 8},
        {L"b", REG_BINARY, 5},      {L"f", REG_BINARY, 4},
        {L"m", REG_MULTI_SZ, 2 * (4 + 8 + 6 + 1)},  // the empty item is stored as "[Empty]"
    };
    for (const Case& c : cases) {
        bool failed = true;
        EXPECT_EQ(c.type, XRegistry::GetValueType(c.name, hk, Key(), &failed)) << c.name;
        EXPECT_FALSE(failed);
        failed = true;
        EXPECT_EQ(c.size, XRegistry::GetValueSize(c.name, hk, Key(), &failed)) << c.name;
        EXPECT_FALSE(failed);
        EXPECT_TRUE(XRegistry::ValueExists(c.name, hk, Key())) << c.name;
    }

    bool failed = true;
    EXPECT_STREQ(L"text", XRegistry::GetString(L"s", hk, Key(), &failed));
    EXPECT_FALSE(failed);
    EXPECT_STREQ(L"%SystemRoot%\\x", XRegistry::GetString(L"e", hk, Key(), &failed));  // not expanded
    EXPECT_FALSE(failed);
    EXPECT_EQ(0xDEADBEEFu, XRegistry::GetDWord(L"d", hk, Key(), &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(0x0123456789ABCDEFull, XRegistry::GetQWord(L"q", hk, Key(), &failed));
    EXPECT_FALSE(failed);
    unsigned char read[5] = {};
    EXPECT_TRUE(XRegistry::GetBinary(L"b", read, 5, hk, Key()));
    EXPECT_EQ(0, memcmp(bytes, read, 5));
    // 2.75 is exact in binary, so it can be compared without a tolerance.
    EXPECT_EQ(2.75f, XRegistry::GetFloat(L"f", hk, Key(), &failed));
    EXPECT_FALSE(failed);
    XStringList list{L"stale"};
    EXPECT_TRUE(XRegistry::GetMultiString(list, L"m", hk, Key()));
    ASSERT_EQ(3, list.GetCount());
    EXPECT_STREQ(L"one", list.GetText(0));
    EXPECT_STREQ(L"", list.GetText(1));
    EXPECT_STREQ(L"three", list.GetText(2));
}

TEST_F(XRegistryTest, EmptyStringStoresTheTerminatorOnly)
{
    EXPECT_TRUE(XRegistry::SetString(L"", L"empty", HKEY_CURRENT_USER, Key()));
    // One UTF-16 terminator is 2 bytes. An empty value and a missing one both read as "", so only
    // the failed flag tells them apart.
    EXPECT_EQ(2u, XRegistry::GetValueSize(L"empty", HKEY_CURRENT_USER, Key()));
    bool failed = true;
    EXPECT_STREQ(L"", XRegistry::GetString(L"empty", HKEY_CURRENT_USER, Key(), &failed));
    EXPECT_FALSE(failed);
    // A value of no bytes at all is an empty text too.
    SetRaw(L"none", REG_SZ, nullptr, 0);
    failed = true;
    EXPECT_STREQ(L"", XRegistry::GetString(L"none", HKEY_CURRENT_USER, Key(), &failed));
    EXPECT_FALSE(failed);
}

TEST_F(XRegistryTest, StringsWithoutTerminatorOrOfOddSize)
{
    // The registry does not insist on a terminator or an even size. In the 5-byte case the last
    // byte, 63 hex, is read as if a zero byte followed, which makes it "c".
    struct Case {
        const char* bytes;
        DWORD size;
        const wchar_t* text;
    } cases[] = {
        {"a\0b\0c\0", 6, L"abc"},  // no terminator
        {"a\0b\0c", 5, L"abc"},    // odd size: the last byte is a unit of its own
        {"a", 1, L"a"},
        {"a\0\0\0b\0", 6, L"a"},   // stops at the first NUL
    };
    for (const Case& c : cases) {
        SetRaw(L"raw", REG_SZ, c.bytes, c.size);
        bool failed = true;
        EXPECT_STREQ(c.text, XRegistry::GetString(L"raw", HKEY_CURRENT_USER, Key(), &failed)) << c.size;
        EXPECT_FALSE(failed);
    }
}

// Leaves recently freed heap blocks of small sizes full of 'A's, so that a text read that runs past its
// own buffer picks them up instead of stopping at a lucky zero.
void DirtyTheHeap()
{
    // The eight blocks of one size live at the same time, so they are different ones, and they are
    // freed together at the end of each round.
    for (size_t size = 1; size <= 64; ++size) {
        std::vector<std::vector<char>> blocks;
        for (int i = 0; i < 8; ++i)
            blocks.emplace_back(size, 'A');
    }
}

TEST_F(XRegistryTest, OddSizedStringsStayInsideTheirBuffer)
{
    // Covers value sizes from 3 to 49 bytes, so that buffers of many small sizes are tried.
    for (DWORD chars = 1; chars <= 24; ++chars) {
        const std::string bytes(chars * 2 + 1, 'b');  // no terminator and a half unit at the end
        SetRaw(L"odd", REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
        // Two 'b' bytes make the single unit 0x6262. For chars = 1 the three bytes read as that
        // unit followed by a plain "b" from the odd last byte.
        const std::wstring expected(chars, static_cast<wchar_t>(0x6262));
        // Has to come right before the read, while the freed blocks are still likely to be handed
        // out again.
        DirtyTheHeap();
        bool failed = true;
        const XString text = XRegistry::GetString(L"odd", HKEY_CURRENT_USER, Key(), &failed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(expected + L"b", std::wstring(text)) << chars;
    }
}

// Wine terminates a 1-byte string value read into a 1-byte buffer with two bytes more: nothing after the
// caller's bytes may change, whether the read succeeds or fails on the type.
TEST_F(XRegistryTest, ReadsNeverWritePastTheirBuffer)
{
    SetRaw(L"one", REG_SZ, "a", 1);
    struct Case {
        const char* name;
        uint32_t type;
        bool ok;
        unsigned char first;
    } cases[] = {
        {"as binary", REG_BINARY, false, 0},
        {"as a string", REG_SZ, true, 'a'},
    };
    for (const Case& c : cases) {
        // The read gets one byte at offset 4, with 0xCD guard bytes on both sides. Only area[4]
        // may change: to 'a' when the type matches, to 0 when it does not.
        unsigned char area[12];
        memset(area, 0xCD, sizeof(area));
        bool failed = !c.ok;
        EXPECT_EQ(XRegistry::ReadValue(area + 4, 1, c.type, L"one", HKEY_CURRENT_USER, Key(), &failed), c.ok)
            << c.name;
        EXPECT_EQ(failed, !c.ok) << c.name;
        EXPECT_EQ(area[4], c.first) << c.name;
        for (int i : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11})
            EXPECT_EQ(area[i], 0xCD) << c.name << " byte " << i;
    }
    unsigned char area[8];
    memset(area, 0xCD, sizeof(area));
    // The same check through GetBinary, which also refuses the text type and zeroes just its one
    // byte.
    EXPECT_FALSE(XRegistry::GetBinary(L"one", area + 2, 1, HKEY_CURRENT_USER, Key()));
    EXPECT_EQ(area[2], 0);
    for (int i : {0, 1, 3, 4, 5, 6, 7})
        EXPECT_EQ(area[i], 0xCD) << "byte " << i;
}

TEST_F(XRegistryTest, MultiStringsOfOddSizeOrWithoutDoubleNul)
{
    // The first case is well formed: a, NUL, b, NUL and the closing NUL. In the others the end of
    // the data has to stand in for the missing terminators, without losing "b" or adding an empty
    // item.
    struct Case {
        const char* bytes;
        DWORD size;
        std::vector<std::wstring> items;
    } cases[] = {
        {"a\0\0\0b\0\0\0\0\0", 10, {L"a", L"b"}},
        {"a\0\0\0b\0", 6, {L"a", L"b"}},  // no final NUL
        {"a\0\0\0b", 5, {L"a", L"b"}},    // odd size
    };
    for (const Case& c : cases) {
        SetRaw(L"raw", REG_MULTI_SZ, c.bytes, c.size);
        XStringList list;
        EXPECT_TRUE(XRegistry::GetMultiString(list, L"raw", HKEY_CURRENT_USER, Key())) << c.size;
        ASSERT_EQ(static_cast<int>(c.items.size()), list.GetCount()) << c.size;
        for (size_t i = 0; i < c.items.size(); ++i)
            EXPECT_STREQ(c.items[i].c_str(), list.GetText(static_cast<int>(i))) << c.size;
    }
    // A value without any bytes is a valid empty list: the call succeeds and still clears the old
    // item.
    SetRaw(L"zero", REG_MULTI_SZ, nullptr, 0);
    XStringList list{L"stale"};
    EXPECT_TRUE(XRegistry::GetMultiString(list, L"zero", HKEY_CURRENT_USER, Key()));
    EXPECT_EQ(0, list.GetCount());
}

TEST_F(XRegistryTest, WrongTypesAndMissingValuesFailWithZeros)
{
    HKEY hk = HKEY_CURRENT_USER;
    const uint32_t four = 4;
    // The same four bytes are stored under two types. Their size would suit GetDWord and GetFloat
    // alike, so the failures below come from the type alone.
    SetRaw(L"bin", REG_BINARY, &four, 4);
    SetRaw(L"dw", REG_DWORD, &four, 4);
    bool failed = false;
    EXPECT_EQ(0u, XRegistry::GetDWord(L"bin", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_EQ(0.0f, XRegistry::GetFloat(L"dw", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_STREQ(L"", XRegistry::GetString(L"dw", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_EQ(0u, XRegistry::GetQWord(L"dw", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    XStringList list{L"stale"};
    EXPECT_FALSE(XRegistry::GetMultiString(list, L"dw", hk, Key()));
    // A failed read clears the list as well, so a caller cannot take old items for the result.
    EXPECT_EQ(0, list.GetCount());

    // The whole data area is zeroed on failure, also when the value is too big for it.
    unsigned char data[3];
    // The 0xCD filling shows that the zeros come from the call. The type is right here, but four
    // bytes do not fit into three.
    memset(data, 0xCD, sizeof(data));
    EXPECT_FALSE(XRegistry::ReadValue(data, 3, REG_BINARY, L"bin", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    for (unsigned char b : data)
        EXPECT_EQ(0, b);
    memset(data, 0xCD, sizeof(data));
    EXPECT_FALSE(XRegistry::GetBinary(L"missing", data, 3, hk, Key()));
    for (unsigned char b : data)
        EXPECT_EQ(0, b);

    failed = false;
    // 0 is also the size of a value without data and the number of REG_NONE, so only the failed
    // flag makes this result certain.
    EXPECT_EQ(0u, XRegistry::GetValueSize(L"missing", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    failed = false;
    EXPECT_EQ(0u, XRegistry::GetValueType(L"missing", hk, Key(), &failed));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(XRegistry::ValueExists(L"missing", hk, Key()));
    failed = false;
    EXPECT_STREQ(L"", XRegistry::GetString(L"missing", hk, Key(), &failed));
    EXPECT_TRUE(failed);
}

TEST_F(XRegistryTest, DefaultKeyIsUnsetSoDefaultsReadNothingAndWriteNothing)
{
    // Depends on each earlier test having had its default key cleared in TearDown.
    EXPECT_EQ(nullptr, XRegistry::GetDefaultRoot());
    EXPECT_TRUE(XRegistry::GetDefaultSubKey().IsEmpty());
    bool failed = false;
    EXPECT_STREQ(L"", XRegistry::GetString(L"ZoTempFileLocation", nullptr, nullptr, &failed));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(XRegistry::SetDWord(1, L"x"));
    EXPECT_FALSE(XRegistry::SetString(L"v", L"x", HKEY_CURRENT_USER, nullptr));  // default sub-key is empty
    EXPECT_FALSE(XRegistry::ValueExists(L"x", HKEY_CURRENT_USER));
    // A dummy value that is not null, so that the check below proves that a failed OpenKey resets
    // the handle.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_FALSE(XRegistry::OpenKey(key, KEY_READ, HKEY_CURRENT_USER, L""));
    EXPECT_EQ(nullptr, key);
}

TEST_F(XRegistryTest, DefaultKeyStandsInForNullArguments)
{
    XRegistry::SetDefaultKey(HKEY_CURRENT_USER, Key());
    EXPECT_TRUE(XRegistry::SetDWord(42, L"viaDefault"));
    EXPECT_EQ(42u, XRegistry::GetDWord(L"viaDefault", HKEY_CURRENT_USER, Key()));
    // With both arguments left out, the call reaches the same value that the explicit path showed
    // above.
    EXPECT_EQ(42u, XRegistry::GetDWord(L"viaDefault"));
    // The two defaults work separately: here the root comes from the default and the sub-key from
    // the caller.
    EXPECT_TRUE(XRegistry::SetString(L"v", L"other", nullptr, Sub(L"child").c_str()));
    EXPECT_STREQ(L"v", XRegistry::GetString(L"other", HKEY_CURRENT_USER, Sub(L"child").c_str()));
}

TEST_F(XRegistryTest, DefaultKeyStillServesStaticDestructorsAtExit)
{
    // Static destructors run when a process ends, so the write happens in a child process. It gets
    // this test's key on its command line, and the value is read back here.
    ASSERT_EQ(0, RunSyncChild(L"registry-at-exit \"" + m_key + L"\""));
    bool failed = true;
    EXPECT_EQ(1u, XRegistry::GetDWord(L"atExit", HKEY_CURRENT_USER, Key(), &failed));
    EXPECT_FALSE(failed);
}

TEST_F(XRegistryTest, ReadingUnderAMissingKeyCreatesItButKeyExistsDoesNot)
{
    std::wstring probe = Sub(L"probe");
    EXPECT_FALSE(XRegistry::KeyExists(HKEY_CURRENT_USER, probe.c_str()));
    EXPECT_FALSE(RawExists(probe));  // KeyExists created nothing

    std::wstring created = Sub(L"created");
    bool failed = false;
    // The read fails but leaves a new, empty key behind. Code that must not change the registry
    // has to ask KeyExists first.
    EXPECT_EQ(0u, XRegistry::GetDWord(L"x", HKEY_CURRENT_USER, created.c_str(), &failed));
    EXPECT_TRUE(failed);
    EXPECT_TRUE(XRegistry::KeyExists(HKEY_CURRENT_USER, created.c_str()));

    // None of the three levels exists yet; one write creates them all.
    std::wstring deep = Sub(L"a\\b\\c");
    EXPECT_TRUE(XRegistry::SetDWord(1, L"v", HKEY_CURRENT_USER, deep.c_str()));
    EXPECT_TRUE(RawExists(deep));
}

TEST_F(XRegistryTest, EnumeratesKeysAndValuesWithTypes)
{
    HKEY hk = HKEY_CURRENT_USER;
    XRegistry::SetDWord(1, L"v1", hk, Key());
    XRegistry::SetString(L"x", L"v2", hk, Key());
    std::wstring longName(3000, L'n');  // longer than the first name buffer
    XRegistry::SetBinary(longName.c_str(), "z", 1, hk, Key());
    // Writing a value is enough to create each child key.
    for (const wchar_t* child : {L"k1", L"k2", L"k3"})
        XRegistry::SetDWord(0, L"x", hk, Sub(child).c_str());

    XStringList names{L"stale"};
    XPtrArray types;
    ASSERT_TRUE(XRegistry::EnumValues(hk, Key(), names, &types));
    ASSERT_EQ(3, names.GetCount());
    ASSERT_EQ(3, types.GetCount());
    int found = 0;
    // The registry promises no order, so entries are recognised by name. types runs parallel to
    // names, with the type of names[i] in types[i].
    for (int i = 0; i < names.GetCount(); ++i) {
        std::wstring name = names.GetText(i);
        // 0 marks an unknown name. It cannot be mistaken for a real entry, as the three types used
        // here are not 0.
        uint64_t want = name == L"v1" ? REG_DWORD : name == L"v2" ? REG_SZ : name == longName ? REG_BINARY : 0;
        EXPECT_NE(0u, want) << i;
        EXPECT_EQ(want, types[i]) << i;
        found += want != 0;
    }
    EXPECT_EQ(3, found);

    XStringList keys{L"stale"};
    ASSERT_TRUE(XRegistry::EnumKeys(hk, Key(), keys));
    // Sorted first, because the order of enumeration is not fixed.
    keys.Sort();
    ASSERT_EQ(3, keys.GetCount());
    EXPECT_STREQ(L"k1", keys.GetText(0));
    EXPECT_STREQ(L"k3", keys.GetText(2));

    // An empty sub-key lists the handle itself; a null root lists nothing.
    HKEY own = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(hk, Key(), 0, KEY_READ, &own));
    EXPECT_TRUE(XRegistry::EnumKeys(own, L"", keys));
    // Still three and not six: each call replaces the contents of the list.
    EXPECT_EQ(3, keys.GetCount());
    RegCloseKey(own);
    EXPECT_TRUE(XRegistry::EnumKeys(nullptr, nullptr, keys));
    EXPECT_EQ(0, keys.GetCount());
    EXPECT_TRUE(XRegistry::EnumValues(hk, Sub(L"k1").c_str(), names, &types));
    EXPECT_EQ(1, names.GetCount());
    // EnumKeys with a null root succeeds with an empty list, while EnumValues without any key
    // fails. Both leave no old entries in the output.
    EXPECT_FALSE(XRegistry::EnumValues(nullptr, nullptr, names, &types));  // defaults unset
    EXPECT_EQ(0, names.GetCount());
    EXPECT_EQ(0, types.GetCount());
}

TEST_F(XRegistryTest, DeleteValue)
{
    XRegistry::SetDWord(1, L"gone", HKEY_CURRENT_USER, Key());
    XRegistry::SetDWord(2, L"kept", HKEY_CURRENT_USER, Key());
    EXPECT_TRUE(XRegistry::DeleteValue(L"gone", HKEY_CURRENT_USER, Key()));
    EXPECT_FALSE(XRegistry::ValueExists(L"gone", HKEY_CURRENT_USER, Key()));
    EXPECT_TRUE(XRegistry::ValueExists(L"kept", HKEY_CURRENT_USER, Key()));
    // A value that no longer exists makes the call fail, so true means that something was really
    // deleted.
    EXPECT_FALSE(XRegistry::DeleteValue(L"gone", HKEY_CURRENT_USER, Key()));
}

TEST_F(XRegistryTest, DeleteKeyRemovesTwoLevelsOfSubKeys)
{
    HKEY hk = HKEY_CURRENT_USER;
    // Writing the deep paths also creates "top" and "top\a". Windows' plain key deletion refuses a
    // key that has sub-keys, so the lower levels have to go before "top" can.
    for (const wchar_t* path : {L"top\\a\\a1", L"top\\a\\a2", L"top\\b", L"sibling"})
        ASSERT_TRUE(XRegistry::SetDWord(1, L"v", hk, Sub(path).c_str()));
    XRegistry::DeleteKey(hk, Key(), L"top");
    EXPECT_FALSE(RawExists(Sub(L"top")));
    EXPECT_TRUE(RawExists(Sub(L"sibling")));
}

TEST_F(XRegistryTest, DeleteKeyGuards)
{
    HKEY hk = HKEY_CURRENT_USER;
    ASSERT_TRUE(XRegistry::SetDWord(1, L"v", hk, Sub(L"child\\grand").c_str()));
    // No name, or no parent: nothing happens.
    XRegistry::DeleteKey(hk, Key(), nullptr);
    XRegistry::DeleteKey(hk, Key(), L"");
    // With an empty or null parent the name is the full path of the test key. If the call took the
    // root as the parent, it would delete everything the test has built.
    XRegistry::DeleteKey(hk, L"", m_key.c_str());
    XRegistry::DeleteKey(hk, nullptr, m_key.c_str());
    // Parent and name are valid here, so only the null root keeps the key from being deleted.
    XRegistry::DeleteKey(nullptr, TestParent, m_name.c_str());
    EXPECT_TRUE(RawExists(Sub(L"child\\grand")));
    // A missing key is left alone and nothing is created on the way.
    std::wstring missingParent = Sub(L"nothere");
    // Getters create a missing key when they open it; a deletion must not do that with a missing
    // parent.
    XRegistry::DeleteKey(hk, missingParent.c_str(), L"x");
    EXPECT_FALSE(RawExists(missingParent));
}

}  // namespace
