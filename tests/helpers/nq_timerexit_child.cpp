// Child program of the timer-service tests: exits with a timer and a wait registration still live.
// Exit code 0 when the service shut down at exit, an older registration released after that did nothing
// and a registration made after it was refused; 3 when main returned but the end was not reached.
#include <windows.h>

#include <atomic>
#include <memory>

#include "nq/timerservice.h"

namespace {

std::atomic<int> g_ticks{0};

// Built before the timer service and so destroyed after it.
struct lateHolder {
    std::shared_ptr<Nq::onLeaving> timer;
    std::shared_ptr<Nq::onLeaving> condition;
    ~lateHolder()
    {
        timer.reset();
        condition.reset();
        std::shared_ptr<Nq::onLeaving> late = Nq::addTimer(0.01, [] { ExitProcess(4); });
        ExitProcess(late ? 5 : 0);
    }
};
__attribute__((init_priority(101))) lateHolder g_late;

} // namespace

int main()
{
    g_late.timer = Nq::addTimer(0.01, [] { ++g_ticks; });
    // Signalled for good: the thread calls back on every pass until it is stopped.
    Nq::waitable signalled;
    signalled.signal();
    g_late.condition = signalled.onSignalled([] {});
    while (g_ticks < 3)
        Sleep(5);
    return 3;
}
