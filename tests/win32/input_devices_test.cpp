// The input devices through the real calls (wine in CI): wine's virtual mouse and
// keyboard in the HID class, no USB parent and no hubs, XInput answering "not
// connected", the mouse settings read back, and the polling-rate override refusing
// a device the scan does not list.
#include <windows.h>

#include "core/text.hpp"
#include "input/controller_live.hpp"
#include "input/controllers.hpp"
#include "input/input_settings.hpp"
#include "input/polling_rate.hpp"
#include "platform/device_setup.hpp"
#include "platform/hid_devices.hpp"
#include "platform/input_devices.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace std::chrono_literals;

namespace {

TEST(InputDevicesWin32, HidClassListsWinesVirtualDevicesAndNoController) {
    const auto interfaces = platform::hid_interfaces();
    std::vector<platform::HidProbe> probes;
    for (const auto& i : interfaces)
        if (auto p = platform::probe_hid(i.path)) probes.push_back(*p);
    if (probes.empty()) GTEST_SKIP() << "this wine lists no HID device";
    for (const auto& p : probes) {
        ASSERT_TRUE(p.ids);
        EXPECT_EQ(p.ids->first, 0x845E);
        EXPECT_EQ(p.usage_page, 1);
        EXPECT_TRUE(p.usage == 2 || p.usage == 6) << p.usage;
    }
    // The whole path runs and finds no game controller; no node has a USB parent.
    EXPECT_TRUE(input::enumerate_controllers().empty());
    for (const auto& i : interfaces) {
        const auto parent = platform::device_parent(i.node);
        const auto id = parent ? platform::device_instance_id(*parent) : std::nullopt;
        EXPECT_FALSE(id && text::ascii_upper(*id).starts_with("USB\\")) << *id;
    }
    EXPECT_TRUE(input::usb_connection_speed().empty());
}

TEST(InputDevicesWin32, ReadWindowTimesOutAndTheCancelledReadEnds) {
    for (const auto& i : platform::hid_interfaces()) {
        const auto p = platform::probe_hid(i.path);
        if (!p || p->usage != 2) continue;
        auto reader = platform::HidReader::open(i.path);
        if (!reader) GTEST_SKIP() << "the virtual mouse cannot be opened for reading";
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        const auto r = reader->read(std::max<std::size_t>(16, p->input_report_length), 14ms, out);
        EXPECT_EQ(r, platform::HidReader::Read::timed_out);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 13ms);
        reader.reset(); // closes with no read pending
        return;
    }
    GTEST_SKIP() << "no virtual mouse";
}

TEST(InputDevicesWin32, XInputAndRawInput) {
    auto xinput = platform::XInputLibrary::load();
    ASSERT_TRUE(xinput) << "XInput1_4 or XInput9_1_0 loads";
    for (std::uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_FALSE(xinput->get_state(slot)) << slot;
    UINT count = 0;
    ASSERT_NE(GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)), static_cast<UINT>(-1));
    const auto hid = platform::raw_input_hid_devices();
    ASSERT_TRUE(hid);
    std::size_t game = 0;
    for (const auto& d : *hid)
        if (d.usage_page == 1 && (d.usage == 4 || d.usage == 5 || d.usage == 8)) ++game;
    EXPECT_EQ(game, 0u);
}

TEST(InputDevicesWin32, MouseSettingsReadBack) {
    const auto before = input::get_mouse_params();
    ASSERT_TRUE(before);
    ASSERT_TRUE(input::set_mouse_params({3, 7, 1}));
    int values[3] = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSE, 0, values, 0));
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], 1);
    ASSERT_TRUE(input::set_mouse_params(*before));
    EXPECT_TRUE(input::set_mouse_speed(10)) << "the speed is accepted";
}

TEST(InputDevicesWin32, DeviceSetupAndServiceCalls) {
    EXPECT_FALSE(platform::read_device_node("USB\\VID_0000&PID_0000\\ZZ-NONE"));
    EXPECT_EQ(platform::set_lower_filters("USB\\VID_0000&PID_0000\\ZZ-NONE", {}), platform::kNoSuchDevinst);
    // The service manager opens; creating and reading back a kernel-driver service
    // answered differently from run to run in this wine (see the notes), so that
    // part is for Windows.
    EXPECT_TRUE(platform::query_service("zz_no_such_service"));
}

TEST(InputDevicesWin32, PollingRateRefusesAnUnlistedDevice) {
    input::ControllerLiveEngine engine(false);
    (void)engine.rescan();
    const auto r = input::set_controller_polling_rate(engine, {"USB\\VID_054C&PID_0CE6\\ZZ", std::nullopt, true, 1000});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("nicht gefunden"), std::string::npos) << r.error();
}

} // namespace
