/*
 * Serves controller, raw input and PCI interrupt queries from the simulated machine's state. Pad
 * states are read afresh on each call, so a change to the machine shows up in a library object
 * already loaded.
 */
#include "platform/input_devices.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

namespace {

class SimXInput final : public XInputLibrary {
  public:
    std::optional<XInputPadState> get_state(std::uint32_t slot) override {
        std::optional<XInputPadState> out;
        sim::inspect([&](const sim::Machine& m) {
            // Without a pad in this slot the result stays empty.
            for (const auto& p : m.input.xinput)
                if (p.slot == slot) out = XInputPadState{p.packet, p.lx, p.ly, p.rx, p.ry, p.lt, p.rt};
        });
        return out;
    }
};

} // namespace

std::unique_ptr<XInputLibrary> XInputLibrary::load() {
    bool installed = false;
    sim::inspect([&](const sim::Machine& m) { installed = m.input.xinput_installed; });
    // Null stands for a machine without XInput, so callers check the pointer before asking for
    // pads.
    if (!installed) return nullptr;
    return std::make_unique<SimXInput>();
}

std::optional<std::vector<RawHidUsage>> raw_input_hid_devices() {
    std::vector<RawHidUsage> out;
    const auto fault = sim::inspect_unless_fault("GetRawInputDeviceList", [&](const sim::Machine& m) {
        // Type 2 is RIM_TYPEHID; mice (0) and keyboards (1) are left out.
        for (const auto& d : m.input.raw_devices)
            if (d.type == 2) out.push_back({d.usage_page, d.usage});
    });
    // nullopt means the query failed, while an empty list means no such devices.
    if (fault) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> pci_interrupt_support(std::string_view instance_id) {
    std::optional<std::uint32_t> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& [id, v] : m.input.pci_interrupt_support)
            if (text::iequals_ascii(id, instance_id)) out = v;
    });
    return out;
}

} // namespace zz::platform
