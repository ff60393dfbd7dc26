#include "audits/latency.hpp"

#include "core/text.hpp"

namespace zz::audits {
namespace {

constexpr const char* kGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";

} // namespace

std::optional<std::string> reg_get_string(platform::RegRoot root, std::string_view subkey,
                                          std::string_view value) {
    auto raw = platform::reg_get_sz(root, subkey, value, 1024);
    if (!raw || raw->empty()) return std::nullopt;
    return text::utf16_to_utf8(std::u16string_view(*raw).substr(0, raw->size() - 1));
}

bool flip_upgrade_entry_enabled(std::string_view settings) {
    std::size_t start = 0;
    while (start <= settings.size()) {
        auto end = settings.find(';', start);
        if (end == std::string_view::npos) end = settings.size();
        const auto entry = settings.substr(start, end - start);
        if (const auto eq = entry.find('=');
            eq != std::string_view::npos &&
            text::iequals_ascii(text::trim_unicode_space(entry.substr(0, eq)), "SwapEffectUpgradeEnable"))
            return text::trim_unicode_space(entry.substr(eq + 1)) == "1";
        start = end + 1;
    }
    return false;
}

bool windowed_flip_upgrade_enabled() {
    const auto settings =
        reg_get_string(platform::RegRoot::current_user, kGpuPreferencesKey, "DirectXUserGlobalSettings");
    return flip_upgrade_entry_enabled(settings.value_or(""));
}

} // namespace zz::audits
