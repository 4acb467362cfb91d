// Test helper: real mouse input for window tests. A second thread sends it with SendInput, in absolute
// screen coordinates, while Run pumps the test thread's messages; after every step the driver waits until
// the window's thread has taken the input (a message hook on that thread sees what it retrieves) and is
// back at its message loop. The window is brought to the front first: with the mouse captured, only the
// foreground thread gets the mouse.
//
// Such tests move the real cursor and need the foreground, which every test on the display shares: their
// CTest entries take the resource lock of CMakeLists.txt (VQN_INPUT_LOCK), and their windows lie in the
// lower right part of the screen, where no other test puts any.
//
// With VQN_INPUT_TRACE set, every input sent and every mouse message taken is written to stderr.
//
//   InputDriver input;
//   input.Click(point).Then([&] { EXPECT_EQ(list.GetSelection(), 2); }).Drag(from, to);
//   ASSERT_TRUE(input.Run(window)) << input.Failure();
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class InputDriver {
public:
    enum class Button { Left, Right };

    InputDriver() = default;
    InputDriver(const InputDriver&) = delete;
    InputDriver& operator=(const InputDriver&) = delete;

    // Steps, taken in order by Run.
    InputDriver& MoveTo(POINT screen);
    InputDriver& Press(Button button = Button::Left);
    InputDriver& Release(Button button = Button::Left);
    InputDriver& Click(POINT screen, Button button = Button::Left);
    // Both clicks in one SendInput call, so that they always make a double click.
    InputDriver& DoubleClick(POINT screen);
    // Pressed at from, moved there in steps, released at to.
    InputDriver& Drag(POINT from, POINT to, int steps = 4);
    // Runs on the window's thread once the input before it has been taken.
    InputDriver& Then(std::function<void()> step);
    // Forgets the steps.
    void Clear() { m_steps.clear(); }

    // Brings the window's top-level window to the front and takes the steps while pumping this thread's
    // messages; a window that takes the front meanwhile is made to give it back. False when a step was not
    // taken in time or the front could not be had back; Failure says which.
    bool Run(HWND window, DWORD timeoutMs = 20000);
    const std::string& Failure() const { return m_failure; }
    // Another window took the front during the last Run (and was made to give it back).
    bool LostForeground() const { return m_lostForeground; }

    // The screen point of a window's client point.
    static POINT ScreenPoint(HWND window, int x, int y);

private:
    enum class Kind { Move, Down, Up, DoubleClick, Call };
    struct Step {
        Kind kind;
        POINT point;
        Button button;
        std::function<void()> call;
    };

    static DWORD WINAPI ThreadMain(void* self);
    static LRESULT CALLBACK HelperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void TakeSteps();
    bool TakeStep(size_t index, const Step& step);
    bool TakeForeground();
    void AwayFromTheLastPress();
    bool MoveAndSettle(POINT point, size_t index);
    // Until no mouse message came for the time given.
    bool WaitQuiet(DWORD ms);
    bool SendMove(POINT point);
    bool SendButtons(const std::vector<DWORD>& flags);
    // Waits until the condition holds, then until the window's thread is back at its loop.
    bool WaitFor(const std::function<bool()>& condition, const char* what, size_t index);
    bool Sync();
    void Fail(const std::string& text);

    std::vector<Step> m_steps;
    std::string m_failure;
    HWND m_root = nullptr;
    HWND m_helper = nullptr;
    DWORD m_deadline = 0;
    volatile LONG m_abort = 0;
    bool m_lostForeground = false;
    bool m_held[2] = {false, false};
    bool m_pressed = false;
    POINT m_lastPress = {};
    DWORD m_lastPressTick = 0;
};
