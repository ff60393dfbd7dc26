/*
 * Plays the writing and deleting of autostart values on the simulated machine's registry, a JSON
 * object with one entry per key path. Each function does its work inside one sim::update and asks
 * for a planned fault under the name of the Windows call a step stands for. The code is carried
 * out of the lambda, and zero means success.
 */
#include "platform/autostart_registry.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <string>

namespace zz::platform {
namespace {

// Windows' ERROR_FILE_NOT_FOUND, given for a missing key and for a missing value alike.
constexpr std::uint32_t kFileNotFound = 2;

std::string user_path(std::string_view subkey) {
    return "HKEY_CURRENT_USER\\" + std::string(subkey);
}

// The stored key whose name matches, letter case aside.
Json* find_key(Json& registry, const std::string& path) {
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (text::iequals_ascii(it.key(), path)) return &it.value();
    return nullptr;
}

} // namespace

std::expected<void, RunValueWriteError>
autostart_write_run_value(std::string_view subkey, std::string_view value, std::string_view text) {
    RunValueWriteError error;
    sim::update([&](sim::Machine& m) {
        // The assignment inside the condition is meant: a nonzero fault code is stored and ends
        // the update.
        if ((error.code = sim::take_fault(m, "RegCreateKeyExW"))) {
            error.key_failed = true;
            return;
        }
        // Both faults are asked for before the registry is touched, so a failed write changes
        // nothing in it.
        if ((error.code = sim::take_fault(m, "RegSetValueExW"))) return;
        Json* key = find_key(m.registry, user_path(subkey));
        // A new key takes the caller's spelling; an existing one keeps its own.
        if (!key) key = &(m.registry[user_path(subkey)] = Json::object());
        (*key)[std::string(value)] = Json{{"type", "REG_SZ"}, {"data", std::string(text)}};
    });
    if (error.code) return std::unexpected(error);
    return {};
}

std::expected<void, std::uint32_t> autostart_delete_run_value(std::string_view subkey,
                                                              std::string_view value) {
    std::uint32_t code = 0;
    sim::update([&](sim::Machine& m) {
        if ((code = sim::take_fault(m, "RegOpenKeyExW"))) return;
        Json* key = find_key(m.registry, user_path(subkey));
        if (!key) {
            code = kFileNotFound;
            return;
        }
        if ((code = sim::take_fault(m, "RegDeleteValueW"))) return;
        for (auto it = key->begin(); it != key->end(); ++it)
            if (text::iequals_ascii(it.key(), value)) {
                // Erasing invalidates the iterator, so the loop must end here.
                key->erase(it);
                return;
            }
        code = kFileNotFound;
    });
    if (code) return std::unexpected(code);
    return {};
}

} // namespace zz::platform
