/*
 * Reads a case's DPI from the environment and the screen's from GDI.
 */
#include "tests/common/dpi.h"

#include <windows.h>

#include <cwchar>

const char kOtherDpiOnly[] = "runs only in the prefixes of other screen resolutions (VQN_DPI is not set)";

int OtherDpi()
{
    wchar_t value[16] = {};
    DWORD n = GetEnvironmentVariableW(L"VQN_DPI", value, 16);
    // A result of 16 or more means the value did not fit, and counts as unset.
    return n > 0 && n < 16 ? static_cast<int>(wcstol(value, nullptr, 10)) : 0;
}

int ScreenDpi()
{
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}
