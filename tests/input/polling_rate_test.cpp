/*
 * Runs the controller polling-rate override against a simulated Windows machine and checks the
 * registry values, filter lists, driver file and service it leaves behind. SetUp installs a driver
 * image with a matching digest and builds a small device tree; set() sends a request through the
 * engine, and device() and changeable() read the outcome back from the simulation. The cases cover
 * a set and reset, refusals that must leave no trace, failures partway through and an unplugged
 * pad.
 */
#include "input/polling_rate.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "input/polling_driver.hpp"
#include "platform/file_read.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::input;

namespace {

constexpr const char* kPad = "USB\\VID_054C&PID_0CE6\\5&1A2B3C&0&4";
constexpr const char* kChild = "USB\\VID_054C&PID_0CE6&MI_03\\6&2B3C4D&0&0003";
constexpr const char* kOffline = "USB\\VID_054C&PID_09CC\\5&9F8E7D&0&2";
const PollingRateWaits kNoWaits{{}, {}, {}, {}};

class PollingRateSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        image_.bytes = std::string("MZ") + std::string(64, '\x5a') + "stand-in filter image";
        // The digest is derived from the bytes just built, so the two agree even if the text is
        // edited.
        image_.expected_sha256 = text::ascii_lower(crypto::hex(crypto::sha256(image_.bytes)));
        set_polling_driver_image(image_);
        machine([](sim::Machine& m) {
            m.elevated = true;
            m.input.devices.clear();
            m.input.hub_ports.clear();
            // Adds a node and returns a reference to the stored element for the caller to fill in.
            // Finish one node before adding the next, as a growing container may move its
            // elements. The pad goes in first because later tests reach it as devices[0].
            auto node = [&](std::uint32_t n, const char* id, std::uint32_t parent, const char* service) -> sim::DeviceNode& {
                sim::DeviceNode d;
                d.node = n;
                d.instance_id = id;
                d.parent = parent;
                d.service = service;
                m.input.devices.push_back(d);
                return m.input.devices.back();
            };
            auto& pad = node(1, kPad, 0, "usbccgp");
            pad.driver_key = "{36fc9e60-c465-11cf-8056-444553540000}\\0021";
            // The filter is listed twice around a foreign one, so a correct rewrite has to drop
            // both copies, keep "other" and append a single entry at the end.
            pad.lower_filters = {"hidusbf", "other", "hidusbf"};
            auto& child = node(2, kChild, 1, "HidUsb");
            // A leftover filter and interval on the interface node; setting a rate on the parent
            // must remove both.
            child.lower_filters = {"hidusbf"};
            child.driver_values["bInterval"] = {{"type", "REG_DWORD"}, {"data", 2}};
            auto& hid = node(3, "HID\\VID_054C&PID_0CE6&MI_03\\7&1&0&0000", 2, "HidUsb");
            hid.hid_path = "\\\\?\\hid#vid_054c&pid_0ce6&mi_03#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
            hid.usage_page = 1;
            hid.usage = 5;
            hid.vendor_id = 0x054C;
            hid.product_id = 0x0CE6;
            auto& offline = node(4, kOffline, 0, "HidUsb");
            offline.present = false;
            m.registry[std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\") + kOffline]["Service"] = {
                {"type", "REG_SZ"}, {"data", "HidUsb"}};
        });
        // The system's driver folder, as every Windows has it.
        std::filesystem::create_directories(driver_file().parent_path());
        engine_.rescan();
    }
    void TearDown() override {
        // The image is set through a free function, outside the fixture, so it has to be cleared
        // for the next test in this process.
        set_polling_driver_image(std::nullopt);
        SimMachineTest::TearDown();
    }
    sim::DeviceNode device(const char* id) {
        for (const auto& d : state().input.devices)
            if (d.instance_id == id) return d;
        // An unknown id yields a default node instead of a failure. Checks for an empty filter
        // list or a missing interval would hold for it as well.
        return {};
    }
    Result<ControllerLiveSnapshot> set(std::uint32_t hz, const char* id = kPad) {
        // The third value selects the link speed: false means full speed, and when it is left
        // open, as here, the tests below see the high-speed table applied.
        return set_controller_polling_rate(engine_, {id, std::nullopt, std::nullopt, hz}, kNoWaits);
    }
    std::filesystem::path driver_file() { return polling_driver_file(); }
    bool service_exists() {
        const auto m = state();
        return m.registry.contains("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hidusbf");
    }
    // Everything the override may change.
    Json changeable() {
        const auto m = state();
        return Json{{"devices", m.input.devices}, {"service", service_exists()},
                    {"file", std::filesystem::exists(driver_file())}};
    }
    PollingDriverImage image_;
    ControllerLiveEngine engine_{false};
};

TEST_F(PollingRateSim, RateAttachesTheFilterAndFactoryRateTakesItAllBack) {
    const auto r = set(1000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status_message, "Controller-Abfragerate auf 1000 Hz (1.000 ms) gesetzt.");
    EXPECT_EQ(r->status_message_en, "Controller polling rate set to 1000 Hz (1.000 ms).");
    auto pad = device(kPad);
    // High-speed intervals count 125 µs microframes as 2^(n-1): 4 gives 8 microframes, which is 1
    // ms and hence 1000 Hz.
    EXPECT_EQ(pad.driver_values["bInterval"]["data"], 4);
    EXPECT_EQ(pad.lower_filters, (std::vector<std::string>{"other", "hidusbf"}));
    // The composite's interface node keeps no filter and no interval.
    const auto child = device(kChild);
    EXPECT_TRUE(child.lower_filters.empty());
    EXPECT_FALSE(child.driver_values.contains("bInterval"));
    EXPECT_EQ(files::read_file(driver_file()).value_or(""), image_.bytes);
    EXPECT_TRUE(service_exists());
    EXPECT_EQ(polling_driver_status().signed_nopatch, true);
    EXPECT_FALSE(engine_.shared().pause.load());

    // The factory rate: the filter goes, and with no device left the driver too.
    const auto back = set(0);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->status_message, "Controller wieder auf Werks-Polling-Rate (Standard) zurückgesetzt.");
    pad = device(kPad);
    EXPECT_EQ(pad.lower_filters, std::vector<std::string>{"other"});
    EXPECT_FALSE(pad.driver_values.contains("bInterval"));
    EXPECT_FALSE(std::filesystem::exists(driver_file()));
    EXPECT_FALSE(service_exists());
}

TEST_F(PollingRateSim, RefusalsChangeNothing) {
    const auto before = changeable();
    struct Case {
        const char* name;
        // Setup returns void because the "foreign file" case uses ASSERT_TRUE, which on failure
        // leaves the enclosing function without a value.
        std::function<void()> setup;
        std::uint32_t hz;
        const char* id;
        std::string error_start;
    };
    // A case spoils one precondition or asks for a rate or id that must be turned down. The
    // foreign service and file carry the expected name but other content, and must be neither used
    // nor overwritten.
    const Case cases[] = {
        {"no image", [] { set_polling_driver_image(PollingDriverImage{}); }, 1000, kPad, kIntegrityFailed},
        {"other digest", [&] { set_polling_driver_image(PollingDriverImage{image_.bytes, std::string(64, 'a')}); },
         1000, kPad, kIntegrityFailed},
        {"rate not on a high-speed link", [] {}, 300, kPad, "Ungültige Polling-Rate: 300 Hz für USB 2.0 High-Speed"},
        {"unknown device", [] {}, 1000, "USB\\VID_054C&PID_0CE6\\OTHER", "USB-Controller-Instanz 'USB\\VID_054C"},
        {"other driver", [] { sim::update([](sim::Machine& m) { m.input.devices[0].service = "xusb22"; }); }, 1000,
         kPad, "Sicherheitssperre: Gerät"},
        {"foreign service",
         [] {
             sim::update([](sim::Machine& m) {
                 m.registry["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hidusbf"]["ImagePath"] = {
                     {"type", "REG_EXPAND_SZ"}, {"data", "\\??\\C:\\Temp\\hidusbf.sys"}};
             });
         },
         1000, kPad, "Sicherheitssperre: Ein anderer Dienst"},
        {"foreign file", [&] { ASSERT_TRUE(files::write_file_atomic(driver_file(), "MZ other")); }, 1000, kPad,
         "Sicherheitssperre: Die vorhandene Datei"},
        {"not elevated", [] { sim::update([](sim::Machine& m) { m.elevated = false; }); }, 0, kPad,
         "Zurücksetzen auf Standard benötigt Administrator-Rechte."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        // Taken after setup and before the call: setup may itself add a service or a file, and the
        // comparison must show just what the refused call did.
        Json now = changeable();
        const auto r = set(c.hz, c.id);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        EXPECT_EQ(changeable(), now);
        set_polling_driver_image(image_);
        std::error_code ec;
        std::filesystem::remove(driver_file(), ec);
        // Undoes what the setups changed, whichever case ran. A new case that alters something
        // else needs its own undo here, or the following cases start from a different machine.
        sim::update([&](sim::Machine& m) {
            m.elevated = true;
            m.input.devices[0].service = "usbccgp";
            m.registry.erase("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\hidusbf");
        });
    }
    EXPECT_EQ(changeable(), before);
    // On a full-speed link 1000 Hz is bInterval 1 and 2000 Hz is refused.
    auto full = set_controller_polling_rate(engine_, {kPad, std::nullopt, false, 2000}, kNoWaits);
    // 2000 Hz would need half a millisecond, but full speed polls at most once per 1 ms frame.
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Ungültige Polling-Rate: 2000 Hz für USB Full-Speed (erlaubt: Standard bis 1000 Hz).");
    ASSERT_TRUE(set_controller_polling_rate(engine_, {kPad, std::nullopt, false, 1000}, kNoWaits));
    EXPECT_EQ(device(kPad).driver_values["bInterval"]["data"], 1);
}

TEST_F(PollingRateSim, ProblemAfterFilterStartIsRolledBack) {
    machine([](sim::Machine& m) { m.input.devices[0].problem_with_filter = 10; });
    const auto r = set(8000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Windows meldete Geräte-Problemcode 10 nach Filter-Start — automatisch auf Stock "
                         "zurückgesetzt (Controller funktioniert weiter).");
    const auto pad = device(kPad);
    // The rollback goes to the factory state, not to the list before the call: the pad began with
    // two copies of the filter and ends with none.
    EXPECT_EQ(pad.lower_filters, std::vector<std::string>{"other"});
    EXPECT_FALSE(pad.driver_values.contains("bInterval"));
    EXPECT_EQ(pad.problem, 0u);
    EXPECT_EQ(engine_.snapshot().status_message, r.error());
    EXPECT_NE(engine_.snapshot().status_message_en.find("problem code"), std::string::npos);
}

// Disabled, and the enable and both fall-backs fail: an error, and the enable is tried again.
TEST_F(PollingRateSim, RestartWhoseEnableFailsIsAnError) {
    machine([](sim::Machine& m) {
        m.faults["DICS_ENABLE"] = {31, 1, 0};
        m.faults["DICS_PROPCHANGE"] = {31, 1, 0};
    });
    const auto r = set(1000);
    ASSERT_FALSE(r);
    // The message opens with "Gespeichert", saved: the rate is stored and just the restart went
    // wrong. The pad must still end up enabled, which the last check confirms.
    EXPECT_TRUE(r.error().starts_with("Gespeichert. Der USB-Neustart meldete: USB-Gerät war kurz deaktiviert"))
        << r.error();
    EXPECT_FALSE(device(kPad).disabled);
}

TEST_F(PollingRateSim, FailedFilterWriteTakesTheIntervalBack) {
    machine([](sim::Machine& m) { m.faults["SetupDiSetDeviceRegistryPropertyW"] = {5, 1, 1}; });
    const auto r = set(1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "LowerFilters konnten nicht auf dem USB-Controller gesetzt werden.");
    // The interval may not outlive a filter that could not be attached; otherwise the device would
    // keep half an override.
    EXPECT_FALSE(device(kPad).driver_values.contains("bInterval"));
}

TEST_F(PollingRateSim, UnpluggedPadIsPrepared) {
    auto r = set(1000, kOffline);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status_message, "Abfragerate 1000 Hz (1.000 ms) ist vorbereitet. Schließ den Controller jetzt per "
                                 "Kabel an.");
    r = set(0, kOffline);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status_message, "Standard-Polling-Rate gespeichert — gilt sofort beim nächsten USB-Anstecken.");
}

TEST(PollingRateRules, Tables) {
    EXPECT_EQ(rate_to_b_interval(1000, true), 4u);
    EXPECT_EQ(rate_to_b_interval(1000, false), 1u);
    EXPECT_EQ(rate_to_b_interval(2000, false), std::nullopt);
    // High speed offers 8000 Hz divided by powers of two; 8000/300 is about 26.7, so no interval
    // fits.
    EXPECT_EQ(rate_to_b_interval(300, true), std::nullopt);
    EXPECT_EQ(build_multi_sz({}), std::u16string(2, u'\0'));
    // The empty string is dropped, because in a MULTI_SZ it would end the list early. The result
    // is a, NUL, b, c, NUL, NUL: six units. The length is passed because the constructor would
    // otherwise stop at the first NUL.
    EXPECT_EQ(build_multi_sz({"a", "", "bc"}), std::u16string(u"a\0bc\0\0", 6));
    EXPECT_EQ(rewrite_filters({"hidusbf", "x", "HIDUSBF"}, true), (std::vector<std::string>{"x", "hidusbf"}));
}

} // namespace
