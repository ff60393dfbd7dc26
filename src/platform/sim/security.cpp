#include "platform/security.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/files_internal.hpp"
#include "platform/sim/machine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace zz::platform {
namespace {


// The owner and the protected flag of an SDDL text; nothing when the text is not
// one the system would convert.
std::optional<sim::FileAcl> parse_sddl(std::string_view sddl) {
    if (!sddl.starts_with("O:")) return std::nullopt;
    auto owner_end = sddl.find_first_of(":", 2);
    if (owner_end == std::string_view::npos)
        owner_end = sddl.size();
    else
        owner_end -= 1; // back to the letter of the next section
    const auto owner = sddl.substr(2, owner_end - 2);
    sim::FileAcl acl;
    if (owner == "BA")
        acl.owner_sid = kSidAdministrators;
    else if (owner == "SY")
        acl.owner_sid = kSidLocalSystem;
    else if (owner.starts_with("S-1-"))
        acl.owner_sid = std::string(owner);
    else
        return std::nullopt;
    if (auto dacl = sddl.find("D:"); dacl != std::string_view::npos) {
        const auto flags = sddl.substr(dacl + 2, sddl.find('(', dacl) - dacl - 2);
        acl.dacl_protected = flags.find('P') != std::string_view::npos;
    }
    return acl;
}

} // namespace

Result<bool> query_token_elevation() {
    std::uint32_t fault = sim::take_fault("OpenProcessToken");
    if (!fault) fault = sim::take_fault("GetTokenInformation");
    if (fault) return fail(os_error_text(fault));
    bool elevated = false;
    sim::inspect([&](const sim::Machine& m) { elevated = m.elevated; });
    return elevated;
}

Result<FileSecurity> read_file_security(const std::filesystem::path& path) {
    if (auto code = sim::take_fault("GetNamedSecurityInfoW")) return fail(os_error_text(code));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(os_error_text(sim::windows_error_of_errno(errno)));
    const auto m = sim::snapshot();
    // A file without a record of its own belongs to the user, who may change it.
    sim::FileAcl acl{m.security.user_sid, false, {m.security.user_sid}};
    if (auto it = m.security.files.find(sim::windows_path_of(path)); it != m.security.files.end()) {
        acl = it->second;
    } else {
        // Below a folder with a list of its own, a new entry inherits that list (its
        // entries are inheritable, as the secure folder's are); its owner is whoever
        // created it: the Administrators group for an elevated process.
        for (auto p = path.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
            if (auto up = m.security.files.find(sim::windows_path_of(p)); up != m.security.files.end()) {
                acl = sim::FileAcl{m.elevated ? std::string(kSidAdministrators) : m.security.user_sid, false,
                                   up->second.writers};
                break;
            }
    }
    FileSecurity out;
    out.owner_sid = acl.owner_sid;
    out.changeable_by_others = std::ranges::any_of(acl.writers, [](const std::string& sid) {
        return sid != kSidAdministrators && sid != kSidLocalSystem && sid != kSidTrustedInstaller;
    });
    if (!sim::take_fault("GetSecurityDescriptorControl"))
        out.control = static_cast<std::uint16_t>(0x0004 /* SE_DACL_PRESENT */ |
                                                 (acl.dacl_protected ? kSeDaclProtected : 0));
    return out;
}

std::expected<void, CreateSecuredDirError> create_directory_with_sddl(const std::filesystem::path& path,
                                                                      std::string_view sddl) {
    auto acl = parse_sddl(sddl);
    if (auto code = sim::take_fault("ConvertStringSecurityDescriptorToSecurityDescriptorW"); code || !acl)
        return std::unexpected(
            CreateSecuredDirError{true, os_error_text(code ? code : 1336 /* ERROR_INVALID_ACL */)});
    if (auto code = sim::take_fault("CreateDirectoryW"))
        return std::unexpected(CreateSecuredDirError{false, os_error_text(code)});
    if (::mkdir(path.c_str(), 0755) != 0)
        return std::unexpected(
            CreateSecuredDirError{false, os_error_text(sim::windows_error_of_errno(errno))});
    sim::update([&](sim::Machine& m) { m.security.files[sim::windows_path_of(path)] = *acl; });
    return {};
}

} // namespace zz::platform

namespace zz::sim {

std::string windows_path_of(const std::filesystem::path& host) {
    const auto rel = host.lexically_normal().lexically_relative(root().lexically_normal());
    if (rel.empty() || rel.native().starts_with("..")) return text::path_utf8(host);
    std::string out;
    bool first = true;
    for (const auto& part : rel) {
        auto s = text::path_utf8(part);
        if (s.empty() || s == ".") continue;
        if (first && s.starts_with("drive_") && s.size() == 7) {
            out = text::ascii_upper(s.substr(6)) + ":";
        } else {
            out += (first ? "" : "\\") + s;
        }
        first = false;
    }
    return out;
}

} // namespace zz::sim
