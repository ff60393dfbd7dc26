/*
 * Answers NVML calls from the simulated machine's state. Queries go through read and actions
 * through change, which also logs them; both refuse a function that resolve has not found, and
 * both let the machine's failing table replace the answer. The object itself remembers just which
 * functions were resolved and whether it stays loaded. A change made through one library object
 * therefore shows in the next read through another.
 */
#include "platform/nvml.hpp"

#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace zz::platform {
namespace {

constexpr std::uint32_t kInvalidArgument = 2;
constexpr std::uint32_t kNoPermission = 4;

// std::to_string already writes the minus sign, so only the plus is added: 150 gives "+150", 0
// gives "+0" and -50 gives "-50".
std::string signed_text(std::int32_t v) {
    return (v >= 0 ? "+" : "") + std::to_string(v);
}

// Reads and changes the simulated device at every call, as the driver would.
class SimNvml final : public NvmlLibrary {
  public:
    // The count in the machine tells how many libraries are open. The destructor gives this one
    // back unless keep_loaded was called.
    SimNvml() {
        sim::update([](sim::Machine& m) { ++m.hardware.nvml.open_libraries; });
    }
    ~SimNvml() override {
        // A kept library leaves its count raised after the object is gone, like a module that is
        // not unloaded.
        if (!kept_) sim::update([](sim::Machine& m) { --m.hardware.nvml.open_libraries; });
    }
    // A copy would lower the count in its destructor without having raised it.
    SimNvml(const SimNvml&) = delete;
    SimNvml& operator=(const SimNvml&) = delete;

    // Has to run for a function before the method that uses it, since read and change look only at
    // the stored flag. Resolving again replaces the earlier answer.
    bool resolve(NvmlFunction f) override {
        bool present = false;
        sim::inspect([&](const sim::Machine& m) {
            const auto& missing = m.hardware.nvml.missing_functions;
            present = std::find(missing.begin(), missing.end(), nvml_function_name(f)) == missing.end();
        });
        resolved_[static_cast<std::size_t>(f)] = present;
        return present;
    }
    bool has(NvmlFunction f) const override { return resolved_[static_cast<std::size_t>(f)]; }
    void keep_loaded() override { kept_ = true; }

    std::uint32_t init() override {
        return change(NvmlFunction::init, "", [](sim::Nvml& n) {
            // A failing init_rc leaves the count alone, though change has already logged the call.
            if (n.init_rc != kNvmlSuccess) return n.init_rc;
            ++n.initialised;
            return kNvmlSuccess;
        });
    }
    std::uint32_t shutdown() override {
        return change(NvmlFunction::shutdown, "", [](sim::Nvml& n) {
            // Stops at zero, so a surplus shutdown succeeds. Neither read nor change looks at this
            // count; they go by the resolved flags.
            if (n.initialised > 0) --n.initialised;
            return kNvmlSuccess;
        });
    }
    // The index is ignored because one device is simulated. An absent device gives success with
    // null_handle set, so callers have to check both; when the call itself fails, null_handle
    // stays false.
    std::uint32_t take_device(std::uint32_t, bool& null_handle) override {
        null_handle = false;
        return read(NvmlFunction::get_handle_by_index, [&](const sim::Nvml& n) {
            if (n.handle_rc != kNvmlSuccess) return n.handle_rc;
            null_handle = !n.device_present;
            return kNvmlSuccess;
        });
    }

    std::uint32_t device_get_name(std::array<char, 96>& buffer) override {
        return read(NvmlFunction::get_name, [&](const sim::Nvml& n) {
            buffer.fill('\0');
            // Copies at most 95 bytes into the zeroed buffer, so the text stays terminated. A name
            // of 120 bytes is cut to its first 95.
            std::memcpy(buffer.data(), n.name.data(), std::min(n.name.size(), buffer.size() - 1));
            return kNvmlSuccess;
        });
    }
    std::uint32_t device_get_power_usage(std::uint32_t& mw) override {
        return value(NvmlFunction::get_power_usage, mw, &sim::Nvml::power_usage_mw);
    }
    std::uint32_t device_get_power_management_limit(std::uint32_t& mw) override {
        return value(NvmlFunction::get_power_management_limit, mw, &sim::Nvml::power_limit_mw);
    }
    std::uint32_t device_get_power_management_default_limit(std::uint32_t& mw) override {
        return value(NvmlFunction::get_power_management_default_limit, mw,
                     &sim::Nvml::power_default_limit_mw);
    }
    std::uint32_t device_get_power_management_limit_constraints(std::uint32_t& lo,
                                                                std::uint32_t& hi) override {
        return read(NvmlFunction::get_power_management_limit_constraints, [&](const sim::Nvml& n) {
            lo = n.power_min_limit_mw;
            hi = n.power_max_limit_mw;
            return kNvmlSuccess;
        });
    }
    std::uint32_t device_set_power_management_limit(std::uint32_t mw) override {
        return change(NvmlFunction::set_power_management_limit, std::to_string(mw), [&](sim::Nvml& n) {
            // Both ends are allowed: with limits of 100000 and 250000, 250000 is stored, while
            // 250001 is refused and the old limit stays.
            if (mw < n.power_min_limit_mw || mw > n.power_max_limit_mw) return kInvalidArgument;
            n.power_limit_mw = mw;
            return kNvmlSuccess;
        });
    }
    // The unnamed argument has no effect, as the machine keeps a single temperature.
    std::uint32_t device_get_temperature(std::uint32_t, std::uint32_t& c) override {
        return value(NvmlFunction::get_temperature, c, &sim::Nvml::temperature_c);
    }
    // A domain other than memory reads the graphics clock, so an unknown domain gets a value and
    // not an error. The maximum clock below works the same way.
    std::uint32_t device_get_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return value(NvmlFunction::get_clock_info, mhz,
                     domain == kNvmlClockMemory ? &sim::Nvml::memory_clock_mhz
                                                : &sim::Nvml::graphics_clock_mhz);
    }
    std::uint32_t device_get_max_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return value(NvmlFunction::get_max_clock_info, mhz,
                     domain == kNvmlClockMemory ? &sim::Nvml::memory_max_clock_mhz
                                                : &sim::Nvml::graphics_max_clock_mhz);
    }
    std::uint32_t device_get_performance_state(std::uint32_t& pstate) override {
        return value(NvmlFunction::get_performance_state, pstate, &sim::Nvml::pstate);
    }
    std::uint32_t device_get_bar1_total(std::uint64_t& bytes) override {
        return value(NvmlFunction::get_bar1_memory_info, bytes, &sim::Nvml::bar1_total_bytes);
    }
    std::uint32_t device_get_utilization_rates(std::uint32_t& gpu, std::uint32_t& memory) override {
        return read(NvmlFunction::get_utilization_rates, [&](const sim::Nvml& n) {
            gpu = n.gpu_util_pct;
            memory = n.memory_util_pct;
            return kNvmlSuccess;
        });
    }
    std::uint32_t device_get_clock_offsets(NvmlClockOffset& offset) override {
        return read(NvmlFunction::get_clock_offsets, [&](const sim::Nvml& n) {
            // offset is input and output: the caller sets version and type, and the three offsets
            // are filled in. Its pstate is not looked at, so every P-state is given the same
            // values.
            if (offset.version != kNvmlClockOffsetVersion1) return kInvalidArgument;
            const bool memory = offset.type == kNvmlClockMemory;
            offset.clock_offset_mhz = memory ? n.memory_offset_mhz : n.graphics_offset_mhz;
            offset.min_clock_offset_mhz = memory ? n.memory_offset_min_mhz : n.graphics_offset_min_mhz;
            offset.max_clock_offset_mhz = memory ? n.memory_offset_max_mhz : n.graphics_offset_max_mhz;
            return kNvmlSuccess;
        });
    }
    std::uint32_t device_set_clock_offsets(const NvmlClockOffset& o) override {
        // Built up front because change logs the arguments even when the call is refused. Type 0,
        // P-state 0 and an offset of 150 give "0 P0 +150".
        const auto args =
            std::to_string(o.type) + " P" + std::to_string(o.pstate) + " " + signed_text(o.clock_offset_mhz);
        return change(NvmlFunction::set_clock_offsets, args, [&](sim::Nvml& n) {
            // A P-state on this list fails whatever its offset, which allows a device that takes
            // offsets for some P-states only.
            const auto& refused = n.refused_offset_pstates;
            if (o.version != kNvmlClockOffsetVersion1 ||
                std::find(refused.begin(), refused.end(), o.pstate) != refused.end())
                return kInvalidArgument;
            // The status reads P-state 0; other P-states take the value without showing it.
            if (o.pstate != 0)
                return in_range(n, o.type, o.clock_offset_mhz) ? kNvmlSuccess : kInvalidArgument;
            return set_offset(n, o.type, o.clock_offset_mhz);
        });
    }
    // Writes the same field under the same range check as device_set_clock_offsets does for
    // P-state 0, so device_get_clock_offsets shows an offset set either way. The memory variant
    // below does likewise.
    std::uint32_t device_set_gpc_clk_vf_offset(std::int32_t mhz) override {
        return change(NvmlFunction::set_gpc_clk_vf_offset, signed_text(mhz),
                      [&](sim::Nvml& n) { return set_offset(n, kNvmlClockGraphics, mhz); });
    }
    std::uint32_t device_set_mem_clk_vf_offset(std::int32_t mhz) override {
        return change(NvmlFunction::set_mem_clk_vf_offset, signed_text(mhz),
                      [&](sim::Nvml& n) { return set_offset(n, kNvmlClockMemory, mhz); });
    }
    // Locked clocks are not modelled, so there is nothing to reset. The call still goes through
    // change for its log entry, the elevation check and a planned failure.
    std::uint32_t device_reset_gpu_locked_clocks() override {
        return change(NvmlFunction::reset_gpu_locked_clocks, "", [](sim::Nvml&) { return kNvmlSuccess; });
    }
    std::uint32_t device_reset_memory_locked_clocks() override {
        return change(NvmlFunction::reset_memory_locked_clocks, "", [](sim::Nvml&) { return kNvmlSuccess; });
    }
    std::uint32_t device_get_current_clocks_event_reasons(std::uint64_t& reasons) override {
        // Both names lead to the same field, so either one being resolved is enough. With neither,
        // the fallback fails the check in read and gives kNvmlErrorFunctionNotFound.
        const auto f = has(NvmlFunction::get_current_clocks_event_reasons)
                           ? NvmlFunction::get_current_clocks_event_reasons
                           : NvmlFunction::get_current_clocks_throttle_reasons;
        return value(f, reasons, &sim::Nvml::clock_event_reasons);
    }

  private:
    // Both ends count as inside. An unknown domain is never in range, which set_offset relies on:
    // after this check, a domain that is not graphics must be memory.
    static bool in_range(const sim::Nvml& n, std::uint32_t domain, std::int32_t mhz) {
        if (domain == kNvmlClockGraphics)
            return mhz >= n.graphics_offset_min_mhz && mhz <= n.graphics_offset_max_mhz;
        if (domain == kNvmlClockMemory)
            return mhz >= n.memory_offset_min_mhz && mhz <= n.memory_offset_max_mhz;
        return false;
    }
    static std::uint32_t set_offset(sim::Nvml& n, std::uint32_t domain, std::int32_t mhz) {
        if (!in_range(n, domain, mhz)) return kInvalidArgument;
        (domain == kNvmlClockGraphics ? n.graphics_offset_mhz : n.memory_offset_mhz) = mhz;
        return kNvmlSuccess;
    }

    // A failure switch of the function, else the read.
    template <class F> std::uint32_t read(NvmlFunction f, F&& body) {
        if (!has(f)) return kNvmlErrorFunctionNotFound;
        std::uint32_t rc = kNvmlSuccess;
        sim::inspect([&](const sim::Machine& m) {
            const auto& n = m.hardware.nvml;
            // An entry here skips body altogether, even if its status is kNvmlSuccess, so the
            // outputs keep what the caller had put in them.
            if (auto it = n.failing.find(std::string(nvml_function_name(f))); it != n.failing.end())
                rc = it->second;
            else
                rc = body(n);
        });
        return rc;
    }
    // Covers reads that copy one field. T is deduced from both out and field, so the caller's
    // variable must have exactly the field's type.
    template <class T> std::uint32_t value(NvmlFunction f, T& out, T sim::Nvml::*field) {
        return read(f, [&](const sim::Nvml& n) {
            out = n.*field;
            return kNvmlSuccess;
        });
    }
    // Logged with its arguments; device changes need elevation.
    template <class F> std::uint32_t change(NvmlFunction f, const std::string& args, F&& body) {
        // Returns before the log is touched, so calls holds only functions that had been resolved.
        if (!has(f)) return kNvmlErrorFunctionNotFound;
        std::uint32_t rc = kNvmlSuccess;
        // init and shutdown open and close the library without changing the device, so they work
        // without elevation.
        const bool device_change = f != NvmlFunction::init && f != NvmlFunction::shutdown;
        sim::update([&](sim::Machine& m) {
            auto& n = m.hardware.nvml;
            const std::string name(nvml_function_name(f));
            // Logged ahead of the failure and elevation checks, so refused attempts appear too.
            // Without arguments the bare name is logged, with no trailing space.
            n.calls.push_back(args.empty() ? name : name + " " + args);
            // The order decides which error wins: a planned failure first, then missing elevation,
            // then the checks in body. An out-of-range power limit without elevation therefore
            // gives kNoPermission, not kInvalidArgument.
            if (auto it = n.failing.find(name); it != n.failing.end())
                rc = it->second;
            else if (device_change && !m.elevated)
                rc = kNoPermission;
            else
                rc = body(n);
        });
        return rc;
    }

    bool kept_ = false;
    std::array<bool, kNvmlFunctionCount> resolved_{};
};

} // namespace

// Returns null before a SimNvml is built when NVML is not installed, so a failed open does not
// move open_libraries.
std::unique_ptr<NvmlLibrary> nvml_open_library() {
    bool installed = false;
    sim::inspect([&](const sim::Machine& m) { installed = m.hardware.nvml.installed; });
    if (!installed) return nullptr;
    return std::make_unique<SimNvml>();
}

} // namespace zz::platform
