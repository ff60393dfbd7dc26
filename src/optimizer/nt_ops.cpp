/*
 * Carries out the changes to running processes and to the system: priority, affinity, suspension,
 * working set, timer, standby list, power plan and graphics preference. Process operations open
 * the pid with just the rights they use and work on that one handle. Demoting, raising and
 * changing the affinity share an order: read the old value, pass it to the callback, change only
 * if the callback agrees, and return the old value. The caller keeps that value and gives it back
 * later to undo the change.
 */
#include "optimizer/nt_ops.hpp"

#include "audits/registry_values.hpp"
#include "core/text.hpp"
#include "optimizer/power_plan.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "platform/timer.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

namespace zz::optimizer {
namespace {

using platform::open_process;

// The query right is for reading the old value and the set right for replacing it, so one handle
// serves both steps.
constexpr std::uint32_t kBackgroundAccess =
    platform::kProcessSetInformation | platform::kProcessQueryLimitedInformation;
// Emptying a working set needs the quota right, and reading its size before and after needs the
// query right.
constexpr std::uint32_t kTrimAccess = platform::kProcessQueryInformation | platform::kProcessSetQuota;
constexpr std::uint32_t kTimerPeriod = 5000; // 0.5 ms in 100-ns units
constexpr std::uint32_t kPurgeStandbyList = 4;
// The normal values are what a restore writes; the previous I/O and page priorities are not read
// anywhere here.
constexpr std::uint32_t kIoPriorityVeryLow = 0, kIoPriorityNormal = 2;
constexpr std::uint32_t kPagePriorityVeryLow = 1, kPagePriorityNormal = 5;

std::string win_error(std::uint32_t code) {
    return platform::os_error_text(code);
}

// Shared body of suspend_process and resume_process. The access right is the same for both; right
// and call only name the operation in the error texts.
Result<void> suspend_or_resume(std::uint32_t pid, const char* right, const char* call,
                               std::uint32_t (*change)(const platform::ProcessAccess&)) {
    auto process = open_process(pid, platform::kProcessSuspendResume);
    if (!process)
        return fail(
            fmt::format("OpenProcess({}, {}) fehlgeschlagen: {}", right, pid, win_error(process.error())));
    const auto status = change(*process);
    process->reset();
    // The status is an NTSTATUS and not a Win32 code, so it is printed as eight hexadecimal digits
    // instead of going through win_error.
    if (status != 0) return fail(fmt::format("{}({}) Status 0x{:08X}", call, pid, status));
    return {};
}

// Keeps both masks next to the value to restore, because set_process_affinity also needs the
// system mask to limit the request.
struct AffinityRead {
    platform::AffinityMasks masks;
    std::uint64_t original = 0; // what a change replaces; never 0
};

// Without the original mask a change could never be undone: such a process is left
// as it is.
Result<AffinityRead> affinity_of(const platform::ProcessAccess& process, std::uint32_t pid) {
    const auto masks = platform::get_process_affinity_mask(process);
    if (!masks)
        return fail(
            fmt::format("GetProcessAffinityMask({}) fehlgeschlagen: {}", pid, win_error(masks.error())));
    // Windows reports zero masks for a process with threads in several processor groups. A process
    // mask of 0 with a system mask of 0xFF gives 0xFF as the original; if both are 0 there is
    // nothing to restore and the read fails.
    const auto original = masks->process ? masks->process : masks->system;
    if (original == 0)
        return fail(fmt::format("GetProcessAffinityMask({}) fehlgeschlagen: {}", pid, win_error(87)));
    return AffinityRead{*masks, original};
}

// A class that cannot be read could not be put back: the process is left as it is.
std::string unknown_priority(std::uint32_t pid) {
    return fmt::format("Priorität von PID {} nicht lesbar — nicht verändert.", pid);
}

} // namespace

// The raw values count 100-ns units, and dividing by 10000 gives milliseconds: 156250 becomes
// 15.625 and 5000 becomes 0.5. The raw maximum goes first, so the order has to match the fields of
// TimerResolution. A failed query returns the default record.
TimerResolution query_timer_resolution() {
    const auto raw = platform::nt_query_timer_resolution(156250, 5000, 156250);
    if (raw.status != 0) return {};
    return {raw.maximum / 10000.0, raw.minimum / 10000.0, raw.current / 10000.0};
}

// Windows counts suspensions per thread: a process suspended twice runs again only after two
// resumes.
Result<void> suspend_process(std::uint32_t pid) {
    return suspend_or_resume(pid, "SUSPEND", "NtSuspendProcess", platform::nt_suspend_process);
}

Result<void> resume_process(std::uint32_t pid) {
    return suspend_or_resume(pid, "RESUME", "NtResumeProcess", platform::nt_resume_process);
}

// Returns the priority class found before the change, which restore_process_priority takes to undo
// it. The callback may be empty; if it reports an error, the process has not been touched yet.
Result<std::uint32_t> demote_background_process(std::uint32_t pid, const BeforeChange& before) {
    auto process = open_process(pid, kBackgroundAccess);
    if (!process)
        return fail(fmt::format("OpenProcess(BG_ECO, {}) failed: {}", pid, win_error(process.error())));
    const auto original = platform::get_priority_class(*process);
    if (original == 0) return fail(unknown_priority(pid));
    if (before)
        if (auto ok = before(original); !ok) return fail(ok.error());
    // Only the priority class decides between success and failure. Throttling, I/O and page
    // priority are attempted whatever it returned, and their results are dropped.
    const auto set_error = platform::set_priority_class(*process, kBelowNormalPriorityClass);
    (void)platform::set_power_throttling(*process, true);
    (void)platform::nt_set_io_priority(*process, kIoPriorityVeryLow);
    (void)platform::nt_set_page_priority(*process, kPagePriorityVeryLow);
    process->reset();
    if (set_error)
        return fail(fmt::format("SetPriorityClass(BELOW_NORMAL, {}) failed: {}", pid, win_error(set_error)));
    return original;
}

// Undoes demote_background_process. A class of 0 means that none is known: the class stays as it
// is, the other three settings still go to their normal values, and the result is true. False
// means that the process could not be opened or refused the class.
bool restore_process_priority(std::uint32_t pid, std::uint32_t priority_class) {
    auto process = open_process(pid, platform::kProcessSetInformation);
    if (!process) return false;
    const auto set_error = priority_class != 0 ? platform::set_priority_class(*process, priority_class) : 0u;
    (void)platform::set_power_throttling(*process, false);
    (void)platform::nt_set_io_priority(*process, kIoPriorityNormal);
    (void)platform::nt_set_page_priority(*process, kPagePriorityNormal);
    return set_error == 0;
}

// Same order as the demotion, but of the other settings only power throttling is switched off; I/O
// and page priority stay as they are.
Result<std::uint32_t> raise_game_priority(std::uint32_t pid, const BeforeChange& before) {
    auto process = open_process(pid, kBackgroundAccess);
    if (!process)
        return fail(fmt::format("OpenProcess(GAME, {}) failed: {}", pid, win_error(process.error())));
    const auto original = platform::get_priority_class(*process);
    if (original == 0) return fail(unknown_priority(pid));
    if (before)
        if (auto ok = before(original); !ok) return fail(ok.error());
    const auto set_error = platform::set_priority_class(*process, kAboveNormalPriorityClass);
    (void)platform::set_power_throttling(*process, false);
    if (set_error)
        return fail(fmt::format("SetPriorityClass(ABOVE_NORMAL, {}) failed: {}", pid, win_error(set_error)));
    return original;
}

// Gives the same value that set_process_affinity would hand to its callback, including the
// fallback to the system mask, but asks only for the query right.
Result<std::uint64_t> read_process_affinity(std::uint32_t pid) {
    auto process = open_process(pid, platform::kProcessQueryLimitedInformation);
    if (!process)
        return fail(
            fmt::format("OpenProcess(AFFINITY, {}) fehlgeschlagen: {}", pid, win_error(process.error())));
    auto masks = affinity_of(*process, pid);
    if (!masks) return fail(masks.error());
    return masks->original;
}

Result<std::uint32_t> read_priority_class(std::uint32_t pid) {
    auto process = open_process(pid, platform::kProcessQueryLimitedInformation);
    if (!process)
        return fail(fmt::format("OpenProcess(BG_ECO, {}) failed: {}", pid, win_error(process.error())));
    const auto cls = platform::get_priority_class(*process);
    if (cls == 0) return fail(unknown_priority(pid));
    return cls;
}

// Sets the class exactly as given and neither reads nor reports the old one. A caller that wants
// to undo this calls read_priority_class first.
Result<void> set_process_priority_class(std::uint32_t pid, std::uint32_t priority_class) {
    auto process = open_process(pid, platform::kProcessSetInformation);
    if (!process)
        return fail(fmt::format("OpenProcess(PRIORITY, {}) failed: {}", pid, win_error(process.error())));
    if (const auto set_error = platform::set_priority_class(*process, priority_class))
        return fail(fmt::format("SetPriorityClass({}) failed: {}", pid, win_error(set_error)));
    return {};
}

// Returns the mask from before the change, not the one applied, which can differ from the request.
Result<std::uint64_t> set_process_affinity(std::uint32_t pid, std::uint64_t requested,
                                           const BeforeChange& before) {
    auto process = open_process(pid, kBackgroundAccess);
    if (!process)
        return fail(
            fmt::format("OpenProcess(AFFINITY, {}) fehlgeschlagen: {}", pid, win_error(process.error())));
    const auto read = affinity_of(*process, pid);
    if (!read) return fail(read.error());
    const auto& masks = read->masks;
    const auto original = read->original;
    if (before)
        if (auto ok = before(original); !ok) return fail(ok.error());
    auto applied = requested;
    // Windows refuses a mask with processors outside the system mask, so the request is cut down
    // to it. With a system mask of 0xFF, a request of 0xFF0 becomes 0xF0; a request of 0xF00
    // leaves nothing and becomes 0xFF. An unknown system mask of 0 lets the request through
    // unchanged.
    if (masks.system != 0) {
        applied = requested & masks.system;
        if (applied == 0) applied = masks.system;
    }
    const auto set_error = platform::set_process_affinity_mask(*process, applied);
    process->reset();
    if (set_error)
        return fail(fmt::format("SetProcessAffinityMask({}) fehlgeschlagen: {}", pid, win_error(set_error)));
    return original;
}

// Returns the number of bytes by which the working set shrank. The pages can come back as soon as
// the process touches them, so the figure holds only for this moment.
Result<std::uint64_t> trim_working_set(std::uint32_t pid) {
    auto process = open_process(pid, kTrimAccess);
    if (!process)
        return fail(fmt::format("OpenProcess(TRIM, {}) fehlgeschlagen: {}", pid, win_error(process.error())));
    // An unreadable size counts as 0, which makes the reported gain 0 but does not stop the trim.
    const auto before = platform::process_working_set(*process).value_or(0);
    const auto trim_error = platform::empty_working_set(*process);
    // Has to be read before the handle is closed below.
    const auto after = platform::process_working_set(*process);
    process->reset();
    if (trim_error)
        return fail(fmt::format("EmptyWorkingSet({}) fehlgeschlagen: {}", pid, win_error(trim_error)));
    if (!after) return before;
    // The process keeps running and may have grown meanwhile; the test keeps the unsigned
    // subtraction from wrapping. 300 before and 20 after give 280, while 20 before and 30 after
    // give 0.
    return *after > before ? 0 : before - *after;
}

// True requests the period and false withdraws this process's request. The result is the
// resolution in force afterwards, in milliseconds; it can be finer than requested when another
// process asks for more.
Result<double> set_timer_resolution(bool set) {
    const auto raw = platform::nt_set_timer_resolution(kTimerPeriod, set);
    if (raw.status != 0) return fail(fmt::format("NtSetTimerResolution failed (0x{:08X})", raw.status));
    return raw.current / 10000.0;
}

// Has three outcomes: true when the list was purged, false without elevation or when the command
// returned a non-zero status, and an error when enabling the privilege failed.
Result<bool> purge_standby_list() {
    if (!shell::is_elevated()) return false;
    const auto privilege = platform::enable_own_privilege("SeProfileSingleProcessPrivilege");
    if (!privilege)
        return fail(fmt::format("OpenProcessToken fehlgeschlagen: {}", win_error(privilege.error())));
    return platform::nt_set_memory_list_command(kPurgeStandbyList) == 0;
}

// True only if powercfg started and ended with exit code 0. A text without a GUID returns false
// before any tool runs.
bool set_active_power_plan(std::string_view plan_text) {
    // The text comes from the journal file: only the GUID found in it reaches powercfg.
    const auto guid = extract_plan_guid(plan_text);
    if (!guid) return false;
    const auto run = platform::run_tool(powercfg_command({"/setactive", *guid}));
    return run && run->exit_code == 0;
}

// Returns the trimmed path once the preference is written, so the caller knows which entry was
// changed. An empty or excluded path gives the same empty result as a failed backup or write.
std::optional<std::string> set_gpu_preference_high(std::string_view exe_path) {
    const std::string path(text::trim_unicode_space(exe_path));
    if (path.empty()) return std::nullopt;
    // The lower-case copy serves only the comparison; the backup, the entry and the result keep
    // the original spelling. The fragments below therefore have to be lower case, and they match
    // anywhere in the path.
    const auto lower = text::ascii_lower(path);
    for (const char* own : {"\\windows\\", "kst-core", "tindrel-core", "zizirurizudur"})
        if (lower.find(own) != std::string::npos) return std::nullopt;
    // The entry lasts after the turbo: the backup holds it as it was before.
    if (!back_up_gpu_preference(path)) return std::nullopt;
    if (!audits::rewrite_directx_preference(path, "GpuPreference", "2", platform::kKeySetValue))
        return std::nullopt;
    return path;
}

} // namespace zz::optimizer
