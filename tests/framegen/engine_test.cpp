// The engine, its commands and its thread handling, with a worker that only waits
// for its running flag.
#include "framegen/commands.hpp"
#include "framegen/gpu_framegen.hpp"

#include "core/state_registry.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zz;
using namespace zz::framegen;

namespace {

// Stands in for the real worker, so that the engine's thread handling runs without a graphics
// device. The counter tells a test how many workers have run, which the running flag alone cannot
// show.
struct WaitingWorker {
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
    FrameGenWorker body() const {
        // Captures the counter's shared pointer by value, so the thread keeps it alive by itself
        // and does not depend on this struct.
        return [starts = starts](SharedFrameGen&, const std::atomic<bool>& running) -> Result<void> {
            starts->fetch_add(1);
            // The flag is looked at about every 2 ms, so a stop has little to wait for.
            while (running.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return {};
        };
    }
};

// Leaves out the multiplier, the HUD corner, scale and game FPS keys and the pause key, for which
// the update test expects defaults. An override replaces the key of the same name or adds a new
// one.
Json full_config(Json overrides = Json::object()) {
    Json c = {{"enabled", true},          {"frame_gen_2x", true},        {"upscale_active_window", false},
              {"sharpness", 0.45},        {"vibrance", 0.18},            {"shadow_lift", 0.15},
              {"show_fps_hud", true},     {"target_output_index", 0}};
    for (auto& [k, v] : overrides.items())
        c[k] = v;
    return c;
}

class FrameGenCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry hands this engine to the commands. The test keeps its own pointer to the
        // same object and can mix direct calls with commands.
        engine_ = std::make_shared<GpuFrameGenEngine>(worker_.body());
        states_.manage(engine_);
        register_commands(table_);
    }
    // Goes through the command table and run_command, so argument checks and error texts are
    // tested along with the engine.
    Result<Json> call(std::string_view name, Json args = Json::object()) {
        const auto* c = table_.find(name);
        EXPECT_NE(c, nullptr) << name;
        shell::Invocation inv{std::string(name), std::move(args), nullptr};
        return shell::run_command(*c, inv, states_);
    }
    Result<Json> update(Json config) { return call("update_gpu_framegen", {{"config", std::move(config)}}); }

    WaitingWorker worker_;
    std::shared_ptr<GpuFrameGenEngine> engine_;
    StateRegistry states_;
    shell::CommandTable table_;
};

} // namespace

TEST_F(FrameGenCommands, StatusStartsIdleWithDefaults) {
    const auto s = call("get_gpu_framegen_status");
    ASSERT_TRUE(s) << s.error();
    // Compares the whole text, so a changed key, order or default shows up. The strengths are
    // floats widened to double, which turns 0.45 into 0.44999998807907104.
    EXPECT_EQ(
        json::dump_compact(*s),
        R"({"running":false,"config":{"enabled":false,"frame_gen_2x":true,"frame_gen_multiplier":2,)"
        R"("upscale_active_window":false,"sharpness":0.44999998807907104,"vibrance":0.18000000715255737,)"
        R"("shadow_lift":0.15000000596046448,"show_fps_hud":true,"target_output_index":0,"hud_corner":0,)"
        R"("hud_scale":1.0,"hud_show_game_fps":true,"pause_when_not_needed":true},"captured_game_fps":0.0,)"
        R"("output_display_fps":0.0,"gpu_shader_ms":0.0,"active_resolution":"—","status_message":"Bereit.",)"
        R"("last_error":null,"fg_state":"waiting","monitor_hz":0.0,"generate_below_fps":0.0,)"
        R"("vsync_suspect":false,"status_message_en":"Ready."})");
}

// The sharpening line changes only its first word and keeps its figures. The stop message is
// translated in two parts, the prefix and the error inside it.
TEST(FrameGenTexts, StatusMessagesHaveTheirEnglishTwins) {
    const std::pair<const char*, const char*> cases[] = {
        {"Gestoppt — 0 % GPU-Last.", "Stopped — 0 % GPU load."},
        {"Nachschärfen: 60 → 60 FPS (144 Hz · 1920×1080 → 2560×1440 · 0.80 ms GPU)",
         "Sharpening: 60 → 60 FPS (144 Hz · 1920×1080 → 2560×1440 · 0.80 ms GPU)"},
        {"GPU Frame-Gen gestoppt: Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden.",
         "GPU frame generation stopped: No DXGI monitor output found for GPU frame generation."},
        // A worker's error that is none of the known ones stays as it is inside the twin.
        {"GPU Frame-Gen gestoppt: D3D11 0x887A0005", "GPU frame generation stopped: D3D11 0x887A0005"},
    };
    for (const auto& [de, en] : cases)
        EXPECT_EQ(framegen_message_en(de), en);
}

TEST_F(FrameGenCommands, UpdateClampsStrengthsAndDefaultsOptionalKeys) {
    // All three strengths lie outside their range: 1.7 comes down to 1.0, -0.2 goes up to 0.0 and
    // 0.9 is cut to 0.6, the lower limit that shadow_lift has.
    const auto s = update(full_config({{"sharpness", 1.7}, {"vibrance", -0.2}, {"shadow_lift", 0.9}}));
    ASSERT_TRUE(s) << s.error();
    const auto& c = (*s)["config"];
    EXPECT_EQ(c["sharpness"], 1.0);
    EXPECT_EQ(c["vibrance"], 0.0);
    // 0.6 has no exact float, so the widened value would not equal the double 0.6. The limits 1.0
    // and 0.0 are exact and can be compared directly.
    EXPECT_FLOAT_EQ(c["shadow_lift"].get<float>(), 0.6f);
    EXPECT_EQ(c["pause_when_not_needed"], true);
    EXPECT_EQ(c["hud_corner"], 0);
    EXPECT_EQ(c["hud_scale"], 1.0);
    EXPECT_EQ(c["hud_show_game_fps"], true);
    EXPECT_EQ(c["frame_gen_multiplier"], 2);
    // An update with enabled set does more than store the settings: it starts the worker.
    EXPECT_TRUE((*s)["running"]);
    EXPECT_EQ(worker_.starts->load(), 1);
}

TEST_F(FrameGenCommands, MissingOrMistypedKeysAreRefusedBeforeAnythingRuns) {
    auto config = full_config();
    config.erase("target_output_index");
    const auto missing = update(config);
    ASSERT_FALSE(missing);
    // The error has to name the argument, the command and the missing key, so that a caller can
    // find the mistake.
    EXPECT_NE(missing.error().find("config"), std::string::npos) << missing.error();
    EXPECT_NE(missing.error().find("update_gpu_framegen"), std::string::npos) << missing.error();
    EXPECT_NE(missing.error().find("target_output_index"), std::string::npos) << missing.error();
    // A value of the wrong type and a call without any config are refused in the same way as a
    // missing key.
    EXPECT_FALSE(update(full_config({{"sharpness", "hoch"}})));
    EXPECT_FALSE(call("update_gpu_framegen", Json::object()));
    // No worker has run after three refused calls, so the config is read in full before the engine
    // is touched.
    EXPECT_EQ(worker_.starts->load(), 0);
    EXPECT_FALSE(engine_->running());
}

// Only a change of the output needs a new worker. Other settings reach the running one, which the
// start count shows by staying at 1.
TEST_F(FrameGenCommands, SameOutputChangesSettingsWithoutRestartAndNewOutputRestarts) {
    ASSERT_TRUE(update(full_config()));
    ASSERT_EQ(worker_.starts->load(), 1);
    const auto same = update(full_config({{"sharpness", 0.8}}));
    ASSERT_TRUE(same);
    EXPECT_FLOAT_EQ((*same)["config"]["sharpness"].get<float>(), 0.8f);
    EXPECT_EQ(worker_.starts->load(), 1);
    const auto moved = update(full_config({{"target_output_index", 1}}));
    ASSERT_TRUE(moved);
    EXPECT_TRUE((*moved)["running"]);
    // The second start belongs to the new output; the engine reports running because the new
    // worker has taken over.
    EXPECT_EQ(worker_.starts->load(), 2);
    // Disabled: the worker stops, and says so.
    const auto off = update(full_config({{"enabled", false}, {"target_output_index", 1}}));
    ASSERT_TRUE(off);
    EXPECT_FALSE((*off)["running"]);
    EXPECT_EQ((*off)["status_message"], "Gestoppt — 0 % GPU-Last.");
    EXPECT_EQ((*off)["config"]["enabled"], false);
    // A new output while disabled only stops.
    EXPECT_FALSE((*update(full_config({{"enabled", false}, {"target_output_index", 0}})))["running"]);
    // The output changed in the last update, but with enabled false that must not start a third
    // worker.
    EXPECT_EQ(worker_.starts->load(), 2);
}

TEST_F(FrameGenCommands, StartWhileRunningStoresTheSettingsAndStartsNoSecondWorker) {
    GpuFrameGenConfig c;
    // The default config has enabled set to false. Starting means enabling, so the flag passed in
    // does not matter, here or in the second start below.
    engine_->start(c);
    c.sharpness = 0.9f;
    c.enabled = false;
    // The new sharpness is taken over and the running worker stays; a second one would show in the
    // start count.
    const auto again = engine_->start(c);
    EXPECT_TRUE(again.running);
    EXPECT_TRUE(again.config.enabled);
    EXPECT_FLOAT_EQ(again.config.sharpness, 0.9f);
    EXPECT_EQ(worker_.starts->load(), 1);
    const auto stopped = call("stop_gpu_framegen");
    ASSERT_TRUE(stopped);
    EXPECT_FALSE((*stopped)["running"]);
    // Stopping returns the state to the value it had before the first start.
    EXPECT_EQ((*stopped)["fg_state"], "waiting");
}

TEST_F(FrameGenCommands, ToggleStartsWithTheStoredSettingsAndStops) {
    GpuFrameGenConfig c;
    c.hud_corner = 2;
    // The corner set here must come back in the status after the toggle, which takes no settings
    // of its own.
    engine_->update(c); // stored, not started (disabled)
    EXPECT_FALSE(engine_->running());
    const auto on = engine_->toggle();
    EXPECT_TRUE(on.running);
    EXPECT_EQ(on.config.hud_corner, 2u);
    EXPECT_FALSE(engine_->toggle().running);
    EXPECT_EQ(worker_.starts->load(), 1);
}

TEST(FrameGenStatus, RoundsHalfAwayFromZero) {
    struct Case {
        double value, scale, expected;
    } cases[] = {{99.31, 1, 99}, {143.856, 10, 143.9}, {0.125, 100, 0.13}, {-0.25, 10, -0.3}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(round_to(c.value, c.scale), c.expected) << c.value;
    // The worker's figures through the status, as the worker writes them.
    auto worker = [](SharedFrameGen& shared, const std::atomic<bool>&) -> Result<void> {
        // The state is shared between the engine and the worker's thread, so the worker writes it
        // under the mutex.
        std::lock_guard lock(shared.mutex);
        shared.state.generate_below_fps = 99.31;
        shared.state.monitor_hz = 143.856;
        shared.state.gpu_shader_ms = 1.234;
        return {};
    };
    GpuFrameGenEngine e(worker);
    e.start({});
    // The worker returns by itself right after writing. The figures can be checked here only
    // because stop gives back a status that already contains them.
    const auto s = e.stop();
    EXPECT_DOUBLE_EQ(s.generate_below_fps, 99);
    EXPECT_DOUBLE_EQ(s.monitor_hz, 143.9);
}

TEST(FrameGenThread, WorkerErrorIsRecordedAndClearsTheFlag) {
    GpuFrameGenEngine e([](SharedFrameGen&, const std::atomic<bool>&) -> Result<void> {
        return fail(std::string("Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden."));
    });
    e.start({});
    // The error arrives from another thread, so the test waits for the flag to clear, for 200 * 5
    // ms = 1 second of sleep at most.
    for (int i = 0; i < 200 && e.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto s = e.status();
    EXPECT_FALSE(s.running);
    // last_error holds the worker's bare text, while the status message puts a prefix in front of
    // it for display.
    EXPECT_EQ(s.last_error, "Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden.");
    EXPECT_EQ(s.status_message, "GPU Frame-Gen gestoppt: Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden.");
    // The stored setting is switched off as well, so the config does not claim a generation that
    // has ended.
    EXPECT_FALSE(s.config.enabled);
}

TEST(FrameGenThread, AThreadThatCannotBeCreatedLeavesTheEngineStartable) {
    int spawns = 0;
    WaitingWorker worker;
    // The second constructor argument replaces the creation of the thread. The first call fails as
    // the system might, and later calls start a real thread.
    GpuFrameGenEngine e(worker.body(), [&](std::function<void()> body) -> Result<std::thread> {
        if (++spawns == 1) return fail(std::string("Ressource vorübergehend nicht verfügbar"));
        return std::thread(std::move(body));
    });
    const auto failed = e.start({});
    // The running flag must not stay set after the failure, or the next start would take the
    // engine for running and create no worker.
    EXPECT_FALSE(failed.running);
    EXPECT_EQ(failed.last_error, "Thread konnte nicht gestartet werden: Ressource vorübergehend nicht verfügbar");
    EXPECT_EQ(failed.status_message,
              "GPU Frame-Gen gestoppt: Thread konnte nicht gestartet werden: Ressource vorübergehend nicht verfügbar");
    const auto second = e.start({});
    EXPECT_TRUE(second.running);
    // A successful start clears the error of the failed one.
    EXPECT_FALSE(second.last_error);
    // The worker's body ran only for the second start, as the first never got a thread.
    EXPECT_EQ(worker.starts->load(), 1);
}

// One function both starts and stops, depending on whether the engine is running.
TEST(FrameGenHotkey, SwitchesAndReportsAStartThatFailedAtOnce) {
    WaitingWorker worker;
    GpuFrameGenEngine e(worker.body());
    ASSERT_TRUE(hotkey_toggle(e));
    EXPECT_TRUE(e.running());
    ASSERT_TRUE(hotkey_toggle(e));
    EXPECT_FALSE(e.running());
    GpuFrameGenEngine broken([](SharedFrameGen&, const std::atomic<bool>&) -> Result<void> {
        return fail(std::string("D3D11CreateDevice fehlgeschlagen: Nicht unterstützt."));
    });
    // This start fails on the worker's thread and not in the call that creates it, yet the toggle
    // reports it. The text is the status message with its prefix, not the bare error.
    const auto failed = hotkey_toggle(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "GPU Frame-Gen gestoppt: D3D11CreateDevice fehlgeschlagen: Nicht unterstützt.");
}
