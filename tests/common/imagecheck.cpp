/*
 * Finds the image fixtures in the test program's folder and parses their manifest into records.
 */
#include "tests/common/imagecheck.h"

#include "tests/common/testpaths.h"

std::wstring ImageFixtureFolder()
{
    return TestExeFolder() + L"images\\";
}

std::vector<ImageFixture> ReadImageManifest(const std::wstring& folder)
{
    return ParseImageManifest(ReadFileBytes(folder + L"manifest.tsv"));
}
