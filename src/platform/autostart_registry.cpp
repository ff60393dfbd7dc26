/*
 * Sets or removes one text value under the current user's registry root; each call opens its own
 * key, and the first step that fails ends it with that step's error code.
 */
#include "platform/autostart_registry.hpp"

#include "platform/registry.hpp"

namespace zz::platform {

std::expected<void, RunValueWriteError>
autostart_write_run_value(std::string_view subkey, std::string_view value, std::string_view text) {
    auto key = reg_create_key(RegRoot::current_user, subkey, kKeySetValue);
    if (!key) return std::unexpected(RunValueWriteError{true, key.error()});
    // A nonzero code means failure; false tells the caller that the key had opened and only the
    // write failed.
    if (const auto rc = reg_write_sz(*key, value, text))
        return std::unexpected(RunValueWriteError{false, rc});
    return {};
}

std::expected<void, std::uint32_t> autostart_delete_run_value(std::string_view subkey,
                                                              std::string_view value) {
    // The same create call as for writing, so a missing subkey is made first and not reported as
    // an error here.
    auto key = reg_create_key(RegRoot::current_user, subkey, kKeySetValue);
    if (!key) return std::unexpected(key.error());
    if (const auto rc = reg_delete_value(*key, value)) return std::unexpected(rc);
    return {};
}

} // namespace zz::platform
