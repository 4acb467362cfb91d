// A clock of the network code (Nq::netSystemCalls) that moves only by the pauses the code takes; the
// pauses end at once and are recorded. Retry windows (Nq::fileHttp's ten seconds) pass without waiting.
// One at a time, on the thread that uses the network code.
//
//     FakeRetryClock clock;
//     EXPECT_THROW(Nq::openFileOrUrl(missingUrl), Nq::file_not_found);
//     clock.Pauses()   // 0.5, 0.75, ...
#pragma once

#include <vector>

#include "nq/net/netsystem.h"

class FakeRetryClock {
public:
    FakeRetryClock();
    ~FakeRetryClock();
    FakeRetryClock(const FakeRetryClock&) = delete;
    FakeRetryClock& operator=(const FakeRetryClock&) = delete;

    // The pauses taken so far, in seconds.
    const std::vector<double>& Pauses() const;

private:
    Nq::netSystemScope m_scope;
};
