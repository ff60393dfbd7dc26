/*
 * Opens keys with rights chosen by the caller and works on their values as a type number plus raw
 * bytes, so data can be read and written back without interpreting it. Single reads and writes
 * return a Win32 code on failure, while the two listings pass over entries they cannot read.
 * Deleting a tree needs no open key and starts from a root and a path.
 */
#include "platform/registry_values.hpp"

#include "platform/win32/registry_util.hpp"

namespace zz::platform {
using namespace win32;
namespace {

HKEY key_of(const RegKey& key) { return reinterpret_cast<HKEY>(key.native()); }

} // namespace

// The access mask goes through unchanged, so a 32-bit or 64-bit view flag has to be part of it
// already.
std::expected<RegKey, std::uint32_t> reg_open_key(RegRoot root, std::string_view subkey, std::uint32_t access) {
    HKEY key = nullptr;
    const LSTATUS rc = RegOpenKeyExW(reg_root_hkey(root), wide(subkey).c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    return RegKey(reinterpret_cast<std::uintptr_t>(key));
}

// Asks for the size first, then reads once. If the value grows in between, the caller gets
// ERROR_MORE_DATA and can call again.
std::expected<RegTypedValue, std::uint32_t> reg_query_value(const RegKey& key, std::string_view name) {
    const auto wname = wide(name);
    DWORD type = 0, size = 0;
    LSTATUS rc = RegQueryValueExW(key_of(key), wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    std::string bytes(size, '\0');
    rc = RegQueryValueExW(key_of(key), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    bytes.resize(size);
    return RegTypedValue{type, std::move(bytes)};
}

std::vector<RegNamedValue> reg_enum_values(const RegKey& key) {
    std::vector<RegNamedValue> out;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD name_len = 256, type = 0, size = 0;
        // This first call fetches the size of the data only, so that the buffer can be made to
        // fit.
        LSTATUS rc = RegEnumValueW(key_of(key), index, name, &name_len, nullptr, &type, nullptr, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) continue;
        std::string data(size, '\0');
        // The first call left the name's length here without its zero. For "Path" that is 4, too
        // small for the 5 units the second call has to write.
        name_len = 256;
        rc = RegEnumValueW(key_of(key), index, name, &name_len, nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc != ERROR_SUCCESS) continue;
        data.resize(size);
        out.push_back({narrow(std::wstring_view(name, name_len)), type, std::move(data)});
    }
    return out;
}

std::vector<std::u16string> reg_enum_key_names(const RegKey& key) {
    std::vector<std::u16string> out;
    for (DWORD index = 0;; ++index) {
        // Key names have at most 255 characters, so 256 units hold any of them with the zero.
        wchar_t name[256];
        DWORD len = 256;
        const LSTATUS rc = RegEnumKeyExW(key_of(key), index, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        out.emplace_back(reinterpret_cast<const char16_t*>(name), len);
    }
    return out;
}

// The bytes are stored as they are. For a string type they must already be UTF-16 and include the
// closing zero.
std::uint32_t reg_set_value(const RegKey& key, std::string_view name, std::uint32_t type, std::string_view bytes) {
    return static_cast<std::uint32_t>(RegSetValueExW(key_of(key), wide(name).c_str(), 0, type,
                                                     reinterpret_cast<const BYTE*>(bytes.data()),
                                                     static_cast<DWORD>(bytes.size())));
}

std::uint32_t reg_delete_tree(RegRoot root, std::string_view subkey) {
    // With a sub-key name RegDeleteTreeW removes that key itself too.
    const LSTATUS rc = RegDeleteTreeW(reg_root_hkey(root), wide(subkey).c_str());
    // A key that is not there gets its own result, so callers can tell it from a real failure, for
    // instance when the aim was only that the key be gone.
    if (rc == ERROR_FILE_NOT_FOUND) return kRegNotFound;
    return static_cast<std::uint32_t>(rc);
}

} // namespace zz::platform
