/*
 * Reads and writes hardware gamma ramps, lists the monitors, and turns ramp maps into store text
 * and back. A ramp is one flat array of 768 values, three channels of 256 each, and every function
 * here relies on that layout. Stored text passes a value check, a length check and, before
 * restore_saved_gamma_ramps writes it to a screen, is_usable_ramp. Nothing is cached, so each call
 * asks the platform layer or the disk again.
 */
#include "display/gamma_ramps.hpp"

#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zz::display {
namespace {

// 768 integers 0..65535, or nothing.
std::optional<std::vector<std::uint16_t>> ramp_values(const Json& array) {
    // The length is not checked here but in as_ramp, so parse_ramp_store can refuse a store with a
    // bad value yet merely skip a member of the wrong length.
    if (!array.is_array()) return std::nullopt;
    std::vector<std::uint16_t> out;
    out.reserve(array.size());
    for (const auto& v : array) {
        if (!v.is_number_integer()) return std::nullopt;
        // Unsigned numbers are compared as 64-bit unsigned, so a huge one cannot turn negative
        // before the range check: 65535 passes, 65536 is refused.
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > 65535) return std::nullopt;
        } else if (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 65535) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint16_t>(v.get<std::int64_t>()));
    }
    return out;
}

std::optional<GammaRamp> as_ramp(const std::vector<std::uint16_t>& values) {
    if (values.size() != 768) return std::nullopt;
    GammaRamp r{};
    std::ranges::copy(values, r.begin());
    return r;
}

} // namespace

// The last entry of each channel is 255 × 256 = 65280, which fits 16 bits.
GammaRamp identity_ramp() {
    GammaRamp r{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 256; ++i)
            r[c * 256 + i] = static_cast<std::uint16_t>(i * 256);
    return r;
}

bool is_usable_ramp(const GammaRamp& ramp) {
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* ch = ramp.data() + c * 256;
        for (std::size_t i = 1; i < 256; ++i)
            if (ch[i] < ch[i - 1]) return false;
        // The loop above has shown that the channel never falls, so last minus first is its whole
        // span. The identity ramp spans 65280 and passes; a flat channel spans 0 and fails.
        if (ch[255] - ch[0] < 4096) return false;
    }
    return true;
}

std::optional<GammaRamp> read_device_gamma_ramp(std::string_view device_name) {
    return platform::device_gamma_ramp(device_name);
}

bool set_device_gamma_ramp(std::string_view device_name, const GammaRamp& ramp) {
    return platform::write_device_gamma_ramp(device_name, ramp);
}

std::vector<MonitorInfo> list_monitors() {
    std::vector<MonitorInfo> out;
    std::uint32_t number = 0;
    for (std::uint32_t index = 0;; ++index) {
        const auto device = platform::enum_display_device(index);
        if (!device) break;
        if (!(device->state_flags & platform::kDisplayDeviceAttachedToDesktop) || device->device_name.empty())
            continue;
        // Counts only attached, named devices, while index runs over all of them: with device 1
        // detached, devices 0 and 2 become "Display 1" and "Display 2".
        ++number;
        MonitorInfo m;
        m.device_name = device->device_name;
        // Without a current mode the size stays 0 × 0 and the label leaves it out.
        if (const auto mode = platform::current_display_mode(m.device_name)) {
            m.width = mode->width;
            m.height = mode->height;
        }
        // Support is probed by reading the ramp once; nothing is written.
        m.lut_supported = read_device_gamma_ramp(m.device_name).has_value();
        m.is_primary = (device->state_flags & platform::kDisplayDevicePrimaryDevice) != 0;
        m.friendly_label = fmt::format("Display {}", number);
        if (m.is_primary) m.friendly_label += " · Primär";
        if (m.width != 0 && m.height != 0) m.friendly_label += fmt::format(" ({}×{})", m.width, m.height);
        out.push_back(std::move(m));
    }
    // Runs after the labels are made, so the numbers stay: if the second monitor is primary, the
    // list opens with "Display 2". The stable form keeps the others in enumeration order.
    std::ranges::stable_partition(out, &MonitorInfo::is_primary);
    return out;
}

// The marker must match the one list_monitors appends, byte for byte; a label without it comes
// back unchanged.
std::string monitor_label_en(std::string_view label) {
    std::string out(label);
    constexpr std::string_view primary = " · Primär";
    if (const auto at = out.find(primary); at != std::string::npos)
        out.replace(at, primary.size(), " · primary");
    return out;
}

void serialize_monitor_list(Json& object, const std::vector<MonitorInfo>& monitors) {
    Json list = Json::array();
    for (const auto& m : monitors) {
        Json j = Json::object();
        j["device_name"] = m.device_name;
        j["friendly_label"] = m.friendly_label;
        j["friendly_label_en"] = monitor_label_en(m.friendly_label);
        j["is_primary"] = m.is_primary;
        j["width"] = m.width;
        j["height"] = m.height;
        j["lut_supported"] = m.lut_supported;
        list.push_back(std::move(j));
    }
    object["monitors"] = std::move(list);
}

std::filesystem::path display_store_path(const char* file_name) {
    auto dir = shell::user_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir / file_name;
}

std::filesystem::path original_gamma_ramps_path() { return display_store_path("original_gamma_ramps_v2.json"); }
std::filesystem::path applied_gamma_ramps_path() { return display_store_path("applied_gamma_ramps.json"); }
std::filesystem::path legacy_gamma_ramp_path() { return display_store_path("original_gamma_ramp.json"); }

std::string serialize_ramp_store(const RampMap& ramps) {
    Json j = Json::object();
    for (const auto& [name, ramp] : ramps)
        j[name] = Json(std::vector<std::uint16_t>(ramp.begin(), ramp.end()));
    return json::dump_compact(j);
}

std::optional<RampMap> parse_ramp_store(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    RampMap out;
    for (const auto& [name, value] : parsed->items()) {
        const auto values = ramp_values(value);
        // One bad value anywhere refuses the whole store, not just its member.
        if (!values) return std::nullopt;
        if (auto ramp = as_ramp(*values)) out[name] = *ramp;
    }
    return out;
}

void restore_saved_gamma_ramps() {
    bool any_written = false;
    if (const auto text = files::read_file(original_gamma_ramps_path()))
        if (const auto store = parse_ramp_store(*text))
            for (const auto& [name, ramp] : *store)
                // A ramp nobody could see by (all zero, inverted) is never put on a screen.
                if (is_usable_ramp(ramp) && set_device_gamma_ramp(name, ramp)) any_written = true;
    // A single successful write is enough to skip the legacy ramp, which would otherwise overwrite
    // the monitor's own original with a shared one.
    if (any_written) return;

    const auto legacy = files::read_file(legacy_gamma_ramp_path());
    if (!legacy) return;
    const auto parsed = json::parse_strict(*legacy);
    if (!parsed) return;
    // The legacy file holds one bare array without a device name, hence the write to every listed
    // monitor below.
    const auto values = ramp_values(*parsed);
    if (!values) return;
    const auto ramp = as_ramp(*values);
    if (!ramp || !is_usable_ramp(*ramp)) return;
    for (const auto& m : list_monitors())
        (void)set_device_gamma_ramp(m.device_name, *ramp);
}

} // namespace zz::display
