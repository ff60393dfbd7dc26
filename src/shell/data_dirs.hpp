#pragma once
// The user data folder (always there) and the secure folder under ProgramData
// (elevated processes only), each decided once per process.
#include "core/result.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace zz::shell {

inline constexpr const char* kUserDataFolderName = "ZizirurIzudur";
inline constexpr const char* kLegacyFolderName = "tindrel-core";
inline constexpr const char* kSecureFolderName = "ZizirurIzudurSecure";
inline constexpr const char* kStateFolderName = "state";
// Owner Administrators; a protected list: full access for LocalSystem and
// Administrators, read and execute for Users and LOCAL SERVICE, inherited below.
inline constexpr const char* kSecureFolderSddl =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;LS)";

struct OwnerDaclTrust {
    bool owner_trusted = false;  // owned by BUILTIN\Administrators or LocalSystem
    bool dacl_protected = false; // nothing inherited from the parent
};
OwnerDaclTrust owner_and_dacl_trust(const std::filesystem::path& path);
// A plain folder (no link or junction) that passes both trust tests.
bool is_trusted_secure_dir(const std::filesystem::path& path);

class DataDirs {
  public:
    // Created on first use, best effort; takes over the earlier product's folder.
    std::filesystem::path user_data_dir();
    // The user data folder when not elevated; the secure "state" sub-folder when
    // elevated, and nothing when that cannot be had.
    std::optional<std::filesystem::path> state_dir();
    // A sub-folder of the secure folder, created when missing.
    Result<std::filesystem::path> secure_subdir(std::string_view name);

  private:
    const Result<std::filesystem::path>& secure_root();

    std::once_flag user_once_;
    std::filesystem::path user_;
    std::once_flag secure_once_;
    Result<std::filesystem::path> secure_;
};

// The process's own folders.
DataDirs& process_data_dirs();
std::filesystem::path user_data_dir();
std::optional<std::filesystem::path> state_dir();
Result<std::filesystem::path> secure_subdir(std::string_view name);

} // namespace zz::shell
