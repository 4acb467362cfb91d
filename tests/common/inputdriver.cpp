/*
 * Records mouse steps and plays them from a second thread while the window's own thread pumps
 * messages in Run. A hook on the pumping thread counts the mouse messages it retrieves in g_seen;
 * the driver thread polls those counts to see its input arrive, then sends WM_NULL to a helper
 * window to learn that the handlers are done. Calls go through the same helper window, so they
 * execute on the pumping thread. Run has to be called on the window's thread, and the recorded
 * steps must not change meanwhile.
 */
#include "tests/common/inputdriver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>

namespace {

const UINT kCallMessage = WM_APP + 0x3A1;
const DWORD kStepTimeoutMs = 8000;

// What the hook saw the window's thread retrieve; one driver runs at a time.
struct Seen {
    // Index 0 is the left button and 1 the right. The counts are not reset between runs, so a
    // waiter compares with the value it read before sending.
    std::atomic<long> downs[2];
    std::atomic<long> ups[2];
    std::atomic<long> mouse;
    std::atomic<long long> point;
};
Seen g_seen;
std::atomic<bool> g_running{false};

bool Tracing()
{
    static const bool on = getenv("VQN_INPUT_TRACE") != nullptr;
    return on;
}

long long Pack(POINT point)
{
    // The cast to unsigned keeps a negative y from spreading its sign into the half that holds x:
    // (1, -1) becomes 0x00000001FFFFFFFF.
    return (static_cast<long long>(point.x) << 32) | static_cast<unsigned int>(point.y);
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM removed, LPARAM lParam)
{
    // A message that is looked at without removal comes by again, so only its removal counts.
    if (code == HC_ACTION && removed == PM_REMOVE) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        const UINT m = msg.message;
        const bool client = m >= WM_MOUSEFIRST && m <= WM_MOUSELAST;
        const bool frame = m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK;
        if (client || frame) {
            if (Tracing())
                fprintf(stderr, "input %lu: message %04x at %ld,%ld\n", GetTickCount(), m, msg.pt.x, msg.pt.y);
            g_seen.point.store(Pack(msg.pt));
            g_seen.mouse.fetch_add(1);
            switch (m) {
            // The second press of a double click can arrive as a DBLCLK message instead of a DOWN;
            // both count as a press.
            case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK:
                g_seen.downs[0].fetch_add(1);
                break;
            case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK:
                g_seen.downs[1].fetch_add(1);
                break;
            case WM_LBUTTONUP: case WM_NCLBUTTONUP:
                g_seen.ups[0].fetch_add(1);
                break;
            case WM_RBUTTONUP: case WM_NCRBUTTONUP:
                g_seen.ups[1].fetch_add(1);
                break;
            default:
                break;
            }
        }
    }
    return CallNextHookEx(nullptr, code, removed, lParam);
}

bool SamePoint(POINT a, POINT b)
{
    return a.x == b.x && a.y == b.y;
}

int Index(InputDriver::Button button)
{
    return button == InputDriver::Button::Left ? 0 : 1;
}

// Class, title and process of a window, for failure messages.
std::string Describe(HWND window)
{
    if (!window)
        return "no window";
    char name[128] = {}, title[128] = {};
    GetClassNameA(window, name, sizeof(name));
    GetWindowTextA(window, title, sizeof(title));
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return std::string(name) + " \"" + title + "\" of process " + std::to_string(process) +
           (process == GetCurrentProcessId() ? " (this one)" : "");
}

}  // namespace

POINT InputDriver::ScreenPoint(HWND window, int x, int y)
{
    POINT point = {x, y};
    ClientToScreen(window, &point);
    return point;
}

InputDriver& InputDriver::MoveTo(POINT screen)
{
    m_steps.push_back({Kind::Move, screen, Button::Left, nullptr});
    return *this;
}

InputDriver& InputDriver::Press(Button button)
{
    m_steps.push_back({Kind::Down, POINT{}, button, nullptr});
    return *this;
}

InputDriver& InputDriver::Release(Button button)
{
    m_steps.push_back({Kind::Up, POINT{}, button, nullptr});
    return *this;
}

InputDriver& InputDriver::Click(POINT screen, Button button)
{
    return MoveTo(screen).Press(button).Release(button);
}

InputDriver& InputDriver::DoubleClick(POINT screen)
{
    MoveTo(screen);
    m_steps.push_back({Kind::DoubleClick, screen, Button::Left, nullptr});
    return *this;
}

InputDriver& InputDriver::Drag(POINT from, POINT to, int steps)
{
    MoveTo(from).Press();
    // Without a step the loop would not run and the button would be released at from. Integer
    // division rounds the points between, but the last is exactly to: 10 to 20 in 4 steps gives
    // 12, 15, 17, 20.
    if (steps < 1)
        steps = 1;
    for (int i = 1; i <= steps; ++i)
        MoveTo(POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    return Release();
}

InputDriver& InputDriver::Then(std::function<void()> step)
{
    m_steps.push_back({Kind::Call, POINT{}, Button::Left, std::move(step)});
    return *this;
}

void InputDriver::Fail(const std::string& text)
{
    // The first failure is the cause, so later ones do not replace it.
    if (m_failure.empty())
        m_failure = text;
}

bool InputDriver::Run(HWND window, DWORD timeoutMs)
{
    m_failure.clear();
    m_abort = 0;
    m_lostForeground = false;
    m_root = GetAncestor(window, GA_ROOT);
    if (!m_root) {
        Fail("no window");
        return false;
    }
    // exchange tests and sets in one go, as two runs would mix their counts in g_seen. When it was
    // set already, it belongs to the other run and is left alone.
    if (g_running.exchange(true)) {
        Fail("another input driver is running");
        return false;
    }
    static ATOM helperClass = [] {
        WNDCLASSW helper = {};
        helper.lpfnWndProc = &InputDriver::HelperProc;
        helper.hInstance = GetModuleHandleW(nullptr);
        helper.lpszClassName = L"VqnInputDriverHelper";
        return RegisterClassW(&helper);
    }();
    // A message-only window is never shown; being created here, it gets the messages sent to it on
    // this thread.
    m_helper = helperClass ? CreateWindowExW(0, L"VqnInputDriverHelper", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                             GetModuleHandleW(nullptr), nullptr)
                           : nullptr;
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, GetCurrentThreadId());
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    };
    bool ready = m_helper && hook;
    if (!ready)
        Fail("no helper window or message hook");
    // The front: asked again while another window still holds it.
    const DWORD start = GetTickCount();
    while (ready && GetForegroundWindow() != m_root) {
        SetForegroundWindow(m_root);
        // The window's activation messages come to this thread, which has to handle them while it
        // waits.
        pump();
        if (GetTickCount() - start > 3000) {
            Fail("the window could not be brought to the front, which " + Describe(GetForegroundWindow()) + " holds");
            ready = false;
        }
        Sleep(5);
    }
    if (ready) {
        m_deadline = GetTickCount() + timeoutMs;
        HANDLE thread = CreateThread(nullptr, 0, &InputDriver::ThreadMain, this, 0, nullptr);
        if (!thread) {
            Fail("the driver thread did not start");
        } else {
            for (;;) {
                // The queue is emptied before waiting, since the wait does not wake for messages
                // that an earlier peek left in it. Its 20 ms limit lets the deadline be checked
                // when no message comes.
                pump();
                if (MsgWaitForMultipleObjects(1, &thread, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0)
                    break;
                // The signed difference stays right when the tick count wraps: at 0xFFFFFFF0 with
                // deadline 5 it is -21, not yet due. After the abort the loop still waits for the
                // thread to end, because the thread uses this object and the helper window.
                if (static_cast<int>(GetTickCount() - m_deadline) > 0)
                    InterlockedExchange(&m_abort, 1);
            }
            pump();
            CloseHandle(thread);
        }
    }
    if (hook)
        UnhookWindowsHookEx(hook);
    if (m_helper)
        DestroyWindow(m_helper);
    m_helper = nullptr;
    g_running = false;
    return m_failure.empty();
}

// Runs inside the pump of the thread that created the window, while the driver thread waits in
// SendMessageTimeoutW; lParam points to the step's own function, not to a copy.
LRESULT CALLBACK InputDriver::HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kCallMessage) {
        (*reinterpret_cast<std::function<void()>*>(lParam))();
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI InputDriver::ThreadMain(void* self)
{
    static_cast<InputDriver*>(self)->TakeSteps();
    return 0;
}

// Runs on the driver thread, so it does not pump: Run does that for the window meanwhile.
bool InputDriver::TakeForeground()
{
    const DWORD start = GetTickCount();
    while (GetForegroundWindow() != m_root) {
        if (m_abort || GetTickCount() - start > 3000)
            return false;
        SetForegroundWindow(m_root);
        Sleep(10);
    }
    return true;
}

void InputDriver::TakeSteps()
{
    // What the X server still reports from before (a window appearing under the pointer) comes first.
    WaitQuiet(60);
    for (size_t i = 0; i < m_steps.size(); ++i) {
        if (m_abort) {
            Fail("time-out before step " + std::to_string(i));
            break;
        }
        // Another program's window may take the front; it is taken back. The mouse went on to the window
        // under the cursor meanwhile, and the capture of this window's thread counts again once it is back.
        if (m_steps[i].kind != Kind::Call && GetForegroundWindow() != m_root) {
            m_lostForeground = true;
            // Described before the front is taken back, as it names the window that holds it now.
            const std::string taker = Describe(GetForegroundWindow());
            if (!TakeForeground()) {
                Fail("the window lost the foreground before step " + std::to_string(i) + " to " + taker);
                break;
            }
        }
        if (!TakeStep(i, m_steps[i]))
            break;
    }
    // No button stays down.
    if (m_held[0])
        SendButtons({MOUSEEVENTF_LEFTUP});
    if (m_held[1])
        SendButtons({MOUSEEVENTF_RIGHTUP});
    m_held[0] = m_held[1] = false;
}

bool InputDriver::TakeStep(size_t index, const Step& step)
{
    switch (step.kind) {
    case Kind::Move:
        return MoveAndSettle(step.point, index);
    case Kind::Down:
    case Kind::Up: {
        const int b = Index(step.button);
        if (step.kind == Kind::Down)
            AwayFromTheLastPress();
        std::atomic<long>& counter = step.kind == Kind::Down ? g_seen.downs[b] : g_seen.ups[b];
        // Read before sending, or a message taken at once would already be in the count and the
        // wait would not see it change.
        const long before = counter.load();
        DWORD flag = step.kind == Kind::Down ? (b == 0 ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN)
                                             : (b == 0 ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP);
        if (!SendButtons({flag}))
            return false;
        // Noted before the wait, so that a press whose message does not come in time is still
        // released at the end.
        m_held[b] = step.kind == Kind::Down;
        return WaitFor([&] { return counter.load() != before; }, step.kind == Kind::Down ? "press" : "release",
                       index);
    }
    case Kind::DoubleClick: {
        AwayFromTheLastPress();
        const long downs = g_seen.downs[0].load();
        const long ups = g_seen.ups[0].load();
        if (!SendButtons({MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}))
            return false;
        return WaitFor([&] { return g_seen.downs[0].load() - downs >= 2 && g_seen.ups[0].load() - ups >= 2; },
                       "double click", index);
    }
    case Kind::Call: {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(m_helper, kCallMessage, 0, reinterpret_cast<LPARAM>(&step.call), SMTO_NORMAL,
                                 kStepTimeoutMs, &result)) {
            Fail("step " + std::to_string(index) + " did not run on the window's thread");
            return false;
        }
        return true;
    }
    }
    return false;
}

void InputDriver::AwayFromTheLastPress()
{
    // A press near the last one within the double-click time would make a double click.
    POINT now = {};
    GetCursorPos(&now);
    // With a double-click time of 500 ms, wait is 550, and a press 200 ms after the last one
    // sleeps 350 more. A press farther away than the system's double-click distance goes out at
    // once.
    const DWORD elapsed = GetTickCount() - m_lastPressTick;
    const DWORD wait = GetDoubleClickTime() + 50;
    if (m_pressed && elapsed < wait && std::abs(now.x - m_lastPress.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
        std::abs(now.y - m_lastPress.y) <= GetSystemMetrics(SM_CYDOUBLECLK))
        Sleep(wait - elapsed);
    // Noted for the press that the caller sends next. It outlasts Run, so the first press of a
    // later run is kept apart too.
    m_pressed = true;
    m_lastPress = now;
    m_lastPressTick = GetTickCount();
}

bool InputDriver::SendMove(POINT point)
{
    if (Tracing())
        fprintf(stderr, "input %lu: move to %ld,%ld\n", GetTickCount(), point.x, point.y);
    const long long width = GetSystemMetrics(SM_CXSCREEN);
    const long long height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute coordinates divide the screen into 65536 units: at a width of 1920, pixel 960 gives
    // 1921 * 65536 / 3840 = 32785.
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    // The middle of the pixel, in 65536ths of the screen.
    input.mi.dx = static_cast<LONG>((2 * point.x + 1) * 65536 / (2 * width));
    input.mi.dy = static_cast<LONG>((2 * point.y + 1) * 65536 / (2 * height));
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (SendInput(1, &input, sizeof(input)) != 1)
            return false;
        POINT now = {};
        GetCursorPos(&now);
        if (SamePoint(now, point))
            return true;
        // The miss is added to the coordinates sent: two pixels short at a width of 1920 adds 2 *
        // 65536 / 1920 = 68.
        input.mi.dx += static_cast<LONG>((point.x - now.x) * 65536 / width);
        input.mi.dy += static_cast<LONG>((point.y - now.y) * 65536 / height);
    }
    return false;
}

bool InputDriver::SendButtons(const std::vector<DWORD>& flags)
{
    if (Tracing())
        fprintf(stderr, "input %lu: buttons %lx\n", GetTickCount(), flags[0]);
    // One call for the whole list keeps other input from coming between its events.
    std::vector<INPUT> inputs(flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        inputs[i].type = INPUT_MOUSE;
        inputs[i].mi.dwFlags = flags[i];
    }
    if (SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size()) {
        Fail("SendInput refused the buttons");
        return false;
    }
    return true;
}

bool InputDriver::WaitQuiet(DWORD ms)
{
    const DWORD start = GetTickCount();
    long last = g_seen.mouse.load();
    DWORD since = start;
    for (;;) {
        Sleep(5);
        const DWORD now = GetTickCount();
        const long seen = g_seen.mouse.load();
        // Each new message starts the wait afresh: with ms 40 and the last message at 30 ms, true
        // comes at about 70.
        if (seen != last) {
            last = seen;
            since = now;
        } else if (now - since >= ms) {
            return true;
        }
        if (m_abort || now - start > kStepTimeoutMs)
            return false;
    }
}

bool InputDriver::MoveAndSettle(POINT point, size_t index)
{
    // Moves that the X server reports back late can put the cursor elsewhere again: the move is repeated
    // until the cursor stays at the point.
    const long long target = Pack(point);
    for (int attempt = 0; attempt < 6; ++attempt) {
        POINT now = {};
        GetCursorPos(&now);
        // A cursor already at the point needs no move, so no message is awaited for it. After a
        // move the last message seen must carry the point; if it does not, the next round finds
        // the cursor there and only checks that it stays.
        const bool send = !SamePoint(now, point);
        if (send && !SendMove(point)) {
            Fail("the cursor did not reach the point of step " + std::to_string(index));
            return false;
        }
        if (!WaitQuiet(40))
            break;
        GetCursorPos(&now);
        if (SamePoint(now, point) && (!send || g_seen.point.load() == target))
            return Sync() || (Fail("the window's thread did not come back after step " + std::to_string(index)), false);
    }
    Fail("the cursor did not stay at the point of step " + std::to_string(index));
    return false;
}

bool InputDriver::WaitFor(const std::function<bool()>& condition, const char* what, size_t index)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (m_abort || GetTickCount() - start > kStepTimeoutMs) {
            Fail(std::string("the window's thread did not take the ") + what + " of step " + std::to_string(index));
            return false;
        }
        Sleep(1);
    }
    // The condition turns true when the message is retrieved, before its handler has run; Sync
    // waits for the handler.
    if (!Sync()) {
        Fail(std::string("the window's thread did not come back after the ") + what + " of step " +
             std::to_string(index));
        return false;
    }
    return true;
}

bool InputDriver::Sync()
{
    // A message sent from another thread is delivered only when the receiver looks for messages,
    // so an answer means that it is back in a message loop, be it Run's or one that a handler
    // started.
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(m_helper, WM_NULL, 0, 0, SMTO_NORMAL, kStepTimeoutMs, &result) != 0;
}
