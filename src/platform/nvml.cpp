/*
 * Turns an NvmlFunction into its exported name, using the enum's value as the index into a
 * constant table.
 */
#include "platform/nvml.hpp"

namespace zz::platform {

std::string_view nvml_function_name(NvmlFunction f) {
    // The order must follow the enum's: get_name is 3, so names[3] is nvmlDeviceGetName. An extra
    // entry does not compile, but a forgotten one does and leaves the last name empty.
    static constexpr std::array<std::string_view, kNvmlFunctionCount> names = {
        "nvmlInit_v2",
        "nvmlShutdown",
        "nvmlDeviceGetHandleByIndex_v2",
        "nvmlDeviceGetName",
        "nvmlDeviceGetPowerManagementLimit",
        "nvmlDeviceGetPowerManagementDefaultLimit",
        "nvmlDeviceGetPowerManagementLimitConstraints",
        "nvmlDeviceSetPowerManagementLimit",
        "nvmlDeviceGetPowerUsage",
        "nvmlDeviceGetTemperature",
        "nvmlDeviceGetClockInfo",
        "nvmlDeviceGetMaxClockInfo",
        "nvmlDeviceGetBAR1MemoryInfo",
        "nvmlDeviceGetUtilizationRates",
        "nvmlDeviceGetPerformanceState",
        "nvmlDeviceGetClockOffsets",
        "nvmlDeviceSetClockOffsets",
        "nvmlDeviceSetGpcClkVfOffset",
        "nvmlDeviceSetMemClkVfOffset",
        "nvmlDeviceResetGpuLockedClocks",
        "nvmlDeviceResetMemoryLockedClocks",
        "nvmlDeviceGetCurrentClocksEventReasons",
        "nvmlDeviceGetCurrentClocksThrottleReasons",
    };
    // Not range-checked: f must be below count (23).
    return names[static_cast<std::size_t>(f)];
}

} // namespace zz::platform
