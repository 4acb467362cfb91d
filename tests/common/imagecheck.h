// Checks of the image header reader: expected headers, tables of cases, reads of bytes placed right before
// a no-access page, and the real image files that tests/imageinfo/make_image_fixtures.py makes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "imageinfo/imageheader.h"
#include "nq/errors.h"
#include "tests/common/guardedcopy.h"
#include "tests/common/imagemanifest.h"

// A header as the tests expect it; a null format means that reading must throw Nq::invalid_input.
struct ExpectedHeader {
    const char* format;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint8_t alpha;
};

inline const ExpectedHeader invalidHeader = {nullptr, 0, 0, 0, 0};

inline std::string DescribeHeader(const Nq::imageHeader_t& h)
{
    return std::string(h.format ? h.format : "(null)") + " " + std::to_string(h.width) + "x" +
           std::to_string(h.height) + " " + std::to_string(h.bitsPerPixel) + " bits alpha " + std::to_string(h.alpha);
}

inline std::string DescribeHeader(const ExpectedHeader& e)
{
    if (!e.format)
        return "invalid input";
    Nq::imageHeader_t h;
    h.format = e.format;
    h.width = e.width;
    h.height = e.height;
    h.bitsPerPixel = e.bitsPerPixel;
    h.alpha = e.alpha;
    return DescribeHeader(h);
}

// Runs read and compares its header (or its invalid_input) with the expectation.
inline ::testing::AssertionResult HeaderMatches(const std::function<Nq::imageHeader_t()>& read, const ExpectedHeader& e)
{
    std::string got;
    try {
        const Nq::imageHeader_t h = read();
        if (e.format && h.format && std::strcmp(h.format, e.format) == 0 && h.width == e.width && h.height == e.height &&
            h.bitsPerPixel == e.bitsPerPixel && h.alpha == e.alpha && h.reserved[0] == 0 && h.reserved[1] == 0 &&
            h.reserved[2] == 0)
            return ::testing::AssertionSuccess();
        got = DescribeHeader(h);
    } catch (const Nq::invalid_input& x) {
        if (!e.format && std::strcmp(x.what(), "invalid input") == 0)
            return ::testing::AssertionSuccess();
        got = std::string("invalid_input \"") + x.what() + "\"";
    } catch (const std::exception& x) {
        got = std::string("exception \"") + x.what() + "\"";
    }
    return ::testing::AssertionFailure() << "got " << got << ", expected " << DescribeHeader(e);
}

// The header of bytes that end right before a no-access page.
inline Nq::imageHeader_t ReadGuarded(const std::string& bytes)
{
    GuardedCopy copy(bytes);
    return Nq::readImageHeaderFromMemory(copy.data(), copy.size());
}

inline ::testing::AssertionResult BytesGive(const std::string& bytes, const ExpectedHeader& e)
{
    return HeaderMatches([&]() { return ReadGuarded(bytes); }, e);
}

// One row of a table of headers: bytes and what reading them gives.
struct HeaderCase {
    const char* name;
    std::string bytes;
    ExpectedHeader expected;
};

inline std::ostream& operator<<(std::ostream& out, const HeaderCase& c)
{
    return out << c.name;
}

// The base of parameterised tests over such tables.
class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

inline ExpectedHeader ExpectedOf(const ImageFixture& f)
{
    return {f.format.c_str(), f.width, f.height, f.bitsPerPixel, f.alpha};
}

// The manifest of folder (which ends in a backslash); empty when it cannot be read.
std::vector<ImageFixture> ReadImageManifest(const std::wstring& folder);
// $BUILD_DIR/tests/images/, where the CTest fixture image_fixtures puts the files.
std::wstring ImageFixtureFolder();
