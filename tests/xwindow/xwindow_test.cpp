// Window framework: class registration, dispatch to the handlers, timers, modal and modeless
// dialogs, the list of live windows, geometry and icons. Needs a display (Xvfb under CTest).
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "automation/resource.h"
#include "tests/common/clicker.h"
#include "tests/common/dpi.h"
#include "tests/common/testpaths.h"
#include "xwindow/xwindow.h"

namespace {

// Template 201 of the component (OK and Cancel buttons) serves as the test dialog.
HMODULE DialogModule()
{
    // The initialiser runs on the first call alone, so the component is loaded once and never
    // freed. A load that failed stays null for later callers too.
    static HMODULE module = LoadLibraryW(ComponentPath().c_str());
    return module;
}

// The list is keyed by the object's address, not by its window handle, so an object whose window
// is already gone can still be found.
bool IsListed(XWindow* object)
{
    // Held until the lookup in the return statement is done, so a thread that takes the same mutex
    // cannot change the list in between.
    XMutexLock lock(XWindow::LiveWindowsMutex);
    return XWindow::LiveWindows.Find(reinterpret_cast<uint64_t>(object));
}

// The formatted text, with its terminator, has to fit in 256 characters. On 64-bit Windows %p
// writes 16 hex digits with leading zeros, and the expected strings further down are spelled that
// way: 0x77 gives 0000000000000077.
std::wstring Format(const wchar_t* format, ...)
{
    wchar_t text[256];
    va_list args;
    va_start(args, format);
    vswprintf(text, 256, format, args);
    va_end(args);
    return text;
}

// Records every handler call; a handler named in keep leaves the message handled, every other one
// does what the framework's default does.
class Recorder : public XWindow {
public:
    // In call order, one string per call: the handler's name, then a space and its arguments if it
    // has some, such as "OnSize 300 200 0".
    std::vector<std::wstring> calls;
    // Bare handler names without arguments; Note looks the name up here exactly as it was passed
    // in.
    std::set<std::wstring> keep;
    // When set, it takes the place of the base OnMessage. Its return value and its handled
    // argument go straight back to the framework.
    std::function<LRESULT(UINT, WPARAM, LPARAM, int&)> onMessage;
    // Returned by the two OnCtlColor handlers when they are kept; otherwise the base class chooses
    // the brush.
    HBRUSH brush = nullptr;
    // What OnNotify returns when it is kept; it has no effect otherwise.
    LRESULT notifyResult = 0;

    // Records the call first and then tells the override what to do: true means keep the message,
    // false means run the base handler. A call is therefore on record before the base handler can
    // set off further ones.
    bool Note(const wchar_t* name, const std::wstring& args = std::wstring())
    {
        // Without arguments no space is added, so Called(L"OnClose") can match the whole entry.
        calls.push_back(args.empty() ? std::wstring(name) : std::wstring(name) + L" " + args);
        return keep.count(name) != 0;
    }
    // Compares whole entries, so the arguments must match as well as the name.
    bool Called(const std::wstring& call) const
    {
        for (const std::wstring& c : calls)
            if (c == call)
                return true;
        return false;
    }
    // Matches by name whatever the arguments were. The name must be followed by the end of the
    // entry or a space: "OnClose" does not match "OnCloseButton", where the next character is "B".
    bool CalledName(const std::wstring& name) const
    {
        for (const std::wstring& c : calls)
            if (c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == L' '))
                return true;
        return false;
    }
    // Opens the base class's flag to the tests, which read it in the middle of a dispatch.
    int handled() const { return m_handled; }

    void OnActivate(HWND other, BOOL minimized, UINT state) override
    {
        if (!Note(L"OnActivate", Format(L"%p %d %u", other, minimized, state)))
            XWindow::OnActivate(other, minimized, state);
    }
    void OnClose() override
    {
        if (!Note(L"OnClose"))
            XWindow::OnClose();
    }
    void OnContextMenu(HWND window, int x, int y) override
    {
        if (!Note(L"OnContextMenu", Format(L"%p %d %d", window, x, y)))
            XWindow::OnContextMenu(window, x, y);
    }
    void OnCommand(UINT id, HWND control, UINT code) override
    {
        if (!Note(L"OnCommand", Format(L"%u %p %u", id, control, code)))
            XWindow::OnCommand(id, control, code);
    }
    void OnCreate() override
    {
        // The result of Note is ignored and the base handler runs in either case, so naming
        // OnCreate in keep changes nothing.
        Note(L"OnCreate");
        XWindow::OnCreate();
    }
    void OnDestroy() override
    {
        if (!Note(L"OnDestroy"))
            XWindow::OnDestroy();
    }
    void OnDeactivate(HWND other, BOOL minimized) override
    {
        if (!Note(L"OnDeactivate", Format(L"%p %d", other, minimized)))
            XWindow::OnDeactivate(other, minimized);
    }
    void OnDrawItem(HWND item, UINT id, DRAWITEMSTRUCT* draw) override
    {
        if (!Note(L"OnDrawItem", Format(L"%p %u %p", item, id, draw)))
            XWindow::OnDrawItem(item, id, draw);
    }
    void OnEraseBackground(HDC dc) override
    {
        if (!Note(L"OnEraseBackground", Format(L"%p", dc)))
            XWindow::OnEraseBackground(dc);
    }
    void OnHide(UINT status) override
    {
        if (!Note(L"OnHide", Format(L"%u", status)))
            XWindow::OnHide(status);
    }
    void OnKeyDown(UINT key, UINT data) override
    {
        if (!Note(L"OnKeyDown", Format(L"%u %u", key, data)))
            XWindow::OnKeyDown(key, data);
    }
    void OnKeyUp(UINT key, UINT data) override
    {
        if (!Note(L"OnKeyUp", Format(L"%u %u", key, data)))
            XWindow::OnKeyUp(key, data);
    }
    void OnChar(wchar_t ch) override
    {
        // Recorded as the numeric code, so "A" appears as 65.
        if (!Note(L"OnChar", Format(L"%u", static_cast<unsigned>(ch))))
            XWindow::OnChar(ch);
    }
    void OnMouseDown(int x, int y, UINT message, UINT keys) override
    {
        if (!Note(L"OnMouseDown", Format(L"%d %d %u %u", x, y, message, keys)))
            XWindow::OnMouseDown(x, y, message, keys);
    }
    void OnMouseDoubleClick(int x, int y, UINT message, UINT keys) override
    {
        if (!Note(L"OnMouseDoubleClick", Format(L"%d %d %u %u", x, y, message, keys)))
            XWindow::OnMouseDoubleClick(x, y, message, keys);
    }
    void OnMouseUp(int x, int y, UINT message, UINT keys) override
    {
        if (!Note(L"OnMouseUp", Format(L"%d %d %u %u", x, y, message, keys)))
            XWindow::OnMouseUp(x, y, message, keys);
    }
    void OnMouseMove(int x, int y, UINT keys) override
    {
        if (!Note(L"OnMouseMove", Format(L"%d %d %u", x, y, keys)))
            XWindow::OnMouseMove(x, y, keys);
    }
    void OnMouseWheel(int x, int y, int delta, UINT keys) override
    {
        if (!Note(L"OnMouseWheel", Format(L"%d %d %d %u", x, y, delta, keys)))
            XWindow::OnMouseWheel(x, y, delta, keys);
    }
    void OnMove(int x, int y) override
    {
        if (!Note(L"OnMove", Format(L"%d %d", x, y)))
            XWindow::OnMove(x, y);
    }
    LRESULT OnNotify(NMHDR* header) override
    {
        if (!Note(L"OnNotify", Format(L"%p", header)))
            return XWindow::OnNotify(header);
        // Reached only when OnNotify is in keep; otherwise the base handler's own result has
        // already been returned.
        return notifyResult;
    }
    void OnPaint() override
    {
        if (!Note(L"OnPaint"))
            XWindow::OnPaint();
    }
    void OnShow(UINT status) override
    {
        if (!Note(L"OnShow", Format(L"%u", status)))
            XWindow::OnShow(status);
    }
    void OnSize(int width, int height, UINT type) override
    {
        if (!Note(L"OnSize", Format(L"%d %d %u", width, height, type)))
            XWindow::OnSize(width, height, type);
    }
    void OnSysCommand(UINT command) override
    {
        if (!Note(L"OnSysCommand", Format(L"%u", command)))
            XWindow::OnSysCommand(command);
    }
    void OnTimer(UINT id, uint64_t parameter) override
    {
        // The 64-bit parameter is cast to the exact type that %llu reads from the variable
        // arguments.
        if (!Note(L"OnTimer", Format(L"%u %llu", id, static_cast<unsigned long long>(parameter))))
            XWindow::OnTimer(id, parameter);
    }
    HBRUSH OnCtlColorStatic(HDC dc, HWND control) override
    {
        if (!Note(L"OnCtlColorStatic", Format(L"%p %p", dc, control)))
            return XWindow::OnCtlColorStatic(dc, control);
        return brush;
    }
    HBRUSH OnCtlColorDlg(HDC dc, HWND dialog) override
    {
        if (!Note(L"OnCtlColorDlg", Format(L"%p %p", dc, dialog)))
            return XWindow::OnCtlColorDlg(dc, dialog);
        return brush;
    }
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled) override
    {
        // With a callback set, the base OnMessage is skipped completely, also for messages the
        // callback does not care about.
        if (onMessage)
            return onMessage(message, wParam, lParam, handled);
        return XWindow::OnMessage(window, message, wParam, lParam, handled);
    }
    // The button handlers from here to OnYes record the call and do nothing else. They neither
    // consult keep nor call the base class, so pressing a button in a test leaves the window as it
    // is.
    void OnOK() override { Note(L"OnOK"); }
    void OnCancel() override { Note(L"OnCancel"); }
    void OnAbort() override { Note(L"OnAbort"); }
    void OnCloseButton() override { Note(L"OnCloseButton"); }
    void OnHelp() override { Note(L"OnHelp"); }
    void OnIgnore() override { Note(L"OnIgnore"); }
    void OnNo() override { Note(L"OnNo"); }
    void OnRetry() override { Note(L"OnRetry"); }
    void OnYes() override { Note(L"OnYes"); }
};

// Left, top, right and bottom edges in screen coordinates: a window 300 wide and 200 high.
const RECT kRect = {100, 120, 400, 320};

void CreatePopup(XWindow& window, UINT classStyle = 0)
{
    // A null class name makes the framework register a class of its own for the window. The style
    // lacks WS_VISIBLE, so tests that need a visible window call Show themselves.
    window.Create(L"xwindow test", kRect, WS_OVERLAPPEDWINDOW, 0, nullptr, classStyle, nullptr, nullptr);
}

// Runs the thread's messages until done() or about ten seconds have passed.
bool PumpUntil(const std::function<bool()>& done)
{
    // Milliseconds; the unsigned subtraction below gives the right elapsed time even if the tick
    // count wraps to zero meanwhile.
    DWORD start = GetTickCount();
    while (!done()) {
        // Looked at between two rounds of messages, so a handler that runs long can stretch the
        // limit.
        if (GetTickCount() - start > 10000)
            return false;
        MSG msg;
        // Empties the queue before done() is asked again; one round may therefore run several
        // handlers after the condition has become true.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Sleeps until new input arrives, but for 20 ms at most, so that done() and the time limit
        // are still checked when no message comes. Without the wait the loop would use a full
        // processor core.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

// Parses "XWnd<counter>-<tick><x...>".
bool ParseClassName(const std::wstring& name, int& counter, int& tick, int& xs)
{
    // "XWnd12-3456xx" gives counter 12, tick 3456 and xs 2. On failure the output arguments may
    // already have been partly written, so callers must look at the result first.
    if (name.compare(0, 4, L"XWnd") != 0)
        return false;
    wchar_t* end = nullptr;
    // wcstol leaves end at its start when there are no digits, which is how a missing number is
    // told from a zero.
    counter = static_cast<int>(wcstol(name.c_str() + 4, &end, 10));
    if (end == name.c_str() + 4 || *end != L'-')
        return false;
    const wchar_t* tickStart = end + 1;
    // The tick is written as a signed number, so it may carry a minus sign of its own: "XWnd3--5"
    // has tick -5.
    tick = static_cast<int>(wcstol(tickStart, &end, 10));
    if (end == tickStart)
        return false;
    xs = 0;
    for (; *end == L'x'; ++end)
        ++xs;
    // Anything after the run of "x"s makes the name invalid.
    return *end == 0;
}

bool ClassExists(const std::wstring& name)
{
    // Looks the class up under the program's own module. cbSize has to be filled in before the
    // call, since the system uses it to tell which structure it was given.
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    return GetClassInfoExW(GetModuleHandleW(nullptr), name.c_str(), &wc) != 0;
}

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A class cannot be registered usefully without a procedure; the blocked names get this one,
    // although the tests create no windows of those classes.
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class names the next Create would try during a coming stretch of ticks, with 0 to
// xs - 1 trailing "x"s, then waits for that stretch to begin; unregisters them when destroyed.
class ClassBlocker {
public:
    // counter is the number the next Create is expected to use, xs the count of names to block for
    // a tick, and lead the time in milliseconds left for registering them.
    ClassBlocker(int counter, int xs, DWORD lead)
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        // The stretch lies in the future, so that its names can be in place before a Create could
        // ask for one of them.
        m_first = GetTickCount() + lead;
        for (DWORD tick = m_first; tick < m_first + kStretch; ++tick) {
            // Cast to int because the framework writes the tick as a signed number; the names must
            // agree character for character.
            std::wstring name = Format(L"XWnd%d-%d", counter, static_cast<int>(tick));
            // With xs = 2 the plain name and the name with one "x" are taken for every tick, so
            // Create gets through with "xx".
            for (int i = 0; i < xs; ++i) {
                wc.lpszClassName = name.c_str();
                // A name is remembered only if this object registered it, so the destructor does
                // not try to remove a class that belongs to someone else.
                if (RegisterClassExW(&wc))
                    m_names.push_back(name);
                name += L"x";
            }
        }
        // The signed difference is negative while m_first is still ahead, even across a wrap of
        // the tick count. It is taken before the wait, since afterwards it could no longer tell
        // whether registration finished in time.
        m_ready = static_cast<int>(GetTickCount() - m_first) < 0;
        // Returns as soon as the stretch begins, which leaves the caller nearly all of it.
        while (static_cast<int>(GetTickCount() - m_first) < 0)
            Sleep(1);
    }
    ~ClassBlocker()
    {
        for (const std::wstring& name : m_names)
            UnregisterClassW(name.c_str(), GetModuleHandleW(nullptr));
    }
    // Still inside the stretch: a Create that has just run met the registered names.
    bool StillCovered() const { return GetTickCount() - m_first < kStretch; }
    // The names were all registered before the stretch began.
    bool Ready() const { return m_ready; }

private:
    // Length of the stretch in milliseconds, one tick value each. Blocking 10 names per tick thus
    // means 3000 registered classes, which is why registration needs a lead.
    static const DWORD kStretch = 300;
    // First blocked tick; the stretch runs from here up to, but not including, m_first + kStretch.
    DWORD m_first;
    // False when registering took longer than the lead, in which case the attempt proves nothing.
    bool m_ready;
    // The classes to unregister at the end, in the order they were registered.
    std::vector<std::wstring> m_names;
};

// Creates a popup while the names of the next class counter are taken; retries when the machine was
// too slow for the blocked stretch of ticks.
void CreateWithNamesTaken(XWindow& window, int xs, const std::function<void()>& beforeCreate = nullptr)
{
    // Doubled after each attempt: 500, 1000, 2000, 4000, 8000 and finally 16000 ms.
    DWORD lead = 500;
    for (int attempt = 0; attempt < 6; ++attempt, lead *= 2) {
        // A throwaway window that reveals the current class counter, which cannot be read
        // otherwise here.
        XWindow probe;
        CreatePopup(probe);
        int counter, tick, probeXs;
        // A failed ASSERT leaves just this helper, not the test that called it, and works only
        // because the function returns void.
        ASSERT_TRUE(ParseClassName(static_cast<const wchar_t*>(probe.GetOwnClassName()), counter, tick, probeXs));
        // Relies on the counter rising by one per Create. No other window with a generated class
        // may be created between the probe and the Create below.
        ClassBlocker blocker(counter + 1, xs, lead);
        // The continue still doubles the lead, and on the way out the blocker removes its names
        // and the probe destroys its window.
        if (!blocker.Ready())
            continue;
        // Runs after the wait and inside the stretch, so it has to be short; a slow callback would
        // use up the 300 ms.
        if (beforeCreate)
            beforeCreate();
        CreatePopup(window);
        // Asked after the Create: if the stretch is still running now, the Create ran within it
        // and met the blocked names. Otherwise the outcome is discarded.
        if (blocker.StillCovered())
            return;
        // Brings the object back to having no window before the next attempt. This may call
        // handlers, so a test that counts calls clears them in beforeCreate.
        window.Destroy();
    }
    FAIL() << "the blocked stretch of ticks was always missed";
}

TEST(XWindowClass, GeneratedNamesCountUpAndAreUnregistered)
{
    XWindow first, second;
    // Taken around both creations, so the tick in each class name must lie between these two
    // readings.
    const DWORD before = GetTickCount();
    CreatePopup(first);
    CreatePopup(second);
    const DWORD after = GetTickCount();
    ASSERT_NE(first.GetHandle(), nullptr);
    ASSERT_NE(second.GetHandle(), nullptr);
    // Copied now because Destroy empties the object's own class name.
    std::wstring a = static_cast<const wchar_t*>(first.GetOwnClassName());
    std::wstring b = static_cast<const wchar_t*>(second.GetOwnClassName());
    int counterA, tickA, xsA, counterB, tickB, xsB;
    ASSERT_TRUE(ParseClassName(a, counterA, tickA, xsA)) << a;
    ASSERT_TRUE(ParseClassName(b, counterB, tickB, xsB)) << b;
    // The counter is shared by the objects rather than kept in each one, so two creations in a row
    // get neighbouring numbers.
    EXPECT_EQ(counterB, counterA + 1);
    EXPECT_EQ(xsA, 0);
    // The tick part is GetTickCount at registration, as a signed number.
    EXPECT_LE(static_cast<DWORD>(tickA) - before, after - before) << a;
    // Measured from the first window's tick. If tickB were earlier, the unsigned difference would
    // wrap to a huge value and fail, so the one comparison checks the order as well.
    EXPECT_LE(static_cast<DWORD>(tickB) - static_cast<DWORD>(tickA), after - before) << b;
    wchar_t actual[64] = L"";
    GetClassNameW(first.GetHandle(), actual, 64);
    // The name the object reports has to be the one the system knows the window by.
    EXPECT_EQ(a, actual);
    EXPECT_TRUE(ClassExists(a));

    // Destroying the first window must remove its class alone; the second window still needs its
    // own.
    first.Destroy();
    EXPECT_EQ(first.GetHandle(), nullptr);
    EXPECT_TRUE(first.GetOwnClassName().IsEmpty());
    EXPECT_FALSE(ClassExists(a));
    EXPECT_TRUE(ClassExists(b));
}

TEST(XWindowClass, TakenNameGetsAnX)
{
    XWindow window;
    // Zero and one trailing "x" are blocked, so the third name tried is the first free one.
    CreateWithNamesTaken(window, 2);
    std::wstring name = static_cast<const wchar_t*>(window.GetOwnClassName());
    int counter, tick, xs;
    ASSERT_TRUE(ParseClassName(name, counter, tick, xs)) << name;
    EXPECT_EQ(xs, 2) << name;
    EXPECT_NE(window.GetHandle(), nullptr);
}

TEST(XWindowClass, TenTakenNamesCreateNothing)
{
    Recorder window;
    // Names with 0 to 9 trailing "x"s are taken, which is where Create gives up. The callback
    // empties the record right before each Create, so calls from a discarded attempt do not count.
    CreateWithNamesTaken(window, 10, [&] { window.calls.clear(); });
    // A failed Create must leave no trace: no handle, no class name, no handler call and no entry
    // in the list.
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_TRUE(window.GetOwnClassName().IsEmpty());
    EXPECT_TRUE(window.calls.empty());
    EXPECT_FALSE(IsListed(&window));
}

TEST(XWindowClass, GivenClassIsUsedUnchanged)
{
    XWindow window;
    // With a class name given, the framework registers nothing, and so there is no own class name
    // to report.
    window.Create(L"label", kRect, WS_POPUP, 0, nullptr, 0, L"STATIC", nullptr);
    ASSERT_NE(window.GetHandle(), nullptr);
    EXPECT_TRUE(window.GetOwnClassName().IsEmpty());
    // The system's procedure runs the window: the object never sees its messages.
    EXPECT_FALSE(IsListed(&window));
    EXPECT_EQ(XWindow::FromHandle(window.GetHandle()), nullptr);
    // Kept apart from the object, which must be asked for its handle before Destroy.
    HWND handle = window.GetHandle();
    window.Destroy();
    EXPECT_FALSE(IsWindow(handle));
}

TEST(XWindowLive, ListedFromCreateUntilDestroy)
{
    Recorder window;
    // Null must not match an object that has no window.
    EXPECT_EQ(XWindow::FromHandle(nullptr), nullptr);
    CreatePopup(window);
    ASSERT_NE(window.GetHandle(), nullptr);
    EXPECT_TRUE(window.Called(L"OnCreate"));
    EXPECT_FALSE(window.IsDialog());
    EXPECT_TRUE(IsListed(&window));
    EXPECT_EQ(XWindow::FromHandle(window.GetHandle()), &window);

    // A second Create starts with Destroy: one object, one window.
    HWND old = window.GetHandle();
    CreatePopup(window);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_NE(window.GetHandle(), nullptr);
    // The old handle must stop leading to the object, although the object itself is in use again.
    EXPECT_EQ(XWindow::FromHandle(old), nullptr);

    window.Destroy();
    EXPECT_TRUE(window.Called(L"OnDestroy"));
    EXPECT_FALSE(IsListed(&window));
}

TEST(XWindowLive, DestructorDestroysTheWindow)
{
    HWND handle = nullptr;
    std::wstring name;
    {
        // The block ends the object's life without a call to Destroy; the handle and the class
        // name are copied out to be checked afterwards.
        XWindow window;
        CreatePopup(window);
        handle = window.GetHandle();
        name = static_cast<const wchar_t*>(window.GetOwnClassName());
        ASSERT_TRUE(IsWindow(handle));
    }
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_FALSE(ClassExists(name));
}

TEST(XWindowLive, ChildDestroyedWithItsParentLetsGoOfTheHandle)
{
    XWindow parent;
    CreatePopup(parent);
    Recorder child;
    // For a child window these edges are relative to the parent's client area.
    RECT rect = {5, 5, 50, 50};
    child.Create(L"child", rect, WS_CHILD | WS_VISIBLE, 0, parent.GetHandle(), 0, nullptr, nullptr);
    ASSERT_NE(child.GetHandle(), nullptr);
    HWND stale = child.GetHandle();
    // Leaves a timer running, so that the last check shows the final Destroy clearing the timer
    // list too.
    EXPECT_NE(child.SetTimer(1000, 1), 0u);

    // The system destroys the child along with its parent; Destroy has not been called on the
    // child object at this point.
    parent.Destroy();
    EXPECT_FALSE(IsWindow(stale));
    EXPECT_TRUE(child.Called(L"OnDestroy"));
    // The object keeps its entry, but the handle names nothing for it any more.
    EXPECT_EQ(child.GetHandle(), nullptr);
    EXPECT_EQ(XWindow::FromHandle(stale), nullptr);
    EXPECT_TRUE(IsListed(&child));
    // Without a handle, calls on the object give zero instead of reaching a window that no longer
    // exists.
    EXPECT_EQ(child.SendMsg(WM_USER, 0, 0), 0);
    EXPECT_EQ(child.SetTimer(1000, 1), 0u);
    EXPECT_EQ(child.GetWidth(), 0);
    // Still needed after the window is gone: this is the step that takes the object off the list.
    child.Destroy();
    EXPECT_FALSE(IsListed(&child));
    EXPECT_EQ(child.GetTimerCount(), 0);
}

// Records the system's default processing: the framework calls DefWindowProcW through this program's
// import slot of it, which points at a recorder that passes every call on.
extern "C" decltype(&DefWindowProcW) __imp_DefWindowProcW;

class DefaultProcessing {
public:
    DefaultProcessing()
    {
        // s_real has to be set before the slot is redirected, because Record calls through it on
        // the very next message. At most one of these objects may exist at a time: a second would
        // save Record as the real function, and Record would then call itself without end.
        s_real = __imp_DefWindowProcW;
        s_calls.clear();
        Point(&Record);
    }
    // Puts the saved address back, so the tests that follow call the system directly again.
    ~DefaultProcessing() { Point(s_real); }
    // A copy would restore the import slot in its destructor while the original still expects to
    // be recording.
    DefaultProcessing(const DefaultProcessing&) = delete;
    DefaultProcessing& operator=(const DefaultProcessing&) = delete;

    void Clear() { s_calls.clear(); }
    // How often the message went to DefWindowProcW for the window since the last Clear.
    int Count(HWND window, UINT message) const
    {
        // The comparison yields 0 or 1, which is added up. The window is compared too, because
        // messages to other windows pass through the same slot.
        int n = 0;
        for (const Call& call : s_calls)
            n += call.window == window && call.message == message;
        return n;
    }

private:
    struct Call {
        HWND window;
        UINT message;
    };
    // Static with the exact signature of DefWindowProcW, since its address takes that function's
    // place; it has no object and so works on static members.
    static LRESULT WINAPI Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Noted before the call goes on, so messages sent from within the default processing come
        // later in the list.
        s_calls.push_back({window, message});
        return s_real(window, message, wParam, lParam);
    }
    static void Point(decltype(&DefWindowProcW) target)
    {
        // The import table normally lies in read-only memory; the page is made writable for the
        // one store and then gets its old protection back. The final call passes old again because
        // VirtualProtect requires somewhere to write the previous value.
        DWORD old = 0;
        VirtualProtect(&__imp_DefWindowProcW, sizeof(void*), PAGE_READWRITE, &old);
        __imp_DefWindowProcW = target;
        VirtualProtect(&__imp_DefWindowProcW, sizeof(void*), old, &old);
    }
    // Meaningful once a DefaultProcessing has been constructed; null before that.
    static decltype(&DefWindowProcW) s_real;
    static std::vector<Call> s_calls;
};

decltype(&DefWindowProcW) DefaultProcessing::s_real = nullptr;
std::vector<DefaultProcessing::Call> DefaultProcessing::s_calls;

// One message sent to a window: the handler call it gives, and whether it gets default processing, with the
// handler's default and with the handler keeping it.
struct DispatchCase {
    // Names the row in failure messages.
    const wchar_t* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const wchar_t* call;     // expected handler call; null: none
    const wchar_t* handler;  // the handler, to keep the message handled; null: none
    bool defaults;           // with the handler's default, DefWindowProcW gets the message
    bool keptDefaults;       // kept, it still gets it
    LRESULT keptResult;      // the result when kept, unless kAnyResult
};
// A marker that is compared with keptResult and switches the check of the result off.
const LRESULT kAnyResult = -7;

TEST(XWindowDispatch, MessagesReachTheirHandlers)
{
    static DRAWITEMSTRUCT draw = {};
    // The id agrees with the wParam of the table row, while the item's handle is taken from this
    // structure.
    draw.CtlID = 42;
    draw.hwndItem = reinterpret_cast<HWND>(0x1230);
    static NMHDR header = {};
    // The low word holds 0xFFFB. A handler must receive -5, so the coordinates have to be
    // sign-extended; read as unsigned they would give 65531.
    const LPARAM negative = MAKELPARAM(static_cast<WORD>(-5), 7);
    // The table stores bare pointers to this text and the next one, so both strings must outlive
    // it.
    const std::wstring drawCall = Format(L"OnDrawItem %p 42 %p", draw.hwndItem, &draw);
    const std::wstring notifyCall = Format(L"OnNotify %p", &header);
    // Some values are meant to lose bits on the way. A WM_CHAR wParam of 0x10041 is cut to 16 bits
    // and gives 65. SC_RESTORE | 0x7 is 0xF127; without the low four bits, which the system uses
    // itself, it is 0xF120, or 61728.
    const DispatchCase cases[] = {
        {L"activate", WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 1), 0, L"OnActivate 0000000000000000 1 2", L"OnActivate", true, false, 0},
        {L"deactivate", WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0, L"OnDeactivate 0000000000000000 0", L"OnDeactivate", true, false, 0},
        {L"context menu", WM_CONTEXTMENU, 0x77, negative, L"OnContextMenu 0000000000000077 -5 7", L"OnContextMenu", true, false, 0},
        {L"draw item", WM_DRAWITEM, 42, reinterpret_cast<LPARAM>(&draw), drawCall.c_str(), L"OnDrawItem", true, false, 0},
        {L"erase", WM_ERASEBKGND, 0x55, 0, L"OnEraseBackground 0000000000000055", L"OnEraseBackground", true, false, 1},
        {L"hide", WM_SHOWWINDOW, 0, 3, L"OnHide 3", L"OnHide", true, false, 0},
        {L"show", WM_SHOWWINDOW, 1, 0, L"OnShow 0", L"OnShow", true, false, 0},
        {L"key down", WM_KEYDOWN, 65, 0x1e0001, L"OnKeyDown 65 1966081", L"OnKeyDown", true, false, 0},
        {L"key up", WM_KEYUP, 65, 0xc01e0001, L"OnKeyUp 65 3223191553", L"OnKeyUp", true, false, 0},
        {L"char", WM_CHAR, 0x10041, 0, L"OnChar 65", L"OnChar", true, false, 0},
        {L"left down", WM_LBUTTONDOWN, MK_LBUTTON, negative, L"OnMouseDown -5 7 513 1", L"OnMouseDown", true, false, 0},
        {L"right down", WM_RBUTTONDOWN, MK_RBUTTON, negative, L"OnMouseDown -5 7 516 2", L"OnMouseDown", true, false, 0},
        {L"middle down", WM_MBUTTONDOWN, MK_MBUTTON, negative, L"OnMouseDown -5 7 519 16", L"OnMouseDown", true, false, 0},
        {L"double click", WM_LBUTTONDBLCLK, 0, negative, L"OnMouseDoubleClick -5 7 515 0", L"OnMouseDoubleClick", true, false, 0},
        {L"right double click", WM_RBUTTONDBLCLK, 0, negative, L"OnMouseDoubleClick -5 7 518 0", L"OnMouseDoubleClick", true, false, 0},
        {L"middle up", WM_MBUTTONUP, 0, negative, L"OnMouseUp -5 7 520 0", L"OnMouseUp", true, false, 0},
        {L"left up", WM_LBUTTONUP, 0, negative, L"OnMouseUp -5 7 514 0", L"OnMouseUp", true, false, 0},
        {L"move mouse", WM_MOUSEMOVE, MK_SHIFT, negative, L"OnMouseMove -5 7 4", L"OnMouseMove", true, false, 0},
        {L"wheel", WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, static_cast<WORD>(-120)), negative,
         L"OnMouseWheel -5 7 -120 8", L"OnMouseWheel", true, false, 0},
        {L"move", WM_MOVE, 0, negative, L"OnMove -5 7", L"OnMove", true, false, 0},
        {L"size", WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200), L"OnSize 300 200 0", L"OnSize", true, false, 0},
        {L"notify", WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&header), notifyCall.c_str(), L"OnNotify", true, false, 77},
        {L"command button", WM_COMMAND, MAKEWPARAM(IDYES, 0), 0, L"OnYes", nullptr, false, false, 0},
        {L"command abort", WM_COMMAND, MAKEWPARAM(IDABORT, 0), 0, L"OnAbort", nullptr, false, false, 0},
        {L"command retry", WM_COMMAND, MAKEWPARAM(IDRETRY, 0), 0, L"OnRetry", nullptr, false, false, 0},
        {L"command ignore", WM_COMMAND, MAKEWPARAM(IDIGNORE, 0), 0, L"OnIgnore", nullptr, false, false, 0},
        {L"command no", WM_COMMAND, MAKEWPARAM(IDNO, 0), 0, L"OnNo", nullptr, false, false, 0},
        {L"command close", WM_COMMAND, MAKEWPARAM(IDCLOSE, 0), 0, L"OnCloseButton", nullptr, false, false, 0},
        {L"command help", WM_COMMAND, MAKEWPARAM(IDHELP, 0), 0, L"OnHelp", nullptr, false, false, 0},
        {L"command ok", WM_COMMAND, MAKEWPARAM(IDOK, 0), 0, L"OnOK", nullptr, false, false, 0},
        {L"command other id", WM_COMMAND, MAKEWPARAM(1234, 0), 0, L"OnCommand 1234 0000000000000000 0", L"OnCommand", false, false, 0},
        {L"syscommand", WM_SYSCOMMAND, SC_RESTORE | 0x7, 0, L"OnSysCommand 61728", L"OnSysCommand", true, true, kAnyResult},
        {L"ctlcolor static", WM_CTLCOLORSTATIC, 0x66, 0x99, L"OnCtlColorStatic 0000000000000066 0000000000000099",
         L"OnCtlColorStatic", true, false, 0xb0b0},
        {L"ctlcolor dialog", WM_CTLCOLORDLG, 0x66, 0x99, L"OnCtlColorDlg 0000000000000066 0000000000000099",
         L"OnCtlColorDlg", true, false, 0xb0b0},
        {L"unknown message", WM_USER + 7, 0, 0, nullptr, nullptr, true, false, 0},
    };
    DefaultProcessing defaults;
    for (const DispatchCase& c : cases) {
        // First with the handler's default, then with the handler keeping the message.
        for (bool kept : {false, true}) {
            // Rows without a handler name cannot be kept, so they run once.
            if (kept && !c.handler)
                continue;
            // A new window per pass, so that focus, activation or visibility changed by one
            // message cannot affect the next.
            Recorder window;
            CreatePopup(window);
            ASSERT_NE(window.GetHandle(), nullptr) << c.name << " " << kept << " error " << GetLastError();
            // Drops the calls that creation itself caused.
            window.calls.clear();
            if (kept)
                window.keep.insert(c.handler);
            // Not a real brush: the value is just carried back as the message result, where it can
            // be recognised.
            window.brush = reinterpret_cast<HBRUSH>(0xb0b0);
            window.notifyResult = 77;
            defaults.Clear();
            // Within one thread SendMessageW calls the window procedure directly, so everything
            // has been recorded when it returns.
            LRESULT result = SendMessageW(window.GetHandle(), c.message, c.wParam, c.lParam);
            // Checks that the call is present, not that it is the only one, as default processing
            // can lead to more handler calls.
            if (c.call) {
                EXPECT_TRUE(window.Called(c.call)) << c.name << ": " << (window.calls.empty() ? L"-" : window.calls[0]);
            }
            // (Default processing may send the message again: activating sets the focus, which activates.)
            EXPECT_EQ(defaults.Count(window.GetHandle(), c.message) > 0, kept ? c.keptDefaults : c.defaults)
                << c.name << (kept ? L", kept" : L", default");
            // Left to the default, the result is the system's business and is not compared. Kept,
            // it is fixed: 1 for an erased background, 77 from notifyResult, the brush value for
            // the colour messages and 0 for the others that are compared.
            if (kept && c.keptResult != kAnyResult) {
                EXPECT_EQ(result, c.keptResult) << c.name;
            }
        }
    }
}

TEST(XWindowDispatch, CommandCallsTheButtonHandlerOnlyForHiwordZero)
{
    Recorder window;
    CreatePopup(window);
    window.calls.clear();
    HWND control = reinterpret_cast<HWND>(0x4321);
    SendMessageW(window.GetHandle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), reinterpret_cast<LPARAM>(control));
    // A button command gives two calls in a fixed order: the button's handler first, then the
    // general OnCommand with the same id (IDCANCEL is 2).
    ASSERT_EQ(window.calls.size(), 2u);
    EXPECT_EQ(window.calls[0], L"OnCancel");
    EXPECT_EQ(window.calls[1], Format(L"OnCommand 2 %p 0", control));

    window.calls.clear();
    // The high word is the notification code. With 1 in it the message is not a plain button
    // press, so OnCancel must stay silent.
    SendMessageW(window.GetHandle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 1), 0);
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0], L"OnCommand 2 0000000000000000 1");
}

TEST(XWindowDispatch, SysCommandAlwaysGetsDefaultProcessing)
{
    Recorder window;
    CreatePopup(window);
    // Both handlers are kept so that the window survives: the default for WM_CLOSE would destroy
    // it and the last check would fail.
    window.keep.insert(L"OnSysCommand");
    window.keep.insert(L"OnClose");
    window.calls.clear();
    // The default processing of SC_CLOSE sends WM_CLOSE, even though the handler kept it.
    SendMessageW(window.GetHandle(), WM_SYSCOMMAND, SC_CLOSE | 3, 0);
    ASSERT_EQ(window.calls.size(), 2u);
    // SC_CLOSE | 3 was sent; the handler gets the command without its low four bits.
    EXPECT_EQ(window.calls[0], Format(L"OnSysCommand %u", SC_CLOSE));
    EXPECT_EQ(window.calls[1], L"OnClose");
    EXPECT_TRUE(IsWindow(window.GetHandle()));
}

TEST(XWindowDispatch, PaintAlwaysGetsDefaultProcessing)
{
    Recorder window;
    CreatePopup(window);
    // The kept handler does no painting and does not validate the window, so the update region can
    // be emptied only by the default processing.
    window.keep.insert(L"OnPaint");
    // A hidden window has no update region, and UpdateWindow would then send nothing.
    window.Show();
    InvalidateRect(window.GetHandle(), nullptr, FALSE);
    // Showing the window may have painted it already; only the paint forced by UpdateWindow is to
    // count.
    window.calls.clear();
    UpdateWindow(window.GetHandle());
    EXPECT_TRUE(window.Called(L"OnPaint"));
    // The default processing painted, so nothing is left to paint.
    EXPECT_FALSE(GetUpdateRect(window.GetHandle(), nullptr, FALSE));
}

TEST(XWindowDispatch, UnwantedCloseDestroysTheWindow)
{
    Recorder window;
    CreatePopup(window);
    // Saved first, because the object forgets its handle when the window goes.
    HWND handle = window.GetHandle();
    // OnClose is not in keep, so the base handler runs and the message goes on to be processed by
    // default, which destroys the window before SendMessageW returns.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_TRUE(window.Called(L"OnClose"));
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window.GetHandle(), nullptr);
}

TEST(XWindowDispatch, OnMessageComesFirstAndCanTakeAMessage)
{
    Recorder window;
    CreatePopup(window);
    std::vector<UINT> seen;
    // Setting handled takes the message away from the handlers, and 1234 becomes its result. For
    // other messages the flag is left alone and the dispatch continues.
    window.onMessage = [&](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
        seen.push_back(message);
        if (message == WM_PAINT || message == WM_USER + 1) {
            handled = 1;
            return 1234;
        }
        return 0;
    };
    window.calls.clear();
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_PAINT, 0, 0), 1234);
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_USER + 1, 0, 0), 1234);
    EXPECT_FALSE(window.CalledName(L"OnPaint"));
    // A message that the callback saw but did not take must still reach its handler.
    SendMessageW(window.GetHandle(), WM_KEYDOWN, 66, 0);
    EXPECT_TRUE(window.Called(L"OnKeyDown 66 0"));
    // At least three, as the system may send messages of its own in between; only the first one is
    // compared.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], static_cast<UINT>(WM_PAINT));
}

TEST(XWindowDispatch, NestedMessagesKeepTheOuterHandledFlag)
{
    Recorder window;
    CreatePopup(window);
    // The outer message ends up handled while the nested one ends up unhandled, so a flag that
    // leaked from one to the other would mix up their outcomes.
    window.keep.insert(L"OnContextMenu");
    window.onMessage = [&](UINT message, WPARAM, LPARAM, int&) -> LRESULT {
        if (message == WM_CONTEXTMENU) {
            // A message of the same window, default-processed, while the outer one is dispatched.
            SendMessageW(window.GetHandle(), WM_USER + 3, 0, 0);
        }
        return 0;
    };
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_CONTEXTMENU, 0, 0), 0);
    // Starts at a value the flag is not expected to have, so the check also fails if the callback
    // was never reached.
    int outerFlagAfter = -1;
    window.onMessage = [&](UINT message, WPARAM, LPARAM, int&) -> LRESULT {
        if (message == WM_USER + 4) {
            SendMessageW(window.GetHandle(), WM_USER + 3, 0, 0);
            // Read after the nested dispatch has finished but before the outer one has. The
            // callback never set the flag, so it must be 0 again.
            outerFlagAfter = window.handled();
        }
        return 0;
    };
    SendMessageW(window.GetHandle(), WM_USER + 4, 0, 0);
    EXPECT_EQ(outerFlagAfter, 0);
}

// Adds a callback to the recorded OnTimer, so that a test can kill or set timers from inside the
// handler.
class TimerWindow : public Recorder {
public:
    std::function<void(UINT, uint64_t)> onTimer;
    void OnTimer(UINT id, uint64_t parameter) override
    {
        // Records the call, and runs the base default unless OnTimer is kept, before the callback
        // gets its turn.
        Recorder::OnTimer(id, parameter);
        if (onTimer)
            onTimer(id, parameter);
    }
};

TEST(XWindowTimers, WithoutAWindowNothingHappens)
{
    XWindow window;
    // The arguments are the interval in milliseconds, the parameter and the id. Zero reports
    // failure, so it cannot be a valid timer id.
    EXPECT_EQ(window.SetTimer(10, 1, 5), 0u);
    EXPECT_FALSE(window.KillTimer(5));
    window.ClearTimers();
    EXPECT_EQ(window.GetTimerCount(), 0);
}

TEST(XWindowTimers, ChosenIdsFollowTheLargest)
{
    XWindow window;
    CreatePopup(window);
    // Without an id the framework chooses one, starting at 1. The interval of 100 seconds keeps
    // these timers from firing during the test.
    EXPECT_EQ(window.SetTimer(100000, 1), 1u);
    EXPECT_EQ(window.SetTimer(100000, 1, 3), 3u);
    EXPECT_EQ(window.SetTimer(100000, 1, 7), 7u);
    EXPECT_TRUE(window.KillTimer(1));
    // Id 1 is free again but is not reused: the largest id in use is 7, so the next one is 8.
    EXPECT_EQ(window.SetTimer(100000, 1), 8u);
    // Timers 3, 7 and 8 are left.
    EXPECT_EQ(window.GetTimerCount(), 3);
    EXPECT_FALSE(window.KillTimer(99));
    window.ClearTimers();
    EXPECT_EQ(window.GetTimerCount(), 0);
}

TEST(XWindowTimers, TimerCallsOnTimerWithItsParameter)
{
    TimerWindow window;
    CreatePopup(window);
    std::vector<std::wstring> fired;
    window.onTimer = [&](UINT id, uint64_t parameter) {
        fired.push_back(Format(L"%u %llu", id, static_cast<unsigned long long>(parameter)));
        // A handler may kill its own timer and set another: the lock is the thread's own.
        window.KillTimer(id);
        // Timer 5 starts timer 6, and timer 6 starts nothing, so exactly two entries are expected
        // and no timer is left at the end.
        if (id == 5)
            window.SetTimer(10, 0x123456789ULL, 6);
    };
    // The upper half of the parameter is filled, so cutting it to 32 bits anywhere on the way
    // would leave 1 instead of 18446744069414584321.
    ASSERT_EQ(window.SetTimer(10, 0xFFFFFFFF00000001ULL, 5), 5u);
    // Timer messages are delivered only while the thread reads its queue, hence the pump.
    ASSERT_TRUE(PumpUntil([&] { return fired.size() >= 2; }));
    EXPECT_EQ(fired[0], L"5 18446744069414584321");
    // 0x123456789 in decimal, again too large for 32 bits.
    EXPECT_EQ(fired[1], L"6 4886718345");
    EXPECT_EQ(window.GetTimerCount(), 0);
}

TEST(XWindowTimers, SettingARunningTimerAgainReplacesItsParameter)
{
    TimerWindow window;
    CreatePopup(window);
    std::vector<uint64_t> fired;
    window.onTimer = [&](UINT id, uint64_t parameter) {
        fired.push_back(parameter);
        window.KillTimer(id);
    };
    ASSERT_EQ(window.SetTimer(100000, 1, 4), 4u);
    // Same id, but a short interval and another parameter. With the old interval still in force
    // PumpUntil would give up after ten seconds, so a fired timer shows that both were replaced.
    ASSERT_EQ(window.SetTimer(10, 2, 4), 4u);
    EXPECT_EQ(window.GetTimerCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired[0], 2u);
    EXPECT_EQ(window.GetTimerCount(), 0);
}

// Does nothing; the test needs an address to put into lParam.
void CALLBACK NoteTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
}

// A killed timer's id calls nothing and gets no default processing; a known one reaches OnTimer, whose
// default asks for it. (The timer procedure in lParam is what DefWindowProcW would be given.)
TEST(XWindowTimers, UnknownTimerIdIsSwallowed)
{
    TimerWindow window;
    CreatePopup(window);
    // The id is known first and then killed, which is the state a WM_TIMER finds when it was
    // already queued at the moment of KillTimer.
    window.SetTimer(100000, 9, 3);
    window.KillTimer(3);
    window.calls.clear();
    DefaultProcessing defaults;
    const LPARAM procedure = reinterpret_cast<LPARAM>(&NoteTimerProc);
    EXPECT_EQ(SendMessageW(window.GetHandle(), WM_TIMER, 3, procedure), 0);
    EXPECT_FALSE(window.CalledName(L"OnTimer"));
    EXPECT_EQ(defaults.Count(window.GetHandle(), WM_TIMER), 0);
    // Known again. The long interval means that the message sent by hand below is the only
    // WM_TIMER to be counted.
    window.SetTimer(100000, 9, 3);
    SendMessageW(window.GetHandle(), WM_TIMER, 3, procedure);
    EXPECT_TRUE(window.Called(L"OnTimer 3 9"));
    EXPECT_EQ(defaults.Count(window.GetHandle(), WM_TIMER), 1);
}

TEST(XWindowGeometry, SetPositionKeepsWhatIsNotGiven)
{
    XWindow window;
    CreatePopup(window);
    RECT before = window.GetWindowRect();
    // The order is left, top, width, height; KeepCurrent leaves a value as it is, so only the
    // width changes.
    window.SetPosition(XWindow::KeepCurrent, XWindow::KeepCurrent, 200, XWindow::KeepCurrent);
    RECT after = window.GetWindowRect();
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, 200);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);

    // Takes edges rather than sizes: 250 - 10 is 240 wide and 180 - 20 is 160 high.
    window.SetRect(RECT{10, 20, 250, 180});
    EXPECT_EQ(window.GetWidth(), 240);
    EXPECT_EQ(window.GetHeight(), 160);
    after = window.GetWindowRect();
    EXPECT_EQ(after.left, 10);
    EXPECT_EQ(after.top, 20);
}

TEST(XWindowGeometry, ChildKeepsItsPlaceInItsParent)
{
    XWindow parent;
    CreatePopup(parent);
    XWindow child;
    RECT rect = {15, 25, 65, 75};
    child.Create(L"child", rect, WS_CHILD | WS_VISIBLE, 0, parent.GetHandle(), 0, nullptr, nullptr);
    ASSERT_NE(child.GetHandle(), nullptr);
    // The kept position has to be worked out relative to the parent. If the child's screen
    // coordinates were passed back instead, it would move by the parent's position on the screen.
    child.SetPosition(XWindow::KeepCurrent, XWindow::KeepCurrent, 80, XWindow::KeepCurrent);
    RECT now = child.GetWindowRect();
    // GetWindowRect reports screen coordinates; the two points of the rectangle are converted in
    // place to the parent's client coordinates.
    MapWindowPoints(HWND_DESKTOP, parent.GetHandle(), reinterpret_cast<POINT*>(&now), 2);
    EXPECT_EQ(now.left, 15);
    EXPECT_EQ(now.top, 25);
    EXPECT_EQ(now.right - now.left, 80);
    EXPECT_EQ(now.bottom - now.top, 50);
}

TEST(XWindowGeometry, CenterOnScreenAndOnWindow)
{
    XWindow window;
    CreatePopup(window);
    window.CenterOnScreen();
    RECT desktop;
    GetClientRect(GetDesktopWindow(), &desktop);
    RECT r = window.GetWindowRect();
    int w = r.right - r.left, h = r.bottom - r.top;
    // Both extents are halved separately, which matters for odd sizes: 600 and 301 give 300 - 150
    // = 150, whereas (600 - 301) / 2 would be 149.
    EXPECT_EQ(r.left, (desktop.right - desktop.left) / 2 - w / 2 + desktop.left);
    EXPECT_EQ(r.top, (desktop.bottom - desktop.top) / 2 - h / 2 + desktop.top);

    XWindow big;
    // Deliberately odd, 601 by 401, so that the integer division drops a remainder.
    big.Create(L"big", RECT{50, 60, 651, 461}, WS_POPUP, 0, nullptr, 0, nullptr, nullptr);
    window.CenterOnWindow(big.GetHandle());
    r = window.GetWindowRect();
    // For a window 300 wide and 200 high this is 300 - 150 + 50 = 200 across, and 200 - 100 + 60 =
    // 160 down.
    EXPECT_EQ(r.left, 601 / 2 - w / 2 + 50);
    EXPECT_EQ(r.top, 401 / 2 - h / 2 + 60);
}

TEST(XWindowGeometry, PointAndRectConversions)
{
    XWindow window;
    CreatePopup(window);
    POINT origin = {0, 0};
    // The system's own function gives the origin, independent of the member functions under test.
    ClientToScreen(window.GetHandle(), &origin);
    POINT p = window.ClientToScreen(POINT{3, 4});
    EXPECT_EQ(p.x, origin.x + 3);
    EXPECT_EQ(p.y, origin.y + 4);
    p = window.ScreenToClient(p);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
    // Both corners must be moved; the checks take one coordinate from each of them.
    RECT r = window.ClientRectToScreen(RECT{1, 2, 11, 12});
    EXPECT_EQ(r.left, origin.x + 1);
    EXPECT_EQ(r.bottom, origin.y + 12);
    r = window.ScreenRectToClient(r);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 12);

    // An object that never had a window answers with zeros and false instead of failing.
    XWindow none;
    RECT zero = none.GetWindowRect();
    // The bitwise or is zero only if all four edges are zero.
    EXPECT_EQ(zero.left | zero.top | zero.right | zero.bottom, 0);
    EXPECT_EQ(none.GetWidth(), 0);
    EXPECT_EQ(none.SendMsg(WM_NULL, 0, 0), 0);
    EXPECT_FALSE(none.PostMsg(WM_NULL, 0, 0));
}

TEST(XWindowGeometry, ShowHideEnableDisable)
{
    XWindow window;
    CreatePopup(window);
    window.Show();
    EXPECT_TRUE(IsWindowVisible(window.GetHandle()));
    window.Hide();
    EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
    window.Disable();
    EXPECT_FALSE(IsWindowEnabled(window.GetHandle()));
    window.Enable();
    EXPECT_TRUE(IsWindowEnabled(window.GetHandle()));
}

// Scaling at the screen's DPI: 96 in the ordinary prefix, 120 and 144 in prefixes of their own.
TEST(XWindowScaling, ScaleToDpiAtEveryDpi)
{
    // OtherDpi returns zero in the ordinary prefix, where 96 applies.
    const int dpi = OtherDpi() ? OtherDpi() : 96;
    ASSERT_EQ(ScreenDpi(), dpi) << "the prefix's LogPixels";
    // The scaled value is value * dpi / 96 with the fraction dropped: 13 at 120 DPI is 16.25, so
    // 16, and -13 gives -16, where rounding down would give -17. At 144 DPI 13 is 19.5 and gives
    // 19.
    struct Case {
        int dpi;
        int value;
        int scaled;
    } cases[] = {
        {96, 13, 13}, {96, -13, -13}, {96, 0, 0},
        {120, 13, 16}, {120, -13, -16}, {120, 100, 125}, {120, 3, 3},  // rounded toward zero
        {144, 13, 19}, {144, -13, -19}, {144, 100, 150}, {144, 0, 0},
    };
    int checked = 0;
    for (const Case& c : cases) {
        // The screen has one DPI per run, so just the rows for that value can be checked.
        if (c.dpi != dpi)
            continue;
        EXPECT_EQ(ScaleToDpi(c.value), c.scaled) << c.value << " at " << dpi << " DPI";
        EXPECT_EQ(XWindow::ScaleToDpi(c.value), c.scaled);
        ++checked;
    }
    // Keeps the test from passing with nothing checked when it runs at a DPI that has no rows.
    EXPECT_GT(checked, 0) << "no cases at " << dpi << " DPI";
}

TEST(XWindowAppearance, BackgroundAndCursorGoToTheOwnClass)
{
    XWindow window;
    CreatePopup(window);
    // Index 0 selects COLOR_WINDOW here. A class stores a system colour as its index plus one, so
    // that it cannot be mistaken for a null brush.
    window.SetBackgroundSysColor(0, false);
    EXPECT_EQ(GetClassLongPtrW(window.GetHandle(), GCLP_HBRBACKGROUND), COLOR_WINDOW + 1);
    window.SetBackgroundSysColor(COLOR_BTNFACE, true);
    EXPECT_EQ(GetClassLongPtrW(window.GetHandle(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
    // A stock brush belongs to the system and does not have to be deleted.
    HBRUSH brush = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    window.SetBackgroundBrush(brush, false);
    EXPECT_EQ(GetClassLongPtrW(window.GetHandle(), GCLP_HBRBACKGROUND), reinterpret_cast<LONG_PTR>(brush));

    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    window.SetCursor(arrow);
    HCURSOR own = reinterpret_cast<HCURSOR>(GetClassLongPtrW(window.GetHandle(), GCLP_HCURSOR));
    // Asks only for some cursor on the class, not for the same handle as arrow.
    EXPECT_NE(own, nullptr);
    window.SetStandardCursor(IDC_CROSS);
    EXPECT_EQ(GetClassLongPtrW(window.GetHandle(), GCLP_HCURSOR),
              reinterpret_cast<LONG_PTR>(LoadCursorW(nullptr, IDC_CROSS)));
}

HICON MakeIcon()
{
    // LoadIconW returns a shared icon that must not be destroyed. The copy is the caller's own,
    // which the tests need because SetIcons destroys what it is given; zero sizes with no flags
    // keep the original's size.
    return static_cast<HICON>(CopyImage(LoadIconW(nullptr, IDI_INFORMATION), IMAGE_ICON, 0, 0, 0));
}

bool IconAlive(HICON icon)
{
    ICONINFO info = {};
    // Fails once the handle no longer names an icon, which is what the tests use to see that it
    // was destroyed.
    if (!GetIconInfo(icon, &info))
        return false;
    // GetIconInfo creates new bitmaps for the caller to delete. A black and white icon has no
    // colour bitmap.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return true;
}

TEST(XWindowAppearance, IconsOfAWindowGoToItsOwnClass)
{
    XWindow window;
    HICON big = MakeIcon(), little = MakeIcon();
    window.SetIcons(big, little);
    // Without a window the icons stay the caller's.
    EXPECT_TRUE(IconAlive(big));
    EXPECT_TRUE(IconAlive(little));

    CreatePopup(window);
    // Now there is a window, so ownership passes over: the class gets copies and the two originals
    // are destroyed.
    window.SetIcons(big, little);
    HICON classBig = reinterpret_cast<HICON>(GetClassLongPtrW(window.GetHandle(), GCLP_HICON));
    HICON classSmall = reinterpret_cast<HICON>(GetClassLongPtrW(window.GetHandle(), GCLP_HICONSM));
    EXPECT_NE(classBig, nullptr);
    EXPECT_NE(classSmall, nullptr);
    EXPECT_NE(classBig, big);
    EXPECT_TRUE(IconAlive(classBig));
    EXPECT_FALSE(IconAlive(big));
    EXPECT_FALSE(IconAlive(little));

    // The same icon for both is copied twice and destroyed once.
    HICON both = MakeIcon();
    window.SetIcons(both, both);
    // Replacing the icons also destroys the copies that the class held before.
    EXPECT_FALSE(IconAlive(classBig));
    EXPECT_TRUE(IconAlive(reinterpret_cast<HICON>(GetClassLongPtrW(window.GetHandle(), GCLP_HICONSM))));
}

TEST(XWindowAppearance, IconsOfAWindowOfAGivenClassGoOnTheWindow)
{
    XWindow window;
    window.Create(L"label", kRect, WS_POPUP, 0, nullptr, 0, L"STATIC", nullptr);
    ASSERT_NE(window.GetHandle(), nullptr);
    // Noted beforehand for comparison, as the class is not this window's own.
    LONG_PTR classIcon = GetClassLongPtrW(window.GetHandle(), GCLP_HICON);
    LONG_PTR classSmall = GetClassLongPtrW(window.GetHandle(), GCLP_HICONSM);
    HICON big = MakeIcon(), little = MakeIcon();
    window.SetIcons(big, little);
    HICON windowBig = reinterpret_cast<HICON>(SendMessageW(window.GetHandle(), WM_GETICON, ICON_BIG, 0));
    HICON windowSmall = reinterpret_cast<HICON>(SendMessageW(window.GetHandle(), WM_GETICON, ICON_SMALL, 0));
    EXPECT_TRUE(IconAlive(windowBig));
    EXPECT_TRUE(IconAlive(windowSmall));
    // The original is used up here too, just as with an own class.
    EXPECT_FALSE(IconAlive(big));
    // The class every STATIC control of the process shares stays as it was.
    EXPECT_EQ(GetClassLongPtrW(window.GetHandle(), GCLP_HICON), classIcon);
    EXPECT_EQ(GetClassLongPtrW(window.GetHandle(), GCLP_HICONSM), classSmall);
}

// A dialog of template 201 that ends with distinct results for each way out.
class TestDialog : public XWindow {
public:
    // Must be set before OpenDialog, because OnCreate puts it on the window. It is unique per
    // dialog so that the clicker finds the right one.
    std::wstring caption;
    // When false, OnCancel does nothing and the dialog stays open.
    bool overrideCancel = true;
    // Runs once the dialog's messages are being read; a test sets it before opening the dialog.
    std::function<void(TestDialog&)> onPosted;
    // Remembers the handle, which the object itself no longer has after the dialog has ended.
    HWND seenHandle = nullptr;

    void OnCreate() override
    {
        seenHandle = GetHandle();
        SetWindowTextW(GetHandle(), caption.c_str());
        // Posted instead of called directly, so that the callback runs after initialisation is
        // over and may open another dialog or end this one.
        if (onPosted)
            PostMsg(WM_APP, 0, 0);
    }
    void OnOK() override { EndDialog(1); }
    void OnCancel() override
    {
        if (overrideCancel)
            EndDialog(2);
    }
    void OnClose() override { EndDialog(3); }
    LRESULT OnMessage(HWND, UINT message, WPARAM, LPARAM, int& handled) override
    {
        if (message == WM_APP && onPosted) {
            handled = 1;
            onPosted(*this);
        } else if (message == WM_APP + 1) {
            // Result 77 belongs to this message alone, which tells this way of ending from the
            // buttons and the close box.
            handled = 1;
            EndDialog(77);
        }
        return 0;
    }
};

TEST(XWindowDialog, ModalEndsThroughEveryPath)
{
    ASSERT_NE(DialogModule(), nullptr);
    // The dialog manager turns Escape into IDCANCEL and Enter into the default button, OK, so they
    // share the results of Cancel and OK. The close box goes through OnClose and gives 3.
    struct Case {
        const wchar_t* name;
        ClickerAction action;
        INT_PTR result;
    } cases[] = {
        {L"OK", ClickerAction::Ok, 1},         {L"Cancel", ClickerAction::Cancel, 2},
        {L"close box", ClickerAction::CloseBox, 3}, {L"Escape", ClickerAction::Escape, 2},
        {L"Enter", ClickerAction::Enter, 1},
    };
    for (const Case& c : cases) {
        TestDialog dialog;
        dialog.caption = UniqueName(L"xwindow dialog");
        // Has to exist before OpenDialog, which does not return until the dialog has been ended.
        Clicker clicker(dialog.caption, c.action);
        INT_PTR result = dialog.OpenDialog(IDD_DLGCOMPCONTAINER, nullptr, true, DialogModule());
        EXPECT_TRUE(clicker.Join()) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(dialog.IsDialog());
        // Ended: the window is gone; the entry stays until Destroy.
        EXPECT_FALSE(IsWindow(dialog.seenHandle));
        EXPECT_EQ(dialog.GetHandle(), nullptr);
        EXPECT_TRUE(IsListed(&dialog));
        dialog.Destroy();
        EXPECT_FALSE(IsListed(&dialog));
    }
}

TEST(XWindowDialog, EscapeWithoutOnCancelLeavesTheDialogOpen)
{
    TestDialog dialog;
    dialog.caption = UniqueName(L"xwindow escape");
    dialog.overrideCancel = false;
    // Presses Escape first and then posts the message that ends with 77. That result therefore
    // shows that Escape had not ended the dialog.
    Clicker clicker(dialog.caption, ClickerAction::None, [](HWND found) {
        Clicker::Act(found, ClickerAction::Escape);
        PostMessageW(found, WM_APP + 1, 0, 0);
    });
    EXPECT_EQ(dialog.OpenDialog(IDD_DLGCOMPCONTAINER, nullptr, true, DialogModule()), 77);
    EXPECT_TRUE(clicker.Join());
}

TEST(XWindowDialog, NestedModalDialogs)
{
    TestDialog outer, inner;
    outer.caption = UniqueName(L"xwindow outer");
    inner.caption = UniqueName(L"xwindow inner");
    INT_PTR innerResult = 0;
    bool bothListed = false;
    outer.onPosted = [&](TestDialog& self) {
        Clicker clicker(inner.caption, ClickerAction::Cancel);
        // Opens the inner dialog from within a message of the outer one and blocks there until
        // Cancel has ended it with 2.
        innerResult = inner.OpenDialog(IDD_DLGCOMPCONTAINER, self.GetHandle(), true, DialogModule());
        clicker.Join();
        // Checked when the inner dialog has ended but has not been destroyed, so both objects must
        // still be on the list, and the outer handle must still lead to the outer object.
        bothListed = IsListed(&inner) && IsListed(&outer) && XWindow::FromHandle(self.GetHandle()) == &outer;
        // 10 + 2 gives the 12 expected below, so the result proves that the inner one was carried
        // through.
        self.EndDialog(10 + innerResult);
    };
    EXPECT_EQ(outer.OpenDialog(IDD_DLGCOMPCONTAINER, nullptr, true, DialogModule()), 12);
    EXPECT_EQ(innerResult, 2);
    EXPECT_TRUE(bothListed);
}

TEST(XWindowDialog, MissingTemplate)
{
    Recorder dialog;
    // The module has no such template. A modal dialog reports this as -1 and a modeless one as 0,
    // and neither may leave an entry behind.
    EXPECT_EQ(dialog.OpenDialog(4711, nullptr, true, DialogModule()), -1);
    EXPECT_EQ(dialog.OpenDialog(4711, nullptr, false, DialogModule()), 0);
    EXPECT_TRUE(dialog.calls.empty());
    EXPECT_FALSE(IsListed(&dialog));
}

TEST(XWindowDialog, ModelessDialogDispatch)
{
    Recorder dialog;
    // A modeless dialog returns 1 at once and stays open, so the test can send it messages
    // directly.
    ASSERT_EQ(dialog.OpenDialog(IDD_DLGCOMPCONTAINER, nullptr, false, DialogModule()), 1);
    HWND handle = dialog.GetHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(dialog.IsDialog());
    EXPECT_TRUE(dialog.Called(L"OnCreate"));
    EXPECT_EQ(XWindow::FromHandle(handle), &dialog);
    // WM_INITDIALOG counts as handled even though OnCreate cleared the flag: the dialog manager
    // then gives the first control the focus.
    EXPECT_EQ(GetFocus(), GetDlgItem(handle, IDOK));

    // A dialog hands its result over through DWLP_MSGRESULT.
    NMHDR header = {};
    // Kept, OnNotify returns 55. SendMessageW must return that same value even though a dialog
    // procedure itself reports only whether it handled the message.
    dialog.keep.insert(L"OnNotify");
    dialog.notifyResult = 55;
    EXPECT_EQ(SendMessageW(handle, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header)), 55);
    dialog.onMessage = [](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
        if (message != WM_USER + 9)
            return 0;
        handled = 1;
        return 66;
    };
    EXPECT_EQ(SendMessageW(handle, WM_USER + 9, 0, 0), 66);
    // Back to the base OnMessage, so that the callback has no part in the checks that follow.
    dialog.onMessage = nullptr;
    dialog.keep.insert(L"OnCtlColorDlg");
    dialog.brush = reinterpret_cast<HBRUSH>(0xc0c0);
    // The colour messages are an exception for dialogs: their result is returned by the dialog
    // procedure itself, not through DWLP_MSGRESULT.
    EXPECT_EQ(SendMessageW(handle, WM_CTLCOLORDLG, 0, 0), 0xc0c0);

    // Icons of a dialog go on its window; the dialog class shared by the process stays as it was.
    LONG_PTR classIcon = GetClassLongPtrW(handle, GCLP_HICON);
    HICON big = MakeIcon(), little = MakeIcon();
    dialog.SetIcons(big, little);
    HICON windowBig = reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, ICON_BIG, 0));
    HICON windowSmall = reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, ICON_SMALL, 0));
    EXPECT_NE(windowBig, nullptr);
    EXPECT_NE(windowSmall, nullptr);
    EXPECT_TRUE(IconAlive(windowBig));
    // The window shows copies; the originals passed in have been destroyed.
    EXPECT_FALSE(IconAlive(big));
    EXPECT_EQ(GetClassLongPtrW(handle, GCLP_HICON), classIcon);

    // Dialog units: a scale of the dialog's own font.
    EXPECT_EQ(XWindow::ScaleForDialogFontX(1500, handle), XWindow::DialogUnitsToPixelsX(1000, handle));
    // The system counts 8 vertical units to a character height, so 1000 units are 125 heights, and
    // 1625 / 125 means a reference height of 13 pixels. Across, 4 units make a character: 1000
    // units are 250 widths, and 1500 / 250 gives 6.
    EXPECT_EQ(XWindow::ScaleForDialogFontY(1625, handle), XWindow::DialogUnitsToPixelsY(1000, handle));
    // Four units across and eight down are one average character, so MapDialogRect turns this
    // rectangle into the base units of the dialog's font.
    RECT units = {0, 0, 4, 8};
    MapDialogRect(handle, &units);
    EXPECT_EQ(XWindow::DialogUnitsToPixelsX(4, handle), units.right);
    EXPECT_EQ(XWindow::DialogUnitsToPixelsY(8, handle), units.bottom);

    // A modeless dialog is ended by destroying it: OnDestroy is called and the entry in the list
    // goes in the same step.
    dialog.Destroy();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_TRUE(dialog.Called(L"OnDestroy"));
    EXPECT_FALSE(IsListed(&dialog));
}

} // namespace
