#pragma once
// Display clarity: the monitors' original gamma ramps and putting them back.

namespace zz::display {

// Writes the monitors' original gamma ramps back from their store; failures are
// ignored. The crash replay calls it. Display clarity is not built yet, so nothing
// here ever changes a ramp and there is nothing to put back: it does nothing.
void restore_saved_gamma_ramps();

} // namespace zz::display
