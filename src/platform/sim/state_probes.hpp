#pragma once
// The simulated machine's display modes, power supply, disks and compute probes, as
// the health report, the refresh-rate fix and the AI probe read them. Kept in the
// machine's "probes" section; a machine without one has the defaults below.
#include "core/json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zz::sim {

struct SimDisplayMode {
    std::uint32_t width = 2560;
    std::uint32_t height = 1440;
    std::uint32_t bits_per_pel = 32;
    std::uint32_t frequency = 60;
    std::uint32_t display_flags = 0;
};

struct DisplayModesState {
    bool current_readable = true;
    SimDisplayMode current;
    std::vector<SimDisplayMode> modes; // what the enumeration lists, by index
    std::int32_t test_result = 0;      // what CDS_TEST answers
    std::int32_t apply_result = 0;     // what CDS_UPDATEREGISTRY answers
    std::vector<std::string> changes;  // every change asked for: "test 2560x1440x32@144/0"
};

struct PowerSupplyState {
    bool readable = true;
    std::uint8_t ac_line_status = 1;
    std::uint8_t battery_flag = 128;
};

struct ComputeAdapter {
    std::string description;
    std::uint32_t vendor_id = 0;
    std::uint32_t flags = 0;
    bool feature_level_12_0 = true;
    bool native_fp16 = true;
    std::uint32_t shader_model = 0x66; // 0: the query fails
};

struct ComputeState {
    bool directml_installed = true; // DirectML.dll in System32
    bool directml_exports_create = true;
    bool directml_device_fails = false;
    bool factory_fails = false;
    std::vector<ComputeAdapter> adapters;
    // The primary monitor's adapter LUID (low part; the high part is 0); 0: no output
    // on the desktop at 0,0.
    std::uint32_t primary_output_luid_low = 0;
    bool output_factory_fails = false;
};

struct ProbeState {
    DisplayModesState display;
    PowerSupplyState power;
    std::map<std::string, bool> seek_penalty; // drive letter -> hard disk; missing: cannot say
    ComputeState compute;
};

ZZ_JSON_LENIENT(SimDisplayMode, width, height, bits_per_pel, frequency, display_flags)
ZZ_JSON_LENIENT(DisplayModesState, current_readable, current, modes, test_result, apply_result, changes)
ZZ_JSON_LENIENT(PowerSupplyState, readable, ac_line_status, battery_flag)
ZZ_JSON_LENIENT(ComputeAdapter, description, vendor_id, flags, feature_level_12_0, native_fp16, shader_model)
ZZ_JSON_LENIENT(ComputeState, directml_installed, directml_exports_create, directml_device_fails, factory_fails,
                adapters, primary_output_luid_low, output_factory_fails)
ZZ_JSON_LENIENT(ProbeState, display, power, seek_penalty, compute)

struct Machine;
ProbeState probe_state();
void update_probe_state(const std::function<void(ProbeState&)>& f);
// The default PC's probes: a 2560×1440 display at 60 Hz that offers 144 Hz, a
// desktop on mains power, games on an SSD and a hard disk, DirectML and a Direct3D 12
// device on its RTX card, and the memory and PCIe inventory PowerShell prints.
void add_default_probes(Machine& m);

} // namespace zz::sim
