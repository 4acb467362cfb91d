/*
 * Builds registry paths under the product's per-user key and, when the marker value is absent,
 * writes a table of default values through them.
 */
#include "automation/productreg.h"

#include "xtoolkit/xregistry.h"

namespace {

const wchar_t kProductKey[] = L"Software\\Mirelant\\Sonvera";

struct DefaultValue {
    const wchar_t* subKey;
    const wchar_t* name;
    DWORD value;
};

// Written in this order; Mp3TagDefault marks the set as written.
const DefaultValue kDefaults[] = {
    {L"\\Spindlecut\\Profiles\\(default)", L"AlbumArtFolderJPG", 1},
    {L"\\Tagging", L"Mp3TagDefault", 3},
    {L"\\Tagging", L"Mp3ID3v2UnicodeEncode", 1},
    {nullptr, L"vQNProfFreqConversion", 1},
};

} // namespace

XString GetProductKeyPath(const wchar_t* subKey)
{
    // subKey is appended as it is, so it must bring its own leading backslash; null or empty gives
    // the product key itself.
    XString path(kProductKey);
    if (subKey && *subKey)
        path.Append(subKey);
    return path;
}

HKEY GetProductRoot()
{
    return HKEY_CURRENT_USER;
}

void WriteDefaultSettings()
{
    if (XRegistry::ValueExists(L"Mp3TagDefault", GetProductRoot(), GetProductKeyPath(L"\\Tagging")))
        return;
    for (const DefaultValue& d : kDefaults)
        XRegistry::SetDWord(d.value, d.name, GetProductRoot(), GetProductKeyPath(d.subKey));
}
