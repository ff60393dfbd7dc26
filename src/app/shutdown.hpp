#pragma once
#include "core/state_registry.hpp"

namespace zz::shell {

// Puts back what the program changed for the time being and marks the journal as
// cleanly shut down when all of it came back, so the watchdog ends without
// replaying it; what could not be put back stays in the journal for the watchdog
// and the next start. No step's failure stops the others.
void graceful_shutdown(const StateRegistry& states);

} // namespace zz::shell
