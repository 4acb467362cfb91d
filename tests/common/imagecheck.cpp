#include "tests/common/imagecheck.h"

#include <sstream>

#include "tests/common/testpaths.h"

std::wstring ImageFixtureFolder()
{
    return TestExeFolder() + L"images\\";
}

std::vector<ImageFixture> ReadImageManifest(const std::wstring& folder)
{
    std::vector<ImageFixture> fixtures;
    std::istringstream lines(ReadFileBytes(folder + L"manifest.tsv"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        ImageFixture f;
        std::string width, height, bits, alpha;
        std::getline(fields, f.name, '\t');
        std::getline(fields, f.format, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        std::getline(fields, bits, '\t');
        std::getline(fields, alpha, '\t');
        f.width = uint32_t(std::stoul(width));
        f.height = uint32_t(std::stoul(height));
        f.bitsPerPixel = uint32_t(std::stoul(bits));
        f.alpha = uint8_t(std::stoul(alpha));
        fixtures.push_back(f);
    }
    return fixtures;
}
