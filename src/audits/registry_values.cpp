/*
 * Reads strings and numbers from the registry and edits single entries in the ';'-separated texts
 * that hold the user's DirectX preferences. Lookup and editing share one entry splitter, and a
 * change runs as read, edit, open key, write under one lock. A missing value starts as an empty
 * text, while a read error ends the change before anything is written. Plain reads do not take the
 * lock, and other programs are not held back by it.
 */
#include "audits/registry_values.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <mutex>

namespace zz::audits {
namespace {

using platform::RegRoot;

// Windows' ERROR_PATH_NOT_FOUND; reg_get_string treats it as a missing value, not as an error.
constexpr std::uint32_t kPathNotFound = 3;
constexpr const char* kFlipKey = "SwapEffectUpgradeEnable";

std::mutex g_directx_preferences;

// Calls f on each ';'-separated entry, split at its first '=' into the trimmed key
// and the rest (nothing without '='), until f returns true.
template <class F> void for_each_entry(std::string_view settings, F&& f) {
    // f gets the whole entry, untrimmed and possibly empty; splitting at '=' is left to entry_key.
    // Because of the <= below, "a;" yields "a" and then an empty entry, and an empty text yields
    // one empty entry.
    std::size_t start = 0;
    while (start <= settings.size()) {
        auto end = settings.find(';', start);
        if (end == std::string_view::npos) end = settings.size();
        const auto entry = settings.substr(start, end - start);
        if (f(entry)) return;
        start = end + 1;
    }
}

// An entry without '=' has no key and so cannot match, while "=1" has an empty key. The result
// points into the caller's text.
std::optional<std::string_view> entry_key(std::string_view entry) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return text::trim_unicode_space(entry.substr(0, eq));
}

std::string win32_error(std::uint32_t code) {
    return fmt::format("WIN32_ERROR({})", code);
}

} // namespace

std::expected<std::optional<std::string>, std::uint32_t>
reg_get_string(platform::RegRoot root, std::string_view subkey, std::string_view value) {
    auto raw = platform::reg_get_sz_whole(root, subkey, value);
    if (!raw) {
        if (raw.error() == platform::kRegNotFound || raw.error() == kPathNotFound) return std::nullopt;
        return std::unexpected(raw.error());
    }
    return text::utf16_to_utf8(*raw);
}

std::pair<bool, std::uint32_t> reg_query_dword(platform::RegRoot root, std::string_view subkey,
                                               std::string_view value) {
    auto v = platform::reg_get_dword_value(root, subkey, value);
    return v ? std::pair{true, *v} : std::pair{false, 0u};
}

std::string set_list_value(std::string_view text, std::string_view key, std::string_view value) {
    std::vector<std::string> entries;
    bool replaced = false;
    for_each_entry(text, [&](std::string_view raw) {
        const auto entry = text::trim_unicode_space(raw);
        if (entry.empty()) return false;
        // Each match is rewritten where it stands, with the key spelled as the caller gave it.
        // Setting b to 3 in "A=1;;B=2;b" gives "A=1;b=3;b;": the bare b has no '=' and stays.
        if (const auto k = entry_key(entry); k && text::iequals_ascii(*k, key)) {
            entries.push_back(fmt::format("{}={}", key, value));
            replaced = true;
        } else {
            entries.emplace_back(entry);
        }
        return false;
    });
    if (!replaced) entries.push_back(fmt::format("{}={}", key, value));
    std::string out;
    for (const auto& e : entries)
        out += e + ";";
    return out;
}

bool flip_upgrade_entry_enabled(std::string_view settings) {
    bool enabled = false;
    for_each_entry(settings, [&](std::string_view entry) {
        const auto k = entry_key(entry);
        if (!k || !text::iequals_ascii(*k, kFlipKey)) return false;
        // An '=' is certain here, as entry_key found one. The value is trimmed before the
        // comparison, so "= 1" counts as on and "=01" does not. Returning true afterwards makes
        // the first entry of the key decide, even if a later one differs.
        enabled = text::trim_unicode_space(entry.substr(entry.find('=') + 1)) == "1";
        return true;
    });
    return enabled;
}

bool windowed_flip_upgrade_enabled() {
    const auto settings = reg_get_string(RegRoot::current_user, kGpuPreferencesKey, kDirectXGlobalSettings);
    // A value that is missing or cannot be read counts as off.
    return settings && flip_upgrade_entry_enabled(settings->value_or(""));
}

std::expected<std::string, DirectXPreferenceError> rewrite_directx_preference(std::string_view value_name,
                                                                              std::string_view key,
                                                                              std::string_view value,
                                                                              std::uint32_t access) {
    using Step = DirectXPreferenceError::Step;
    // Held from the read to the write: two overlapping changes would otherwise start from the same
    // text, and the later write would drop the other's entry.
    std::lock_guard lock(g_directx_preferences);
    const auto current = reg_get_string(RegRoot::current_user, kGpuPreferencesKey, value_name);
    // Writing over a value that could not be read would drop its other entries.
    if (!current) return std::unexpected(DirectXPreferenceError{Step::read, current.error()});
    const auto rewritten = set_list_value(current->value_or(""), key, value);
    auto opened = platform::reg_create_key(RegRoot::current_user, kGpuPreferencesKey, access);
    if (!opened) return std::unexpected(DirectXPreferenceError{Step::create, opened.error()});
    if (const auto rc = platform::reg_write_sz(*opened, value_name, rewritten))
        return std::unexpected(DirectXPreferenceError{Step::write, rc});
    return rewritten;
}

Result<bool> set_windowed_flip_upgrade(bool on) {
    using Step = DirectXPreferenceError::Step;
    // Switching off writes the entry with 0; it does not remove it.
    const auto written =
        rewrite_directx_preference(kDirectXGlobalSettings, kFlipKey, on ? "1" : "0", platform::kKeyWrite);
    if (written) return on;
    const auto& e = written.error();
    switch (e.step) {
    case Step::read:
        return fail(fmt::format("RegGetValueW fehlgeschlagen: {}", win32_error(e.code)));
    case Step::create:
        return fail(fmt::format("RegCreateKeyExW fehlgeschlagen: {}", win32_error(e.code)));
    default:
        return fail(fmt::format("RegSetValueExW fehlgeschlagen: {}", win32_error(e.code)));
    }
}

} // namespace zz::audits
