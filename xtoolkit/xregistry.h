// Registry values and keys in one call each. A null root or sub-key stands for the module-wide default
// root and sub-key, which are unset unless SetDefaultKey is called; with them unset no key is opened, so
// reads fail (yielding zeros or an empty text) and writes do nothing.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

class XRegistry {
public:
    static void SetDefaultKey(HKEY root, const wchar_t* subKey);
    static HKEY GetDefaultRoot() { return DefaultRoot; }
    static const XString& GetDefaultSubKey() { return DefaultSubKey; }

    // Opens the key, creating it when missing (also for reads). An empty sub-key opens nothing. The caller
    // closes a non-null key with RegCloseKey.
    static bool OpenKey(HKEY& key, REGSAM access, HKEY root = nullptr, const wchar_t* subKey = nullptr);
    static bool KeyExists(HKEY parent, const wchar_t* subKey);

    // Reads at most size bytes of a value of the expected type (REG_SZ and REG_EXPAND_SZ count as one);
    // on failure the whole data area is zeroed. failed, when given, reports the outcome.
    static bool ReadValue(void* data, uint32_t size, uint32_t type, const wchar_t* name, HKEY root = nullptr,
                          const wchar_t* subKey = nullptr, bool* failed = nullptr);
    static uint32_t GetValueSize(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr,
                                 bool* failed = nullptr);
    static uint32_t GetValueType(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr,
                                 bool* failed = nullptr);
    static bool ValueExists(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr);

    // Text of a REG_SZ or REG_EXPAND_SZ value (unexpanded); empty on failure.
    static XString GetString(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr,
                             bool* failed = nullptr);
    static uint32_t GetDWord(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr,
                             bool* failed = nullptr);
    static uint64_t GetQWord(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr,
                             bool* failed = nullptr);
    static bool GetBinary(const wchar_t* name, void* data, uint32_t size, HKEY root = nullptr,
                          const wchar_t* subKey = nullptr);
    // A float stored as 4 bytes of REG_BINARY.
    static float GetFloat(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr,
                          bool* failed = nullptr);
    static bool GetMultiString(XStringList& list, const wchar_t* name, HKEY root = nullptr,
                               const wchar_t* subKey = nullptr);

    static bool SetValue(const void* data, uint32_t size, uint32_t type, const wchar_t* name,
                         HKEY root = nullptr, const wchar_t* subKey = nullptr);
    static bool SetString(const wchar_t* text, const wchar_t* name, HKEY root = nullptr,
                          const wchar_t* subKey = nullptr, bool expand = false);
    static bool SetDWord(uint32_t value, const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr);
    static bool SetQWord(uint64_t value, const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr);
    static bool SetBinary(const wchar_t* name, const void* data, uint32_t size, HKEY root = nullptr,
                          const wchar_t* subKey = nullptr);
    static bool SetFloat(float value, const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr);
    // Empty items are stored as "[Empty]".
    static bool SetMultiString(const XStringList& list, const wchar_t* name, HKEY root = nullptr,
                               const wchar_t* subKey = nullptr);

    // Names of the sub-keys; a null or empty sub-key lists the root handle itself.
    static bool EnumKeys(HKEY root, const wchar_t* subKey, XStringList& list);
    // Names of the values, and their types when an array is given.
    static bool EnumValues(HKEY root, const wchar_t* subKey, XStringList& names, XPtrArray* types = nullptr);

    static bool DeleteValue(const wchar_t* name, HKEY root = nullptr, const wchar_t* subKey = nullptr);
    // Deletes parent\name with all its sub-keys. Does nothing for an empty name or parent, or when the key
    // does not exist.
    static void DeleteKey(HKEY root, const wchar_t* parent, const wchar_t* name);

private:
    static HKEY DefaultRoot;
    static XString DefaultSubKey;
};
