#pragma once
// The user's mouse settings as SystemParametersInfoW keeps them.
#include "core/json.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zz::sim {

struct MouseState {
    std::int32_t threshold1 = 6;
    std::int32_t threshold2 = 10;
    std::int32_t acceleration = 1; // Windows' "enhance pointer precision" on
    std::int32_t speed = 10;
};

// A pad in one XInput slot.
struct XInputPad {
    std::uint32_t slot = 0;
    std::uint32_t packet = 0;
    std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
    std::uint8_t lt = 0, rt = 0;
};

// One device of the raw-input list.
struct RawInputDevice {
    std::uint32_t type = 2; // RIM_TYPEHID
    std::uint16_t usage_page = 1;
    std::uint16_t usage = 5;
};

// One node of the device tree; a node with a HID path is a present HID interface.
struct DeviceNode {
    std::uint32_t node = 0;
    std::string instance_id;
    std::uint32_t parent = 0; // 0: none
    std::string service;
    std::vector<std::string> lower_filters;
    std::string driver_key;
    Json driver_values = Json::object(); // the driver key's values ("bInterval")
    bool present = true;
    std::uint32_t problem = 0; // CM_PROB_* while DN_HAS_PROBLEM
    bool disabled = false;
    // The problem a restart leaves while "hidusbf" is among its lower filters.
    std::uint32_t problem_with_filter = 0;
    std::string hid_path;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::uint16_t input_report_length = 64;
    bool attributes_readable = true;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string product;
    // The report it sends (hexadecimal) every report_interval_us while open.
    std::string report_hex;
    std::uint32_t report_interval_us = 0; // 0: sends nothing
};

// One port of a USB hub: the connection information's bytes (hexadecimal) and the
// driver key of the device on it.
struct HubPort {
    std::string info_hex;
    std::string driver_key;
};

struct InputState {
    MouseState mouse;
    bool xinput_installed = true;
    std::vector<XInputPad> xinput;
    std::vector<RawInputDevice> raw_devices;
    // DEVPKEY_PciDevice_InterruptSupport by device instance id (case ignored); a
    // device that is not listed has no such property.
    std::map<std::string, std::uint32_t> pci_interrupt_support;
    std::vector<DeviceNode> devices;
    std::vector<HubPort> hub_ports;
};

ZZ_JSON_LENIENT(MouseState, threshold1, threshold2, acceleration, speed)
ZZ_JSON_LENIENT(XInputPad, slot, packet, lx, ly, rx, ry, lt, rt)
ZZ_JSON_LENIENT(RawInputDevice, type, usage_page, usage)
ZZ_JSON_LENIENT(DeviceNode, node, instance_id, parent, service, lower_filters, driver_key, driver_values, present,
                problem, disabled, problem_with_filter, hid_path, usage_page, usage, input_report_length, attributes_readable, vendor_id, product_id,
                product, report_hex, report_interval_us)
ZZ_JSON_LENIENT(HubPort, info_hex, driver_key)
ZZ_JSON_LENIENT(InputState, mouse, xinput_installed, xinput, raw_devices, pci_interrupt_support, devices, hub_ports)

} // namespace zz::sim
