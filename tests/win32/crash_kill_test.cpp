// The crash-kill proof with real Windows processes: a not elevated helper pins and
// suspends running programs through the journal with the real watchdog waiting on
// it, is terminated at a random moment, and the watchdog puts the programs back.
#include <windows.h>

#include "win32/crash_kill.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "shell/data_dirs.hpp"
#include "support/journaled_turbo.hpp"
#include "win32/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

using namespace zz;
using namespace std::chrono_literals;
using zz::testing::Child;

namespace zz::testing {

int journal_turbo_child(const std::vector<std::string>& args) {
    if (args.size() < 4) return 2;
    const auto program = text::path_from_utf8(args[2]);
    TurboTargets targets;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const auto pid = static_cast<std::uint32_t>(std::stoul(args[i]));
        targets.pinned.push_back(pid);
        targets.suspended.push_back(pid);
    }
    targets.offload_mask = 0x1;
    auto wd = optimizer::start_watchdog_manager(
        shell::state_dir(), GetCurrentProcessId(),
        [&](std::uint32_t parent, const std::optional<std::filesystem::path>& path) {
            return optimizer::spawn_watchdog_from(program, parent, path);
        });
    const auto status = wd->status();
    if (!status.watchdog_pid) {
        std::printf("no watchdog\n");
        std::fflush(stdout);
        return 3;
    }
    JournaledTurbo turbo(wd, targets);
    turbo.activate();
    std::printf("active %u\n", *status.watchdog_pid);
    std::fflush(stdout);
    for (;;) {
        turbo.rollback();
        turbo.activate();
    }
}

} // namespace zz::testing

namespace {

std::filesystem::path program_path() {
    if (const char* p = std::getenv("ZZ_PROGRAM"); p && *p) return p;
    return text::path_from_utf8(platform::current_executable_path()).parent_path().parent_path() /
           "ZizirurIzudur.exe";
}

DWORD_PTR affinity_of(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    DWORD_PTR process = 0, system = 0;
    if (h) {
        GetProcessAffinityMask(h, &process, &system);
        CloseHandle(h);
    }
    return process;
}

// The target is running: it writes while the test watches.
bool writes(Child& target) {
    target.drain();
    std::this_thread::sleep_for(60ms);
    return target.drain() > 0;
}

} // namespace

TEST(Win32CrashKill, TerminatedHelperLeavesNoProcessSuspendedOrPinned) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    ASSERT_GT(info.dwActiveProcessorMask, 1u) << "pinning needs more than one processor";
    Child a(Child::NotElevated{}, {"--child=count"}), b(Child::NotElevated{}, {"--child=count"});
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_EQ(a.read_line(), "ready");
    ASSERT_EQ(b.read_line(), "ready");
    const auto original_a = affinity_of(a.pid()), original_b = affinity_of(b.pid());
    const auto journal = shell::user_data_dir() / "rollback_journal.json";

    std::mt19937 rng(13);
    constexpr int kKills = 20;
    for (int k = 0; k < kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        Child helper(Child::NotElevated{}, {"--child=journal-turbo", text::path_utf8(program_path()),
                                            std::to_string(a.pid()), std::to_string(b.pid())});
        ASSERT_TRUE(helper.started());
        const auto line = helper.read_line();
        ASSERT_TRUE(line.starts_with("active ")) << line;
        HANDLE watchdog = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(line.substr(7)));
        ASSERT_NE(watchdog, nullptr);
        // Somewhere in the helper's undo and redo of its changes.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(rng)));
        helper.terminate();
        ASSERT_EQ(WaitForSingleObject(watchdog, 10000), WAIT_OBJECT_0) << "the watchdog replays and ends";
        CloseHandle(watchdog);

        EXPECT_TRUE(writes(a));
        EXPECT_TRUE(writes(b));
        EXPECT_EQ(affinity_of(a.pid()), original_a);
        EXPECT_EQ(affinity_of(b.pid()), original_b);
        const auto text = files::read_file(journal);
        ASSERT_TRUE(text);
        const auto back = optimizer::load_rollback_journal(*text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->suspended_pids.empty());
        EXPECT_TRUE(back->modified_affinities.empty());
        ASSERT_FALSE(back->events.empty());
        EXPECT_EQ(back->events.back().level, "RECOVERY");
        EXPECT_EQ(
            back->events.back().message.find("Watchdog hat Absturz von PID " + std::to_string(helper.pid())),
            0u);
        if (::testing::Test::HasFailure()) break;
    }
}
