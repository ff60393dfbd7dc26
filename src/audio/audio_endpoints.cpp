/*
 * Reads and writes the registry values behind Windows playback devices and builds the device list
 * from them. list_render_devices walks the endpoint keys, keeps the active ones, derives names and
 * effect flags through the small typed readers, and sorts by last use. The write helpers encode
 * text into the byte layout the registry expects and report Win32 errors as messages. The backup
 * functions choose where a device's saved effect values live and may move an older file there,
 * after its content has been accepted.
 */
#include "audio/audio_endpoints.hpp"

#include "audio/render_fx.hpp"

#include "platform/whole_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <system_error>

namespace zz::audio {
namespace fs = std::filesystem;
using platform::RegKey;

namespace {

constexpr std::uint32_t kKeyRead = platform::kKeyRead;

bool iequals(std::string_view a, std::string_view b) { return text::iequals_ascii(a, b); }

std::string trim(std::string_view s) {
    auto t = text::trim_unicode_space(s);
    return std::string(t);
}

// Little-endian: the bytes 34 12 give 0x1234. The unsigned casts stop bytes from 0x80 up from
// being sign-extended. The caller must ensure that i + 1 is inside the data.
std::uint16_t u16_at(std::string_view b, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
}


// The payload starts at byte 8, after a header whose first byte must be 11. Either payload byte
// being non-zero counts as true, so 01 00 and FF FF both do; a missing or short value is false.
bool blob_true(const std::optional<FxRegValue>& v) {
    return v && v->bytes.size() >= 10 && static_cast<unsigned char>(v->bytes[0]) == 11 &&
           (v->bytes[8] != 0 || v->bytes[9] != 0);
}

// Same layout with a four-byte payload, low half first: 04 00 00 00 from byte 8 gives 4. Another
// first byte or fewer than 12 bytes gives no number.
std::optional<std::uint32_t> blob_number(const std::optional<FxRegValue>& v) {
    if (!v || v->bytes.size() < 12) return std::nullopt;
    const auto t = static_cast<unsigned char>(v->bytes[0]);
    if (t != 3 && t != 19) return std::nullopt;
    return static_cast<std::uint32_t>(u16_at(v->bytes, 8)) | (static_cast<std::uint32_t>(u16_at(v->bytes, 10)) << 16);
}

} // namespace

std::optional<FxRegValue> fx_reg_query_value(const RegKey& key, std::string_view name) {
    auto v = platform::reg_query_value(key, name);
    // An empty value counts as absent, so callers can index or fall back without a separate case
    // for it.
    if (!v || v->bytes.empty()) return std::nullopt;
    return FxRegValue{v->type, std::move(v->bytes)};
}

std::optional<std::uint32_t> fx_reg_get_dword(const RegKey& key, std::string_view name) {
    auto v = fx_reg_query_value(key, name);
    if (!v || v->type != platform::kRegTypeDword || v->bytes.size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>(u16_at(v->bytes, 0)) | (static_cast<std::uint32_t>(u16_at(v->bytes, 2)) << 16);
}

std::string fx_reg_string_from_bytes(std::string_view bytes) {
    std::u16string units;
    // Stops at the first null unit, so a multi-string yields only its first text. The i + 1 bound
    // drops an odd last byte.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t u = u16_at(bytes, i);
        if (u == 0) break;
        units.push_back(u);
    }
    return trim(text::utf16_to_utf8(units));
}

std::optional<std::string> fx_reg_get_string(const RegKey& key, std::string_view name) {
    auto v = fx_reg_query_value(key, name);
    if (!v || (v->type != platform::kRegTypeSz && v->type != platform::kRegTypeMultiSz)) return std::nullopt;
    auto s = fx_reg_string_from_bytes(v->bytes);
    // Text that is blank after trimming counts as missing, which lets the device list fall back to
    // another name.
    if (s.empty()) return std::nullopt;
    return s;
}

Result<RegKey> fx_reg_create_hklm_key(std::string_view path) {
    auto key = platform::reg_create_key(platform::RegRoot::local_machine, path,
                                        kKeyRead | platform::kKeyCreateSubKey | platform::kKeySetValue);
    if (!key)
        return std::unexpected("Registry-Schlüssel nicht beschreibbar (Win32 " + std::to_string(key.error()) +
                               "). Bitte als Administrator starten.");
    return std::move(*key);
}

// UTF-16 little-endian with a two-byte terminator: "A" becomes 41 00 00 00.
std::string fx_reg_sz_bytes(std::string_view t) {
    std::string out;
    for (char16_t u : text::utf8_to_utf16(t)) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    out.append(2, '\0');
    return out;
}

std::string fx_reg_multi_sz_bytes(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts)
        out += fx_reg_sz_bytes(t);
    // The list ends with a terminator of its own after that of the last text: "A" and "B" give 41
    // 00 00 00 42 00 00 00 00 00.
    out.append(2, '\0');
    return out;
}

Result<void> fx_reg_set_value(const RegKey& key, std::string_view name, std::uint32_t type, std::string_view bytes) {
    if (auto rc = platform::reg_set_value(key, name, type, bytes))
        return std::unexpected("RegSetValueExW(" + std::string(name) + ") failed with Win32 error " +
                               std::to_string(rc));
    return {};
}

void fx_reg_delete_value(const RegKey& key, std::string_view name) { (void)platform::reg_delete_value(key, name); }

std::optional<RegKey> open_hklm_key(std::string_view path, std::uint32_t access) {
    auto key = platform::reg_open_key(platform::RegRoot::local_machine, path, access);
    // The error code is dropped, so a missing key and a refused access look the same to callers.
    if (!key) return std::nullopt;
    return std::move(*key);
}

// The name becomes part of a registry path, so only hex digits, dashes and braces pass; a
// backslash or a dot is refused.
bool is_endpoint_key_name(std::string_view id) {
    if (id.size() < 10 || id.size() > 64 || id.front() != '{' || id.back() != '}') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-' ||
               c == '{' || c == '}';
    });
}

bool is_effect_id(const std::optional<std::string>& value, std::string_view id) {
    // 38 is the length of a GUID written with braces and dashes; the comparison ignores ASCII
    // case.
    return value && value->size() == 38 && iequals(*value, id);
}

std::uint64_t render_recency_key(std::string_view b) {
    if (b.size() >= 16) {
        const std::uint64_t year = u16_at(b, 0), month = u16_at(b, 2), day = u16_at(b, 6), hour = u16_at(b, 8),
                            minute = u16_at(b, 10), second = u16_at(b, 12), ms = u16_at(b, 14);
        // Each factor is larger than the field added after it can be, so a later time gives a
        // larger key. December 2023 gives 13 * 2023 + 12 = 26311 and January 2024 gives 26313.
        // Bytes 4 and 5 are not used.
        return ((((((13 * year + month) * 32 + day) * 24 + hour) * 60 + minute) * 60 + second) * 1000) + ms;
    }
    if (b.size() >= 8) {
        std::uint64_t v = 0;
        // Goes from the highest byte down, which reads the eight bytes as one little-endian
        // number.
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        return v;
    }
    return 0;
}

std::vector<SoundDeviceInfo> list_render_devices() {
    std::vector<std::pair<std::uint64_t, SoundDeviceInfo>> found;
    auto render = open_hklm_key(kRenderKey, kKeyRead);
    if (!render) return {};
    for (const auto& units : platform::reg_enum_key_names(*render)) {
        const auto name = text::utf16_to_utf8(units);
        if (!is_endpoint_key_name(name)) continue;
        const std::string path = std::string(kRenderKey) + "\\" + name;
        std::optional<std::uint32_t> state;
        std::uint64_t sort_key = 0;
        {
            auto endpoint = open_hklm_key(path, kKeyRead);
            if (!endpoint) continue;
            state = fx_reg_get_dword(*endpoint, "DeviceState");
            // The first of these values that exists and is not empty supplies the sort key; with
            // none of them the key stays 0 and the device sorts last.
            auto role = fx_reg_query_value(*endpoint, "Role:0");
            if (!role) role = fx_reg_query_value(*endpoint, "Role:1");
            if (!role) role = fx_reg_query_value(*endpoint, "Level:0");
            if (role) sort_key = render_recency_key(role->bytes);
        }
        // An unreadable state is an empty optional, which also differs from 1, so such a device is
        // left out.
        if (state != 1u) continue;
        SoundDeviceInfo d;
        d.id = name;
        std::optional<std::string> a, b;
        if (auto props = open_hklm_key(path + "\\Properties", kKeyRead)) {
            a = fx_reg_get_string(*props, kNameValueA);
            b = fx_reg_get_string(*props, kNameValueB);
        }
        // "Speakers" and "USB Audio" give "Speakers (USB Audio)"; one alone is used as it is. With
        // neither, the first ten characters of the id tell devices apart.
        d.name = a && b ? *a + " (" + *b + ")" : a ? *a : b ? *b : "Audio Device " + name.substr(0, 10);
        d.endpoint_label = b ? *b : "Audio";
        std::string label = "Standard Windows Audio";
        // When this key cannot be opened, the effect fields keep the defaults of SoundDeviceInfo.
        if (auto fx = open_hklm_key(path + "\\FxProperties", kKeyRead)) {
            if (auto l = fx_reg_get_string(*fx, kFxDisplayName)) label = *l;
            const auto s = fx_reg_get_string(*fx, kFxStreamEffect);
            const auto m = fx_reg_get_string(*fx, kFxModeEffect);
            d.eq_apo_hooked = is_effect_id(s, kEapoPreMixEffect) || is_effect_id(m, kEapoPostMixEffect);
            d.using_microsoft_sysfx = d.eq_apo_hooked || is_effect_id(s, kMsStreamEffect) || is_effect_id(m, kMsModeEffect);
            const auto sw = fx_reg_get_dword(*fx, kFxEnhancementsSwitch);
            // The switch works in reverse: a missing value or 0 means enhancements are on,
            // anything else means off.
            d.enhancements_enabled = !(sw && *sw != 0);
            // Stored effect values count only while enhancements are on and a known effect is
            // installed; otherwise the three flags below read false whatever the registry holds.
            const bool on = d.enhancements_enabled && d.using_microsoft_sysfx;
            d.loudness_eq_enabled = on && blob_true(fx_reg_query_value(*fx, kFxLoudness));
            d.headphone_virtualization =
                on && blob_true(fx_reg_query_value(*fx, kFxHeadphone));
            d.virtual_surround = on && blob_true(fx_reg_query_value(*fx, kFxSurround));
            // Out-of-range numbers are pulled to the nearest end: 0 becomes 2 and 9 becomes 7.
            if (auto rt = blob_number(fx_reg_query_value(*fx, kFxReleaseTime)))
                d.release_time = std::clamp<std::uint32_t>(*rt, 2, 7);
        }
        std::error_code ec;
        // Asking for the path is not a pure lookup: it can create the backup folder and, when
        // elevated, move an older backup into it. The ec overload keeps a failed check from
        // throwing.
        d.has_backup = fs::exists(fx_device_backup_path(d.id), ec);
        d.vendor_apo_label = d.eq_apo_hooked ? "Equalizer APO + MS SysFx Chain" : label;
        found.emplace_back(sort_key, std::move(d));
    }
    // Most recent first, then by name; devices equal in both keep the order of enumeration.
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first > y.first;
        return x.second.name < y.second.name;
    });
    std::vector<SoundDeviceInfo> out;
    for (auto& [_, d] : found)
        out.push_back(std::move(d));
    // The default is inferred from the recency order, not asked of the audio system, so it depends
    // on the sort above.
    if (!out.empty()) out.front().is_default = true;
    return out;
}

// Accepts entries as objects with named fields or as arrays of name, type and data in that order.
// One bad entry rejects the whole file, and an empty values list passes.
bool is_valid_legacy_backup(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("values") || !(*parsed)["values"].is_array())
        return false;
    for (const auto& e : (*parsed)["values"]) {
        const Json *name = nullptr, *type = nullptr, *data = nullptr;
        if (e.is_object() && e.contains("name") && e.contains("reg_type") && e.contains("data_b64")) {
            name = &e["name"];
            type = &e["reg_type"];
            data = &e["data_b64"];
        } else if (e.is_array() && e.size() == 3) {
            name = &e[0];
            type = &e[1];
            data = &e[2];
        } else {
            return false;
        }
        if (!name->is_string() || !type->is_number_integer() || !data->is_string()) return false;
        const auto n = name->get<std::string>();
        const auto comma = n.find(',');
        // A name is a 38-character braced id, a comma at index 38 and one to five digits from
        // index 39 on.
        if (comma != 38 || !is_endpoint_key_name(n.substr(0, 38))) return false;
        const auto digits = n.substr(39);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const auto t = type->get<std::int64_t>();
        if (t != 1 && t != 2 && t != 3 && t != 4 && t != 7 && t != 11) return false;
        // The limit applies to the encoded text; the data is not decoded here.
        if (data->get<std::string>().size() > 65536) return false;
    }
    return true;
}

fs::path audio_fx_backup_dir(std::string_view file_name, const std::function<bool(std::string_view)>& accept) {
    const auto state = shell::state_dir();
    if (!state)
        return shell::system32_dir() / "ZizirurIzudur-state-unavailable" / "audio_fx_backups" / std::string(file_name);
    std::error_code ec;
    const fs::path folder = *state / "audio_fx_backups";
    fs::create_directories(folder, ec);
    const fs::path target = folder / std::string(file_name);
    const fs::path legacy = shell::user_data_dir() / "audio_fx_backups" / std::string(file_name);
    // An existing new file always wins, and only an elevated process moves the old one.
    if (legacy != target && !fs::exists(target, ec) && shell::is_elevated()) {
        if (auto bytes = files::read_file(legacy); bytes && accept(*bytes))
            if (files::write_file_atomic(target, *bytes)) fs::remove(legacy, ec);
    }
    return target;
}

fs::path fx_device_backup_path(std::string_view device_id) {
    std::string name;
    // Braces, dots and separators are dropped, so the id cannot lead out of the folder: "{ab-1}"
    // gives "ab-1.json".
    for (char c : device_id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            name.push_back(c);
    // An elevated process takes over only the device's own file with the values the
    // effect write manages: the user folder is writable by anyone logged on.
    const std::string id(device_id);
    return audio_fx_backup_dir(name + ".json", [id](std::string_view text) { return acceptable_device_backup(text, id); });
}

} // namespace zz::audio
