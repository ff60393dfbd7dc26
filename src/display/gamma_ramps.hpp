#pragma once
// The monitors, their hardware gamma ramps, and the stores that let a crashed run's
// ramps be put back: the originals, and the ramps this program last wrote.
#include "core/json.hpp"
#include "platform/display.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::display {

using GammaRamp = platform::GammaRampValues;

struct MonitorInfo {
    std::string device_name;
    std::string friendly_label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_primary = false;
    bool lut_supported = false;

    bool operator==(const MonitorInfo&) const = default;
};

// Entry i of every channel is i × 256.
GammaRamp identity_ramp();

// A ramp that can stand for a monitor's own: every channel never decreases and spans
// at least 4,096. An all-zero, constant or inverted ramp cannot.
bool is_usable_ramp(const GammaRamp& ramp);

// The attached monitors, primary first, numbered in enumeration order.
std::vector<MonitorInfo> list_monitors();
std::optional<GammaRamp> read_device_gamma_ramp(std::string_view device_name);
bool set_device_gamma_ramp(std::string_view device_name, const GammaRamp& ramp);

// Writes the member "monitors" into the object being built.
void serialize_monitor_list(Json& object, const std::vector<MonitorInfo>& monitors);
// A monitor's label ("Display 1 · Primär (2560×1440)") in English: "Display 1 · primary (2560×1440)".
std::string monitor_label_en(std::string_view label);

// A store of the display tools in the user data folder, which is created first
// (a failure to do so is ignored).
std::filesystem::path display_store_path(const char* file_name);
std::filesystem::path original_gamma_ramps_path();
std::filesystem::path applied_gamma_ramps_path();
std::filesystem::path legacy_gamma_ramp_path();

using RampMap = std::map<std::string, GammaRamp>;
// A compact object of device name → 768 integers. Parsing refuses anything else
// (trailing text, an integer out of 0..65535); members of another length are skipped.
std::string serialize_ramp_store(const RampMap& ramps);
std::optional<RampMap> parse_ramp_store(std::string_view text);

// The crash recovery: writes each usable stored original back; when none could be
// written, the legacy single ramp (when usable) to every monitor. Reports nothing.
void restore_saved_gamma_ramps();

} // namespace zz::display
