#pragma once
// Starting the program anew (elevated, or as it is) and ending this copy cleanly.
// The single instance is handed over: this copy releases its mutex before the new
// one can look for it, so the user always ends up with one running program.
#include "core/result.hpp"

#include <functional>

namespace zz::shell {

struct ShutdownFlag;

// Releases the single instance, runs start, and on success sets the flag, runs the
// clean shutdown and asks the event loop to exit with 0. A failed start takes the
// instance back and leaves everything running.
Result<void> hand_over_and_exit(ShutdownFlag& flag, const std::function<Result<void>()>& start);

// Command relaunch_as_admin: the own executable through the elevation prompt, with
// no arguments.
Result<void> relaunch_as_admin(ShutdownFlag& flag);

// The process plug-in's restart: the own executable with this start's arguments.
Result<void> restart_program(ShutdownFlag& flag);

} // namespace zz::shell
