// Window framework: class registration, dispatch, dialogs, timers and geometry.
#include "xwindow/xwindow.h"

#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <cwchar>

// Gives C++ objects their Win32 windows and dialogs. Create and OpenDialog pass the object pointer
// to the system; the static procedures get it back in WM_CREATE or WM_INITDIALOG, store the handle
// through Attach and list the object in LiveWindows. Later messages find their object by handle
// through FromHandle and go to WindowProc, which offers them to OnMessage first and then to
// Dispatch, where the On... handlers are called. Handlers answer through m_handled: 0 asks for
// default processing. Destroy undoes it all, and both Create and OpenDialog call it first, so an
// object has one window at a time.
XPtrArray XWindow::LiveWindows;
XMutex XWindow::LiveWindowsMutex(nullptr);

namespace {

// Goes into every generated class name; guarded by XWindow::LiveWindowsMutex.
int g_classCounter = 0;

// Marks the cache as not filled yet, so that the screen is asked only when ScaleToDpi first needs
// the value.
const uint32_t kDpiUnread = 0xFFFFFFFF;
std::atomic<uint32_t> g_screenDpi{kDpiUnread};

} // namespace

// Scales a length given for 96 DPI to the screen's horizontal DPI. At 144 DPI, 10 becomes 10 * 144
// / 96 = 15; at 120 DPI, 7 gives 8.75 and is cut to 8. The DPI is read once and kept for the
// process, so a later change is not picked up.
int ScaleToDpi(int value)
{
    uint32_t dpi = g_screenDpi.load(std::memory_order_relaxed);
    if (dpi == kDpiUnread) {
        HDC screen = GetDC(nullptr);
        // Without a screen DC the value goes back unscaled and nothing is cached, so the next call
        // tries again.
        if (!screen)
            return value;
        dpi = static_cast<uint32_t>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
        g_screenDpi.store(dpi, std::memory_order_relaxed);
    }
    // The product is formed in 64 bits, so a large value cannot overflow before the division.
    return static_cast<int>(static_cast<int64_t>(value) * static_cast<int64_t>(dpi) / 96);
}

XWindow::XWindow()
    : m_handled(0), m_window(nullptr), m_isDialog(0), m_cursor(nullptr), m_bigIcon(nullptr),
      m_smallIcon(nullptr), m_currentTimer(nullptr), m_mutex(nullptr), m_windowGone(false)
{
}

XWindow::XWindow(const wchar_t* title, const RECT& rect, DWORD style, DWORD exStyle, HWND parent,
                 UINT classStyle, const wchar_t* className, HMENU menu)
    : XWindow()
{
    // The window's first messages arrive during this call, while a derived class is not yet
    // constructed, so its overrides do not see WM_CREATE. A class that needs them should use the
    // default constructor and call Create afterwards.
    Create(title, rect, style, exStyle, parent, classStyle, className, menu);
}

XWindow::~XWindow()
{
    // The window and its class go first because they may still use the cursor and icons freed
    // below. Overrides of a derived class no longer run here; one that must see WM_DESTROY has to
    // call Destroy earlier.
    Destroy();
    if (m_cursor)
        DestroyCursor(m_cursor);
    if (m_bigIcon)
        DestroyIcon(m_bigIcon);
    if (m_smallIcon)
        DestroyIcon(m_smallIcon);
    m_cursor = nullptr;
    m_bigIcon = m_smallIcon = nullptr;
    FreeTimerRecords();
}

// Default handlers: "clears" asks for the system's default processing.
void XWindow::OnActivate(HWND, BOOL, UINT) { m_handled = 0; }
void XWindow::OnClose() { m_handled = 0; }
void XWindow::OnContextMenu(HWND, int, int) { m_handled = 0; }
// Leaves m_handled at the 1 that WindowProc set, so WM_COMMAND counts as handled even when nobody
// overrides this.
void XWindow::OnCommand(UINT, HWND, UINT) {}
void XWindow::OnCreate() { m_handled = 0; }
void XWindow::OnDestroy() { m_handled = 0; }
void XWindow::OnDeactivate(HWND, BOOL) { m_handled = 0; }
void XWindow::OnDrawItem(HWND, UINT, DRAWITEMSTRUCT*) { m_handled = 0; }
void XWindow::OnEraseBackground(HDC) { m_handled = 0; }
void XWindow::OnHide(UINT) { m_handled = 0; }
void XWindow::OnKeyDown(UINT, UINT) { m_handled = 0; }
void XWindow::OnKeyUp(UINT, UINT) { m_handled = 0; }
void XWindow::OnChar(wchar_t) { m_handled = 0; }
void XWindow::OnMouseDown(int, int, UINT, UINT) { m_handled = 0; }
void XWindow::OnMouseDoubleClick(int, int, UINT, UINT) { m_handled = 0; }
void XWindow::OnMouseUp(int, int, UINT, UINT) { m_handled = 0; }
void XWindow::OnMouseMove(int, int, UINT) { m_handled = 0; }
void XWindow::OnMouseWheel(int, int, int, UINT) { m_handled = 0; }
void XWindow::OnMove(int, int) { m_handled = 0; }
LRESULT XWindow::OnNotify(NMHDR*)
{
    m_handled = 0;
    return 0;
}
void XWindow::OnPaint() { m_handled = 0; }
void XWindow::OnShow(UINT) { m_handled = 0; }
void XWindow::OnSize(int, int, UINT) { m_handled = 0; }
void XWindow::OnSysCommand(UINT) {}
void XWindow::OnTimer(UINT, uint64_t) { m_handled = 0; }
HBRUSH XWindow::OnCtlColorStatic(HDC, HWND)
{
    m_handled = 0;
    return nullptr;
}
HBRUSH XWindow::OnCtlColorDlg(HDC, HWND)
{
    m_handled = 0;
    return nullptr;
}
// Leaving the flag at 0 lets the message go on to Dispatch. An override that sets it to nonzero
// ends the processing, and its return value becomes the message result.
LRESULT XWindow::OnMessage(HWND, UINT, WPARAM, LPARAM, int&) { return 0; }
void XWindow::OnOK() {}
void XWindow::OnCancel() {}
void XWindow::OnAbort() {}
void XWindow::OnCloseButton() {}
void XWindow::OnHelp() {}
void XWindow::OnIgnore() {}
void XWindow::OnNo() {}
void XWindow::OnRetry() {}
void XWindow::OnYes() {}

// Makes a window either of a class registered just for this object (className null) or of an
// existing class. Only the first kind uses StaticWindowProc and so reaches the handlers. If
// registration fails, m_window stays null.
void XWindow::Create(const wchar_t* title, const RECT& rect, DWORD style, DWORD exStyle, HWND parent,
                     UINT classStyle, const wchar_t* className, HMENU menu)
{
    Destroy();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    m_isDialog = 0;
    if (!className) {
        wchar_t name[64];
        {
            XMutexLock lock(LiveWindowsMutex);
            // The counter keeps names apart within the process. With counter 3 and tick count 5000
            // the name is "XWnd3-5000".
            swprintf(name, 64, L"XWnd%d-%d", g_classCounter, static_cast<int>(GetTickCount()));
            ++g_classCounter;
        }
        XString candidate(name);
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = classStyle;
        wc.lpfnWndProc = &XWindow::StaticWindowProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        bool registered = false;
        // Each retry adds one more "x" to the same name, as in "XWnd3-5000x", and the loop gives
        // up after ten tries.
        for (int attempt = 0; attempt < 10 && !registered; ++attempt) {
            if (attempt > 0)
                candidate.Append(L"x");
            wc.lpszClassName = candidate;
            registered = RegisterClassExW(&wc) != 0;
        }
        if (!registered)
            return;
        // Stored only after success: a non-empty m_className means that this object owns the
        // class. Destroy and SetIcons both rely on that.
        m_className = candidate;
        className = m_className;
    }
    // The last argument is what StaticWindowProc reads back in WM_CREATE. That message is sent
    // before this call returns, so OnCreate already finds m_window set by Attach.
    HWND window = CreateWindowExW(exStyle, className, title, style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, parent, menu, instance, this);
    // The lock is taken only after creation, so no handler runs under it. The assignment matters
    // for a given class, whose window never passes through Attach; a failed creation leaves null
    // here.
    XMutexLock lock(LiveWindowsMutex);
    m_window = window;
}

// Can be called repeatedly or without a window. The order matters: the window goes before its
// class, because a class with open windows cannot be unregistered, and the object leaves
// LiveWindows last, so that it still receives the messages DestroyWindow sends.
void XWindow::Destroy()
{
    if (m_window) {
        // A window of a foreign class sends us nothing; at least never touch a handle that is gone.
        if (!m_windowGone && IsWindow(m_window)) {
            Hide();
            {
                // This block ends before DestroyWindow, so the handlers called from there do not
                // run under m_mutex. ClearTimers locks m_mutex again, so the mutex must let the
                // same thread enter twice.
                XMutexLock lock(m_mutex);
                for (int i = 0; i < m_timers.GetCount(); ++i)
                    ::KillTimer(m_window, static_cast<UINT_PTR>(m_timers.GetPtr<TimerRecord>(i)->id));
                ClearTimers();
            }
            DestroyWindow(m_window);
        } else {
            // The system took the window and its timers with it.
            XMutexLock lock(m_mutex);
            // ClearTimers does nothing when HasWindow is false, so the records are freed directly.
            FreeTimerRecords();
        }
    }
    if (!m_className.IsEmpty()) {
        UnregisterClassW(m_className, GetModuleHandleW(nullptr));
        m_className.Empty();
    }
    XMutexLock lock(LiveWindowsMutex);
    int index = -1;
    // An object whose window never came through Attach is not in the list, which is no error.
    if (LiveWindows.Find(reinterpret_cast<uint64_t>(this), &index))
        LiveWindows.RemoveAt(index);
    m_window = nullptr;
    m_windowGone = false;
}

// A modal call returns only when the dialog closes and passes on the value given to EndDialog. A
// modeless call returns at once, with 1 for success and 0 for failure. A null module means the
// program's own executable.
INT_PTR XWindow::OpenDialog(UINT templateId, HWND parent, bool modal, HMODULE module)
{
    Destroy();
    if (!module)
        module = GetModuleHandleW(nullptr);
    LPARAM self = reinterpret_cast<LPARAM>(this);
    if (modal)
        return DialogBoxParamW(module, MAKEINTRESOURCEW(templateId), parent, &XWindow::StaticDialogProc, self);
    HWND window = CreateDialogParamW(module, MAKEINTRESOURCEW(templateId), parent, &XWindow::StaticDialogProc, self);
    return window ? 1 : 0;
}

void XWindow::EndDialog(INT_PTR result)
{
    if (HasWindow())
        ::EndDialog(m_window, result);
}

// Searches the list from the start and returns null for a handle without a live object. Objects
// marked gone are skipped, because the system may give the same handle value to a new window.
XWindow* XWindow::FromHandle(HWND window)
{
    if (!window)
        return nullptr;
    XMutexLock lock(LiveWindowsMutex);
    for (int i = 0; i < LiveWindows.GetCount(); ++i) {
        XWindow* object = LiveWindows.GetPtr<XWindow>(i);
        if (object->m_window == window && !object->m_windowGone)
            return object;
    }
    return nullptr;
}

// Ties the object to its handle while the window is still being created, so the very message that
// brought the pointer can already be dispatched.
void XWindow::Attach(XWindow* object, HWND window, bool dialog)
{
    XMutexLock lock(LiveWindowsMutex);
    object->m_window = window;
    object->m_isDialog = dialog ? 1 : 0;
    object->m_windowGone = false;
    // Destroy removes one entry, so a second one for the same object would outlive it as a stale
    // pointer.
    if (!LiveWindows.Find(reinterpret_cast<uint64_t>(object)))
        LiveWindows.Add(object);
}

// Sets only the flag. m_window stays non-null, so WindowProc still processes the final message,
// and Destroy later does the cleanup.
void XWindow::MarkGone(XWindow* object)
{
    XMutexLock lock(LiveWindowsMutex);
    object->m_windowGone = true;
}

LRESULT CALLBACK XWindow::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create && create->lpCreateParams)
            Attach(static_cast<XWindow*>(create->lpCreateParams), window, false);
    }
    // Messages sent before WM_CREATE, such as WM_NCCREATE, find no object yet and get default
    // processing. The lookup must come before MarkGone, after which FromHandle would no longer
    // find the object.
    XWindow* object = FromHandle(window);
    if (!object)
        return DefWindowProcW(window, message, wParam, lParam);
    // From the last message on, the handle is stale for the object (and may be reused).
    if (message == WM_NCDESTROY)
        MarkGone(object);
    return object->WindowProc(window, message, wParam, lParam);
}

INT_PTR CALLBACK XWindow::StaticDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG && lParam)
        Attach(reinterpret_cast<XWindow*>(lParam), window, true);
    XWindow* object = FromHandle(window);
    // FALSE tells the dialog manager to do its default processing; a dialog procedure must not
    // call DefWindowProcW itself.
    if (!object)
        return FALSE;
    if (message == WM_NCDESTROY)
        MarkGone(object);
    return object->WindowProc(window, message, wParam, lParam);
}

// Runs one message in two stages: OnMessage starts with m_handled at 0 and has to claim the
// message, while the specific handlers start at 1 and have to decline it. A window returns the
// result directly. A dialog returns the flag and leaves the result in DWLP_MSGRESULT.
LRESULT XWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A handler may send messages to its own window; each message keeps its own handled flag.
    struct FlagKeeper {
        int& flag;
        int saved;
        // Runs after the return value has been computed, so returning m_handled gives this
        // message's flag and not the restored one.
        ~FlagKeeper() { flag = saved; }
    } keeper{m_handled, m_handled};

    m_handled = 0;
    if (!m_window)
        return 0;
    LRESULT result = OnMessage(window, message, wParam, lParam, m_handled);
    if (m_handled) {
        if (!m_isDialog)
            return result;
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return m_handled;
    }
    m_handled = 1;
    result = 0;
    // True means that the result must be returned as it is, even from a dialog.
    if (Dispatch(message, wParam, lParam, result))
        return result;
    if (!m_isDialog)
        return m_handled ? result : DefWindowProcW(window, message, wParam, lParam);
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return m_handled;
}

// Unpacks the message parameters and calls the matching handler. It returns true only for a
// handled colour message; otherwise WindowProc decides from m_handled and result.
bool XWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Read as signed 16-bit values, since coordinates can be negative, for instance on a monitor
    // left of the primary one.
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    switch (message) {
    case WM_ACTIVATE:
        // The low word is 0 (WA_INACTIVE) when the window loses activation; the high word tells
        // whether it is minimized.
        if (LOWORD(wParam))
            OnActivate(reinterpret_cast<HWND>(lParam), HIWORD(wParam), LOWORD(wParam));
        else
            OnDeactivate(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        break;
    case WM_CLOSE:
        OnClose();
        break;
    case WM_CONTEXTMENU:
        OnContextMenu(reinterpret_cast<HWND>(wParam), x, y);
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        // A high word of 0 means a menu choice or a button click. Other codes are control
        // notifications or accelerators and must not trigger OnOK and its kind. OnCommand below is
        // called in either case.
        if (HIWORD(wParam) == 0) {
            switch (id) {
            case IDOK: OnOK(); break;
            case IDCANCEL: OnCancel(); break;
            case IDABORT: OnAbort(); break;
            case IDRETRY: OnRetry(); break;
            case IDIGNORE: OnIgnore(); break;
            case IDYES: OnYes(); break;
            case IDNO: OnNo(); break;
            case IDCLOSE: OnCloseButton(); break;
            case IDHELP: OnHelp(); break;
            default: break;
            }
        }
        OnCommand(id, reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        break;
    }
    case WM_CREATE:
    case WM_INITDIALOG:
        OnCreate();
        // Overrules the handler's flag. A window then returns 0, which lets creation go on, and a
        // dialog returns TRUE, which lets the system set the default focus.
        m_handled = 1;
        break;
    case WM_DESTROY:
        OnDestroy();
        break;
    case WM_DRAWITEM: {
        DRAWITEMSTRUCT* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        OnDrawItem(draw ? draw->hwndItem : nullptr, draw ? draw->CtlID : 0, draw);
        break;
    }
    case WM_ERASEBKGND:
        OnEraseBackground(reinterpret_cast<HDC>(wParam));
        // Nonzero tells the system that the background has been erased.
        result = m_handled ? 1 : 0;
        break;
    case WM_SHOWWINDOW:
        if (wParam)
            OnShow(static_cast<UINT>(lParam));
        else
            OnHide(static_cast<UINT>(lParam));
        break;
    case WM_KEYDOWN:
        OnKeyDown(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
        break;
    case WM_KEYUP:
        OnKeyUp(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
        break;
    case WM_CHAR:
        OnChar(static_cast<wchar_t>(LOWORD(wParam)));
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        OnMouseDown(x, y, message, static_cast<UINT>(wParam));
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        OnMouseDoubleClick(x, y, message, static_cast<UINT>(wParam));
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        OnMouseUp(x, y, message, static_cast<UINT>(wParam));
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(x, y, static_cast<UINT>(wParam));
        break;
    case WM_MOUSEWHEEL:
        // The wheel distance is signed, negative when turned towards the user. Unlike the other
        // mouse messages, this one carries screen coordinates.
        OnMouseWheel(x, y, static_cast<short>(HIWORD(wParam)), LOWORD(wParam));
        break;
    case WM_MOVE:
        OnMove(x, y);
        break;
    case WM_NOTIFY:
        result = OnNotify(reinterpret_cast<NMHDR*>(lParam));
        break;
    case WM_PAINT:
        OnPaint();
        // Default processing always follows, because it validates the update region; otherwise
        // WM_PAINT would keep coming.
        m_handled = 0;
        break;
    case WM_SIZE:
        OnSize(LOWORD(lParam), HIWORD(lParam), static_cast<UINT>(wParam));
        break;
    case WM_SYSCOMMAND:
        // The system uses the low four bits internally, so they are masked off before the value
        // can be compared with SC_ constants. Clearing the flag below keeps moving, sizing and
        // closing at work.
        OnSysCommand(static_cast<UINT>(wParam & ~static_cast<WPARAM>(0xF)));
        m_handled = 0;
        break;
    case WM_TIMER: {
        // Held while OnTimer runs, so another thread's SetTimer or KillTimer waits for the
        // handler. The handler may call them itself, given that the mutex can be re-entered.
        XMutexLock lock(m_mutex);
        int index = FindTimer(wParam);
        if (index >= 0) {
            TimerRecord record = *m_timers.GetPtr<TimerRecord>(index);
            m_currentTimer = m_timers.GetPtr<TimerRecord>(index);
            OnTimer(static_cast<UINT>(record.id), record.parameter);
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        HBRUSH brush = message == WM_CTLCOLORSTATIC ? OnCtlColorStatic(dc, control) : OnCtlColorDlg(dc, control);
        // Dialogs must return the brush itself for colour messages, not through DWLP_MSGRESULT,
        // hence the direct return.
        if (m_handled) {
            result = reinterpret_cast<LRESULT>(brush);
            return true;
        }
        break;
    }
    default:
        m_handled = 0;
        break;
    }
    return false;
}

// Returns a position that is valid for both m_timers and m_timerTexts, or -1. The callers hold
// m_mutex so that it stays valid.
int XWindow::FindTimer(uint64_t id) const
{
    for (int i = 0; i < m_timers.GetCount(); ++i) {
        if (m_timers.GetPtr<TimerRecord>(i)->id == id)
            return i;
    }
    return -1;
}

// Frees the records without stopping system timers or taking the lock. m_currentTimer points into
// the same records, so it is reset along with them.
void XWindow::FreeTimerRecords()
{
    for (int i = 0; i < m_timers.GetCount(); ++i)
        delete m_timers.GetPtr<TimerRecord>(i);
    m_timers.RemoveAll();
    m_timerTexts.RemoveAll();
    m_currentTimer = nullptr;
}

// Starts a timer, or restarts a running one with the same id, and returns the id, or 0 on failure.
// With id 0 it picks the largest id in use plus one: 1, 2 and 7 give 8, and an empty list gives 1.
UINT_PTR XWindow::SetTimer(UINT interval, uint64_t parameter, UINT_PTR id)
{
    if (!HasWindow())
        return 0;
    XMutexLock lock(m_mutex);
    if (id == 0) {
        uint64_t largest = 0;
        for (int i = 0; i < m_timers.GetCount(); ++i) {
            uint64_t existing = m_timers.GetPtr<TimerRecord>(i)->id;
            if (existing > largest)
                largest = existing;
        }
        id = static_cast<UINT_PTR>(largest + 1);
    }
    if (!::SetTimer(m_window, id, interval, nullptr))
        return 0;
    // WM_TIMER carries the id asked for; setting a running timer again replaces its parameter.
    int index = FindTimer(id);
    TimerRecord* record = index >= 0 ? m_timers.GetPtr<TimerRecord>(index) : nullptr;
    if (record) {
        record->parameter = parameter;
    } else {
        record = new TimerRecord{id, parameter};
        m_timers.Add(record);
        // Keeps the two lists the same length, since KillTimer removes from both at one index.
        m_timerTexts.Add(L"");
    }
    m_currentTimer = record;
    return id;
}

bool XWindow::KillTimer(UINT_PTR id)
{
    if (!HasWindow())
        return false;
    XMutexLock lock(m_mutex);
    int index = FindTimer(id);
    if (index < 0)
        return false;
    ::KillTimer(m_window, id);
    TimerRecord* record = m_timers.GetPtr<TimerRecord>(index);
    // The pointer must be cleared before the record it refers to is deleted.
    if (m_currentTimer == record)
        m_currentTimer = nullptr;
    delete record;
    m_timers.RemoveAt(index);
    m_timerTexts.RemoveAt(index);
    return true;
}

// Only drops the records; Destroy stops the system timers before it calls this.
void XWindow::ClearTimers()
{
    if (!HasWindow())
        return;
    XMutexLock lock(m_mutex);
    FreeTimerRecords();
}

// Gives screen coordinates, or an all-zero rectangle when there is no window or the call fails, so
// GetWidth and GetHeight then return 0.
RECT XWindow::GetWindowRect() const
{
    RECT rect = {};
    if (!HasWindow() || !::GetWindowRect(m_window, &rect))
        rect = RECT{};
    return rect;
}

RECT XWindow::GetClientRect() const
{
    RECT rect = {};
    if (!HasWindow() || !::GetClientRect(m_window, &rect))
        rect = RECT{};
    return rect;
}

int XWindow::GetWidth() const
{
    RECT rect = GetWindowRect();
    return rect.right - rect.left;
}

int XWindow::GetHeight() const
{
    RECT rect = GetWindowRect();
    return rect.bottom - rect.top;
}

// Moves and sizes the window without changing its Z-order or activation. An argument equal to
// KeepCurrent is replaced by the present value.
void XWindow::SetPosition(int x, int y, int width, int height)
{
    if (!HasWindow())
        return;
    RECT rect = GetWindowRect();
    // A child is placed in its parent's client coordinates, so its current place is read in them.
    HWND parent = (GetWindowLongPtrW(m_window, GWL_STYLE) & WS_CHILD) ? GetParent(m_window) : nullptr;
    // Converts the rectangle as two points. Without this, keeping x or y would feed screen
    // coordinates back as parent coordinates and make the child jump.
    if (parent)
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    if (x == KeepCurrent)
        x = rect.left;
    if (y == KeepCurrent)
        y = rect.top;
    if (width == KeepCurrent)
        width = rect.right - rect.left;
    if (height == KeepCurrent)
        height = rect.bottom - rect.top;
    SetWindowPos(m_window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void XWindow::SetRect(const RECT& rect)
{
    SetPosition(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

namespace {

// Finds where a span of the given size starts when centred between two edges. For edges 100 and
// 500 and size 200 that is 200 - 100 + 100 = 200. A size larger than the area gives a start before
// its first edge.
int CenteredStart(LONG first, LONG last, int size)
{
    return (last - first) / 2 - size / 2 + first;
}

} // namespace

void XWindow::CenterOnScreen()
{
    if (!HasWindow())
        return;
    RECT desktop = {};
    ::GetClientRect(GetDesktopWindow(), &desktop);
    SetPosition(CenteredStart(desktop.left, desktop.right, GetWidth()),
                CenteredStart(desktop.top, desktop.bottom, GetHeight()), KeepCurrent, KeepCurrent);
}

void XWindow::CenterOnWindow(HWND other)
{
    RECT area = {};
    if (!HasWindow() || !other || !::GetWindowRect(other, &area))
        return;
    SetPosition(CenteredStart(area.left, area.right, GetWidth()), CenteredStart(area.top, area.bottom, GetHeight()),
                KeepCurrent, KeepCurrent);
}

POINT XWindow::ClientToScreen(POINT point) const
{
    if (!HasWindow())
        return POINT{};
    ::ClientToScreen(m_window, &point);
    return point;
}

POINT XWindow::ScreenToClient(POINT point) const
{
    if (!HasWindow())
        return POINT{};
    ::ScreenToClient(m_window, &point);
    return point;
}

RECT XWindow::ClientRectToScreen(RECT rect) const
{
    if (!HasWindow())
        return RECT{};
    // Only the origin is converted and the rectangle shifted by it, so its size stays the same.
    // With the client origin at screen (100, 130), a left edge of 10 becomes 110.
    POINT offset = ClientToScreen(POINT{0, 0});
    OffsetRect(&rect, offset.x, offset.y);
    return rect;
}

RECT XWindow::ScreenRectToClient(RECT rect) const
{
    if (!HasWindow())
        return RECT{};
    // Screen (0, 0) in client coordinates is the negative of the client origin, for example (-100,
    // -130), so adding it undoes ClientRectToScreen.
    POINT offset = ScreenToClient(POINT{0, 0});
    OffsetRect(&rect, offset.x, offset.y);
    return rect;
}

void XWindow::Show()
{
    if (HasWindow())
        ShowWindow(m_window, SW_SHOW);
}

void XWindow::Hide()
{
    if (HasWindow())
        ShowWindow(m_window, SW_HIDE);
}

void XWindow::Maximize()
{
    if (HasWindow())
        ShowWindow(m_window, SW_MAXIMIZE);
}

void XWindow::Minimize()
{
    if (HasWindow())
        ShowWindow(m_window, SW_MINIMIZE);
}

void XWindow::Enable()
{
    if (HasWindow())
        EnableWindow(m_window, TRUE);
}

void XWindow::Disable()
{
    if (HasWindow())
        EnableWindow(m_window, FALSE);
}

// A null rect invalidates the whole client area.
void XWindow::Invalidate(const RECT* rect, bool erase)
{
    if (!HasWindow())
        return;
    RECT copy = rect ? *rect : RECT{};
    InvalidateRect(m_window, rect ? &copy : nullptr, erase);
}

void XWindow::ResumeRedraw(bool erase)
{
    if (!HasWindow())
        return;
    // Turning redraw on again does not repaint what changed meanwhile, so the invalidation has to
    // follow this.
    SendMessageW(m_window, WM_SETREDRAW, TRUE, 0);
    if (erase)
        Invalidate(nullptr, true);
}

// Waits for the answer, whereas PostMsg only queues the message. The 0 returned without a window
// looks the same as a real result of 0.
LRESULT XWindow::SendMsg(UINT message, WPARAM wParam, LPARAM lParam)
{
    return HasWindow() ? SendMessageW(m_window, message, wParam, lParam) : 0;
}

BOOL XWindow::PostMsg(UINT message, WPARAM wParam, LPARAM lParam)
{
    return HasWindow() ? PostMessageW(m_window, message, wParam, lParam) : FALSE;
}

// Takes over the icons passed in: they are copied and then destroyed, so the caller must not use
// them afterwards. Without a window it returns early and they remain the caller's. A null icon
// removes the present one.
void XWindow::SetIcons(HICON bigIcon, HICON smallIcon)
{
    if (!HasWindow())
        return;
    HICON big = bigIcon ? DuplicateIcon(nullptr, bigIcon) : nullptr;
    HICON little = smallIcon ? DuplicateIcon(nullptr, smallIcon) : nullptr;
    if (m_className.IsEmpty()) {
        // A class this object did not register (every dialog's, a given one) is shared: the icons
        // belong to the window then.
        SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little));
    } else {
        SetClassLongPtrW(m_window, GCLP_HICON, reinterpret_cast<LONG_PTR>(big));
        SetClassLongPtrW(m_window, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(little));
    }
    if (bigIcon)
        DestroyIcon(bigIcon);
    // The caller may pass one handle for both sizes; it must be destroyed only once.
    if (smallIcon && smallIcon != bigIcon)
        DestroyIcon(smallIcon);
    // The old copies are freed only now that the window or class refers to the new ones.
    if (m_bigIcon)
        DestroyIcon(m_bigIcon);
    if (m_smallIcon)
        DestroyIcon(m_smallIcon);
    m_bigIcon = big;
    m_smallIcon = little;
}

void XWindow::SetCursor(HCURSOR cursor)
{
    if (!HasWindow())
        return;
    // Works on a copy, so unlike with SetIcons the caller keeps the cursor passed in.
    HCURSOR copy = cursor ? static_cast<HCURSOR>(CopyImage(cursor, IMAGE_CURSOR, 0, 0, 0)) : nullptr;
    SetClassLongPtrW(m_window, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(copy));
    if (m_cursor)
        DestroyCursor(m_cursor);
    m_cursor = copy;
}

void XWindow::SetStandardCursor(LPCWSTR id)
{
    if (HasWindow())
        SetClassLongPtrW(m_window, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, id)));
    if (m_cursor)
        DestroyCursor(m_cursor);
    // A standard cursor is shared by the system and must not be destroyed, so it is not kept here.
    m_cursor = nullptr;
}

void XWindow::SetBackgroundSysColor(int index, bool erase)
{
    if (!HasWindow())
        return;
    // The class expects a system colour index plus one, since 0 would mean no brush. Index 0
    // selects COLOR_WINDOW, so it becomes 5 + 1 = 6, and 15 becomes 16.
    SetClassLongPtrW(m_window, GCLP_HBRBACKGROUND, static_cast<LONG_PTR>((index == 0 ? COLOR_WINDOW : index) + 1));
    Invalidate(nullptr, erase);
}

void XWindow::SetBackgroundBrush(HBRUSH brush, bool erase)
{
    if (!HasWindow())
        return;
    // The class uses this very brush, not a copy, so it must stay valid for as long as the class
    // refers to it.
    SetClassLongPtrW(m_window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
    Invalidate(nullptr, erase);
}

// Converts horizontal dialog units with the font of the given window, which must be a dialog. The
// other rectangle fields are only fillers.
int XWindow::DialogUnitsToPixelsX(int value, HWND window)
{
    RECT rect = {value, 1, 1, 1};
    MapDialogRect(window, &rect);
    return rect.left;
}

int XWindow::DialogUnitsToPixelsY(int value, HWND window)
{
    RECT rect = {1, value, 1, 1};
    MapDialogRect(window, &rect);
    return rect.top;
}

// Adjusts a pixel width to the dialog's font. When 1000 units map to 1500 pixels (a base width of
// 6, as 1000 * 6 / 4), the value stays the same; when they map to 2000, 30 becomes 40. Using 1000
// units keeps the rounding error small.
int XWindow::ScaleForDialogFontX(int value, HWND window)
{
    return static_cast<int>(static_cast<int64_t>(value) * DialogUnitsToPixelsX(1000, window) / 1500);
}

// Here 1625 is the neutral height, from a base height of 13: 1000 * 13 / 8. With a base height of
// 16 the units map to 2000, and 26 becomes 32.
int XWindow::ScaleForDialogFontY(int value, HWND window)
{
    return static_cast<int>(static_cast<int64_t>(value) * DialogUnitsToPixelsY(1000, window) / 1625);
}
