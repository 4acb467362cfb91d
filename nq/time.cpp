#include "nq/time.h"

#include <cmath>

namespace Nq {

uint32_t secondsToMs(double seconds)
{
    if (!(seconds >= 0))
        return 0xFFFFFFFFu;
    const double ms = std::floor(seconds * 1000 + 0.5);
    return ms < 4294967294.0 ? uint32_t(ms) : 0xFFFFFFFEu;
}

} // namespace Nq
