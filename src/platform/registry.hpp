#pragma once
// Reading the Windows registry.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

enum class RegRoot { local_machine, current_user };

// RegGetValueW restricted to REG_SZ into a buffer of buffer_units UTF-16 units: the
// units it returned (byte count / 2, the terminating NUL included), or the Windows
// error code.
std::expected<std::u16string, std::uint32_t> reg_get_sz(RegRoot root, std::string_view subkey,
                                                        std::string_view value, std::size_t buffer_units);

// Opens the key for reading and enumerates its sub-key names (each read into a buffer
// of name_units units) until the first failure; the error code when the key cannot
// be opened.
std::expected<std::vector<std::u16string>, std::uint32_t>
reg_enum_subkeys(RegRoot root, std::string_view subkey, std::size_t name_units);

} // namespace zz::platform
