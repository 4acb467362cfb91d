// Base class of the toolkit's windows and dialogs: class registration, message dispatch to virtual
// handlers, modal and modeless dialogs, per-window timers and small geometry helpers.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"
#include "xtoolkit/xsync.h"

// value x screen DPI / 96, rounded toward zero; the DPI is read once per module.
int ScaleToDpi(int value);

class XWindow {
public:
    // Passed to SetPosition: keep the current value.
    enum : int { KeepCurrent = -12345 };

    // One running timer of a window.
    struct TimerRecord {
        uint64_t id;
        uint64_t parameter;
    };

    XWindow();
    XWindow(const wchar_t* title, const RECT& rect, DWORD style, DWORD exStyle, HWND parent, UINT classStyle,
            const wchar_t* className, HMENU menu);
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    // Message handlers, in slot order. A handler that does not want its message clears m_handled.
    virtual ~XWindow();
    virtual void OnActivate(HWND other, BOOL minimized, UINT state);
    virtual void OnClose();
    virtual void OnContextMenu(HWND window, int x, int y);
    virtual void OnCommand(UINT id, HWND control, UINT code);
    virtual void OnCreate();
    virtual void OnDestroy();
    virtual void OnDeactivate(HWND other, BOOL minimized);
    virtual void OnDrawItem(HWND item, UINT id, DRAWITEMSTRUCT* draw);
    virtual void OnEraseBackground(HDC dc);
    virtual void OnHide(UINT status);
    virtual void OnKeyDown(UINT key, UINT keyData);
    virtual void OnKeyUp(UINT key, UINT keyData);
    virtual void OnChar(wchar_t ch);
    virtual void OnMouseDown(int x, int y, UINT message, UINT keys);
    virtual void OnMouseDoubleClick(int x, int y, UINT message, UINT keys);
    virtual void OnMouseUp(int x, int y, UINT message, UINT keys);
    virtual void OnMouseMove(int x, int y, UINT keys);
    virtual void OnMouseWheel(int x, int y, int delta, UINT keys);
    virtual void OnMove(int x, int y);
    virtual LRESULT OnNotify(NMHDR* header);
    virtual void OnPaint();
    virtual void OnShow(UINT status);
    virtual void OnSize(int width, int height, UINT type);
    virtual void OnSysCommand(UINT command);
    virtual void OnTimer(UINT id, uint64_t parameter);
    virtual HBRUSH OnCtlColorStatic(HDC dc, HWND control);
    virtual HBRUSH OnCtlColorDlg(HDC dc, HWND dialog);
    // Sees every message first; setting handled makes its result the message's result.
    virtual LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnAbort();
    virtual void OnCloseButton();
    virtual void OnHelp();
    virtual void OnIgnore();
    virtual void OnNo();
    virtual void OnRetry();
    virtual void OnYes();

    // Windows and dialogs. A null class name registers a class of the object's own.
    void Create(const wchar_t* title, const RECT& rect, DWORD style, DWORD exStyle, HWND parent, UINT classStyle,
                const wchar_t* className, HMENU menu);
    void Destroy();
    // Modal: the value given to EndDialog, -1 on failure. Modeless: 1 when a window resulted, else 0.
    // A null module is the process's main module.
    INT_PTR OpenDialog(UINT templateId, HWND parent, bool modal, HMODULE module = nullptr);
    void EndDialog(INT_PTR result);
    static XWindow* FromHandle(HWND window);

    // The window, or null when there is none or the system has destroyed it.
    HWND GetHandle() const { return HasWindow() ? m_window : nullptr; }
    bool IsDialog() const { return m_isDialog != 0; }
    const XString& GetOwnClassName() const { return m_className; }

    // Timers; without a window they do nothing and give 0.
    UINT_PTR SetTimer(UINT interval, uint64_t parameter, UINT_PTR id = 0);
    bool KillTimer(UINT_PTR id);
    void ClearTimers();
    int GetTimerCount() const { return m_timers.GetCount(); }

    // Geometry and appearance; without a window they do nothing or give zeros.
    RECT GetWindowRect() const;
    RECT GetClientRect() const;
    int GetWidth() const;
    int GetHeight() const;
    void SetPosition(int x, int y, int width, int height);
    void SetRect(const RECT& rect);
    void CenterOnScreen();
    void CenterOnWindow(HWND other);
    POINT ClientToScreen(POINT point) const;
    POINT ScreenToClient(POINT point) const;
    RECT ClientRectToScreen(RECT rect) const;
    RECT ScreenRectToClient(RECT rect) const;
    void Show();
    void Hide();
    void Maximize();
    void Minimize();
    void Enable();
    void Disable();
    void Invalidate(const RECT* rect, bool erase);
    void ResumeRedraw(bool erase);
    LRESULT SendMsg(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL PostMsg(UINT message, WPARAM wParam, LPARAM lParam);
    // Takes both icons (they are destroyed once copied); without a window they stay the caller's.
    // The copies go on the object's own class, or on the window when the class is shared.
    void SetIcons(HICON bigIcon, HICON smallIcon);
    void SetCursor(HCURSOR cursor);
    void SetStandardCursor(LPCWSTR id);
    void SetBackgroundSysColor(int index, bool erase);
    void SetBackgroundBrush(HBRUSH brush, bool erase);

    // Scaling.
    static int ScaleToDpi(int value) { return ::ScaleToDpi(value); }
    static int DialogUnitsToPixelsX(int value, HWND window);
    static int DialogUnitsToPixelsY(int value, HWND window);
    static int ScaleForDialogFontX(int value, HWND window);
    static int ScaleForDialogFontY(int value, HWND window);

    // Procedures.
    static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Objects that have a window, guarded by LiveWindowsMutex (which also guards the class counter).
    static XPtrArray LiveWindows;
    static XMutex LiveWindowsMutex;

protected:
    bool HasWindow() const { return m_window && !m_windowGone; }

    int m_handled;
    HWND m_window;
    uint8_t m_isDialog;
    HCURSOR m_cursor;
    HICON m_bigIcon;
    HICON m_smallIcon;
    XString m_className;
    XPtrArray m_timers;
    XStringList m_timerTexts;
    TimerRecord* m_currentTimer;
    XMutex m_mutex;
    // Set once the system has destroyed the window (WM_NCDESTROY); the stale handle is then never used.
    bool m_windowGone;

private:
    static void Attach(XWindow* object, HWND window, bool dialog);
    static void MarkGone(XWindow* object);
    // Calls the message's handler; true when result is to be returned at once.
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    int FindTimer(uint64_t id) const;
    void FreeTimerRecords();
};
