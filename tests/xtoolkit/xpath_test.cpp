/*
 * Runs XPath's path functions over tables of inputs and exact expected results. Some functions
 * change the XString they are given, such as Append, SplitLast and Sanitize, while others return a
 * new string; either way the result goes through W for the comparison. Many rows pin edge cases:
 * empty paths, roots, doubled separators, reserved device names and lengths right at a limit. The
 * long inputs are built with Repeat, so the numbers in those rows are what decides the expected
 * result.
 */
#include "xtoolkit/xpath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by character count, so a wrong count shows up as a difference even when the text up to
// the terminator is right.
std::wstring W(const XString& s) {
    return std::wstring(s.GetBuffer(), s.GetCharCount());
}

std::wstring Repeat(wchar_t ch, size_t n) {
    return std::wstring(n, ch);
}

TEST(XPathTest, AppendAndCombine) {
    // Exactly one separator ends up between the parts, whatever backslashes the component begins
    // with. An empty component still leaves the path with a closing backslash, and an empty path
    // gives a leading one.
    struct Case {
        const wchar_t* path;
        const wchar_t* component;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a", L"\\\\b", L"C:\\a\\b"},
        {L"C:\\a\\", L"b", L"C:\\a\\b"},
        {L"C:\\a", L"", L"C:\\a\\"},
        {L"", L"b", L"\\b"},
        {L"C:\\a", L"b\\c", L"C:\\a\\b\\c"},
    };
    for (const Case& c : cases) {
        XString path(c.path);
        XPath::Append(path, c.component);
        EXPECT_EQ(W(path), c.expected) << c.path << L" + " << c.component;
        EXPECT_EQ(W(XPath::Combine(c.path, c.component)), c.expected);
    }
    // Concat joins the text as it is, without a separator, and takes a null second part as empty.
    EXPECT_EQ(W(XPath::Concat(L"ab", L"cd")), L"abcd");
    EXPECT_EQ(W(XPath::Concat(L"ab", nullptr)), L"ab");
}

TEST(XPathTest, QuoteAndBackslashes) {
    XString text(L"a b");
    XPath::Quote(text);
    EXPECT_EQ(W(text), L"\"a b\"");
    // Quote does not look for existing quotes, so a second call adds another pair.
    XPath::Quote(text);
    EXPECT_EQ(W(text), L"\"\"a b\"\"");
    XString empty;
    XPath::Quote(empty);
    EXPECT_EQ(W(empty), L"\"\"");

    // EnsureBackslash adds one when there is none and leaves several alone, while RemoveBackslash
    // strips all of them, even the one that belongs to a drive root.
    struct Case {
        const wchar_t* path;
        const wchar_t* ensured;
        const wchar_t* removed;
    } cases[] = {
        {L"", L"\\", L""},
        {L"C:\\", L"C:\\", L"C:"},
        {L"C:\\a", L"C:\\a\\", L"C:\\a"},
        {L"a\\\\\\", L"a\\\\\\", L"a"},
    };
    for (const Case& c : cases) {
        XString ensured(c.path), removed(c.path);
        XPath::EnsureBackslash(ensured);
        XPath::RemoveBackslash(removed);
        EXPECT_EQ(W(ensured), c.ensured) << c.path;
        EXPECT_EQ(W(removed), c.removed) << c.path;
    }
}

TEST(XPathTest, NameTitleExtensionFolder) {
    // A name without an extension gives "." and not an empty string, the same as a name that ends
    // in a dot. A name that starts with its only dot is all extension and has an empty title.
    // GetFolder keeps the closing backslash and returns a path without a separator unchanged.
    struct Case {
        const wchar_t* path;
        const wchar_t* extension;
        const wchar_t* name;
        const wchar_t* title;
        const wchar_t* withoutExtension;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\dir.x\\name", L".", L"name", L"name", L"C:\\dir", L"C:\\dir.x\\"},
        {L"name.tar.gz", L".gz", L"name.tar.gz", L"name.tar", L"name.tar", L"name.tar.gz"},
        {L"C:\\", L".", L"", L"", L"C:\\", L"C:\\"},
        {L"C:\\a\\b.txt", L".txt", L"b.txt", L"b", L"C:\\a\\b", L"C:\\a\\"},
        {L"C:\\a\\name.", L".", L"name.", L"name", L"C:\\a\\name", L"C:\\a\\"},
        {L"C:\\a\\.profile", L".profile", L".profile", L"", L"C:\\a\\", L"C:\\a\\"},
        {L"", L".", L"", L"", L"", L""},
        {L"plain", L".", L"plain", L"plain", L"plain", L"plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(W(XPath::GetExtension(c.path)), c.extension) << c.path;
        EXPECT_EQ(W(XPath::GetFileName(c.path)), c.name) << c.path;
        EXPECT_EQ(W(XPath::GetFileTitle(c.path)), c.title) << c.path;
        EXPECT_EQ(W(XPath::RemoveExtension(c.path)), c.withoutExtension) << c.path;
        EXPECT_EQ(W(XPath::GetFolder(c.path)), c.folder) << c.path;
    }
}

TEST(XPathTest, RootsAndUnc) {
    // The root length is the position, counted from 1, of the first character after the root: 4
    // for the three characters of a drive root, 8 behind a long-path prefix and drive, 10 behind
    // the server name. A result of 1 means that there is no root. IsUnc goes by the two leading
    // backslashes, so prefixed drive paths count too.
    struct Case {
        const wchar_t* path;
        int rootLength;
        bool unc;
    } cases[] = {
        {L"C:\\dir", 4, false},
        {L"\\\\?\\C:\\dir", 8, true},
        {L"\\\\server\\share\\dir", 10, true},
        {L"ab\\cd", 4, false},
        {L"a\\b", 1, false},
        {L"abc", 1, false},
        {L"", 1, false},
        {L"\\a", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XPath::GetRootLength(c.path), c.rootLength) << c.path;
        EXPECT_EQ(XPath::IsUnc(c.path), c.unc) << c.path;
    }
}

TEST(XPathTest, SplitLast) {
    // A closing backslash does not hide the last component. With remove the path keeps its parent
    // and the backslash after it; without remove these components stay in the path. A bare root or
    // a path without separators has no component to give and is left as it is.
    struct Case {
        const wchar_t* path;
        bool remove;
        const wchar_t* component;
        const wchar_t* rest;
    } cases[] = {
        {L"C:\\a\\b", true, L"b", L"C:\\a\\"},
        {L"C:\\a\\b\\", true, L"b", L"C:\\a\\"},
        {L"C:\\a\\b", false, L"b", L"C:\\a\\b"},
        {L"C:\\a\\b\\", false, L"b", L"C:\\a\\b\\"},
        {L"C:\\", true, L"", L"C:\\"},
        {L"C:\\a", true, L"a", L"C:\\"},
        {L"abc", true, L"", L"abc"},
        {L"ab\\\\\\", true, L"", L"ab"},
        {L"ab\\\\\\", false, L"", L"ab\\"},
        {L"\\\\server\\share", true, L"share", L"\\\\server\\"},
    };
    for (const Case& c : cases) {
        // The old text shows that the output is overwritten even when there is no component to
        // return.
        XString component(L"stale"), path(c.path);
        XPath::SplitLast(component, path, c.remove);
        EXPECT_EQ(W(component), c.component) << c.path << L" remove " << c.remove;
        EXPECT_EQ(W(path), c.rest) << c.path << L" remove " << c.remove;
    }
}

TEST(XPathTest, ToLongPath) {
    const std::wstring p247 = L"C:\\" + Repeat(L'a', 244);
    const std::wstring p248 = p247 + L"b";
    // The prefix is added once the length reaches the limit: 247 characters stay under 248, and
    // 248 do not.
    EXPECT_EQ(W(XPath::ToLongPath(p247.c_str(), 248)), p247);
    EXPECT_EQ(W(XPath::ToLongPath(p248.c_str(), 248)), L"\\\\?\\" + p248);
    EXPECT_EQ(W(XPath::ToLongPath(p248.c_str(), 260)), p248);
    const std::wstring p260 = L"C:\\" + Repeat(L'a', 257);
    EXPECT_EQ(W(XPath::ToLongPath(p260.c_str(), 260)), L"\\\\?\\" + p260);
    const std::wstring unc = L"\\\\server\\" + Repeat(L'a', 300);
    // Server paths are returned unchanged however long they are, and so are paths that already
    // carry the prefix.
    EXPECT_EQ(W(XPath::ToLongPath(unc.c_str(), 248)), unc);
    const std::wstring prefixed = L"\\\\?\\" + p260;
    EXPECT_EQ(W(XPath::ToLongPath(prefixed.c_str(), 248)), prefixed);
    EXPECT_EQ(W(XPath::ToLongPath(L"", 248)), L"");
    EXPECT_EQ(W(XPath::ToLongPath(nullptr, 248)), L"");
}

TEST(XPathTest, DeviceNames) {
    // The part before the first dot decides, in any letter case and without spaces at its end. COM
    // and LPT need a single digit from 1 to 9, so com0, com10 and a bare lpt are ordinary names.
    struct Case {
        const wchar_t* name;
        bool device;
    } cases[] = {
        {L"con", true}, {L"CON", true}, {L"cOn.txt", true}, {L"aux.tar.gz", true}, {L"nul", true},
        {L"prn", true}, {L"com1", true}, {L"LPT9.log", true}, {L"con .txt", true}, {L"com0", false},
        {L"com10", false}, {L"console", false}, {L"co", false}, {L"lpt", false}, {L"xcon", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XPath::IsDeviceName(c.name), c.device) << c.name;
}

TEST(XPathTest, Sanitize) {
    // A table is a list of pairs, the character and its replacement, ended by two zeros. Here a
    // becomes b, and c, paired with an asterisk, is left out: "abcabc" gives "bbbb".
    const wchar_t customTable[] = {L'a', L'b', L'c', L'*', 0, 0};
    // The dot in front of the extension survives even a table that replaces dots, so "a.b.c" gives
    // "a-b.c".
    const wchar_t dotTable[] = {L'.', L'-', 0, 0};
    const wchar_t emptyTable[] = {0, 0};
    // A null table selects the built-in replacements. keepSeparators decides whether backslashes
    // divide components or are replaced like other characters, and hasRoot protects the drive
    // part, whose colon would otherwise become a semicolon. Device names get an underscore before
    // their first dot, control characters become underscores, leading dots and closing dots or
    // spaces are dropped, and repeated separators shrink to one.
    struct Case {
        const wchar_t* path;
        const wchar_t* table;
        bool keepSeparators;
        bool hasRoot;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\con\\a?b.txt", nullptr, true, true, L"C:\\con_\\a\u00BFb.txt"},
        {L"C:\\con\\a?b.txt", nullptr, true, false, L"C;\\con_\\a\u00BFb.txt"},
        {L"C:\\a\\b", nullptr, false, false, L"C;-a-b"},
        {L"C:\\a\\b", nullptr, false, true, L"C:\\a-b"},
        {L"a\"b<c>d|e*f/g?h", nullptr, false, false, L"a'b\u00ABc\u00BBd-e-f-g\u00BFh"},
        {L"a\tb\x1F" L"c\x01", nullptr, false, false, L"a_b_c_"},
        {L"C:\\x\\nul.txt", nullptr, true, true, L"C:\\x\\nul_.txt"},
        {L"C:\\LPT1\\com9", nullptr, true, true, L"C:\\LPT1_\\com9_"},
        {L"C:\\com10\\console", nullptr, true, true, L"C:\\com10\\console"},
        {L"C:\\Aux.d\\f", nullptr, true, true, L"C:\\Aux_.d\\f"},
        {L"con", nullptr, false, false, L"con_"},
        {L"aux.tar.gz", nullptr, false, false, L"aux_.tar.gz"},
        {L"nul\\x", nullptr, true, false, L"nul_\\x"},
        {L"C:\\dir. \\name ", nullptr, true, true, L"C:\\dir\\name"},
        {L"C:\\..hidden\\.x", nullptr, true, true, L"C:\\hidden\\x"},
        {L"C:\\a\\\\\\b", nullptr, true, true, L"C:\\a\\b"},
        {L"C:\\a\\", nullptr, true, true, L"C:\\a"},
        {L"C:\\", nullptr, true, true, L"C:\\"},
        {L"ab .\\cd", nullptr, true, false, L"ab\\cd"},
        {L"abcabc", customTable, false, false, L"bbbb"},
        {L"a.b.c", dotTable, false, false, L"a-b.c"},
        {L"a:b", emptyTable, false, false, L"a:b"},
    };
    for (const Case& c : cases) {
        XString path(c.path);
        // Sanitize rewrites the text, but the tag the caller attached to the string must survive.
        path.SetTag(77);
        XPath::Sanitize(path, false, c.table, c.keepSeparators, c.hasRoot);
        EXPECT_EQ(W(path), c.expected) << c.path;
        EXPECT_EQ(path.GetTag(), 77u);
    }
}

TEST(XPathTest, SanitizeCutsLongComponents) {
    // A component may have 254 characters, extension included, and the extension is kept at the
    // title's cost: 250 + 4 for ".txt". In the last row, 253 letters are left after the closing
    // spaces and dot go.
    struct Case {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        // A name without extension is cut to the limit and ends in no lone dot.
        {L"C:\\" + Repeat(L'n', 300), L"C:\\" + Repeat(L'n', 254)},
        {L"C:\\" + Repeat(L'n', 300) + L".", L"C:\\" + Repeat(L'n', 254)},
        {L"C:\\" + Repeat(L'n', 300) + L".txt", L"C:\\" + Repeat(L'n', 250) + L".txt"},
        {L"C:\\" + Repeat(L'd', 300) + L"\\f", L"C:\\" + Repeat(L'd', 254) + L"\\f"},
        {L"C:\\" + Repeat(L'd', 253) + L"  .\\f", L"C:\\" + Repeat(L'd', 253) + L"\\f"},
    };
    for (const Case& c : cases) {
        XString path(c.path.c_str());
        // The second argument is false, so the length of the whole path is not limited here; the
        // next test turns that on.
        XPath::Sanitize(path, false, nullptr, true, true);
        EXPECT_EQ(W(path), c.expected) << c.path.size();
    }
}

TEST(XPathTest, SanitizeLimitsTotalLength) {
    // The result must stay below 260 characters. The first row has 268, so the folder loses 9 and
    // the sum is 3 + 241 + 1 + 14 = 259. In the second, the name loses 49 of its 200 letters. In
    // the fourth, one character too many turns com1x into com1, a device name, so another one
    // goes.
    struct Case {
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        // A short name: the parent folder's name gives way.
        {L"C:\\" + Repeat(L'A', 250) + L"\\" + Repeat(L'b', 10) + L".txt",
         L"C:\\" + Repeat(L'A', 241) + L"\\" + Repeat(L'b', 10) + L".txt"},
        // A name of more than 60 characters is shortened itself.
        {L"C:\\" + Repeat(L'A', 100) + L"\\" + Repeat(L'b', 200) + L".txt",
         L"C:\\" + Repeat(L'A', 100) + L"\\" + Repeat(L'b', 151) + L".txt"},
        // A used-up folder disappears.
        {L"C:\\" + Repeat(L'A', 200) + L"\\xy\\" + Repeat(L'b', 50) + L".txt",
         L"C:\\" + Repeat(L'A', 200) + L"\\" + Repeat(L'b', 50) + L".txt"},
        // A folder shortened into a device name is shortened once more.
        {L"C:\\" + Repeat(L'Y', 199) + L"\\com1x\\" + Repeat(L'x', 47) + L".txt",
         L"C:\\" + Repeat(L'Y', 199) + L"\\com\\" + Repeat(L'x', 47) + L".txt"},
        // Short enough already.
        {L"C:\\a\\b.txt", L"C:\\a\\b.txt"},
    };
    for (const Case& c : cases) {
        XString path(c.path.c_str());
        XPath::Sanitize(path, true, nullptr, true, true);
        EXPECT_EQ(W(path), c.expected) << c.path.size();
        // Windows' classic limit of 260 characters includes the terminating zero, which leaves 259
        // for the path.
        EXPECT_LT(path.GetCharCount(), 260);
    }
}

}  // namespace
