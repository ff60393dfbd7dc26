/*
 * Reads text values and subkey names from the simulated registry, a JSON object keyed by full key
 * paths. Both calls build the path from root and subkey, ignore ASCII case and answer with Win32
 * error codes. A value is read from the key's own object, while listing subkeys scans all paths,
 * because a parent may exist merely as the beginning of a deeper key's path.
 */
#include "platform/registry.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <set>

namespace zz::platform {
namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kMoreData = 234;
constexpr std::uint32_t kUnsupportedType = 1630;

std::string full_path(RegRoot root, std::string_view subkey) {
    return std::string(root == RegRoot::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") + "\\" +
           std::string(subkey);
}

const Json* find_key(const Json& registry, const std::string& path) {
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (text::iequals_ascii(it.key(), path)) return &it.value();
    return nullptr;
}

} // namespace

std::expected<std::u16string, std::uint32_t> reg_get_sz(RegRoot root, std::string_view subkey,
                                                        std::string_view value, std::size_t buffer_units) {
    // Starting as not found means that a missing key or value needs no branch of its own.
    std::expected<std::u16string, std::uint32_t> out = std::unexpected(kFileNotFound);
    const auto fault = sim::inspect_unless_fault("RegGetValueW", [&](const sim::Machine& m) {
        const Json* key = find_key(m.registry, full_path(root, subkey));
        if (!key || !key->is_object()) return;
        for (auto it = key->begin(); it != key->end(); ++it) {
            if (!text::iequals_ascii(it.key(), value)) continue;
            const Json& v = it.value();
            if (v.value("type", std::string()) != "REG_SZ" || !v.contains("data") || !v["data"].is_string()) {
                out = std::unexpected(kUnsupportedType);
                return;
            }
            auto units = text::utf8_to_utf16(v["data"].get<std::string>());
            units.push_back(u'\0');
            // The NUL counts and stays in the result: "abc" makes 4 units, which fit into 4 but
            // give kMoreData for 3.
            if (units.size() > buffer_units) {
                out = std::unexpected(kMoreData);
                return;
            }
            out = std::move(units);
            return;
        }
    });
    if (fault) return std::unexpected(fault);
    return out;
}

std::expected<std::vector<std::u16string>, std::uint32_t>
reg_enum_subkeys(RegRoot root, std::string_view subkey, std::size_t name_units) {
    if (auto fault = sim::take_fault("RegOpenKeyExW")) return std::unexpected(fault);
    const auto prefix = full_path(root, subkey);
    bool exists = false;
    std::set<std::string> lowered;
    std::vector<std::string> names;
    sim::inspect([&](const sim::Machine& m) {
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it) {
            const std::string& path = it.key();
            if (text::iequals_ascii(path, prefix)) exists = true;
            // The length test comes first to keep the index in range. The backslash test keeps a
            // key "Foobar" from passing as a child of "Foo".
            if (path.size() <= prefix.size() + 1 || path[prefix.size()] != '\\' ||
                !text::starts_with_icase_ascii(path, prefix))
                continue;
            exists = true;
            auto rest = path.substr(prefix.size() + 1);
            auto child = rest.substr(0, rest.find('\\'));
            // Deeper keys repeat their parent's name, perhaps in another case. "Tools\x" and
            // "TOOLS\y" below the prefix yield one child, spelled as it was first met.
            if (!child.empty() && lowered.insert(text::ascii_lower(child)).second) names.push_back(child);
        }
    });
    if (!exists) return std::unexpected(kFileNotFound);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return text::ascii_lower(a) < text::ascii_lower(b);
    });
    std::vector<std::u16string> out;
    for (const auto& n : names) {
        auto units = text::utf8_to_utf16(n);
        // The limit includes room for a NUL that units lacks: with name_units 4, "abc" fits, while
        // "abcd" ends the walk and drops the names sorted after it too.
        if (units.size() >= name_units) break; // RegEnumKeyExW: ERROR_MORE_DATA ends the walk
        out.push_back(std::move(units));
    }
    return out;
}

} // namespace zz::platform
