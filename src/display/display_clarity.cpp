#include "display/display_clarity.hpp"

namespace zz::display {

void restore_saved_gamma_ramps() {
    // No ramp store exists until display clarity changes a monitor.
}

} // namespace zz::display
