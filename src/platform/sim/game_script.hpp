#pragma once
// The machine's game script (state_script.hpp); the process reads of the simulated
// machine call play_game_script first, so a game starts and ends on time for whoever
// watches.
#include "platform/sim/machine.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zz::sim {

// The script's clock: the held time, or the wall clock in milliseconds since 1970.
std::uint64_t script_clock_ms(const Machine& m);

// Applies every event due at now_ms, in the order they fell due; a repeating event
// is applied once and then waits for its next turn after now_ms. True when an event
// was due.
bool apply_due_script_events(Machine& m, std::uint64_t now_ms);

// The machine's game, cs2.exe, ended now and started again on a loop: 20 s from now,
// for 60 s, then 30 s away. run names the `./x run` that plays it.
ScriptState demo_game_script(std::uint64_t now_ms, std::string run);

} // namespace zz::sim
