// The manifest that tests/imageinfo/make_image_fixtures.py writes beside the real image files: one line per
// file with name, format, width, height, bits per pixel and alpha, tab-separated; lines starting with #
// are comments. Shared by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

struct ImageFixture {
    std::string name;
    std::string format;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint8_t alpha = 0;
};

inline std::ostream& operator<<(std::ostream& out, const ImageFixture& f)
{
    return out << f.name;
}

inline std::vector<ImageFixture> ParseImageManifest(const std::string& text)
{
    std::vector<ImageFixture> fixtures;
    std::istringstream lines(text);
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
