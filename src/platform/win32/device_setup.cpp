/*
 * Changes device settings through SetupAPI and manages driver services through the service control
 * manager. The device functions open the instance by its id in a temporary OpenedDevice, do one
 * operation and let its destructor free the set. The service functions open the manager and one
 * service, and close both before they return. Functions that return a plain number give 0 for
 * success and a system error code otherwise, so each error is read before a cleanup call can
 * replace it.
 */
#include "platform/device_setup.hpp"

#include "platform/win32/util.hpp"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

namespace zz::platform {

namespace {

using win32::narrow;
using win32::wide;

// The instance opened in its own set for the call's length.
class OpenedDevice {
  public:
    explicit OpenedDevice(std::string_view instance_id) {
        // The set starts empty and bound to no class, so an instance of whatever class can be
        // opened into it.
        set_ = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        if (set_ == INVALID_HANDLE_VALUE) {
            error_ = GetLastError();
            return;
        }
        // SetupAPI checks cbSize to recognise the structure, so it has to be set before the open
        // call.
        info_.cbSize = sizeof info_;
        if (!SetupDiOpenDeviceInfoW(set_, wide(instance_id).c_str(), nullptr, 0, &info_)) error_ = GetLastError();
        else opened_ = true;
    }
    ~OpenedDevice() {
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    // Copying is barred because two owners would destroy the same set twice.
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;
    bool opened() const { return opened_; }
    // Meaningful only when opened() is false. If the system left no error code, the answer is
    // kNoSuchDevinst, so a failed open is not returned as 0.
    std::uint32_t error() const { return error_ ? error_ : kNoSuchDevinst; }
    HDEVINFO set() const { return set_; }
    SP_DEVINFO_DATA* info() { return &info_; }

  private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA info_{};
    bool opened_ = false;
    DWORD error_ = 0;
};

// Opens the device's driver key, hands it to f and returns f's code. The key is closed as soon as
// f returns, so f must not keep it.
template <class F> std::uint32_t with_driver_key(std::string_view instance_id, F&& f) {
    OpenedDevice d(instance_id);
    if (!d.opened()) return d.error();
    HKEY key = SetupDiOpenDevRegKey(d.set(), d.info(), DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS);
    // This call reports failure as INVALID_HANDLE_VALUE, not as a null key. A missing error code
    // becomes ERROR_FILE_NOT_FOUND so that the failure can't read as 0.
    if (key == INVALID_HANDLE_VALUE) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
    const auto rc = f(key);
    RegCloseKey(key);
    return rc;
}

} // namespace

// Replaces the whole lower filter list of the device; it does not add to it. An empty vector
// removes the property.
std::uint32_t set_lower_filters(std::string_view instance_id, const std::vector<std::string>& filters) {
    OpenedDevice d(instance_id);
    if (!d.opened()) return d.error();
    // The registry wants a multi-string: each name with its own terminator, then one more. Filters
    // "a" and "b" become a, 0, b, 0, 0, which is 5 characters or 10 bytes. An empty name is left
    // out because its lone terminator would end the list early.
    std::wstring multi;
    for (const auto& f : filters)
        if (!f.empty()) {
            multi += wide(f);
            multi.push_back(L'\0');
        }
    multi.push_back(L'\0');
    const bool ok =
        filters.empty()
            ? SetupDiSetDeviceRegistryPropertyW(d.set(), d.info(), SPDRP_LOWERFILTERS, nullptr, 0)
            : SetupDiSetDeviceRegistryPropertyW(d.set(), d.info(), SPDRP_LOWERFILTERS,
                                                reinterpret_cast<const BYTE*>(multi.data()),
                                                static_cast<DWORD>(multi.size() * sizeof(wchar_t)));
    return ok ? 0 : GetLastError();
}

std::uint32_t set_driver_key_dword(std::string_view instance_id, std::string_view name, std::uint32_t value) {
    return with_driver_key(instance_id, [&](HKEY key) -> std::uint32_t {
        const DWORD v = value;
        // Registry calls return their error code directly, so the last error is not consulted
        // here.
        return static_cast<std::uint32_t>(
            RegSetValueExW(key, wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
    });
}

std::uint32_t delete_driver_key_value(std::string_view instance_id, std::string_view name) {
    return with_driver_key(instance_id, [&](HKEY key) -> std::uint32_t {
        const auto rc = RegDeleteValueW(key, wide(name).c_str());
        // A value that is already absent counts as deleted, so repeating the call still gives 0.
        return rc == ERROR_FILE_NOT_FOUND ? 0u : static_cast<std::uint32_t>(rc);
    });
}

std::optional<DevNodeStatus> device_node_status(std::string_view instance_id) {
    // The node of the instance as SetupAPI opens it: an unplugged device opens too, but
    // its node answers CR_NO_SUCH_DEVINST.
    OpenedDevice d(instance_id);
    if (!d.opened()) return std::nullopt;
    ULONG status = 0, problem = 0;
    // A device without a live node gives no status, the same answer as an instance that could not
    // be opened.
    if (CM_Get_DevNode_Status(&status, &problem, d.info()->DevInst, 0) != CR_SUCCESS) return std::nullopt;
    return DevNodeStatus{status, problem};
}

// Returns nothing on success. The flag in the failure tells the stages apart: true when opening
// the device or setting the parameters failed, false when the class installer refused the change.
std::optional<PropertyChangeFailure> change_device_state(std::string_view instance_id, PropertyChange change) {
    OpenedDevice d(instance_id);
    if (!d.opened()) return PropertyChangeFailure{true, d.error()};
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    // The enum value is passed on as it is, so the values of PropertyChange have to equal the
    // DICS_ state codes.
    params.StateChange = static_cast<DWORD>(change);
    params.Scope = DICS_FLAG_GLOBAL;
    params.HwProfile = 0;
    if (!SetupDiSetClassInstallParamsW(d.set(), d.info(), &params.ClassInstallHeader, sizeof params))
        return PropertyChangeFailure{true, static_cast<std::uint32_t>(GetLastError())};
    if (!SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, d.set(), d.info()))
        return PropertyChangeFailure{false, static_cast<std::uint32_t>(GetLastError())};
    return std::nullopt;
}

// A service that does not exist is an answer, not an error: it comes back as a default
// ServiceLookup. The error side is left for failures to open or read.
std::expected<ServiceLookup, std::uint32_t> query_service(std::string_view name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    SC_HANDLE service = OpenServiceW(scm, wide(name).c_str(), SERVICE_QUERY_CONFIG);
    if (!service) {
        const DWORD e = GetLastError();
        CloseServiceHandle(scm);
        if (e == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceLookup{};
        return std::unexpected(static_cast<std::uint32_t>(e));
    }
    DWORD needed = 0;
    // This first call has no buffer and is expected to fail; it only reports the size needed for
    // the structure and the strings stored behind it.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<std::uint8_t> buffer(needed ? needed : 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ServiceLookup out{true, {}};
    const bool ok = needed && QueryServiceConfigW(service, config, needed, &needed);
    const DWORD e = ok ? 0 : GetLastError();
    // The path pointer leads into buffer, so the text is converted while buffer is still alive.
    if (ok && config->lpBinaryPathName) out.image_path = narrow(config->lpBinaryPathName);
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    if (!ok) return std::unexpected(static_cast<std::uint32_t>(e));
    return out;
}

// Registers the driver without starting it: demand start means that it loads only on request.
// Opening the manager with full access needs administrator rights.
std::uint32_t create_kernel_driver_service(std::string_view name, std::string_view display_name,
                                           std::string_view image_path) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return GetLastError();
    SC_HANDLE service = CreateServiceW(scm, wide(name).c_str(), wide(display_name).c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       wide(image_path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    const DWORD e = service ? 0 : GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return e;
}

std::uint32_t delete_service(std::string_view name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return GetLastError();
    SC_HANDLE service = OpenServiceW(scm, wide(name).c_str(), DELETE);
    // Deletion only marks the service; Windows removes the entry once it is stopped and its open
    // handles are closed. A service that doesn't exist is returned as an error here.
    DWORD e = 0;
    if (!service) e = GetLastError();
    else if (!DeleteService(service)) e = GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return e;
}

} // namespace zz::platform
