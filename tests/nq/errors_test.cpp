/*
 * Checks the Nq exception classes, the functions that turn Windows and errno codes into them, and
 * the helpers for system messages and file information. The mapping tests set a code, call the
 * mapper and let ExpectThrows compare the exact class and text. For the class tree, Row wraps each
 * class in closures so that one table can hold unrelated types; the tests then compare which
 * handlers catch the class and what text it carries. The file tests compare records from real
 * handles and from hand-filled Windows structures.
 */
#include "nq/errors.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "nq/net/httprequest.h"
#include "tests/common/xfile_fixture.h"

namespace {

// Expects the call to throw exactly the class given, with the text given.
void ExpectThrows(const std::function<void()>& call, const std::type_info& type, const char* text,
                  const std::string& what)
{
    try {
        call();
        ADD_FAILURE() << what << ": nothing thrown";
    } catch (const std::exception& e) {
        // typeid of a reference to a polymorphic object gives its dynamic type, so a base or
        // derived class in place of the expected one fails here, though a plain catch would accept
        // it.
        EXPECT_EQ(typeid(e), type) << what << ": " << typeid(e).name();
        EXPECT_STREQ(e.what(), text) << what;
    }
}

// Keeps a reference to the type_info, which is fine because typeid results live until the program
// ends. The code serves for Windows and errno values alike.
struct MapperCase {
    uint32_t code;
    const std::type_info& type;
    const char* text;
};

class Win32ErrorMapping : public ::testing::TestWithParam<MapperCase> {};

TEST_P(Win32ErrorMapping, ThrowsTheFileExceptionWithItsDefaultText)
{
    const MapperCase& c = GetParam();
    ExpectThrows([&] { Nq::win32ErrorToException(c.code); }, c.type, c.text, std::to_string(c.code));
    ExpectThrows(
        [&] {
            // Set inside the lambda, directly before the call, because other Windows calls in
            // between could overwrite the thread's last error.
            SetLastError(c.code);
            Nq::throwLastError();
        },
        c.type, c.text, "last error " + std::to_string(c.code));
}

// Two codes each lead to "not found" (2 and 3) and to "already exists" (80 and 183). The others
// except 145 fall back to file_access_error, and so does 0: the mapper throws even for the success
// code.
INSTANTIATE_TEST_SUITE_P(Codes, Win32ErrorMapping,
                         ::testing::Values(MapperCase{0, typeid(Nq::file_access_error), "file access error"},
                                           MapperCase{1, typeid(Nq::file_access_error), "file access error"},
                                           MapperCase{2, typeid(Nq::file_not_found), "file not found"},
                                           MapperCase{3, typeid(Nq::file_not_found), "file not found"},
                                           MapperCase{5, typeid(Nq::file_access_error), "file access error"},
                                           MapperCase{32, typeid(Nq::file_access_error), "file access error"},
                                           MapperCase{80, typeid(Nq::file_already_exists), "file already exists"},
                                           MapperCase{183, typeid(Nq::file_already_exists), "file already exists"},
                                           MapperCase{145, typeid(Nq::directory_not_empty), "directory not empty"},
                                           MapperCase{0xFFFFFFFFu, typeid(Nq::file_access_error), "file access error"}));

class ErrnoMapping : public ::testing::TestWithParam<MapperCase> {};

TEST_P(ErrnoMapping, ThrowsTheFileExceptionWithItsDefaultText)
{
    const MapperCase& c = GetParam();
    ExpectThrows(
        [&] {
            // Assigned right before the call for the same reason as the last error: library calls
            // in between may change errno.
            errno = int(c.code);
            Nq::errnoToException();
        },
        c.type, c.text, "errno " + std::to_string(c.code));
}

// The same number can mean different things in the two systems: 3 is "file not found" as a Windows
// code but a plain access error as an errno. Hence the separate table.
INSTANTIATE_TEST_SUITE_P(Values, ErrnoMapping,
                         ::testing::Values(MapperCase{2, typeid(Nq::file_not_found), "file not found"},
                                           MapperCase{17, typeid(Nq::file_already_exists), "file already exists"},
                                           MapperCase{41, typeid(Nq::directory_not_empty), "directory not empty"},
                                           MapperCase{13, typeid(Nq::file_access_error), "file access error"},
                                           MapperCase{3, typeid(Nq::file_access_error), "file access error"},
                                           MapperCase{0, typeid(Nq::file_access_error), "file access error"}));

// Which handlers catch an exception.
enum Catcher : unsigned {
    // Each handler has a bit of its own, so a set of handlers is one number: invalid_url is caught
    // as Runtime, InvalidInput and InvalidUrl, which is 1 + 4 + 8 = 13.
    Runtime = 1,
    OverflowError = 2,
    InvalidInput = 4,
    InvalidUrl = 8,
    FileAccess = 16,
    Network = 32,
    HttpError = 64,
};

// Throws a copy of the object once for each handler type and collects the bits of those that catch
// it. The throw uses the static type E, so the caller must pass the object as its real class.
template <class E>
unsigned CatchersOf(const E& e)
{
    unsigned caught = 0;
    // The handler argument is there for its type alone; its value is not used. The catch-all
    // swallows the exception when the handler does not match, so that the next one can be tried.
    auto test = [&](unsigned bit, auto handler) {
        try {
            throw e;
        } catch (decltype(handler)&) {
            caught |= bit;
        } catch (...) {
        }
    };
    test(Runtime, std::runtime_error(""));
    test(OverflowError, std::overflow_error(""));
    test(InvalidInput, Nq::invalid_input(""));
    test(InvalidUrl, Nq::invalid_url(""));
    test(FileAccess, Nq::file_access_error(""));
    test(Network, Nq::network_error(""));
    test(HttpError, Nq::httpRequest::error(""));
    return caught;
}

// The default text, or "" for a class that has none.
template <class E, class = void>
struct DefaultText {
    // Fallback for a class without defaultMessage().
    static std::string get() { return ""; }
};
// Chosen when E::defaultMessage() compiles, because the cast to void then matches the default
// second parameter. An inherited defaultMessage() would match as well.
template <class E>
struct DefaultText<E, decltype(void(E::defaultMessage()))> {
    static std::string get() { return E::defaultMessage(); }
};

// The closures hide the exception class, which lets rows for different classes share one type and
// one parameterized test.
struct TreeCase {
    const char* name;
    // Written without Runtime, which the test adds for every row.
    unsigned catchers;
    const char* defaultText;  // "" when the class has none
    std::function<unsigned()> catchersOf;
    std::function<std::string()> defaultOf;
    std::function<std::string(const char*)> whatOf;  // what() of an object made from the text
};

template <class E>
TreeCase Row(const char* name, unsigned catchers, const char* defaultText)
{
    // Builds an E from a C string by the constructor it has. The choice must be made at compile
    // time, since the other branch would not compile for a class that takes no std::string.
    auto make = [](const char* text) {
        if constexpr (std::is_constructible<E, const char*>::value && !std::is_constructible<E, std::string>::value)
            return E(text);
        else
            return E(std::string(text));
    };
    return TreeCase{name,
                    catchers,
                    defaultText,
                    [make] { return CatchersOf(make("x")); },
                    [] { return DefaultText<E>::get(); },
                    [make](const char* text) {
                        // The text is read from a copy because exceptions are copied when thrown.
                        // A class that lost its text in copying would pass if the original were
                        // asked.
                        const E original = make(text);
                        const E copy(original);
                        return std::string(copy.what());
                    }};
}

class ExceptionTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ExceptionTree, CaughtByItsBasesOnly)
{
    const TreeCase& c = GetParam();
    // An equality, so a handler that catches too much fails the test just as one that catches too
    // little.
    EXPECT_EQ(c.catchersOf(), c.catchers | Runtime) << c.name;
}

TEST_P(ExceptionTree, DefaultTextAndCopiedText)
{
    const TreeCase& c = GetParam();
    EXPECT_EQ(c.defaultOf(), c.defaultText) << c.name;
    EXPECT_EQ(c.whatOf("detail (42)"), "detail (42)") << c.name;
    // An explicit empty text must stay empty and not be replaced by the default.
    EXPECT_EQ(c.whatOf(""), "") << c.name;
}

// Colons are not allowed in test names: "httpRequest::error" becomes "httpRequest__error".
std::string TreeCaseName(const ::testing::TestParamInfo<TreeCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == ':')
            ch = '_';
    return name;
}

// Similar names do not imply kinship. exception_network_authentication is not caught as a
// network_error, and httpRequest::bad_url has the same text as invalid_url but belongs to the
// HttpError branch. invalid_proxy_url, in contrast, is caught wherever invalid_url is.
INSTANTIATE_TEST_SUITE_P(
    Classes, ExceptionTree,
    ::testing::Values(
        Row<Nq::bug_check>("bug_check", 0, "bug check"),
        Row<Nq::user_abort>("user_abort", 0, "user abort"),
        Row<Nq::invalid_input>("invalid_input", InvalidInput, "invalid input"),
        Row<Nq::invalid_url>("invalid_url", InvalidInput | InvalidUrl, "invalid URL"),
        Row<Nq::invalid_proxy_url>("invalid_proxy_url", InvalidInput | InvalidUrl, "invalid proxy URL"),
        Row<Nq::overflow>("overflow", OverflowError, "overflow"),
        Row<Nq::not_implemented>("not_implemented", 0, "not implemented"),
        Row<Nq::denied>("denied", 0, ""),
        Row<Nq::file_access_error>("file_access_error", FileAccess, "file access error"),
        Row<Nq::file_not_found>("file_not_found", FileAccess, "file not found"),
        Row<Nq::file_already_exists>("file_already_exists", FileAccess, "file already exists"),
        Row<Nq::directory_not_empty>("directory_not_empty", FileAccess, "directory not empty"),
        Row<Nq::network_error>("network_error", Network, "network error"),
        Row<Nq::network_error_connect>("network_error_connect", Network, "could not connect"),
        Row<Nq::network_error_timeout>("network_error_timeout", Network, "network timeout"),
        Row<Nq::exception_network_authentication>("exception_network_authentication", 0,
                                                  "Network authentication error"),
        Row<Nq::httpRequest::error>("httpRequest::error", HttpError, ""),
        Row<Nq::httpRequest::auth_error>("httpRequest::auth_error", HttpError, "authentication failure"),
        Row<Nq::httpRequest::bad_url>("httpRequest::bad_url", HttpError, "invalid URL"),
        Row<Nq::httpRequest::invalid_reply>("httpRequest::invalid_reply", HttpError, "invalid server response"),
        Row<Nq::httpRequest::method_not_allowed>("httpRequest::method_not_allowed", HttpError, ""),
        Row<Nq::httpRequest::bad_request>("httpRequest::bad_request", HttpError, "")),
    TreeCaseName);

// The classes that the table gives only a C-string constructor take no std::string.
template <class E>
constexpr bool FromCStringOnly()
{
    // Both halves are needed: a class that takes a std::string can be built from a C string too,
    // by conversion, so the first test alone would not tell them apart.
    return std::is_constructible<E, const char*>::value && !std::is_constructible<E, const std::string&>::value;
}
static_assert(FromCStringOnly<Nq::bug_check>() && FromCStringOnly<Nq::invalid_url>() &&
                  FromCStringOnly<Nq::overflow>() && FromCStringOnly<Nq::file_not_found>() &&
                  FromCStringOnly<Nq::network_error_timeout>() && FromCStringOnly<Nq::httpRequest::bad_url>(),
              "C-string constructors only");
// These classes must be given a text when they are made.
static_assert(!std::is_default_constructible<Nq::invalid_input>::value &&
                  !std::is_default_constructible<Nq::denied>::value &&
                  !std::is_default_constructible<Nq::httpRequest::error>::value,
              "no default constructors");
static_assert(std::is_base_of<std::overflow_error, Nq::overflow>::value &&
                  !std::is_base_of<Nq::invalid_input, Nq::httpRequest::bad_url>::value,
              "bases");

TEST(SystemErrorText, KnownCodeGivesOneTrimmedLine)
{
    std::wstring text = L"old";
    // System messages commonly end in a line break, which has to be gone, along with outer spaces,
    // before the text can be shown within a line.
    ASSERT_TRUE(Nq::systemErrorText(ERROR_FILE_NOT_FOUND, text));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of(L"\r\n\t"), std::wstring::npos) << text;
    EXPECT_NE(text.back(), L' ') << text;
    EXPECT_NE(text.front(), L' ') << text;
}

TEST(SystemErrorText, UnknownCodeLeavesTheStringAlone)
{
    std::wstring text = L"sentinel";
    // On failure the result is false and the output is left alone, so a caller can put a fallback
    // text there beforehand.
    EXPECT_FALSE(Nq::systemErrorText(0x2BADF00Du, text));
    EXPECT_EQ(text, L"sentinel");
}

TEST(SystemErrorText, MessageWithAnInsertKeepsItAsText)
{
    // "%1 is not a valid Win32 application." on Windows; Wine has its own wording.
    std::wstring text = L"old";
    // This message has a place for an argument, and none is supplied. The marker must come through
    // as plain text.
    ASSERT_TRUE(Nq::systemErrorText(ERROR_BAD_EXE_FORMAT, text));
    EXPECT_NE(text.find(L"%1"), std::wstring::npos) << text;
    EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << text;
}

class GetFileInfoTest : public XFileFolderTest {};

uint64_t NowFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into one count. The cast comes before the shift, since shifting
    // a 32-bit value by 32 is undefined.
    return uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

TEST_F(GetFileInfoTest, SmallFile)
{
    const std::wstring path = Path(L"five.bin");
    // CREATE_NEW fails if the file is already there, so the times checked below belong to a file
    // made by this test.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "12345", 5, &written, nullptr));
    const Nq::fileInfo info = Nq::getFileInfo(file);
    // Closed before the checks. The record holds plain values and no longer needs the handle.
    CloseHandle(file);
    EXPECT_FALSE(info.isFolder);
    EXPECT_TRUE(info.isHidden);
    EXPECT_EQ(info.size, 5u);
    const uint64_t now = NowFileTime();
    // File times count units of 100 ns, so a second is 10,000,000 and a minute 600,000,000. The
    // margin runs both ways because file system and clock need not agree exactly.
    const uint64_t minute = 60ull * 10000000;
    for (uint64_t t : {info.creationTime, info.lastWriteTime, info.lastAccessTime}) {
        EXPECT_GT(t, now - minute);
        EXPECT_LT(t, now + minute);
    }
}

TEST_F(GetFileInfoTest, Folder)
{
    // A folder can be opened by CreateFileW only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE folder = CreateFileW(m_folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    const Nq::fileInfo info = Nq::getFileInfo(folder);
    CloseHandle(folder);
    EXPECT_TRUE(info.isFolder);
    EXPECT_FALSE(info.isHidden);
}

TEST(GetFileInfo, BadHandleThrowsFileAccessError)
{
    // Windows functions report failure by either value: CreateFileW by INVALID_HANDLE_VALUE, many
    // others by null.
    for (HANDLE bad : {INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
        ExpectThrows([&] { Nq::getFileInfo(bad); }, typeid(Nq::file_access_error), "file access error",
                     "bad handle");
    }
}

TEST(FileInfoRecord, SameFromEachWindowsRecord)
{
    WIN32_FIND_DATAW find = {};
    // The read-only bit is an extra that must affect neither isFolder nor isHidden.
    find.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    find.nFileSizeHigh = 1;
    find.nFileSizeLow = 2;
    // FILETIME stores the low half first, so {3, 4} is 0x400000003. Each half has a different
    // number, which exposes swapped halves or mixed-up times.
    find.ftLastAccessTime = {3, 4};
    find.ftLastWriteTime = {5, 6};
    find.ftCreationTime = {7, 8};
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    attributes.dwFileAttributes = find.dwFileAttributes;
    attributes.nFileSizeHigh = 1;
    attributes.nFileSizeLow = 2;
    attributes.ftLastAccessTime = find.ftLastAccessTime;
    attributes.ftLastWriteTime = find.ftLastWriteTime;
    attributes.ftCreationTime = find.ftCreationTime;
    BY_HANDLE_FILE_INFORMATION handle = {};
    // Other attributes than in the two records above, so that both flags are seen set and clear.
    handle.dwFileAttributes = FILE_ATTRIBUTE_HIDDEN;
    handle.nFileSizeHigh = 1;
    handle.nFileSizeLow = 2;
    handle.ftLastAccessTime = find.ftLastAccessTime;
    handle.ftLastWriteTime = find.ftLastWriteTime;
    handle.ftCreationTime = find.ftCreationTime;

    for (const Nq::fileInfo& info : {Nq::toFileInfo(find), Nq::toFileInfo(attributes), Nq::toFileInfo(handle)}) {
        // High part 1 and low part 2 give 1 * 2^32 + 2. A conversion that ignored the high part
        // would give 2.
        EXPECT_EQ(info.size, 0x100000002ull);
        EXPECT_EQ(info.lastAccessTime, 0x400000003ull);
        EXPECT_EQ(info.lastWriteTime, 0x600000005ull);
        EXPECT_EQ(info.creationTime, 0x800000007ull);
    }
    EXPECT_TRUE(Nq::toFileInfo(find).isFolder);
    EXPECT_FALSE(Nq::toFileInfo(find).isHidden);
    EXPECT_FALSE(Nq::toFileInfo(handle).isFolder);
    EXPECT_TRUE(Nq::toFileInfo(handle).isHidden);
}

TEST(DebugBreak, WithoutADebuggerDoesNothing)
{
    // Must hold before the call: with a debugger attached, a break would halt the run.
    ASSERT_FALSE(IsDebuggerPresent());
    Nq::debugBreak();
}

} // namespace
