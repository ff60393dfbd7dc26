#pragma once
// The machine's processes: the process walk and what a limited query right reads.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string exe_name; // as the walk reports it
};

// A Toolhelp process snapshot; an error when the snapshot cannot be taken.
Result<std::vector<ProcessEntry>> list_processes();

struct ProcessMemoryInfo {
    std::optional<std::uint64_t> working_set_bytes; // GetProcessMemoryInfo, extended counters
    std::optional<std::string> image_path;          // QueryFullProcessImageNameW, 512 units
};

// Opens the process with PROCESS_QUERY_LIMITED_INFORMATION and reads its working set
// and image path; nothing when it cannot be opened.
std::optional<ProcessMemoryInfo> query_process_memory(std::uint32_t pid);

// What tells one process from a later one that got the same id: the file name of
// its image and its creation time (100 ns units since 1601, as GetProcessTimes
// reports it). Compare both before acting on a pid remembered from earlier.
struct ProcessIdentity {
    std::string image_name;
    std::uint64_t start_time = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// Nothing when the process cannot be opened for a limited query (it has ended, or
// it is protected) or its creation time cannot be read; the image name is empty
// when only the path could not be read.
std::optional<ProcessIdentity> process_identity(std::uint32_t pid);

} // namespace zz::platform
