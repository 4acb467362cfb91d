/*
 * Gives each test a folder named after suite, process and test, so that test programs running side
 * by side do not share one.
 */
#include "tests/common/xfile_fixture.h"

#include <windows.h>

#include "xtoolkit/xfilesystem.h"

void XFileFolderTest::SetUp() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "-" + std::to_string(GetCurrentProcessId()) +
                             "-" + info->name();
    m_folder = std::wstring(temp) + std::wstring(name.begin(), name.end());
    ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // Added only after the folder is created, so that Path can append a name directly.
    m_folder += L"\\";
}

void XFileFolderTest::TearDown() {
    XFileSystem::DeleteTree(m_folder.c_str(), true);
}
