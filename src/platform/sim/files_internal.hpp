#pragma once
// Pieces the simulated file services share.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zz::sim {

// The Windows error code a host errno value stands for.
std::uint32_t windows_error_of_errno(int err);
// A file that carries the read-only attribute (no write permission at all).
bool read_only_file(const std::filesystem::path& path);

} // namespace zz::sim
