// The hotkey thread on the simulated machine: registration, presses, the events the
// page receives, and the quit at shutdown.
#include "app/hotkeys.hpp"

#include "optimizer/optimizer.hpp"
#include "shell/settings.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;

namespace {

// Windows counts Alt as 1 and Ctrl as 2, together 3. Registration adds 0x4000 for no auto-repeat,
// which gives the 0x4003 checked below, while a simulated press carries only the 3.
constexpr std::uint32_t kCtrlAlt = 0x0003;

// Collects events that arrive on the hotkey thread so that the test thread can wait for them. The
// mutex guards the list, and events stay in it, so one that came before the call to wait is still
// found.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Json>> got;

    // The returned function keeps a pointer to this object, so the object must outlive the thread
    // that calls the sink.
    EventSink sink() {
        return [this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            got.emplace_back(name, payload);
            changed.notify_all();
        };
    }
    // Waits for the n-th event and returns its payload.
    Json wait(std::size_t n) {
        // n counts from 1. After five seconds without the event the text "timeout" is returned, so
        // the caller's comparison fails instead of the test hanging.
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 5s, [&] { return got.size() >= n; })) return Json("timeout");
        EXPECT_EQ(got[n - 1].first, "hotkey-action");
        return got[n - 1].second;
    }
};

// Up to 250 tries with 20 ms between them, about five seconds in all.
template <class F> bool eventually(F f) {
    for (int i = 0; i < 250; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class Hotkeys : public zz::testing::SimMachineTest {
  protected:
    void press(std::uint32_t vk) {
        machine([&](sim::Machine& m) { m.hotkeys.pressed.push_back({kCtrlAlt, vk}); });
    }
    // Both checks read at once, without polling. They hold only if stop_hotkey_thread returns
    // after the thread has finished its clean-up.
    void stop_and_wait(const std::shared_ptr<GlobalHotkeysManager>& hk) {
        ASSERT_TRUE(stop_hotkey_thread(*hk));
        EXPECT_FALSE(hk->registered.load());
        // The thread unregisters before it clears the flag.
        EXPECT_TRUE(state().hotkeys.registered.empty());
    }
};

TEST_F(Hotkeys, PressesSwitchTheFeatureAndTellThePageHonestly) {
    auto hk = std::make_shared<GlobalHotkeysManager>();
    EXPECT_EQ(get_hotkeys_status(*hk).dump(),
              R"({"registered":false,"turbo_shortcut":"Ctrl+Alt+T","clarity_shortcut":"Ctrl+Alt+B",)"
              R"("framegen_shortcut":"Ctrl+Alt+G"})");
    // A plain int is enough: the switch runs on the hotkey thread before its event is sent, and
    // the mutex in Events orders that write before the read that follows wait(1).
    int crosshair_switches = 0;
    Events events;
    // Only the crosshair has a switch. The other toggles stay empty, which is how a feature
    // missing from the build looks to the thread.
    HotkeyToggles toggles{.crosshair = [&]() -> Result<void> {
        ++crosshair_switches;
        return {};
    }};
    ASSERT_TRUE(start_hotkey_thread(hk, toggles, events.sink()));
    ASSERT_TRUE(eventually([&] { return hk->registered.load(); }));
    EXPECT_TRUE(get_hotkeys_status(*hk)["registered"].get<bool>());
    const auto regs = state().hotkeys.registered;
    ASSERT_EQ(regs.size(), 4u);
    // Virtual key codes of letters equal their ASCII codes: 101 is T, 102 is B, 103 is G and 104
    // is C.
    const std::vector<std::pair<int, std::uint32_t>> expected{
        {101, 0x54}, {102, 0x42}, {103, 0x47}, {104, 0x43}};
    for (std::size_t i = 0; i < regs.size(); ++i) {
        EXPECT_EQ(regs[i].id, expected[i].first);
        EXPECT_EQ(regs[i].virtual_key, expected[i].second);
        EXPECT_EQ(regs[i].modifiers, 0x4003u) << "Ctrl+Alt without auto-repeat";
    }

    press(0x43);
    // A successful action sends its bare name; a failed one sends an object with "action" and
    // "error".
    EXPECT_EQ(events.wait(1), Json("toggle-crosshair"));
    EXPECT_EQ(crosshair_switches, 1);
    // A feature this build lacks reports that, never a switch.
    press(0x47);
    const auto failed = events.wait(2);
    ASSERT_TRUE(failed.is_object()) << failed.dump();
    EXPECT_EQ(failed["action"], "toggle-framegen");
    EXPECT_EQ(failed["error"], "Die Frame-Generierung ist in dieser Version noch nicht enthalten.");
    // A combination nobody registered goes nowhere.
    press(0x51);
    press(0x42);
    // The clarity event is the third, so the unregistered press before it produced none. The empty
    // queue below shows that this press was still taken out.
    EXPECT_EQ(events.wait(3)["action"], "toggle-clarity");
    EXPECT_TRUE(state().hotkeys.pressed.empty());

    stop_and_wait(hk);
    EXPECT_FALSE(get_hotkeys_status(*hk)["registered"].get<bool>());
}

TEST_F(Hotkeys, CombinationsHeldByOtherProgramsStayUnavailable) {
    struct Case {
        std::vector<std::uint32_t> held;
        bool registered;
        std::size_t ours;
    };
    // One combination held elsewhere leaves three of ours, and the flag is still true. It turns
    // false only in the case where all four are taken.
    for (const auto& c : {Case{{0x54}, true, 3}, Case{{0x54, 0x42, 0x47, 0x43}, false, 0}}) {
        machine([&](sim::Machine& m) {
            // Both cases run on the same machine, so the hotkeys left by the first are cleared.
            m.hotkeys = {};
            for (auto vk : c.held)
                m.hotkeys.held_by_others.push_back({kCtrlAlt, vk});
        });
        auto hk = std::make_shared<GlobalHotkeysManager>();
        Events events;
        ASSERT_TRUE(start_hotkey_thread(hk, {}, events.sink()));
        // In the second case the expected count is 0, which is already true before the thread
        // runs. Waiting for its id first shows that it has started.
        ASSERT_TRUE(eventually([&] { return hk->thread_id.load() != 0; }));
        ASSERT_TRUE(eventually([&] { return state().hotkeys.registered.size() == c.ours; }));
        // The flag may follow the last registration, and where it has to stay false there is
        // nothing to poll for, hence the fixed pause.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(hk->registered.load(), c.registered);
        ASSERT_TRUE(stop_hotkey_thread(*hk));
        EXPECT_TRUE(state().hotkeys.registered.empty());
    }
}

TEST_F(Hotkeys, AStopBeforeTheThreadRanStillEndsIt) {
    auto hk = std::make_shared<GlobalHotkeysManager>();
    // The request is in place before the thread exists, so the thread meets it at its very first
    // look.
    hk->stop_requested.exchange(true);
    ASSERT_TRUE(start_hotkey_thread(hk, {}, {}));
    EXPECT_TRUE(stop_hotkey_thread(*hk));
    EXPECT_TRUE(state().hotkeys.registered.empty());
}

TEST_F(Hotkeys, TurboShortcutWithoutTheJournalSaysTheBoostIsMissing) {
    auto engine = optimizer::OptimizerEngine::create(nullptr, nullptr);
    Events events;
    // The action is called directly, without a hotkey thread. Here a turbo switch does exist, so
    // the error comes from the switch itself and not from an empty toggle.
    run_hotkey_action("toggle-turbo", {.turbo = turbo_toggle(engine, std::make_shared<SettingsState>())},
                      events.sink());
    const auto payload = events.wait(1);
    ASSERT_TRUE(payload.is_object()) << payload.dump();
    EXPECT_EQ(payload["action"], "toggle-turbo");
    EXPECT_EQ(payload["error"], "Der Boost ist in dieser Version nicht enthalten.");
}

} // namespace
