#pragma once
#include "core/state_registry.hpp"

namespace zz::optimizer {

// Puts back what the program changed for the time being and marks the journal as
// cleanly shut down, so the watchdog ends without replaying it. Every step
// swallows its own failure.
void graceful_shutdown(const StateRegistry& states);

} // namespace zz::optimizer
