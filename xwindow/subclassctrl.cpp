#include "xwindow/subclassctrl.h"

XSubClassCtrl::XSubClassCtrl() : m_previousProc(nullptr), m_window(nullptr) {}

XSubClassCtrl::XSubClassCtrl(HWND window) : XSubClassCtrl() {
    Attach(window);
}

XSubClassCtrl::~XSubClassCtrl() {
    Detach();
}

LRESULT XSubClassCtrl::OnMessage(HWND, UINT, WPARAM, LPARAM, int&) {
    return 0;
}

bool XSubClassCtrl::Attach(HWND window) {
    Detach();
    if (!window)
        return false;
    // A second hook would take the first one's procedure as the control's and call itself for ever.
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == StaticSubclassProc)
        return false;
    m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StaticSubclassProc)));
    if (!m_previousProc) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        m_window = nullptr;
        return false;
    }
    return true;
}

void XSubClassCtrl::Detach() {
    if (!m_window)
        return;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previousProc));
    m_window = nullptr;
}

LRESULT CALLBACK XSubClassCtrl::StaticSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    XSubClassCtrl* self = reinterpret_cast<XSubClassCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->m_previousProc)
        return 0;
    // Kept before the handler runs: it may detach.
    const WNDPROC previous = self->m_previousProc;
    int handled = 0;
    LRESULT result = self->OnMessage(window, message, wParam, lParam, handled);
    if (message == WM_NCDESTROY) {
        // The control frees what it holds now; the window is gone afterwards, so nothing is written to it.
        LRESULT own = CallWindowProcW(previous, window, message, wParam, lParam);
        if (self->m_window == window) {
            self->m_window = nullptr;
            self->m_previousProc = nullptr;
        }
        return handled ? result : own;
    }
    if (handled)
        return result;
    return CallWindowProcW(previous, window, message, wParam, lParam);
}
