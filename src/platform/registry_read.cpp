/*
 * Reads registry text and sub-key names as UTF-8 on top of the UTF-16 calls. Each function opens
 * the key for itself, and failures become an empty result, so the error code is lost to the
 * caller.
 */
#include "core/text.hpp"
#include "platform/registry.hpp"

namespace zz::platform {

std::optional<std::string> reg_read_string(RegRoot root, std::string_view subkey, std::string_view value,
                                           RegView view) {
    auto key = reg_open_key_read(root, subkey, view);
    if (!key) return std::nullopt;
    auto units = reg_key_get_sz(*key, value);
    if (!units || units->empty()) return std::nullopt;
    std::u16string_view v(*units);
    // Needs at least one unit, which the empty check above ensures.
    v.remove_suffix(1); // the terminating NUL
    while (!v.empty() && v.front() == u'\0')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == u'\0')
        v.remove_suffix(1);
    const auto utf8 = text::utf16_to_utf8(v);
    auto trimmed = std::string(text::trim_unicode_space(utf8));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::vector<std::string> reg_enum_subkeys(RegRoot root, std::string_view path, RegView view) {
    auto key = reg_open_key_read(root, path, view);
    if (!key) return {};
    std::vector<std::string> out;
    // 256 units hold a 255-unit name and its NUL.
    for (const auto& name : reg_key_enum_subkeys(*key, 256))
        out.push_back(text::utf16_to_utf8(name));
    return out;
}

} // namespace zz::platform
