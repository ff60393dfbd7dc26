/*
 * Wraps NVIDIA's NVML library, loaded at run time, for reading and changing the state of one GPU.
 * The expected order is resolve for the needed functions, then init, then take_device, whose
 * handle the device calls share. Calls go through a pointer table, and an unresolved function
 * yields an NVML error code instead of a crash. Neither the constructor nor the destructor runs
 * init or shutdown, so the caller has to pair them.
 */
#include "platform/nvml.hpp"

#include "platform/files.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {
namespace {

// NVML's C interface, as its public header declares it.
using Device = void*;
// NVML fills this structure through a pointer, so field order and types must stay as they are,
// even though just the total is used.
struct Bar1 {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
struct Utilization {
    unsigned gpu;
    unsigned memory;
};
// This type is handed to NVML by address, so a change in its size has to stop the build.
static_assert(sizeof(NvmlClockOffset) == 24);

class Win32Nvml final : public NvmlLibrary {
  public:
    explicit Win32Nvml(HMODULE module) : module_(module) {}
    ~Win32Nvml() override {
        // Unloading makes all pointers in the table invalid. After keep_loaded the module stays
        // mapped until the process ends, and no method reverses that.
        if (!kept_) FreeLibrary(module_);
    }
    Win32Nvml(const Win32Nvml&) = delete;
    Win32Nvml& operator=(const Win32Nvml&) = delete;

    bool resolve(NvmlFunction f) override {
        // Copied into a string because GetProcAddress needs a terminated name.
        const std::string name(nvml_function_name(f));
        // A failed lookup stores null, which has() and call() both read as not available.
        slot(f) = GetProcAddress(module_, name.c_str());
        return slot(f) != nullptr;
    }
    // Also false for a function that has not been passed to resolve yet.
    bool has(NvmlFunction f) const override { return functions_[static_cast<std::size_t>(f)] != nullptr; }
    void keep_loaded() override { kept_ = true; }

    std::uint32_t init() override { return call<unsigned (*)()>(NvmlFunction::init); }
    std::uint32_t shutdown() override { return call<unsigned (*)()>(NvmlFunction::shutdown); }
    // null_handle singles out the odd case where NVML reports success but delivers no device. On
    // an error the previously taken device stays in use.
    std::uint32_t take_device(std::uint32_t index, bool& null_handle) override {
        Device d = nullptr;
        const auto rc = call<unsigned (*)(unsigned, Device*)>(NvmlFunction::get_handle_by_index, index, &d);
        null_handle = rc == kNvmlSuccess && !d;
        if (rc == kNvmlSuccess) device_ = d;
        return rc;
    }

    std::uint32_t device_get_name(std::array<char, 96>& buffer) override {
        // The buffer's size, 96, goes along so that NVML can refuse a name that does not fit.
        return call<unsigned (*)(Device, char*, unsigned)>(NvmlFunction::get_name, device_, buffer.data(),
                                                           static_cast<unsigned>(buffer.size()));
    }
    std::uint32_t device_get_power_usage(std::uint32_t& mw) override {
        return read_uint(NvmlFunction::get_power_usage, mw);
    }
    std::uint32_t device_get_power_management_limit(std::uint32_t& mw) override {
        return read_uint(NvmlFunction::get_power_management_limit, mw);
    }
    std::uint32_t device_get_power_management_default_limit(std::uint32_t& mw) override {
        return read_uint(NvmlFunction::get_power_management_default_limit, mw);
    }
    std::uint32_t device_get_power_management_limit_constraints(std::uint32_t& lo,
                                                                std::uint32_t& hi) override {
        unsigned a = 0, b = 0;
        const auto rc = call<unsigned (*)(Device, unsigned*, unsigned*)>(
            NvmlFunction::get_power_management_limit_constraints, device_, &a, &b);
        // Both limits are written together or not at all, so a failed call leaves the caller's
        // values untouched. The other numeric getters follow the same rule.
        if (rc == kNvmlSuccess) lo = a, hi = b;
        return rc;
    }
    std::uint32_t device_set_power_management_limit(std::uint32_t mw) override {
        // The value is in milliwatts, NVML's unit for power: 250 W is 250000. It is not compared
        // with the constraints here.
        return call<unsigned (*)(Device, unsigned)>(NvmlFunction::set_power_management_limit, device_, mw);
    }
    std::uint32_t device_get_temperature(std::uint32_t sensor, std::uint32_t& c) override {
        return read_typed(NvmlFunction::get_temperature, sensor, c);
    }
    std::uint32_t device_get_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return read_typed(NvmlFunction::get_clock_info, domain, mhz);
    }
    std::uint32_t device_get_max_clock_info(std::uint32_t domain, std::uint32_t& mhz) override {
        return read_typed(NvmlFunction::get_max_clock_info, domain, mhz);
    }
    std::uint32_t device_get_performance_state(std::uint32_t& pstate) override {
        // NVML writes an enum here, received as an int and converted to unsigned only after
        // success.
        int p = 0;
        const auto rc = call<unsigned (*)(Device, int*)>(NvmlFunction::get_performance_state, device_, &p);
        if (rc == kNvmlSuccess) pstate = static_cast<std::uint32_t>(p);
        return rc;
    }
    std::uint32_t device_get_bar1_total(std::uint64_t& bytes) override {
        Bar1 bar{};
        const auto rc = call<unsigned (*)(Device, Bar1*)>(NvmlFunction::get_bar1_memory_info, device_, &bar);
        if (rc == kNvmlSuccess) bytes = bar.total;
        return rc;
    }
    std::uint32_t device_get_utilization_rates(std::uint32_t& gpu, std::uint32_t& memory) override {
        Utilization u{};
        const auto rc =
            call<unsigned (*)(Device, Utilization*)>(NvmlFunction::get_utilization_rates, device_, &u);
        if (rc == kNvmlSuccess) gpu = u.gpu, memory = u.memory;
        return rc;
    }
    std::uint32_t device_get_clock_offsets(NvmlClockOffset& offset) override {
        // The structure is input and output at once: the caller's fields tell NVML what to look
        // up. Working on a copy keeps them intact if the call fails.
        NvmlClockOffset o = offset;
        const auto rc =
            call<unsigned (*)(Device, NvmlClockOffset*)>(NvmlFunction::get_clock_offsets, device_, &o);
        if (rc == kNvmlSuccess) offset = o;
        return rc;
    }
    std::uint32_t device_set_clock_offsets(const NvmlClockOffset& offset) override {
        // NVML takes a non-const pointer, so it gets a copy and the caller's structure cannot
        // change.
        NvmlClockOffset o = offset;
        return call<unsigned (*)(Device, NvmlClockOffset*)>(NvmlFunction::set_clock_offsets, device_, &o);
    }
    std::uint32_t device_set_gpc_clk_vf_offset(std::int32_t mhz) override {
        // The offset is signed, so a negative number lowers the clock.
        return call<unsigned (*)(Device, int)>(NvmlFunction::set_gpc_clk_vf_offset, device_, mhz);
    }
    std::uint32_t device_set_mem_clk_vf_offset(std::int32_t mhz) override {
        return call<unsigned (*)(Device, int)>(NvmlFunction::set_mem_clk_vf_offset, device_, mhz);
    }
    std::uint32_t device_reset_gpu_locked_clocks() override {
        return call<unsigned (*)(Device)>(NvmlFunction::reset_gpu_locked_clocks, device_);
    }
    std::uint32_t device_reset_memory_locked_clocks() override {
        return call<unsigned (*)(Device)>(NvmlFunction::reset_memory_locked_clocks, device_);
    }
    std::uint32_t device_get_current_clocks_event_reasons(std::uint64_t& reasons) override {
        // NVML renamed this function, and older drivers export just the throttle name. Both names
        // should be resolved beforehand: if the newer is absent, the older is called, and if that
        // is absent too, the result is the not-found code.
        const auto f = has(NvmlFunction::get_current_clocks_event_reasons)
                           ? NvmlFunction::get_current_clocks_event_reasons
                           : NvmlFunction::get_current_clocks_throttle_reasons;
        unsigned long long r = 0;
        const auto rc = call<unsigned (*)(Device, unsigned long long*)>(f, device_, &r);
        if (rc == kNvmlSuccess) reasons = r;
        return rc;
    }

  private:
    FARPROC& slot(NvmlFunction f) { return functions_[static_cast<std::size_t>(f)]; }
    // The one place where table pointers are called. Fn must be the exact C signature of f, as the
    // cast removes type checking; the argument types are deduced separately and converted to Fn's
    // parameters.
    template <class Fn, class... A> std::uint32_t call(NvmlFunction f, A... args) {
        const FARPROC p = functions_[static_cast<std::size_t>(f)];
        if (!p) return kNvmlErrorFunctionNotFound;
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(p))(args...);
    }
    // Shared by getters with a single unsigned output. The local variable keeps out unchanged
    // unless NVML reports success.
    std::uint32_t read_uint(NvmlFunction f, std::uint32_t& out) {
        unsigned v = 0;
        const auto rc = call<unsigned (*)(Device, unsigned*)>(f, device_, &v);
        if (rc == kNvmlSuccess) out = v;
        return rc;
    }
    // As read_uint, with a selector such as the sensor or clock domain passed before the output
    // pointer. The selector is not checked here; NVML judges it.
    std::uint32_t read_typed(NvmlFunction f, std::uint32_t type, std::uint32_t& out) {
        unsigned v = 0;
        const auto rc = call<unsigned (*)(Device, unsigned, unsigned*)>(f, device_, type, &v);
        if (rc == kNvmlSuccess) out = v;
        return rc;
    }

    HMODULE module_;
    bool kept_ = false;
    // Null until take_device succeeds, and not cleared by shutdown. Device calls pass it on as it
    // is, so they depend on that earlier step.
    Device device_ = nullptr;
    std::array<FARPROC, kNvmlFunctionCount> functions_{};
};

} // namespace

std::unique_ptr<NvmlLibrary> nvml_open_library() {
    // The System32 search alone, whatever the process's default DLL folders are
    // (the watchdog and the self-test load it too).
    HMODULE module = LoadLibraryExW(L"nvml.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        // Older drivers keep it only in NVSMI, a folder only administrators can write;
        // its own dependencies come from that folder and System32.
        if (const auto program_files = known_folder_path(KnownFolder::program_files)) {
            const auto path = *program_files / L"NVIDIA Corporation" / L"NVSMI" / L"nvml.dll";
            // The first flag requires a full path, which this is. Together the two flags replace
            // the standard search order, leaving out the program's own folder and PATH.
            module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
    }
    if (!module) return nullptr;
    // The new object takes over the module handle. Its table is still empty, so every function
    // must be resolved before use.
    return std::make_unique<Win32Nvml>(module);
}

} // namespace zz::platform
