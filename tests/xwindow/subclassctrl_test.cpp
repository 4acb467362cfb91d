// Hooked EDIT and LISTBOX controls under real messages, also deleted or destroyed while hooked.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "xwindow/subclassctrl.h"

namespace {

// Sends and posts messages to a hooked EDIT or LISTBOX and compares what the hook saw with what
// the control received. Hook records a message, then lets its handler or the base class answer it;
// Beneath, installed as window procedure before the hook attaches, records what the hook passes
// down. The fixture makes new windows for each test on the test's own thread, so Type and Pump can
// deliver posted characters there. Beneath depends on two globals: g_original, set by the same
// statement that installs it, and g_beneath, which points into the running test and is cleared
// before the parent window goes.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Records every message; the handler decides which to keep.
class Hook : public XSubClassCtrl {
public:
    using XSubClassCtrl::XSubClassCtrl;
    std::vector<Seen> seen;
    // Setting the int to nonzero stops the message at the hook and makes the returned value its
    // result. Leaving it alone lets the message go on to the control.
    std::function<LRESULT(UINT, WPARAM, LPARAM, int&)> handler;

    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled) override {
        // Recorded before the handler runs, so swallowed messages are found by Saw as well.
        seen.push_back({message, wParam, lParam});
        if (handler)
            return handler(message, wParam, lParam, handled);
        return XSubClassCtrl::OnMessage(window, message, wParam, lParam, handled);
    }
    bool Saw(UINT message) const {
        for (const Seen& s : seen)
            if (s.message == message)
                return true;
        return false;
    }
};

// GetWindowTextW sends WM_GETTEXT to a window of the same process, so this read passes through an
// attached hook and is recorded there. Text beyond 255 characters is cut.
std::wstring TextOf(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Empties the thread's queue for all its windows and returns as soon as it is empty; it does not
// wait for messages still to come.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Types the characters through the thread's queue, as a keyboard would deliver them.
void Type(HWND window, const wchar_t* text) {
    // The whole text is queued before the first character is dispatched. The 1 in lParam is the
    // repeat count.
    for (const wchar_t* p = text; *p; ++p)
        PostMessageW(window, WM_CHAR, *p, 1);
    Pump();
}

// The messages the control's own procedure receives, recorded beneath the hook.
std::vector<Seen>* g_beneath = nullptr;
// One slot for the whole program, so Beneath can sit under only one window at a time.
WNDPROC g_original = nullptr;

// Forwards through CallWindowProcW because the previous procedure Windows hands out may be a
// special handle and not a callable address.
LRESULT CALLBACK Beneath(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_beneath)
        g_beneath->push_back({message, wParam, lParam});
    return CallWindowProcW(g_original, window, message, wParam, lParam);
}

class SubClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent = CreateWindowExW(0, L"STATIC", L"parent", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr,
                                   nullptr, nullptr, nullptr);
        m_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 150, 20, m_parent, nullptr,
                                 nullptr, nullptr);
        m_list = CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, 30, 150, 100,
                                 m_parent, nullptr, nullptr, nullptr);
        // A failed assertion here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_parent && m_edit && m_list);
        // Read before a hook exists, as the reference for what a release must restore.
        m_editProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_edit, GWLP_WNDPROC));
    }
    void TearDown() override {
        // The vector was a local of the test body and is gone by now, while DestroyWindow still
        // sends messages through Beneath.
        g_beneath = nullptr;
        DestroyWindow(m_parent);
    }

    HWND m_parent = nullptr;
    HWND m_edit = nullptr;
    HWND m_list = nullptr;
    WNDPROC m_editProc = nullptr;
};

}  // namespace

TEST_F(SubClassTest, HandledMessagesStopAndOthersReachTheControlUnchanged) {
    Hook hook(m_edit);
    ASSERT_EQ(hook.GetHandle(), m_edit);
    EXPECT_EQ(hook.GetPreviousProc(), m_editProc);
    // While hooked, the window's user data holds the object, so nothing else may use that slot.
    EXPECT_EQ(GetWindowLongPtrW(m_edit, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&hook));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_edit, GWLP_WNDPROC)), XSubClassCtrl::StaticSubclassProc);
    // The edit swallows every 'x'.
    hook.handler = [](UINT message, WPARAM wParam, LPARAM, int& handled) -> LRESULT {
        if (message == WM_CHAR && wParam == L'x')
            handled = 1;
        if (message == WM_GETTEXTLENGTH) {
            handled = 1;
            return 42;
        }
        return 0;
    };
    Type(m_edit, L"axbx");
    // The handler still answers length queries with 42, so it is removed before the text is read.
    hook.handler = nullptr;
    EXPECT_EQ(TextOf(m_edit), L"ab");
    hook.handler = [](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
        if (message == WM_GETTEXTLENGTH)
            handled = 1;
        return message == WM_GETTEXTLENGTH ? 42 : 0;
    };
    // The text is "ab", so its real length is 2 and 42 can only have come from the handler.
    EXPECT_EQ(SendMessageW(m_edit, WM_GETTEXTLENGTH, 0, 0), 42);
    hook.handler = nullptr;
    EXPECT_EQ(SendMessageW(m_edit, WM_GETTEXTLENGTH, 0, 0), 2);

    // An unhandled message arrives beneath the hook with the same arguments.
    std::vector<Seen> beneath;
    // Beneath has to lie under the hook: hook, then Beneath, then the edit's procedure. Installed
    // while the hook was attached, it would sit on top of it instead.
    hook.Detach();
    g_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Beneath)));
    g_beneath = &beneath;
    ASSERT_TRUE(hook.Attach(m_edit));
    hook.seen.clear();
    // The two arguments differ, so swapped ones would show. In "ab" this selects the "b".
    SendMessageW(m_edit, EM_SETSEL, 1, 2);
    ASSERT_FALSE(hook.seen.empty());
    EXPECT_EQ(hook.seen[0].message, static_cast<UINT>(EM_SETSEL));
    ASSERT_FALSE(beneath.empty());
    // This vector was not cleared after Attach, so finding EM_SETSEL first also shows that
    // attaching sent the control nothing.
    EXPECT_EQ(beneath[0].message, static_cast<UINT>(EM_SETSEL));
    EXPECT_EQ(beneath[0].wParam, 1u);
    EXPECT_EQ(beneath[0].lParam, 2);
    DWORD start = 0, end = 0;
    SendMessageW(m_edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 2u);
}

TEST_F(SubClassTest, DetachGivesTheControlBackAsItWas) {
    Hook hook(m_edit);
    hook.handler = [](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
        // Assigned for each message: 1 for WM_CHAR, 0 for the rest.
        handled = message == WM_CHAR;
        return 0;
    };
    Type(m_edit, L"lost");
    EXPECT_EQ(TextOf(m_edit), L"");
    hook.Detach();
    EXPECT_EQ(hook.GetHandle(), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(m_edit, GWLP_USERDATA), 0);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_edit, GWLP_WNDPROC)), m_editProc);
    // The swallowing handler is still set, so both the text and this unchanged count show that the
    // hook is out of the path.
    const size_t count = hook.seen.size();
    Type(m_edit, L"kept");
    EXPECT_EQ(TextOf(m_edit), L"kept");
    EXPECT_EQ(hook.seen.size(), count);
    // A second Detach has to be harmless.
    hook.Detach();
}

TEST_F(SubClassTest, AttachingElsewhereOrToNullReleasesTheFirstWindow) {
    Hook hook(m_edit);
    // Attaching an object that already holds a window must restore that window first.
    ASSERT_TRUE(hook.Attach(m_list));
    EXPECT_EQ(hook.GetHandle(), m_list);
    EXPECT_EQ(GetWindowLongPtrW(m_edit, GWLP_USERDATA), 0);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_edit, GWLP_WNDPROC)), m_editProc);
    EXPECT_EQ(GetWindowLongPtrW(m_list, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&hook));

    // The list box works through the hook; a handled count replaces its own.
    SendMessageW(m_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"one"));
    SendMessageW(m_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"two"));
    EXPECT_EQ(SendMessageW(m_list, LB_GETCOUNT, 0, 0), 2);
    hook.handler = [](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
        if (message != LB_GETCOUNT)
            return 0;
        handled = 1;
        return 7;
    };
    EXPECT_EQ(SendMessageW(m_list, LB_GETCOUNT, 0, 0), 7);
    hook.handler = nullptr;

    // A click selects the item under it.
    const LRESULT height = SendMessageW(m_list, LB_GETITEMHEIGHT, 0, 0);
    hook.seen.clear();
    // The y lies in the middle of the second item: with a height of 16 it is 16 + 8 = 24, inside
    // 16 to 31, so index 1 gets selected.
    PostMessageW(m_list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, height + height / 2));
    PostMessageW(m_list, WM_LBUTTONUP, 0, MAKELPARAM(5, height + height / 2));
    Pump();
    EXPECT_TRUE(hook.Saw(WM_LBUTTONDOWN));
    EXPECT_EQ(SendMessageW(m_list, LB_GETCURSEL, 0, 0), 1);

    // False means that nothing is hooked now; the list box has been released all the same.
    EXPECT_FALSE(hook.Attach(nullptr));
    EXPECT_EQ(hook.GetHandle(), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(m_list, GWLP_USERDATA), 0);
    EXPECT_EQ(SendMessageW(m_list, LB_GETCOUNT, 0, 0), 2);
}

TEST_F(SubClassTest, DeletedWhileHookedLeavesAWorkingControl) {
    Hook* hook = new Hook(m_edit);
    hook->handler = [](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
        handled = message == WM_CHAR;
        return 0;
    };
    // The window outlives the object, so the destructor has to restore the procedure and clear the
    // user data, or the next message would reach freed memory.
    delete hook;
    EXPECT_EQ(GetWindowLongPtrW(m_edit, GWLP_USERDATA), 0);
    Type(m_edit, L"free");
    EXPECT_EQ(TextOf(m_edit), L"free");
}

TEST_F(SubClassTest, DestroyedWhileHookedPassesNcDestroyOnAndForgetsTheWindow) {
    std::vector<Seen> beneath;
    g_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Beneath)));
    g_beneath = &beneath;
    {
        Hook hook(m_list);
        // Even a handler that keeps WM_NCDESTROY does not starve the control of it.
        hook.handler = [](UINT message, WPARAM, LPARAM, int& handled) -> LRESULT {
            handled = message == WM_NCDESTROY;
            return 0;
        };
        // WM_DESTROY and WM_NCDESTROY are both sent before this returns, so the checks below need
        // no pumping.
        DestroyWindow(m_list);
        EXPECT_TRUE(hook.Saw(WM_DESTROY));
        EXPECT_TRUE(hook.Saw(WM_NCDESTROY));
        EXPECT_EQ(hook.GetHandle(), nullptr);
        EXPECT_EQ(hook.GetPreviousProc(), nullptr);
        bool passed = false;
        for (const Seen& s : beneath)
            passed = passed || s.message == WM_NCDESTROY;
        EXPECT_TRUE(passed);
        g_beneath = nullptr;
        // Detaching a forgotten window does nothing; the destructor neither.
        hook.Detach();
    }
    EXPECT_FALSE(IsWindow(m_list));
    // The same object hooks a new window afterwards.
    Hook again;
    EXPECT_TRUE(again.Attach(m_edit));
    Type(m_edit, L"ok");
    EXPECT_EQ(TextOf(m_edit), L"ok");
    EXPECT_TRUE(again.Saw(WM_CHAR));
}

TEST_F(SubClassTest, ASecondHookOnTheSameWindowIsRefused) {
    Hook first(m_edit);
    // Destroyed before first, while first still holds the window; its destructor must leave that
    // hook alone.
    Hook second;
    EXPECT_FALSE(second.Attach(m_edit));
    EXPECT_EQ(second.GetHandle(), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(m_edit, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&first));
    Type(m_edit, L"one");
    EXPECT_EQ(TextOf(m_edit), L"one");
    EXPECT_TRUE(first.Saw(WM_CHAR));
}

TEST_F(SubClassTest, DefaultHandlerLeavesEverythingToTheControl) {
    XSubClassCtrl plain(m_edit);
    ASSERT_EQ(plain.GetHandle(), m_edit);
    Type(m_edit, L"plain");
    EXPECT_EQ(TextOf(m_edit), L"plain");
    EXPECT_EQ(SendMessageW(m_edit, WM_GETTEXTLENGTH, 0, 0), 5);
    // A handle that names no window cannot be hooked.
    XSubClassCtrl bad(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234567)));
    // A constructor has no result to return, so a null handle is how the failure shows.
    EXPECT_EQ(bad.GetHandle(), nullptr);
}
