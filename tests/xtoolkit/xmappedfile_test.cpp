// Whole files mapped read-only: contents, empty files, files held by others, and unmapping.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/common/testpaths.h"
#include "tests/common/xfile_fixture.h"
#include "xtoolkit/xfile.h"

namespace {

// Whether another opener (sharing everything) gets the file.
bool OpensShared(const std::wstring& path) {
    // Sharing everything means that this probe does not object to the access of another handle; on
    // an existing file it fails when the holder refuses to share reading.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Closed at once, so that the probe itself does not block the next step of a test.
    CloseHandle(file);
    return true;
}

}  // namespace

class XMappedFileTest : public XFileFolderTest {};

TEST_F(XMappedFileTest, MapsTheWholeFile) {
    // The sizes cover a single byte, a file smaller than one 4096-byte page, and 196625 bytes,
    // which ends 17 bytes past a multiple of 64 KiB.
    struct Case {
        const wchar_t* name;
        size_t size;
    } cases[] = {{L"one.bin", 1}, {L"small.bin", 4000}, {L"pages.bin", 3 * 65536 + 17}};
    for (const Case& c : cases) {
        std::string bytes(c.size, '\0');
        // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a view shifted by
        // a few bytes fails the comparison.
        for (size_t i = 0; i < c.size; ++i)
            bytes[i] = static_cast<char>(i * 31 + 7);
        ASSERT_TRUE(WriteFileBytes(Path(c.name), bytes));
        XMappedFile file;
        ASSERT_TRUE(file.Map(Path(c.name).c_str()));
        ASSERT_NE(file.GetData(), nullptr);
        EXPECT_EQ(file.GetSize(), c.size);
        EXPECT_EQ(memcmp(file.GetData(), bytes.data(), c.size), 0);
        // Held without sharing while mapped.
        EXPECT_FALSE(OpensShared(Path(c.name)));
        file.Unmap();
        EXPECT_EQ(file.GetData(), nullptr);
        EXPECT_EQ(file.GetSize(), 0u);
        EXPECT_TRUE(OpensShared(Path(c.name)));
    }
}

TEST_F(XMappedFileTest, EmptyFileGivesNoViewAndStaysOpen) {
    ASSERT_TRUE(WriteFileBytes(Path(L"empty.bin"), ""));
    XMappedFile file;
    // Windows cannot map a file of length zero, so Map succeeds without a view. A null GetData
    // therefore does not mean failure; the result of Map or IsOpen tells the two apart.
    ASSERT_TRUE(file.Map(Path(L"empty.bin").c_str()));
    EXPECT_EQ(file.GetData(), nullptr);
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_FALSE(OpensShared(Path(L"empty.bin")));
}

TEST_F(XMappedFileTest, HeldAndMissingFilesFail) {
    ASSERT_TRUE(WriteFileBytes(Path(L"held.bin"), "held"));
    // The holder shares reading and writing, yet Map fails: it asks for exclusive use, which
    // conflicts with the read access already granted.
    HANDLE holder = CreateFileW(Path(L"held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    XMappedFile file;
    EXPECT_FALSE(file.Map(Path(L"held.bin").c_str()));
    EXPECT_FALSE(file.IsOpen());
    CloseHandle(holder);
    EXPECT_TRUE(file.Map(Path(L"held.bin").c_str()));
    // The object still maps held.bin here. A failed Map gives up the earlier view as well, so the
    // data pointer is null afterwards.
    EXPECT_FALSE(file.Map(Path(L"missing.bin").c_str()));
    EXPECT_EQ(file.GetData(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(Path(L"folder").c_str(), nullptr));
    EXPECT_FALSE(file.Map(Path(L"folder").c_str()));
}

TEST_F(XMappedFileTest, MappingAgainAndDestroyingReleaseTheFirstFile) {
    ASSERT_TRUE(WriteFileBytes(Path(L"a.bin"), "aaaa"));
    ASSERT_TRUE(WriteFileBytes(Path(L"b.bin"), "bb"));
    {
        // The inner scope makes the destructor run before the last checks, which need b.bin to be
        // released.
        XMappedFile file;
        ASSERT_TRUE(file.Map(Path(L"a.bin").c_str()));
        // No Unmap in between: the second Map must release a.bin by itself.
        ASSERT_TRUE(file.Map(Path(L"b.bin").c_str()));
        EXPECT_TRUE(OpensShared(Path(L"a.bin")));
        EXPECT_FALSE(OpensShared(Path(L"b.bin")));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetData()), file.GetSize()), "bb");
    }
    EXPECT_TRUE(OpensShared(Path(L"b.bin")));
    // The file can be replaced once the view is gone.
    EXPECT_TRUE(DeleteFileW(Path(L"b.bin").c_str()));
}
