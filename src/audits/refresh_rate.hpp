#pragma once
// The primary display's refresh rate: the one in use, the highest it offers at its
// resolution, and the switch to that highest rate, with the mode it replaced kept in
// the state folder so that it can be put back.
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zz::audits {

struct DisplayRefreshInfo {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t current_hz = 60; // raised to 30 below 31
    std::uint32_t max_hz = 60;
    bool mode_read = false;        // false: the four values above are the fall-back
    std::uint32_t reported_hz = 0; // the frequency as the current mode reports it
    std::uint32_t bits_per_pel = 0;
    std::uint32_t display_flags = 0;
    // 0 and 1 stand for the hardware's default rate: the real rate is not known.
    bool hardware_default_rate() const { return mode_read && reported_hz <= 1; }
};

inline constexpr std::uint32_t kModeIndexLimit = 2048;
inline constexpr std::uint32_t kHighestCountedHz = 1000;
inline constexpr const char* kRefreshBackupFileName = "monitor_refresh_backup.json";
inline constexpr const char* kModeUnreadable = "Aktuelle Display-Einstellungen konnten nicht gelesen werden.";

// Never fails.
DisplayRefreshInfo display_refresh_info();

// The mode a switch replaced.
struct SavedDisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pel = 0;
    std::uint32_t frequency = 0;
    std::uint32_t display_flags = 0;
    std::string saved_at;
};
// The kept mode; nothing when none is kept, an error when the file cannot be read.
Result<std::optional<SavedDisplayMode>> load_saved_display_mode();

// The rate in force after the call and the highest rate.
using RefreshRates = std::array<std::uint32_t, 2>;
// Tests the highest mode with CDS_TEST, keeps the mode in use, then switches.
Result<RefreshRates> fix_max_monitor_refresh_rate();
// Puts the kept mode back (tested first) and forgets it.
Result<RefreshRates> restore_monitor_refresh_rate();

} // namespace zz::audits
