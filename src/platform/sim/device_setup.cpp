/*
 * Carries out device and service operations on the simulated machine, with devices held in
 * m.input.devices and services held as registry entries below kServices. Each change runs inside
 * sim::update and asks its fault switch first, so an injected error returns before any device or
 * service is touched. Editing a filter list does not alter a device's problem code;
 * change_device_state works that out when it enables or restarts the device, so filters have to be
 * set before the restart.
 */
#include "platform/device_setup.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>

namespace zz::platform {

namespace {

constexpr const char* kServices = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";

// Runs f on the instance under the lock, after the operation's fault switch.
template <class F> std::uint32_t on_device(std::string_view instance_id, std::string_view operation, F&& f) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        if ((rc = sim::take_fault(m, operation))) return;
        for (auto& d : m.input.devices)
            if (text::iequals_ascii(d.instance_id, instance_id)) {
                rc = f(d);
                return;
            }
        rc = kNoSuchDevinst;
    });
    return rc;
}

// Json keys compare case-sensitively while Windows registry names do not, so this scans instead of
// using a direct lookup. The iterator belongs to the registry passed in and is only good while the
// caller still holds the lock.
Json::iterator find_key(Json& registry, const std::string& path) {
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (text::iequals_ascii(it.key(), path)) return it;
    return registry.end();
}

bool has_filter(const sim::DeviceNode& d) {
    return std::ranges::any_of(d.lower_filters, [](const std::string& f) { return text::iequals_ascii(f, "hidusbf"); });
}

} // namespace

// Replaces the whole list and drops empty strings, so an empty vector removes every filter. The
// device's problem and disabled fields stay as they were until change_device_state runs.
std::uint32_t set_lower_filters(std::string_view instance_id, const std::vector<std::string>& filters) {
    return on_device(instance_id, "SetupDiSetDeviceRegistryPropertyW", [&](sim::DeviceNode& d) {
        d.lower_filters.clear();
        for (const auto& f : filters)
            if (!f.empty()) d.lower_filters.push_back(f);
        return 0u;
    });
}

std::uint32_t set_driver_key_dword(std::string_view instance_id, std::string_view name, std::uint32_t value) {
    return on_device(instance_id, "RegSetValueExW:DIREG_DRV", [&](sim::DeviceNode& d) {
        // An entry spelled in another case is removed first, otherwise writing "rate" over "Rate"
        // would leave two values for one name. The loop has to stop right after the erase, because
        // that invalidates the iterator.
        for (auto it = d.driver_values.begin(); it != d.driver_values.end(); ++it)
            if (text::iequals_ascii(it.key(), name)) {
                d.driver_values.erase(it);
                break;
            }
        d.driver_values[std::string(name)] = Json{{"type", "REG_DWORD"}, {"data", value}};
        return 0u;
    });
}

// A value that is not there still gives 0, so deleting twice succeeds; only a fault or an unknown
// device gives an error code.
std::uint32_t delete_driver_key_value(std::string_view instance_id, std::string_view name) {
    return on_device(instance_id, "RegDeleteValueW:DIREG_DRV", [&](sim::DeviceNode& d) {
        for (auto it = d.driver_values.begin(); it != d.driver_values.end(); ++it)
            if (text::iequals_ascii(it.key(), name)) {
                d.driver_values.erase(it);
                break;
            }
        return 0u;
    });
}

// Empty for an unknown device and also for a known one that is not present.
std::optional<DevNodeStatus> device_node_status(std::string_view instance_id) {
    std::optional<DevNodeStatus> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& d : m.input.devices)
            if (text::iequals_ascii(d.instance_id, instance_id) && d.present) {
                // Being disabled hides the stored problem: a device with problem 10 reports 22
                // while disabled. The status flag follows from the result, so it is set exactly
                // when the problem is nonzero.
                const auto problem = d.disabled ? 22u : d.problem;
                out = DevNodeStatus{problem ? kDnHasProblem : 0u, problem};
            }
    });
    return out;
}

// Empty means success. The flag in the failure tells the stages apart: true for the parameter step
// and for an unknown device, false for the step that applies the change.
std::optional<PropertyChangeFailure> change_device_state(std::string_view instance_id, PropertyChange change) {
    std::optional<PropertyChangeFailure> out;
    // Each kind of change has its own fault name, so a test can make enabling fail while disabling
    // still works.
    const char* name = change == PropertyChange::enable    ? "DICS_ENABLE"
                       : change == PropertyChange::disable ? "DICS_DISABLE"
                                                           : "DICS_PROPCHANGE";
    sim::update([&](sim::Machine& m) {
        if (auto code = sim::take_fault(m, "SetupDiSetClassInstallParamsW")) {
            out = PropertyChangeFailure{true, code};
            return;
        }
        if (auto code = sim::take_fault(m, name)) {
            out = PropertyChangeFailure{false, code};
            return;
        }
        for (auto& d : m.input.devices)
            if (text::iequals_ascii(d.instance_id, instance_id)) {
                // A restart clears disabled just as enabling does. Disabling leaves the stored
                // problem alone; the other two overwrite it, with problem_with_filter if the
                // filter is in the list and with 0 if not.
                d.disabled = change == PropertyChange::disable;
                if (!d.disabled) d.problem = has_filter(d) ? d.problem_with_filter : 0;
                return;
            }
        out = PropertyChangeFailure{true, kNoSuchDevinst};
    });
    return out;
}

// A missing service is a normal answer with exists false; only an injected fault gives the error
// branch. The key search is written out because find_key needs a mutable registry and the machine
// is const here.
std::expected<ServiceLookup, std::uint32_t> query_service(std::string_view name) {
    ServiceLookup out;
    const auto fault = sim::inspect_unless_fault("OpenSCManagerW", [&](const sim::Machine& m) {
        const auto path = kServices + std::string(name);
        auto it = m.registry.begin();
        while (it != m.registry.end() && !text::iequals_ascii(it.key(), path))
            ++it;
        if (it == m.registry.end()) return;
        out.exists = true;
        for (auto v = it->begin(); v != it->end(); ++v)
            if (text::iequals_ascii(v.key(), "ImagePath") && (*v)["data"].is_string())
                out.image_path = (*v)["data"].get<std::string>();
    });
    if (fault) return std::unexpected(fault);
    return out;
}

std::uint32_t create_kernel_driver_service(std::string_view name, std::string_view display_name,
                                           std::string_view image_path) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        if ((rc = sim::take_fault(m, "CreateServiceW"))) return;
        // The name is compared without regard to case, and an existing service keeps its values
        // while the caller gets 1073.
        if (find_key(m.registry, kServices + std::string(name)) != m.registry.end()) {
            rc = 1073;
            return;
        }
        // Values take the same type and data shape that query_service reads, so the ImagePath
        // stored here comes back from a later query.
        m.registry[kServices + std::string(name)] =
            Json{{"Type", {{"type", "REG_DWORD"}, {"data", 1}}},
                 {"Start", {{"type", "REG_DWORD"}, {"data", 3}}},
                 {"ErrorControl", {{"type", "REG_DWORD"}, {"data", 1}}},
                 {"DisplayName", {{"type", "REG_SZ"}, {"data", std::string(display_name)}}},
                 {"ImagePath", {{"type", "REG_EXPAND_SZ"}, {"data", std::string(image_path)}}}};
    });
    return rc;
}

std::uint32_t delete_service(std::string_view name) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        if ((rc = sim::take_fault(m, "DeleteService"))) return;
        const auto it = find_key(m.registry, kServices + std::string(name));
        if (it == m.registry.end()) {
            rc = 1060; // ERROR_SERVICE_DOES_NOT_EXIST
            return;
        }
        m.registry.erase(it);
    });
    return rc;
}

} // namespace zz::platform
