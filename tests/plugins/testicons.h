// The icons of the test resource DLL testicons.dll; their .ico files lie beside the test programs in icons\.
// Every image shows the same picture: a transparent square over the top-left quarter (both halves of its
// side), the left half red and the right half in the colour of the image's size; the monochrome icon has
// a black left and a white right half.
#pragma once

#define IDI_TEST_32BPP 101  // 16, 32 and 48 pixels at 32 bits (alpha)
#define IDI_TEST_8BPP 102   // 16, 32 and 48 pixels at 8 bits
#define IDI_TEST_4BPP 103   // 16, 32 and 48 pixels at 4 bits
#define IDI_TEST_MONO 104   // 32 pixels at 1 bit, black and white
#define IDI_TEST_BIG24 105  // 48 pixels at 24 bits only
// 16 x 8 pixels at 8 bits (icons\testbitmap.bmp): four columns of four pixels, from the left teal (the first
// pixel's colour), light grey 0xC0C0C0, dark grey 0x808080 and red, the red column blue on the top row.
#define IDB_TEST_BITMAP 201

#ifndef RC_INVOKED
#include <windows.h>

namespace testicons {

const COLORREF kLeft = RGB(255, 0, 0);
// The right half's colour for an image of the given size.
inline COLORREF RightColor(int size)
{
    return size <= 16 ? RGB(0, 255, 0) : size <= 32 ? RGB(0, 0, 255) : RGB(255, 0, 255);
}

const COLORREF kBitmapColumns[4] = {RGB(0, 128, 128), RGB(192, 192, 192), RGB(128, 128, 128), RGB(255, 0, 0)};
const COLORREF kBitmapTopRight = RGB(0, 0, 255);

}  // namespace testicons
#endif
