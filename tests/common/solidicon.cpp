/*
 * Paints a colour bitmap and a mask of the same size through memory DCs, then has
 * XIcon::CreateIndirect build the icon from the two.
 */
#include "tests/common/solidicon.h"

XIcon SolidIcon(int width, int height, COLORREF color)
{
    XIcon icon;
    HDC screen = GetDC(nullptr);
    HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(dc, picture);
    HBRUSH brush = CreateSolidBrush(color);
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // The old object goes back in first: a bitmap still selected in a DC is not free for other
    // uses.
    SelectObject(dc, previous);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    // An all-zero mask: every pixel opaque.
    HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    HDC maskDc = CreateCompatibleDC(nullptr);
    HGDIOBJ previousMask = SelectObject(maskDc, mask);
    PatBlt(maskDc, 0, 0, width, height, BLACKNESS);
    SelectObject(maskDc, previousMask);
    DeleteDC(maskDc);
    icon.CreateIndirect(mask, picture);
    DeleteObject(mask);
    DeleteObject(picture);
    return icon;
}
