/*
 * Puts one playback device's effect settings into the registry and can put the earlier state back.
 * The write first takes snapshots of the effect key and the Equalizer APO child key, saves them in
 * a per-device JSON backup unless one exists, then writes the values and restarts Windows Audio. A
 * write that fails part-way is undone from the snapshots in memory, while a later restore works
 * from the backup file. Both ways back run through the same key routine, steered by tables of
 * managed values, so a value added to a write also needs its row in the table.
 */
#include "audio/render_fx.hpp"

#include "audio/audio_endpoints.hpp"
#include "audio/audio_engine_tweaks.hpp"
#include "audio/equalizer_apo.hpp"
#include "core/base64.hpp"
#include "core/strict_read.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/registry_values.hpp"
#include "platform/whole_file.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

namespace zz::audio {
namespace fs = std::filesystem;
using platform::RegKey;

namespace {

// Marks a table row without one fixed type. No real row uses type 0, and 0 is absent from
// kLegacyTypes, so a saved value of type 0 is still turned down.
constexpr std::uint32_t kAnyType = 0;
constexpr std::uint32_t kSz = platform::kRegTypeSz;
constexpr std::uint32_t kMultiSz = platform::kRegTypeMultiSz;
constexpr std::uint32_t kDword = platform::kRegTypeDword;
constexpr std::uint32_t kBinary = platform::kRegTypeBinary;
constexpr std::uint32_t kReadWrite = platform::kKeyRead | platform::kKeySetValue;

constexpr const char* kFxSlot0 = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},0";
constexpr const char* kFxSlot1 = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1";
constexpr const char* kFxSlot2 = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2";
constexpr const char* kFxSlot3 = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},3";
constexpr const char* kFxModes5 = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5";
constexpr const char* kFxModes6 = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},6";

// One registry value the write may touch and the type a backup must give for it. The tables serve
// two purposes: is_managed checks backups against them, and put_key_back deletes the listed values
// that a snapshot lacks.
struct Managed {
    const char* name;
    std::uint32_t type;
};
// Every value the effect write touches, in its order; the two it deletes are ",1"
// and ",2".
constexpr std::array<Managed, 14> kManaged = {{
    {kFxDisplayName, kSz},
    {kFxSlot0, kSz},
    {kFxSlot1, kAnyType},
    {kFxSlot2, kAnyType},
    {kFxSlot3, kSz},
    {kFxStreamEffect, kSz},
    {kFxModeEffect, kSz},
    {kFxModes5, kMultiSz},
    {kFxModes6, kMultiSz},
    {kFxEnhancementsSwitch, kDword},
    {kFxLoudness, kBinary},
    {kFxReleaseTime, kBinary},
    {kFxHeadphone, kBinary},
    {kFxSurround, kBinary},
}};
// The same five values write_hook sets. A value added there but not here would survive an undo
// when the key existed before, and a backup holding it would not be acceptable.
constexpr std::array<Managed, 5> kChildManaged = {{
    {"PreMixChild", kSz},
    {"PostMixChild", kSz},
    {"UseOriginalAPOPreMix", kDword},
    {"UseOriginalAPOPostMix", kDword},
    {"InstallMode", kDword},
}};
// Registry types accepted for the ",1" and ",2" values, whose type is not fixed because the write
// only deletes them and a backup carries whatever was there.
constexpr std::array<std::uint32_t, 6> kLegacyTypes = {1, 2, 3, 4, 7, 11};
// The priority classes a backup may name: normal 0x20, idle 0x40, high 0x80, below normal 0x4000
// and above normal 0x8000. Realtime, 0x100, is not in the list and makes a backup unacceptable.
constexpr std::array<std::uint32_t, 5> kPriorityClasses = {0x20, 0x40, 0x80, 0x4000, 0x8000};

// The first row with the same name, compared without regard to ASCII case, decides. For example,
// ",2" with type 7 passes through kLegacyTypes, while ",0" with type 7 fails because its row
// demands kSz. A name without a row is not managed.
bool is_managed(std::string_view name, std::uint32_t type, std::span<const Managed> table) {
    for (const auto& m : table) {
        if (!text::iequals_ascii(name, m.name)) continue;
        if (m.type == kAnyType) return std::ranges::find(kLegacyTypes, type) != kLegacyTypes.end();
        return m.type == type;
    }
    return false;
}

// Lowest byte first, the order a registry DWORD has: 0x01020304 becomes the bytes 04 03 02 01.
// Shifting keeps the result independent of the machine's own byte order.
std::string dword_bytes(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The field names must match those read_value asks for, since a backup written here is parsed
// again before anything is changed. The data travels as base64 because raw registry bytes need not
// be valid JSON text.
Json value_json(const FxRegValueBackup& v) {
    return Json{{"name", v.name}, {"reg_type", v.reg_type}, {"data_b64", v.data_b64}};
}

Result<FxRegValueBackup> read_value(const Json& j) {
    FxRegValueBackup v;
    json::RecordReader r(j, "FxRegValueBackup", {"name", "reg_type", "data_b64"});
    r.required(v.name).required(v.reg_type).required(v.data_b64);
    return r.finish(std::move(v));
}

} // namespace
} // namespace zz::audio

namespace zz::json {
// Lets the record reader handle saved values inside lists and optional fields. The specialisation
// has to stand in the template's own namespace and before parse_fx_device_backup, which is the
// first to need it; that is why zz::audio is closed and opened again around it.
template <>
struct Read<audio::FxRegValueBackup> : ReadBy<audio::FxRegValueBackup, audio::read_value, "FxRegValueBackup"> {};
} // namespace zz::json

namespace zz::audio {
namespace {

// A key's values as they are, and whether it was there.
struct KeySnapshot {
    // A key that exists without values is not the same as a missing key: putting back the first
    // keeps the key, putting back the second deletes it as a whole.
    bool existed = false;
    std::vector<FxRegValueBackup> values;
};

// Only "not found" counts as an absent key. Any other open error is passed on, because taking an
// unreadable key for an absent one would let an undo delete it.
Result<KeySnapshot> snapshot_key(const std::string& path) {
    auto key = platform::reg_open_key(platform::RegRoot::local_machine, path, platform::kKeyRead);
    if (!key) {
        if (key.error() == platform::kRegNotFound) return KeySnapshot{};
        return fail("FxProperties konnte nicht gelesen werden (Win32 " + std::to_string(key.error()) + ").");
    }
    KeySnapshot s{true, {}};
    for (auto& v : platform::reg_enum_values(*key))
        s.values.push_back({v.name, v.type, base64::encode(v.bytes)});
    return s;
}

// Compares exactly, although registry names ignore case. A saved name that differs from the table
// only in case is therefore reported as not saved, which put_key_back copes with through its order
// of steps.
bool saved_under(const std::vector<FxRegValueBackup>& values, std::string_view name) {
    return std::ranges::any_of(values, [&](const FxRegValueBackup& v) { return v.name == name; });
}

// Stops at the first value that cannot be decoded or set; values before it stay written.
Result<void> write_values(const RegKey& key, const std::vector<FxRegValueBackup>& values) {
    for (const auto& v : values) {
        auto data = base64::decode(v.data_b64);
        if (!data) return fail("Base64-Fehler bei " + v.name + ": " + data.error());
        if (auto w = fx_reg_set_value(key, v.name, v.reg_type, *data); !w) return w;
    }
    return {};
}

// Puts a key back as the snapshot holds it: the managed values it lacks go, its
// values are written; a key that was not there goes as a whole.
Result<void> put_key_back(const std::string& path, const KeySnapshot& s, std::span<const Managed> managed,
                          const std::string& no_access) {
    // A key that is already gone is the wanted result, so "not found" counts as success here.
    if (!s.existed) {
        const auto rc = platform::reg_delete_tree(platform::RegRoot::local_machine, path);
        if (rc != 0 && rc != platform::kRegNotFound) return fail(no_access + std::to_string(rc) + ").");
        return {};
    }
    auto key = platform::reg_create_key(platform::RegRoot::local_machine, path, kReadWrite);
    if (!key) return fail(no_access + std::to_string(key.error()) + ").");
    // Deleting must come before writing. If a value was saved under a name with different case, it
    // is deleted here and written again below; the other way round it would be lost. Values that
    // are neither saved nor in the table are left alone.
    for (const auto& m : managed)
        if (!saved_under(s.values, m.name)) fx_reg_delete_value(*key, m.name);
    return write_values(*key, s.values);
}

// Also serves as a marker: put_back_fx_properties recognises access errors by this beginning and
// adds the administrator hint to them. The text ends inside an open bracket, so each user appends
// the error code and closes it.
const std::string kNoFxAccess = "Kein Schreibzugriff auf FxProperties (Win32 ";

std::span<const Managed> restored_by_restore() {
    // The restore manages the twelve values the write sets; ",1" and ",2" come back
    // only from the backup's own list.
    static const auto twelve = [] {
        // Static, because the function returns a span that only points at this storage. Leaving
        // out two of the 14 rows gives the twelve.
        std::vector<Managed> out;
        for (const auto& m : kManaged)
            if (std::string_view(m.name) != kFxSlot1 && std::string_view(m.name) != kFxSlot2) out.push_back(m);
        return out;
    }();
    return twelve;
}

// Saves the state from before the write: both key snapshots, the current user's ducking value and
// the audio engine's priority class. It has to run before the first registry change, and the
// caller skips it when a backup exists, so repeated writes do not replace the earlier state with
// their own.
Result<void> take_backup(std::string_view device_id, std::string_view device_name, const KeySnapshot& fx,
                         const KeySnapshot& child) {
    FxDeviceBackup b;
    b.device_id = std::string(device_id);
    b.device_name = std::string(device_name);
    b.captured_at_iso = timefmt::now_rfc3339();
    b.values = fx.values;
    b.fx_key_existed = fx.existed;
    b.system_state_recorded = true;
    b.child_key_existed = child.existed;
    b.child_values = child.values;
    // Ducking belongs to the current user, not to the device. If no value is found the field stays
    // empty, is stored as null, and makes the restore delete the value.
    if (auto key = platform::reg_open_key(platform::RegRoot::current_user, kDuckingKey, platform::kKeyRead))
        if (auto v = fx_reg_query_value(*key, kDuckingValue))
            b.ducking = FxRegValueBackup{kDuckingValue, v->type, base64::encode(v->bytes)};
    b.audiodg_priority_class = audiodg_priority_class();
    const auto text = fx_device_backup_json(b);
    const auto path = fx_device_backup_path(device_id);
    if (auto w = files::write_file_atomic(path, text); !w)
        return fail("Backup konnte nicht gespeichert werden: " + w.error());
    // Nothing is changed before the backup reads back whole.
    auto back = files::read_file(path);
    if (!back || *back != text || !parse_fx_device_backup(*back))
        return fail(std::string("Backup konnte nicht gespeichert werden: die Datei liest sich nicht zurück."));
    return {};
}

// With the hook, Equalizer APO's effects take the stream and mode places in the device's key, and
// the Microsoft effects they displace are entered here as its children. A failure can leave some
// of the values set; the caller undoes that.
Result<void> write_hook(const std::string& child_path) {
    auto child = platform::reg_create_key(platform::RegRoot::local_machine, child_path, kReadWrite);
    if (!child) return fail("EqualizerAPO Child-APO Registry-Fehler (Win32 " + std::to_string(child.error()) + ").");
    if (auto w = fx_reg_set_value(*child, "PreMixChild", kSz, fx_reg_sz_bytes(kMsStreamEffect)); !w) return w;
    if (auto w = fx_reg_set_value(*child, "PostMixChild", kSz, fx_reg_sz_bytes(kMsModeEffect)); !w) return w;
    for (const char* name : {"UseOriginalAPOPreMix", "UseOriginalAPOPostMix", "InstallMode"})
        if (auto w = fx_reg_set_value(*child, name, kDword, dword_bytes(1)); !w) return w;
    return {};
}

// Returns at the first failed write without undoing anything, since the caller holds the snapshots
// needed for that.
Result<void> write_effects(const std::string& fx_path, bool existed, bool hooked, bool loudness,
                           std::uint32_t release_time, bool headphone, bool surround) {
    auto key = existed ? platform::reg_open_key(platform::RegRoot::local_machine, fx_path, kReadWrite)
                       : platform::reg_create_key(platform::RegRoot::local_machine, fx_path, kReadWrite);
    if (!key) return fail(kNoFxAccess + std::to_string(key.error()) + "). Bitte als Administrator starten.");
    fx_reg_delete_value(*key, kFxSlot1);
    fx_reg_delete_value(*key, kFxSlot2);
    const std::string modes = fx_reg_multi_sz_bytes({"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}"});
    // Each name here also needs a row in kManaged, or an undo would leave the new value behind in
    // a key that existed before. The release time is held within 2 to 7, so 0 is written as 2 and
    // 9 as 7.
    const std::pair<const char*, std::pair<std::uint32_t, std::string>> writes[] = {
        {kFxDisplayName, {kSz, fx_reg_sz_bytes("Microsoft Audio Home Theater Effects")}},
        {kFxSlot0, {kSz, fx_reg_sz_bytes("{00000000-0000-0000-0000-000000000000}")}},
        {kFxSlot3, {kSz, fx_reg_sz_bytes("{5860E1C5-F95C-4a7a-8EC8-8AEF24F379A1}")}},
        {kFxStreamEffect, {kSz, fx_reg_sz_bytes(hooked ? kEapoPreMixEffect : kMsStreamEffect)}},
        {kFxModeEffect, {kSz, fx_reg_sz_bytes(hooked ? kEapoPostMixEffect : kMsModeEffect)}},
        {kFxModes5, {kMultiSz, modes}},
        {kFxModes6, {kMultiSz, modes}},
        {kFxEnhancementsSwitch, {kDword, dword_bytes(0)}},
        {kFxLoudness, {kBinary, fx_bool_blob(loudness)}},
        {kFxReleaseTime, {kBinary, fx_number_blob(std::clamp<std::uint32_t>(release_time, 2, 7))}},
        {kFxHeadphone, {kBinary, fx_bool_blob(headphone)}},
        {kFxSurround, {kBinary, fx_bool_blob(surround)}},
    };
    for (const auto& [name, value] : writes)
        if (auto w = fx_reg_set_value(*key, name, value.first, value.second); !w) return w;
    return {};
}

} // namespace

// The four system fields are written only when system_state_recorded is set, so a reader can tell
// "not recorded" from "recorded as absent". An absent ducking value or priority class is then an
// explicit null.
std::string fx_device_backup_json(const FxDeviceBackup& b) {
    Json j = Json::object();
    j["device_id"] = b.device_id;
    j["device_name"] = b.device_name;
    j["captured_at_iso"] = b.captured_at_iso;
    Json values = Json::array();
    for (const auto& v : b.values)
        values.push_back(value_json(v));
    j["values"] = values;
    j["fx_key_existed"] = b.fx_key_existed;
    j["system_state_recorded"] = b.system_state_recorded;
    if (b.system_state_recorded) {
        j["child_key_existed"] = b.child_key_existed;
        Json child = Json::array();
        for (const auto& v : b.child_values)
            child.push_back(value_json(v));
        j["child_values"] = child;
        j["ducking"] = b.ducking ? value_json(*b.ducking) : Json(nullptr);
        j["audiodg_priority_class"] = json::nullable(b.audiodg_priority_class);
    }
    return json::dump_pretty(j);
}

// The first four fields are required. The others are optional because a backup without recorded
// system state does not contain the child, ducking and priority fields.
Result<FxDeviceBackup> parse_fx_device_backup(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error());
    FxDeviceBackup b;
    json::RecordReader r(*parsed, "FxDeviceBackup",
                         {"device_id", "device_name", "captured_at_iso", "values", "fx_key_existed",
                          "system_state_recorded", "child_key_existed", "child_values", "ducking",
                          "audiodg_priority_class"},
                         4);
    r.required(b.device_id)
        .required(b.device_name)
        .required(b.captured_at_iso)
        .required(b.values)
        .optional(b.fx_key_existed)
        .optional(b.system_state_recorded)
        .optional(b.child_key_existed)
        .optional(b.child_values)
        .optional(b.ducking)
        .optional(b.audiodg_priority_class);
    return r.finish(std::move(b));
}

// Stricter than parsing: the device ID must match exactly, and each saved value must be one the
// write manages, with a fitting type. One foreign value in either list turns the whole backup
// down.
bool acceptable_device_backup(std::string_view text, std::string_view device_id) {
    if (!is_valid_legacy_backup(text)) return false;
    auto b = parse_fx_device_backup(text);
    if (!b || b->device_id != device_id) return false;
    for (const auto& v : b->values)
        if (!is_managed(v.name, v.reg_type, kManaged)) return false;
    for (const auto& v : b->child_values)
        if (!is_managed(v.name, v.reg_type, kChildManaged)) return false;
    if (b->ducking && (b->ducking->name != kDuckingValue || b->ducking->reg_type != kDword)) return false;
    if (b->audiodg_priority_class &&
        std::ranges::find(kPriorityClasses, *b->audiodg_priority_class) == kPriorityClasses.end())
        return false;
    return true;
}

std::string fx_properties_key(std::string_view device_id) {
    return std::string(kRenderKey) + "\\" + std::string(device_id) + "\\FxProperties";
}

std::string eapo_child_key(std::string_view device_id) { return std::string(kChildApoKey) + "\\" + std::string(device_id); }

// Twelve bytes: 11 in the first, the value from byte 8 on. On sets bytes 8 and 9 to FF, off leaves
// them zero.
std::string fx_bool_blob(bool on) {
    std::string b(12, '\0');
    b[0] = 11;
    if (on) b[8] = b[9] = static_cast<char>(0xFF);
    return b;
}

// Same layout with 19 in the first byte and the number in bytes 8 to 11, lowest first: 5 gives 13
// 00 00 00 00 00 00 00 05 00 00 00 in hex.
std::string fx_number_blob(std::uint32_t value) {
    std::string b(12, '\0');
    b[0] = 19;
    const auto v = dword_bytes(value);
    std::copy(v.begin(), v.end(), b.begin() + 8);
    return b;
}

bool wmalfx_dll_available() {
    const auto root = platform::environment_path("SystemRoot");
    const auto windows = root ? *root : platform::local_path("C:\\Windows");
    // With an error code passed in, a failed lookup returns false instead of throwing, so it
    // counts as a missing library.
    std::error_code ec;
    return fs::exists(windows / "System32" / "WMALFXGFXDSP.dll", ec);
}

Result<bool> backup_and_write_fx_properties(std::string_view device_id, std::string_view device_name, bool loudness,
                                            std::uint32_t release_time, bool headphone_virtualization,
                                            bool virtual_surround, bool hook_eapo) {
    // The ID becomes part of registry paths, including one that an undo may delete as a whole
    // tree, so it is checked before any path is built.
    if (!is_endpoint_key_name(device_id)) return fail(std::string("Ungültige Audio-Geräte-ID."));
    if (!wmalfx_dll_available()) return fail(std::string("WMALFXGFXDSP.dll fehlt in C:\\Windows\\System32."));
    const auto fx_path = fx_properties_key(device_id);
    const auto child_path = eapo_child_key(device_id);
    // What this call changes, so that a failure part-way can put it back.
    auto fx = snapshot_key(fx_path);
    if (!fx) return fail(fx.error());
    auto child = snapshot_key(child_path);
    if (!child) child = KeySnapshot{true, {}};
    std::error_code ec;
    const auto backup = fx_device_backup_path(device_id);
    const bool new_backup = !fs::exists(backup, ec);
    if (new_backup)
        if (auto b = take_backup(device_id, device_name, *fx, *child); !b) return fail(b.error());

    // Asking for the hook is not enough: without Equalizer APO installed the Microsoft effects are
    // written directly and the call still succeeds. The returned bool tells the caller which of
    // the two happened.
    const bool hooked = hook_eapo && equalizer_apo_installed();
    // Starts out as success, so without the hook the effects are written straight away, and with
    // it only if the hook went in.
    Result<void> written;
    if (hooked) written = write_hook(child_path);
    if (written)
        written = write_effects(fx_path, fx->existed, hooked, loudness, release_time, headphone_virtualization,
                                virtual_surround);
    if (!written) {
        // The child key is touched only when hooked, so only then is it put back. If putting back
        // fails, a new backup file stays for a later restore. The caller is given the error of the
        // write, not that of the undo.
        auto back = put_key_back(fx_path, *fx, kManaged, kNoFxAccess);
        if (back && hooked) back = put_key_back(child_path, *child, kChildManaged, "EqualizerAPO Child-APO (Win32 ");
        // Everything is as before: the backup made for this write is not needed.
        if (back && new_backup) fs::remove(backup, ec);
        return fail(written.error());
    }
    if (auto r = restart_audio_service(); !r) return fail(r.error());
    return hooked;
}

Result<TwinText> put_back_fx_properties(std::string_view device_id) {
    if (!is_endpoint_key_name(device_id)) return fail(std::string("Ungültige Audio-Geräte-ID."));
    const auto path = fx_device_backup_path(device_id);
    std::error_code ec;
    if (!fs::exists(path, ec)) return fail(std::string("Kein Original-Audio-Backup für dieses Gerät vorhanden."));
    auto bytes = files::read_file(path);
    if (!bytes) return fail("Backup lesefehler: " + bytes.error());
    auto b = parse_fx_device_backup(*bytes);
    if (!b) return fail("Backup korrupt: " + b.error());
    // Without this check a file holding another device's values would be written into this
    // device's key.
    if (b->device_id != device_id) return fail(std::string("Backup korrupt: die Sicherung gehört zu einem anderen Gerät."));

    // The backup is turned into the same snapshot form the undo uses, so a key that did not exist
    // at backup time is removed here too.
    const KeySnapshot fx{b->fx_key_existed, b->values};
    if (auto r = put_key_back(fx_properties_key(device_id), fx, restored_by_restore(), kNoFxAccess); !r) {
        if (r.error().starts_with(kNoFxAccess)) return fail(r.error() + " Bitte als Administrator starten.");
        return fail(r.error());
    }
    // Backups without recorded system state say nothing about the child key, ducking or priority,
    // so those are left as they are instead of being deleted as absent.
    if (b->system_state_recorded) {
        const KeySnapshot child{b->child_key_existed, b->child_values};
        if (auto r = put_key_back(eapo_child_key(device_id), child, kChildManaged, "EqualizerAPO Child-APO (Win32 ");
            !r)
            return fail(r.error());
        if (auto key = platform::reg_open_key(platform::RegRoot::current_user, kDuckingKey, kReadWrite)) {
            if (!b->ducking)
                fx_reg_delete_value(*key, kDuckingValue);
            else if (auto w = write_values(*key, {*b->ducking}); !w)
                return fail(w.error());
        }
    }
    // Each failure return above leaves the file in place, so the restore can be tried again.
    fs::remove(path, ec);
    auto restarted = restart_audio_service();
    // After the restart: Windows Audio starts a new audio engine process.
    if (b->system_state_recorded) set_audiodg_priority_class(b->audiodg_priority_class.value_or(kNormalPriorityClass));
    if (!restarted) return fail(restarted.error());
    return TwinText{"Original-Treiber/APO für '" + b->device_name + "' 100% wiederhergestellt.",
                    "Original driver/APO for '" + b->device_name + "' fully restored."};
}

// Does the same restore but hands on only the German message.
Result<std::string> restore_fx_properties(std::string_view device_id) {
    auto r = put_back_fx_properties(device_id);
    if (!r) return fail(r.error());
    return std::move(r->de);
}

} // namespace zz::audio
