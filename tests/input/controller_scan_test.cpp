/*
 * Checks the controller scan at two levels. The rule tests call the lookups and the hub reply
 * parser with plain values and hand-built bytes. The device tree test builds a simulated PC, runs
 * full_controller_scan once and compares the resulting list. In that PC, parent numbers link HID
 * nodes to their USB devices and driver keys link those devices to hub ports, so a wrong link
 * shows up as a wrong interval or parent id.
 */
#include "input/controllers.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::input;

namespace {

// The endpoint fields the tests vary. Bit 7 of the address marks an IN endpoint, as in 0x84;
// attributes 3 means interrupt and 2 means bulk.
struct Pipe {
    std::uint8_t address, attributes, interval;
};

// The bytes of IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX for one port.
std::string port_reply(std::uint16_t vendor, std::uint16_t product, std::uint8_t speed, std::vector<Pipe> pipes,
                       std::uint32_t status = 1) {
    // A fixed part of 35 bytes is followed by 11 bytes per pipe: a 7-byte endpoint descriptor and
    // a 4-byte offset. Bytes not set below stay zero.
    std::string r(35 + 11 * pipes.size(), '\0');
    // Ids are stored low byte first, so 0x054C becomes 4C 05. They sit at 12 because the device
    // descriptor starts at byte 4 and holds the vendor id at its own offset 8.
    r[12] = static_cast<char>(vendor & 0xFF);
    r[13] = static_cast<char>(vendor >> 8);
    r[14] = static_cast<char>(product & 0xFF);
    r[15] = static_cast<char>(product >> 8);
    // Speed 1 is full speed and 2 is high speed. The pipe count and the status are 32-bit fields
    // of which only the low byte is written, enough for values up to 255.
    r[23] = static_cast<char>(speed);
    r[27] = static_cast<char>(pipes.size());
    r[31] = static_cast<char>(status);
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        // Length 7 and type 5 open an endpoint descriptor; the interval is its last byte, at
        // offset 6.
        r[35 + 11 * i] = 7;
        r[35 + 11 * i + 1] = 5;
        r[35 + 11 * i + 2] = static_cast<char>(pipes[i].address);
        r[35 + 11 * i + 3] = static_cast<char>(pipes[i].attributes);
        r[35 + 11 * i + 6] = static_cast<char>(pipes[i].interval);
    }
    return r;
}

std::string hex(const std::string& bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

TEST(ControllerRules, IntervalsRatesNotesAndNames) {
    // At high speed the rate is 8000 / 2^(interval − 1), so 4 gives 1000 and 16 gives 0.24,
    // reported as 1. At full speed it is 1000 / interval, cut to a whole number: 3 gives 333.
    // Intervals of 0 and 20 lie outside 1 to 16 and give 0 at high speed.
    EXPECT_EQ(usb_theoretical_hz(4, true), 1000u);
    EXPECT_EQ(usb_theoretical_hz(4, false), 250u);
    EXPECT_EQ(usb_theoretical_hz(3, false), 333u);
    EXPECT_EQ(usb_theoretical_hz(0, true), 0u);
    EXPECT_EQ(usb_theoretical_hz(20, true), 0u);
    EXPECT_EQ(usb_theoretical_hz(1, true), 8000u);
    EXPECT_EQ(usb_theoretical_hz(16, true), 1u);

    const std::optional<std::string> id = "USB\\VID_054C&PID_0CE6\\1";
    auto n = controller_connection_note(0x054C, 0x0CE6, "USB", id, "HidUsb", true);
    EXPECT_EQ(n.max_hz, 8000u);
    EXPECT_TRUE(n.overclock_supported);
    EXPECT_FALSE(n.native_high_hz);
    EXPECT_EQ(controller_connection_note(0x054C, 0x0CE6, "Bluetooth", std::nullopt, "", false).max_hz, 800u);
    n = controller_connection_note(0x054C, 0x0DF2, "USB", id, "usbccgp", true);
    EXPECT_TRUE(n.native_high_hz);
    EXPECT_EQ(n.max_hz, 8000u);
    EXPECT_EQ(controller_connection_note(0x045E, 0x0B12, "Bluetooth", id, "HidUsb", true).max_hz, 125u);
    EXPECT_EQ(controller_connection_note(0x1234, 0xABCD, "USB", id, "xusb22", false).max_hz, 250u);

    // The name has three sources: the pair 054C:09CC overrides its product string, the other ids
    // take the trimmed string, and an empty string falls back to the ids in hex.
    EXPECT_EQ(controller_model_name(0x1234, 0xABCD, ""), "USB Gamepad (1234:ABCD)");
    EXPECT_EQ(controller_model_name(0x1532, 0x1000, "  Razer Wolverine "), "Razer Wolverine");
    EXPECT_EQ(controller_model_name(0x054C, 0x09CC, "Wireless Controller"), "Sony DualShock 4 v2 (PS4)");
    // Matching ignores case, but an id needs its four hex digits, so VID_05 is refused rather than
    // read as 5.
    EXPECT_EQ(parse_vid_pid("usb\\vid_054c&pid_0ce6\\5"), (std::pair<std::uint16_t, std::uint16_t>{0x054C, 0x0CE6}));
    EXPECT_EQ(parse_vid_pid("USB\\VID_05&PID_0CE6"), std::nullopt);
}

TEST(ControllerRules, HubPortReplies) {
    // An IN endpoint anywhere wins; an OUT endpoint alone serves as the fallback.
    auto r = parse_hub_port(port_reply(0x054C, 0x0CE6, 2, {{0x02, 3, 2}, {0x84, 3, 4}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->b_interval, 4u);
    EXPECT_EQ(r->theoretical_hz, 1000u);
    EXPECT_TRUE(r->high_speed);
    // The IN endpoint here is bulk, so its interval of 1 is passed over and the 8 of the interrupt
    // OUT endpoint counts: 1000 / 8 = 125 at full speed.
    r = parse_hub_port(port_reply(0x054C, 0x0CE6, 1, {{0x02, 3, 8}, {0x81, 2, 1}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->b_interval, 8u);
    EXPECT_EQ(r->theoretical_hz, 125u);
    // No result comes back for zero ids, for status 0, or for 34 bytes, one fewer than the fixed
    // part.
    EXPECT_FALSE(parse_hub_port(port_reply(0, 0, 2, {})));
    EXPECT_FALSE(parse_hub_port(port_reply(0x054C, 0x0CE6, 2, {}, 0)));
    EXPECT_FALSE(parse_hub_port(std::string(34, '\1')));
}

class ControllerScanSim : public zz::testing::SimMachineTest {
  protected:
    std::uint32_t next_ = 100;
    // Numbers start at 101 and follow the order of the calls. The returned number serves as parent
    // for child nodes. Later changes go through devices.back(), so they must come before another
    // node is added.
    std::uint32_t node(sim::Machine& m, std::string id, std::uint32_t parent, std::string service,
                       std::string driver_key = {}) {
        sim::DeviceNode n;
        n.node = ++next_;
        n.instance_id = std::move(id);
        n.parent = parent;
        n.service = std::move(service);
        n.driver_key = std::move(driver_key);
        m.input.devices.push_back(n);
        return n.node;
    }
    void hid(sim::Machine& m, std::string id, std::uint32_t parent, std::string path, std::uint16_t vid,
             std::uint16_t pid, std::string product = {}) {
        node(m, std::move(id), parent, "HidUsb");
        auto& n = m.input.devices.back();
        n.hid_path = std::move(path);
        n.usage_page = 1;
        n.usage = 5;
        n.vendor_id = vid;
        n.product_id = pid;
        n.product = std::move(product);
    }
};

// One wired pad, two identical pads on two ports with different intervals, a
// composite pad with an "&MI_" child, a Bluetooth pad, a keyboard that is no
// controller, and an unplugged DualShock 4 v2.
TEST_F(ControllerScanSim, DeviceTree) {
    machine([&](sim::Machine& m) {
        // Only this test's devices: the default PC's pad goes, with its enumeration key.
        m.input.devices.clear();
        for (auto it = m.registry.begin(); it != m.registry.end();)
            it = it.key().find("VID_054C&PID_0CE6") != std::string::npos ? m.registry.erase(it) : std::next(it);
        const auto a = node(m, "USB\\VID_054C&PID_0CE6\\A1", 0, "HidUsb", "{36fc9e60}\\0011");
        hid(m, "HID\\VID_054C&PID_0CE6\\8&A1&0&0000", a, "\\\\?\\hid#vid_054c&pid_0ce6#8&a1#{hid}", 0x054C, 0x0CE6);
        // Both pads share their vendor and product ids, so the driver key is what ties each one to
        // its own port.
        const auto b = node(m, "USB\\VID_054C&PID_0CE6\\B2", 0, "HidUsb", "{36fc9e60}\\0012");
        hid(m, "HID\\VID_054C&PID_0CE6\\8&B2&0&0000", b, "\\\\?\\hid#vid_054c&pid_0ce6#8&b2#{hid}", 0x054C, 0x0CE6);
        const auto composite = node(m, "USB\\VID_1532&PID_1000\\C3", 0, "usbccgp", "{36fc9e60}\\0013");
        const auto mi = node(m, "USB\\VID_1532&PID_1000&MI_00\\9&C3&0&0000", composite, "HidUsb");
        m.input.devices.back().lower_filters = {"hidusbf"};
        hid(m, "HID\\VID_1532&PID_1000&MI_00\\A&C3&0&0000", mi, "\\\\?\\hid#vid_1532&pid_1000&mi_00#a&c3#{hid}",
            0x1532, 0x1000, "Razer Wolverine V2");
        // Number and position differ by 101 because the list was emptied first: composite is the
        // fifth node, 105, at index 4. The reference is used up before the next node is appended,
        // which could move the elements.
        auto& parent = m.input.devices[static_cast<std::size_t>(composite - 101)];
        parent.lower_filters = {"other", "hidusbf"};
        parent.driver_values["bInterval"] = {{"type", "REG_DWORD"}, {"data", 1}};
        const auto bt = node(m, "BTHENUM\\{00001124-0000-1000-8000-00805f9b34fb}_VID&0002054c_PID&0ce6\\D4", 0,
                             "HidBth");
        hid(m, "HID\\{00001124}_VID&0002054C_PID&0CE6\\E5", bt,
            "\\\\?\\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&0ce6#e5#{hid}", 0x054C, 0x0CE6);
        hid(m, "HID\\VID_046D&PID_C31C\\F6", 0, "\\\\?\\hid#vid_046d&pid_c31c#f6#{hid}", 0x046D, 0xC31C);
        m.input.devices.back().usage = 6;
        // The second driver key has its GUID in capitals, so the match has to ignore case. The
        // ports answer with intervals 4, 1 and 1, the last at full speed.
        m.input.hub_ports = {
            {hex(port_reply(0x054C, 0x0CE6, 2, {{0x84, 3, 4}})), "{36fc9e60}\\0011"},
            {hex(port_reply(0x054C, 0x0CE6, 2, {{0x84, 3, 1}})), "{36FC9E60}\\0012"},
            {hex(port_reply(0x1532, 0x1000, 1, {{0x81, 3, 1}})), "{36fc9e60}\\0013"},
        };
        // No device node carries these ids, so the pad exists only as registry keys. It has one
        // key of its own and one for interface MI_03, yet must yield a single entry.
        const std::string ds4 = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_054C&PID_09CC";
        m.registry[ds4 + "\\5&2a&0&3"]["Service"] = {{"type", "REG_SZ"}, {"data", "HidUsb"}};
        m.registry[ds4 + "&MI_03\\6&2a&0&0003"]["Service"] = {{"type", "REG_SZ"}, {"data", "HidUsb"}};
        // The wired pad's own key: it is plugged in and listed once.
        m.registry["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_054C&PID_0CE6\\A1"]["Service"] = {
            {"type", "REG_SZ"}, {"data", "HidUsb"}};
    });
    const auto list = full_controller_scan();
    // Five HID nodes less the keyboard, plus the unplugged pad, make five.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, "hid:HID\\VID_054C&PID_0CE6\\8&A1&0&0000");
    EXPECT_EQ(list[0].transport, "USB");
    EXPECT_EQ(list[0].usb_parent_instance_id, "USB\\VID_054C&PID_0CE6\\A1");
    // Two identical pads keep their own port's interval.
    EXPECT_EQ(list[0].active_usb_b_interval, 4u);
    EXPECT_EQ(list[0].active_usb_theoretical_hz, 1000u);
    EXPECT_EQ(list[1].active_usb_b_interval, 1u);
    EXPECT_EQ(list[1].active_usb_theoretical_hz, 8000u);
    EXPECT_EQ(list[0].max_overclock_hz, 8000u);
    EXPECT_TRUE(list[0].overclock_supported);
    // The composite pad: the parent is the USB device, the interface node its child.
    EXPECT_EQ(list[2].usb_parent_instance_id, "USB\\VID_1532&PID_1000\\C3");
    EXPECT_EQ(list[2].usb_child_hid_instance_id, "USB\\VID_1532&PID_1000&MI_00\\9&C3&0&0000");
    EXPECT_TRUE(list[2].filter_active);
    EXPECT_EQ(list[2].configured_b_interval, 1u);
    EXPECT_FALSE(list[2].usb_high_speed);
    EXPECT_EQ(list[2].name, "Razer Wolverine V2");
    EXPECT_EQ(list[3].transport, "Bluetooth");
    EXPECT_EQ(list[3].max_overclock_hz, 800u);
    EXPECT_FALSE(list[3].usb_parent_instance_id);
    // The unplugged DualShock 4 v2 is listed once, after the connected pads.
    EXPECT_EQ(list[4].id, "usb_offline:USB\\VID_054C&PID_09CC\\5&2A&0&3");
    EXPECT_FALSE(list[4].connected);
    EXPECT_EQ(list[4].name, "Sony DualShock 4 v2 (PS4)");
    EXPECT_EQ(list[4].overclock_note.substr(0, 14), "Zuletzt verbun");
    // Every pad's note has its English twin.
    for (const auto& c : list)
        EXPECT_FALSE(c.overclock_note_en.empty()) << c.name;
    EXPECT_EQ(list[4].overclock_note_en.substr(0, 14), "Last connected");
}

} // namespace
