#pragma once
// The game controllers attached to the machine: the present HID game controllers
// with the USB device node that carries each one, the polling interval its hub port
// reports, the polling-rate filter's state, and the known models that are installed
// but unplugged. Everything here only reads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::input {

struct ControllerDevice {
    std::string id;
    std::string device_path;
    std::string hid_instance_id;
    std::string name;
    std::string transport; // "USB", "Bluetooth" or "Wireless"
    std::string overclock_note;
    std::string overclock_note_en;
    std::optional<std::string> usb_parent_instance_id;
    std::optional<std::string> usb_child_hid_instance_id;
    std::size_t input_report_length = 64;
    std::uint32_t max_overclock_hz = 0;
    std::uint32_t active_usb_b_interval = 0;
    std::uint32_t active_usb_theoretical_hz = 0;
    std::uint32_t configured_b_interval = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    bool usb_high_speed = false;
    bool overclock_supported = false;
    bool native_high_hz = false;
    bool filter_active = false;
    bool connected = false;
};

struct UsbNodeInfo {
    std::string service;
    std::vector<std::string> lower_filters;
    std::uint32_t b_interval = 0;
    std::string driver_key; // the node's driver key, which its hub port names
};

struct UsbLinkInfo {
    std::uint32_t b_interval = 0;
    std::uint32_t theoretical_hz = 0;
    bool high_speed = false;
};
// One reading per USB device node, keyed by its driver key (lower-cased): two
// identical pads on two ports keep their own readings.
using HubTable = std::map<std::string, UsbLinkInfo>;

struct ControllerNote {
    std::uint32_t max_hz = 0;
    bool overclock_supported = false;
    bool native_high_hz = false;
    std::string note;
    std::string note_en;
};

std::vector<ControllerDevice> enumerate_controllers();
std::vector<ControllerDevice> usb_overclock_status(const std::vector<std::string>& live_usb_ids);
// enumerate_controllers, then the unplugged models not among its USB devices.
std::vector<ControllerDevice> full_controller_scan();
HubTable usb_connection_speed();
// The reading of one port's IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX reply;
// nothing when the reply is too short, no device is connected or its vendor id is 0.
std::optional<UsbLinkInfo> parse_hub_port(std::string_view reply);
std::optional<UsbLinkInfo> find_link(const HubTable& table, std::string_view driver_key);
std::optional<UsbNodeInfo> read_hidusbf_binterval(std::string_view instance_id);
ControllerNote controller_connection_note(std::uint16_t vendor_id, std::uint16_t product_id,
                                          std::string_view transport,
                                          const std::optional<std::string>& usb_instance_id,
                                          std::string_view service, bool high_speed);
std::string controller_model_name(std::uint16_t vendor_id, std::uint16_t product_id, std::string_view product);
std::uint32_t usb_theoretical_hz(std::uint32_t b_interval, bool high_speed);
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_vid_pid(std::string_view text);
std::vector<std::string> list_registry_subkeys(std::string_view path);
bool has_hidusbf(const std::vector<std::string>& filters);

} // namespace zz::input
