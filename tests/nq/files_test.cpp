/*
 * Checks the functions for paths, file names and folders: first pure string work, then status,
 * delete, move, create and listing on real files, and last temporary names and well-known folders.
 * Many tests send one row through both the UTF-8 and the UTF-16 overload, so a difference between
 * the two shows up. The tests on files make their input with File and Folder in the fixture's
 * folder and check it with ReadFileBytes or with other functions tested here. The last test
 * changes USERPROFILE for the whole process and relies on EnvironmentVariable to put it back.
 */
#include "nq/files.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "nq/encoding.h"
#include "nq/errors.h"
#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"

namespace {

// Copies char by char without decoding, so it is right for ASCII only. Rows with other characters
// go through Nq::toUtf16 instead.
std::wstring widen(const char* text)
{
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::string utf8(const std::wstring& text)
{
    return Nq::toUtf8(text);
}

TEST(Paths, ParentFolder)
{
    struct Row {
        const char* path;
        const char* parent;
    };
    // The result keeps its final separator, and separators at the end of the input don't count as
    // a level: "C:\a\b\" loses the last one, then is cut after "C:\a\". A drive root gives an
    // empty string, but "\" gives itself, so a loop that climbs by this function must also stop
    // when the path no longer changes.
    const Row rows[] = {
        {"C:\\a\\b", "C:\\a\\"}, {"C:\\a\\b\\", "C:\\a\\"}, {"\\a", "\\"},   {"\\", "\\"},
        {"\\\\\\", "\\"},        {"a", ""},                 {"C:\\", ""},    {"", ""},
        {"a/b//", "a/"},         {"/a\\b", "/a\\"},         {"//s/x", "//s/"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Nq::parentFolder(std::string(r.path)), r.parent) << r.path;
        EXPECT_EQ(Nq::parentFolder(widen(r.path)), widen(r.parent)) << r.path;
    }
}

TEST(Paths, ExtensionOffset)
{
    // The offset of the last dot in the last part, or the length if that part has none. Here the
    // only dot belongs to a folder, so the result is 8, the whole length.
    EXPECT_EQ(Nq::extensionOffset(std::string("C:\\a.b\\c")), 8u);
    EXPECT_EQ(Nq::extensionOffset(std::string("C:\\a\\c.txt")), 6u);
    EXPECT_EQ(Nq::extensionOffset(std::string("archive.tar.gz")), 11u);
    EXPECT_EQ(Nq::extensionOffset(std::string("noext")), 5u);
    EXPECT_EQ(Nq::extensionOffset(std::string("")), 0u);
    EXPECT_EQ(Nq::extensionOffset(std::string("dir.x/file")), 3u) << "'/' does not separate here";
    EXPECT_EQ(Nq::extensionOffset(std::wstring(L"C:\\a.b\\c")), 8u);
    EXPECT_EQ(Nq::extensionOffset(std::wstring(L"C:\\a\\c.txt")), 6u);
}

TEST(Paths, ExtensionStemAndSeparator)
{
    struct Row {
        const char* path;
        const char* stem;
        const char* extension;
    };
    // Stem and extension joined give the path again in each row. The last dot decides even when it
    // comes first, so ".profile" is all extension with an empty stem, and a lone dot at the end is
    // an extension of one character.
    const Row rows[] = {
        {"C:\\a\\c.txt", "C:\\a\\c", ".txt"}, {"C:\\a.b\\c", "C:\\a.b\\c", ""}, {"x.tar.gz", "x.tar", ".gz"},
        {".profile", "", ".profile"},         {"end.", "end", "."},            {"", "", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Nq::fileStem(std::string(r.path)), r.stem) << r.path;
        EXPECT_EQ(Nq::fileExtension(std::string(r.path)), r.extension) << r.path;
        EXPECT_EQ(Nq::fileStem(widen(r.path)), widen(r.stem)) << r.path;
        EXPECT_EQ(Nq::fileExtension(widen(r.path)), widen(r.extension)) << r.path;
    }

    // Row is reused: stem holds the expected result and extension is idle. An empty path stays
    // empty, since a separator added to it would turn "nothing" into the root. A path already
    // ending in '/' is left alone too.
    const Row separators[] = {{"", "", ""}, {"a", "a\\", ""}, {"a\\", "a\\", ""}, {"a/", "a/", ""}, {"C:", "C:\\", ""}};
    for (const Row& r : separators) {
        std::string narrow = r.path;
        Nq::appendSeparator(narrow);
        EXPECT_EQ(narrow, r.stem) << r.path;
        std::wstring wide = widen(r.path);
        Nq::appendSeparator(wide);
        EXPECT_EQ(wide, widen(r.stem)) << r.path;
    }
}

TEST(Paths, HasExtensionInList)
{
    struct Row {
        const char* path;
        const char* list;
        bool in;
    };
    // An entry must equal the whole extension, dot included and letter case aside: "jpg" doesn't
    // match ".jpg", and neither does ".jp" or ".jpeg". A path without an extension matches
    // nothing, not even the empty entries of ".jpg;;", while "b." has the extension "." and
    // matches that entry.
    const Row rows[] = {
        {"a\\b.JPG", ".jpg;.png", true}, {"b.png", ".jpg;.png", true}, {"b.jp", ".jpg", false},
        {"b.jpg", "jpg", false},         {"b", ".jpg;;", false},       {"b.", ".;", true},
        {"d.jpg\\b", ".jpg", false},     {"b.jpeg", ".jpg", false},    {"b.jpg", "", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Nq::hasExtensionInList(std::string(r.path), r.list), r.in) << r.path << " in " << r.list;
        EXPECT_EQ(Nq::hasExtensionInList(widen(r.path), r.list), r.in) << r.path << " in " << r.list;
    }
    // The list stays narrow for a wide path, and characters outside ASCII before the extension
    // don't disturb the match.
    EXPECT_TRUE(Nq::hasExtensionInList(std::wstring(L"\u00e9t\u00e9.Mp3"), ".wav;.mp3"));
}

TEST(Names, IsValidFileName)
{
    struct Row {
        const char* name;
        bool valid;
    };
    // Device names are refused only as the whole name, in either letter case, so "con.txt" passes
    // here although makeValidFileName would change "nul.txt". The numbered ones run from 1 to 9:
    // "com0" and "com10" are ordinary names. An empty name counts as valid, so callers that need a
    // name must test for that themselves.
    const Row rows[] = {
        {"", true},          {"a.txt", true},      {"con.txt", true},    {"nul.txt", true},  {"CONx", true},
        {"com10", true},     {"com0", true},       {"lpt", true},        {"conin$.x", true}, {"\xC3\xA9t\xC3\xA9", true},
        {"CON", false},      {"con", false},       {"Nul", false},       {"aux", false},     {"prn", false},
        {"lst", false},      {"EOF", false},       {"inp", false},       {"out", false},     {"COM1", false},
        {"com9", false},     {"LPT1", false},      {"lpt9", false},      {"CONIN$", false},  {"conout$", false},
        {"name.", false},    {"name ", false},     {"a\\b", false},      {"a/b", false},     {"a|b", false},
        {"a*", false},       {"a?", false},        {"c:", false},        {"<a", false},      {"a>", false},
        {"\"a\"", false},    {"tab\there", false}, {"cr\rlf\n", false},  {"\x1f", false},    {".", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Nq::isValidFileName(r.name), r.valid) << r.name;
        EXPECT_EQ(Nq::isValidFileName(Nq::toUtf16(r.name).c_str()), r.valid) << r.name;
    }
    // The cast picks the overload, since a bare nullptr fits both the char and the wchar_t
    // pointer. Null is treated like the empty name.
    EXPECT_TRUE(Nq::isValidFileName(static_cast<const char*>(nullptr)));
}

TEST(Names, MakeValidFileName)
{
    struct Row {
        const char* name;
        const char* valid;
    };
    // Bad characters become '_' first, then dots and spaces at the end go, then reserved names are
    // handled: "a:b?." turns into "a_b_." and then "a_b_". The order shows in "con ", which is
    // only recognised as a device once the space is gone. A device name before the first dot gets
    // a '_' there, as in "NUL_.tar.gz". The result can be empty, as for ". ", and the caller has
    // to deal with that.
    const Row rows[] = {
        {"a:b?.", "a_b_"},
        {"NUL", "unnamed"},
        {". ", ""},
        {"", ""},
        {"plain.txt", "plain.txt"},
        {"a\\b/c|d*e?f:g<h>i\"j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\tcr\r\x01", "tab_cr__"},
        {"name. . ", "name"},
        {"con ", "unnamed"},
        {"Com1...", "unnamed"},
        {"conout$", "unnamed"},
        {"lst", "unnamed"},
        {"nul.txt", "nul_.txt"},
        {"NUL.tar.gz", "NUL_.tar.gz"},
        {"nul .txt", "nul _.txt"},
        {"com9.x", "com9_.x"},
        {"lpt1.", "unnamed"},
        {"out.txt", "out.txt"},  // not a device: only the whole name is reserved
        {"conin$.txt", "conin$.txt"},
        {"nul_.txt", "nul_.txt"},
        {".nul", ".nul"},
        {"x nul.txt", "x nul.txt"},
        {"\xC3\xA9t\xC3\xA9:1", "\xC3\xA9t\xC3\xA9_1"},
    };
    for (const Row& r : rows) {
        const std::string made = Nq::makeValidFileName(std::string(r.name));
        EXPECT_EQ(made, r.valid) << r.name;
        EXPECT_EQ(Nq::makeValidFileName(Nq::toUtf16(r.name)), Nq::toUtf16(r.valid)) << r.name;
        // Ties the two functions together: what one makes, the other must accept.
        if (!made.empty()) {
            EXPECT_TRUE(Nq::isValidFileName(made.c_str())) << made;
        }
    }
}

class Files : public XFileFolderTest {
protected:
    // The default content serves tests that only need the file to exist.
    std::wstring File(const std::wstring& name, const std::string& bytes = "x")
    {
        const std::wstring path = Path(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    // Makes one level only, so the parent must be there already, and a name that is taken fails
    // the test.
    std::wstring Folder(const std::wstring& name)
    {
        const std::wstring path = Path(name);
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        return path;
    }
};

TEST_F(Files, Status)
{
    const std::wstring file = File(L"f.bin", "12345");
    const std::wstring folder = Folder(L"sub");
    // The kind expected of a path. invalidName rows take a branch of their own, because there the
    // calls throw instead of answering.
    enum Kind { isFile, isFolder, missing, invalidName };
    struct Row {
        std::wstring path;
        Kind kind;
    };
    // A path that leads through a file, such as the one ending in "\below", counts as missing and
    // not as an error. '<' and '?' can't be part of a Windows file name, so those two rows make
    // the system itself refuse the path.
    const Row rows[] = {
        {file, isFile},
        {folder, isFolder},
        {folder + L"\\", isFolder},
        {Path(L"missing.bin"), missing},
        {Path(L"missing\\in\\missing.bin"), missing},
        {file + L"\\below", missing},
        {Path(L"a<b"), invalidName},
        {Path(L"a?b"), invalidName},
    };
    for (const Row& r : rows) {
        for (bool wide : {false, true}) {
            const std::string narrow = utf8(r.path);
            Nq::fileInfo info;
            // A marker that no row produces as a size. Finding it again after a missing path
            // proves that info wasn't written to.
            info.size = 0xdeadbeef;
            if (r.kind == invalidName) {
                // Stands in for a path that cannot be read: the error passes on.
                EXPECT_THROW(wide ? Nq::tryFileStat(r.path, info) : Nq::tryFileStat(narrow, info),
                             Nq::file_access_error);
                // exists, isFile and isFolder don't turn such an error into false: "can't tell" is
                // kept apart from "not there".
                EXPECT_THROW(wide ? Nq::exists(r.path) : Nq::exists(narrow), Nq::file_access_error);
                EXPECT_THROW(wide ? Nq::isFile(r.path) : Nq::isFile(narrow), Nq::file_access_error);
                EXPECT_THROW(wide ? Nq::isFolder(r.path) : Nq::isFolder(narrow), Nq::file_access_error);
                continue;
            }
            const bool found = wide ? Nq::tryFileStat(r.path, info) : Nq::tryFileStat(narrow, info);
            EXPECT_EQ(found, r.kind != missing) << narrow;
            EXPECT_EQ(wide ? Nq::exists(r.path) : Nq::exists(narrow), r.kind != missing) << narrow;
            EXPECT_EQ(wide ? Nq::isFile(r.path) : Nq::isFile(narrow), r.kind == isFile) << narrow;
            EXPECT_EQ(wide ? Nq::isFolder(r.path) : Nq::isFolder(narrow), r.kind == isFolder) << narrow;
            if (r.kind == missing) {
                EXPECT_EQ(info.size, 0xdeadbeefu) << "left alone";
                // The difference between the two calls: tryFileStat reports a missing path by
                // returning false, fileStat by throwing.
                EXPECT_THROW(wide ? Nq::fileStat(r.path) : Nq::fileStat(narrow), Nq::file_not_found);
            } else {
                EXPECT_EQ(info.isFolder, r.kind == isFolder);
                // Only the size of a file is fixed, at 5; the size reported for a folder is left
                // open.
                if (r.kind == isFile) {
                    EXPECT_EQ(info.size, 5u);
                }
                EXPECT_NE(info.lastWriteTime, 0u);
                EXPECT_EQ((wide ? Nq::fileStat(r.path) : Nq::fileStat(narrow)).isFolder, r.kind == isFolder);
            }
        }
    }
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(Nq::fileStat(file).isHidden);
    // Malformed text throws invalid_input even from a yes-or-no question. The wide path is the
    // existing file plus a NUL, which must not be dropped to find the file.
    EXPECT_THROW(Nq::exists(utf8(file) + "\xFF"), Nq::invalid_input);
    EXPECT_THROW(Nq::exists(file + std::wstring(1, L'\0')), Nq::invalid_input);
}

TEST_F(Files, DeleteRemoveAndMove)
{
    const std::wstring a = File(L"a.txt", "a");
    const std::wstring b = File(L"b.txt", "b");
    const std::wstring folder = Folder(L"full");
    File(L"full\\inside.txt");

    // With false an existing target stops the move and keeps its content; with true, two lines on,
    // it is replaced.
    EXPECT_THROW(Nq::moveFile(utf8(a), utf8(b), false), Nq::file_already_exists);
    EXPECT_EQ(ReadFileBytes(b), "b");
    Nq::moveFile(utf8(a), utf8(b), true);
    EXPECT_EQ(ReadFileBytes(b), "a");
    EXPECT_FALSE(Nq::exists(a));
    // The source went away with the previous move, so the second try finds nothing, even though
    // overwriting is allowed.
    EXPECT_THROW(Nq::moveFile(a, b, true), Nq::file_not_found);
    Nq::moveFile(b, Path(L"full\\moved.txt"), false);
    EXPECT_EQ(ReadFileBytes(Path(L"full\\moved.txt")), "a");

    // removeFolder doesn't empty a folder for the caller. Both files have to be deleted before the
    // call succeeds below.
    EXPECT_THROW(Nq::removeFolder(utf8(folder)), Nq::directory_not_empty);
    EXPECT_THROW(Nq::deleteFile(Path(L"missing.txt")), Nq::file_not_found);
    Nq::deleteFile(utf8(Path(L"full\\inside.txt")));
    Nq::deleteFile(Path(L"full\\moved.txt"));
    Nq::removeFolder(folder);
    EXPECT_FALSE(Nq::exists(folder));
    EXPECT_THROW(Nq::removeFolder(folder), Nq::file_not_found);

    // A cut-off name would hit the file before the NUL.
    const std::wstring keep = File(L"keep.txt", "keep");
    // The length 3 covers the NUL, the dot and the x; without it the literal would end at once and
    // keep.txt would really be deleted.
    EXPECT_THROW(Nq::deleteFile(utf8(keep) + std::string("\0.x", 3)), Nq::invalid_input);
    EXPECT_THROW(Nq::deleteFile(keep + std::wstring(L"\0.x", 3)), Nq::invalid_input);
    // The source doesn't exist, yet invalid_input is expected and not file_not_found, so the
    // target name has to be checked before the move is tried.
    EXPECT_THROW(Nq::moveFile(utf8(Path(L"x")), utf8(keep) + std::string("\0.x", 3), true), Nq::invalid_input);
    EXPECT_THROW(Nq::moveFile(keep + std::wstring(L"\0.x", 3), Path(L"y"), true), Nq::invalid_input);
    EXPECT_EQ(ReadFileBytes(keep), "keep");
}

TEST_F(Files, CreateFolder)
{
    const std::wstring folder = Path(L"new");
    // The flag demands a new folder: with true an existing one is an error, with false it is
    // accepted.
    Nq::createFolder(utf8(folder), true);
    EXPECT_TRUE(Nq::isFolder(folder));
    Nq::createFolder(folder, false);
    Nq::createFolder(utf8(folder) + "\\", false);
    EXPECT_THROW(Nq::createFolder(folder, true), Nq::file_already_exists);

    const std::wstring file = File(L"plain.txt", "data");
    // The tolerance of false covers folders only; a file of that name still fails.
    EXPECT_THROW(Nq::createFolder(file, false), Nq::file_already_exists) << "a file is no folder";
    EXPECT_THROW(Nq::createFolder(utf8(file), true), Nq::file_already_exists);
    EXPECT_EQ(ReadFileBytes(file), "data");

    // Makes a single level and needs the parent; createFolderTree is the one that fills in
    // several.
    EXPECT_THROW(Nq::createFolder(Path(L"missing\\child"), false), Nq::file_not_found);
    EXPECT_THROW(Nq::createFolder(Path(L"a<b"), false), Nq::file_access_error);
}

TEST_F(Files, CreateFolderTree)
{
    const std::wstring x = Folder(L"x");
    // Neither y nor z exists yet, so one call has to make both, the upper one first.
    Nq::createFolderTree(utf8(x + L"\\y\\z"));
    EXPECT_TRUE(Nq::isFolder(x + L"\\y"));
    EXPECT_TRUE(Nq::isFolder(x + L"\\y\\z"));
    Nq::createFolderTree(x + L"\\y\\z");  // already there
    Nq::createFolderTree(x + L"\\y\\z\\");
    // Forward slashes part the levels as well, and the one at the end adds no level.
    Nq::createFolderTree(utf8(x + L"/slash/ed/"));
    EXPECT_TRUE(Nq::isFolder(x + L"\\slash\\ed"));
    Nq::createFolderTree(Path(L"\u00e9t\u00e9\\\u6587"));
    EXPECT_TRUE(Nq::isFolder(Path(L"\u00e9t\u00e9\\\u6587")));

    // A file in the way, at the end and in the middle: nothing is created below it.
    const std::wstring file = File(L"x\\file", "data");
    EXPECT_THROW(Nq::createFolderTree(file), Nq::file_already_exists);
    // The obstacle is in the middle of the path here. The error names the file in the way, rather
    // than a missing parent further down.
    EXPECT_THROW(Nq::createFolderTree(file + L"\\sub\\deeper"), Nq::file_already_exists);
    EXPECT_TRUE(Nq::isFile(file));
    EXPECT_EQ(ReadFileBytes(file), "data");

    // Every level fails, down to an empty parent.
    const DWORD drives = GetLogicalDrives();
    wchar_t letter = 0;
    // Looks for a letter without a drive: bit 0 of the mask stands for A, so Q is bit 16. The loop
    // stops at the first free one, and if all nine letters from Q to Y are taken, the assertion
    // below ends the test.
    for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c)
        if (!(drives & (1u << (c - L'A'))))
            letter = c;
    ASSERT_NE(letter, 0);
    const std::wstring nowhere = std::wstring(1, letter) + L":\\a\\b";
    // EXPECT_THROW can't look at the message, so the exception is caught by hand, and ADD_FAILURE
    // reports the case that nothing was thrown.
    try {
        Nq::createFolderTree(nowhere);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Folder creation failure");
    }
    try {
        // An empty path has no level to create and ends in the same error, not in silent success.
        Nq::createFolderTree(std::string());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Folder creation failure");
    }
    // C0 AF is an overlong form of '/'. It must be refused and not taken for a separator.
    EXPECT_THROW(Nq::createFolderTree(utf8(x) + "\\\xC0\xAF"), Nq::invalid_input);
}

TEST_F(Files, PathsPastTheClassicLimit)
{
    std::wstring deep = m_folder;
    // Grows the path past MAX_PATH, which is 260, in steps of 21 characters, so it ends between
    // 300 and 320. Each step adds a level with a short name, since the limit on a single name is a
    // separate one. The last step also leaves the separator that the file name below relies on.
    while (deep.size() < 300)
        deep += L"level-of-a-long-path\\";
    Nq::createFolderTree(deep);
    EXPECT_TRUE(Nq::isFolder(deep));
    const std::wstring file = deep + L"file.txt";
    ASSERT_TRUE(WriteFileBytes(file, "deep"));
    EXPECT_EQ(Nq::fileStat(utf8(file)).size, 4u);
    Nq::dirIterator it;
    ASSERT_TRUE(it.open(deep));
    EXPECT_EQ(it.name(), "file.txt");
    // The file is the only entry, so the search ends after it.
    EXPECT_FALSE(it.next());
}

TEST_F(Files, MakeUniqueFileName)
{
    // With the plain name and "-1" taken, the count goes on to "-2". The path is changed in place.
    File(L"f.txt");
    File(L"f-1.txt");
    std::string path = utf8(Path(L"f.txt"));
    Nq::makeUniqueFileName(path);
    EXPECT_EQ(path, utf8(Path(L"f-2.txt")));
    EXPECT_FALSE(Nq::exists(path)) << "no file is made";

    std::wstring missing = Path(L"free.txt");
    Nq::makeUniqueFileName(missing);
    // A name that is free comes back unchanged, without a number.
    EXPECT_EQ(missing, Path(L"free.txt"));

    Folder(L"d");  // a folder counts
    std::wstring noExtension = Path(L"d");
    Nq::makeUniqueFileName(noExtension);
    EXPECT_EQ(noExtension, Path(L"d-1"));

    File(L"a.b.c");
    std::wstring dotted = Path(L"a.b.c");
    Nq::makeUniqueFileName(dotted);
    // The number goes before the last extension only, so "a.b" is kept together as the stem.
    EXPECT_EQ(dotted, Path(L"a.b-1.c"));
}

// Collects the names of a search in a set, because the order of entries isn't fixed. opened is the
// result of open, which already stands on the first entry; calling next before reading would lose
// that one. Folder names also go to folders if it is given.
std::set<std::string> listing(Nq::dirIterator& it, bool opened, std::set<std::string>* folders = nullptr)
{
    std::set<std::string> names;
    for (bool on = opened; on; on = it.next()) {
        names.insert(it.name());
        EXPECT_EQ(Nq::toUtf16(it.name()), it.wideName());
        if (folders && it.info().isFolder)
            folders->insert(it.name());
    }
    return names;
}

TEST_F(Files, DirIterator)
{
    const std::wstring empty = Folder(L"empty");
    Nq::dirIterator it;
    // open returns false for a folder without entries and leaves the iterator closed, so a caller
    // can tell empty from missing, which throws.
    EXPECT_FALSE(it.open(empty)) << "only the two dot entries";
    EXPECT_FALSE(it.isOpen());
    EXPECT_FALSE(it.next());
    EXPECT_EQ(it.name(), "");
    EXPECT_THROW(it.open(Path(L"missing")), Nq::file_not_found);
    EXPECT_THROW(it.open(utf8(Path(L"missing\\deeper"))), Nq::file_not_found);

    const std::wstring full = Folder(L"full");
    File(L"full\\a.txt", "abc");
    File(L"full\\noext");
    File(L"full\\\u00e9t\u00e9 \U0001F600.txt");
    Folder(L"full\\sub");
    Folder(L"full\\.hidden.d");
    File(L"full\\sub\\not listed");
    // The same names in UTF-8. "not listed" isn't among them, since a search stays in its own
    // folder and doesn't enter sub.
    const std::set<std::string> expected = {"a.txt", "noext", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt", "sub", ".hidden.d"};
    for (const std::string& folder : {utf8(full), utf8(full) + "\\", utf8(full) + "/"}) {
        std::set<std::string> folders;
        // One iterator serves all three spellings of the folder. It is passed by reference, and
        // open has run before listing reads the first entry.
        EXPECT_EQ(listing(it, it.open(folder), &folders), expected) << folder;
        EXPECT_EQ(folders, (std::set<std::string>{"sub", ".hidden.d"}));
        EXPECT_FALSE(it.isOpen());
        EXPECT_FALSE(it.next());
    }
    ASSERT_TRUE(it.open(full));
    // The order of entries is unknown, so the test walks until it meets a.txt. The assertion on
    // next ends the test if the file never turns up, where a plain loop would not stop.
    while (it.name() != "a.txt")
        ASSERT_TRUE(it.next());
    EXPECT_EQ(it.info().size, 3u);
    EXPECT_FALSE(it.info().isFolder);

    // Opening again ends the first search; a moved iterator carries it on.
    ASSERT_TRUE(it.open(full));
    // The search moves over with its current entry, so the old object is closed and listing may
    // start with true. The full count shows that no entry was lost on the way.
    Nq::dirIterator moved(std::move(it));
    EXPECT_FALSE(it.isOpen());
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(listing(moved, true).size(), expected.size());

    // The iterator that was moved from can be opened again.
    EXPECT_THROW(it.open(utf8(full) + "\xFF"), Nq::invalid_input);
    const std::wstring file = File(L"plain.txt");
    EXPECT_THROW(it.open(file), Nq::file_access_error) << "a file is no folder";
}

TEST_F(Files, TemporaryNames)
{
    const std::string folder = Nq::tempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(Nq::isFolder(folder));

    const std::string name = Nq::tempFileName();
    // The name is the folder plus 32 characters, which the check two lines below limits to
    // lower-case hex digits.
    ASSERT_EQ(name.size(), folder.size() + 32);
    EXPECT_EQ(name.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", folder.size()), std::string::npos) << name;
    EXPECT_FALSE(Nq::exists(name));
    EXPECT_NE(Nq::tempFileName(), name);

    // Declared outside the block, to look for the file after its tempFile object is gone.
    std::string kept;
    {
        Nq::tempFile temp;
        kept = temp.path;
        EXPECT_EQ(kept.compare(0, folder.size(), folder), 0);
        EXPECT_FALSE(Nq::exists(kept)) << "no file is made";
        ASSERT_TRUE(WriteFileBytes(Nq::toUtf16(kept), "temporary"));
    }
    EXPECT_FALSE(Nq::exists(kept)) << "deleted with the object";
    {
        Nq::tempFile never;  // no file was made: nothing to delete, nothing thrown
    }
    {
        Nq::tempFile bad;
        // The path can't be converted any more, so deleting must fail inside the destructor. The
        // error has to stay there, because an exception leaving a destructor ends the program.
        bad.path += "\xFF";  // a name no file can have
    }
    HANDLE open = INVALID_HANDLE_VALUE;
    {
        Nq::tempFile held;
        const std::wstring path = Nq::toUtf16(held.path);
        ASSERT_TRUE(WriteFileBytes(path, "held"));
        // Shares reading only. Without FILE_SHARE_DELETE Windows refuses to delete the file as
        // long as this handle is open.
        open = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(open, INVALID_HANDLE_VALUE);
        kept = held.path;
        // Ends while the file is open without delete sharing: the failure is ignored.
    }
    EXPECT_TRUE(Nq::exists(kept));
    // The handle has to go first, or deleteFile would fail for the same reason. The file lies in
    // the system's temporary folder and not in the fixture's, so the test removes it itself.
    CloseHandle(open);
    Nq::deleteFile(kept);
}

TEST(WellKnownFolders, ModulePathGrowsItsBuffer)
{
    // Large enough for the longest path Windows can return, so the expected value is never cut.
    wchar_t expected[32768];
    const DWORD n = GetModuleFileNameW(nullptr, expected, 32768);
    ASSERT_GT(n, 0u);
    const std::wstring whole(expected, n);
    EXPECT_EQ(Nq::modulePath(), whole);
    // The argument is the size of the first buffer. With room for n characters the terminator
    // doesn't fit, and GetModuleFileNameW returns n for the shortened name, which is easily taken
    // for success; n + 1 is the first size that holds everything. Zero has to grow too, although
    // doubling it would get nowhere.
    for (size_t first : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(n - 1), size_t(n), size_t(n + 1)})
        EXPECT_EQ(Nq::modulePath(first), whole) << "first buffer " << first;
    EXPECT_EQ(Nq::modulePathUtf8(), Nq::toUtf8(whole));
}

// Remembers a variable of the process and puts it back at the end of the scope, also when an
// ASSERT leaves the test early. The name is kept as a pointer only, so it must outlive the object,
// as a literal does. The object has to be made before the first change, or it would save the
// changed value.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const wchar_t* name) : name_(name)
    {
        wchar_t buffer[32768];
        const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
        // A length of 0 counts as not set, and the destructor then removes the variable by passing
        // a null value.
        set_ = n > 0;
        value_.assign(buffer, n);
    }
    ~EnvironmentVariable() { SetEnvironmentVariableW(name_, set_ ? value_.c_str() : nullptr); }
    const std::wstring& value() const { return value_; }

private:
    const wchar_t* name_;
    bool set_;
    std::wstring value_;
};

TEST(WellKnownFolders, ApplicationDataAndProfile)
{
    wchar_t appData[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
    const std::string root = Nq::toUtf8(appData);
    EXPECT_EQ(Nq::applicationDataFolder("Maker\\Tool"), root + "\\Maker\\Tool");
    // Without a subfolder, given as empty or null, the result is the root with its separator.
    EXPECT_EQ(Nq::applicationDataFolder(""), root + "\\");
    EXPECT_EQ(Nq::applicationDataFolder(nullptr), root + "\\");

    EnvironmentVariable saved(L"USERPROFILE");
    ASSERT_FALSE(saved.value().empty());
    EXPECT_EQ(Nq::userProfileFolder(), Nq::toUtf8(saved.value()));

    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\\u00e9t\u00e9");
    // The new value is seen at once, so the functions read the variable on each call and don't
    // keep an earlier result. The folders needn't exist: the names are only put together.
    EXPECT_EQ(Nq::userProfileFolder(), "C:\\users\\\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Nq::desktopFolder(), "C:\\users\\\xC3\xA9t\xC3\xA9\\Desktop");
    EXPECT_EQ(Nq::documentsFolder(), "C:\\users\\\xC3\xA9t\xC3\xA9\\Documents");
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\me\\");
    // The variable now ends in a separator, and it must not be doubled.
    EXPECT_EQ(Nq::desktopFolder(), "C:\\users\\me\\Desktop");

    // 403 characters, more than a buffer of MAX_PATH could hold.
    const std::wstring longValue = L"C:\\" + std::wstring(400, L'p');
    SetEnvironmentVariableW(L"USERPROFILE", longValue.c_str());
    EXPECT_EQ(Nq::userProfileFolder(), Nq::toUtf8(longValue));

    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    EXPECT_EQ(Nq::userProfileFolder(), "");
    // Without a profile the result is empty, and not "\Desktop", which would point to the root of
    // the current drive.
    EXPECT_EQ(Nq::desktopFolder(), "");
    EXPECT_EQ(Nq::documentsFolder(), "");
}

} // namespace
