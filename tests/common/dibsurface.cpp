/*
 * Draws through GDI and reads the same memory directly as 32-bit pixels. The constructor ties
 * bitmap and device context together; if either can't be made, m_bits stays null and ok() is
 * false, and the pixel methods must not be called. Each of them flushes GDI first, since batched
 * drawing may not have reached the memory yet.
 */
#include "tests/common/dibsurface.h"

namespace {

// COLORREF keeps red in the low byte, the bitmap keeps blue there: RGB(1, 2, 3) is 0x030201 and
// becomes 0x010203.
uint32_t ToPixel(COLORREF color) {
    return (static_cast<uint32_t>(GetRValue(color)) << 16) | (static_cast<uint32_t>(GetGValue(color)) << 8) |
           GetBValue(color);
}

}  // namespace

DibSurface::DibSurface(int width, int height, COLORREF fill)
    : m_width(width), m_height(height), m_dc(CreateCompatibleDC(nullptr)), m_bitmap(nullptr),
      m_previous(nullptr), m_bits(nullptr) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first, so pixel (x, y) is at y * width + x.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (m_dc && m_bitmap) {
        m_previous = SelectObject(m_dc, m_bitmap);
        m_bits = static_cast<uint32_t*>(bits);
        Fill(fill);
    }
}

DibSurface::~DibSurface() {
    // A bitmap can't be deleted while selected, so the old one goes back first.
    if (m_previous)
        SelectObject(m_dc, m_previous);
    if (m_bitmap)
        DeleteObject(m_bitmap);
    if (m_dc)
        DeleteDC(m_dc);
}

void DibSurface::Fill(COLORREF color) {
    GdiFlush();
    for (int i = 0; i < m_width * m_height; ++i)
        m_bits[i] = ToPixel(color);
}

COLORREF DibSurface::Pixel(int x, int y) const {
    GdiFlush();
    const uint32_t p = m_bits[y * m_width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

int DibSurface::Count(COLORREF color, const RECT* area) const {
    return Tally(color, area, true);
}

int DibSurface::CountOther(COLORREF color, const RECT* area) const {
    return Tally(color, area, false);
}

int DibSurface::Tally(COLORREF color, const RECT* area, bool same) const {
    GdiFlush();
    // Clipping keeps the loops inside the bitmap; an area wholly outside counts 0.
    RECT r = {0, 0, m_width, m_height};
    if (area)
        IntersectRect(&r, &r, area);
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (((m_bits[y * m_width + x] & 0xFFFFFF) == ToPixel(color)) == same)
                ++n;
    return n;
}
