#pragma once
#include "platform/sim/machine.hpp"

namespace zz::sim {
// The default PC's device tree as the registry's enumeration keys hold it: the RTX
// card with its HD-audio and USB-C functions, the chipset's USB host controller, a
// root hub, a gaming mouse and a USB headset.
void add_default_input_devices(Machine& m);
} // namespace zz::sim
