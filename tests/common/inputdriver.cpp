#include "tests/common/inputdriver.h"

#include <atomic>
#include <cstdio>

namespace {

const UINT kCallMessage = WM_APP + 0x3A1;
const DWORD kStepTimeoutMs = 8000;

// What the hook saw the window's thread retrieve; one driver runs at a time.
struct Seen {
    std::atomic<long> downs[2];
    std::atomic<long> ups[2];
    std::atomic<long> mouse;
    std::atomic<long long> point;
};
Seen g_seen;
std::atomic<bool> g_running{false};

long long Pack(POINT point)
{
    return (static_cast<long long>(point.x) << 32) | static_cast<unsigned int>(point.y);
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM removed, LPARAM lParam)
{
    if (code == HC_ACTION && removed == PM_REMOVE) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        const UINT m = msg.message;
        const bool client = m >= WM_MOUSEFIRST && m <= WM_MOUSELAST;
        const bool frame = m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK;
        if (client || frame) {
            g_seen.point.store(Pack(msg.pt));
            g_seen.mouse.fetch_add(1);
            switch (m) {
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
    if (m_failure.empty())
        m_failure = text;
}

bool InputDriver::Run(HWND window, DWORD timeoutMs)
{
    m_failure.clear();
    m_abort = 0;
    m_root = GetAncestor(window, GA_ROOT);
    if (!m_root) {
        Fail("no window");
        return false;
    }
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
        pump();
        if (GetTickCount() - start > 3000) {
            Fail("the window could not be brought to the front");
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
                pump();
                if (MsgWaitForMultipleObjects(1, &thread, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0)
                    break;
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

void InputDriver::TakeSteps()
{
    for (size_t i = 0; i < m_steps.size(); ++i) {
        if (m_abort) {
            Fail("time-out before step " + std::to_string(i));
            return;
        }
        if (m_steps[i].kind != Kind::Call && GetForegroundWindow() != m_root) {
            Fail("the window lost the foreground before step " + std::to_string(i));
            return;
        }
        if (!TakeStep(i, m_steps[i]))
            return;
    }
}

bool InputDriver::TakeStep(size_t index, const Step& step)
{
    switch (step.kind) {
    case Kind::Move: {
        POINT now = {};
        GetCursorPos(&now);
        if (SamePoint(now, step.point))
            return true;
        const long before = g_seen.mouse.load();
        if (!SendMove(step.point)) {
            Fail("the cursor did not reach the point of step " + std::to_string(index));
            return false;
        }
        const long long target = Pack(step.point);
        return WaitFor([&] { return g_seen.mouse.load() != before && g_seen.point.load() == target; }, "move",
                       index);
    }
    case Kind::Down:
    case Kind::Up: {
        const int b = Index(step.button);
        std::atomic<long>& counter = step.kind == Kind::Down ? g_seen.downs[b] : g_seen.ups[b];
        const long before = counter.load();
        DWORD flag = step.kind == Kind::Down ? (b == 0 ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN)
                                             : (b == 0 ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP);
        if (!SendButtons({flag}))
            return false;
        return WaitFor([&] { return counter.load() != before; }, step.kind == Kind::Down ? "press" : "release",
                       index);
    }
    case Kind::DoubleClick: {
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

bool InputDriver::SendMove(POINT point)
{
    const long long width = GetSystemMetrics(SM_CXSCREEN);
    const long long height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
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
        input.mi.dx += static_cast<LONG>((point.x - now.x) * 65536 / width);
        input.mi.dy += static_cast<LONG>((point.y - now.y) * 65536 / height);
    }
    return false;
}

bool InputDriver::SendButtons(const std::vector<DWORD>& flags)
{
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
    if (!Sync()) {
        Fail(std::string("the window's thread did not come back after the ") + what + " of step " +
             std::to_string(index));
        return false;
    }
    return true;
}

bool InputDriver::Sync()
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(m_helper, WM_NULL, 0, 0, SMTO_NORMAL, kStepTimeoutMs, &result) != 0;
}
