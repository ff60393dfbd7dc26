/*
 * Runs the process and system tuning calls against a simulated Windows machine and checks both
 * what they return and the state they leave behind. A test edits the machine through machine(),
 * makes the call and reads the outcome back through state(). Faults are armed under an operation
 * name, often with a pid attached, and one matching call uses them up, so they must be set just
 * before the call that should fail. Many tests end by checking that no process handle or token was
 * left open, on failing paths as well as successful ones.
 */
#include "optimizer/nt_ops.hpp"

#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace zz;
using namespace zz::optimizer;

namespace {

// The same number is spelled out in the fault keys, the expected messages and the control entries
// below, so they must change together.
constexpr std::uint32_t kDiscord = 5604;
constexpr const char* kGpuPrefs = "HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences";

// Turns a success into "<success>", so a call that wrongly succeeds shows up as a plain text
// mismatch instead of a read of a missing error.
std::string error_of(const auto& result) {
    return result ? std::string("<success>") : result.error();
}

} // namespace

class ProcessOpsSim : public zz::testing::SimMachineTest {
  protected:
    // The returned reference points into snap_, so it holds only until the next call, which
    // replaces the snapshot. Copy a value that must survive a later operation.
    const sim::Process& process(std::uint32_t pid) {
        snap_ = state();
        for (const auto& p : snap_.processes)
            if (p.pid == pid) return p;
        throw std::runtime_error("no such process");
    }
    // A process without a control entry yields default values rather than an error. The result is
    // a copy and does not follow later changes.
    sim::ProcessControl control(std::uint32_t pid) {
        const auto s = state();
        auto it = s.control.processes.find(std::to_string(pid));
        return it == s.control.processes.end() ? sim::ProcessControl{} : it->second;
    }
    // The 1 limits the fault to one call; later calls of the same operation go through again.
    void fault(const std::string& op, std::uint32_t code) {
        machine([&](sim::Machine& m) { m.faults[op] = {code, 1}; });
    }
    void expect_no_open_handles() {
        const auto s = state();
        EXPECT_EQ(sim::open_process_handles(), 0u);
        EXPECT_EQ(s.control.open_tokens, 0u);
    }

  private:
    sim::Machine snap_;
};

TEST_F(ProcessOpsSim, EveryFailureHasItsTextAndClosesItsHandles) {
    // Pairs one failing system call with the operation that should meet it and the exact text
    // expected. The code is a Win32 error or an NTSTATUS, depending on the call, and the messages
    // show the first in decimal and the second as eight hex digits.
    struct Case {
        const char* fault;
        std::uint32_t code;
        std::function<std::string()> run;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"OpenProcess:5604", 5, [] { return error_of(suspend_process(kDiscord)); },
         "OpenProcess(SUSPEND, 5604) fehlgeschlagen: Zugriff verweigert (os error 5)"},
        {"NtSuspendProcess:5604", 0xC0000022, [] { return error_of(suspend_process(kDiscord)); },
         "NtSuspendProcess(5604) Status 0xC0000022"},
        {"OpenProcess:5604", 5, [] { return error_of(resume_process(kDiscord)); },
         "OpenProcess(RESUME, 5604) fehlgeschlagen: Zugriff verweigert (os error 5)"},
        {"NtResumeProcess:5604", 0x10A, [] { return error_of(resume_process(kDiscord)); },
         "NtResumeProcess(5604) Status 0x0000010A"},
        {"OpenProcess:5604", 5, [] { return error_of(demote_background_process(kDiscord)); },
         "OpenProcess(BG_ECO, 5604) failed: Zugriff verweigert (os error 5)"},
        {"SetPriorityClass:5604", 5, [] { return error_of(demote_background_process(kDiscord)); },
         "SetPriorityClass(BELOW_NORMAL, 5604) failed: Zugriff verweigert (os error 5)"},
        {"OpenProcess:5604", 5, [] { return error_of(set_process_affinity(kDiscord, 0xF)); },
         "OpenProcess(AFFINITY, 5604) fehlgeschlagen: Zugriff verweigert (os error 5)"},
        {"SetProcessAffinityMask:5604", 87, [] { return error_of(set_process_affinity(kDiscord, 0xF)); },
         "SetProcessAffinityMask(5604) fehlgeschlagen: Falscher Parameter. (os error 87)"},
        {"GetProcessAffinityMask:5604", 5, [] { return error_of(set_process_affinity(kDiscord, 0xF)); },
         "GetProcessAffinityMask(5604) fehlgeschlagen: Zugriff verweigert (os error 5)"},
        {"OpenProcess:5604", 5, [] { return error_of(trim_working_set(kDiscord)); },
         "OpenProcess(TRIM, 5604) fehlgeschlagen: Zugriff verweigert (os error 5)"},
        {"EmptyWorkingSet:5604", 5, [] { return error_of(trim_working_set(kDiscord)); },
         "EmptyWorkingSet(5604) fehlgeschlagen: Zugriff verweigert (os error 5)"},
        {"NtSetTimerResolution", 0xC0000001, [] { return error_of(set_timer_resolution(true)); },
         "NtSetTimerResolution failed (0xC0000001)"},
        {"OpenProcessToken:adjust", 5, [] { return error_of(purge_standby_list()); },
         "OpenProcessToken fehlgeschlagen: Zugriff verweigert (os error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fault(c.fault, c.code);
        EXPECT_EQ(c.run(), c.text);
        // A fault is removed once it fires. One that is still present means the operation never
        // reached that call, and it could also disturb a later case.
        EXPECT_FALSE(state().faults.contains(c.fault)) << "the fault did not fire";
        expect_no_open_handles();
    }
    // A process that has ended fails at the open step, with the system's error.
    EXPECT_EQ(error_of(trim_working_set(99999)),
              "OpenProcess(TRIM, 99999) fehlgeschlagen: Falscher Parameter. (os error 87)");
}

TEST_F(ProcessOpsSim, SuspensionsCountAndResumeUndoesOneEach) {
    ASSERT_TRUE(suspend_process(kDiscord));
    ASSERT_TRUE(suspend_process(kDiscord));
    // Suspensions are counted, so two need two resumes: after the first resume the process is
    // still suspended.
    EXPECT_EQ(control(kDiscord).suspend_count, 2u);
    ASSERT_TRUE(resume_process(kDiscord));
    EXPECT_TRUE(process(kDiscord).suspended);
    ASSERT_TRUE(resume_process(kDiscord));
    EXPECT_FALSE(process(kDiscord).suspended);
    expect_no_open_handles();
    // The system's own processes refuse the suspend right.
    EXPECT_EQ(error_of(suspend_process(4)),
              "OpenProcess(SUSPEND, 4) fehlgeschlagen: Zugriff verweigert (os error 5)");
}

TEST_F(ProcessOpsSim, DemotionAndRestoreOfABackgroundProcess) {
    auto original = demote_background_process(kDiscord);
    ASSERT_TRUE(original) << original.error();
    // The returned value is the priority class from before the demotion. The caller has to keep
    // it, since the restore below takes it as an argument.
    EXPECT_EQ(*original, 0x20u);
    EXPECT_EQ(process(kDiscord).priority_class, kBelowNormalPriorityClass);
    auto c = control(kDiscord);
    EXPECT_TRUE(c.power_throttled);
    EXPECT_EQ(c.io_priority, 0u);
    EXPECT_EQ(c.page_priority, 1u);

    // Only the priority class is handed back; throttling is switched off, and the I/O and page
    // priorities go to 2 and 5 without the caller naming them.
    restore_process_priority(kDiscord, *original);
    EXPECT_EQ(process(kDiscord).priority_class, 0x20u);
    c = control(kDiscord);
    EXPECT_FALSE(c.power_throttled);
    EXPECT_EQ(c.io_priority, 2u);
    EXPECT_EQ(c.page_priority, 5u);

    // Class 0 leaves the priority class alone; a failed priority still applies EcoQoS.
    ASSERT_TRUE(demote_background_process(kDiscord));
    restore_process_priority(kDiscord, 0);
    EXPECT_EQ(process(kDiscord).priority_class, kBelowNormalPriorityClass);
    // The call reports failure although part of its work was done, so an error here does not mean
    // that the process is unchanged.
    fault("SetPriorityClass:6400", 5);
    EXPECT_FALSE(demote_background_process(6400));
    EXPECT_TRUE(control(6400).power_throttled);
    // Restoring a process that cannot be opened is silent.
    fault("OpenProcess:6400", 5);
    // The call returns nothing, so the throttling that is still on is the evidence that the
    // restore did not happen.
    restore_process_priority(6400, 0x20);
    EXPECT_TRUE(control(6400).power_throttled);
    expect_no_open_handles();
}

TEST_F(ProcessOpsSim, AffinityStaysWithinTheSystemMaskAndReportsTheOriginal) {
    // Limits the machine to eight processors, so that masks with higher bits can be tested.
    machine([](sim::Machine& m) { m.control.system_affinity_mask = 0xFF; });
    auto first = set_process_affinity(kDiscord, 0xF0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 0xFFu); // all processors: the system mask
    EXPECT_EQ(process(kDiscord).affinity_mask, 0xF0u);
    // 0x30F & 0xFF leaves 0x0F. The returned 0xF0 is the mask in force just before this call, not
    // the one from before the first change.
    auto second = set_process_affinity(kDiscord, 0x30F);
    EXPECT_EQ(*second, 0xF0u);
    EXPECT_EQ(process(kDiscord).affinity_mask, 0x0Fu); // and-ed with the system mask
    // No shared processor: all processors of the system.
    EXPECT_EQ(*set_process_affinity(kDiscord, 0xF00), 0x0Fu);
    EXPECT_EQ(process(kDiscord).affinity_mask, 0xFFu);
    // Without the original mask nothing is changed: the change could not be undone.
    machine([](sim::Machine& m) { m.control.processes["5604"].affinity_unreadable = true; });
    EXPECT_FALSE(set_process_affinity(kDiscord, 0x01));
    EXPECT_EQ(process(kDiscord).affinity_mask, 0xFFu);
    expect_no_open_handles();
}

TEST_F(ProcessOpsSim, TrimReportsFreedBytesNeverNegative) {
    const auto before = process(kDiscord).working_set_bytes;
    auto freed = trim_working_set(kDiscord);
    ASSERT_TRUE(freed) << freed.error();
    // The simulated trim leaves an eighth of the working set by default, so seven eighths count as
    // freed.
    EXPECT_EQ(*freed, before - before / 8);
    // 1 << 40 bytes is far above the size before the trim, so the difference would be negative and
    // is reported as 0.
    machine([](sim::Machine& m) { m.control.processes["5604"].working_set_after_trim = 1ll << 40; });
    EXPECT_EQ(*trim_working_set(kDiscord), 0u); // it grew during the trim
    fault("GetProcessMemoryInfo:5604", 5);
    // With 0 taken as the size before and 1000 bytes after, the difference is again below zero and
    // must not wrap to a huge number.
    machine([](sim::Machine& m) { m.control.processes["5604"].working_set_after_trim = 1000; });
    EXPECT_EQ(*trim_working_set(kDiscord), 0u); // an unreadable "before" counts as 0
    expect_no_open_handles();
}

TEST_F(ProcessOpsSim, TimerIsRequestedAndWithdrawn) {
    // The system counts in units of 100 ns, so 10000 make one millisecond: 5000 becomes 0.5 and
    // 156250 becomes 15.625.
    machine([](sim::Machine& m) { m.hardware.timer = {156250, 5000, 156250}; });
    EXPECT_DOUBLE_EQ(*set_timer_resolution(true), 0.5);
    EXPECT_DOUBLE_EQ(query_timer_resolution().current, 0.5);
    EXPECT_DOUBLE_EQ(*set_timer_resolution(false), 15.625);
    // Withdrawing a request that was never made is the system's error.
    EXPECT_EQ(error_of(set_timer_resolution(false)), "NtSetTimerResolution failed (0xC0000245)");
}

TEST_F(ProcessOpsSim, StandbyPurgeNeedsElevationAndThePrivilege) {
    machine([](sim::Machine& m) { m.elevated = false; });
    auto r = purge_standby_list();
    ASSERT_TRUE(r) << r.error();
    // Lacking elevation is a successful result holding false, not an error, so callers must look
    // at the value as well as at the result.
    EXPECT_FALSE(*r);
    EXPECT_EQ(state().control.standby_purges, 0u);
    EXPECT_TRUE(state().control.enabled_privileges.empty()); // nothing was tried

    machine([](sim::Machine& m) { m.elevated = true; });
    EXPECT_TRUE(*purge_standby_list());
    EXPECT_EQ(state().control.standby_purges, 1u);
    // A privilege that cannot be enabled is ignored; the purge then fails by itself.
    machine([](sim::Machine& m) {
        // Clears what the successful purge enabled, so that this call depends on its own attempt,
        // which the fault makes fail.
        m.control.enabled_privileges.clear();
        m.faults["AdjustTokenPrivileges"] = {1300, 1};
    });
    EXPECT_FALSE(*purge_standby_list());
    expect_no_open_handles();
}

TEST_F(ProcessOpsSim, PowerPlanActivationPassesOnlyTheGuid) {
    machine([](sim::Machine& m) {
        m.power = {}; // only the script answers
        m.tools.push_back({"powercfg.exe", {}, false, 0, "", "", "utf-8", false, 0});
    });
    EXPECT_FALSE(set_active_power_plan("kein Plan"));
    // Text without a GUID is rejected before the tool is started, as the empty log shows.
    EXPECT_TRUE(state().tool_log.empty());

    // The GUID is picked out of the text and lowercased; the quote and the second command after it
    // do not reach the command line.
    EXPECT_TRUE(set_active_power_plan("381B4222-F694-41F0-9685-FF5BB260DF2E\" & calc.exe & \""));
    ASSERT_EQ(state().tool_log.size(), 1u);
    EXPECT_THAT(state().tool_log.back(),
                ::testing::EndsWith(
                    "powercfg.exe\" /setactive 381b4222-f694-41f0-9685-ff5bb260df2e  [CREATE_NO_WINDOW]"));

    machine([](sim::Machine& m) { m.tools.back().exit_code = 1; });
    EXPECT_FALSE(set_active_power_plan("381b4222-f694-41f0-9685-ff5bb260df2e"));
    machine([](sim::Machine& m) {
        // Sets the exit code back to 0 so that the hang alone can cause the failure.
        m.tools.back().exit_code = 0;
        m.tools.back().hang = true;
    });
    EXPECT_FALSE(set_active_power_plan("381b4222-f694-41f0-9685-ff5bb260df2e")); // a hung tool is no success
}

TEST_F(ProcessOpsSim, GpuPreferenceKeepsTheOtherEntries) {
    const std::string game = "D:\\Games\\Cyber\\game.exe";
    struct Case {
        const char* before; // nullptr: no value
        const char* after;
    };
    // The three cases append the entry after another one, replace an existing preference, and
    // create the value when there is none.
    for (const auto& c : {Case{"SwapEffectUpgradeEnable=1;", "SwapEffectUpgradeEnable=1;GpuPreference=2;"},
                          Case{"GpuPreference=1;", "GpuPreference=2;"}, Case{nullptr, "GpuPreference=2;"}}) {
        machine([&](sim::Machine& m) {
            // Removes the whole key so that no value from the previous case is left.
            m.registry.erase(kGpuPrefs);
            if (c.before) m.registry[kGpuPrefs][game] = {{"type", "REG_SZ"}, {"data", c.before}};
        });
        // Surrounding blanks are cut off, and the trimmed path is both the returned value and the
        // registry value name.
        EXPECT_EQ(set_gpu_preference_high("  " + game + " "), game);
        EXPECT_EQ(state().registry[kGpuPrefs][game]["data"], c.after);
    }
    // Windows components and the program itself are never marked.
    for (const char* own : {"", "   ", "C:\\Windows\\System32\\dwm.exe",
                            "C:\\Program Files\\ZizirurIzudur\\z.exe", "C:\\tools\\Tindrel-Core\\t.exe"})
        EXPECT_EQ(set_gpu_preference_high(own), std::nullopt) << own;
    // A value that exists but cannot be read is not written over.
    machine([&](sim::Machine& m) { m.registry[kGpuPrefs][game] = {{"type", "REG_DWORD"}, {"data", 7}}; });
    EXPECT_EQ(set_gpu_preference_high(game), std::nullopt);
    EXPECT_EQ(state().registry[kGpuPrefs][game]["data"], 7);
}
