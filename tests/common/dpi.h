// Cases at other screen resolutions. Wine reads the resolution when a process starts, so such cases run
// in prefixes of their own (CTest entries made by vqn_dpi_cases in CMakeLists.txt), which name the DPI
// they run at in VQN_DPI. Elsewhere the cases skip:
//   const int dpi = OtherDpi();
//   if (!dpi)
//       GTEST_SKIP() << kOtherDpiOnly;
#pragma once

// The DPI this case runs at in its own prefix; 0 in the ordinary prefix.
int OtherDpi();
// The screen's DPI as the system reports it (LOGPIXELSX of the screen's device context).
int ScreenDpi();

extern const char kOtherDpiOnly[];
