// Native stand-in for nq/threads.h: no thread ever has an aborter here.
#pragma once

namespace Nq {

inline void checkAbort() {}

} // namespace Nq
