// Test helper: runs a case's body with its window in the front. Some cases need the keyboard focus to stay
// where they put it, and another program's window taking the front moves it (the tests run in parallel on
// one display). When the body failed and the window was deactivated while it ran, what the body reported
// is dropped and the body runs again, at most four times; so the body makes what it checks anew each time. Cases that
// use it take the input lock (VQN_INPUT_LOCK in CMakeLists.txt).
#pragma once

#include <windows.h>

#include <functional>

void RunInFront(HWND window, const std::function<void()>& body, int attempts = 4);
// Brings the window's top-level window to the front, pumping this thread's messages; false when another
// window kept it for three seconds.
bool BringToFront(HWND window);
