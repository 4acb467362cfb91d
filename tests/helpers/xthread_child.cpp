// Child program of the worker-thread tests: the paths that end the process.
//   wait-many <n>     runs n detached threads of different lengths and waits for all of them;
//                     exit code: how many had ended when the wait returned.
//   run-after-wait    starts a detached thread once the wait for them has begun (exit code 0 from it).
//   wait-timeout      waits 300 ms for a detached thread that never ends (exit code -1 from the wait).
//   throw             a detached callable throws; exit code 3 once the wait has seen it end.
// Any other command line: exit code 2.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "xtoolkit/xthread.h"

namespace {

std::atomic<int> g_ended{0};

int WaitMany(int n)
{
    for (int i = 0; i < n; ++i) {
        XThread::RunDetached([i](XEvent&) {
            Sleep(50 + (i % 7) * 40);
            ++g_ended;
        });
    }
    XThread::WaitAllDetached(60000);
    return g_ended;
}

int Run(int argc, wchar_t** argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"wait-many" && argc > 2)
        return WaitMany(_wtoi(argv[2]));
    if (command == L"run-after-wait") {
        XThread::WaitAllDetached(1000);
        XThread::RunDetached([](XEvent&) { ExitProcess(9); });
        return 5;
    }
    if (command == L"wait-timeout") {
        XThread::RunDetached([](XEvent&) {
            for (;;)
                Sleep(50);
        });
        XThread::WaitAllDetached(300);
        return 5;
    }
    if (command == L"throw") {
        XThread::RunDetached([](XEvent&) { throw std::runtime_error("dropped"); });
        XThread::WaitAllDetached(30000);
        return 3;
    }
    return 2;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 2;
    const int result = Run(argc, argv);
    LocalFree(argv);
    return result;
}
