#pragma once
// Random bytes from the operating system's cryptographic generator.
#include "core/result.hpp"

#include <cstddef>
#include <span>

namespace zz::platform {

Result<void> fill_random(std::span<std::byte> out);

} // namespace zz::platform
