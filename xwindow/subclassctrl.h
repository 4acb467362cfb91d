// Hooks an existing window, usually a standard control, by replacing its window procedure: a derived class
// sees every message first in OnMessage and handles it or lets the control's own procedure have it. While a
// window is hooked its user data (GWLP_USERDATA) holds the object and must not be used for anything else.
#pragma once

#include <windows.h>

class XSubClassCtrl {
public:
    XSubClassCtrl();
    explicit XSubClassCtrl(HWND window);
    XSubClassCtrl(const XSubClassCtrl&) = delete;
    XSubClassCtrl& operator=(const XSubClassCtrl&) = delete;
    // Detaches.
    virtual ~XSubClassCtrl();

    // Sees each message of the hooked window first; setting handled makes the result the message's result.
    // WM_NCDESTROY goes on to the control in any case; the window is forgotten after it.
    virtual LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled);

    // Releases the window held before, then hooks this one (none for null). False when the window cannot be
    // hooked, also when another object already hooks it.
    bool Attach(HWND window);
    // Gives the window its own procedure back and clears its user data.
    void Detach();

    HWND GetHandle() const { return m_window; }
    WNDPROC GetPreviousProc() const { return m_previousProc; }

    static LRESULT CALLBACK StaticSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    WNDPROC m_previousProc;
    HWND m_window;
};
