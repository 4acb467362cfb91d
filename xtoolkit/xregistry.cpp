/*
 * Wraps the Win32 registry functions so that a call opens its key, does one job and closes the key
 * again. Reads go through ReadValue, or QueryValueInfo when only type and size are wanted, and
 * writes through SetValue; these get their key from OpenKey, which fills in the default root and
 * sub-key. The typed getters and setters add just the value type and the buffer. Both enumerations
 * share ForEachName, and DeleteKey uses EnumKeys to work down the tree. The defaults are static
 * and shared by all callers.
 */
#include "xtoolkit/xregistry.h"

#include <cstring>
#include <vector>

HKEY XRegistry::DefaultRoot = nullptr;
// Built before, and so destroyed after, the module's other static objects, which may use the defaults.
__attribute__((init_priority(101))) XString XRegistry::DefaultSubKey;

namespace {

// Initial name buffer of the enumerations, in characters; grown on ERROR_MORE_DATA up to the largest
// name the registry allows.
const DWORD EnumNameChars = 1040;
const DWORD MaxNameChars = 32768;

// Closes the key when it goes out of scope.
class KeyHolder {
public:
    KeyHolder() = default;
    // Copies are deleted because two holders of one key would close it twice.
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    ~KeyHolder()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // Lets OpenKey write the handle straight into the holder. Use it while the holder is empty,
    // since a key already there would be overwritten without being closed.
    HKEY& Ref() { return m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

void SetFlag(bool* flag, bool value)
{
    if (flag)
        *flag = value;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// Spare bytes behind every value read.
const size_t kReadSpare = 8;

// Zero-filled room for size bytes (an odd last byte takes a whole unit) and at least one NUL unit after them.
std::vector<wchar_t> TextBuffer(uint32_t size, uint32_t spareUnits)
{
    // A size of 5 bytes gives 3 units for the data and 1 for the NUL. The sum is done in 64 bits,
    // so a size of 0xFFFFFFFF does not wrap to 0.
    return std::vector<wchar_t>((size + 1ull) / 2 + 1 + spareUnits, L'\0');
}

// Type and size of a value without its data; both 0 when it cannot be queried.
bool QueryValueInfo(const wchar_t* name, HKEY root, const wchar_t* subKey, DWORD& type, DWORD& size)
{
    KeyHolder key;
    if (XRegistry::OpenKey(key.Ref(), KEY_QUERY_VALUE, root, subKey) &&
        RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS)
        return true;
    type = 0;
    size = 0;
    return false;
}

// Calls list(index, buffer, in/out characters, out type) at index 0, 1, 2... until it fails, growing the
// name buffer on ERROR_MORE_DATA, and hands each name to add(name, characters, type).
template <class ListFn, class AddFn>
void ForEachName(ListFn list, AddFn add)
{
    std::vector<wchar_t> name(EnumNameChars);
    for (DWORD index = 0;;) {
        // Set anew for each call, because the system replaces it with the length of the name.
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        const LONG status = list(index, name.data(), &chars, &type);
        // The same index is tried again with more room: 1040, 2080, 4160, 8320, 16640, then 32768
        // characters. At that size ERROR_MORE_DATA ends the loop like any other error, as does the
        // normal end of the list.
        if (status == ERROR_MORE_DATA && name.size() < MaxNameChars) {
            name.resize(name.size() * 2 < MaxNameChars ? name.size() * 2 : MaxNameChars);
            continue;
        }
        if (status != ERROR_SUCCESS)
            break;
        add(name.data(), static_cast<int>(chars), type);
        ++index;
    }
}

}  // namespace

void XRegistry::SetDefaultKey(HKEY root, const wchar_t* subKey)
{
    DefaultRoot = root;
    DefaultSubKey = subKey;
}

bool XRegistry::OpenKey(HKEY& key, REGSAM access, HKEY root, const wchar_t* subKey)
{
    // Cleared first, so a KeyHolder has nothing to close when the open fails.
    key = nullptr;
    // Root and sub-key fall back separately: a given root with a null sub-key is combined with the
    // default sub-key, while an empty sub-key is not replaced and fails below.
    const wchar_t* path = subKey ? subKey : DefaultSubKey.GetBuffer();
    HKEY base = root ? root : DefaultRoot;
    if (!path || !*path || !base)
        return false;
    HKEY opened = nullptr;
    if (RegCreateKeyExW(base, path, 0, nullptr, 0, access, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    key = opened;
    return true;
}

bool XRegistry::KeyExists(HKEY parent, const wchar_t* subKey)
{
    HKEY key = nullptr;
    // RegOpenKeyExW instead of OpenKey, because a test for existence must not create the key.
    if (RegOpenKeyExW(parent, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool XRegistry::ReadValue(void* data, uint32_t size, uint32_t type, const wchar_t* name, HKEY root,
                          const wchar_t* subKey, bool* failed)
{
    bool ok = false;
    KeyHolder key;
    if (OpenKey(key.Ref(), KEY_QUERY_VALUE, root, subKey)) {
        // The system may write past the size it was given (Wine terminates a 1-byte string value in a 1-byte
        // buffer with 2 more bytes), so the value is read into a buffer with spare room, then copied.
        std::vector<BYTE> read(static_cast<size_t>(size) + kReadSpare);
        DWORD stored = 0;
        // The system is told the caller's size, not the larger one of the buffer, so a longer
        // value fails with ERROR_MORE_DATA instead of being cut.
        DWORD capacity = size;
        // Without a data pointer this only checks that the value exists and has the type.
        LONG status = RegQueryValueExW(key.Get(), name, nullptr, &stored, data ? read.data() : nullptr, &capacity);
        ok = status == ERROR_SUCCESS && (stored == type || (IsStringType(stored) && IsStringType(type)));
        // A shorter value succeeds too: 2 stored bytes read into a 4-byte number fill its first 2
        // bytes and leave the others as the caller set them, which is why the number getters start
        // from 0.
        if (ok && data && size)
            memcpy(data, read.data(), capacity < size ? capacity : size);
    }
    if (!ok && data && size)
        memset(data, 0, size);
    SetFlag(failed, !ok);
    return ok;
}

uint32_t XRegistry::GetValueSize(const wchar_t* name, HKEY root, const wchar_t* subKey, bool* failed)
{
    DWORD type = 0, size = 0;
    SetFlag(failed, !QueryValueInfo(name, root, subKey, type, size));
    return size;
}

uint32_t XRegistry::GetValueType(const wchar_t* name, HKEY root, const wchar_t* subKey, bool* failed)
{
    DWORD type = 0, size = 0;
    SetFlag(failed, !QueryValueInfo(name, root, subKey, type, size));
    return type;
}

bool XRegistry::ValueExists(const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    bool failed = true;
    GetValueType(name, root, subKey, &failed);
    return !failed;
}

XString XRegistry::GetString(const wchar_t* name, HKEY root, const wchar_t* subKey, bool* failed)
{
    XString result;
    bool sizeFailed = true;
    uint32_t size = GetValueSize(name, root, subKey, &sizeFailed);
    // An existing value of 0 bytes is an empty text, not a failure.
    if (sizeFailed || size == 0) {
        SetFlag(failed, sizeFailed);
        return result;
    }
    std::vector<wchar_t> text = TextBuffer(size, 0);
    // The value may have grown since its size was read; it then no longer fits and the call fails.
    // A text stored without its NUL is ended by the extra unit of TextBuffer.
    bool ok = ReadValue(text.data(), size, REG_SZ, name, root, subKey);
    if (ok)
        result = text.data();
    SetFlag(failed, !ok);
    return result;
}

uint32_t XRegistry::GetDWord(const wchar_t* name, HKEY root, const wchar_t* subKey, bool* failed)
{
    uint32_t value = 0;
    ReadValue(&value, sizeof(value), REG_DWORD, name, root, subKey, failed);
    return value;
}

uint64_t XRegistry::GetQWord(const wchar_t* name, HKEY root, const wchar_t* subKey, bool* failed)
{
    uint64_t value = 0;
    ReadValue(&value, sizeof(value), REG_QWORD, name, root, subKey, failed);
    return value;
}

bool XRegistry::GetBinary(const wchar_t* name, void* data, uint32_t size, HKEY root, const wchar_t* subKey)
{
    return ReadValue(data, size, REG_BINARY, name, root, subKey);
}

float XRegistry::GetFloat(const wchar_t* name, HKEY root, const wchar_t* subKey, bool* failed)
{
    float value = 0.0f;
    if (!ReadValue(&value, sizeof(value), REG_BINARY, name, root, subKey, failed))
        value = 0.0f;
    return value;
}

bool XRegistry::GetMultiString(XStringList& list, const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    list.RemoveAll();
    bool failed = true;
    uint32_t size = GetValueSize(name, root, subKey, &failed);
    if (failed)
        return false;
    if (size == 0)
        return true;
    // The 2 spare units give at least 3 NULs behind the data, so a block stored without its
    // closing NULs still ends properly.
    std::vector<wchar_t> block = TextBuffer(size, 2);
    if (!ReadValue(block.data(), size, REG_MULTI_SZ, name, root, subKey))
        return false;
    list.FromMultiString(block.data(), size, 0);
    return true;
}

bool XRegistry::SetValue(const void* data, uint32_t size, uint32_t type, const wchar_t* name, HKEY root,
                         const wchar_t* subKey)
{
    KeyHolder key;
    if (!OpenKey(key.Ref(), KEY_WRITE, root, subKey))
        return false;
    return RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool XRegistry::SetString(const wchar_t* text, const wchar_t* name, HKEY root, const wchar_t* subKey, bool expand)
{
    XString value(text);
    return SetValue(value.GetBuffer(), value.GetLength() * sizeof(wchar_t), expand ? REG_EXPAND_SZ : REG_SZ, name,
                    root, subKey);
}

bool XRegistry::SetDWord(uint32_t value, const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    return SetValue(&value, sizeof(value), REG_DWORD, name, root, subKey);
}

bool XRegistry::SetQWord(uint64_t value, const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    return SetValue(&value, sizeof(value), REG_QWORD, name, root, subKey);
}

bool XRegistry::SetBinary(const wchar_t* name, const void* data, uint32_t size, HKEY root, const wchar_t* subKey)
{
    return SetValue(data, size, REG_BINARY, name, root, subKey);
}

bool XRegistry::SetFloat(float value, const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    return SetValue(&value, sizeof(value), REG_BINARY, name, root, subKey);
}

bool XRegistry::SetMultiString(const XStringList& list, const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    XByteBuffer block;
    if (!list.ToMultiString(block, 0))
        return false;
    return SetValue(block.GetData(), block.GetSize(), REG_MULTI_SZ, name, root, subKey);
}

bool XRegistry::EnumKeys(HKEY root, const wchar_t* subKey, XStringList& list)
{
    list.RemoveAll();
    KeyHolder opened;
    // The root is used as it is, without DefaultRoot, and is not closed here because the holder
    // owns only a key opened below. A null root with no sub-key yields an empty list and true.
    HKEY key = root;
    if (subKey && *subKey) {
        if (!OpenKey(opened.Ref(), KEY_READ, root, subKey))
            return false;
        key = opened.Get();
    }
    if (!key)
        return true;
    ForEachName([key](DWORD index, wchar_t* name, DWORD* chars, DWORD*) {
        return RegEnumKeyExW(key, index, name, chars, nullptr, nullptr, nullptr, nullptr);
    }, [&list](const wchar_t* name, int chars, DWORD) { list.AddN(name, chars); });
    return true;
}

bool XRegistry::EnumValues(HKEY root, const wchar_t* subKey, XStringList& names, XPtrArray* types)
{
    names.RemoveAll();
    if (types)
        types->RemoveAll();
    // Unlike in EnumKeys, a null sub-key here means the default one and an empty one fails.
    KeyHolder key;
    if (!OpenKey(key.Ref(), KEY_READ, root, subKey))
        return false;
    const HKEY opened = key.Get();
    ForEachName([opened](DWORD index, wchar_t* name, DWORD* chars, DWORD* type) {
        return RegEnumValueW(opened, index, name, chars, nullptr, type, nullptr, nullptr);
    }, [&names, types](const wchar_t* name, int chars, DWORD type) {
        names.AddN(name, chars);
        // Added together with the name, so the type at an index belongs to the name at that index.
        if (types)
            types->Add(static_cast<uint64_t>(type));
    });
    return true;
}

bool XRegistry::DeleteValue(const wchar_t* name, HKEY root, const wchar_t* subKey)
{
    KeyHolder key;
    if (!OpenKey(key.Ref(), KEY_ALL_ACCESS, root, subKey))
        return false;
    return RegDeleteValueW(key.Get(), name) == ERROR_SUCCESS;
}

void XRegistry::DeleteKey(HKEY root, const wchar_t* parent, const wchar_t* name)
{
    if (!name || !*name)
        return;
    HKEY base = root ? root : DefaultRoot;
    XString parentText = parent ? XString(parent) : DefaultSubKey;
    // Without a parent the name would be taken from the root itself; a missing key is left alone, so that
    // deleting it creates nothing on the way.
    if (!base || parentText.IsEmpty())
        return;
    XString path = parentText;
    path.AppendChar(L'\\');
    path.Append(name);
    if (!KeyExists(base, path))
        return;
    // The names are collected before anything is deleted, because removing a sub-key shifts the
    // indexes of an enumeration in progress.
    XStringList children;
    EnumKeys(base, path, children);
    // RegDeleteKeyW refuses a key that still has sub-keys, so they go first: for parent A and name
    // B with a sub-key C, the nested call gets parent A\B and name C.
    for (int i = 0; i < children.GetCount(); ++i)
        DeleteKey(base, path, children[i]);
    KeyHolder key;
    if (OpenKey(key.Ref(), KEY_ALL_ACCESS, base, parentText))
        RegDeleteKeyW(key.Get(), name);
}
