/*
 * Runs a test body while a hook on this thread counts deactivations of its top-level window, and
 * holds back the failures it reports. After each try RunInFront either reports those failures or
 * drops them and starts over. The hook and the body share g_watched and g_deactivations, so only
 * one run may be active at a time.
 */
#include "tests/common/foreground.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

HWND g_watched = nullptr;
std::atomic<int> g_deactivations{0};

LRESULT CALLBACK WatchActivation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const CWPSTRUCT& sent = *reinterpret_cast<const CWPSTRUCT*>(lParam);
        // Counts the window losing activation, or its whole program losing it.
        if (sent.hwnd == g_watched && ((sent.message == WM_ACTIVATE && LOWORD(sent.wParam) == WA_INACTIVE) ||
                                       (sent.message == WM_ACTIVATEAPP && !sent.wParam)))
            ++g_deactivations;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool BringToFront(HWND window)
{
    // Only a top-level window can be in the foreground, so a child is replaced by its root.
    HWND root = GetAncestor(window, GA_ROOT);
    const DWORD start = GetTickCount();
    while (GetForegroundWindow() != root) {
        if (GetTickCount() - start > 3000)
            return false;
        SetForegroundWindow(root);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(5);
    }
    return true;
}

void RunInFront(HWND window, const std::function<void()>& body, int attempts)
{
    HWND root = GetAncestor(window, GA_ROOT);
    for (int attempt = 1;; ++attempt) {
        const bool front = BringToFront(root);
        g_watched = root;
        g_deactivations = 0;
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchActivation, nullptr, GetCurrentThreadId());
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            // Failures on this thread go to results until the scope ends; after that, ADD_FAILURE
            // reaches the test again.
            body();
        }
        if (hook)
            UnhookWindowsHookEx(hook);
        g_watched = nullptr;
        bool failed = false;
        for (int i = 0; i < results.size(); ++i)
            failed = failed || results.GetTestPartResult(i).failed();
        // A body that passed stands, deactivated or not.
        const bool disturbed = !front || !hook || g_deactivations > 0 || GetForegroundWindow() != root;
        // With 4 attempts, a failed and disturbed try 1, 2 or 3 is repeated, and the fourth is
        // reported whatever disturbed it. An undisturbed failure is reported at once.
        if (!failed || !disturbed || attempt >= attempts) {
            if (failed && disturbed)
                ADD_FAILURE() << "another window took the front during each of " << attempts << " tries";
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (result.failed())
                    ADD_FAILURE_AT(result.file_name() ? result.file_name() : "?", result.line_number())
                        << result.message();
            }
            return;
        }
    }
}
