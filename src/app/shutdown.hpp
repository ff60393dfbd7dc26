#pragma once
#include "core/state_registry.hpp"

#include <chrono>

namespace zz::shell {

// How long the shutdown waits for each worker to end, and for the pool commands
// still running, before it goes on without them.
inline constexpr std::chrono::milliseconds kWorkerStopWait{3000};

// Stops every worker that could still change something, then puts back what the
// program changed for the time being and marks the journal as cleanly shut down
// when all of it came back, so the watchdog ends without replaying it. What could
// not be put back, or a worker that did not end in time, stays named in the
// journal's last event for the watchdog and the next start. No step's failure
// stops the others.
void graceful_shutdown(const StateRegistry& states, std::chrono::milliseconds stop_wait = kWorkerStopWait);

} // namespace zz::shell
