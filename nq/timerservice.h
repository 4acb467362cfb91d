// The module's timer-and-wait service: one background thread, the "timer thread", calls periodic timers
// (addTimer) and the callbacks of waitables it finds signalled (waitable::onSignalled, nq/waitables.h).
//
// Each registration returns a handle; when its last holder lets go, the registration is removed. The
// thread starts with the first registration, ends on its own about a second after the last one is gone,
// and is stopped when the module unloads; from then on nothing is registered (the handle is empty and
// the callback is never called) and releasing an older handle does nothing. The thread keeps the module
// loaded while it runs, so a DLL freed with a timer thread still running goes when that thread ends.
//
// Callbacks run on the timer thread, one at a time; what they throw is dropped. With callUnderLock a
// callback runs under the service's lock: a removal that has returned then excludes later calls, and the
// callback may register and release (its own handle too) but must not wait for anything that needs the
// lock. Without it, a callback may run once more after its removal has returned.
#pragma once

#include <functional>
#include <memory>

#include "nq/waitables.h"

namespace Nq {

// Calls callback every interval seconds, the first time one interval after registration. Ticks missed
// while the thread was held up are caught up with at most two calls, the rest skipped. An interval that
// is not above 0 or an empty callback throw Nq::invalid_input.
std::shared_ptr<onLeaving> addTimer(double interval, std::function<void()> callback, bool callUnderLock = false);

} // namespace Nq
