// Test helper: owners of value lists. A popup XWindow or a modeless dialog (template 201 of the component,
// OK and Cancel at its bottom) that hands every message to its lists first and returns the result when a
// list handled it, as an owner must.
//
// Where they stand: the cases with real input or the keyboard focus put theirs in front, topmost in the
// lower right part of the screen, where no other test puts windows (tests/common/inputdriver.h); every
// other case puts its owner aside, in the lower left part, shown without taking the front, so that it never
// disturbs those.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "xwindow/xvaluelist.h"
#include "xwindow/xwindow.h"

class ValueListOwner : public XWindow {
public:
    enum class Place { Aside, Front };

    // A visible popup of the client size.
    bool OpenWindow(int clientWidth = 440, int clientHeight = 340, Place place = Place::Aside);
    // The modeless dialog.
    bool OpenAsDialog(Place place = Place::Aside);
    // The top left corner of the owners' place on the screen.
    static POINT Corner(Place place);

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
std::wstring Text(const wchar_t* text);
XValueListItem Item(uint32_t kind, const wchar_t* caption, const wchar_t* value = L"");
// The rows' captions, keys and values, in order.
std::vector<std::wstring> CaptionsOf(const XValueList& list);
std::vector<std::wstring> KeysOf(const XValueList& list);
std::vector<std::wstring> ValuesOf(const XValueList& list);
// The list box's own rectangle of a row.
RECT ItemRectOf(const XValueList& list, int index);
// The editor's hooked window: the control, or the edit field of an editable combo box.
HWND EditFieldOf(XValueList& list);
std::wstring ClassOf(HWND window);
std::wstring WindowTextOf(HWND window);
// A child window's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child);
// The editor's line height: "Aj" in the list's font plus 8 scaled pixels.
int EditorLineHeight(const XValueList& list);
int TextWidthInListFont(const XValueList& list, const wchar_t* text);
