#pragma once
// Reading and writing the Windows registry.
#include "core/result.hpp"
#include "platform/owned_handle.hpp"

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

// Access rights of a key opened for writing.
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
// ERROR_FILE_NOT_FOUND: the key or the value does not exist.
inline constexpr std::uint32_t kRegNotFound = 2;

// A registry key opened by reg_create_key; closed when it goes.
struct RegKeyTag;
using RegKey = OwnedHandle<RegKeyTag>;
template <> void OwnedHandle<RegKeyTag>::reset();

// RegCreateKeyExW (non-volatile) with the given access: creates the key when it is
// missing; the Windows error code when it cannot be created or opened.
std::expected<RegKey, std::uint32_t> reg_create_key(RegRoot root, std::string_view subkey,
                                                    std::uint32_t access,
                                                    RegView view = RegView::default_view);
// RegSetValueExW; 0 or the Windows error code. REG_SZ is written with its
// terminating NUL.
std::uint32_t reg_write_dword(const RegKey& key, std::string_view name, std::uint32_t value);
std::uint32_t reg_write_sz(const RegKey& key, std::string_view name, std::string_view utf8);
std::uint32_t reg_write_binary(const RegKey& key, std::string_view name, std::string_view bytes);
// Any type with its bytes as Windows stores them (what reg_key_get_typed read).
std::uint32_t reg_write_typed(const RegKey& key, std::string_view name, std::uint32_t type,
                              std::string_view bytes);
// RegDeleteValueW; 0 or the Windows error code (kRegNotFound when there is none).
std::uint32_t reg_delete_value(const RegKey& key, std::string_view name);

// The whole REG_SZ text without its terminating NUL, however long it is; the
// Windows error code (kRegNotFound for a missing key or value, another code for a
// value of another type or one that cannot be read).
std::expected<std::u16string, std::uint32_t> reg_get_sz_whole(RegRoot root, std::string_view subkey,
                                                              std::string_view value,
                                                              RegView view = RegView::default_view);
// RegGetValueW restricted to REG_DWORD; the value or the Windows error code.
std::expected<std::uint32_t, std::uint32_t> reg_get_dword_value(RegRoot root, std::string_view subkey,
                                                                std::string_view value,
                                                                RegView view = RegView::default_view);
// The key's last write time as a FILETIME (100-ns units since 1601-01-01 UTC).
std::expected<std::uint64_t, std::uint32_t> reg_key_last_write_time(RegRoot root, std::string_view subkey,
                                                                    RegView view = RegView::default_view);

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
class RegReadKey {
  public:
    RegReadKey() = default;
    explicit RegReadKey(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    void* native() const { return handle_.get(); }

  private:
    std::shared_ptr<void> handle_;
};

// RegOpenKeyExW with the options 0 and KEY_READ plus the view's flag; the Windows
// error code when it fails.
std::expected<RegReadKey, std::uint32_t> reg_open_key_read(RegRoot root, std::string_view subkey,
                                                           RegView view);
// RegGetValueW restricted to REG_SZ on the opened key itself: every unit the value
// holds, however long (a value that outgrows the first buffer is read again at its
// size), the terminating NUL included.
std::expected<std::u16string, std::uint32_t> reg_key_get_sz(const RegReadKey& key, std::string_view value);
// RegGetValueW restricted to REG_DWORD on the opened key.
std::expected<std::uint32_t, std::uint32_t> reg_key_get_dword(const RegReadKey& key, std::string_view value);
// RegQueryValueExW into a buffer of max_bytes bytes, of whatever value type: the
// bytes it returned, or the Windows error code (ERROR_MORE_DATA when it is larger).
std::expected<std::string, std::uint32_t> reg_key_get_raw(const RegReadKey& key, std::string_view value,
                                                          std::size_t max_bytes);
// Registry value types.
inline constexpr std::uint32_t kRegTypeSz = 1;
inline constexpr std::uint32_t kRegTypeExpandSz = 2;
inline constexpr std::uint32_t kRegTypeBinary = 3;
inline constexpr std::uint32_t kRegTypeDword = 4;
inline constexpr std::uint32_t kRegTypeMultiSz = 7;
inline constexpr std::uint32_t kRegTypeQword = 11;
struct RegTypedValue {
    std::uint32_t type = 0;
    std::string bytes; // as Windows stores them
};
// RegQueryValueExW at the value's full size: its type and every byte; the Windows
// error code (kRegNotFound for a missing value).
std::expected<RegTypedValue, std::uint32_t> reg_key_get_typed(const RegReadKey& key, std::string_view value);
// RegEnumKeyExW from index 0 with a name buffer of name_units units, until the first
// non-zero result.
std::vector<std::u16string> reg_key_enum_subkeys(const RegReadKey& key, std::size_t name_units);

// A text value: NUL characters and white space at both ends removed; nothing when
// the key or value is missing, is no REG_SZ or holds only blanks.
std::optional<std::string> reg_read_string(RegRoot root, std::string_view subkey, std::string_view value,
                                           RegView view);
// The names of the key's sub-keys (names of up to 255 units); empty when the key
// cannot be opened.
std::vector<std::string> reg_enum_subkeys(RegRoot root, std::string_view path, RegView view);

} // namespace zz::platform
