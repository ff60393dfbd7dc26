/*
 * Hooks a voice plugin into a microphone through Equalizer APO and undoes it again. The registry
 * side saves a capture endpoint's FxProperties to a JSON file, puts Equalizer APO into an effect
 * slot and later restores the saved values. The file side deploys the plugin DLL and keeps a
 * marked block in config.txt that ties it to one device. backup_mic_fx belongs before
 * write_mic_fx_properties, because restore_mic_fx works from the file it leaves. Writing and
 * restoring the configuration take the same Equalizer APO config lock.
 */
#include "audio/mic_chain.hpp"

#include "audio/audio_endpoints.hpp"
#include "audio/equalizer_apo.hpp"
#include "audio/plugin_image.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "platform/whole_file.hpp"
#include "core/strict_read.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/security.hpp"
#include "shell/data_dirs.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zz::audio {
namespace fs = std::filesystem;
using platform::RegKey;

namespace {

// strip_voice_block recognises the block's Include line by this name, so a new name would no
// longer match lines written under the old one.
constexpr const char* kIncludeName = "kst_voice.txt";
// The cleanup in deploy_voice_fx_plugin finds older plugin files by this prefix; after a change,
// files with the old prefix would stay behind.
constexpr const char* kPluginPrefix = "KestovaVoiceFx-";

// Reads little-endian and does not check the range: the caller must make sure that i + 1 is inside
// b.
std::uint16_t u16_at(std::string_view b, std::size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
}

// No value means the file could not be opened, while an empty file gives an empty string. The
// snapshot functions need that difference to tell a missing file from an empty one.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_space(s)); }

std::string errno_text() { return std::generic_category().message(errno); }

} // namespace

void to_json(Json& j, const MicDeviceInfo& m) {
    j = Json::object();
    j["id"] = m.id;
    j["name"] = m.name;
    j["is_default"] = m.is_default;
}

std::string mic_fx_key(std::string_view id) { return std::string(kCaptureKey) + "\\" + std::string(id) + "\\FxProperties"; }
std::string mic_child_key(std::string_view id) { return std::string(kChildApoKey) + "\\" + std::string(id); }

// Turns a 16-byte SYSTEMTIME into a number that sorts by time; offset 4, the weekday, is skipped.
// A month counts as 32 days (768 hours) and a year as 13 months (9984 hours), so no field spills
// into the next: 31 January 23:00 gives 768 + 744 + 23 = 1535 hours, 1 February 0:00 gives 1536 +
// 24 = 1560. The result is for comparing only, not a real span of time. Shorter data gives 0,
// which sorts last.
std::uint64_t capture_recency_key(std::string_view b) {
    if (b.size() < 16) return 0;
    const std::uint64_t year = u16_at(b, 0), month = u16_at(b, 2), day = u16_at(b, 6), hour = u16_at(b, 8),
                        minute = u16_at(b, 10), second = u16_at(b, 12), ms = u16_at(b, 14);
    return ((((year * 9984 + month * 768 + day * 24 + hour) * 60 + minute) * 60 + second) * 1000) + ms;
}

std::vector<MicDeviceInfo> list_capture_devices() {
    auto capture = open_hklm_key(kCaptureKey, platform::kKeyRead);
    if (!capture) return {};
    std::vector<std::pair<std::uint64_t, MicDeviceInfo>> found;
    for (const auto& units : platform::reg_enum_key_names(*capture)) {
        const auto id = text::utf16_to_utf8(units);
        if (!is_endpoint_key_name(id)) continue;
        const std::string path = std::string(kCaptureKey) + "\\" + id;
        auto endpoint = open_hklm_key(path, platform::kKeyRead);
        // State 1 is an active endpoint in the Windows audio API; disabled or unplugged ones are
        // left out.
        if (!endpoint || fx_reg_get_dword(*endpoint, "DeviceState") != 1u) continue;
        // Role 2 is the communications role and role 0 the console role in Windows. The second is
        // read only if the first is missing; with neither, the key is 0 and the device sorts
        // behind those with a time.
        auto role = fx_reg_query_value(*endpoint, "Role:2");
        if (!role) role = fx_reg_query_value(*endpoint, "Role:0");
        const std::uint64_t key = role ? capture_recency_key(role->bytes) : 0;
        std::optional<std::string> a, b;
        if (auto props = open_hklm_key(path + "\\Properties", platform::kKeyRead)) {
            a = fx_reg_get_string(*props, kNameValueA);
            b = fx_reg_get_string(*props, kNameValueB);
        }
        MicDeviceInfo m;
        m.id = id;
        // Both names give "A (B)", one alone is used as it is, and without either the first nine
        // characters of the id stand in: an id starting {0a1b2c3d- gives "Mikrofon {0a1b2c3d".
        m.name = a && b ? *a + " (" + *b + ")" : a ? *a : b ? *b : "Mikrofon " + id.substr(0, 9);
        found.emplace_back(key, std::move(m));
    }
    // Newest first; the name breaks ties, so devices without a time do not depend on the
    // registry's order.
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
        if (x.first != y.first) return x.first > y.first;
        return x.second.name < y.second.name;
    });
    std::vector<MicDeviceInfo> out;
    for (auto& [_, m] : found)
        out.push_back(std::move(m));
    // The default is inferred from the sort, not asked of Windows, so it must be set after sorting
    // and marks one device at most.
    if (!out.empty()) out.front().is_default = true;
    return out;
}

// The name carries the first 12 hex digits of the image's SHA-256. A changed image therefore gets
// a new file name and lands beside the older DLL instead of on top of it.
std::string plugin_file_name() {
    const auto image = voice_plugin_image();
    const auto digest = crypto::hex(crypto::sha256(std::string_view(reinterpret_cast<const char*>(image.data()), image.size())));
    return kPluginPrefix + digest.substr(0, 12) + ".dll";
}

// Returns the path of a DLL whose bytes equal the embedded image, writing it only if the file
// already there cannot be kept. Files of earlier images are removed at the end.
Result<fs::path> deploy_voice_fx_plugin() {
    auto folder = shell::secure_subdir("voicefx");
    if (!folder) return std::unexpected("Stimm-Plugin: " + folder.error());
    const auto image = voice_plugin_image();
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    const fs::path target = *folder / plugin_file_name();
    std::error_code ec;
    // The audio engine loads this file: it is trusted only when the owner of the file
    // and of its folder is Administrators or LocalSystem and neither access list lets
    // anyone else change them (a list inherited from the protected secure folder
    // passes; the list's own protection flag alone says nothing about who may write).
    const auto trusted_path = [](const fs::path& p) {
        const auto security = platform::read_file_security(p);
        return shell::owner_and_dacl_trust(p).owner_trusted && security && !security->changeable_by_others;
    };
    const bool dir_trusted = trusted_path(*folder);
    const bool trusted = dir_trusted && trusted_path(target);
    bool keep = false;
    // The size comparison spares reading a file that cannot match; only equal bytes let it stay.
    if (trusted && fs::is_regular_file(target, ec) && fs::file_size(target, ec) == bytes.size())
        if (auto current = read_text(target)) keep = *current == bytes;
    if (!keep) {
        // Writing the right bytes would not help in a folder that others can change, since the
        // file could be exchanged afterwards.
        if (!dir_trusted)
            return std::unexpected("Stimm-Plugin: " + text::path_utf8(*folder) +
                                   " ist nicht gegen Änderungen durch andere Konten geschützt.");
        // The process id gives each running instance its own temporary file. It lies in the target
        // folder so that the rename stays on one volume, and its name starts with the plugin
        // prefix, so the sweep below also removes one left by an aborted run.
        const fs::path tmp = *folder / (plugin_file_name() + "." + std::to_string(platform::current_process_id()) + ".tmp");
        fs::remove(tmp, ec);
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) return std::unexpected("Stimm-Plugin nicht schreibbar: " + errno_text());
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing before the check flushes the buffer, so a full disk shows up in the stream
            // state. Windows also needs the handle closed before the rename.
            out.close();
            if (!out) {
                fs::remove(tmp, ec);
                return std::unexpected("Stimm-Plugin nicht schreibbar: " + errno_text());
            }
        }
        fs::rename(tmp, target, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return std::unexpected("Stimm-Plugin nicht schreibbar: " + ec.message());
        }
    }
    // Removal is best effort: Windows does not delete a DLL that is still loaded, so such a file
    // stays until a later call.
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        const auto name = text::path_utf8(entry.path().filename());
        if (entry.path() != target && name.starts_with(kPluginPrefix)) fs::remove(entry.path(), ec);
    }
    return target;
}

// Keeps only ASCII letters, digits and hyphens, so no path separator or dot from the id reaches
// the file name: {ab-1} gives mic-ab-1.json. The id cannot be rebuilt from that name, which is why
// the backup also stores it inside.
fs::path mic_backup_path(std::string_view device_id) {
    std::string name = "mic-";
    for (char c : device_id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') name.push_back(c);
    return audio_fx_backup_dir(name + ".json");
}

// Values are stored as arrays of name, type and data. The data is base64 because registry values
// are raw bytes that a JSON string cannot hold.
std::string mic_backup_json(const MicBackup& b) {
    Json j = Json::object();
    j["device_id"] = b.device_id;
    j["fx_key_existed"] = b.fx_key_existed;
    Json values = Json::array();
    for (const auto& v : b.values)
        values.push_back(Json::array({v.name, v.type, v.data_b64}));
    j["values"] = values;
    return json::dump_pretty(j);
}

// Accepts the object that mic_backup_json writes and also a bare array of device id, flag and
// values in that order. A single malformed value rejects the whole text, so callers never get part
// of a list.
Result<MicBackup> parse_mic_backup(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& j = *parsed;
    const Json *id = nullptr, *existed = nullptr, *values = nullptr;
    if (j.is_object() && j.contains("device_id") && j.contains("fx_key_existed") && j.contains("values")) {
        id = &j["device_id"];
        existed = &j["fx_key_existed"];
        values = &j["values"];
    } else if (j.is_array() && j.size() == 3) {
        id = &j[0];
        existed = &j[1];
        values = &j[2];
    } else {
        return std::unexpected(std::string("Sicherung unvollständig"));
    }
    if (!id->is_string() || !existed->is_boolean() || !values->is_array())
        return std::unexpected(std::string("Sicherung hat falsche Typen"));
    MicBackup b{id->get<std::string>(), existed->get<bool>(), {}};
    for (const auto& v : *values) {
        // The range check comes before the narrowing read below, where a type of 4294967296 would
        // otherwise turn into 0.
        if (!v.is_array() || v.size() != 3 || !v[0].is_string() || !v[1].is_number_unsigned() || !v[2].is_string() ||
            v[1].get<std::uint64_t>() > 0xFFFFFFFFull)
            return std::unexpected(std::string("Sicherung hat einen ungültigen Wert"));
        b.values.push_back({v[0].get<std::string>(), v[1].get<std::uint32_t>(), v[2].get<std::string>()});
    }
    return b;
}

// Must run before the first change to the device. A run after write_mic_fx_properties would record
// Equalizer APO's own entry as the original state.
Result<void> backup_mic_fx(std::string_view device_id) {
    const fs::path path = mic_backup_path(device_id);
    // The flag stays false when the key does not open; restore_mic_fx then deletes the whole key
    // instead of writing values back.
    MicBackup b{std::string(device_id), false, {}};
    if (auto key = open_hklm_key(mic_fx_key(device_id), platform::kKeyRead)) {
        b.fx_key_existed = true;
        for (auto& v : platform::reg_enum_values(*key))
            b.values.push_back({v.name, v.type, base64::encode(v.bytes)});
    }
    const auto text = mic_backup_json(b);
    if (auto w = files::write_file_atomic(path, text); !w)
        return std::unexpected("Sicherung des Mikrofons fehlgeschlagen: " + w.error());
    // Nothing is changed before the backup is known to read back whole.
    auto back = files::read_file(path);
    if (!back || *back != text || !parse_mic_backup(*back))
        return std::unexpected("Sicherung des Mikrofons fehlgeschlagen: die Datei liest sich nicht zurück.");
    return {};
}

// Has no rollback: an error midway leaves the values written so far, and restore_mic_fx is the way
// back.
Result<void> write_mic_fx_properties(std::string_view device_id) {
    auto fx = fx_reg_create_hklm_key(mic_fx_key(device_id));
    if (!fx) return std::unexpected(fx.error());
    // Slot 1 is taken only when it is in use and slot 5 is not; in every other case, both empty
    // included, slot 5 is used.
    const bool use_slot1 = !fx_reg_query_value(*fx, kFxSlot5) && fx_reg_query_value(*fx, kFxSlot1);
    const char* slot = use_slot1 ? kFxSlot1 : kFxSlot5;
    auto previous = fx_reg_get_string(*fx, slot);
    // On a repeated run the slot already holds Equalizer APO. Dropping that id keeps it from being
    // entered as its own child effect.
    if (is_effect_id(previous, kEqualizerApoClsid)) previous.reset();
    {
        // The child key is filled before the slot is switched, so Equalizer APO is not registered
        // without its settings, and a failure here leaves the slot as it was.
        auto child = fx_reg_create_hklm_key(mic_child_key(device_id));
        if (!child) return std::unexpected(child.error());
        const std::pair<const char*, std::string> texts[] = {{"PreMixChild", previous.value_or("")},
                                                             {"PostMixChild", ""},
                                                             {"AllowSilentBufferModification", "false"},
                                                             {"Version", "2"}};
        for (const auto& [name, value] : texts)
            if (auto w = fx_reg_set_value(*child, name, platform::kRegTypeSz, fx_reg_sz_bytes(value)); !w) return w;
        // 1 only if another effect was in the slot, which PreMixChild then names so that it stays
        // in the chain.
        const std::uint32_t use = previous ? 1 : 0;
        const std::string dword(reinterpret_cast<const char*>(&use), 4);
        if (auto w = fx_reg_set_value(*child, "UseOriginalAPOPreMix", platform::kRegTypeDword, dword); !w) return w;
    }
    if (auto w = fx_reg_set_value(*fx, slot, platform::kRegTypeSz, fx_reg_sz_bytes(kEqualizerApoClsid)); !w) return w;
    if (!use_slot1)
        if (auto w = fx_reg_set_value(*fx, kFxModes5, platform::kRegTypeMultiSz,
                                      fx_reg_multi_sz_bytes({"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}",
                                                             "{98951333-B9CD-48B1-A0A3-FF40682D73F7}"}));
            !w)
            return w;
    const std::string zero(4, '\0');
    return fx_reg_set_value(*fx, kFxEnhancementsOff, platform::kRegTypeDword, zero);
}

// Removes each marked block and returns the other lines in order. Line ends come out as CRLF and
// the last line gets one too, so "a\nb" becomes "a\r\nb\r\n" even when there was no block.
std::string strip_voice_block(std::string_view config) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < config.size()) {
        auto end = config.find('\n', start);
        std::string line(config.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]) == kKstVoiceBlockBegin) {
            std::size_t j = i + 1;
            while (j < lines.size() && trimmed(lines[j]) != kKstVoiceBlockEnd)
                ++j;
            if (j < lines.size()) {
                // The loop's own increment then steps past the end line.
                i = j;
                continue;
            }
            // No end line: only the block's own lines (its device and include lines)
            // go with the begin line; the rest is the user's.
            std::size_t k = i + 1;
            while (k < lines.size() && (trimmed(lines[k]).starts_with("Device: ") ||
                                        trimmed(lines[k]) == std::string("Include: ") + kIncludeName))
                ++k;
            // The loop's increment moves on to line k. With the begin line at 4 and own lines at 5
            // and 6, k is 7, i becomes 6 and the next line looked at is 7.
            i = k - 1;
            continue;
        }
        out += lines[i] + "\r\n";
    }
    return out;
}

// Reads back the microphone that write_eapo_voice_config put in the block. It relies on that
// function writing the microphone's Device line first, ahead of the one that lists the outputs.
std::optional<std::string> managed_block_device() {
    auto folder = equalizer_apo_config_dir();
    if (!folder) return std::nullopt;
    auto config = read_text(*folder / "config.txt");
    if (!config) return std::nullopt;
    std::istringstream in(*config);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        const auto t = trimmed(line);
        if (t == kKstVoiceBlockBegin) inside = true;
        else if (t == kKstVoiceBlockEnd) inside = false;
        else if (inside && t.starts_with("Device: ")) {
            auto id = t.substr(8);
            if (is_endpoint_key_name(id)) return id;
            // Stops at the first Device line even if its id is malformed, because a later one in
            // the block would name outputs.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<std::string> backed_up_mics() {
    std::vector<std::string> out;
    // The name "x" is a dummy; only its parent, the backup folder, is used.
    const auto folder = audio_fx_backup_dir("x").parent_path();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const auto name = text::path_utf8(entry.path().filename());
        if (!name.starts_with("mic-") || !name.ends_with(".json")) continue;
        auto bytes = files::read_file(entry.path());
        if (!bytes) continue;
        auto b = parse_mic_backup(*bytes);
        // The stored id must lead back to this very file. A renamed or copied backup is skipped,
        // since restore_mic_fx would look for it under another name.
        if (b && is_endpoint_key_name(b->device_id) && mic_backup_path(b->device_id) == entry.path())
            out.push_back(b->device_id);
    }
    return out;
}

// With a target the block is written anew at the top of config.txt; without one the block and the
// include file are removed. Other lines are kept in both cases.
Result<void> write_eapo_voice_config(const std::optional<VoiceConfigTarget>& target) {
    auto folder = equalizer_apo_config_dir();
    if (!folder) return std::unexpected(std::string("Equalizer APO ist nicht installiert."));
    // Held from the read to the write, so that a change made by another holder of the lock in
    // between is not overwritten.
    std::lock_guard lock(equalizer_apo_config_lock());
    const fs::path config_path = *folder / "config.txt";
    const auto old = read_text(config_path).value_or("");
    const auto kept = strip_voice_block(old);
    std::string content;
    const std::string not_writable = "Equalizer-APO-Konfiguration nicht schreibbar: ";
    if (target) {
        const std::string include = "# ZizirurIzudur: Stimme im Mikrofon. Wird von der App verwaltet.\r\n"
                                    "VSTPlugin: Library " +
                                    text::path_utf8(target->plugin_path) + "\r\n";
        // Written before config.txt, so the Include line does not point to a file that is not
        // there yet.
        if (auto w = files::write_file_atomic(*folder / kIncludeName, include); !w)
            return std::unexpected(not_writable + w.error());
        content = std::string(kKstVoiceBlockBegin) + "\r\nDevice: " + target->device_id + "\r\nInclude: " +
                  kIncludeName + "\r\n";
        // A Device line in Equalizer APO governs the lines after it. This second one, with ids
        // joined as "a; b", ends the microphone's scope; without it the user's lines below the
        // block would apply to the microphone alone. It is left out if there are no outputs, as
        // its list would be empty.
        const auto outputs = list_render_devices();
        if (!outputs.empty()) {
            std::string ids;
            for (const auto& d : outputs)
                ids += (ids.empty() ? "" : "; ") + d.id;
            content += "Device: " + ids + "\r\n";
        }
        content += std::string(kKstVoiceBlockEnd) + "\r\n" + kept;
    } else {
        std::error_code ec;
        fs::remove(*folder / kIncludeName, ec);
        content = kept;
    }
    // An unchanged file is not rewritten, which spares Equalizer APO a reload, as it watches its
    // configuration folder.
    if (content != old)
        if (auto w = files::write_file_atomic(config_path, content); !w) return std::unexpected(not_writable + w.error());
    return {};
}

// Has three ways back: no readable backup, a saved key whose values are written back, and a key
// that did not exist before and is deleted. The child key goes in each case that gets past opening
// the registry key.
Result<void> restore_mic_fx(std::string_view device_id) {
    const fs::path path = mic_backup_path(device_id);
    std::optional<MicBackup> backup;
    if (auto bytes = files::read_file(path))
        if (auto b = parse_mic_backup(*bytes)) backup = std::move(*b);
    const std::uint32_t rw = platform::kKeyRead | platform::kKeySetValue;
    bool complete = true;
    if (!backup) {
        // Without a backup the earlier effect is unknown, so only slots that hold Equalizer APO's
        // id are cleared and other effects stay.
        if (auto fx = open_hklm_key(mic_fx_key(device_id), rw))
            for (const char* slot : {kFxSlot5, kFxSlot1})
                if (is_effect_id(fx_reg_get_string(*fx, slot), kEqualizerApoClsid)) fx_reg_delete_value(*fx, slot);
    } else if (backup->fx_key_existed) {
        auto fx = open_hklm_key(mic_fx_key(device_id), rw);
        if (!fx)
            return std::unexpected(std::string("Mikrofon-Einstellungen nicht beschreibbar. Bitte als Administrator starten."));
        // These are the names write_mic_fx_properties may have set. One that the backup lacks did
        // not exist before and has to be deleted, since writing back the saved values would not
        // remove it. Names compare without case, as in the registry.
        for (const char* name : {kFxSlot5, kFxSlot1, kFxModes5, kFxEnhancementsOff}) {
            const bool saved = std::any_of(backup->values.begin(), backup->values.end(),
                                           [&](const MicBackupValue& v) { return text::iequals_ascii(v.name, name); });
            if (!saved) fx_reg_delete_value(*fx, name);
        }
        for (const auto& v : backup->values) {
            auto data = base64::decode(v.data_b64);
            if (!data) continue;
            // A failed write is remembered but does not stop the loop, so the remaining values are
            // still restored.
            if (!fx_reg_set_value(*fx, v.name, v.type, *data)) complete = false;
        }
    } else {
        (void)platform::reg_delete_tree(platform::RegRoot::local_machine, mic_fx_key(device_id));
    }
    (void)platform::reg_delete_tree(platform::RegRoot::local_machine, mic_child_key(device_id));
    // Returning before the file is removed keeps the backup for another attempt.
    if (!complete)
        return std::unexpected(
            std::string("Nicht alle Mikrofon-Einstellungen konnten zurückgeschrieben werden; die Sicherung bleibt erhalten."));
    std::error_code ec;
    fs::remove(path, ec);
    return {};
}

// A file that does not exist stays without a value, which restore_voice_config takes as an order
// to delete it. The folder is kept too, so the restore goes to the place that was read.
VoiceConfigSnapshot snapshot_voice_config() {
    VoiceConfigSnapshot s;
    s.folder = equalizer_apo_config_dir();
    if (s.folder) {
        s.config = read_text(*s.folder / "config.txt");
        s.include = read_text(*s.folder / kIncludeName);
    }
    return s;
}

// Does nothing if the snapshot found no Equalizer APO folder. Write and delete errors are dropped,
// as there is no result to report them in.
void restore_voice_config(const VoiceConfigSnapshot& s) {
    if (!s.folder) return;
    std::lock_guard lock(equalizer_apo_config_lock());
    std::error_code ec;
    const auto put = [&](const fs::path& p, const std::optional<std::string>& bytes) {
        if (bytes) {
            // Compares with the file's present bytes first, so a file that has not changed since
            // the snapshot is not written again.
            if (read_text(p) != bytes) (void)files::write_file_atomic(p, *bytes);
        } else {
            fs::remove(p, ec);
        }
    };
    put(*s.folder / "config.txt", s.config);
    put(*s.folder / kIncludeName, s.include);
}

} // namespace zz::audio
