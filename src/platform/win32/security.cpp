#include "platform/security.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace zz::platform {

Result<bool> query_token_elevation() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(os_error_text(GetLastError()));
    win32::Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof(elevation);
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
        return fail(os_error_text(GetLastError()));
    return elevation.TokenIsElevated != 0;
}

Result<FileSecurity> read_file_security(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                           nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) return fail(os_error_text(rc));
    FileSecurity out;
    if (owner) {
        // The well-known identities are named by their fixed string forms.
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(owner, &text)) {
            out.owner_sid = win32::narrow(text);
            LocalFree(text);
        }
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        out.control = static_cast<std::uint16_t>(control);
    LocalFree(sd);
    return out;
}

std::expected<void, CreateSecuredDirError> create_directory_with_sddl(const std::filesystem::path& path,
                                                                      std::string_view sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::wide(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return std::unexpected(CreateSecuredDirError{true, os_error_text(GetLastError())});
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    const BOOL created = CreateDirectoryW(path.c_str(), &sa);
    const DWORD error = created ? 0 : GetLastError();
    LocalFree(sd);
    if (!created) return std::unexpected(CreateSecuredDirError{false, os_error_text(error)});
    return {};
}

} // namespace zz::platform
