#include "platform/process_control.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>

#include <unistd.h>

namespace zz::platform {
namespace {

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
constexpr std::uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr std::uint32_t kStatusProcessIsTerminating = 0xC000010A;
constexpr std::uint32_t kStatusTimerResolutionNotSet = 0xC0000245;
constexpr std::uint32_t kStatusPrivilegeNotHeld = 0xC0000061;
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;

constexpr std::uint32_t kQueryRights = kProcessQueryInformation | kProcessQueryLimitedInformation;

sim::Process* find_process(sim::Machine& m, std::uint32_t pid) {
    for (auto& p : m.processes)
        if (p.pid == pid) return &p;
    return nullptr;
}

std::string fault_name(std::string_view operation, std::uint32_t pid) {
    return std::string(operation) + ":" + std::to_string(pid);
}

struct Call {
    sim::Machine& m;
    sim::Process* process = nullptr;
    sim::ProcessControl* control = nullptr;
};

// Runs one call on an open handle: the handle must be open, hold one of the rights
// asked for and name a process that still runs; a fault switch "<operation>:<pid>"
// fires before the call. ntstatus picks the family of the codes it returns.
template <class F>
std::uint32_t on_handle(const ProcessAccess& h, std::uint32_t any_of_rights, std::string_view operation,
                        bool ntstatus, F&& f) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        const auto open = m.control.open_processes.find(std::to_string(h.native()));
        if (open == m.control.open_processes.end()) {
            rc = ntstatus ? kStatusInvalidHandle : kInvalidHandle;
            return;
        }
        const auto pid = open->second.pid;
        if (auto fault = sim::take_fault(m, fault_name(operation, pid))) {
            rc = fault;
            return;
        }
        if (!(open->second.access & any_of_rights)) {
            rc = ntstatus ? kStatusAccessDenied : kAccessDenied;
            return;
        }
        Call call{m, find_process(m, pid), nullptr};
        if (!call.process) {
            rc = ntstatus ? kStatusProcessIsTerminating : kAccessDenied;
            return;
        }
        call.control = &m.control.processes[std::to_string(pid)];
        rc = f(call);
    });
    return rc;
}

} // namespace

template <> void OwnedHandle<ProcessAccessTag>::reset() {
    if (!native_) return;
    const auto handle = std::to_string(native_);
    sim::update([&](sim::Machine& m) { m.control.open_processes.erase(handle); });
    native_ = 0;
}

std::expected<ProcessAccess, std::uint32_t> open_process(std::uint32_t pid, std::uint32_t access) {
    sim::play_game_script();
    std::uint32_t rc = 0;
    std::uint64_t handle = 0;
    sim::update([&](sim::Machine& m) {
        if (auto fault = sim::take_fault(m, fault_name("OpenProcess", pid))) {
            rc = fault;
            return;
        }
        const auto* p = find_process(m, pid);
        if (!p || pid == 0) {
            rc = kInvalidParameter;
            return;
        }
        // The system's own processes, and without elevation those of other sessions,
        // allow nothing but the limited query.
        const bool protected_process = pid == 4 || (p->session_id == 0 && !m.elevated);
        if (protected_process && (access & ~kProcessQueryLimitedInformation)) {
            rc = kAccessDenied;
            return;
        }
        handle = m.next_handle++;
        m.control.open_processes[std::to_string(handle)] = {pid, access};
    });
    if (rc) return std::unexpected(rc);
    return ProcessAccess(static_cast<std::uintptr_t>(handle));
}

std::uint32_t nt_suspend_process(const ProcessAccess& h) {
    return on_handle(h, kProcessSuspendResume, "NtSuspendProcess", true, [](Call& c) {
        ++c.control->suspend_count;
        c.process->suspended = true;
        return 0u;
    });
}

std::uint32_t nt_resume_process(const ProcessAccess& h) {
    return on_handle(h, kProcessSuspendResume, "NtResumeProcess", true, [](Call& c) {
        if (c.control->suspend_count > 0) --c.control->suspend_count;
        c.process->suspended = c.control->suspend_count > 0;
        return 0u;
    });
}

std::uint32_t terminate_process(const ProcessAccess& h, std::uint32_t) {
    return on_handle(h, kProcessTerminate, "TerminateProcess", false, [](Call& c) {
        const auto pid = c.process->pid;
        // The process goes, and with it its sockets and its traffic.
        std::erase_if(c.m.processes, [&](const sim::Process& p) { return p.pid == pid; });
        std::erase_if(c.m.network.tcp, [&](const sim::TcpSocket& s) { return s.pid == pid; });
        std::erase_if(c.m.network.udp, [&](const sim::UdpSocket& s) { return s.pid == pid; });
        std::erase_if(c.m.network.traffic, [&](const sim::TrafficFlow& f) { return f.pid == pid; });
        return 0u;
    });
}

std::uint32_t get_priority_class(const ProcessAccess& h) {
    std::uint32_t out = 0;
    const auto rc = on_handle(h, kQueryRights, "GetPriorityClass", false, [&](Call& c) {
        out = c.process->priority_class;
        return 0u;
    });
    return rc ? 0 : out;
}

std::uint32_t set_priority_class(const ProcessAccess& h, std::uint32_t priority_class) {
    return on_handle(h, kProcessSetInformation, "SetPriorityClass", false, [&](Call& c) {
        static constexpr std::uint32_t kClasses[] = {0x20, 0x40, 0x80, 0x100, 0x4000, 0x8000};
        if (std::ranges::find(kClasses, priority_class) == std::end(kClasses)) return kInvalidParameter;
        c.process->priority_class = priority_class;
        return 0u;
    });
}

std::uint32_t set_power_throttling(const ProcessAccess& h, bool throttled) {
    return on_handle(h, kProcessSetInformation, "SetProcessInformation", false, [&](Call& c) {
        c.control->power_throttled = throttled;
        return 0u;
    });
}

std::uint32_t nt_set_io_priority(const ProcessAccess& h, std::uint32_t priority) {
    return on_handle(h, kProcessSetInformation, "NtSetInformationProcess", true, [&](Call& c) {
        if (priority > 4) return kStatusInvalidParameter;
        c.control->io_priority = priority;
        return 0u;
    });
}

std::uint32_t nt_set_page_priority(const ProcessAccess& h, std::uint32_t priority) {
    return on_handle(h, kProcessSetInformation, "NtSetInformationProcess", true, [&](Call& c) {
        if (priority > 7) return kStatusInvalidParameter;
        c.control->page_priority = priority;
        return 0u;
    });
}

std::expected<AffinityMasks, std::uint32_t> get_process_affinity_mask(const ProcessAccess& h) {
    AffinityMasks out;
    const auto rc = on_handle(h, kQueryRights, "GetProcessAffinityMask", false, [&](Call& c) {
        if (c.control->affinity_unreadable) return kAccessDenied;
        out.system = c.m.control.system_affinity_mask;
        out.process = c.process->affinity_mask ? c.process->affinity_mask : out.system;
        return 0u;
    });
    if (rc) return std::unexpected(rc);
    return out;
}

std::uint32_t set_process_affinity_mask(const ProcessAccess& h, std::uint64_t mask) {
    return on_handle(h, kProcessSetInformation, "SetProcessAffinityMask", false, [&](Call& c) {
        // Windows refuses an empty mask and one with processors the system lacks.
        if (mask == 0 || (mask & ~c.m.control.system_affinity_mask)) return kInvalidParameter;
        c.process->affinity_mask = mask;
        return 0u;
    });
}

std::expected<std::uint64_t, std::uint32_t> process_working_set(const ProcessAccess& h) {
    std::uint64_t out = 0;
    const auto rc = on_handle(h, kQueryRights, "GetProcessMemoryInfo", false, [&](Call& c) {
        out = c.process->working_set_bytes;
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
        ws = after >= 0 ? static_cast<std::uint64_t>(after) : ws / 8;
        return 0u;
    });
}

TimerSetRaw nt_set_timer_resolution(std::uint32_t desired, bool set) {
    TimerSetRaw out;
    sim::update([&](sim::Machine& m) {
        auto& timer = m.hardware.timer;
        if (auto fault = sim::take_fault(m, "NtSetTimerResolution")) {
            out = {fault, timer.current};
            return;
        }
        auto& c = m.control;
        sim::lapse_ended_timer_request(m);
        if (set) {
            if (!c.timer_request) c.timer_base = timer.current;
            c.timer_request = std::clamp(desired, timer.minimum, timer.maximum);
            c.timer_requester = static_cast<std::uint32_t>(::getpid());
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

std::expected<bool, std::uint32_t> enable_own_privilege(std::string_view name) {
    std::uint32_t rc = 0;
    bool enabled = false;
    sim::update([&](sim::Machine& m) {
        // Apart from the elevation query's switch, which opens the token for reading only.
        if (auto fault = sim::take_fault(m, "OpenProcessToken:adjust")) {
            rc = fault;
            return;
        }
        ++m.control.open_tokens;
        // An elevated token holds the administrators' privileges; a limited one does not.
        if (m.elevated && !sim::take_fault(m, "AdjustTokenPrivileges")) {
            if (std::ranges::find(m.control.enabled_privileges, name) == m.control.enabled_privileges.end())
                m.control.enabled_privileges.emplace_back(name);
            enabled = true;
        }
        --m.control.open_tokens;
    });
    if (rc) return std::unexpected(rc);
    return enabled;
}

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
        m.control.standby_bytes = 0;
        ++m.control.standby_purges;
    });
    return rc;
}

} // namespace zz::platform
