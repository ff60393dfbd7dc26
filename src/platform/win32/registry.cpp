/*
 * Reads a string value and lists subkey names from a root and a path, with nothing left open
 * afterwards. The caller chooses the buffer size, and a failure gives the Win32 code.
 */
#include "platform/registry.hpp"

#include "platform/win32/registry_util.hpp"

namespace zz::platform {
using namespace win32;
std::expected<std::u16string, std::uint32_t> reg_get_sz(RegRoot root, std::string_view subkey,
                                                        std::string_view value, std::size_t buffer_units) {
    std::u16string buf(buffer_units, u'\0');
    DWORD bytes = static_cast<DWORD>(buffer_units * sizeof(char16_t));
    const LSTATUS rc = RegGetValueW(reg_root_hkey(root), wide(subkey).c_str(), wide(value).c_str(),
                                    RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    // The byte count includes the closing zero, which stays in the result: "ab" gives 6 bytes and
    // so 3 units.
    buf.resize(std::min<std::size_t>(bytes / sizeof(char16_t), buffer_units));
    return buf;
}

std::expected<std::vector<std::u16string>, std::uint32_t>
reg_enum_subkeys(RegRoot root, std::string_view subkey, std::size_t name_units) {
    HKEY key = nullptr;
    const LSTATUS rc = RegOpenKeyExW(reg_root_hkey(root), wide(subkey).c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    std::vector<std::u16string> names;
    std::wstring buf(name_units, L'\0');
    for (DWORD index = 0;; ++index) {
        // Each call overwrites len with the name's length, so it is set anew. name_units must
        // cover the longest name and its zero, since a failed call ends the list.
        DWORD len = static_cast<DWORD>(name_units);
        if (RegEnumKeyExW(key, index, buf.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(reinterpret_cast<const char16_t*>(buf.data()), len);
    }
    RegCloseKey(key);
    return names;
}

} // namespace zz::platform
