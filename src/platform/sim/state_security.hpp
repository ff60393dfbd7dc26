#pragma once
// Simulated file security: owners and protected access lists of files and folders.
#include "core/json.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zz::sim {

struct FileAcl {
    std::string owner_sid;
    bool dacl_protected = false;
    std::vector<std::string> writers; // SIDs the access list lets change it
};

struct SecurityState {
    // The interactive user's SID: the owner of every file without a record of its own.
    std::string user_sid = "S-1-5-21-3623811015-3361044348-30300820-1001";
    // Keyed by the Windows form of the path ("C:\ProgramData\...").
    std::map<std::string, FileAcl> files;
};

ZZ_JSON_LENIENT(FileAcl, owner_sid, dacl_protected, writers)
ZZ_JSON_LENIENT(SecurityState, user_sid, files)

// The Windows form of a path under the simulation root (inverse of host_path).
std::string windows_path_of(const std::filesystem::path& host);

} // namespace zz::sim
