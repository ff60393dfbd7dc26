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

// The cast holds for keys made by reg_open_key_read, which stores the resolved path as a
// std::string. The reference is good only while that string is still owned.
const std::string& key_path(const RegReadKey& key) {
    return *static_cast<const std::string*>(key.native());
}

// Strictly below, with at least one character after the backslash: "A\B" is below "A", but "A",
// "A\" and "AB" are not. The length test must come first, as it keeps the index in range.
bool is_below(std::string_view path, std::string_view prefix) {
    return path.size() > prefix.size() + 1 && path[prefix.size()] == '\\' &&
           text::starts_with_icase_ascii(path, prefix);
}

// The value under the key, or the error RegGetValueW gives for it.
std::expected<Json, std::uint32_t> find_value(const RegReadKey& key, std::string_view value,
                                              std::string_view type) {
    // The data is copied out, so it stays valid after the machine has been left. The first value
    // with a matching name decides: if its type differs, the search ends with kUnsupportedType and
    // does not look further.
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

// The view is resolved here once, and later reads use just the stored path. The key holds no data,
// so each read looks the path up afresh and sees changes made after opening.
std::expected<RegReadKey, std::uint32_t> reg_open_key_read(RegRoot root, std::string_view subkey,
                                                           RegView view) {
    if (auto fault = sim::take_fault("RegOpenKeyExW")) return std::unexpected(fault);
    auto path = sim::registry_key_path(root, subkey, view);
    bool exists = false;
    sim::inspect([&](const sim::Machine& m) {
        // A key also exists when only something below it is listed. Such a parent can be opened
        // and its subkeys listed, though it has no values of its own.
        for (auto it = m.registry.begin(); it != m.registry.end() && !exists; ++it)
            exists = text::iequals_ascii(it.key(), path) || is_below(it.key(), path);
    });
    if (!exists) return std::unexpected(kFileNotFound);
    return RegReadKey(std::make_shared<std::string>(std::move(path)));
}

// The NUL is part of the result, and unlike reg_get_sz there is no limit on the length.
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
    // The kind is tested before the number is fetched, and the range before the cast, so no bits
    // are lost: 0xffffffff passes, while -1 and 0x100000000 are refused.
    if (!data->is_number_integer() || data->get<std::int64_t>() < 0 ||
        data->get<std::int64_t>() > 0xffffffffll)
        return std::unexpected(kUnsupportedType);
    return static_cast<std::uint32_t>(data->get<std::int64_t>());
}

namespace {

// Low byte first: "A" becomes 41 00 followed by the two zero bytes of the NUL, and an empty text
// gives those two alone. The result contains zero bytes, so its size must be used, not a search
// for the end.
std::string utf16_bytes(const std::string& utf8) {
    std::string bytes;
    for (char16_t u : text::utf8_to_utf16(utf8)) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

// Returns -1 for other characters, which binary_bytes takes as the sign that the text is not
// hexadecimal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// REG_BINARY data written by the simulated writer is hexadecimal text; any other
// text stands for its own bytes.
std::string binary_bytes(const std::string& data) {
    // An odd length can't be pairs of digits, and ruling it out keeps data[i + 1] in range.
    if (data.size() % 2 != 0) return data;
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const int hi = hex_digit(data[i]);
        const int lo = hex_digit(data[i + 1]);
        // One character that is no digit returns the whole text unchanged, whatever was decoded so
        // far. "4a4B" gives the two bytes 4A 4B, "4a4x" its own four characters.
        if (hi < 0 || lo < 0) return data;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::uint32_t type_code(const std::string& type) {
    static const std::pair<const char*, std::uint32_t> kTypes[] = {{"REG_NONE", 0},
                                                                   {"REG_SZ", kRegTypeSz},
                                                                   {"REG_EXPAND_SZ", kRegTypeExpandSz},
                                                                   {"REG_BINARY", kRegTypeBinary},
                                                                   {"REG_DWORD", kRegTypeDword},
                                                                   {"REG_MULTI_SZ", kRegTypeMultiSz},
                                                                   {"REG_QWORD", kRegTypeQword}};
    for (const auto& [name, code] : kTypes)
        if (type == name) return code;
    // Unknown or missing type names count as binary, in step with stored_bytes, which hands out
    // their text as it stands.
    return kRegTypeBinary;
}

// The value's bytes as Windows stores them: REG_DWORD little-endian, REG_SZ as UTF-16LE
// with its NUL, REG_MULTI_SZ (a list of texts) each with its NUL and one more at the
// end, REG_BINARY from its data text.
std::expected<std::string, std::uint32_t> stored_bytes(const Json& v) {
    const auto type = v.value("type", std::string());
    const Json data = v.value("data", Json());
    std::string bytes;
    if (type == "REG_DWORD" && data.is_number_integer()) {
        const auto d = static_cast<std::uint32_t>(data.get<std::int64_t>());
        // Shifting yields the lowest byte first whatever the host's byte order: 0x0102 gives 02 01
        // 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((d >> (8 * i)) & 0xFF));
    } else if (type == "REG_QWORD" && data.is_number_integer()) {
        const auto d = data.get<std::uint64_t>();
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<char>((d >> (8 * i)) & 0xFF));
    } else if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data.is_string()) {
        bytes = utf16_bytes(data.get<std::string>());
    } else if (type == "REG_MULTI_SZ" && data.is_array()) {
        // Items that are not text are skipped. The list "a", "b" takes 4 + 4 + 2 = 10 bytes, and
        // an empty list just the final 2.
        for (const auto& t : data)
            if (t.is_string()) bytes += utf16_bytes(t.get<std::string>());
        bytes.append(2, '\0');
    } else if (type == "REG_BINARY" && data.is_string()) {
        bytes = binary_bytes(data.get<std::string>());
    } else if (data.is_string()) {
        // Also reached by the number types when their data is text, which is then returned
        // undecoded.
        bytes = data.get<std::string>();
    } else {
        // Type and data don't fit together, such as a number under REG_SZ, or the data is absent.
        return std::unexpected(kUnsupportedType);
    }
    return bytes;
}

// Runs f on the value under the open key (after the call's fault switch); nothing
// when the key or the value is missing.
template <class F> std::uint32_t with_value(const RegReadKey& key, std::string_view value, F&& f) {
    // Besides giving the result, this ends the outer loop, so f runs at most once even if the same
    // path is stored in two spellings.
    bool found = false;
    const auto fault = sim::inspect_unless_fault("RegQueryValueExW", [&](const sim::Machine& m) {
        for (auto k = m.registry.begin(); k != m.registry.end() && !found; ++k) {
            if (!text::iequals_ascii(k.key(), key_path(key)) || !k->is_object()) continue;
            for (auto it = k->begin(); it != k->end(); ++it)
                if (text::iequals_ascii(it.key(), value)) {
                    f(*it);
                    found = true;
                    break;
                }
        }
    });
    if (fault) return fault;
    return found ? 0u : kFileNotFound;
}

} // namespace

// max_bytes is compared with the stored form, NUL included: the REG_SZ text "ab" takes 6 bytes and
// is refused at 5.
std::expected<std::string, std::uint32_t> reg_key_get_raw(const RegReadKey& key, std::string_view value,
                                                          std::size_t max_bytes) {
    std::expected<std::string, std::uint32_t> out = std::unexpected(kFileNotFound);
    const auto rc = with_value(key, value, [&](const Json& v) {
        out = stored_bytes(v);
        if (out && out->size() > max_bytes) out = std::unexpected(234u); // ERROR_MORE_DATA
    });
    // rc reports a fault or a missing value. A failed conversion or an excess length is not in rc
    // but already in out.
    if (rc) return std::unexpected(rc);
    return out;
}

// Returns the same bytes as reg_key_get_raw together with the type's number, and sets no limit on
// their size.
std::expected<RegTypedValue, std::uint32_t> reg_key_get_typed(const RegReadKey& key, std::string_view value) {
    std::expected<RegTypedValue, std::uint32_t> out = std::unexpected(kFileNotFound);
    const auto rc = with_value(key, value, [&](const Json& v) {
        auto bytes = stored_bytes(v);
        if (!bytes)
            out = std::unexpected(bytes.error());
        else
            out = RegTypedValue{type_code(v.value("type", std::string())), std::move(*bytes)};
    });
    if (rc) return std::unexpected(rc);
    return out;
}

// A fault gives an empty list, which the caller can't tell from a key without subkeys.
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
            // The set holds lower-case names to spot repeats, while names keeps the spelling met
            // first.
            if (!child.empty() && lowered.insert(text::ascii_lower(child)).second) names.push_back(child);
        }
    });
    // Sorting comes before the length check below, so the names lost after one that is too long
    // depend on the alphabet and not on the order of storage.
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
