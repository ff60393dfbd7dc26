#include "platform/gpu.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cstring>

namespace zz::platform {

Result<std::vector<DxgiAdapterDesc>> enumerate_dxgi_adapters() {
    std::vector<DxgiAdapterDesc> out;
    const auto fault = sim::inspect_unless_fault("CreateDXGIFactory2", [&](const sim::Machine& m) {
        for (const auto& a : m.hardware.adapters) {
            if (a.lacks_adapter3) continue;
            DxgiAdapterDesc d;
            d.description = a.description.substr(0, a.description.find('\0'));
            d.vendor_id = a.vendor_id;
            d.device_id = a.device_id;
            d.luid_high = a.luid_high;
            d.luid_low = a.luid_low;
            d.dedicated_video_memory = a.dedicated_video;
            d.dedicated_system_memory = a.dedicated_system;
            d.shared_system_memory = a.shared_system;
            d.flags = a.flags;
            d.local_budget = a.local_budget;
            d.local_usage = a.local_usage;
            d.non_local_budget = a.non_local_budget;
            d.non_local_usage = a.non_local_usage;
            out.push_back(std::move(d));
        }
    });
    if (fault) return fail(os_error_text(fault));
    return out;
}

namespace {

constexpr std::uint32_t kNvmlErrorFunctionNotFound = 13;

// Reads the simulated device at every call, as the driver would.
class SimNvml final : public NvmlLibrary {
  public:
    explicit SimNvml(NvmlOptionalFunctions optional) : optional_(optional) {}
    const NvmlOptionalFunctions& optional_functions() const override { return optional_; }

    std::uint32_t device_get_name(std::array<char, 96>& buffer) override {
        return call("nvmlDeviceGetName", [&](const sim::Nvml& n) {
            buffer.fill('\0');
            std::memcpy(buffer.data(), n.name.data(), std::min(n.name.size(), buffer.size() - 1));
        });
    }
    std::uint32_t device_get_power_usage(std::uint32_t& mw) override {
        return call("nvmlDeviceGetPowerUsage", [&](const sim::Nvml& n) { mw = n.power_usage_mw; });
    }
    std::uint32_t device_get_power_management_limit(std::uint32_t& mw) override {
        return call("nvmlDeviceGetPowerManagementLimit", [&](const sim::Nvml& n) { mw = n.power_limit_mw; });
    }
    std::uint32_t device_get_power_management_default_limit(std::uint32_t& mw) override {
        return call("nvmlDeviceGetPowerManagementDefaultLimit",
                    [&](const sim::Nvml& n) { mw = n.power_default_limit_mw; });
    }
    std::uint32_t device_get_power_management_limit_constraints(std::uint32_t& lo,
                                                                std::uint32_t& hi) override {
        return call("nvmlDeviceGetPowerManagementLimitConstraints", [&](const sim::Nvml& n) {
            lo = n.power_min_limit_mw;
            hi = n.power_max_limit_mw;
        });
    }
    std::uint32_t device_get_temperature(std::uint32_t, std::uint32_t& c) override {
        return call("nvmlDeviceGetTemperature", [&](const sim::Nvml& n) { c = n.temperature_c; });
    }
    std::uint32_t device_get_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return call("nvmlDeviceGetClockInfo", [&](const sim::Nvml& n) {
            mhz = domain == kNvmlClockMemory ? n.memory_clock_mhz : n.graphics_clock_mhz;
        });
    }
    std::uint32_t device_get_max_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return call("nvmlDeviceGetMaxClockInfo", [&](const sim::Nvml& n) {
            mhz = domain == kNvmlClockMemory ? n.memory_max_clock_mhz : n.graphics_max_clock_mhz;
        });
    }
    std::uint32_t device_get_performance_state(std::uint32_t& pstate) override {
        return call("nvmlDeviceGetPerformanceState", [&](const sim::Nvml& n) { pstate = n.pstate; });
    }
    std::uint32_t device_get_bar1_total(std::uint64_t& bytes) override {
        return call("nvmlDeviceGetBAR1MemoryInfo", [&](const sim::Nvml& n) { bytes = n.bar1_total_bytes; });
    }
    std::uint32_t device_get_utilization_rates(std::uint32_t& gpu, std::uint32_t& memory) override {
        return call("nvmlDeviceGetUtilizationRates", [&](const sim::Nvml& n) {
            gpu = n.gpu_util_pct;
            memory = n.memory_util_pct;
        });
    }
    std::uint32_t device_get_clock_offsets(NvmlClockOffset& offset) override {
        if (!optional_.get_clock_offsets) return kNvmlErrorFunctionNotFound;
        return call("nvmlDeviceGetClockOffsets", [&](const sim::Nvml& n) {
            const bool memory = offset.type == kNvmlClockMemory;
            offset.clock_offset_mhz = memory ? n.memory_offset_mhz : n.graphics_offset_mhz;
            offset.min_clock_offset_mhz = memory ? n.memory_offset_min_mhz : n.graphics_offset_min_mhz;
            offset.max_clock_offset_mhz = memory ? n.memory_offset_max_mhz : n.graphics_offset_max_mhz;
        });
    }

  private:
    template <class F> std::uint32_t call(const std::string& function, F&& read) {
        std::uint32_t rc = 0;
        sim::inspect([&](const sim::Machine& m) {
            if (auto it = m.hardware.nvml.failing.find(function); it != m.hardware.nvml.failing.end()) {
                rc = it->second;
                return;
            }
            read(m.hardware.nvml);
        });
        return rc;
    }

    NvmlOptionalFunctions optional_;
};

} // namespace

std::unique_ptr<NvmlLibrary> nvml_load() {
    sim::Nvml n;
    sim::inspect([&](const sim::Machine& m) { n = m.hardware.nvml; });
    if (!n.installed) return nullptr;
    auto has = [&](std::string_view name) {
        return std::find(n.missing_functions.begin(), n.missing_functions.end(), name) ==
               n.missing_functions.end();
    };
    if (!has("nvmlInit_v2") || !has("nvmlShutdown") || !has("nvmlDeviceGetHandleByIndex_v2")) return nullptr;
    if (n.init_rc != 0 || !n.device_present) return nullptr;
    for (const char* required :
         {"nvmlDeviceGetName", "nvmlDeviceGetPowerManagementLimit",
          "nvmlDeviceGetPowerManagementDefaultLimit", "nvmlDeviceGetPowerManagementLimitConstraints",
          "nvmlDeviceSetPowerManagementLimit", "nvmlDeviceGetPowerUsage", "nvmlDeviceGetTemperature",
          "nvmlDeviceGetClockInfo", "nvmlDeviceGetMaxClockInfo", "nvmlDeviceGetBAR1MemoryInfo",
          "nvmlDeviceGetUtilizationRates", "nvmlDeviceGetPerformanceState"})
        if (!has(required)) return nullptr;
    NvmlOptionalFunctions optional;
    optional.get_clock_offsets = has("nvmlDeviceGetClockOffsets");
    optional.set_clock_offsets = has("nvmlDeviceSetClockOffsets");
    optional.set_gpc_clk_vf_offset = has("nvmlDeviceSetGpcClkVfOffset");
    optional.set_mem_clk_vf_offset = has("nvmlDeviceSetMemClkVfOffset");
    optional.reset_gpu_locked_clocks = has("nvmlDeviceResetGpuLockedClocks");
    optional.reset_memory_locked_clocks = has("nvmlDeviceResetMemoryLockedClocks");
    optional.clock_event_reasons =
        has("nvmlDeviceGetCurrentClocksEventReasons") || has("nvmlDeviceGetCurrentClocksThrottleReasons");
    return std::make_unique<SimNvml>(optional);
}

} // namespace zz::platform
