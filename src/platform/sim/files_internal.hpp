#pragma once
// Pieces the simulated file services share.
#include <cstdint>
#include <string_view>

namespace zz::sim {

// The Windows error code a host errno value stands for.
std::uint32_t windows_error_of_errno(int err);
// Takes one use of the fault switch of operation; its code when it fires, else 0.
std::uint32_t fault_now(std::string_view operation);

} // namespace zz::sim
