// Reading the simulated registry through opened keys. The 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE lies under SOFTWARE\WOW6432Node, as on 64-bit Windows.
#include "core/text.hpp"
#include "platform/registry.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/registry_internal.hpp"

#include <algorithm>
#include <set>

namespace zz::platform {
namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kUnsupportedType = 1630;

const std::string& key_path(const RegReadKey& key) {
    return *static_cast<const std::string*>(key.native());
}

bool is_below(std::string_view path, std::string_view prefix) {
    return path.size() > prefix.size() + 1 && path[prefix.size()] == '\\' &&
           text::starts_with_icase_ascii(path, prefix);
}

// The value under the key, or the error RegGetValueW gives for it.
std::expected<Json, std::uint32_t> find_value(const RegReadKey& key, std::string_view value,
                                              std::string_view type) {
    std::expected<Json, std::uint32_t> out = std::unexpected(kFileNotFound);
    const auto fault = sim::inspect_unless_fault("RegGetValueW", [&](const sim::Machine& m) {
        for (auto k = m.registry.begin(); k != m.registry.end(); ++k) {
            if (!text::iequals_ascii(k.key(), key_path(key)) || !k->is_object()) continue;
            for (auto it = k->begin(); it != k->end(); ++it) {
                if (!text::iequals_ascii(it.key(), value)) continue;
                if (it->value("type", std::string()) != type || !it->contains("data"))
                    out = std::unexpected(kUnsupportedType);
                else
                    out = (*it)["data"];
                return;
            }
        }
    });
    if (fault) return std::unexpected(fault);
    return out;
}

} // namespace

std::expected<RegReadKey, std::uint32_t> reg_open_key_read(RegRoot root, std::string_view subkey,
                                                           RegView view) {
    if (auto fault = sim::take_fault("RegOpenKeyExW")) return std::unexpected(fault);
    auto path = sim::registry_key_path(root, subkey, view);
    bool exists = false;
    sim::inspect([&](const sim::Machine& m) {
        for (auto it = m.registry.begin(); it != m.registry.end() && !exists; ++it)
            exists = text::iequals_ascii(it.key(), path) || is_below(it.key(), path);
    });
    if (!exists) return std::unexpected(kFileNotFound);
    return RegReadKey(std::make_shared<std::string>(std::move(path)));
}

std::expected<std::u16string, std::uint32_t> reg_key_get_sz(const RegReadKey& key, std::string_view value) {
    auto data = find_value(key, value, "REG_SZ");
    if (!data) return std::unexpected(data.error());
    if (!data->is_string()) return std::unexpected(kUnsupportedType);
    auto units = text::utf8_to_utf16(data->get<std::string>());
    units.push_back(u'\0');
    return units;
}

std::expected<std::uint32_t, std::uint32_t> reg_key_get_dword(const RegReadKey& key, std::string_view value) {
    auto data = find_value(key, value, "REG_DWORD");
    if (!data) return std::unexpected(data.error());
    if (!data->is_number_integer() || data->get<std::int64_t>() < 0 ||
        data->get<std::int64_t>() > 0xffffffffll)
        return std::unexpected(kUnsupportedType);
    return static_cast<std::uint32_t>(data->get<std::int64_t>());
}

// The value's bytes as Windows stores them: REG_DWORD little-endian, REG_SZ as UTF-16LE
// with its NUL, REG_MULTI_SZ (a list of texts) each with its NUL and one more at the
// end, REG_BINARY as the data text's own bytes.
std::expected<std::string, std::uint32_t> reg_key_get_raw(const RegReadKey& key, std::string_view value,
                                                          std::size_t max_bytes) {
    std::expected<std::string, std::uint32_t> out = std::unexpected(kFileNotFound);
    const auto utf16 = [](const std::string& utf8) {
        std::string bytes;
        for (char16_t u : text::utf8_to_utf16(utf8)) {
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
        bytes.append(2, '\0');
        return bytes;
    };
    const auto fault = sim::inspect_unless_fault("RegQueryValueExW", [&](const sim::Machine& m) {
        for (auto k = m.registry.begin(); k != m.registry.end(); ++k) {
            if (!text::iequals_ascii(k.key(), key_path(key)) || !k->is_object()) continue;
            for (auto it = k->begin(); it != k->end(); ++it) {
                if (!text::iequals_ascii(it.key(), value)) continue;
                const auto type = it->value("type", std::string());
                const Json data = it->value("data", Json());
                std::string bytes;
                if (type == "REG_DWORD" && data.is_number_integer()) {
                    const auto v = static_cast<std::uint32_t>(data.get<std::int64_t>());
                    for (int i = 0; i < 4; ++i)
                        bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
                } else if (type == "REG_SZ" && data.is_string()) {
                    bytes = utf16(data.get<std::string>());
                } else if (type == "REG_MULTI_SZ" && data.is_array()) {
                    for (const auto& t : data)
                        if (t.is_string()) bytes += utf16(t.get<std::string>());
                    bytes.append(2, '\0');
                } else if (data.is_string()) {
                    bytes = data.get<std::string>();
                } else {
                    out = std::unexpected(kUnsupportedType);
                    return;
                }
                if (bytes.size() > max_bytes)
                    out = std::unexpected(234u); // ERROR_MORE_DATA
                else
                    out = std::move(bytes);
                return;
            }
        }
    });
    if (fault) return std::unexpected(fault);
    return out;
}

std::vector<std::u16string> reg_key_enum_subkeys(const RegReadKey& key, std::size_t name_units) {
    if (sim::take_fault("RegEnumKeyExW")) return {};
    const auto& prefix = key_path(key);
    std::set<std::string> lowered;
    std::vector<std::string> names;
    sim::inspect([&](const sim::Machine& m) {
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it) {
            if (!is_below(it.key(), prefix)) continue;
            auto rest = it.key().substr(prefix.size() + 1);
            auto child = rest.substr(0, rest.find('\\'));
            if (!child.empty() && lowered.insert(text::ascii_lower(child)).second) names.push_back(child);
        }
    });
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return text::ascii_lower(a) < text::ascii_lower(b);
    });
    std::vector<std::u16string> out;
    for (const auto& n : names) {
        auto units = text::utf8_to_utf16(n);
        if (units.size() >= name_units) break; // ERROR_MORE_DATA ends the walk
        out.push_back(std::move(units));
    }
    return out;
}

} // namespace zz::platform
