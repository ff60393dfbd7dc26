/*
 * Carries out registry calls on the simulated machine, whose registry is a JSON object with full
 * key paths as names and, below each, an object of values holding "type" and "data". Writers turn
 * their input into such a pair and pass through write_value to on_open_key, which resolves the
 * handle to a path. A handle therefore has to come from reg_create_key first and stops working
 * after reset. Readers take a path instead and need no handle. Write times are kept apart from the
 * keys, under the lower-case path, and each operation asks for a fault under its Windows function
 * name.
 */
#include "platform/registry.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/registry_internal.hpp"

#include <chrono>

namespace zz::platform {
namespace {

// Windows error codes. Writers hand them back as plain numbers with 0 for success, readers wrap
// them in std::unexpected.
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kUnsupportedType = 1630;

// Scans instead of using the JSON lookup, which is case-sensitive while registry paths are not.
// The result points into the registry itself, so use it only inside the update callback that
// supplied the registry.
Json* find_key(Json& registry, std::string_view path) {
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (text::iequals_ascii(it.key(), path)) return &it.value();
    return nullptr;
}

// The same scan for the const machine that the inspecting callbacks receive.
const Json* find_key(const Json& registry, std::string_view path) {
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (text::iequals_ascii(it.key(), path)) return &it.value();
    return nullptr;
}

// A key exists when it is listed or when a key below it is.
bool key_exists(const Json& registry, const std::string& path) {
    if (find_key(registry, path)) return true;
    // For the path "HKCU\A" (6 characters) the listed key "HKCU\A\B" has its backslash at index 6
    // and counts, while "HKCU\AB" has a letter there and does not. The length test comes first so
    // that the index stays in range.
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it.key().size() > path.size() && it.key()[path.size()] == '\\' &&
            text::starts_with_icase_ascii(it.key(), path))
            return true;
    return false;
}

std::uint64_t filetime_now() {
    using namespace std::chrono;
    // A FILETIME counts steps of 100 nanoseconds, hence the division.
    const auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    // Moves the start from 1970 back to 1601, where FILETIME begins: one second after 1970 is
    // 10000000 steps and gives 116444736010000000.
    return static_cast<std::uint64_t>(since_1970) + 116444736000000000ull;
}

const Json* find_value(const Json& key, std::string_view name) {
    // A key stored as something other than an object has no values, so a read of it ends in
    // kRegNotFound.
    if (!key.is_object()) return nullptr;
    for (auto it = key.begin(); it != key.end(); ++it)
        if (text::iequals_ascii(it.key(), name)) return &it.value();
    return nullptr;
}

// Removes the value of that name in any case; whether there was one.
bool erase_value(Json& key, std::string_view name) {
    for (auto it = key.begin(); it != key.end(); ++it)
        if (text::iequals_ascii(it.key(), name)) {
            // Erasing ends the validity of the iterator, so the loop has to be left here.
            key.erase(it);
            return true;
        }
    return false;
}

// Runs f on the values of an open key (created when a test removed it meanwhile),
// after the operation's fault switch; f's result is the call's.
template <class F> std::uint32_t on_open_key(const RegKey& key, std::string_view operation, F&& f) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        // The fault comes before the handle check: a fault that is set wins even over an invalid
        // handle.
        if (auto fault = sim::take_fault(m, operation)) {
            rc = fault;
            return;
        }
        // Open handles are filed under their decimal text, the same form that reg_create_key and
        // reset use.
        auto open = m.control.open_keys.find(std::to_string(key.native()));
        if (open == m.control.open_keys.end()) {
            rc = kInvalidHandle;
            return;
        }
        Json* k = find_key(m.registry, open->second);
        // The key comes back under the spelling recorded when it was opened, not under that of a
        // later caller.
        if (!k) k = &(m.registry[open->second] = Json::object());
        // f walks and assigns members by name, so anything but an object is replaced by an empty
        // one first.
        if (!k->is_object()) *k = Json::object();
        rc = f(*k);
        // Only a successful change moves the write time. The lower-case path lets
        // reg_key_last_write_time find it whatever case its caller uses.
        if (rc == 0) m.control.key_write_times[text::ascii_lower(open->second)] = filetime_now();
    });
    return rc;
}

std::uint32_t write_value(const RegKey& key, std::string_view name, Json value) {
    return on_open_key(key, "RegSetValueExW", [&](Json& k) {
        // Without this, writing "PATH" over "Path" would leave two values that differ only in
        // case. The newest spelling is the one kept.
        erase_value(k, name);
        k[std::string(name)] = std::move(value);
        return 0u;
    });
}

// Reads one value (RegGetValueW): f turns it into the result; a missing key or value
// is kRegNotFound.
template <class T, class F>
std::expected<T, std::uint32_t> read_value(const std::string& path, std::string_view value, F&& f) {
    // Stays as it is unless both the key and the value are found; f may then still put an error of
    // its own here.
    std::expected<T, std::uint32_t> out = std::unexpected(kRegNotFound);
    const auto fault = sim::inspect_unless_fault("RegGetValueW", [&](const sim::Machine& m) {
        const Json* v = nullptr;
        if (const Json* k = find_key(m.registry, path)) v = find_value(*k, value);
        if (v) out = f(*v);
    });
    if (fault) return std::unexpected(fault);
    return out;
}

} // namespace

// Forgets the open key, after which a write through the same number gets kInvalidHandle. Zero
// means that nothing is held, so a second call does nothing.
template <> void OwnedHandle<RegKeyTag>::reset() {
    if (!native_) return;
    const auto handle = std::to_string(native_);
    sim::update([&](sim::Machine& m) { m.control.open_keys.erase(handle); });
    native_ = 0;
}

std::expected<RegKey, std::uint32_t> reg_create_key(RegRoot root, std::string_view subkey,
                                                    std::uint32_t access, RegView view) {
    const auto path = sim::registry_key_path(root, subkey, view);
    std::uint32_t rc = 0;
    std::uint64_t handle = 0;
    sim::update([&](sim::Machine& m) {
        if (auto fault = sim::take_fault(m, "RegCreateKeyExW")) {
            rc = fault;
            return;
        }
        // Keys below HKEY_LOCAL_MACHINE are written by administrators only.
        if (root == RegRoot::local_machine && (access & kKeySetValue) && !m.elevated) {
            rc = kAccessDenied;
            return;
        }
        // A key that exists only because a key below it is listed counts as present: it is neither
        // added nor given a new write time.
        if (!key_exists(m.registry, path)) {
            m.registry[path] = Json::object();
            m.control.key_write_times[text::ascii_lower(path)] = filetime_now();
        }
        handle = m.next_handle++;
        // Finds the spelling under which the key is listed. find_key gives only the value's
        // address, so the loop looks for the entry with that address. If "HKCU\Software\App" is
        // listed and "hkcu\software\app" is asked for, the handle records the former. A key that
        // is merely implied keeps the caller's spelling.
        const Json* k = find_key(m.registry, path);
        std::string spelled = path;
        if (k)
            for (auto it = m.registry.begin(); it != m.registry.end(); ++it)
                if (&it.value() == k) spelled = it.key();
        m.control.open_keys[std::to_string(handle)] = spelled;
    });
    if (rc) return std::unexpected(rc);
    return RegKey(static_cast<std::uintptr_t>(handle));
}

std::uint32_t reg_write_dword(const RegKey& key, std::string_view name, std::uint32_t value) {
    return write_value(key, name, Json{{"type", "REG_DWORD"}, {"data", value}});
}

std::uint32_t reg_write_sz(const RegKey& key, std::string_view name, std::string_view utf8) {
    return write_value(key, name, Json{{"type", "REG_SZ"}, {"data", std::string(utf8)}});
}

// Binary data is kept as lower-case hex text, two digits a byte, high half first: 0xA5 becomes
// "a5".
std::uint32_t reg_write_binary(const RegKey& key, std::string_view name, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a negative char would index outside kHex.
    for (unsigned char b : bytes) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    return write_value(key, name, Json{{"type", "REG_BINARY"}, {"data", hex}});
}

// Takes the raw bytes as RegSetValueExW would and decodes them by type. A wrong length or an
// unknown type returns before the machine is touched, so it neither uses up a fault nor moves the
// write time.
std::uint32_t reg_write_typed(const RegKey& key, std::string_view name, std::uint32_t type,
                              std::string_view bytes) {
    // Stored the way the machine file spells each type.
    auto texts = [&] { return text::utf16le_texts(bytes); };
    switch (type) {
    case kRegTypeDword:
        if (bytes.size() != 4) return 87; // ERROR_INVALID_PARAMETER
        // Lowest byte first: 10 27 00 00 gives 0x2710, which is 10000. Going through unsigned char
        // keeps bytes from 0x80 up from spreading their sign into the higher bits.
        return reg_write_dword(key, name,
                               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24);
    case kRegTypeSz:
    case kRegTypeExpandSz: {
        // A single string keeps just the first text found in the bytes; no text at all is stored
        // as an empty string.
        const auto t = texts();
        return write_value(key, name, Json{{"type", type == kRegTypeSz ? "REG_SZ" : "REG_EXPAND_SZ"},
                                           {"data", t.empty() ? std::string() : t.front()}});
    }
    case kRegTypeMultiSz: {
        auto t = texts();
        // Drops the empty texts at the end, which the closing terminators can leave, but keeps
        // those in between: "a", "", "b", "", "" becomes "a", "", "b".
        while (!t.empty() && t.back().empty())
            t.pop_back();
        return write_value(key, name, Json{{"type", "REG_MULTI_SZ"}, {"data", t}});
    }
    case kRegTypeBinary:
        return reg_write_binary(key, name, bytes);
    case kRegTypeQword: {
        if (bytes.size() != 8) return 87;
        std::uint64_t v = 0;
        // Goes from the highest byte down, so that the first one ends up in the lowest bits.
        // Counting from 8 to 1 avoids an unsigned index passing below zero.
        for (std::size_t i = 8; i > 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[i - 1]);
        return write_value(key, name, Json{{"type", "REG_QWORD"}, {"data", v}});
    }
    default:
        return kUnsupportedType;
    }
}

std::uint32_t reg_delete_value(const RegKey& key, std::string_view name) {
    // A miss returns a non-zero code, so deleting an absent value leaves the write time alone.
    return on_open_key(key, "RegDeleteValueW",
                       [&](Json& k) { return erase_value(k, name) ? 0u : kRegNotFound; });
}

std::expected<std::u16string, std::uint32_t> reg_get_sz_whole(RegRoot root, std::string_view subkey,
                                                              std::string_view value, RegView view) {
    return read_value<std::u16string>(sim::registry_key_path(root, subkey, view), value,
                                      [](const Json& v) -> std::expected<std::u16string, std::uint32_t> {
                                          // Only plain REG_SZ passes; a value stored as
                                          // REG_EXPAND_SZ is refused as well.
                                          if (v.value("type", std::string()) != "REG_SZ" ||
                                              !v.contains("data") || !v["data"].is_string())
                                              return std::unexpected(kUnsupportedType);
                                          return text::utf8_to_utf16(v["data"].get<std::string>());
                                      });
}

std::expected<std::uint32_t, std::uint32_t> reg_get_dword_value(RegRoot root, std::string_view subkey,
                                                                std::string_view value, RegView view) {
    return read_value<std::uint32_t>(sim::registry_key_path(root, subkey, view), value,
                                     [](const Json& v) -> std::expected<std::uint32_t, std::uint32_t> {
                                         const Json* data = v.contains("data") ? &v["data"] : nullptr;
                                         // Read as 64 bits so that the range can be tested before
                                         // narrowing: 4294967295 passes, 4294967296 and -1 give
                                         // kUnsupportedType.
                                         if (v.value("type", std::string()) != "REG_DWORD" || !data ||
                                             !data->is_number_integer() || data->get<std::int64_t>() < 0 ||
                                             data->get<std::int64_t>() > 0xFFFFFFFFll)
                                             return std::unexpected(kUnsupportedType);
                                         return static_cast<std::uint32_t>(data->get<std::int64_t>());
                                     });
}

std::expected<std::uint64_t, std::uint32_t> reg_key_last_write_time(RegRoot root, std::string_view subkey,
                                                                    RegView view) {
    std::expected<std::uint64_t, std::uint32_t> out = std::unexpected(kRegNotFound);
    const auto path = sim::registry_key_path(root, subkey, view);
    const auto fault = sim::inspect_unless_fault("RegQueryInfoKeyW", [&](const sim::Machine& m) {
        if (!key_exists(m.registry, path)) return;
        const auto it = m.control.key_write_times.find(text::ascii_lower(path));
        // A key that has no recorded write, such as one known only through a key below it, reports
        // the machine's default time.
        out = it != m.control.key_write_times.end() ? it->second : m.control.default_key_write_time;
    });
    if (fault) return std::unexpected(fault);
    return out;
}

} // namespace zz::platform
