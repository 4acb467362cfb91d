// Test helper: owners of value lists. A popup XWindow or a modeless dialog (template 201 of the component,
// OK and Cancel at its bottom) that hands every message to its lists first and returns the result when a
// list handled it, as an owner must. Both stand topmost in the lower right part of the screen, where no
// other test puts windows (tests/common/inputdriver.h).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "xwindow/xvaluelist.h"
#include "xwindow/xwindow.h"

class ValueListOwner : public XWindow {
public:
    // The screen place of the owners.
    static const int Left = 800;
    static const int Top = 600;

    // A visible popup of the client size at (Left, Top).
    bool OpenWindow(int clientWidth = 440, int clientHeight = 340);
    // The modeless dialog, moved to (Left, Top).
    bool OpenAsDialog();

    // Seen before the lists; setting handled keeps a message from them.
    std::function<LRESULT(UINT, WPARAM, LPARAM, int&)> onMessage;
    std::vector<XValueList*> lists;
    // The control ids of the WM_MEASUREITEM messages received, in order.
    std::vector<UINT> measuredIds;
    // Messages a list handled, in order.
    std::vector<UINT> handledByList;

    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled) override;
};

// Takes the messages waiting for this thread, without translating keys.
void PumpMessages();
// Pumps for the time given.
void PumpFor(DWORD ms);
// Posts a key to the window as the keyboard delivers it: down, the character (when not 0), up; then pumps.
void PostKey(HWND window, WORD key, wchar_t ch = 0);
// Posts the characters of the text, each with its key down and up, then pumps.
void PostText(HWND window, const wchar_t* text);

// Small helpers of the value list tests.
std::wstring ClassOf(HWND window);
std::wstring WindowTextOf(HWND window);
// A child window's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child);
// The editor's line height: "Aj" in the list's font plus 8 scaled pixels.
int EditorLineHeight(const XValueList& list);
int TextWidthInListFont(const XValueList& list, const wchar_t* text);
