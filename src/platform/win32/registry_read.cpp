/*
 * Reads values and subkey names through a key that is opened once and then reused. Opening selects
 * the 32-bit or 64-bit view, and every later read follows it because it goes through that key.
 * Strings, numbers, raw bytes and typed bytes each have their own reader, and these return the
 * Win32 code on failure. The string and typed readers repeat when a value outgrows their buffer.
 */
#include "platform/registry.hpp"
#include "platform/win32/registry_util.hpp"

namespace zz::platform {
using namespace win32;
namespace {

HKEY hkey(const RegReadKey& key) {
    return static_cast<HKEY>(key.native());
}

} // namespace

std::expected<RegReadKey, std::uint32_t> reg_open_key_read(RegRoot root, std::string_view subkey,
                                                           RegView view) {
    HKEY key = nullptr;
    const LSTATUS rc =
        RegOpenKeyExW(reg_root_hkey(root), wide(subkey).c_str(), 0, KEY_READ | reg_view_flag(view), &key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    // The key is held by a shared pointer whose deleter closes it when the last owner is gone.
    return RegReadKey(std::shared_ptr<void>(key, [](void* k) { RegCloseKey(static_cast<HKEY>(k)); }));
}

// The first try uses 1024 units, so a usual string needs one call. The null subkey in the call
// means that the value lies directly in the open key, and a value that is not REG_SZ is refused
// with an error.
std::expected<std::u16string, std::uint32_t> reg_key_get_sz(const RegReadKey& key, std::string_view value) {
    const auto name = wide(value);
    std::u16string buf(1024, u'\0');
    // The value may grow between the calls; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        const LSTATUS rc =
            RegGetValueW(hkey(key), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
        if (rc == ERROR_MORE_DATA) {
            // When the buffer is too small, bytes comes back as the size needed. For 3000 bytes
            // the next round offers 1501 units, one more than asked for.
            buf.assign(bytes / sizeof(char16_t) + 1, u'\0');
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
        // The count covers the closing zero, so the string returned here still ends with it.
        buf.resize(std::min<std::size_t>(bytes / sizeof(char16_t), buf.size()));
        return buf;
    }
    // Reached only when all four rounds found the buffer too small.
    return std::unexpected(static_cast<std::uint32_t>(ERROR_MORE_DATA));
}

// The type flag makes the call fail for a value of another type, so text is not read as a number.
std::expected<std::uint32_t, std::uint32_t> reg_key_get_dword(const RegReadKey& key, std::string_view value) {
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    const LSTATUS rc =
        RegGetValueW(hkey(key), nullptr, wide(value).c_str(), RRF_RT_REG_DWORD, nullptr, &data, &bytes);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    return static_cast<std::uint32_t>(data);
}

// Takes the bytes as stored, whatever their type, and adds no closing zero. A value larger than
// max_bytes is not shortened but fails with ERROR_MORE_DATA.
std::expected<std::string, std::uint32_t> reg_key_get_raw(const RegReadKey& key, std::string_view value,
                                                          std::size_t max_bytes) {
    std::string buf(max_bytes, '\0');
    DWORD bytes = static_cast<DWORD>(max_bytes);
    const LSTATUS rc = RegQueryValueExW(hkey(key), wide(value).c_str(), nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(buf.data()), &bytes);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    buf.resize(std::min<std::size_t>(bytes, max_bytes));
    return buf;
}

std::expected<RegTypedValue, std::uint32_t> reg_key_get_typed(const RegReadKey& key, std::string_view value) {
    const auto name = wide(value);
    RegTypedValue out;
    // The value may grow between the size query and the read; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS rc = RegQueryValueExW(hkey(key), name.c_str(), nullptr, &type, nullptr, &bytes);
        if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
        out.bytes.assign(bytes, '\0');
        // A separate count goes into the read because the call changes it. The value can also have
        // shrunk since the size query, and the resize below then drops the unused tail.
        DWORD got = bytes;
        rc = RegQueryValueExW(hkey(key), name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(out.bytes.data()), &got);
        // The next round asks for the size again, so the buffer follows the value's growth.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
        out.bytes.resize(std::min<std::size_t>(got, out.bytes.size()));
        out.type = type;
        return out;
    }
    return std::unexpected(static_cast<std::uint32_t>(ERROR_MORE_DATA));
}

// Walks the indexes from 0 until a call fails, which is normally the end of the list. The names
// come back in UTF-16 without a closing zero.
std::vector<std::u16string> reg_key_enum_subkeys(const RegReadKey& key, std::size_t name_units) {
    std::vector<std::u16string> names;
    std::wstring buf(name_units, L'\0');
    for (DWORD index = 0;; ++index) {
        // The call replaces len with the length of the name it found. Without a fresh value, a
        // short name would leave too little room for a longer one after it.
        DWORD len = static_cast<DWORD>(name_units);
        if (RegEnumKeyExW(hkey(key), index, buf.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(reinterpret_cast<const char16_t*>(buf.data()), len);
    }
    return names;
}

} // namespace zz::platform
