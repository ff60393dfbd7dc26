/*
 * Plays NVIDIA's NVAPI and the Windows Magnification library on the simulated machine's hardware
 * state. The two open functions return null when the machine lacks the library. Levels, effects
 * and initialisation live in the machine, so they outlast the library objects and are reached
 * through sim::inspect for reading and sim::update for changes. A SimNvapi method works only after
 * query has found its function, and the SimMagnification methods first wait out a simulated hang.
 */
#include "platform/color_effects.hpp"

#include "platform/sim/machine.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zz::platform {
namespace {

constexpr std::int32_t kNvapiError = -1;
constexpr std::int32_t kNvapiNoImplementation = -3;
constexpr std::int32_t kNvapiEndEnumeration = -7;
// The size of queried_, which the enumerators index directly, so they must stay below count.
constexpr std::size_t kNvapiFunctionCount = static_cast<std::size_t>(NvapiFunction::count);

// Handles are the display's index + 1.
const sim::NvDisplay* display(const sim::Machine& m, NvDisplayHandle handle) {
    const auto& displays = m.hardware.nvapi.displays;
    // With two displays, handles 1 and 2 give the entries 0 and 1, while 0 and 3 give null.
    return handle >= 1 && handle <= displays.size() ? &displays[handle - 1] : nullptr;
}
sim::NvDisplay* display(sim::Machine& m, NvDisplayHandle handle) {
    auto& displays = m.hardware.nvapi.displays;
    return handle >= 1 && handle <= displays.size() ? &displays[handle - 1] : nullptr;
}

class SimNvapi final : public NvapiLibrary {
  public:
    // Looks the function up among the interfaces the machine lacks and remembers the answer. Until
    // it has been queried, a function answers "no implementation" even if the machine has it, much
    // as a real caller would have no pointer to call.
    bool query(NvapiFunction f) override {
        bool present = false;
        sim::inspect([&](const sim::Machine& m) {
            const auto& missing = m.hardware.nvapi.missing_interfaces;
            present = std::ranges::find(missing, nvapi_interface_id(f)) == missing.end();
        });
        queried_[static_cast<std::size_t>(f)] = present;
        return present;
    }
    std::int32_t initialize() override {
        if (!has(NvapiFunction::initialize)) return kNvapiNoImplementation;
        std::int32_t rc = 0;
        sim::update([&](sim::Machine& m) {
            // The machine's planned status is passed on as it is, and only a zero counts as an
            // initialisation.
            rc = m.hardware.nvapi.init_status;
            if (rc == 0) ++m.hardware.nvapi.initialised;
        });
        return rc;
    }
    std::int32_t unload() override {
        if (!has(NvapiFunction::unload)) return kNvapiNoImplementation;
        sim::update([](sim::Machine& m) {
            // The count stops at zero, so an unload without a matching initialize still succeeds
            // and changes nothing.
            if (m.hardware.nvapi.initialised > 0) --m.hardware.nvapi.initialised;
        });
        return 0;
    }
    std::int32_t enum_nvidia_display_handle(std::uint32_t index, NvDisplayHandle& handle) override {
        if (!has(NvapiFunction::enum_nvidia_display_handle)) return kNvapiNoImplementation;
        // An index past the last display keeps this code, which tells the caller to stop counting.
        // A display that fails gives kNvapiError instead, so the two can be told apart. In both
        // cases handle is left untouched.
        std::int32_t rc = kNvapiEndEnumeration;
        sim::inspect([&](const sim::Machine& m) {
            const auto& displays = m.hardware.nvapi.displays;
            if (index >= displays.size()) return;
            if (displays[index].enum_fails) {
                rc = kNvapiError;
                return;
            }
            handle = index + 1;
            rc = 0;
        });
        return rc;
    }
    std::int32_t get_associated_nvidia_display_name(NvDisplayHandle handle, std::array<char, 64>& name) override {
        if (!has(NvapiFunction::get_associated_nvidia_display_name)) return kNvapiNoImplementation;
        std::int32_t rc = kNvapiError;
        sim::inspect([&](const sim::Machine& m) {
            const auto* d = display(m, handle);
            if (!d || d->name_fails) return;
            // Copies at most 64 bytes and adds no terminating zero. What lies behind a shorter
            // name stays as the caller left it, so the array should arrive zeroed.
            std::memcpy(name.data(), d->name.data(), std::min(d->name.size(), name.size()));
            rc = 0;
        });
        return rc;
    }
    std::int32_t get_dvc_info_ex(NvDisplayHandle handle, std::uint32_t, NvDvcInfoEx& info) override {
        if (!has(NvapiFunction::get_dvc_info_ex)) return kNvapiNoImplementation;
        std::int32_t rc = kNvapiError;
        sim::inspect([&](const sim::Machine& m) {
            const auto* d = display(m, handle);
            // The caller must set the version that a default NvDvcInfoEx carries; with another one
            // the call fails and the levels are not filled in.
            if (!d || d->info_fails || info.version != NvDvcInfoEx{}.version) return;
            info.current_level = d->current_level;
            info.min_level = d->min_level;
            info.max_level = d->max_level;
            info.default_level = d->default_level;
            rc = 0;
        });
        return rc;
    }
    std::int32_t set_dvc_level_ex(NvDisplayHandle handle, std::uint32_t, NvDvcInfoEx& info) override {
        if (!has(NvapiFunction::set_dvc_level_ex)) return kNvapiNoImplementation;
        std::int32_t rc = kNvapiError;
        sim::update([&](sim::Machine& m) {
            auto* d = display(m, handle);
            if (!d || d->set_fails) return;
            // A level out of range is refused, not clamped: with a range of 0 to 63, asking for 64
            // returns the error and keeps the current level.
            if (info.current_level < d->min_level || info.current_level > d->max_level) return;
            d->current_level = info.current_level;
            // Keeps a record of the accepted levels in order; refused ones do not appear in it.
            d->levels_set.push_back(info.current_level);
            rc = 0;
        });
        return rc;
    }

  private:
    bool has(NvapiFunction f) const { return queried_[static_cast<std::size_t>(f)]; }

    // Starts out false throughout, so each function has to be queried on this object first.
    std::array<bool, kNvapiFunctionCount> queried_{};
};

// A call blocks for as long as the machine says the library hangs.
void wait_while_hung() {
    for (;;) {
        bool hung = false;
        try {
            sim::inspect([&](const sim::Machine& m) { hung = m.hardware.magnification.hang; });
        } catch (const std::exception&) {
            hung = true; // the machine is gone: the call never comes back
        }
        if (!hung) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class SimMagnification final : public MagnificationLibrary {
  public:
    bool initialize() override {
        wait_while_hung();
        bool ok = false;
        sim::update([&](sim::Machine& m) {
            auto& mag = m.hardware.magnification;
            // Counted before the failure check, so failed attempts are included. A call stuck in a
            // hang is not counted until it gets through.
            ++mag.init_calls;
            if (mag.init_fails) return;
            mag.initialised = true;
            ok = true;
        });
        return ok;
    }
    bool uninitialize() override {
        wait_while_hung();
        bool ok = false;
        sim::update([&](sim::Machine& m) {
            auto& mag = m.hardware.magnification;
            // The result is the state from before the call: a second uninitialize in a row returns
            // false.
            ok = mag.initialised;
            mag.initialised = false;
            mag.effect.clear(); // the effect ends with the library
        });
        return ok;
    }
    // Needs a successful initialize first. A refused call leaves the earlier effect in place, and
    // an accepted one replaces it with a copy of the matrix.
    bool set_fullscreen_color_effect(const ColorEffectMatrix& matrix) override {
        wait_while_hung();
        bool ok = false;
        sim::update([&](sim::Machine& m) {
            auto& mag = m.hardware.magnification;
            if (!mag.initialised || mag.set_fails) return;
            mag.effect.assign(matrix.begin(), matrix.end());
            ok = true;
        });
        return ok;
    }
};

} // namespace

// Returns a fresh object with nothing queried yet, or null when the library is not installed.
std::unique_ptr<NvapiLibrary> nvapi_open_library() {
    bool installed = false;
    sim::inspect([&](const sim::Machine& m) { installed = m.hardware.nvapi.installed; });
    if (!installed) return nullptr;
    return std::make_unique<SimNvapi>();
}

// The installed flag is read only after the hang is over, so the answer reflects the machine at
// that moment.
std::unique_ptr<MagnificationLibrary> magnification_open_library() {
    wait_while_hung(); // a loader stuck in the library's start-up code
    bool installed = false;
    sim::inspect([&](const sim::Machine& m) { installed = m.hardware.magnification.installed; });
    if (!installed) return nullptr;
    return std::make_unique<SimMagnification>();
}

} // namespace zz::platform
