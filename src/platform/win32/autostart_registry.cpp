/*
 * Writes and deletes a string value under a key of the current user's registry hive, with UTF-8
 * input converted to UTF-16. Failures come back as raw Windows status codes.
 */
#include "platform/autostart_registry.hpp"

#include "platform/win32/util.hpp"

namespace zz::platform {
using namespace win32;

// Creates the key if it is missing. The error's first member is true when the key could not be
// opened or created and false when setting the value failed.
std::expected<void, RunValueWriteError>
autostart_write_run_value(std::string_view subkey, std::string_view value, std::string_view text) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(RunValueWriteError{true, static_cast<std::uint32_t>(rc)});
    const auto data = wide(text);
    // The size is in bytes and includes the terminating NUL: five characters give (5 + 1) * 2 =
    // 12.
    rc = RegSetValueExW(key, wide(value).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return std::unexpected(RunValueWriteError{false, static_cast<std::uint32_t>(rc)});
    return {};
}

// Opens without creating, so a missing key and a missing value both come back as an error code for
// the caller to judge.
std::expected<void, std::uint32_t> autostart_delete_run_value(std::string_view subkey,
                                                              std::string_view value) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey).c_str(), 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    rc = RegDeleteValueW(key, wide(value).c_str());
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    return {};
}

} // namespace zz::platform
