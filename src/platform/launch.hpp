#pragma once
// Starting a program that outlives this one (an installer that replaces it).
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::platform {

// Starts program (absolute path, never searched) with args, inheriting nothing,
// and returns its process id without waiting for it.
Result<std::uint32_t> start_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args);

// The user's own temporary folder (%TEMP%).
Result<std::filesystem::path> user_temp_directory();

} // namespace zz::platform
