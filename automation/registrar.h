// Runs registry scripts (the REGISTRY resources of the module) in register or unregister mode.
//
// Script syntax: root keys (HKCR, HKCU, HKLM, HKU, HKCC or their long names) hold keys in braces;
// a key is a bare or 'quoted' name, optionally "= s 'text'" or "= d number" for its default value,
// optionally a brace block of sub-keys and "val name = s 'text'" named values. Key flags:
// NoRemove (never deleted on unregistration), ForceRemove (deleted whole before it is written, and
// on unregistration), Delete (deleted on registration). %NAME% in a value takes a replacement;
// %% is a percent sign; '' inside quotes is a quote.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class XRegistrar
{
public:
    using Replacements = std::vector<std::pair<std::wstring, std::wstring>>;

    // Runs a script; S_OK, or the failure of the first registry step, or E_INVALIDARG for a script
    // that does not parse (nothing is written then).
    static HRESULT Run(const std::wstring& script, bool doRegister, const Replacements& repl);

    // Runs the REGISTRY resource id of the module; the resource is ANSI text.
    static HRESULT RunResource(HMODULE module, UINT id, bool doRegister, const Replacements& repl);
};
