// The real program as a second process on the same simulated machine.
#include "app/start_modes.hpp"
#include "app/startup.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/sync.hpp"
#include "platform/whole_file.hpp"
#include "shell/settings.hpp"
#include "support/child_process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace zz;
using zz::testing::ForkedChild;
using zz::testing::run_program;

class ProgramSim : public zz::testing::SimMachineTest {};

TEST_F(ProgramSim, SecondDesktopStartFocusesOlderWindowAndExits) {
    machine([](sim::Machine& m) {
        m.windows.push_back({.hwnd = 0x4242, .title = "Tindrel Core v11.4", .visible = false});
    });
    // The mutex is held by a separate process, so the program started next meets it as it would
    // meet an older desktop instance.
    ForkedChild first([] { ASSERT_TRUE(platform::create_named_mutex(shell::kSingleInstanceMutex)); });
    auto r = run_program(ZZ_PROGRAM_PATH, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto m = state();
    // The older window is still the last in the list, so the second start left no window of its
    // own behind it. It received two show calls, 5 and then 9, before the check of the foreground
    // window.
    EXPECT_EQ(m.windows.back().show_log, (std::vector<int>{5, 9}));
    EXPECT_EQ(m.foreground_window, 0x4242u);
}

TEST_F(ProgramSim, WatchdogWinsOverSelfTestAndRunsBesideADesktopInstance) {
    ForkedChild first([] { ASSERT_TRUE(platform::create_named_mutex(shell::kSingleInstanceMutex)); });
    // Without its options the watchdog mode ends at once and says nothing; the
    // self-test would have reported.
    auto r = run_program(ZZ_PROGRAM_PATH, {"--full-self-test", "--watchdog"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    // The mutex is untouched: only the desktop instance holds it.
    EXPECT_EQ(state().mutexes.at(std::string(shell::kSingleInstanceMutex)).owners.size(), 1u);
}

TEST_F(ProgramSim, WebView2VariablesNeverReachTheModes) {
    // The call that changes an environment variable fails on this machine, so the program cannot
    // remove the one handed to it below.
    machine([](sim::Machine& m) { m.faults["SetEnvironmentVariableW"] = {5, 1}; });
    auto r = run_program(ZZ_PROGRAM_PATH, {"--watchdog"}, {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "/tmp/x"}});
    // The watchdog mode without options ends with 0, as the tests around this one show. The 1
    // therefore means that the program stopped before it, and the error text names the variable.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no mode may run";
}

TEST_F(ProgramSim, WatchdogWinsOverListCommands) {
    auto r = run_program(ZZ_PROGRAM_PATH, {"--list-commands", "--watchdog"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "the watchdog mode prints nothing";
}

// The other process holds the mutex all the while. The listing must neither be taken for a second
// desktop start nor join the owners, so their number stays at one.
TEST_F(ProgramSim, ListCommandsPrintsTheTableWithoutTakingTheMutex) {
    ForkedChild first([] { ASSERT_TRUE(platform::create_named_mutex(shell::kSingleInstanceMutex)); });
    auto r = run_program(ZZ_PROGRAM_PATH, {"--list-commands"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, shell::command_list_text(shell::build_command_table()));
    // The comparison above uses the same function as the program, so an error in the format would
    // go unnoticed. This line pins it: name, tab, "ui", end of line.
    EXPECT_NE(r.out.find("get_watchdog_status\tui\n"), std::string::npos);
    EXPECT_EQ(state().mutexes.at(std::string(shell::kSingleInstanceMutex)).owners.size(), 1u);
}

namespace {

std::filesystem::path settings_file() {
    return sim::host_path("C:\\Users\\Spieler\\AppData\\Local\\ZizirurIzudur\\settings.json");
}

// A file that does not exist yet gives an empty list, so a test can poll it before the first
// browser start has written anything.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Only the pauses count towards the limit, so the time f itself takes comes on top. With the
// default of ten seconds f is asked up to 500 times.
template <class F> bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit;
         waited += std::chrono::milliseconds(20)) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST_F(ProgramSim, ClosingTheProgramWindowEndsItCleanly) {
    shell::AppSettings settings;
    // With this setting off, closing the window ends the program instead of leaving it in the
    // tray. It is saved before the start because the program reads it from the file.
    settings.minimize_to_tray = false;
    std::filesystem::create_directories(settings_file().parent_path());
    ASSERT_TRUE(shell::save_settings(settings, settings_file()));
    // A "browser" whose window the user closes after a few seconds.
    const auto browser = root() / "browser.sh";
    // The temporary stream closes at the end of the statement, so the script is complete before it
    // is run. The four seconds matter: a browser that ends at once is treated as one that never
    // showed a window.
    std::ofstream(browser) << "#!/bin/sh\nsleep 4\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    auto r = run_program(ZZ_PROGRAM_PATH, {}, {{"ZZ_BROWSER", zz::text::path_utf8(browser)}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("wird beendet"), std::string::npos) << r.err;
    const auto journal = files::read_file(
        sim::host_path("C:\\ProgramData\\ZizirurIzudurSecure\\state\\rollback_journal.json"));
    ASSERT_TRUE(journal) << journal.error();
    auto parsed = json::parse_strict(*journal);
    ASSERT_TRUE(parsed);
    // The journal must carry the mark of a clean end, and its last event must be the shutdown, so
    // nothing was recorded after it.
    EXPECT_EQ(parsed->at("clean_shutdown"), true);
    EXPECT_EQ(parsed->at("events").back().at("message_en"), "ZizirurIzudur shut down cleanly.");
}

TEST_F(ProgramSim, AClosedWindowLeavesTheProgramInTheTrayWhichOpensItAgainAtTheSameAddress) {
    // Each start of the "browser" notes its arguments; its window stays 4 s.
    const auto starts = root() / "browser-starts";
    const auto browser = root() / "browser.sh";
    // Each start appends one line with all its arguments, so the number of lines is the number of
    // starts.
    std::ofstream(browser) << "#!/bin/sh\necho \"$*\" >> '" << starts.string() << "'\nsleep 4\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    // The thread below writes this result, so it may be read only after the join.
    zz::testing::ProcessResult r;
    const auto exit_from_tray = [this] {
        machine([](sim::Machine& m) { m.tray.inputs.push_back({"main-tray", "menu", "tray_exit"}); });
    };
    // run_program returns only when the program has ended, so it needs a thread of its own while
    // the test works the tray.
    std::thread program([&] {
        r = run_program(ZZ_PROGRAM_PATH, {}, {{"ZZ_BROWSER", zz::text::path_utf8(browser)}});
    });
    // Whatever fails below, the program is ended through the tray.
    struct Ending {
        std::function<void()> exit;
        std::thread& program;
        ~Ending() {
            if (program.joinable()) {
                exit();
                program.join();
            }
        }
    } ending{exit_from_tray, program};
    ASSERT_TRUE(eventually([&] { return lines_of(starts).size() == 1; }));
    // Sized for the 2560 × 1392 work area at 125 %, then placed exactly on it.
    const auto first = lines_of(starts).at(0);
    EXPECT_NE(first.find("--window-size=1474,913"), std::string::npos) << first;
    // The browser takes unscaled units: the physical position 358, 125 divided by 1.25 gives 286.4
    // and 100.
    EXPECT_NE(first.find("--window-position=286,100"), std::string::npos) << first;
    // Reads the machine afresh on each call and finds the window by its title; an empty result
    // means that it is gone.
    const auto ours = [&]() -> std::optional<sim::Window> {
        for (const auto& w : state().windows)
            if (w.title == "ZizirurIzudur") return w;
        return std::nullopt;
    };
    EXPECT_TRUE(eventually([&] {
        const auto w = ours();
        // The rectangle is in physical pixels, left, top, right, bottom. The width 1474 × 1.25 is
        // 1842.5, rounded to 1843, and 358 + 1843 = 2201. The height 913 × 1.25 gives 1141, and
        // 125 + 1141 = 1266.
        return w && w->rect == std::array<std::int32_t, 4>{358, 125, 2201, 1266} && w->large_icon == 32512;
    }));
    // The browser's window closes; the program stays in the tray.
    ASSERT_TRUE(eventually([&] { return !ours(); }));
    // A program that wrongly ended with its window gets time to do so, which makes the icon found
    // afterwards meaningful.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(state().tray.icons.size(), 1u);
    machine([](sim::Machine& m) { m.tray.inputs.push_back({"main-tray", "menu", "tray_show"}); });
    ASSERT_TRUE(eventually([&] { return lines_of(starts).size() == 2; }));
    // The same page with the same secret.
    const auto url_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    EXPECT_EQ(url_of(lines_of(starts).at(1)), url_of(first));
    EXPECT_NE(first.find("#token="), std::string::npos) << first;
    exit_from_tray();
    program.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("im Infobereich weiter"), std::string::npos) << r.err;
    EXPECT_TRUE(state().tray.icons.empty());
    const auto journal = files::read_file(
        sim::host_path("C:\\ProgramData\\ZizirurIzudurSecure\\state\\rollback_journal.json"));
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(json::parse_strict(*journal)->at("clean_shutdown"), true);
}

TEST_F(ProgramSim, ListCommandsWithArgsAddsTheArgumentKeys) {
    const auto table = shell::build_command_table();
    // Both orders of the two options must give the same output.
    for (const auto& args : {std::vector<std::string>{"--list-commands", "--with-args"},
                             std::vector<std::string>{"--with-args", "--list-commands"}}) {
        auto r = run_program(ZZ_PROGRAM_PATH, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, shell::command_list_text(table, true));
        // Shared states are no arguments; a command without arguments keeps an empty field.
        EXPECT_NE(r.out.find("save_app_settings\tui\tsettings\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("get_live_telemetry\tui\t\n"), std::string::npos) << r.out;
    }
    // Only the whole word asks for the keys.
    auto r = run_program(ZZ_PROGRAM_PATH, {"--list-commands", "--with-args=1"});
    EXPECT_EQ(r.out, shell::command_list_text(table));
}

TEST_F(ProgramSim, AWindowThatNeverShowedLeavesTheProgramRunningWithItsAddress) {
    // A browser that cannot show anything ends at once.
    auto r = run_program(ZZ_PROGRAM_PATH, {}, {{"ZZ_BROWSER", "/bin/true"}}, std::chrono::seconds(5));
    // The program is meant to keep running, so the five-second limit has to end it. 128 + 9 is the
    // usual code for a process killed by signal 9, and any other value means it left on its own.
    EXPECT_EQ(r.exit_code, 128 + 9) << "the program ended by itself: " << r.err;
    EXPECT_NE(r.err.find("sofort wieder geschlossen"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("http://127.0.0.1:"), std::string::npos) << r.out;
}

TEST_F(ProgramSim, StartedMinimizedOpensNoWindowAndPrintsTheAddress) {
    const auto marker = root() / "browser-started";
    const auto browser = root() / "browser.sh";
    // Creating the marker is the script's first step, so even a briefly opened browser would leave
    // it behind.
    std::ofstream(browser) << "#!/bin/sh\ntouch '" << marker.string() << "'\nsleep 30\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    // The program stays in the tray and would not end by itself, so it is stopped after two
    // seconds. Its exit code says nothing here and is not checked.
    auto r = run_program(ZZ_PROGRAM_PATH, {"--minimized"}, {{"ZZ_BROWSER", zz::text::path_utf8(browser)}},
                         std::chrono::seconds(2));
    EXPECT_NE(r.out.find("#token="), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(marker));
}
