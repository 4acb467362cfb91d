// Elapsed wall-clock time in seconds for tests of waits and timers.
#pragma once

#include <windows.h>

class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart() { QueryPerformanceCounter(&start_); }
    double seconds() const
    {
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(now.QuadPart - start_.QuadPart) / static_cast<double>(frequency.QuadPart);
    }

private:
    LARGE_INTEGER start_;
};

// The waits measure with a clock of 16 ms steps: a wait may end this much before its time as a test
// reads it.
constexpr double TickSlack = 0.035;
