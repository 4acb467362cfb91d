// Registration: what DllRegisterServer writes, what DllUnregisterServer removes, and regsvr32's result.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/common/component.h"
#include "tests/common/testpaths.h"

namespace {

// Compared as exact text, so the braces and upper case are part of what is expected.
const wchar_t kLibId[] = L"{E0F7789A-88C0-450B-AD6C-A7EB6D227127}";

// The other names are built from name: Converter gives the ProgID VQNScripting.Converter, the
// description "Converter Class" and the interface IConverter.
struct ClassKeys
{
    const wchar_t* name;
    const wchar_t* clsid;
    const wchar_t* iid;
};
const ClassKeys kKeys[] = {
    {L"Converter", L"{1C2E0932-61B5-4EAB-A832-06EE6564047D}", L"{0AF59AC7-A0A3-4DAD-A040-95A935F1DE04}"},
    {L"WaveSettings", L"{C1175DFD-4BB0-44EA-8F9D-ECE60F4649E2}", L"{40578A1A-59EE-45C6-9D91-1E5FA5BEE302}"},
    {L"Mp3Settings", L"{183E63EA-0D05-4CF8-A309-BE6071845CA9}", L"{FB485142-6609-429C-A894-34896DD6C95B}"},
    {L"OggSettings", L"{A9FF1B87-DC1A-41D5-9AD9-C686AE9DA75A}", L"{773BEA27-E4E4-4032-B29F-150B0F1C7399}"},
    {L"WMASettings", L"{9E7A0D15-C53E-4564-8D06-93F3300F46AF}", L"{6A6279A0-ACDE-448E-892A-ADA3B1520397}"},
};

// The root is a parameter because the same checks run on the private key and on the real
// HKEY_CLASSES_ROOT.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A string value, or "<missing>".
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name = nullptr)
{
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    DWORD type = 0;
    // A value that is not a REG_SZ, or does not fit the buffer, is reported as missing too.
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, &type, buf, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

// The type library's path may be stored as \\?\C:\x.dll; without the four leading characters it
// can be compared with the plain component path.
std::wstring WithoutLongPrefix(std::wstring path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    return path;
}

// Counts values as well as sub-keys, so 0 means a key that is present and quite empty. A key that
// cannot be opened gives -1, which keeps it apart from an empty one.
int SubKeyCount(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD subKeys = 0, values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    return static_cast<int>(subKeys + values);
}

// Checks one complete set of keys of every class and the type library under root.
void ExpectRegistered(HKEY root)
{
    const std::wstring path = ComponentPath();
    for (const ClassKeys& c : kKeys) {
        const std::wstring name = c.name;
        const std::wstring desc = name + L" Class";
        const std::wstring progId = L"VQNScripting." + name;
        // Adds the class name to any failure in this round, as the checks themselves do not show
        // it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Value(root, progId + L".1"), desc);
        EXPECT_EQ(Value(root, progId + L".1\\CLSID"), c.clsid);
        EXPECT_EQ(Value(root, progId), desc);
        EXPECT_EQ(Value(root, progId + L"\\CLSID"), c.clsid);
        EXPECT_EQ(Value(root, progId + L"\\CurVer"), progId + L".1");
        const std::wstring cls = std::wstring(L"CLSID\\") + c.clsid;
        EXPECT_EQ(Value(root, cls), desc);
        EXPECT_EQ(Value(root, cls + L"\\ProgID"), progId + L".1");
        EXPECT_EQ(Value(root, cls + L"\\VersionIndependentProgID"), progId);
        EXPECT_TRUE(KeyExists(root, cls + L"\\Programmable"));
        EXPECT_EQ(SubKeyCount(root, cls + L"\\Programmable"), 0);
        // File paths do not depend on case, so only here and for the type library is the
        // comparison made without it.
        EXPECT_EQ(_wcsicmp(Value(root, cls + L"\\InprocServer32").c_str(), path.c_str()), 0)
            << Value(root, cls + L"\\InprocServer32");
        EXPECT_EQ(Value(root, cls + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        EXPECT_EQ(Value(root, cls + L"\\TypeLib"), kLibId);
        // The sub-keys are ProgID, VersionIndependentProgID, Programmable, InprocServer32 and
        // TypeLib. With the default value that makes 6, so one leftover such as LocalServer32
        // would give 7.
        EXPECT_EQ(SubKeyCount(root, cls), 5 + 1) << "five sub-keys and the default value";
        const std::wstring itf = std::wstring(L"Interface\\") + c.iid;
        EXPECT_EQ(Value(root, itf), L"I" + name);
        EXPECT_EQ(Value(root, itf + L"\\TypeLib"), kLibId);
    }
    const std::wstring lib = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0";
    EXPECT_EQ(Value(root, lib), L"vQNScripting 1.0 Type Library");
    // 409 is the hexadecimal language id of English (United States), and win64 is where the path
    // of a 64-bit type library goes.
    EXPECT_EQ(_wcsicmp(WithoutLongPrefix(Value(root, lib + L"\\409\\win64")).c_str(), path.c_str()), 0)
        << Value(root, lib + L"\\409\\win64");
}

// Registration into a private copy of HKEY_CLASSES_ROOT, so tests never disturb the prefix.
class RegistrationTest : public ComponentTest
{
protected:
    void SetUp() override
    {
        ComponentTest::SetUp();
        keyPath = L"Software\\vQNScriptingTests\\" + UniqueName(L"classes");
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root,
                                  nullptr),
                  ERROR_SUCCESS);
        // From here on, calls of this process that name HKEY_CLASSES_ROOT end up below root. Other
        // processes are not affected.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, root), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // The normal mapping comes back first, while root is still open; only then is the private
        // key closed and deleted. The base class is torn down last, in the reverse order of SetUp.
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegCloseKey(root);
        RegDeleteTreeW(HKEY_CURRENT_USER, keyPath.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, keyPath.c_str());
        ComponentTest::TearDown();
    }

    std::wstring keyPath;
    // The tests read through this handle directly, so their checks do not depend on the
    // redirection.
    HKEY root = nullptr;
};

TEST_F(RegistrationTest, RegisterWritesEveryClassAndTheTypeLibrary)
{
    ASSERT_EQ(registerServer(), S_OK);
    ExpectRegistered(root);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneCompleteSet)
{
    ASSERT_EQ(registerServer(), S_OK);
    // Leftovers of an older registration inside the keys that are removed whole.
    for (const ClassKeys& c : kKeys) {
        // Each leftover upsets one count in ExpectRegistered: LocalServer32 the 6 entries of the
        // class key, and Old the 0 entries of Programmable.
        const std::wstring cls = std::wstring(L"CLSID\\") + c.clsid;
        ASSERT_TRUE(CreateRegKey(root, cls + L"\\LocalServer32"));
        ASSERT_TRUE(CreateRegKey(root, cls + L"\\Programmable\\Old"));
    }
    ASSERT_EQ(registerServer(), S_OK);
    ExpectRegistered(root);
    for (const ClassKeys& c : kKeys)
        EXPECT_FALSE(KeyExists(root, std::wstring(L"CLSID\\") + c.clsid + L"\\LocalServer32")) << c.name;
}

TEST_F(RegistrationTest, UnregisterRemovesClassesButNeverTheClsidKey)
{
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(unregisterServer(), S_OK);
    for (const ClassKeys& c : kKeys) {
        // Both ProgIDs, the class key and the interface key must go, as each is a separate tree
        // under the root.
        const std::wstring progId = std::wstring(L"VQNScripting.") + c.name;
        EXPECT_FALSE(KeyExists(root, progId)) << c.name;
        EXPECT_FALSE(KeyExists(root, progId + L".1")) << c.name;
        EXPECT_FALSE(KeyExists(root, std::wstring(L"CLSID\\") + c.clsid)) << c.name;
        EXPECT_FALSE(KeyExists(root, std::wstring(L"Interface\\") + c.iid)) << c.name;
    }
    // The private root started empty, so CLSID was made by the registration and holds no class any
    // more.
    EXPECT_TRUE(KeyExists(root, L"CLSID")) << "CLSID itself stays, even when empty";
    EXPECT_FALSE(KeyExists(root, std::wstring(L"TypeLib\\") + kLibId));
}

TEST_F(RegistrationTest, UnregisterKeepsOtherClassesAndWorksWhenNothingIsRegistered)
{
    // Stands for another program's class. It is placed before the first unregistering, which must
    // succeed with nothing of its own to remove.
    ASSERT_TRUE(CreateRegKey(root, L"CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_EQ(unregisterServer(), S_OK);
    ASSERT_EQ(registerServer(), S_OK);
    ASSERT_EQ(unregisterServer(), S_OK);
    EXPECT_TRUE(KeyExists(root, L"CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_FALSE(KeyExists(root, L"VQNScripting.Converter"));
}

// A volatile key takes no lasting sub-keys, so the step that writes below it fails.
TEST_F(RegistrationTest, RegisterReportsTheFailingStep)
{
    struct Row
    {
        const wchar_t* classes;       // the classes root, below the test's key
        const wchar_t* volatileKey;   // made volatile before registering
        bool scriptStep;              // true when the type library is written and a class script fails
    };
    // In the first row the whole classes root is volatile, so the first write fails and nothing is
    // left. In the second only one ProgID key is volatile: the type library is written, then the
    // Converter script fails below that key.
    const Row rows[] = {
        {L"Classes1", L"Classes1", false},
        {L"Classes2", L"Classes2\\VQNScripting.Converter.1", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.volatileKey);
        // Made beforehand as a lasting key, so that in this row only the ProgID key below it is
        // volatile.
        if (r.scriptStep)
            ASSERT_TRUE(CreateRegKey(root, r.classes));
        HKEY key = nullptr;
        // The volatile option counts only when a key is created, so the rows use separate roots
        // that do not exist yet.
        ASSERT_EQ(RegCreateKeyExW(root, r.volatileKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        HKEY classes = nullptr;
        ASSERT_EQ(RegOpenKeyExW(root, r.classes, 0, KEY_ALL_ACCESS, &classes), ERROR_SUCCESS);
        // Replaces the fixture's redirection for the one call; it is put back before the checks,
        // so the next row and TearDown find the usual state.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes), ERROR_SUCCESS);
        const HRESULT hr = registerServer();
        RegOverridePredefKey(HKEY_CLASSES_ROOT, root);
        if (r.scriptStep) {
            // The system's error reaches the caller wrapped as an HRESULT. The type library
            // written earlier is not rolled back.
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
            EXPECT_EQ(Value(classes, std::wstring(L"TypeLib\\") + kLibId + L"\\1.0"),
                      L"vQNScripting 1.0 Type Library");
        } else {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            // The empty path opens the classes root itself, which must hold neither keys nor
            // values.
            EXPECT_EQ(SubKeyCount(classes, L""), 0);
        }
        RegCloseKey(classes);
    }
}

// The prefix's own registration, made by regsvr32 before these tests run.
TEST(RegisteredComponentTest, Regsvr32RegisteredEveryClass)
{
    // No fixture is used, so nothing is redirected and the real keys are read.
    ExpectRegistered(HKEY_CLASSES_ROOT);
}

// Both ProgIDs name one class, which creates (the CurVer value itself is checked with the keys above; the
// system resolves either ProgID through its own CLSID key).
TEST(RegisteredComponentTest, VersionIndependentAndVersionedProgIdsNameOneClass)
{
    // SUCCEEDED also accepts S_FALSE, which means COM was already initialized on this thread; that
    // too needs the matching CoUninitialize below.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    for (const ClassKeys& c : kKeys) {
        CLSID a = {}, b = {};
        const std::wstring progId = std::wstring(L"VQNScripting.") + c.name;
        ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &a), S_OK) << c.name;
        ASSERT_EQ(CLSIDFromProgID((progId + L".1").c_str(), &b), S_OK) << c.name;
        EXPECT_TRUE(IsEqualCLSID(a, b));
        IDispatch* disp = nullptr;
        // Creating the object proves more than the keys do: the DLL named under InprocServer32
        // must load and hand out an IDispatch.
        ASSERT_EQ(CoCreateInstance(a, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&disp)),
                  S_OK)
            << c.name;
        // The object has to be gone before CoUninitialize.
        disp->Release();
    }
    CoUninitialize();
}

} // namespace
