#pragma once
// Game controllers as the device tree shows them: the present HID interfaces, the
// device nodes above them with their driver, filters and driver key, the USB hubs'
// view of each port, and overlapped reading of one HID device.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

// A device node of the configuration manager (DEVINST).
using DevNode = std::uint32_t;

// A present interface of the HID class: its path and its device node. Interfaces
// whose detail size is 0 or above 8192 bytes are left out.
struct HidInterface {
    std::string path;
    DevNode node = 0;
};
std::vector<HidInterface> hid_interfaces();

// What a HID device says of itself, opened without access rights: the top-level
// collection's usage page, usage and input report length (HidP_GetCaps), its ids
// (HidD_GetAttributes, nothing when that fails) and its product string (empty when
// that fails). Nothing when it cannot be opened or its caps cannot be read.
struct HidProbe {
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::uint16_t input_report_length = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
    std::string product;
};
std::optional<HidProbe> probe_hid(std::string_view path);

// CM_Get_Device_IDW (320 characters) and CM_Get_Parent.
std::optional<std::string> device_instance_id(DevNode node);
std::optional<DevNode> device_parent(DevNode node);

// One device instance opened through SetupDiOpenDeviceInfoW: its function driver
// service (SPDRP_SERVICE, 256 bytes), its lower filters (SPDRP_LOWERFILTERS, 1024
// bytes, empty entries dropped), its driver key name (SPDRP_DRIVER) and the
// REG_DWORD "bInterval" of its driver key (0 when missing or not 4 bytes). Failed
// reads give empty values; nothing when the instance cannot be opened.
struct DeviceNodeInfo {
    std::string service;
    std::vector<std::string> lower_filters;
    std::string driver_key;
    std::uint32_t b_interval = 0;
};
std::optional<DeviceNodeInfo> read_device_node(std::string_view instance_id);

// One port of a present USB hub (interface class {F18A0E88-C30C-11D0-8815-00A0C906BED8},
// opened for writing): the bytes IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX
// returned for it (a zeroed 1024-byte buffer with the port index), and the driver
// key name of the device on it (IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME; empty
// when that fails). Ports 1 to 28 of every hub; ports whose request fails are left out.
struct UsbHubPort {
    std::string connection_info;
    std::string driver_key;
};
std::vector<UsbHubPort> usb_hub_ports();

// An input value capability of a HID device (HidP_GetValueCaps, input reports).
struct HidValueCap {
    std::uint16_t usage_page = 0;
    std::uint16_t link_collection = 0;
    bool is_range = false;
    std::uint16_t usage_min = 0, usage_max = 0; // the usage itself when not a range
    std::int32_t logical_min = 0, logical_max = 0;
    std::uint16_t bit_size = 0;
};

// A HID device opened for overlapped reading (FILE_GENERIC_READ, shared, 512 input
// buffers). Closing cancels a pending read and waits for it before anything goes.
class HidReader {
  public:
    // Nothing when the device cannot be opened or its event cannot be made.
    static std::unique_ptr<HidReader> open(std::string_view path);
    virtual ~HidReader() = default;
    enum class Read { report, empty, timed_out, failed };
    // One overlapped read into a buffer of buffer_size bytes, waited for at most
    // wait; on time-out the read is cancelled and its end waited for before the
    // buffer is used again. A report's bytes go to out.
    virtual Read read(std::size_t buffer_size, std::chrono::microseconds wait, std::string& out) = 0;
    // The input value capabilities (empty when the preparsed data or caps fail).
    virtual const std::vector<HidValueCap>& value_caps() const = 0;
    // HidP_GetUsageValue of one usage from that capability's link collection.
    virtual std::optional<std::uint32_t> usage_value(const HidValueCap& cap, std::uint16_t usage,
                                                     const std::string& report) const = 0;
};

// THREAD_PRIORITY_HIGHEST for the calling thread (failure ignored): the monitor
// thread that measures report intervals down to 0.125 ms.
void raise_current_thread_priority();

} // namespace zz::platform
