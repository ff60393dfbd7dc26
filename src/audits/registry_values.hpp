#pragma once
// The registry readers the audits and the optimiser share, and the user's DirectX
// preferences: the per-program GPU choice and the windowed flip-model switch, rewritten
// in one place.
#include "core/result.hpp"
#include "platform/registry.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zz::audits {

inline constexpr const char* kGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr const char* kDirectXGlobalSettings = "DirectXUserGlobalSettings";

// A REG_SZ value without its terminating NUL, read whole: nothing when the key or
// the value does not exist, the Windows error code when it exists but cannot be
// read (another type, no access).
std::expected<std::optional<std::string>, std::uint32_t>
reg_get_string(platform::RegRoot root, std::string_view subkey, std::string_view value);
// Whether a REG_DWORD value was read, and its value (0 when not read).
std::pair<bool, std::uint32_t> reg_query_dword(platform::RegRoot root, std::string_view subkey,
                                               std::string_view value);

// Sets key=value in a ';'-separated settings string: every entry of that key (ASCII
// case ignored) is replaced, or the entry appended; entries trimmed, empty ones
// dropped, a ';' after the last.
std::string set_list_value(std::string_view text, std::string_view key, std::string_view value);

// The "SwapEffectUpgradeEnable" entry of a DirectX settings string is exactly "1".
bool flip_upgrade_entry_enabled(std::string_view directx_settings);
// The flip-model upgrade for windowed games is switched on for the current user.
bool windowed_flip_upgrade_enabled();
// Switches it; the new state, or "RegCreateKeyExW fehlgeschlagen: WIN32_ERROR(5)" and
// the like. A value that exists but cannot be read is left as it is.
Result<bool> set_windowed_flip_upgrade(bool on);

// Where a read-modify-write of a DirectX preference value stopped.
struct DirectXPreferenceError {
    enum class Step { read, create, write } step = Step::read;
    std::uint32_t code = 0;
};
// Sets key=value in the named REG_SZ value of the user's DirectX preferences (a
// missing value counts as empty) and writes it back, creating the key with the given
// access; serialised against every other such rewrite in this program. The text written.
std::expected<std::string, DirectXPreferenceError> rewrite_directx_preference(std::string_view value_name,
                                                                              std::string_view key,
                                                                              std::string_view value,
                                                                              std::uint32_t access);

} // namespace zz::audits
