// A 32-bit top-down DIB section selected into a memory device context, for tests that draw and read the
// pixels back.
#pragma once

#include <windows.h>

#include <cstdint>

class DibSurface {
public:
    DibSurface(int width, int height, COLORREF fill = RGB(255, 255, 255));
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;
    ~DibSurface();

    HDC dc() const { return m_dc; }
    HBITMAP bitmap() const { return m_bitmap; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool ok() const { return m_bits != nullptr; }

    void Fill(COLORREF color);
    COLORREF Pixel(int x, int y) const;
    // Pixels of exactly that colour inside the rectangle (whole surface for null).
    int Count(COLORREF color, const RECT* area = nullptr) const;
    // Pixels that differ from the colour inside the rectangle.
    int CountOther(COLORREF color, const RECT* area = nullptr) const;

private:
    int Tally(COLORREF color, const RECT* area, bool same) const;

    int m_width;
    int m_height;
    HDC m_dc;
    HBITMAP m_bitmap;
    HGDIOBJ m_previous;
    uint32_t* m_bits;
};
