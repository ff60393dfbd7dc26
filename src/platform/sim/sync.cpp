/*
 * Keeps named mutexes as lists of owner process ids in the simulated machine, while a table in
 * this process leads from each handle back to its name. Creating one adds the caller as an owner;
 * closing takes one such entry away and drops the name with its last owner.
 */
#include "platform/sync.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <mutex>

namespace zz::platform {
namespace {
std::mutex g_handles_mutex;
std::map<std::uintptr_t, std::string> g_handles; // this process's mutex handles
} // namespace

Result<NamedMutex> create_named_mutex(std::string_view name) {
    const auto me = current_process_id();
    std::uint32_t fault = 0;
    NamedMutex out;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "CreateMutexW");
        if (fault) return;
        // Kernel object names are case-sensitive; a mutex lives while a live process holds it.
        auto& mx = m.mutexes[std::string(name)];
        // Owners that died without closing go first, or already_existed would stay true after a
        // crash.
        std::erase_if(mx.owners, [](std::uint32_t pid) { return !sim::host_process_alive(pid); });
        out.already_existed = !mx.owners.empty();
        mx.owners.push_back(me);
        out.handle = m.next_handle++;
    });
    if (fault) return fail(os_error_text(fault));
    std::lock_guard lock(g_handles_mutex);
    g_handles[out.handle] = std::string(name);
    return out;
}

void close_handle(std::uintptr_t handle) {
    std::string name;
    {
        std::lock_guard lock(g_handles_mutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) return;
        name = it->second;
        g_handles.erase(it);
    }
    const auto me = current_process_id();
    sim::update([&](sim::Machine& m) {
        auto it = m.mutexes.find(name);
        if (it == m.mutexes.end()) return;
        auto& owners = it->second.owners;
        // Only one entry goes: a process that created the name twice must close both handles.
        if (auto pos = std::find(owners.begin(), owners.end(), me); pos != owners.end()) owners.erase(pos);
        if (owners.empty()) m.mutexes.erase(it);
    });
}

} // namespace zz::platform
