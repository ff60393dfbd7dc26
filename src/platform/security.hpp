#pragma once
#include "core/result.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zz::platform {

// The TokenElevation value of the own process token.
Result<bool> query_token_elevation();

// Well-known security identifiers in their string form.
inline constexpr const char* kSidAdministrators = "S-1-5-32-544";
inline constexpr const char* kSidLocalSystem = "S-1-5-18";
inline constexpr const char* kSidTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// SE_DACL_PROTECTED of the security descriptor control.
inline constexpr std::uint16_t kSeDaclProtected = 0x1000;

// Owner and DACL information of a file or folder (GetNamedSecurityInfoW).
struct FileSecurity {
    std::string owner_sid;                // string form; empty when the descriptor has no owner
    std::optional<std::uint16_t> control; // nothing when GetSecurityDescriptorControl failed
    // Someone besides Administrators, LocalSystem and TrustedInstaller may change it
    // (write, append, delete, or change its access list or owner); also true for a
    // missing access list, which lets everyone in.
    bool changeable_by_others = true;
};
Result<FileSecurity> read_file_security(const std::filesystem::path& path);

struct CreateSecuredDirError {
    bool descriptor_failed = false; // the SDDL text could not be converted
    std::string os_error;           // the system's text for the failed step
};
// Creates one folder with the security descriptor given in SDDL (revision 1).
std::expected<void, CreateSecuredDirError> create_directory_with_sddl(const std::filesystem::path& path,
                                                                      std::string_view sddl);

} // namespace zz::platform
