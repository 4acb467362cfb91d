/*
 * Swaps the network code's sleep and tick calls for functions sharing one counter, which a pause
 * advances without waiting.
 */
#include "tests/common/fakeretryclock.h"

#include "nq/threads.h"

namespace {

ULONGLONG g_now = 0;
std::vector<double> g_pauses;

void FakeSleep(double seconds)
{
    Nq::checkAbort();
    g_pauses.push_back(seconds);
    // Rounded to whole milliseconds: 0.75 s adds 750.
    g_now += ULONGLONG(seconds * 1000 + 0.5);
}

ULONGLONG WINAPI FakeTick()
{
    return g_now;
}

} // namespace

FakeRetryClock::FakeRetryClock()
{
    g_now = 0;
    g_pauses.clear();
    m_scope.calls().sleep = &FakeSleep;
    m_scope.calls().tickCount = &FakeTick;
}

FakeRetryClock::~FakeRetryClock() = default;

const std::vector<double>& FakeRetryClock::Pauses() const
{
    return g_pauses;
}
