/*
 * Kills a process at a chosen or random moment while it changes the simulated machine, then checks
 * that its watchdog put everything back. Harness::kill_once records a baseline, forks a child that
 * starts the watchdog and works through one phase, and follows it over a pipe. The child sends "R"
 * with the watchdog's pid, "S" when the phase begins and "D" when it is done. After the kill the
 * harness waits for the watchdog to end and only then compares the machine with the baseline. All
 * of this relies on the machine state being shared between the processes.
 */
#include "support/crash_kill.hpp"

#include "app/shutdown.hpp"
#include "core/text.hpp"
#include "optimizer/nt_ops.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "platform/process_list.hpp"
#include "platform/sim/machine.hpp"
#include "shell/data_dirs.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace zz::testing::crash_kill {
namespace {

using namespace optimizer;
using Clock = std::chrono::steady_clock;

// Background programs of the default machine: all pinned and demoted, the first
// three also suspended.
const std::vector<std::uint32_t> kHogs = {5604, 6400, 6720};
const std::vector<std::uint32_t> kBackground = {5604, 6400, 6720, 5188, 6010, 6044, 6078};

void write_line(int fd, const std::string& line) {
    const auto text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// One line from the pipe; empty at its end or after the time limit.
std::string read_line(int fd, int timeout_ms) {
    std::string line;
    // One deadline covers the whole line, so slowly arriving bytes cannot stretch the limit.
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // poll takes a negative timeout as no limit at all, so a passed deadline must return
        // before the call. Characters already read are dropped with it.
        if (left < 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char c;
        // Reading single bytes leaves the following line in the pipe for the next call. A closed
        // pipe polls as ready but reads 0 bytes, which ends up here as an empty line.
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Runs in the forked child and never returns: it either exits early or pauses until it is killed.
// An exit before "S" closes the pipe, which kill_once reports as a run that did not start.
[[noreturn]] void child_body(int out, Phase phase, const std::filesystem::path& program,
                             const TurboFactory& make_turbo) {
    const auto dir = shell::DataDirs().state_dir();
    auto wd =
        start_watchdog_manager(dir, platform::current_process_id(),
                               [&](std::uint32_t parent, const std::optional<std::filesystem::path>& path) {
                                   return spawn_watchdog_from(program, parent, path);
                               });
    const auto status = wd->status();
    // Without a watchdog nobody would restore the machine after the kill, so the run is given up.
    if (!status.watchdog_pid) ::_exit(3);
    write_line(out, fmt::format("R {}", *status.watchdog_pid));
    auto turbo = make_turbo(wd);
    // Every other phase needs an active turbo as its starting point, so activation happens before
    // "S" and stays outside the timed window. For Phase::activation it is itself the timed work
    // and follows "S".
    if (phase != Phase::activation) turbo->activate();
    if (phase == Phase::failed_shutdown) {
        // The first undo of one suspension fails once.
        const auto suspended = wd->journal().suspended_pids;
        // With nothing suspended there is no resume to fail, and the phase would test nothing.
        if (suspended.empty()) ::_exit(5);
        sim::update([&](sim::Machine& m) {
            // The fault is tied to one process: for pid 5604 the key is "NtResumeProcess:5604", so
            // resuming the others is not affected.
            m.faults[fmt::format("NtResumeProcess:{}", suspended.front())] = {5, 1};
        });
    }
    write_line(out, "S");
    if (phase == Phase::activation) turbo->activate();
    if (phase == Phase::rollback) turbo->rollback();
    if (phase == Phase::failed_shutdown) turbo->shutdown();
    // The idle phase has no end to report; its child just waits for the kill.
    if (phase != Phase::idle_active) write_line(out, "D");
    for (;;)
        ::pause();
}

// Used on a pidfd, which becomes readable when its process ends.
bool wait_fd_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

} // namespace

std::unique_ptr<Turbo> journaled_turbo_sequence(std::shared_ptr<WatchdogManager> watchdog) {
    return std::make_unique<JournaledTurbo>(std::move(watchdog),
                                            TurboTargets{kBackground, kBackground, kHogs, 0x3, true, true});
}

const char* phase_name(Phase phase) {
    switch (phase) {
    case Phase::activation:
        return "activation";
    case Phase::rollback:
        return "rollback";
    case Phase::idle_active:
        return "idle with the turbo active";
    case Phase::failed_shutdown:
        return "clean shutdown with a failing undo";
    }
    return "";
}

namespace {
// Drives the program's own optimizer functions, where journaled_turbo_sequence builds a
// JournaledTurbo from fixed target lists. The engine, the configuration and the watchdog are
// shared by all three steps, so a rollback or shutdown works on the state that activate left.
class ProgramTurbo final : public Turbo {
  public:
    explicit ProgramTurbo(std::shared_ptr<optimizer::WatchdogManager> watchdog)
        : wd_(std::move(watchdog)), engine_(optimizer::OptimizerEngine::create(nullptr, nullptr)),
          monitor_(optimizer::LiveMonitorHandle::create()) {
        config_.suspend_selected_hogs = true;
        config_.gpu_boost_profile = shell::GpuBoostProfile::off;
    }
    void activate() override { optimizer::apply_turbo_boost(*engine_, config_, *monitor_, *wd_, {}); }
    void rollback() override { optimizer::rollback_all_optimizations(*engine_, *wd_); }
    void shutdown() override {
        // Shutdown finds its objects through the registry, so both the engine and the watchdog
        // have to be entered before the call.
        StateRegistry states;
        states.manage(engine_);
        states.manage(wd_);
        shell::graceful_shutdown(states);
    }

  private:
    std::shared_ptr<optimizer::WatchdogManager> wd_;
    std::shared_ptr<optimizer::OptimizerEngine> engine_;
    std::shared_ptr<optimizer::LiveMonitorHandle> monitor_;
    shell::BoostConfig config_;
};
} // namespace

std::unique_ptr<Turbo> program_turbo(std::shared_ptr<optimizer::WatchdogManager> watchdog) {
    return std::make_unique<ProgramTurbo>(std::move(watchdog));
}

void prepare_machine() {
    sim::update([](sim::Machine& m) {
        // Gives each process a start time that follows from its pid and so differs between pids:
        // 5604 gets the base plus 5604000.
        std::uint64_t t = 133500000000000000;
        for (auto& p : m.processes)
            p.start_time = t + p.pid * 1000;
        // "/setactive" with any plan; the exact scripts before it still answer first.
        m.tools.push_back({"powercfg.exe", {}, false, 0, ""});
        // What the runs do not touch is left out: every change of the state rewrites it whole.
        m.registry = Json::object();
        m.windows.clear();
        m.disk = {};
        m.network = {};
        m.trace = {};
    });
}

// The machine as it was before a run, one row per pid, for differences() to compare with.
struct Harness::Baseline {
    struct Row {
        bool suspended = false;
        std::uint32_t suspend_count = 0;
        // Holds the effective mask: a process without one of its own is stored with the system
        // mask.
        std::uint64_t affinity = 0;
        std::uint32_t priority = 0;
        bool throttled = false;
        std::uint32_t io = 0, page = 0;
        bool operator==(const Row&) const = default;
    };
    std::map<std::uint32_t, Row> rows;
    // In units of 100 ns, so 1 ms is stored as 10000.
    std::uint32_t timer = 0;
};

// The seed fixes the sequence of random draws, but the delays also depend on the measured windows.
Harness::Harness(std::filesystem::path program, TurboFactory turbo, std::uint32_t seed)
    : program_(std::move(program)), turbo_(std::move(turbo)), rng_(seed) {}

// Returns one readable line per deviation; an empty list means everything was restored.
std::vector<std::string> Harness::differences(const Baseline& before) const {
    std::vector<std::string> out;
    const auto m = sim::snapshot();
    for (const auto& p : m.processes) {
        const auto it = before.rows.find(p.pid);
        // Processes that were not there before the run have nothing to be compared with.
        if (it == before.rows.end()) continue;
        Baseline::Row now;
        now.suspended = p.suspended;
        const auto c = m.control.processes.find(std::to_string(p.pid));
        // A process without a control entry counts as having the default values, here and in the
        // baseline, so an entry that was created and then reset is no difference.
        const sim::ProcessControl control =
            c == m.control.processes.end() ? sim::ProcessControl{} : c->second;
        now.suspend_count = control.suspend_count;
        // Must resolve a zero mask the same way as the baseline does, or a restored explicit
        // system mask would show up as a change.
        now.affinity = p.affinity_mask ? p.affinity_mask : m.control.system_affinity_mask;
        now.priority = p.priority_class;
        now.throttled = control.power_throttled;
        now.io = control.io_priority;
        now.page = control.page_priority;
        const auto& was = it->second;
        // Judged absolutely, not against the baseline: after a run no process may be suspended,
        // whatever it was before.
        if (now.suspended || now.suspend_count)
            out.push_back(fmt::format("{} ({}) still suspended", p.pid, p.name));
        if (now.affinity != was.affinity)
            out.push_back(fmt::format("{} ({}) affinity 0x{:X}, was 0x{:X}", p.pid, p.name, now.affinity,
                                      was.affinity));
        if (now.priority != was.priority)
            out.push_back(fmt::format("{} ({}) priority 0x{:X}, was 0x{:X}", p.pid, p.name, now.priority,
                                      was.priority));
        if (now.throttled != was.throttled || now.io != was.io || now.page != was.page)
            out.push_back(fmt::format("{} ({}) EcoQoS, I/O or page priority left changed", p.pid, p.name));
    }
    if (const auto timer = query_timer_resolution(); timer.current * 10000.0 != before.timer)
        out.push_back(fmt::format("timer at {} ms", timer.current));
    std::optional<std::string> last_plan;
    // Later calls overwrite earlier ones, so the last switch counts. The offset 11 skips
    // "/setactive " and 36 is the length of a GUID in text form. If no plan was ever set, the
    // check passes.
    for (const auto& line : m.tool_log)
        if (const auto at = line.find("/setactive "); at != std::string::npos)
            last_plan = line.substr(at + 11, 36);
    if (last_plan && *last_plan != "381b4222-f694-41f0-9685-ff5bb260df2e")
        out.push_back("power plan left at " + *last_plan);
    return out;
}

// One complete run: baseline, fork, kill, recovery, comparison. Failures of the run itself are
// added to outcome.left along with the differences.
KillOutcome Harness::kill_once(Phase phase) {
    Baseline before;
    {
        const auto m = sim::snapshot();
        for (const auto& p : m.processes) {
            const auto c = m.control.processes.find(std::to_string(p.pid));
            const sim::ProcessControl control =
                c == m.control.processes.end() ? sim::ProcessControl{} : c->second;
            before.rows[p.pid] = {p.suspended,
                                  control.suspend_count,
                                  p.affinity_mask ? p.affinity_mask : m.control.system_affinity_mask,
                                  p.priority_class,
                                  control.power_throttled,
                                  control.io_priority,
                                  control.page_priority};
        }
        before.timer = static_cast<std::uint32_t>(query_timer_resolution().current * 10000.0);
    }
    // differences() looks for the last plan switch in this log, so calls from earlier runs must be
    // gone.
    sim::update([](sim::Machine& m) { m.tool_log.clear(); });

    KillOutcome outcome;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        outcome.left.push_back("no pipe");
        return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // An exception must not leave this block, or the child would carry on as a second copy of
        // the test program.
        try {
            child_body(pipe_fds[1], phase, program_, turbo_);
        } catch (...) {
            ::_exit(4);
        }
    }
    ::close(pipe_fds[1]);
    const int in = pipe_fds[0];
    int watchdog_fd = -1;
    const auto ready = read_line(in, 10000);
    // The watchdog was started by the child, so waitpid is no use here. A pidfd can be polled
    // instead and keeps meaning this process even if its number is given out again.
    if (ready.starts_with("R "))
        watchdog_fd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(ready.c_str() + 2), 0));
    const bool started = watchdog_fd >= 0 && read_line(in, 10000) == "S";

    // A reference into the harness, so the measured length carries over to later runs of the same
    // phase.
    auto& window = window_us_[static_cast<int>(phase)];
    if (started) {
        if (phase == Phase::idle_active) {
            window = 20000;
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, window)(rng_)));
        } else if (window == 0) {
            // The first run of a phase goes to its end and tells how long it takes.
            const auto t0 = Clock::now();
            (void)read_line(in, 10000);
            // At least 1, because 0 stands for a phase not yet measured.
            window = std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
        } else {
            // Later runs are killed at a random point of the measured time: with a window of 3000
            // the kill comes 0 to 3000 microseconds after "S".
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, window)(rng_)));
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child's end closed the pipe: what it wrote before is all there is.
    outcome.landed_inside = started && (phase == Phase::idle_active || read_line(in, 1000) != "D");
    ::close(in);
    if (!started) outcome.left.push_back("the run did not start");
    if (watchdog_fd >= 0) {
        // The comparison below must wait for this end, since the watchdog may still be undoing
        // changes until then.
        if (!wait_fd_readable(watchdog_fd, 15000)) outcome.left.push_back("the watchdog did not end");
        ::close(watchdog_fd);
    }
    // The next start catches up on what neither the shutdown nor the watchdog put back.
    if (phase == Phase::failed_shutdown) {
        (void)start_watchdog_manager(shell::DataDirs().state_dir(), platform::current_process_id(), nullptr);
        // Removes a resume fault that the killed run may never have reached, so that it cannot hit
        // a later run.
        sim::update([](sim::Machine& m) { m.faults.clear(); });
    }
    auto left = differences(before);
    outcome.left.insert(outcome.left.end(), left.begin(), left.end());
    return outcome;
}

} // namespace zz::testing::crash_kill
