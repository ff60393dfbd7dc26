#pragma once
// The per-user Run value of the autostart: written as REG_SZ and deleted.
#include <cstdint>
#include <expected>
#include <string_view>

namespace zz::platform {

struct RunValueWriteError {
    bool key_failed = false; // RegCreateKeyExW, else RegSetValueExW
    std::uint32_t code = 0;
};

// Through the registry writes: creates the key under HKEY_CURRENT_USER when missing
// (non-volatile, KEY_SET_VALUE)
// and sets the value to the text as REG_SZ with its terminating zero.
std::expected<void, RunValueWriteError>
autostart_write_run_value(std::string_view subkey, std::string_view value, std::string_view text);
// Opens (or creates) the key under HKEY_CURRENT_USER with KEY_SET_VALUE and deletes the value;
// the Windows error code when either step fails.
std::expected<void, std::uint32_t> autostart_delete_run_value(std::string_view subkey,
                                                              std::string_view value);

} // namespace zz::platform
