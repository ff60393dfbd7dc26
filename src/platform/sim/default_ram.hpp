#pragma once
#include "platform/sim/machine.hpp"

namespace zz::sim {
// The default PC's memory as PowerShell reports it (modules, memory compression)
// and the large files of its installed games.
void add_default_ram(Machine& m);
} // namespace zz::sim
