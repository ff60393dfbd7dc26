#pragma once
// Changing a device and a kernel driver service: a device instance's lower filters
// and its driver key's values, its node status, the class installer's property
// change that restarts it, and the service control manager.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

// ERROR_NO_SUCH_DEVINST (0xE000020B): SetupDiOpenDeviceInfoW found no such instance.
inline constexpr std::uint32_t kNoSuchDevinst = 0xE000020B;

// SPDRP_LOWERFILTERS written as a multi-string; an empty list deletes the property.
// 0 or the Windows error code.
std::uint32_t set_lower_filters(std::string_view instance_id, const std::vector<std::string>& filters);
// A REG_DWORD in the device's driver key (DIREG_DRV, opened with full access), or
// its deletion (a missing value counts as deleted). 0 or the Windows error code.
std::uint32_t set_driver_key_dword(std::string_view instance_id, std::string_view name, std::uint32_t value);
std::uint32_t delete_driver_key_value(std::string_view instance_id, std::string_view name);

// CM_Get_DevNode_Status of a present node: its status bits and problem code;
// nothing when the node is not present.
struct DevNodeStatus {
    std::uint32_t status = 0;
    std::uint32_t problem = 0;
};
inline constexpr std::uint32_t kDnHasProblem = 0x00000400;
std::optional<DevNodeStatus> device_node_status(std::string_view instance_id);

// DIF_PROPERTYCHANGE through SetupDiSetClassInstallParamsW and
// SetupDiCallClassInstaller (global scope, hardware profile 0).
enum class PropertyChange : std::uint32_t { enable = 1, disable = 2, propchange = 3 };
struct PropertyChangeFailure {
    bool set_params = false; // the parameters could not be set (else the installer call failed)
    std::uint32_t code = 0;
};
std::optional<PropertyChangeFailure> change_device_state(std::string_view instance_id, PropertyChange change);

// The service control manager, opened with full access. The image path of a service
// (nothing when there is no such service); the error code when the manager cannot
// be opened or the service cannot be read.
struct ServiceLookup {
    bool exists = false;
    std::string image_path;
};
std::expected<ServiceLookup, std::uint32_t> query_service(std::string_view name);
// A demand-start kernel driver with normal error control; 0 or the error code
// (ERROR_SERVICE_EXISTS 1073 when it exists).
std::uint32_t create_kernel_driver_service(std::string_view name, std::string_view display_name,
                                           std::string_view image_path);
std::uint32_t delete_service(std::string_view name);

} // namespace zz::platform
