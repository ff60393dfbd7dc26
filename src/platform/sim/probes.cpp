/*
 * Feeds the display, power, storage and graphics probes from one ProbeState kept as JSON inside
 * the simulated machine. probe_state returns a copy of it, and update_probe_state reads, edits and
 * writes it back within a single machine update. The platform functions further down answer from
 * such copies, and change_primary_mode is the one that writes. Where a planned fault is taken
 * first, it looks to the caller like a failed system call.
 */
#include "platform/display_modes.hpp"
#include "platform/graphics_probe.hpp"
#include "platform/power_supply.hpp"
#include "platform/storage.hpp"

#include "platform/sim/machine.hpp"
#include "platform/sim/state_probes.hpp"

#include <cctype>
#include <string>

namespace zz::sim {
namespace {

constexpr const char* kSection = "probes";

// A machine without the section yields a default ProbeState, so the probes have an answer before
// anything was stored.
ProbeState read_state(const Machine& m) {
    ProbeState s;
    if (auto it = m.extra.find(kSection); it != m.extra.end()) from_json(*it, s);
    return s;
}

// The inventory script as the health report runs it (the report's tests hold the
// two texts equal).
constexpr const char* kInventoryScript = R"ps(
Get-CimInstance Win32_PhysicalMemory | ForEach-Object { "RAM|$($_.DeviceLocator)|$($_.BankLabel)|$($_.SMBIOSMemoryType)" }
Get-PnpDevice -Class Display -PresentOnly -ErrorAction SilentlyContinue | Where-Object { $_.InstanceId -like 'PCI\*' } | ForEach-Object {
  $cur = Get-PnpDeviceProperty -InstanceId $_.InstanceId -KeyName 'DEVPKEY_PciDevice_CurrentLinkWidth' -ErrorAction SilentlyContinue
  $max = Get-PnpDeviceProperty -InstanceId $_.InstanceId -KeyName 'DEVPKEY_PciDevice_MaxLinkWidth' -ErrorAction SilentlyContinue
  "PCI|$($_.InstanceId)|$($cur.Data)|$($max.Data)"
})ps";

} // namespace

ProbeState probe_state() {
    ProbeState s;
    inspect([&](const Machine& m) { s = read_state(m); });
    return s;
}

// f starts from the stored state, so the fields it leaves alone survive. The section is written
// even when f changes nothing.
void update_probe_state(const std::function<void(ProbeState&)>& f) {
    update([&](Machine& m) {
        auto s = read_state(m);
        f(s);
        m.extra[kSection] = s;
    });
}

// Overwrites the whole probe section but appends the tool, so a second call on the same machine
// would add the tool twice.
void add_default_probes(Machine& m) {
    ProbeState s;
    // The four 2560x1440 modes and the 1920x1080 one after them take indexes 0 to 4 in
    // primary_mode_at.
    for (std::uint32_t hz : {60u, 100u, 120u, 144u})
        s.display.modes.push_back({2560, 1440, 32, hz, 0});
    s.display.modes.push_back({1920, 1080, 32, 240, 0});
    s.seek_penalty = {{"C", false}, {"D", true}};
    // The order matters, because probe_compute_hardware takes the first adapter that fits, here
    // the first entry. The last one has flag 2 set, which is enough for it to be passed over.
    s.compute.adapters = {{"NVIDIA GeForce RTX 4070", 0x10DE, 0, true, true, 0x66},
                          {"AMD Radeon(TM) Graphics", 0x1002, 0, true, true, 0x66},
                          {"Microsoft Basic Render Driver", 0x1414, 2, true, false, 0x62}};
    s.compute.primary_output_luid_low = 0xD2F5;
    m.extra[kSection] = s;
    Tool inventory;
    inventory.program = "powershell.exe";
    inventory.args = {"-NoProfile", "-NonInteractive", "-Command", kInventoryScript};
    inventory.match_args = true;
    // Follows the script's two line formats: RAM lines end in the memory type, and the PCI line
    // ends in the current and the maximum link width, both 16 here.
    inventory.stdout_text = "RAM|DIMM_A2|BANK 0|34\r\nRAM|DIMM_B2|BANK 2|34\r\n"
                            "PCI|PCI\\VEN_10DE&DEV_2786&SUBSYS_40C61458&REV_A1\\4&ABC&0&0008|16|16\r\n";
    m.tools.push_back(inventory);
}

} // namespace zz::sim

namespace zz::platform {
namespace {

DisplayModeInfo info_of(const sim::SimDisplayMode& m) {
    return {m.width, m.height, m.bits_per_pel, m.frequency, m.display_flags};
}

} // namespace

std::optional<DisplayModeInfo> primary_current_mode() {
    if (sim::take_fault("EnumDisplaySettingsExW")) return std::nullopt;
    const auto s = sim::probe_state().display;
    if (!s.current_readable) return std::nullopt;
    return info_of(s.current);
}

std::optional<DisplayModeInfo> primary_mode_at(std::uint32_t index) {
    const auto s = sim::probe_state().display;
    // Callers can count up from 0 until nothing comes back. With the five default modes, index 5
    // ends the list.
    if (index >= s.modes.size()) return std::nullopt;
    return info_of(s.modes[index]);
}

std::optional<std::int32_t> change_primary_mode(const DisplayModeRequest& request, ModeChange change) {
    if (sim::take_fault("EnumDisplaySettingsExW")) return std::nullopt;
    std::optional<std::int32_t> out;
    sim::update_probe_state([&](sim::ProbeState& s) {
        auto& d = s.display;
        // Leaves out empty, so the caller sees that the current mode could not be read and gets no
        // change result.
        if (!d.current_readable) return;
        // The request is laid over the current mode. A zero colour depth keeps the current one,
        // and the size is replaced only if width and height are both given, but frequency and
        // flags are taken as they are, even when 0.
        auto mode = d.current;
        mode.frequency = request.frequency;
        mode.display_flags = request.display_flags;
        if (request.width != 0 && request.height != 0) mode.width = request.width, mode.height = request.height;
        if (request.bits_per_pel != 0) mode.bits_per_pel = request.bits_per_pel;
        const bool test = change == ModeChange::test;
        // Logged whatever the result will be. A test of 1920x1080 at 32 bits and 240 Hz with no
        // flags gives "test 1920x1080x32@240/0".
        d.changes.push_back(std::string(test ? "test " : "apply ") + std::to_string(mode.width) + "x" +
                            std::to_string(mode.height) + "x" + std::to_string(mode.bits_per_pel) + "@" +
                            std::to_string(mode.frequency) + "/" + std::to_string(mode.display_flags));
        out = test ? d.test_result : d.apply_result;
        // A test leaves the current mode alone, and so does an apply whose planned result is not
        // 0.
        if (!test && *out == 0) d.current = mode;
    });
    return out;
}

std::optional<PowerStatusRaw> system_power_status() {
    if (sim::take_fault("GetSystemPowerStatus")) return std::nullopt;
    const auto p = sim::probe_state().power;
    if (!p.readable) return std::nullopt;
    return PowerStatusRaw{p.ac_line_status, p.battery_flag};
}

std::optional<bool> drive_incurs_seek_penalty(char drive_letter) {
    const auto s = sim::probe_state();
    // The table is keyed by upper-case letters, so 'c' finds "C". The cast to unsigned char is
    // needed because toupper is undefined for negative values. A letter without an entry gives no
    // answer, which differs from false.
    const std::string key(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive_letter))));
    if (auto it = s.seek_penalty.find(key); it != s.seek_penalty.end()) return it->second;
    return std::nullopt;
}

ComputeProbeRaw probe_compute_hardware() {
    const auto c = sim::probe_state().compute;
    ComputeProbeRaw out;
    out.directml_loaded = c.directml_installed;
    out.directml_exports_create = c.directml_installed && c.directml_exports_create;
    // The two DirectML flags set above are still reported when the factory fails; the adapter
    // fields keep their defaults.
    if (c.factory_fails) return out;
    out.factory_created = true;
    for (const auto& a : c.adapters) {
        if (a.vendor_id == kMicrosoftBasicRenderVendor || (a.flags & 2) != 0) continue;
        if (!a.feature_level_12_0) continue;
        out.device_created = true;
        out.adapter_description = a.description;
        out.native_fp16 = a.native_fp16;
        // A shader model of 0 leaves the default of the result in place.
        if (a.shader_model != 0) out.shader_model = a.shader_model;
        out.directml_device_created = out.directml_exports_create && !c.directml_device_fails;
        // The first adapter that fits ends the search, even if a later one has more to offer, such
        // as native fp16.
        break;
    }
    return out;
}

Result<std::optional<AdapterLuid>> primary_output_adapter() {
    const auto c = sim::probe_state().compute;
    if (c.output_factory_fails) return fail("CreateDXGIFactory1: 0x887A0004");
    // A low part of 0 means there is no primary output. That is a success with an empty value,
    // kept apart from the failure above.
    if (c.primary_output_luid_low == 0) return std::optional<AdapterLuid>{};
    return std::optional<AdapterLuid>{AdapterLuid{0, c.primary_output_luid_low}};
}

} // namespace zz::platform
