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

namespace {

bool trusted_sid(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return false;
    const auto s = win32::narrow(text);
    LocalFree(text);
    return s == kSidAdministrators || s == kSidLocalSystem || s == kSidTrustedInstaller;
}

// The trustee of an entry that allows (of any kind: plain, object, callback,
// callback object, compound); null for every other kind.
PSID allowed_ace_sid(void* raw) {
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        return &static_cast<ACCESS_ALLOWED_ACE*>(raw)->SidStart;
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        // The two GUIDs are there only when their flags say so; the SID follows.
        auto* ace = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(raw);
        auto* at = reinterpret_cast<BYTE*>(&ace->ObjectType);
        if (ace->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
        if (ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
        return at;
    }
    case 4: // ACCESS_ALLOWED_COMPOUND_ACE_TYPE: mask, compound type, reserved, the server's SID
        return static_cast<BYTE*>(raw) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + 2 * sizeof(USHORT);
    default:
        return nullptr;
    }
}

// Allowed entries that apply to the object itself and grant a right that changes
// it; deny entries are not counted, which can only make the answer stricter.
bool dacl_lets_others_change(PACL dacl) {
    if (!dacl) return true; // no list: everyone has every right
    constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                      DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                      MAXIMUM_ALLOWED;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        auto* sid = allowed_ace_sid(raw);
        if (!sid) continue; // a deny or audit entry
        // The mask follows the header in every kind of entry.
        const ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(raw)->Mask;
        if ((mask & kChanging) == 0) continue;
        if (!IsValidSid(sid) || !trusted_sid(sid)) return true;
    }
    return false;
}

} // namespace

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
    out.changeable_by_others = dacl_lets_others_change(dacl);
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
