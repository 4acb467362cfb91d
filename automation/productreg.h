// The suite's per-user product key and the first-run tagging defaults under it.
#pragma once

#include <windows.h>

#include "xtoolkit/xstring.h"

// "Software\Mirelant\Sonvera", followed by subKey when it is neither null nor empty (sub-keys begin
// with a backslash).
XString GetProductKeyPath(const wchar_t* subKey = nullptr);
// HKEY_CURRENT_USER.
HKEY GetProductRoot();
// Writes the four first-run defaults unless Tagging\Mp3TagDefault already exists.
void WriteDefaultSettings();
