#pragma once
// The primary display's modes: the one in use, the list it offers, and a change of
// mode that Windows can be asked to test first.
#include <cstdint>
#include <optional>

namespace zz::platform {

inline constexpr std::uint32_t kDisplayFlagInterlaced = 0x2; // DM_INTERLACED

struct DisplayModeInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pel = 0; // 0: the mode reports no colour depth
    std::uint32_t frequency = 0;    // Hz; 0 and 1 stand for the hardware's default rate
    std::uint32_t display_flags = 0;
};

// EnumDisplaySettingsExW for the primary display (no device name) with
// ENUM_CURRENT_SETTINGS; nothing when it fails.
std::optional<DisplayModeInfo> primary_current_mode();
// The same with the mode index; nothing once the index runs past the last mode.
std::optional<DisplayModeInfo> primary_mode_at(std::uint32_t index);

// What a change sets on the current mode: the frequency and the display flags
// always, the size and the colour depth only when not 0.
struct DisplayModeRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits_per_pel = 0;
    std::uint32_t frequency = 0;
    std::uint32_t display_flags = 0;
};
enum class ModeChange { test, apply }; // CDS_TEST; CDS_UPDATEREGISTRY

// Reads the current mode again, sets the requested fields and calls
// ChangeDisplaySettingsExW for the primary display: its result code
// (0 DISP_CHANGE_SUCCESSFUL), or nothing when the current mode cannot be read.
std::optional<std::int32_t> change_primary_mode(const DisplayModeRequest& request, ModeChange change);

} // namespace zz::platform
