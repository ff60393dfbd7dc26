// The main window: its size from the work area, the one automatic showing, and what
// closing it from Windows does.
#include "app/main_window.hpp"

#include "app/app_handle.hpp"
#include "app/startup.hpp"
#include "shell/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;

TEST(WindowPlacement, FollowsTheWorkAreaAndItsScale) {
    struct Case {
        platform::MonitorArea area;
        bool maximized;
        double min_w, min_h;
        int w, h;
        std::int32_t x, y;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040, 1.0}, false, 900, 600, 1382, 900, 269, 70},
        {{0, 0, 2560, 1392, 1.25}, false, 900, 600, 1474, 913, 358, 125},
        {{0, 0, 1280, 680, 1.0}, false, 900, 600, 1203, 639, 38, 20},
        {{0, 0, 3840, 2112, 1.0}, false, 900, 600, 1760, 1120, 1040, 496},
        // Offsets from the 2640 × 1680 physical size.
        {{0, 0, 3840, 2100, 1.5}, false, 900, 600, 1760, 1120, 600, 210},
        // Too low a work area: maximized, with the minimum cut to what fits.
        {{0, 0, 1366, 728, 1.25}, true, 900, 582.4, 0, 0, 0, 0},
        {{0, 0, 1280, 650, 1.0}, true, 900, 600, 0, 0, 0, 0},
        {{0, 0, 950, 900, 1.0}, true, 900, 600, 0, 0, 0, 0},
        // A second monitor left of the primary one, its taskbar at the top.
        {{-1920, 40, 1920, 1040, 1.0}, false, 900, 600, 1382, 900, -1651, 110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width) + "x" + std::to_string(c.area.height) + " @" +
                     std::to_string(c.area.scale));
        const auto p = window_placement(c.area);
        EXPECT_EQ(p.maximized, c.maximized);
        EXPECT_DOUBLE_EQ(p.min_width, c.min_w);
        EXPECT_NEAR(p.min_height, c.min_h, 1e-9);
        if (c.maximized) continue;
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
    // A work area far out keeps its position within the 32-bit range.
    const auto far = window_placement({INT32_MAX - 100, 0, 2560, 1392, 1.0});
    EXPECT_EQ(far.x, INT32_MAX);
}

namespace {

class ShowOnce : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_shared<AppHandle>();
        app->show_main_window = [this] { ++shown; };
        set_app_handle(app);
        main_window_shown = false;
        started_minimized_flag = false;
    }
    void TearDown() override { set_app_handle(nullptr); }

    // Runs what the timer posts at once on the timer's thread.
    static UiPoster inline_ui() {
        return [](std::function<void()> job) { job(); };
    }

    std::shared_ptr<AppHandle> app;
    std::atomic<int> shown{0};
};

} // namespace

TEST_F(ShowOnce, ThePagesFirstPaintAndTheTimerShowTheWindowOnce) {
    start_delayed_show(inline_ui());
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(show_main_window_once()); // the page's first paint at 1 s
    EXPECT_EQ(shown, 1);
    std::this_thread::sleep_for(2500ms); // past the timer at 3 s
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(show_main_window_once()); // a reload paints again
    EXPECT_EQ(shown, 1);
}

TEST_F(ShowOnce, TheTimerShowsAWindowWhosePageNeverPainted) {
    start_delayed_show(inline_ui(), 50ms);
    for (int i = 0; i < 100 && shown == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(main_window_shown);
}

TEST_F(ShowOnce, StartedInTheTrayNothingShowsItByItself) {
    started_minimized_flag = true;
    start_delayed_show(inline_ui(), 50ms);
    EXPECT_FALSE(show_main_window_once());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(main_window_shown);
}

TEST(MainWindowClosed, StaysInTheTrayOnlyWithTheSettingAndNoExitUnderWay) {
    struct Case {
        bool minimize_to_tray;
        bool shutting_down;
        bool ends;
        int shutdowns;
    };
    for (const auto& c : {Case{true, false, false, 0}, Case{false, false, true, 1}, Case{true, true, true, 0},
                          Case{false, true, true, 0}}) {
        SCOPED_TRACE(std::to_string(c.minimize_to_tray) + std::to_string(c.shutting_down));
        int shutdowns = 0, exit_code = -1;
        auto app = std::make_shared<AppHandle>();
        app->graceful_shutdown = [&] { ++shutdowns; };
        app->request_exit = [&](int code) { exit_code = code; };
        set_app_handle(app);
        SettingsState settings;
        settings.settings.minimize_to_tray = c.minimize_to_tray;
        ShutdownFlag flag;
        flag.set = c.shutting_down;
        EXPECT_EQ(on_main_window_closed(settings, flag), c.ends);
        // An exit under way ran its own shutdown; the close never runs a second one.
        EXPECT_EQ(shutdowns, c.shutdowns);
        EXPECT_EQ(exit_code, c.ends ? 0 : -1);
        EXPECT_EQ(flag.set.load(), c.ends);
        set_app_handle(nullptr);
    }
}
