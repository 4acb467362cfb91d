// Registry script runner.
#include "automation/registrar.h"

#include <memory>

namespace {

// The text stays unconverted even for type 'd'. ParseValue checks that it is a number and SetValue
// converts it when writing.
struct ValueNode
{
    std::wstring name;   // empty for the default value
    wchar_t type = 0;    // 's' or 'd'; 0 for none
    std::wstring text;
};

// One key with its whole subtree. The parser builds these trees completely before RegisterKeys or
// UnregisterKeys walks them, so a syntax error near the end of a script leaves the registry
// untouched.
struct KeyNode
{
    std::wstring name;
    bool noRemove = false;
    bool forceRemove = false;
    bool deleteFlag = false;
    ValueNode value;                 // the default value, when type != 0
    std::vector<ValueNode> values;   // named values
    std::vector<KeyNode> keys;
};

// The root is one of the predefined registry handles, so nothing here closes it.
struct RootNode
{
    HKEY root;
    std::vector<KeyNode> keys;
};

class Parser
{
public:
    // Both arguments are kept as references. The script text and the replacement list must outlive
    // the parser, so don't pass temporaries.
    Parser(const std::wstring& text, const XRegistrar::Replacements& repl) : m_s(text), m_repl(repl) {}

    bool ParseScript(std::vector<RootNode>& roots)
    {
        for (;;) {
            std::wstring tok;
            // The script may end only here, between root blocks. An empty script therefore parses
            // to no roots and succeeds.
            if (!Next(tok))
                return true;
            RootNode r;
            if (!RootKey(tok, r.root))
                return false;
            // The null values pointer makes ParseKeys reject a "val" placed directly under a root.
            if (!Expect(L"{") || !ParseKeys(r.keys, nullptr))
                return false;
            roots.push_back(std::move(r));
        }
    }

private:
    // Keys up to and including the closing brace.
    bool ParseKeys(std::vector<KeyNode>& keys, std::vector<ValueNode>* values)
    {
        for (;;) {
            std::wstring tok;
            bool quoted = false;
            // The caller has already taken the opening brace, so running out of text here means
            // the block was never closed.
            if (!Next(tok, &quoted))
                return false;
            // The quoted flag separates syntax from names: '}' in quotes is an ordinary key name,
            // and so are 'val' and 'Delete'.
            if (!quoted && tok == L"}")
                return true;
            if (!quoted && _wcsicmp(tok.c_str(), L"val") == 0) {
                ValueNode v;
                // The name of a value is stored as written. Replacements apply to key names and to
                // value texts, not to this name.
                if (!values || !Next(v.name) || !Expect(L"=") || !ParseValue(v))
                    return false;
                values->push_back(std::move(v));
                continue;
            }
            KeyNode k;
            // Flags may be combined in any order before the name. The loop ends at the first bare
            // word that is no flag, or at a quoted token, and that token becomes the key name.
            while (!quoted) {
                if (_wcsicmp(tok.c_str(), L"NoRemove") == 0)
                    k.noRemove = true;
                else if (_wcsicmp(tok.c_str(), L"ForceRemove") == 0)
                    k.forceRemove = true;
                else if (_wcsicmp(tok.c_str(), L"Delete") == 0)
                    k.deleteFlag = true;
                else
                    break;
                if (!Next(tok, &quoted))
                    return false;
            }
            if (!quoted && (tok == L"{" || tok == L"}" || tok == L"="))
                return false;
            k.name = Replace(tok);
            // A name can also become empty through a replacement with empty text. It is refused
            // because an empty sub-key name would make the registry calls act on the parent key
            // itself.
            if (k.name.empty())
                return false;
            std::wstring peek;
            bool peekQuoted = false;
            // What follows a name is optional, so one token is read ahead and the position is
            // restored when it belongs to the next key. In "A B { }" the token B is read after A,
            // m_pos goes back, and B starts the next round as a key of its own.
            size_t save = m_pos;
            if (Next(peek, &peekQuoted) && !peekQuoted && peek == L"=") {
                if (!ParseValue(k.value))
                    return false;
                // The value is now consumed, so a later rewind must stop after it and not before
                // the '='.
                save = m_pos;
                if (!Next(peek, &peekQuoted))
                    peek.clear();
            }
            if (!peekQuoted && peek == L"{") {
                if (!ParseKeys(k.keys, &k.values))
                    return false;
            } else {
                m_pos = save;
            }
            keys.push_back(std::move(k));
        }
    }

    bool ParseValue(ValueNode& v)
    {
        std::wstring type;
        if (!Next(type) || type.size() != 1)
            return false;
        wchar_t t = static_cast<wchar_t>(towlower(type[0]));
        if (t != L's' && t != L'd')
            return false;
        v.type = t;
        std::wstring text;
        if (!Next(text))
            return false;
        v.text = Replace(text);
        // Base 0 accepts decimal, hexadecimal and octal: "16", "0x10" and "020" all give 16. The
        // check runs after replacement, and "12x" fails because the conversion stops at the x. An
        // empty text needs its own test, since there the end pointer also lands on the NUL.
        if (t == L'd') {
            wchar_t* end = nullptr;
            wcstoul(v.text.c_str(), &end, 0);
            if (v.text.empty() || *end)
                return false;
        }
        return true;
    }

    static bool RootKey(const std::wstring& name, HKEY& key)
    {
        static const struct
        {
            const wchar_t* shortName;
            const wchar_t* longName;
            HKEY key;
        } roots[] = {
            {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {L"HKU", L"HKEY_USERS", HKEY_USERS},
            {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        };
        // Short and long names match without regard to case. When neither matches, key is left
        // unset, so the caller must not use it.
        for (const auto& r : roots) {
            if (_wcsicmp(name.c_str(), r.shortName) == 0 || _wcsicmp(name.c_str(), r.longName) == 0) {
                key = r.key;
                return true;
            }
        }
        return false;
    }

    bool Expect(const wchar_t* what)
    {
        // A quoted '=' or '{' does not satisfy the expectation, because quoting turns it into
        // plain text.
        std::wstring tok;
        bool quoted = false;
        return Next(tok, &quoted) && !quoted && tok == what;
    }

    // Next token: a brace, '=', a quoted text (quotes removed, '' unescaped) or a bare word.
    bool Next(std::wstring& tok, bool* quoted = nullptr)
    {
        tok.clear();
        if (quoted)
            *quoted = false;
        while (m_pos < m_s.size() && iswspace(m_s[m_pos]))
            ++m_pos;
        if (m_pos >= m_s.size())
            return false;
        wchar_t c = m_s[m_pos];
        // "{" followed by text begins a name such as a class identifier.
        if (c == L'{' && m_pos + 1 < m_s.size() && !iswspace(m_s[m_pos + 1]) && m_s[m_pos + 1] != L'}') {
            // The closing brace of the identifier stays in the token, so "{ABC}" is read as one
            // name. The price is that a block's opening brace must be followed by white space or
            // by '}': "{val" would be taken as a name.
            while (m_pos < m_s.size() && !iswspace(m_s[m_pos]) && m_s[m_pos] != L'=' && m_s[m_pos] != L'\'')
                tok += m_s[m_pos++];
            return true;
        }
        if (c == L'{' || c == L'}' || c == L'=') {
            tok.assign(1, c);
            ++m_pos;
            return true;
        }
        if (c == L'\'') {
            ++m_pos;
            for (;;) {
                if (m_pos >= m_s.size())
                    return false;
                wchar_t d = m_s[m_pos++];
                // A doubled quote adds one quote and goes on, while a single one ends the text:
                // 'it''s' yields it's.
                if (d == L'\'') {
                    if (m_pos < m_s.size() && m_s[m_pos] == L'\'') {
                        tok += L'\'';
                        ++m_pos;
                        continue;
                    }
                    break;
                }
                tok += d;
            }
            if (quoted)
                *quoted = true;
            return true;
        }
        // The current character is none of the stop characters, so at least one is consumed and
        // the parser moves forward. "Key{ " gives Key first and the brace on the next call.
        while (m_pos < m_s.size() && !iswspace(m_s[m_pos]) && m_s[m_pos] != L'{' && m_s[m_pos] != L'}' &&
               m_s[m_pos] != L'=' && m_s[m_pos] != L'\'')
            tok += m_s[m_pos++];
        return true;
    }

    // A single pass, in which inserted text is not scanned again, so a replacement may itself
    // contain percent signs. With A standing for C, "%A%\%%x" becomes "C\%x". Names ignore case,
    // the first matching pair wins, and an unknown %NAME% is kept with its percent signs.
    std::wstring Replace(const std::wstring& in) const
    {
        std::wstring out;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != L'%') {
                out += in[i];
                continue;
            }
            size_t end = in.find(L'%', i + 1);
            // A percent sign without a partner is plain text, and so is everything after it.
            if (end == std::wstring::npos) {
                out += in.substr(i);
                break;
            }
            std::wstring name = in.substr(i + 1, end - i - 1);
            if (name.empty()) {
                out += L'%';
            } else {
                bool found = false;
                for (const auto& r : m_repl) {
                    if (_wcsicmp(r.first.c_str(), name.c_str()) == 0) {
                        out += r.second;
                        found = true;
                        break;
                    }
                }
                if (!found)
                    out += in.substr(i, end - i + 1);
            }
            i = end;
        }
        return out;
    }

    const std::wstring& m_s;
    const XRegistrar::Replacements& m_repl;
    size_t m_pos = 0;
};

LONG SetValue(HKEY key, const ValueNode& v)
{
    // A null name addresses the key's default value, which is how KeyNode::value is written.
    const wchar_t* name = v.name.empty() ? nullptr : v.name.c_str();
    if (v.type == L'd') {
        DWORD d = static_cast<DWORD>(wcstoul(v.text.c_str(), nullptr, 0));
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    }
    // The byte count of a REG_SZ includes its NUL: "ab" is written as 3 units, 6 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                          static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t)));
}

LONG DeleteTree(HKEY parent, const std::wstring& name)
{
    LONG err = RegDeleteTreeW(parent, name.c_str());
    // The key may already be gone after the tree call. "Not found" from either call counts as
    // success, so deleting an absent key is no error.
    if (err == ERROR_SUCCESS)
        err = RegDeleteKeyW(parent, name.c_str());
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        err = ERROR_SUCCESS;
    return err;
}

// Handles parents before children, because each sub-key is created through its parent's open
// handle. The first error ends the walk, and keys written before it stay.
LONG RegisterKeys(HKEY parent, const std::vector<KeyNode>& keys)
{
    for (const KeyNode& k : keys) {
        if (k.deleteFlag) {
            LONG err = DeleteTree(parent, k.name);
            if (err != ERROR_SUCCESS)
                return err;
            continue;
        }
        if (k.forceRemove) {
            LONG err = DeleteTree(parent, k.name);
            if (err != ERROR_SUCCESS)
                return err;
        }
        HKEY key = nullptr;
        // This also opens a key that already exists, leaving its other values and sub-keys alone.
        // Only ForceRemove gives an empty start.
        LONG err = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                                   nullptr);
        if (err != ERROR_SUCCESS)
            return err;
        if (k.value.type)
            err = SetValue(key, k.value);
        // An error is carried in err rather than returned at once, so the remaining steps are
        // skipped but the handle below is still closed.
        for (size_t i = 0; err == ERROR_SUCCESS && i < k.values.size(); ++i)
            err = SetValue(key, k.values[i]);
        if (err == ERROR_SUCCESS)
            err = RegisterKeys(key, k.keys);
        RegCloseKey(key);
        if (err != ERROR_SUCCESS)
            return err;
    }
    return ERROR_SUCCESS;
}

bool HasSubKeys(HKEY key)
{
    DWORD subKeys = 0;
    // A failed query answers "has sub-keys", which makes UnregisterKeys keep the key rather than
    // delete it on a guess.
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return true;
    return subKeys != 0;
}

// Works from the leaves up, since RegDeleteKeyW refuses a key that still has sub-keys. Keys and
// values that are already missing are skipped, so the script can be run again after a partial
// removal.
LONG UnregisterKeys(HKEY parent, const std::vector<KeyNode>& keys)
{
    for (const KeyNode& k : keys) {
        if (k.deleteFlag)
            continue;
        // NoRemove wins over ForceRemove. Such a key stays, but the code below still descends into
        // it and removes the script's values and sub-keys.
        if (k.forceRemove && !k.noRemove) {
            LONG err = DeleteTree(parent, k.name);
            if (err != ERROR_SUCCESS)
                return err;
            continue;
        }
        HKEY key = nullptr;
        LONG err = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            continue;
        if (err != ERROR_SUCCESS)
            return err;
        err = UnregisterKeys(key, k.keys);
        for (size_t i = 0; err == ERROR_SUCCESS && i < k.values.size(); ++i) {
            err = RegDeleteValueW(key, k.values[i].name.c_str());
            if (err == ERROR_FILE_NOT_FOUND)
                err = ERROR_SUCCESS;
        }
        // Only sub-keys count as content here; values that remain in the key are deleted with it.
        // The query needs the open handle, so it comes before the close, and the deletion by name
        // comes after.
        bool empty = err == ERROR_SUCCESS && !HasSubKeys(key);
        RegCloseKey(key);
        if (err != ERROR_SUCCESS)
            return err;
        // A key of the script goes when nothing of others is left below it.
        if (!k.noRemove && empty) {
            err = RegDeleteKeyW(parent, k.name.c_str());
            if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND)
                return err;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

HRESULT XRegistrar::Run(const std::wstring& script, bool doRegister, const Replacements& repl)
{
    // No exception leaves this function; it becomes an HRESULT. A registry failure part way
    // through is reported without undoing the earlier steps.
    try {
        std::vector<RootNode> roots;
        Parser parser(script, repl);
        if (!parser.ParseScript(roots))
            return E_INVALIDARG;
        for (const RootNode& r : roots) {
            LONG err = doRegister ? RegisterKeys(r.root, r.keys) : UnregisterKeys(r.root, r.keys);
            if (err != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(err);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT XRegistrar::RunResource(HMODULE module, UINT id, bool doRegister, const Replacements& repl)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!res)
        return HRESULT_FROM_WIN32(GetLastError());
    HGLOBAL mem = LoadResource(module, res);
    DWORD size = SizeofResource(module, res);
    const char* data = mem ? static_cast<const char*>(LockResource(mem)) : nullptr;
    if (!data)
        return HRESULT_FROM_WIN32(GetLastError());
    std::wstring script;
    // MultiByteToWideChar treats a zero length as an error, so an empty resource skips it and runs
    // as an empty script. The resource size is passed because resource data need not end in a NUL.
    if (size) {
        int n = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
        if (n <= 0)
            return HRESULT_FROM_WIN32(GetLastError());
        script.resize(n);
        MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), &script[0], n);
    }
    return Run(script, doRegister, repl);
}
