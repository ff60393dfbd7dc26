#pragma once
// Reading the Windows registry.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

enum class RegRoot { local_machine, current_user };
// The registry view a key is opened in: the process's own, or KEY_WOW64_64KEY /
// KEY_WOW64_32KEY added to the access.
enum class RegView { default_view, view64, view32 };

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

namespace zz::platform {

// A registry key opened for reading; closed (RegCloseKey) when the last copy goes.
class RegKey {
  public:
    RegKey() = default;
    explicit RegKey(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    void* native() const { return handle_.get(); }

  private:
    std::shared_ptr<void> handle_;
};

// RegOpenKeyExW with the options 0 and KEY_READ plus the view's flag; the Windows
// error code when it fails.
std::expected<RegKey, std::uint32_t> reg_open_key_read(RegRoot root, std::string_view subkey, RegView view);
// RegGetValueW restricted to REG_SZ on the opened key itself: every unit the value
// holds, however long (a value that outgrows the first buffer is read again at its
// size), the terminating NUL included.
std::expected<std::u16string, std::uint32_t> reg_key_get_sz(const RegKey& key, std::string_view value);
// RegGetValueW restricted to REG_DWORD on the opened key.
std::expected<std::uint32_t, std::uint32_t> reg_key_get_dword(const RegKey& key, std::string_view value);
// RegEnumKeyExW from index 0 with a name buffer of name_units units, until the first
// non-zero result.
std::vector<std::u16string> reg_key_enum_subkeys(const RegKey& key, std::size_t name_units);

// A text value: NUL characters and white space at both ends removed; nothing when
// the key or value is missing, is no REG_SZ or holds only blanks.
std::optional<std::string> reg_read_string(RegRoot root, std::string_view subkey, std::string_view value,
                                           RegView view);
// The names of the key's sub-keys (names of up to 255 units); empty when the key
// cannot be opened.
std::vector<std::string> reg_enum_subkeys(RegRoot root, std::string_view path, RegView view);

} // namespace zz::platform
