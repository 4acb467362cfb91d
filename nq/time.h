// Time conversions. Durations and time-outs are doubles in seconds; a negative time-out means no limit.
#pragma once

#include <cstdint>

namespace Nq {

// Milliseconds for a wait: floor(seconds × 1000 + 0.5); a negative value (or NaN) gives INFINITE
// (0xFFFFFFFF), and values beyond 0xFFFFFFFE ms give 0xFFFFFFFE, the longest finite wait.
uint32_t secondsToMs(double seconds);

} // namespace Nq
