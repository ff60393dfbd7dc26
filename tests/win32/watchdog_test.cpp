// The journal's crash safety and the watchdog process with real Windows processes.
#include <windows.h>

#include "core/text.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/process_wait.hpp"
#include "win32/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace zz;
using namespace std::chrono_literals;
using zz::testing::Child;
using zz::testing::ends_within;

namespace {

// The process id in the name keeps test processes that run side by side apart. A folder that
// already exists is accepted, so a second call with the same name in one process returns the same
// folder, files included.
std::filesystem::path temp_folder(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The product next to the test binary's folder in the build tree, or ZZ_PROGRAM.
std::filesystem::path program_path() {
    // A variable that is set but empty counts as unset. Otherwise two steps up from the
    // executable: build/tests/t.exe leads to build/ZizirurIzudur.exe.
    if (const char* p = std::getenv("ZZ_PROGRAM"); p && *p) return p;
    return text::path_from_utf8(platform::current_executable_path()).parent_path().parent_path() /
           "ZizirurIzudur.exe";
}

// The journal a not elevated copy of the program keeps: in the user data folder.
std::filesystem::path own_journal_path() {
    return shell::user_data_dir() / "rollback_journal.json";
}

// Windows reports 259 (STILL_ACTIVE) for a running process. Starting from that value means a
// failed query reads as "not ended" and can't pass for exit code 0.
DWORD exit_code_of(const platform::ProcessHandle& process) {
    DWORD code = 259;
    GetExitCodeProcess(reinterpret_cast<HANDLE>(process.native()), &code);
    return code;
}

} // namespace

TEST(Win32Journal, FileAlwaysParsesWhenTheWriterIsTerminated) {
    const auto path = temp_folder("zz-journal-crash") / "rollback_journal.json";
    optimizer::RollbackJournal first;
    // A complete file must exist before the first round, because a writer may be killed before it
    // finishes a single save.
    ASSERT_TRUE(optimizer::save_rollback_journal(path, first));
    // The fixed seed repeats the same delays on every run, though where in a save the kill lands
    // still depends on scheduling.
    std::mt19937 rng(42);
    for (int round = 0; round < 15; ++round) {
        Child writer({"--child=journal-loop", text::path_utf8(path)});
        ASSERT_TRUE(writer.started());
        // The delay starts only after the child's line has arrived, so process start-up doesn't
        // use up the 1 to 40 ms.
        ASSERT_EQ(writer.read_line(), "writing");
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 40)(rng)));
        writer.terminate();
        auto text = files::read_file(path);
        ASSERT_TRUE(text) << text.error();
        auto parsed = optimizer::load_rollback_journal(*text);
        ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
    }
}

TEST(Win32Watchdog, ProgramWaitsForItsParentAndEndsWithIt) {
    Child parent({"--child=sleep"});
    ASSERT_TRUE(parent.started());
    const auto journal = own_journal_path();
    // Elevated under wine, the program has no state folder and so no journal of its own.
    auto elevated = optimizer::spawn_watchdog_from(program_path(), parent.pid(), journal);
    ASSERT_TRUE(elevated) << text::path_utf8(program_path());
    // The parent is still alive here, so this end can't be explained by the parent's exit.
    EXPECT_TRUE(ends_within(*elevated, 10s));
    auto watchdog = zz::testing::start_not_elevated(program_path(), optimizer::watchdog_arguments(parent.pid(), journal));
    ASSERT_TRUE(watchdog);
    // Gives a watchdog that would quit at once the time to do so; without the pause the next check
    // could pass too early.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(platform::process_still_running(*watchdog));
    parent.terminate();
    // Must hold before the exit code is read: a process still running would give 259.
    ASSERT_TRUE(ends_within(*watchdog, 10s));
    EXPECT_EQ(exit_code_of(*watchdog), 0u);
}

TEST(Win32Watchdog, ParentGoneAlreadyOrNoArgumentsEndsAtOnce) {
    Child parent({"--child=sleep"});
    const DWORD gone = parent.pid();
    parent.terminate();
    auto watchdog =
        optimizer::spawn_watchdog_from(program_path(), gone, temp_folder("zz-watchdog-gone") / "j.json");
    ASSERT_TRUE(watchdog);
    EXPECT_TRUE(ends_within(*watchdog, 10s));
    // With neither a parent id nor a journal path there is nothing to wait for, and the program
    // must still exit with 0.
    auto bare = platform::start_process_without_window(program_path(), {"--watchdog"});
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_TRUE(ends_within(*bare, 10s));
    EXPECT_EQ(exit_code_of(*bare), 0u);
}

TEST(Win32Watchdog, HeartbeatConfirmsTheChildThenRestartsItWhenGone) {
    Child parent({"--child=sleep"});
    const auto dir = shell::user_data_dir();
    // The manager starts its watchdogs through this function, both the first and the replacement.
    // They have to run not elevated, since an elevated one ends by itself, as the parent test
    // above expects.
    const auto spawner = [](std::uint32_t pid, const std::optional<std::filesystem::path>& path) {
        return zz::testing::start_not_elevated(program_path(), optimizer::watchdog_arguments(pid, *path));
    };
    auto manager = optimizer::start_watchdog_manager(dir, parent.pid(), spawner);
    auto first = manager->status();
    ASSERT_TRUE(first.armed);
    auto ok = optimizer::verify_watchdog_heartbeat(*manager);
    EXPECT_EQ(ok.events.back().level, "OK");
    // An unchanged id shows that the heartbeat kept the running child and didn't replace it.
    EXPECT_EQ(ok.watchdog_pid, first.watchdog_pid);

    // A watchdog ended from outside: its handle says so even if its id is reused.
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *first.watchdog_pid);
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 1);
    // TerminateProcess returns before the process is fully gone, so without this wait the
    // heartbeat could still find it running. Waiting needs the SYNCHRONIZE right requested above.
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
    // The restart happens inside this call: the returned status already carries the new id, and
    // with id 4120 the last event reads "Watchdog neu gestartet (PID 4120).".
    auto restarted = optimizer::verify_watchdog_heartbeat(*manager);
    EXPECT_TRUE(restarted.armed);
    EXPECT_EQ(restarted.events.back().level, "WARN");
    EXPECT_NE(restarted.watchdog_pid, first.watchdog_pid);
    EXPECT_EQ(restarted.events.back().message,
              "Watchdog neu gestartet (PID " + std::to_string(*restarted.watchdog_pid) + ").");
}
