#pragma once
// Registry keys opened for reading and changing their values: typed values of any
// kind, the values of a key in order, and whole key trees.
#include "platform/registry.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kRegNoMoreItems = 259;

// RegOpenKeyExW with the given access (no key is created); the Windows error code.
std::expected<RegKey, std::uint32_t> reg_open_key(RegRoot root, std::string_view subkey, std::uint32_t access);
// RegQueryValueExW: size first, then the bytes at that size.
std::expected<RegTypedValue, std::uint32_t> reg_query_value(const RegKey& key, std::string_view name);

struct RegNamedValue {
    std::string name; // decoded from UTF-16, unpaired surrogates replaced
    std::uint32_t type = 0;
    std::string bytes;
};
// RegEnumValueW by index from 0 with names of up to 256 units: the size of each value
// first, then its name, type and data; a value that fails to read is skipped; the walk
// ends at ERROR_NO_MORE_ITEMS.
std::vector<RegNamedValue> reg_enum_values(const RegKey& key);
// The names of the key's sub-keys (RegEnumKeyExW, names of up to 256 units); an index
// that fails to enumerate is skipped.
std::vector<std::u16string> reg_enum_key_names(const RegKey& key);
// RegSetValueExW with the type and the bytes as given; 0 or the Windows error code.
std::uint32_t reg_set_value(const RegKey& key, std::string_view name, std::uint32_t type, std::string_view bytes);
// RegDeleteTreeW of the key and everything below it, then the key itself; 0 or the
// Windows error code.
std::uint32_t reg_delete_tree(RegRoot root, std::string_view subkey);

} // namespace zz::platform
