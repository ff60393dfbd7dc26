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

struct InputState {
    MouseState mouse;
    bool xinput_installed = true;
    std::vector<XInputPad> xinput;
    std::vector<RawInputDevice> raw_devices;
    // DEVPKEY_PciDevice_InterruptSupport by device instance id (case ignored); a
    // device that is not listed has no such property.
    std::map<std::string, std::uint32_t> pci_interrupt_support;
};

ZZ_JSON_LENIENT(MouseState, threshold1, threshold2, acceleration, speed)
ZZ_JSON_LENIENT(XInputPad, slot, packet, lx, ly, rx, ry, lt, rt)
ZZ_JSON_LENIENT(RawInputDevice, type, usage_page, usage)
ZZ_JSON_LENIENT(InputState, mouse, xinput_installed, xinput, raw_devices, pci_interrupt_support)

} // namespace zz::sim
