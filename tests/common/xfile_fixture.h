// Test fixture of the file and file-system tests: a fresh folder of its own for every test.
#pragma once

#include <string>

#include <gtest/gtest.h>

class XFileFolderTest : public ::testing::Test {
protected:
    // Creates <temp>\<suite>-<process id>-<test>\ and removes it with all it holds afterwards.
    void SetUp() override;
    void TearDown() override;

    std::wstring Path(const std::wstring& name) const { return m_folder + name; }

    std::wstring m_folder;  // ends in a backslash
};
