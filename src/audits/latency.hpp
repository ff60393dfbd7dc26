#pragma once
// The latency settings of Windows that the audits read.
#include "platform/registry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zz::audits {

// A REG_SZ value without its terminating NUL; nothing when it cannot be read.
std::optional<std::string> reg_get_string(platform::RegRoot root, std::string_view subkey,
                                          std::string_view value);

// The "SwapEffectUpgradeEnable" entry of a DirectX settings string is exactly "1".
bool flip_upgrade_entry_enabled(std::string_view directx_settings);
// The flip-model upgrade for windowed games is switched on for the current user.
bool windowed_flip_upgrade_enabled();

} // namespace zz::audits
