/*
 * Lists the running processes and looks up details of a single one by its id. The list comes from
 * one snapshot, while the lookups open the process afresh, so an id from the list may have ended
 * by then and give no value. The handles are held by Handle objects, which spares the early
 * returns any cleanup.
 */
#include "platform/process_list.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <psapi.h>
#include <tlhelp32.h>

namespace zz::platform {
using namespace win32;

Result<std::vector<ProcessEntry>> list_processes() {
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return fail(os_error_text(GetLastError()));
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry{};
    // The size must be set before the first call, or Process32FirstW fails.
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snap.get(), &entry)) return out;
    do {
        out.push_back({entry.th32ProcessID, entry.th32ParentProcessID, narrow(entry.szExeFile)});
    } while (Process32NextW(snap.get(), &entry));
    return out;
}

// No value means that the process could not be opened. After that, memory and path are read
// independently, and one that fails keeps its default.
std::optional<ProcessMemoryInfo> query_process_memory(std::uint32_t pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    ProcessMemoryInfo info;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters)))
        info.working_set_bytes = counters.WorkingSetSize;
    wchar_t path[512];
    DWORD len = 512;
    if (QueryFullProcessImageNameW(process.get(), 0, path, &len))
        info.image_path = narrow(std::wstring_view(path, len));
    return info;
}

// Windows reuses process ids. The start time tells two processes apart that had the same id one
// after the other.
std::optional<ProcessIdentity> process_identity(std::uint32_t pid) {
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    // A process that has ended can still be opened while someone holds a handle to it.
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE) return std::nullopt;
    ProcessIdentity out;
    // Joins the halves into one count of 100-nanosecond ticks. The cast comes first because
    // shifting a 32-bit value by 32 is undefined.
    out.start_time = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    wchar_t path[1024];
    DWORD len = 1024;
    if (QueryFullProcessImageNameW(process.get(), 0, path, &len)) {
        std::wstring_view whole(path, len);
        const auto slash = whole.find_last_of(L"\\/");
        // A path like C:\Windows\notepad.exe becomes notepad.exe.
        out.image_name = narrow(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1));
    }
    return out;
}

} // namespace zz::platform
