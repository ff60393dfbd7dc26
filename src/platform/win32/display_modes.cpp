/*
 * Reads display modes and tests or applies a new one, with a null device name throughout. The two
 * readers and the change function all go through read_mode, which gives nothing when the system
 * has no such mode.
 */
#include "platform/display_modes.hpp"

#include "platform/win32/util.hpp"

namespace zz::platform {
namespace {

static_assert(sizeof(DEVMODEW) == 220);

std::optional<DEVMODEW> read_mode(DWORD index) {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsExW(nullptr, index, &mode, 0)) return std::nullopt;
    return mode;
}

DisplayModeInfo info_of(const DEVMODEW& m) {
    return {m.dmPelsWidth, m.dmPelsHeight, m.dmBitsPerPel, m.dmDisplayFrequency, m.dmDisplayFlags};
}

} // namespace

std::optional<DisplayModeInfo> primary_current_mode() {
    auto mode = read_mode(ENUM_CURRENT_SETTINGS);
    if (!mode) return std::nullopt;
    return info_of(*mode);
}

// Callers count up from 0 until nothing is returned. Starting at 0 matters, because that index
// makes Windows refresh its cached mode list.
std::optional<DisplayModeInfo> primary_mode_at(std::uint32_t index) {
    auto mode = read_mode(index);
    if (!mode) return std::nullopt;
    return info_of(*mode);
}

// An empty result means that the current mode could not be read. Otherwise it holds the
// DISP_CHANGE code, where 0 is success and a refusal is negative.
std::optional<std::int32_t> change_primary_mode(const DisplayModeRequest& request, ModeChange change) {
    auto mode = read_mode(ENUM_CURRENT_SETTINGS);
    if (!mode) return std::nullopt;
    // Only members named in dmFields are applied, so resetting it keeps the rest of the mode just
    // read from being requested again.
    mode->dmFields = DM_DISPLAYFREQUENCY | DM_DISPLAYFLAGS;
    mode->dmDisplayFrequency = request.frequency;
    mode->dmDisplayFlags = request.display_flags;
    // Width and height count only as a pair: 1920 by 0 leaves the resolution out of the request.
    if (request.width != 0 && request.height != 0) {
        mode->dmFields |= DM_PELSWIDTH | DM_PELSHEIGHT;
        mode->dmPelsWidth = request.width;
        mode->dmPelsHeight = request.height;
    }
    if (request.bits_per_pel != 0) {
        mode->dmFields |= DM_BITSPERPEL;
        mode->dmBitsPerPel = request.bits_per_pel;
    }
    // A test changes nothing on screen; the other case switches the mode and stores it in the
    // registry.
    const DWORD flags = change == ModeChange::test ? CDS_TEST : CDS_UPDATEREGISTRY;
    return static_cast<std::int32_t>(ChangeDisplaySettingsExW(nullptr, &*mode, nullptr, flags, nullptr));
}

} // namespace zz::platform
