/*
 * Gives the display tests a fixture on the simulated machine and two helpers that build ramps. A
 * test describes monitors, installs them in the machine's hardware, runs the display code and then
 * reads the current ramp or the log of writes back from the same machine state. Set-up empties the
 * second shared state, the ramp files on disk, because a store left by one test would change what
 * the next one sees. Ramps appear in two forms: a vector on the simulated monitor and the
 * fixed-size GammaRamp of the display code.
 */
#pragma once
// A simulated machine with monitors whose ramps the tests set and read, and the
// display stores cleared (the data folder outlives one test in this process).
#include "display/gamma_ramps.hpp"
#include "support/sim_machine.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zz::testing {

class DisplaySim : public SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The tests switch the vendor libraries on where they need them.
        machine([](sim::Machine& m) {
            m.hardware.nvapi = {};
            m.hardware.magnification = {};
        });
        for (const auto& p : {display::original_gamma_ramps_path(), display::applied_gamma_ramps_path(),
                              display::legacy_gamma_ramp_path()}) {
            // The error_code overload does not throw, so set-up also passes when there is nothing
            // to delete yet.
            std::error_code ec;
            std::filesystem::remove(p, ec);
        }
        remove_stores_with_prefix("color_profiles_v2.json");
        remove_stores_with_prefix("nv_vibrance_levels.json");
    }

    // Matching by prefix also removes files whose names go on after the given text.
    static void remove_stores_with_prefix(const std::string& prefix) {
        const auto dir = display::original_gamma_ramps_path().parent_path();
        std::error_code ec;
        // A folder that does not exist sets ec in the constructor and the loop ends at once. A
        // failed remove does not end it, because increment overwrites ec before the next check.
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with(prefix)) std::filesystem::remove(it->path(), ec);
    }

    static sim::Monitor monitor(const std::string& name, bool primary, std::vector<std::uint16_t> ramp = {}) {
        sim::Monitor m;
        m.device_name = name;
        m.primary = primary;
        m.gamma_ramp = std::move(ramp);
        return m;
    }
    void set_monitors(std::vector<sim::Monitor> monitors) {
        machine([&](sim::Machine& m) { m.hardware.monitors = monitors; });
    }
    // Returns a copy, so changing the result does not touch the machine. An unknown name gives a
    // default monitor, not a test failure.
    sim::Monitor monitor_state(const std::string& name) const {
        for (const auto& m : state().hardware.monitors)
            if (m.device_name == name) return m;
        return {};
    }
    display::GammaRamp current_ramp(const std::string& name) const {
        const auto m = monitor_state(name);
        display::GammaRamp r = display::identity_ramp();
        // A monitor set up without a ramp has an empty vector and is read as showing the identity
        // ramp.
        if (m.gamma_ramp.size() == 768) std::copy(m.gamma_ramp.begin(), m.gamma_ramp.end(), r.begin());
        return r;
    }
    std::vector<display::GammaRamp> writes(const std::string& name) const {
        std::vector<display::GammaRamp> out;
        for (const auto& w : monitor_state(name).gamma_writes) {
            display::GammaRamp r{};
            std::copy(w.begin(), w.end(), r.begin());
            out.push_back(r);
        }
        return out;
    }
    // Empties only the logs; the ramps on the monitors stay as they are.
    void clear_write_logs() {
        machine([](sim::Machine& m) {
            for (auto& mon : m.hardware.monitors)
                mon.gamma_writes.clear();
        });
    }
};

// A calibrated-looking ramp that differs from the identity: a slight curve per channel.
inline std::vector<std::uint16_t> calibrated_ramp(int tilt) {
    // With tilt 40 the first channel runs from 40 to 255 * 250 + 40 = 63790 and the third from 120
    // to 63870. Different tilts give different ramps, so a test can tell whose ramp it is looking
    // at.
    std::vector<std::uint16_t> r(768);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            r[c * 256 + i] = static_cast<std::uint16_t>(std::min(65535, i * 250 + (c + 1) * tilt));
    return r;
}

inline display::GammaRamp as_ramp(const std::vector<std::uint16_t>& v) {
    display::GammaRamp r{};
    std::copy(v.begin(), v.end(), r.begin());
    return r;
}

} // namespace zz::testing
