// Text operations on Windows paths. Only the backslash separates; nothing here touches the file system.
#pragma once

#include "xtoolkit/xstring.h"

class XPath {
public:
    // Long-path limits: file opens and attribute calls, and delete, copy, move, find and folder calls.
    enum : int { OpenLimit = 260, FolderLimit = 248, MaxComponent = 254 };

    // Drops the component's leading backslashes, ensures a backslash on the path, appends the component.
    static void Append(XString& path, const wchar_t* component);
    static XString Combine(const wchar_t* folder, const wchar_t* component);
    static XString Concat(const wchar_t* a, const wchar_t* b);
    // Surrounds the text with double quotes, whatever it holds.
    static void Quote(XString& path);
    // An empty text becomes a single backslash.
    static void EnsureBackslash(XString& path);
    // Removes every trailing backslash, a root's too.
    static void RemoveBackslash(XString& path);

    // From the last '.' after the last backslash, dot included; "." when there is none.
    static XString GetExtension(const wchar_t* path);
    // After the last backslash; the whole text without one.
    static XString GetFileName(const wchar_t* path);
    static XString GetFileTitle(const wchar_t* path);
    // Cut before the last '.' of the whole text, wherever it lies.
    static XString RemoveExtension(const wchar_t* path);
    // Cut after the last backslash (kept); the whole text without one.
    static XString GetFolder(const wchar_t* path);
    // Begins with two backslashes (UNC and "\\?\" forms).
    static bool IsUnc(const wchar_t* path);

    // 1-based position of the first character after the root; 1 when there is no root.
    static int GetRootLength(const wchar_t* path);
    // The last component into component; with remove it is cut from the path, which keeps its backslash.
    static void SplitLast(XString& component, XString& path, bool remove);
    // "\\?\" + path for paths of at least limit characters that do not begin with two backslashes.
    static XString ToLongPath(const wchar_t* path, int limit);

    // Makes the text a legal path in place. The table holds (from, to) character pairs and ends with a pair
    // holding a 0; a "to" of '*' deletes. Null selects the default table.
    static void Sanitize(XString& path, bool limitTotal, const wchar_t* table = nullptr, bool keepSeparators = false,
                         bool hasRoot = false);

    // CON, PRN, AUX, NUL, COM1-9 or LPT1-9 before the first dot (case and trailing spaces ignored).
    static bool IsDeviceName(const wchar_t* name);
};
