#include "platform/security.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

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

} // namespace zz::platform
