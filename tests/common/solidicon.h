// Test helper: icons of one colour, fully opaque, for pictures whose pixels a test reads back.
#pragma once

#include <windows.h>

#include "xwindow/icon.h"

XIcon SolidIcon(int width, int height, COLORREF color);
