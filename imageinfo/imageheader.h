// Format, size and depth of an image, read from the first bytes of its file without decoding pixels.
#pragma once

#include <cstdint>

// The toolkit-style result; all zero when the image cannot be read.
struct XImageInfo {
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
