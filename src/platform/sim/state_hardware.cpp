/*
 * Turns a LUID's two halves into fixed-width text, high first.
 */
#include "platform/sim/state_hardware.hpp"

#include <cstdio>

namespace zz::sim {

std::string luid_text(std::int32_t high, std::uint32_t low) {
    char buf[32];
    // The cast makes a high of -1 print as 0xFFFFFFFF.
    std::snprintf(buf, sizeof(buf), "0x%08X_0x%08X", static_cast<std::uint32_t>(high), low);
    return buf;
}

} // namespace zz::sim
