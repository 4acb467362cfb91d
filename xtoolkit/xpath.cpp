/*
 * Edits path text in memory with two index bases: XString positions start at 1, with 0 for not
 * found, while raw pointers and std::wstring count from 0. GetRootLength and SplitLast define what
 * counts as root and component, and Sanitize builds on them. It substitutes characters, takes the
 * path apart from the end, repairs each component, joins them again, shortens the result on
 * request and then clears up doubled separators and trailing dots or spaces left by the earlier
 * steps.
 */
#include "xtoolkit/xpath.h"

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const wchar_t* OrEmpty(const wchar_t* text) {
    return text ? text : L"";
}

// The first n characters of text.
XString Prefix(const wchar_t* text, size_t n) {
    XString result;
    // The count passed to Assign includes the terminator, hence n + 1.
    result.Assign(text, static_cast<uint32_t>(n + 1));
    return result;
}

// 0-based index of the last ch, or -1.
long LastIndexOf(const wchar_t* text, wchar_t ch) {
    long found = -1;
    for (long i = 0; text[i]; ++i)
        if (text[i] == ch) found = i;
    return found;
}

const wchar_t kDefaultTable[] = {
    L'"', L'\'', L'>', 0x00BB, L'<', 0x00AB, L'?', 0x00BF, L':', L';',
    L'\\', L'-', L'/', L'-', L'*', L'-', L'|', L'-', 0, 0,
};

// Inserts '_' after the part before the first dot of a device name.
void EscapeDeviceName(std::wstring& name) {
    if (XPath::IsDeviceName(name.c_str())) {
        // "con.txt" becomes "con_.txt" and "NUL" becomes "NUL_".
        size_t dot = name.find(L'.');
        name.insert(dot == std::wstring::npos ? name.size() : dot, 1, L'_');
    }
}

void TrimRight(std::wstring& text, wchar_t ch) {
    while (!text.empty() && text.back() == ch)
        text.pop_back();
}

void TrimLeft(std::wstring& text, wchar_t ch) {
    size_t n = 0;
    while (n < text.size() && text[n] == ch)
        ++n;
    text.erase(0, n);
}

// The backslash-separated component of text that holds index i (empty at a backslash).
std::wstring ComponentAt(const std::wstring& text, size_t i) {
    if (i >= text.size() || text[i] == L'\\')
        return std::wstring();
    size_t begin = text.rfind(L'\\', i);
    begin = begin == std::wstring::npos ? 0 : begin + 1;
    size_t end = text.find(L'\\', i);
    return text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
}

}  // namespace

// A rooted component does not replace the path: "C:\a" and "\b" give "C:\a\b".
void XPath::Append(XString& path, const wchar_t* component) {
    component = OrEmpty(component);
    while (*component == L'\\')
        ++component;
    EnsureBackslash(path);
    path.Append(component);
}

XString XPath::Combine(const wchar_t* folder, const wchar_t* component) {
    XString result(folder);
    Append(result, component);
    return result;
}

XString XPath::Concat(const wchar_t* a, const wchar_t* b) {
    return XString(OrEmpty(a), OrEmpty(b));
}

void XPath::Quote(XString& path) {
    path.Insert(L"\"", 1);
    path.Append(L"\"");
}

void XPath::EnsureBackslash(XString& path) {
    path.EnsureEndsWith(L'\\');
}

void XPath::RemoveBackslash(XString& path) {
    path.TrimRightChar(L'\\');
}

XString XPath::GetExtension(const wchar_t* path) {
    path = OrEmpty(path);
    long dot = LastIndexOf(path, L'.');
    // A dot in a folder name does not count, so "a.b\c" gives ".".
    if (dot >= 0 && dot > LastIndexOf(path, L'\\'))
        return XString(path + dot);
    return XString(L".");
}

XString XPath::GetFileName(const wchar_t* path) {
    path = OrEmpty(path);
    return XString(path + (LastIndexOf(path, L'\\') + 1));
}

// Taking the file name first keeps dots in folder names away from RemoveExtension, which would cut
// "a.b\c" to "a".
XString XPath::GetFileTitle(const wchar_t* path) {
    return RemoveExtension(GetFileName(path));
}

XString XPath::RemoveExtension(const wchar_t* path) {
    path = OrEmpty(path);
    long dot = LastIndexOf(path, L'.');
    return dot >= 0 ? Prefix(path, dot) : XString(path);
}

XString XPath::GetFolder(const wchar_t* path) {
    path = OrEmpty(path);
    long slash = LastIndexOf(path, L'\\');
    return slash >= 0 ? Prefix(path, slash + 1) : XString(path);
}

bool XPath::IsUnc(const wchar_t* path) {
    return path && path[0] == L'\\' && path[1] == L'\\';
}

// Skips the drive or the leading backslashes, then takes the next backslash as the root's end:
// "C:\x" gives 4, "\\?\C:\x" gives 8 and "\\srv\share" gives 7, so the share is already a
// component. A relative "abc\d" gives 5, which makes its first folder the root.
int XPath::GetRootLength(const wchar_t* path) {
    path = OrEmpty(path);
    size_t length = wcslen(path);
    size_t start = wcsncmp(path, L"\\\\?\\", 4) == 0 ? 6 : 2;
    for (size_t i = start; i < length; ++i)
        if (path[i] == L'\\')
            return static_cast<int>(i) + 2;
    return 1;
}

void XPath::SplitLast(XString& component, XString& path, bool remove) {
    component.Empty();
    int root = GetRootLength(path);
    // A path that is all root stays unchanged; Sanitize ends its splitting loop on the unchanged
    // length.
    if (root == 1 || path.GetCharCount() <= root - 1)
        return;
    bool trailing = path.GetAt(XString::Last) == L'\\';
    RemoveBackslash(path);
    int slash = path.ReverseFind(L'\\');
    // For "C:\a\b\" the slash is at 5 and the component is "b". With remove the path becomes
    // "C:\a\", without it the trailing backslash is put back.
    if (slash) {
        component = path.Mid(slash + 1);
        if (remove) {
            path.Delete(slash + 1, path.GetCharCount());
            return;
        }
    }
    if (!remove && trailing)
        path.AppendChar(L'\\');
}

XString XPath::ToLongPath(const wchar_t* path, int limit) {
    path = OrEmpty(path);
    // A negative limit counts as 0, since the cast to size_t would make it huge. A path of exactly
    // 260 characters gets the prefix at OpenLimit, as the ordinary Windows limit includes the
    // terminator.
    if (!IsUnc(path) && wcslen(path) >= static_cast<size_t>(limit < 0 ? 0 : limit))
        return XString(L"\\\\?\\", path);
    return XString(path);
}

bool XPath::IsDeviceName(const wchar_t* name) {
    name = OrEmpty(name);
    size_t n = 0;
    while (name[n] && name[n] != L'.')
        ++n;
    while (n > 0 && name[n - 1] == L' ')
        --n;
    auto upper = [&](size_t i) {
        return static_cast<wchar_t>(name[i] >= L'a' && name[i] <= L'z' ? name[i] - 32 : name[i]);
    };
    // Reads three characters, so it may run only once n is known to be 3 or 4.
    auto is = [&](const wchar_t* word) {
        for (size_t i = 0; i < 3; ++i)
            if (upper(i) != word[i])
                return false;
        return true;
    };
    if (n == 3)
        return is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL");
    if (n == 4 && name[3] >= L'1' && name[3] <= L'9')
        return is(L"COM") || is(L"LPT");
    return false;
}

void XPath::Sanitize(XString& path, bool limitTotal, const wchar_t* table, bool keepSeparators, bool hasRoot) {
    // First index that may be changed: 3 for "C:\x" with hasRoot, otherwise 0, where the default
    // table turns "C:" into "C;".
    const size_t start = static_cast<size_t>(hasRoot ? GetRootLength(path) : 1) - 1;  // 0-based
    if (!table)
        table = kDefaultTable;
    std::wstring text(path.GetBuffer(), path.GetCharCount());

    // Substitutions, then control characters.
    for (size_t i = start; i < text.size();) {
        const wchar_t ch = text[i];
        bool erased = false;
        if (ch != L'\\' || !keepSeparators) {
            for (const wchar_t* pair = table; pair[0] && pair[1]; pair += 2) {
                if (pair[0] != ch)
                    continue;
                // The last dot survives a table that maps dots, so the extension stays: with '.'
                // to '_', "a.b.c" becomes "a_b.c".
                if (ch == L'.' && text.rfind(L'.') == i)
                    break;
                if (pair[1] == L'*') {
                    text.erase(i, 1);
                    erased = true;
                } else {
                    text[i] = pair[1];
                }
                break;
            }
        }
        // The next character has moved to i, so i must not advance.
        if (erased)
            continue;
        if (text[i] < 0x20)
            text[i] = L'_';
        ++i;
    }

    // Components, last first; what remains is the root.
    std::vector<XString> parts;
    XString rest(text.c_str());
    for (;;) {
        XString component;
        uint32_t before = rest.GetLength();
        SplitLast(component, rest, true);
        if (rest.GetLength() == before)
            break;
        parts.push_back(std::move(component));
    }
    // SplitLast can strip the root's backslash and a lone name never had one, but the components
    // are appended straight after it.
    EnsureBackslash(rest);
    std::wstring root(rest.GetBuffer(), rest.GetCharCount());
    // Device names in the part of the root that is not protected.
    for (size_t i = start, end; i < root.size(); i = end + 1) {
        end = root.find(L'\\', i);
        if (end == std::wstring::npos)
            end = root.size();
        std::wstring name = root.substr(i, end - i);
        if (IsDeviceName(name.c_str())) {
            EscapeDeviceName(name);
            root.replace(i, end - i, name);
            end = i + name.size();
        }
    }

    text = root;
    for (size_t k = parts.size(); k-- > 0;) {
        const bool last = k == 0;
        std::wstring name(parts[k].GetBuffer(), parts[k].GetCharCount());
        if (name.size() > MaxComponent) {
            if (!last) {
                name.resize(MaxComponent);
            } else {
                XString title = GetFileTitle(parts[k]);
                XString extension = GetExtension(parts[k]);
                if (extension == L".") {
                    // No extension: never leave a lone dot at the end.
                    name.assign(title.GetBuffer(), std::min<size_t>(title.GetCharCount(), MaxComponent));
                    TrimRight(name, L'.');
                } else {
                    // The extension is kept at the title's expense: ".txt" leaves 254 - 4 = 250
                    // characters of title.
                    const int keep = std::max(MaxComponent - extension.GetCharCount(), 1);
                    name.assign(title.GetBuffer(), std::min(title.GetCharCount(), keep));
                    name += extension.GetBuffer();
                }
            }
        }
        // Windows drops trailing dots and spaces from names. Folders lose both here, the last
        // component only its spaces.
        if (!last) {
            TrimRight(name, L' ');
            TrimRight(name, L'.');
        }
        TrimRight(name, L' ');
        // Leading dots go too, so ".." vanishes. The device check must follow the trimming,
        // because ".con" only then becomes "con".
        TrimLeft(name, L'.');
        EscapeDeviceName(name);
        text += name;
        if (!last)
            text += L'\\';
    }

    if (limitTotal) {
        bool recheck = false;
        // A recheck forces another cut even below 260 characters: "CONX.txt" cut to "CON.txt" goes
        // on to "CO.txt".
        while (text.size() >= 260 || recheck) {
            recheck = false;
            size_t slash = text.rfind(L'\\');
            if (slash == std::wstring::npos)
                break;
            int rootLength = GetRootLength(text.c_str());
            if (rootLength == 1)
                break;
            size_t dot = text.rfind(L'.');
            if (dot == std::wstring::npos || dot < slash)
                dot = text.size() - 1;
            const long long nameLength = static_cast<long long>(dot) - static_cast<long long>(slash) - 1;
            size_t changed;
            // A title above 60 characters is cut before its dot. After that the folder in front
            // loses characters from its end until it is gone, and once the name sits directly
            // under the root the title shrinks again.
            if (slash == static_cast<size_t>(rootLength - 2) || nameLength > 60) {
                // One title character must remain, even if the text is still too long.
                if (nameLength <= 1)
                    break;
                text.erase(dot - 1, 1);
                changed = dot - 2;
            } else {
                text.erase(slash - 1, 1);
                changed = slash >= 2 ? slash - 2 : 0;
            }
            // A shortened name must not turn into a device name.
            recheck = IsDeviceName(ComponentAt(text, changed).c_str());
        }
    }

    // Emptied components leave doubled backslashes. The scan begins after a protected root, which
    // keeps the "\\" of "\\srv\".
    for (size_t i = start; i + 1 < text.size();) {
        if (text[i] == L'\\' && text[i + 1] == L'\\')
            text.erase(i, 1);
        else
            ++i;
    }
    // Shortening can leave a folder ending in a dot or space, and removing one can expose the
    // other: "a. .\b" needs two rounds to reach "a\b".
    for (bool changed = true; changed;) {
        changed = false;
        for (const wchar_t* pattern : {L".\\", L" \\"}) {
            size_t at;
            while ((at = text.find(pattern)) != std::wstring::npos) {
                text.erase(at, 1);
                changed = true;
            }
        }
    }
    // A path that is only a protected root, such as "C:\", keeps its backslash.
    if (text.size() > start + 1 && text.back() == L'\\')
        text.pop_back();

    path.Assign(text.c_str(), static_cast<uint32_t>(text.size() + 1));
}
