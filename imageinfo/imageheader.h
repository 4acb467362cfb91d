// Format, size and depth of an image, read from the first bytes of its file without decoding pixels.
//
// Nq::readImageHeader recognises JPEG, PNG, GIF, BMP, WebP, TIFF, ICO, AVIF/HEIC and JPEG XL on any
// Nq::fileIn and throws Nq::invalid_input for data it cannot read. The toolkit-style GetImageInfoFrom...
// entries never throw: they return an all-zero XImageInfo instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "nq/streams.h"

class XFile;

// The toolkit-style result; all zero when the image cannot be read.
struct XImageInfo {
    // Values of formatNumber.
    enum : uint32_t { None = 0, Jpeg = 1, Png = 2, Gif = 3, Bmp = 4, WebP = 5, Tiff = 6, Ico = 7 };

    // "JPEG", "PNG", "GIF", "BMP", "WebP", "TIFF", "ICO", "AVIF", "HEIC" or "JPEG XL" (static text); null
    // when none.
    const char* format;
    // JPEG 1, PNG 2, GIF 3, BMP 4, WebP 5, TIFF 6, ICO 7; every other format 0.
    uint32_t formatNumber;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    // 1 when the image has an alpha channel or transparency.
    uint8_t alpha;
};

namespace Nq {

// The format texts; a header's format is always one of these pointers.
extern const char* const imageFormatJpeg;   // "JPEG"
extern const char* const imageFormatPng;    // "PNG"
extern const char* const imageFormatGif;    // "GIF"
extern const char* const imageFormatBmp;    // "BMP"
extern const char* const imageFormatWebP;   // "WebP"
extern const char* const imageFormatTiff;   // "TIFF"
extern const char* const imageFormatIco;    // "ICO"
extern const char* const imageFormatAvif;   // "AVIF"
extern const char* const imageFormatHeic;   // "HEIC"
extern const char* const imageFormatJpegXl; // "JPEG XL"

struct imageHeader_t {
    uint32_t width = 0;
    uint32_t height = 0;
    // JPEG: precision x components; PNG: bit depth x channels; GIF 8; BMP, ICO and TIFF as stored;
    // WebP 24 or 32; AVIF/HEIC 24; JPEG XL: the bits of every channel.
    uint32_t bitsPerPixel = 0;
    // 1 when the image has an alpha channel or transparency.
    uint8_t alpha = 0;
    uint8_t reserved[3] = {0, 0, 0};
    const char* format = nullptr;
};

// From the start of the file (a seekable one is sought to 0 first). A seekable file of known size is read
// in blocks of 1 KiB, and skipped data is passed over by moving the position; other files are read as the
// readers ask. TIFF needs a seekable file. Bad data throws invalid_input; user_abort and the file's own
// exceptions pass through.
imageHeader_t readImageHeader(fileIn& file);
// A local path, or an http or https address read over the network (Nq::openFileOrUrl, whose errors pass
// through: file_not_found for a missing file); the file is closed before returning.
imageHeader_t readImageHeaderFromPath(const std::string& pathOrUrl);
imageHeader_t readImageHeaderFromMemory(const void* data, size_t size);
// From the stream's current place, as a file that cannot seek (so never TIFF).
imageHeader_t readImageHeaderFromStream(streamIn& stream);

// (width, height) of the header.
std::pair<uint32_t, uint32_t> readImageSizeFromPath(const std::string& pathOrUrl);
std::pair<uint32_t, uint32_t> readImageSizeFromStream(streamIn& stream);

} // namespace Nq

// The toolkit-style entries: every failure, a missing file included, gives all zeros.
XImageInfo GetImageInfoFromPath(const wchar_t* path);
// Reads the caller's open file from its start, borrowing its handle: the file stays open and its owner
// keeps it. The file's position is left where reading ended.
XImageInfo GetImageInfoFromXFile(XFile& file);
XImageInfo GetImageInfoFromMemory(const void* data, size_t size);
// Whether GetImageInfoFromMemory reads a JPEG (PNG) image from the bytes.
bool IsJpegData(const void* data, size_t size);
bool IsPngData(const void* data, size_t size);
