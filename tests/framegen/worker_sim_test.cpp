// The worker on its thread against the simulated device and windows.
#include "framegen/gpu_framegen.hpp"
#include "app/shutdown.hpp"
#include "core/state_registry.hpp"
#include "platform/sim/framegen_state.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zz;
using namespace std::chrono_literals;

namespace {

// Provides one output, a fitting foreground window and a steady capture. The worker runs on a real
// thread here, so the tests wait on the wall clock with eventually() instead of moving a held one.
class FrameGenWorkerSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        sim::reset_framegen();
        sim::update_framegen([](sim::FramegenState& s) {
            s.outputs = std::vector<platform::FgOutput>{{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}}};
            // 50 FPS is 20 ms per frame, slow enough for generation at the 144 Hz that the first
            // test expects.
            s.capture_fps = 50;
        });
        machine([](sim::Machine& m) {
            sim::Window w;
            w.hwnd = 0x7700;
            w.pid = 7300;
            w.class_name = "SDL_app";
            // The window covers the output exactly, and class and size let it pass as a game
            // window.
            w.rect = {0, 0, 1920, 1080};
            m.windows.push_back(w);
            m.foreground_window = w.hwnd;
        });
    }
    // The engines are local to the test bodies and are gone before the simulated state is reset
    // here.
    void TearDown() override {
        sim::reset_framegen();
        SimMachineTest::TearDown();
    }
    template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
            if (pred())
                return true;
            else
                std::this_thread::sleep_for(10ms);
        // A last check after the limit: a condition met during the final sleep still counts.
        return pred();
    }
};

} // namespace

TEST_F(FrameGenWorkerSim, GeneratesForTheForegroundGameAndStopsCleanly) {
    framegen::GpuFrameGenEngine engine;
    engine.start({});
    framegen::GpuFrameGenStatus s;
    // The status is stored by the predicate itself, so the checks below see the very one that
    // matched, and a failure prints the last one seen.
    ASSERT_TRUE(eventually([&] { return (s = engine.status()).fg_state == "generating"; })) << s.status_message;
    EXPECT_TRUE(sim::framegen_state().overlay_visible);
    EXPECT_GT(sim::framegen_state().synthesized, 0u);
    EXPECT_EQ(s.monitor_hz, 144);
    const auto stopped = engine.stop();
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.status_message, "Gestoppt — 0 % GPU-Last.");
    EXPECT_FALSE(sim::framegen_state().overlay_exists);
}

TEST_F(FrameGenWorkerSim, EndsWithTheTextOfWhatFailed) {
    struct Case {
        std::function<void(sim::FramegenState&)> setup;
        std::string error;
    } cases[] = {
        {[](sim::FramegenState& s) { s.outputs = std::vector<platform::FgOutput>{}; },
         "Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden."},
        {[](sim::FramegenState& s) { s.failing_step = "D3D11CreateDevice"; },
         "D3D11CreateDevice fehlgeschlagen: Nicht unterstützt."},
        {[](sim::FramegenState& s) { s.failing_presents = 1; },
         "GPU-Gerät nicht mehr verfügbar: DXGI_ERROR_DEVICE_REMOVED"},
    };
    for (const auto& c : cases) {
        sim::update_framegen(c.setup);
        framegen::GpuFrameGenEngine engine;
        engine.start({});
        ASSERT_TRUE(eventually([&] { return !engine.running(); })) << c.error;
        // The error is read after the worker has ended by itself, without a call to stop(), so the
        // status must outlive the thread.
        const auto s = engine.status();
        EXPECT_EQ(s.last_error, c.error);
        EXPECT_EQ(s.status_message, "GPU Frame-Gen gestoppt: " + c.error);
        EXPECT_FALSE(s.config.enabled);
        EXPECT_FALSE(sim::framegen_state().overlay_visible) << "no frozen picture stays over the game";
        // The simulated state is shared by the cases. Without this repair the empty output list of
        // the first case would end the later workers with the wrong text.
        sim::update_framegen([](sim::FramegenState& st) {
            st.outputs = std::vector<platform::FgOutput>{{"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}}};
            st.failing_step.clear();
            st.failing_presents = 0;
        });
    }
}

TEST_F(FrameGenWorkerSim, AStopDuringTheSetUpWaitsForOneStep) {
    sim::update_framegen([](sim::FramegenState& s) { s.step_delay = 150ms; });
    framegen::GpuFrameGenEngine engine;
    engine.start({}); // returns after 120 ms, inside the first step
    const auto before = std::chrono::steady_clock::now();
    engine.stop();
    // About 30 ms of the first step are left when stop() is called. Running through the remaining
    // steps would take some 630 ms, so the limit separates the two with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 400ms) << "five steps would take 750 ms";
    EXPECT_FALSE(sim::framegen_state().overlay_exists);
}

TEST_F(FrameGenWorkerSim, TheCleanShutdownStopsTheWorker) {
    StateRegistry states;
    auto engine = std::make_shared<framegen::GpuFrameGenEngine>();
    // The test keeps its own reference, so the engine can still be asked after the shutdown.
    states.manage(engine);
    engine->start({});
    // Without this wait the last check could pass merely because the overlay had not been created
    // yet.
    ASSERT_TRUE(eventually([&] { return sim::framegen_state().overlay_exists; }));
    shell::graceful_shutdown(states);
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(sim::framegen_state().overlay_exists);
}
