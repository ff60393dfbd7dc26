/*
 * Answers the Windows process, timer and privilege calls from the simulated machine's state.
 * open_process records a pid and the rights asked for in a table local to this program and hands
 * out a number for it; the later process calls look that number up before they touch the machine.
 * Calls that edit a process go through on_handle and those that read it through on_handle_read,
 * while terminate_process works on the machine directly because it removes the entry. A fault
 * switch set on the machine can replace the result of each of these calls. The timer, privilege
 * and memory-list calls take no handle and act on machine-wide state, and the memory-list command
 * succeeds only once its privilege has been enabled.
 */
#include "platform/process_control.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace zz::platform {
namespace {

// Two families of codes live side by side: the small numbers are Win32 errors, those from
// 0xC0000000 up are NTSTATUS values. The functions named nt_ refuse with the second family, the
// others with the first, so a caller must know which one it is comparing against.
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr std::uint32_t kStatusProcessIsTerminating = 0xC000010A;
constexpr std::uint32_t kStatusTimerResolutionNotSet = 0xC0000245;
constexpr std::uint32_t kStatusPrivilegeNotHeld = 0xC0000061;
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;

// Either right is enough for the reading calls, because on_handle_read tests for an overlap with
// this mask and not for the full set.
constexpr std::uint32_t kQueryRights = kProcessQueryInformation | kProcessQueryLimitedInformation;

// The result points into m.processes, so it must not be kept beyond the callback that was given m,
// nor used after the list has changed.
const sim::Process* find_process(const sim::Machine& m, std::uint32_t pid) {
    for (const auto& p : m.processes)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Pid 42 and "OpenProcess" give "OpenProcess:42". process_list.cpp builds the same text by hand,
// so one switch covers opening a process here and looking it up there.
std::string fault_name(std::string_view operation, std::uint32_t pid) {
    return std::string(operation) + ":" + std::to_string(pid);
}

// Process handles belong to the process that opened them, as on Windows: they live
// here, not in the shared machine state.
struct OpenedProcess {
    std::uint32_t pid = 0;
    // Stored as asked for when the process was opened. Later calls test these bits and do not work
    // out the process's protection again.
    std::uint32_t access = 0;
};
std::mutex g_handles_mutex;
std::map<std::uint64_t, OpenedProcess> g_handles; // guarded by g_handles_mutex
// Counts upward and is not reused, so a number that was closed fails the lookup instead of
// reaching a process opened later. Guarded by g_handles_mutex as well.
std::uint64_t g_next_handle = 0x40000000;         // apart from the machine's other handles

// Returns a copy, so the lock is released before the caller enters the machine and another thread
// may close the handle meanwhile without leaving a dangling reference. A reset handle holds 0,
// which is below the first number given out and therefore not found.
std::optional<OpenedProcess> opened(const ProcessAccess& h) {
    std::lock_guard lock(g_handles_mutex);
    const auto it = g_handles.find(h.native());
    if (it == g_handles.end()) return std::nullopt;
    return it->second;
}

// What the body of a changing call works on. on_handle builds it after the check for a missing
// process, so the body may use process without testing it.
struct Call {
    const sim::Machine& m;
    sim::Process* process = nullptr;
    sim::ProcessControl* control = nullptr;
};

// Runs one call on an open handle: the handle must be open, hold one of the rights
// asked for and name a process that still runs; a fault switch "<operation>:<pid>"
// fires before the call. ntstatus picks the family of the codes it returns. f returns
// the call's code; only a call that succeeded changed the process.
template <class F>
std::uint32_t on_handle(const ProcessAccess& h, std::uint32_t any_of_rights, std::string_view operation,
                        bool ntstatus, F&& f) {
    const auto open = opened(h);
    if (!open) return ntstatus ? kStatusInvalidHandle : kInvalidHandle;
    std::uint32_t rc = 0;
    const auto fault = sim::update_process(
        open->pid, fault_name(operation, open->pid),
        [&](const sim::Machine& m, sim::Process* process, sim::ProcessControl* control) {
            if (!(open->access & any_of_rights)) {
                rc = ntstatus ? kStatusAccessDenied : kAccessDenied;
                return false;
            }
            // The table entry outlives its process, so a target that has ended is noticed here.
            // The rights are tested first: a handle that lacks them reports access denied even
            // when its process is gone.
            if (!process) {
                rc = ntstatus ? kStatusProcessIsTerminating : kAccessDenied;
                return false;
            }
            Call call{m, process, control};
            rc = f(call);
            // Tells update_process whether the call went through. The bodies test their argument
            // before their first write, so a refused call leaves the process as it was.
            return rc == 0;
        });
    // A fault code takes precedence; without one the answer is whatever the callback left in rc.
    return fault ? fault : rc;
}

// The same for the calls that only read: nothing is written unless a fault fires.
template <class F>
std::uint32_t on_handle_read(const ProcessAccess& h, std::uint32_t any_of_rights, std::string_view operation,
                             F&& f) {
    const auto open = opened(h);
    if (!open) return kInvalidHandle;
    std::uint32_t rc = 0;
    const auto fault = sim::inspect_unless_fault(fault_name(operation, open->pid), [&](const sim::Machine& m) {
        if (!(open->access & any_of_rights)) {
            rc = kAccessDenied;
            return;
        }
        const auto it = std::ranges::find(m.processes, open->pid, &sim::Process::pid);
        if (it == m.processes.end()) {
            rc = kAccessDenied;
            return;
        }
        // Control entries are keyed by the pid as text and need not exist. A process without one
        // is read with default settings, and using find keeps the read from creating an entry.
        const auto control = m.control.processes.find(std::to_string(open->pid));
        static const sim::ProcessControl kDefault;
        rc = f(m, *it, control != m.control.processes.end() ? control->second : kDefault);
    });
    return fault ? fault : rc;
}

} // namespace
} // namespace zz::platform

// The count goes down only when an OwnedHandle is reset, so a handle that was left open shows up
// here even after its process has ended.
std::size_t zz::sim::open_process_handles() {
    std::lock_guard lock(zz::platform::g_handles_mutex);
    return zz::platform::g_handles.size();
}

namespace zz::platform {

// Clearing native_ makes a second reset do nothing. The lock covers the table alone; native_
// belongs to this object, so two threads must not reset the same one at once.
template <> void OwnedHandle<ProcessAccessTag>::reset() {
    if (!native_) return;
    {
        std::lock_guard lock(g_handles_mutex);
        g_handles.erase(native_);
    }
    native_ = 0;
}

// The table entry is made last, after both the fault and the refusal have been ruled out, so a
// failed open leaves no handle behind.
std::expected<ProcessAccess, std::uint32_t> open_process(std::uint32_t pid, std::uint32_t access) {
    sim::play_game_script();
    std::uint32_t rc = 0;
    const auto fault = sim::inspect_unless_fault(fault_name("OpenProcess", pid), [&](const sim::Machine& m) {
        const auto* p = find_process(m, pid);
        // Pid 0 is refused even if the machine lists a process with that number.
        if (!p || pid == 0) {
            rc = kInvalidParameter;
            return;
        }
        // The system's own processes, and without elevation those of other sessions,
        // allow nothing but the limited query.
        const bool protected_process = pid == 4 || (p->session_id == 0 && !m.elevated);
        // Bits beyond the limited query cause the refusal: for pid 4 that right alone passes, and
        // the same right together with kProcessTerminate does not. Elevation lifts the limit for
        // session 0 but not the one for pid 4.
        if (protected_process && (access & ~kProcessQueryLimitedInformation)) rc = kAccessDenied;
    });
    if (fault) return std::unexpected(fault);
    if (rc) return std::unexpected(rc);
    // Taken after the machine callback has returned. No function here holds this lock while
    // calling into the machine, so the two need no fixed locking order.
    std::lock_guard lock(g_handles_mutex);
    const auto handle = g_next_handle++;
    g_handles[handle] = {pid, access};
    return ProcessAccess(static_cast<std::uintptr_t>(handle));
}

// Suspensions nest, so the process runs again only after as many resumes. Two suspends and one
// resume leave suspend_count at 1 and suspended true.
std::uint32_t nt_suspend_process(const ProcessAccess& h) {
    return on_handle(h, kProcessSuspendResume, "NtSuspendProcess", true, [](Call& c) {
        ++c.control->suspend_count;
        c.process->suspended = true;
        return 0u;
    });
}

std::uint32_t nt_resume_process(const ProcessAccess& h) {
    return on_handle(h, kProcessSuspendResume, "NtResumeProcess", true, [](Call& c) {
        // Resuming a process that is not suspended succeeds and leaves the count at 0; without the
        // test an unsigned count would wrap round.
        if (c.control->suspend_count > 0) --c.control->suspend_count;
        c.process->suspended = c.control->suspend_count > 0;
        return 0u;
    });
}

// The second argument is ignored. The handle stays in the table and still has to be reset; until
// then, calls through it find no process and refuse.
std::uint32_t terminate_process(const ProcessAccess& h, std::uint32_t) {
    const auto open = opened(h);
    if (!open) return kInvalidHandle;
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        if (auto fault = sim::take_fault(m, fault_name("TerminateProcess", open->pid))) {
            rc = fault;
            return;
        }
        // A missing right and a process that has already ended give the same code, so the caller
        // can't tell them apart.
        if (!(open->access & kProcessTerminate) || !find_process(m, open->pid)) {
            rc = kAccessDenied;
            return;
        }
        sim::remove_process(m, open->pid);
    });
    return rc;
}

// Errors come back as 0, which is not among the classes set_priority_class accepts, so the caller
// learns that the read failed but not why.
std::uint32_t get_priority_class(const ProcessAccess& h) {
    std::uint32_t out = 0;
    const auto rc = on_handle_read(h, kQueryRights, "GetPriorityClass",
                                   [&](const sim::Machine&, const sim::Process& p, const sim::ProcessControl&) {
                                       out = p.priority_class;
                                       return 0u;
                                   });
    return rc ? 0 : out;
}

std::uint32_t set_priority_class(const ProcessAccess& h, std::uint32_t priority_class) {
    return on_handle(h, kProcessSetInformation, "SetPriorityClass", false, [&](Call& c) {
        // Values are compared whole and not bit by bit, so 0x60, which is 0x20 and 0x40 together,
        // is refused.
        static constexpr std::uint32_t kClasses[] = {0x20, 0x40, 0x80, 0x100, 0x4000, 0x8000};
        if (std::ranges::find(kClasses, priority_class) == std::end(kClasses)) return kInvalidParameter;
        c.process->priority_class = priority_class;
        // The suffix matters: both returns must have the same type for the lambda's return type to
        // be deduced.
        return 0u;
    });
}

std::uint32_t set_power_throttling(const ProcessAccess& h, bool throttled) {
    return on_handle(h, kProcessSetInformation, "SetProcessInformation", false, [&](Call& c) {
        c.control->power_throttled = throttled;
        return 0u;
    });
}

// Accepts 0 to 4. The fault switch has the same name as in nt_set_page_priority, so one switch for
// a pid applies to either call.
std::uint32_t nt_set_io_priority(const ProcessAccess& h, std::uint32_t priority) {
    return on_handle(h, kProcessSetInformation, "NtSetInformationProcess", true, [&](Call& c) {
        if (priority > 4) return kStatusInvalidParameter;
        c.control->io_priority = priority;
        return 0u;
    });
}

// Accepts 0 to 7, a wider range than nt_set_io_priority; a larger number is refused before
// anything is stored.
std::uint32_t nt_set_page_priority(const ProcessAccess& h, std::uint32_t priority) {
    return on_handle(h, kProcessSetInformation, "NtSetInformationProcess", true, [&](Call& c) {
        if (priority > 7) return kStatusInvalidParameter;
        c.control->page_priority = priority;
        return 0u;
    });
}

std::expected<AffinityMasks, std::uint32_t> get_process_affinity_mask(const ProcessAccess& h) {
    AffinityMasks out;
    const auto rc = on_handle_read(
        h, kQueryRights, "GetProcessAffinityMask",
        [&](const sim::Machine& m, const sim::Process& p, const sim::ProcessControl& control) {
            // The machine can mark the masks as unreadable, which looks like a denied access
            // although the handle holds the rights.
            if (control.affinity_unreadable) return kAccessDenied;
            out.system = m.control.system_affinity_mask;
            // A stored 0 means that no mask was set, and the process then counts as allowed on all
            // system processors: with a system mask of 0xFF both results are 0xFF.
            // set_process_affinity_mask refuses 0, so it can't bring this state back.
            out.process = p.affinity_mask ? p.affinity_mask : out.system;
            return 0u;
        });
    if (rc) return std::unexpected(rc);
    return out;
}

// With a system mask of 0x0F, 0x03 is accepted, while 0x10 still has a bit left after the system's
// bits are removed and is refused.
std::uint32_t set_process_affinity_mask(const ProcessAccess& h, std::uint64_t mask) {
    return on_handle(h, kProcessSetInformation, "SetProcessAffinityMask", false, [&](Call& c) {
        // Windows refuses an empty mask and one with processors the system lacks.
        if (mask == 0 || (mask & ~c.m.control.system_affinity_mask)) return kInvalidParameter;
        c.process->affinity_mask = mask;
        return 0u;
    });
}

// The error is kept apart from the size, because 0 is a size that can occur, for instance after
// trimming a very small working set.
std::expected<std::uint64_t, std::uint32_t> process_working_set(const ProcessAccess& h) {
    std::uint64_t out = 0;
    const auto rc = on_handle_read(h, kQueryRights, "GetProcessMemoryInfo",
                                   [&](const sim::Machine&, const sim::Process& p, const sim::ProcessControl&) {
                                       out = p.working_set_bytes;
                                       return 0u;
                                   });
    if (rc) return std::unexpected(rc);
    return out;
}

std::uint32_t empty_working_set(const ProcessAccess& h) {
    // EmptyWorkingSet needs both rights.
    return on_handle(h, kProcessQueryInformation | kProcessSetQuota, "EmptyWorkingSet", false, [](Call& c) {
        auto& ws = c.process->working_set_bytes;
        const auto after = c.control->working_set_after_trim;
        // A setting of 0 or more fixes the new size in bytes; a negative one means an eighth of
        // the present size, so 8000 becomes 1000. The sign has to be tested before the cast, which
        // would turn a negative number into a huge size.
        ws = after >= 0 ? static_cast<std::uint64_t>(after) : ws / 8;
        return 0u;
    });
}

// The machine holds one request at a time. A timer_request of 0 means there is none, and
// timer_base is the resolution to go back to. The result carries the resolution in force even when
// the call fails.
TimerSetRaw nt_set_timer_resolution(std::uint32_t desired, bool set) {
    TimerSetRaw out;
    sim::update([&](sim::Machine& m) {
        auto& timer = m.hardware.timer;
        if (auto fault = sim::take_fault(m, "NtSetTimerResolution")) {
            out = {fault, timer.current};
            return;
        }
        auto& c = m.control;
        // Comes before timer_request is read, so both branches see the state it leaves.
        sim::lapse_ended_timer_request(m);
        if (set) {
            // Saved for the first request only. From 156250, a request for 10000 and then one for
            // 5000 keep the base at 156250; saving it again would store 10000, and the release
            // would go back to that.
            if (!c.timer_request) c.timer_base = timer.current;
            // clamp requires that minimum is not greater than maximum as a number.
            c.timer_request = std::clamp(desired, timer.minimum, timer.maximum);
            // The pid of the real host process, not of one in the simulated list.
            c.timer_requester = static_cast<std::uint32_t>(::getpid());
            // A request can lower the number but not raise it: with a base of 5000, asking for
            // 10000 leaves 5000 in force.
            timer.current = std::min(c.timer_base, c.timer_request);
        } else {
            if (!c.timer_request) {
                out = {kStatusTimerResolutionNotSet, timer.current};
                return;
            }
            timer.current = c.timer_base;
            c.timer_request = 0;
            c.timer_requester = 0;
        }
        out = {0, timer.current};
    });
    return out;
}

// An error means that the token could not be opened. False means that it was opened but the
// privilege was not enabled, either for lack of elevation or through a fault in the adjusting
// step.
std::expected<bool, std::uint32_t> enable_own_privilege(std::string_view name) {
    std::uint32_t rc = 0;
    bool enabled = false;
    sim::update([&](sim::Machine& m) {
        // Apart from the elevation query's switch, which opens the token for reading only.
        if (auto fault = sim::take_fault(m, "OpenProcessToken:adjust")) {
            rc = fault;
            return;
        }
        // Raised here and lowered at the end of the callback, so a return added in between would
        // have to lower it too.
        ++m.control.open_tokens;
        // An elevated token holds the administrators' privileges; a limited one does not.
        if (m.elevated && !sim::take_fault(m, "AdjustTokenPrivileges")) {
            // The name is added once; a repeated call finds it and still reports true.
            if (std::ranges::find(m.control.enabled_privileges, name) == m.control.enabled_privileges.end())
                m.control.enabled_privileges.emplace_back(name);
            enabled = true;
        }
        --m.control.open_tokens;
    });
    if (rc) return std::unexpected(rc);
    return enabled;
}

// Relies on an earlier enable_own_privilege for exactly the name looked up below. The privilege is
// tested before the command, so a caller without it gets kStatusPrivilegeNotHeld even for an
// unknown command.
std::uint32_t nt_set_memory_list_command(std::uint32_t command) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        if (auto fault = sim::take_fault(m, "NtSetSystemInformation")) {
            rc = fault;
            return;
        }
        const auto& held = m.control.enabled_privileges;
        if (std::ranges::find(held, "SeProfileSingleProcessPrivilege") == held.end()) {
            rc = kStatusPrivilegeNotHeld;
            return;
        }
        if (command != 4) {
            rc = kStatusInvalidParameter;
            return;
        }
        // The purge is counted even when standby_bytes was 0 already.
        m.control.standby_bytes = 0;
        ++m.control.standby_purges;
    });
    return rc;
}

} // namespace zz::platform
