#pragma once
// Game input devices as Windows reports them: the XInput pads, the raw-input device
// list and the interrupt support of a PCI device.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace zz::platform {

// One XINPUT_STATE.
struct XInputPadState {
    std::uint32_t packet = 0;
    std::int16_t thumb_lx = 0, thumb_ly = 0, thumb_rx = 0, thumb_ry = 0;
    std::uint8_t left_trigger = 0, right_trigger = 0;
};

// "XInput1_4.dll", else "XInput9_1_0.dll", loaded while the object lives; only a
// library that exports XInputGetState is kept.
class XInputLibrary {
  public:
    static std::unique_ptr<XInputLibrary> load();
    virtual ~XInputLibrary() = default;
    // XInputGetState of slot 0..3: the state, or nothing when it answers with an error.
    virtual std::optional<XInputPadState> get_state(std::uint32_t slot) = 0;
};

// RIM_TYPEHID devices of GetRawInputDeviceList with their top-level usage page and
// usage (GetRawInputDeviceInfoW RIDI_DEVICEINFO); devices of other types and those
// whose information cannot be read are left out; nothing when the list fails.
struct RawHidUsage {
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
};
std::optional<std::vector<RawHidUsage>> raw_input_hid_devices();

// DEVPKEY_PciDevice_InterruptSupport of a device node (bit 0x2: MSI); nothing when
// the node or the property cannot be read.
inline constexpr std::uint32_t kPciInterruptMsi = 0x2;
std::optional<std::uint32_t> pci_interrupt_support(std::string_view instance_id);

} // namespace zz::platform
