#pragma once
#include <cstdint>

namespace zz::platform {

// The system beep (Beep); blocks for its length. False when the system refused it.
bool beep(std::uint32_t frequency_hz, std::uint32_t duration_ms);

} // namespace zz::platform
