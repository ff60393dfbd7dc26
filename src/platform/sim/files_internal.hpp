#pragma once
// Pieces the simulated file services share.
#include <cstdint>

namespace zz::sim {

// The Windows error code a host errno value stands for.
std::uint32_t windows_error_of_errno(int err);

} // namespace zz::sim
