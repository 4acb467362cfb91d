#include "nq/files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Paths, ParentFolder)
{
    struct Row {
        const char* path;
        const char* parent;
    };
    const Row rows[] = {
        {"C:\\a\\b", "C:\\a\\"}, {"C:\\a\\b\\", "C:\\a\\"}, {"\\a", "\\"},   {"\\", "\\"},
        {"\\\\\\", "\\"},        {"a", ""},                 {"C:\\", ""},    {"", ""},
        {"a/b//", "a/"},         {"/a\\b", "/a\\"},         {"//s/x", "//s/"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Nq::parentFolder(std::string(r.path)), r.parent) << r.path;
        const std::wstring wide(r.path, r.path + std::char_traits<char>::length(r.path));
        EXPECT_EQ(Nq::parentFolder(wide), std::wstring(r.parent, r.parent + std::char_traits<char>::length(r.parent)))
            << r.path;
    }
}

TEST(Paths, ExtensionOffset)
{
    EXPECT_EQ(Nq::extensionOffset(std::string("C:\\a.b\\c")), 8u);
    EXPECT_EQ(Nq::extensionOffset(std::string("C:\\a\\c.txt")), 6u);
    EXPECT_EQ(Nq::extensionOffset(std::string("archive.tar.gz")), 11u);
    EXPECT_EQ(Nq::extensionOffset(std::string("noext")), 5u);
    EXPECT_EQ(Nq::extensionOffset(std::string("")), 0u);
    EXPECT_EQ(Nq::extensionOffset(std::string("dir.x/file")), 3u) << "'/' does not separate here";
    EXPECT_EQ(Nq::extensionOffset(std::wstring(L"C:\\a.b\\c")), 8u);
    EXPECT_EQ(Nq::extensionOffset(std::wstring(L"C:\\a\\c.txt")), 6u);
}

} // namespace
