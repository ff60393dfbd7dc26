/*
 * Creates keys, writes and deletes values, and has a few reads that take the registry view as an
 * argument. Writing goes through a key from reg_create_key, which must have been opened with the
 * right to set values. The reads at the end start from a root and a path and leave no key open.
 * Failures are Win32 codes throughout, and the writers return 0 for success.
 */
#include "platform/registry.hpp"

#include "platform/win32/registry_util.hpp"

namespace zz::platform {
using namespace win32;
namespace {

// RegGetValueW takes the view as one of its own RRF flags, not as the KEY_ access bits that
// reg_view_flag gives for opening keys. The default view adds nothing and leaves the choice to the
// system.
DWORD get_flags(DWORD type_flag, RegView view) {
    switch (view) {
    case RegView::view64:
        return type_flag | RRF_SUBKEY_WOW6464KEY;
    case RegView::view32:
        return type_flag | RRF_SUBKEY_WOW6432KEY;
    default:
        return type_flag;
    }
}

HKEY key_of(const RegKey& key) {
    return reinterpret_cast<HKEY>(key.native());
}

} // namespace

// The field is cleared after closing, so that a second reset does not close a handle number that
// may belong to another key by then.
template <> void OwnedHandle<RegKeyTag>::reset() {
    if (native_) RegCloseKey(reinterpret_cast<HKEY>(native_));
    native_ = 0;
}

// Opens the key if it exists and otherwise creates it, together with missing parents. The result
// does not tell which of the two happened. Non-volatile means that a new key outlasts a restart.
std::expected<RegKey, std::uint32_t> reg_create_key(RegRoot root, std::string_view subkey,
                                                    std::uint32_t access, RegView view) {
    HKEY key = nullptr;
    const LSTATUS rc =
        RegCreateKeyExW(reg_root_hkey(root), wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        access | reg_view_flag(view), nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    return RegKey(reinterpret_cast<std::uintptr_t>(key));
}

std::uint32_t reg_write_dword(const RegKey& key, std::string_view name, std::uint32_t value) {
    const DWORD v = value;
    return static_cast<std::uint32_t>(RegSetValueExW(key_of(key), wide(name).c_str(), 0, REG_DWORD,
                                                     reinterpret_cast<const BYTE*>(&v), sizeof(v)));
}

std::uint32_t reg_write_sz(const RegKey& key, std::string_view name, std::string_view utf8) {
    const auto data = wide(utf8);
    // REG_SZ data is counted in bytes and includes the closing zero: "abc" takes 4 units, so 8
    // bytes, and an empty text still takes 2. Without the extra unit the stored string would lack
    // its end.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return static_cast<std::uint32_t>(RegSetValueExW(key_of(key), wide(name).c_str(), 0, REG_SZ,
                                                     reinterpret_cast<const BYTE*>(data.c_str()), bytes));
}

// A view may hold zeros in the middle. The size comes from the view and not from a search for an
// end, so such bytes are written in full.
std::uint32_t reg_write_binary(const RegKey& key, std::string_view name, std::string_view bytes) {
    return static_cast<std::uint32_t>(RegSetValueExW(key_of(key), wide(name).c_str(), 0, REG_BINARY,
                                                     reinterpret_cast<const BYTE*>(bytes.data()),
                                                     static_cast<DWORD>(bytes.size())));
}

// Nothing is converted to suit the type: a REG_DWORD needs its 4 bytes and a string its UTF-16
// units with the closing zero.
std::uint32_t reg_write_typed(const RegKey& key, std::string_view name, std::uint32_t type,
                              std::string_view bytes) {
    return static_cast<std::uint32_t>(RegSetValueExW(key_of(key), wide(name).c_str(), 0, type,
                                                     reinterpret_cast<const BYTE*>(bytes.data()),
                                                     static_cast<DWORD>(bytes.size())));
}

// Deleting a value that does not exist gives ERROR_FILE_NOT_FOUND, which a caller may want to
// treat as done.
std::uint32_t reg_delete_value(const RegKey& key, std::string_view name) {
    return static_cast<std::uint32_t>(RegDeleteValueW(key_of(key), wide(name).c_str()));
}

// Unlike reg_get_sz it finds the size itself and returns the text without the closing zero, so the
// result can be compared or joined directly.
std::expected<std::u16string, std::uint32_t> reg_get_sz_whole(RegRoot root, std::string_view subkey,
                                                              std::string_view value, RegView view) {
    const auto w_subkey = wide(subkey);
    const auto w_value = wide(value);
    const DWORD flags = get_flags(RRF_RT_REG_SZ, view);
    // The value may grow between the size query and the read: ask again, a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD bytes = 0;
        LSTATUS rc = RegGetValueW(reg_root_hkey(root), w_subkey.c_str(), w_value.c_str(), flags, nullptr,
                                  nullptr, &bytes);
        if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
        // One unit more than reported. For "ab" the query says 6 bytes, so 4 units are offered,
        // the read returns 6 bytes again, the resize leaves 3 units and dropping the zero leaves
        // 2.
        std::u16string buf(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD got = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        rc = RegGetValueW(reg_root_hkey(root), w_subkey.c_str(), w_value.c_str(), flags, nullptr, buf.data(),
                          &got);
        // The value grew after the size query, so the next attempt starts with a new one.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
        buf.resize(std::min<std::size_t>(got / sizeof(char16_t), buf.size()));
        if (!buf.empty() && buf.back() == u'\0') buf.pop_back();
        return buf;
    }
    // Eight attempts in a row were overtaken by a growing value. The limit keeps a busy writer
    // from holding the caller here for ever.
    return std::unexpected(static_cast<std::uint32_t>(ERROR_MORE_DATA));
}

// Only a REG_DWORD is accepted. A value of another type gives an error, not a converted number.
std::expected<std::uint32_t, std::uint32_t> reg_get_dword_value(RegRoot root, std::string_view subkey,
                                                                std::string_view value, RegView view) {
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    const LSTATUS rc = RegGetValueW(reg_root_hkey(root), wide(subkey).c_str(), wide(value).c_str(),
                                    get_flags(RRF_RT_REG_DWORD, view), nullptr, &data, &bytes);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    return static_cast<std::uint32_t>(data);
}

// Windows keeps this time for the key as a whole and not for each value, so it tells that
// something in the key changed but not what.
std::expected<std::uint64_t, std::uint32_t> reg_key_last_write_time(RegRoot root, std::string_view subkey,
                                                                    RegView view) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(reg_root_hkey(root), wide(subkey).c_str(), 0,
                               KEY_QUERY_VALUE | reg_view_flag(view), &key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    FILETIME written{};
    rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, &written);
    // Closed before the result is checked, so that the failing path releases the key as well. The
    // code is already in rc and the close does not touch it.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    // High and low half become one count of 100-nanosecond ticks since 1601, so a later write
    // compares as a larger number.
    return (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

} // namespace zz::platform
