// Pictures built in code for the tests: BMP and GIF files written byte by byte, JPEG and PNG encoded with
// WIC at test time, and screen bitmaps.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

using Bytes = std::vector<uint8_t>;
// The colour of a picture's pixel, top-down.
using PixelColor = std::function<COLORREF(int x, int y)>;

// A BMP file at 24 or 32 bits per pixel, rows stored bottom-up.
Bytes MakeBmp(int width, int height, int bitsPerPixel, const PixelColor& pixel);
// A BMP file whose header claims the size at 1 bit per pixel but that holds only the first row's bytes.
Bytes MakeCutBmp(int width, int height);
// A GIF89a of up to four colours: pixel gives each pixel's palette index. With a transparent index the
// picture carries a graphic-control extension that makes it transparent.
Bytes MakeGif(int width, int height, const std::vector<COLORREF>& palette, const std::function<int(int x, int y)>& pixel,
              int transparentIndex = -1);
// A JPEG (highest quality) or PNG at 24 bits per pixel; empty when WIC cannot encode it.
Bytes EncodeJpeg(int width, int height, const PixelColor& pixel);
Bytes EncodePng(int width, int height, const PixelColor& pixel);

// A bitmap compatible with the screen holding the picture, the way a caller hands one in; the caller
// deletes it.
HBITMAP MakeScreenBitmap(int width, int height, const PixelColor& pixel);

// Two colours side by side: left half and right half.
PixelColor Halves(COLORREF left, COLORREF right, int width);
// Each channel within the tolerance.
bool NearColor(COLORREF a, COLORREF b, int tolerance = 24);
