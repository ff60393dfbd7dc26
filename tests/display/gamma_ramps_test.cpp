// The monitor list, the usable-ramp rule, the original-ramp store and the crash
// recovery's restore, on the simulated machine.
#include "platform/whole_file.hpp"
#include "display/display_clarity.hpp"
#include "display/gamma_owner.hpp"
#include "display/gamma_ramps.hpp"
#include "display_sim.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace zz;
using namespace zz::display;
using zz::testing::as_ramp;
using zz::testing::calibrated_ramp;

namespace {

class GammaRamps : public zz::testing::DisplaySim {};

// The same array text serves as one monitor's entry in the store and as the whole content of the
// legacy file.
std::string ramp_json(const std::vector<std::uint16_t>& v) {
    return Json(v).dump();
}

// The detached monitor is dropped and the primary moves to the front although it was installed
// last. The other two keep their order.
TEST_F(GammaRamps, TheListPutsThePrimaryFirstAndKeepsEveryNumber) {
    auto one = monitor("\\\\.\\DISPLAY1", false);
    // A ramp that cannot be read does not hide the monitor; it only turns the last field,
    // lut_supported, to false.
    one.gamma_read_fails = true;
    auto two = monitor("\\\\.\\DISPLAY2", false);
    // Without a readable mode the size becomes 0 by 0 and the label leaves the brackets out, while
    // lut_supported stays true.
    two.mode_readable = false;
    auto detached = monitor("\\\\.\\DISPLAY9", false);
    detached.attached = false;
    auto three = monitor("\\\\.\\DISPLAY3", true);
    three.rect = {0, 0, 2560, 1440};
    set_monitors({one, two, detached, three});

    const auto list = list_monitors();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (MonitorInfo{"\\\\.\\DISPLAY3", "Display 3 · Primär (2560×1440)", 2560, 1440, true, true}));
    EXPECT_EQ(list[1], (MonitorInfo{"\\\\.\\DISPLAY1", "Display 1 (1920×1080)", 1920, 1080, false, false}));
    EXPECT_EQ(list[2], (MonitorInfo{"\\\\.\\DISPLAY2", "Display 2", 0, 0, false, true}));

    // The serializer adds its key to an object the caller passes in. The English label appears
    // only in the JSON, next to the German one from the list.
    Json j = Json::object();
    serialize_monitor_list(j, {list[0]});
    EXPECT_EQ(j.dump(),
              R"x({"monitors":[{"device_name":"\\\\.\\DISPLAY3","friendly_label":"Display 3 · Primär )x"
              R"x((2560×1440)","friendly_label_en":"Display 3 · primary (2560×1440)","is_primary":true,)x"
              R"x("width":2560,"height":1440,"lut_supported":true}]})x");
    // An empty list must still write the key with an empty array.
    Json empty = Json::object();
    serialize_monitor_list(empty, {});
    EXPECT_EQ(empty.dump(), R"({"monitors":[]})");
}

TEST_F(GammaRamps, OnlyARisingRampWithARealSpanIsUsable) {
    GammaRamp inverted{};
    // i % 256 restarts the curve for each of the three channels, so each one falls from 65280 to
    // 65280 - 255 * 256 = 0.
    for (std::size_t i = 0; i < 768; ++i)
        inverted[i] = static_cast<std::uint16_t>(65280 - (i % 256) * 256);
    GammaRamp constant{};
    constant.fill(30000);
    GammaRamp narrow = identity_ramp();
    // This ramp rises properly from 20000 to 24080, so its small span is the one thing that can
    // rule it out.
    for (std::size_t i = 0; i < 768; ++i)
        narrow[i] = static_cast<std::uint16_t>(20000 + (i % 256) * 16); // spans 4080
    // Strong settings still give a usable ramp. Usability alone therefore cannot tell the
    // program's own clarity ramp from an original.
    shell::DisplayClarityConfig strong;
    strong.shadow_lift = 1.0f;
    strong.contrast = 1.35f;
    const struct {
        const char* name;
        GammaRamp ramp;
        bool usable;
    } cases[] = {
        {"all zero", GammaRamp{}, false},
        {"constant", constant, false},
        {"inverted", inverted, false},
        {"span below 4096", narrow, false},
        {"identity", identity_ramp(), true},
        {"clarity ramp", clarity_ramp(identity_ramp(), strong), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_usable_ramp(c.ramp), c.usable) << c.name;
}

// Each case writes one store, runs the restore and looks at what reached the monitors. An entry
// that fits a present monitor wins; otherwise the legacy ramp is used if its file is there.
TEST_F(GammaRamps, TheRestoreWritesTheStoredOriginalsOrFallsBackToTheLegacyRamp) {
    const auto own = calibrated_ramp(40);
    const auto legacy = calibrated_ramp(90);
    // One value short of the 768 a ramp needs, so this entry has to be skipped without costing the
    // sound entry beside it.
    const std::vector<std::uint16_t> short_ramp(767, 1000);
    const std::vector<std::uint16_t> zero(768, 0);
    // The doubled braces are fmt's escape for single ones. In the raw strings the JSON escapes
    // stay visible and decode to the device name used for the monitors. Text after the closing
    // brace makes the whole store count for nothing, even though its entry is sound.
    const struct {
        const char* name;
        std::string store;
        bool legacy_present;
        std::vector<std::uint16_t> expected; // on DISPLAY1; empty: not written
    } cases[] = {
        {"767 and 768 members", fmt::format(R"({{"\\\\.\\DISPLAY7":{},"\\\\.\\DISPLAY1":{}}})",
                                             ramp_json(short_ramp), ramp_json(own)),
         true, own},
        {"trailing text", fmt::format(R"({{"\\\\.\\DISPLAY1":{}}} x)", ramp_json(own)), true, legacy},
        {"only a monitor that is gone", fmt::format(R"({{"\\\\.\\DISPLAY5":{}}})", ramp_json(own)), true, legacy},
        {"a value above 65535", R"({"\\\\.\\DISPLAY1":[65536]})", true, legacy},
        {"an all-zero entry and no legacy file", fmt::format(R"({{"\\\\.\\DISPLAY1":{}}})", ramp_json(zero)), false,
         {}},
        {"an all-zero entry", fmt::format(R"({{"\\\\.\\DISPLAY1":{}}})", ramp_json(zero)), true, legacy},
    };
    for (const auto& c : cases) {
        // Replacing the monitors also drops the write logs of the case before, which the exact
        // count of one write below depends on.
        set_monitors({monitor("\\\\.\\DISPLAY1", true), monitor("\\\\.\\DISPLAY2", false)});
        ASSERT_TRUE(files::write_file_atomic(original_gamma_ramps_path(), c.store));
        std::error_code ec;
        // The legacy file of the previous case has to go, or a case without one would find it.
        std::filesystem::remove(legacy_gamma_ramp_path(), ec);
        if (c.legacy_present) {
            ASSERT_TRUE(files::write_file_atomic(legacy_gamma_ramp_path(), ramp_json(legacy)));
        }

        restore_saved_gamma_ramps();

        const auto written = writes("\\\\.\\DISPLAY1");
        // No expected ramp means that nothing may be written. The loop moves on here because there
        // is no first write to compare.
        if (c.expected.empty()) {
            EXPECT_TRUE(written.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << c.name;
        EXPECT_EQ(written[0], as_ramp(c.expected)) << c.name;
        // The legacy ramp goes to every monitor.
        EXPECT_EQ(writes("\\\\.\\DISPLAY2").size(), c.expected == legacy ? 1u : 0u) << c.name;
    }
}

// Plays three starts of the program over one store on disk: a first run that ends without
// restoring, a start that finds its own ramp on the screens, and a start after a recalibration.
TEST_F(GammaRamps, EveryMonitorMetGetsAnEntryAndOurOwnRampNeverBecomesAnOriginal) {
    const auto own1 = calibrated_ramp(40);
    set_monitors({monitor("\\\\.\\DISPLAY1", true, own1)});
    shell::DisplayClarityConfig on;
    on.enabled = true;
    on.target_monitor = "ALL";
    {
        // Constructing the engine is enough to record the originals; no apply has run when the
        // store is read below.
        DisplayClarityEngine clarity(std::nullopt, GammaRampOwner::create());
        auto store = parse_ramp_store(*files::read_file(original_gamma_ramps_path()));
        ASSERT_TRUE(store);
        EXPECT_EQ(store->size(), 1u);

        // A monitor plugged in later is kept at the next apply, before it is changed.
        const auto own2 = calibrated_ramp(70);
        // Added in place, because set_monitors would replace DISPLAY1 along with its current
        // state.
        machine([&](sim::Machine& m) { m.hardware.monitors.push_back(monitor("\\\\.\\DISPLAY2", false, own2)); });
        clarity.apply(on);
        store = parse_ramp_store(*files::read_file(original_gamma_ramps_path()));
        ASSERT_TRUE(store);
        // The stored value is the monitor's own ramp and not the clarity ramp, which shows that
        // the apply records before it writes.
        EXPECT_EQ(store->at("\\\\.\\DISPLAY2"), as_ramp(own2));
        EXPECT_EQ(clarity.status().applied_monitors.size(), 2u);
        // The program ends without putting anything back (a crash).
    }

    // The next start finds its own clarity ramp on the screens: the stored originals stand.
    {
        DisplayClarityEngine clarity(std::nullopt, GammaRampOwner::create());
        const auto store = parse_ramp_store(*files::read_file(original_gamma_ramps_path()));
        EXPECT_EQ(store->at("\\\\.\\DISPLAY1"), as_ramp(own1));
        // Puts DISPLAY1 back to its stored ramp, so the next part does not start from a clarity
        // ramp.
        clarity.restore_original_gamma();
        EXPECT_EQ(current_ramp("\\\\.\\DISPLAY1"), as_ramp(own1));
    }

    // The monitor is recalibrated while the program is not running: that is its original now.
    const auto recalibrated = calibrated_ramp(120);
    // Changes the screen behind the program's back while the store still holds own1. The check
    // passes only if the new engine replaces that entry, unlike the start before, where the entry
    // had to stay.
    machine([&](sim::Machine& m) { m.hardware.monitors[0].gamma_ramp = recalibrated; });
    DisplayClarityEngine clarity(std::nullopt, GammaRampOwner::create());
    const auto store = parse_ramp_store(*files::read_file(original_gamma_ramps_path()));
    EXPECT_EQ(store->at("\\\\.\\DISPLAY1"), as_ramp(recalibrated));
}

} // namespace
