/*
 * Audits, applies and restores a fixed table of driver settings on NVIDIA's base profile. Each
 * operation opens its own DrsSession, works through it and lets its destructor close it, so the
 * audit that ends an apply or restore reads from a fresh session. Applying first completes the
 * backup file, then writes the table, then saves. Restoring puts the backup's values back, saves,
 * and deletes the file last, so a failure on the way leaves the backup in place for another try.
 */
#include "display/nvidia_drs.hpp"

#include "display/driver_backup.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <vector>

namespace zz::display {
namespace {

using platform::NvapiDrsFunction;
using platform::NvapiDrsLibrary;
using platform::NvDrsProfile;
using platform::NvDrsSession;

// Means that the profile does not carry the setting, which the backup records as null and the
// restore accepts as already removed; other nonzero statuses are errors there.
constexpr std::int32_t kSettingNotFound = -160; // NVAPI_SETTING_NOT_FOUND

constexpr std::uint32_t kLowLatency = 0x0005F543;
constexpr std::uint32_t kPrerenderLimit = 0x007BA09E;
constexpr std::uint32_t kPreferredPstate = 0x1057EB71;
constexpr std::uint32_t kCudaP2 = 0x50166C5E;
constexpr std::uint32_t kShaderCacheSize = 0x0019BB68;
constexpr std::uint32_t kQualityEnhancements = 0x00CE2691;
constexpr std::uint32_t kThreadControl = 0x20C1221E;

// Concerns only the writes in write_esports_set; the backup and the restore treat all settings
// alike.
enum class OnFailure { stop, ignore };
struct EsportsSetting {
    std::uint32_t id;
    std::optional<std::uint32_t> value; // nothing: removed, so the driver's default applies
    OnFailure on_failure;
};
// Written in this order, with the settings that must succeed first. The table also defines which
// keys a backup may hold: after an entry is dropped, parse_kept refuses older backups that contain
// it, while a new entry is added to an existing backup by the next apply.
constexpr std::array<EsportsSetting, 10> kEsportsSet = {{
    {kLowLatency, 1, OnFailure::stop},
    {kPrerenderLimit, 1, OnFailure::stop},
    {kPreferredPstate, 1, OnFailure::stop},
    {kCudaP2, 0, OnFailure::stop},
    {kShaderCacheSize, 0xFFFFFFFF, OnFailure::stop},
    {kQualityEnhancements, 20, OnFailure::ignore},
    {0x002EC9F4, 0, OnFailure::ignore},
    {0x00E73211, 1, OnFailure::ignore},
    {kThreadControl, std::nullopt, OnFailure::ignore},
    {0x64B54174, 1, OnFailure::ignore},
}};

// The audit shows this for every failure to open a session, not only for a missing library.
constexpr const char* kNoDriverSummary = "Kein NVIDIA Treiber aktiv (AMD/Intel GPU erkannt).";

// Eight upper-case digits with leading zeros, as in "0x0005F543". The same text is the key in the
// backup file, so another format would make existing backups unreadable.
std::string id_text(std::uint32_t id) {
    return fmt::format("0x{:08X}", id);
}

// An open settings session on the base profile; closing it destroys the session and
// unloads NVAPI, on every path.
class DrsSession {
  public:
    // Takes over the duty to unload the library and destroy the session; the library must not be
    // null.
    DrsSession(NvapiDrs drs, NvDrsSession session) : drs_(std::move(drs)), session_(session) {}
    DrsSession(const DrsSession&) = delete;
    DrsSession& operator=(const DrsSession&) = delete;
    // The session goes first because destroying it is itself a call into the library. Changes made
    // without a save() are dropped with it.
    ~DrsSession() {
        if (session_) (void)drs_.library->destroy_session(session_);
        (void)drs_.library->unload();
    }
    NvapiDrsLibrary& nvapi() { return *drs_.library; }
    bool can_delete() const { return drs_.can_delete; }
    NvDrsSession session() const { return session_; }
    // Stays 0 until open_session has found the base profile; read, write and remove depend on it.
    NvDrsProfile profile = 0;

    DrsRead read(std::uint32_t id) { return get_drs_dword_setting(nvapi(), session_, profile, id); }
    Result<void> write(std::uint32_t id, std::uint32_t value) {
        return set_drs_dword_setting(nvapi(), session_, profile, id, value);
    }
    // Returns the raw status, and needs can_delete() to be true, since the removal function may be
    // absent.
    std::int32_t remove(std::uint32_t id) { return nvapi().delete_profile_setting(session_, profile, id); }
    std::int32_t save() { return nvapi().save_settings(session_); }

  private:
    NvapiDrs drs_;
    NvDrsSession session_;
};

Result<std::unique_ptr<DrsSession>> open_session() {
    auto drs = load_nvapi_drs();
    if (!drs) return fail(kNoNvapiDriver);
    NvDrsSession handle = 0;
    const auto created = drs->library->create_session(handle);
    // A zero handle counts as a failure even with status 0. No DrsSession exists yet to clean up,
    // so the library is unloaded by hand here.
    if (created != 0 || handle == 0) {
        (void)drs->library->unload();
        return fail(fmt::format("NVAPI CreateSession rc={}", created));
    }
    // From here on the destructor cleans up, so the failures below can simply return.
    auto session = std::make_unique<DrsSession>(std::move(*drs), handle);
    if (const auto rc = session->nvapi().load_settings(handle); rc != 0)
        return fail(fmt::format("NVAPI LoadSettings rc={}", rc));
    NvDrsProfile profile = 0;
    const auto rc = session->nvapi().get_base_profile(handle, profile);
    if (rc != 0 || profile == 0) return fail(fmt::format("NVAPI GetBaseProfile rc={}", rc));
    session->profile = profile;
    return session;
}

NvidiaDriverAudit audit_of(DrsSession& s) {
    // A setting that cannot be read or is not in the profile counts as not set. The status must be
    // tested as well as the value, because a failed read also leaves 0, the very value wanted for
    // kCudaP2.
    const auto is = [&](std::uint32_t id, std::uint32_t want) {
        const auto r = s.read(id);
        return r.status == 0 && r.value == want;
    };
    NvidiaDriverAudit a;
    a.nvapi_available = true;
    a.low_latency_ultra = is(kLowLatency, 1);
    a.max_prerendered_one = is(kPrerenderLimit, 1);
    a.prefer_max_performance = is(kPreferredPstate, 1);
    a.cuda_p2_disabled = is(kCudaP2, 0);
    a.shader_cache_unlimited = is(kShaderCacheSize, 0xFFFFFFFF);
    a.texture_high_perf = is(kQualityEnhancements, 20);
    // Four of the six checks decide this; max_prerendered_one and texture_high_perf are reported
    // but do not count.
    a.all_optimized =
        a.low_latency_ultra && a.prefer_max_performance && a.cuda_p2_disabled && a.shader_cache_unlimited;
    // The texts exclude each other: the first needs a kLowLatency value of 1, the second a value
    // of 2, and everything else gets the third.
    if (a.all_optimized) {
        a.summary = "NVIDIA-Treiber ist für Spiele eingestellt (niedrige Latenz, voller Speichertakt, großer "
                    "Shader-Cache).";
        a.summary_en = "The NVIDIA driver is set up for games (low latency, full memory clock, large shader "
                       "cache).";
    } else if (is(kLowLatency, 2)) {
        a.summary = "„Niedrige Latenz“ steht auf Ultra. Das kann in manchen Spielen FPS kosten; empfohlen ist "
                    "„Ein“.";
        a.summary_en = "“Low latency” is set to Ultra. That can cost FPS in some games; “On” is recommended.";
    } else {
        a.summary = "NVIDIA-Treiber nutzt die Standardeinstellungen.";
        a.summary_en = "The NVIDIA driver uses its default settings.";
    }
    return a;
}

// What the backup keeps: each of the ten settings' value before the first apply,
// or nothing where the base profile did not carry it.
using KeptSettings = std::map<std::uint32_t, std::optional<std::uint32_t>>;

// All or nothing: an unknown key or a value outside 32 bits refuses the whole backup, so a restore
// never puts back one part and then deletes the file with the rest. For example 4294967295 is
// taken, 4294967296 and -1 are not. An empty "settings" object is valid and gives an empty map.
std::optional<KeptSettings> parse_kept(const Json& j) {
    if (!j.is_object() || !j.contains("settings") || !j["settings"].is_object()) return std::nullopt;
    KeptSettings kept;
    for (const auto& [key, value] : j["settings"].items()) {
        // The key is compared as text with each table id, so "0x0005f543" in lower case is
        // unknown.
        std::optional<std::uint32_t> id;
        for (const auto& s : kEsportsSet)
            if (key == id_text(s.id)) id = s.id;
        if (!id) return std::nullopt;
        // Null is a recorded fact, that the setting was absent, and the restore will remove it; a
        // key that is missing altogether makes the restore leave that setting alone.
        if (value.is_null()) {
            kept[*id] = std::nullopt;
        } else if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull) {
            kept[*id] = value.get<std::uint32_t>();
        } else {
            return std::nullopt;
        }
    }
    return kept;
}

// Ids not in the map are left out rather than written as null, because parse_kept gives the two
// different meanings.
Json kept_json(const KeptSettings& kept) {
    Json settings = Json::object();
    for (const auto& s : kEsportsSet)
        if (const auto it = kept.find(s.id); it != kept.end())
            settings[id_text(s.id)] = json::nullable(it->second);
    return Json{{"settings", settings}};
}

// Promises that no setting was changed, so it may only be returned before the first write.
std::string damaged_text() {
    return fmt::format("Die Sicherung {} ist beschädigt und bleibt liegen; die NVIDIA-Einstellungen wurden "
                       "nicht geändert.",
                       kNvidiaBackupFileName);
}

// Makes sure the backup keeps every one of the ten settings before anything is
// written: the ones it lacks are read now and the file is written first.
Result<void> keep_settings_before_apply(DrsSession& s) {
    const auto path = driver_backup_path(kNvidiaBackupFileName);
    if (!path) return fail(path.error());
    KeptSettings kept;
    auto file = read_driver_backup(*path);
    // A file that reads well but does not parse as kept settings is handled like a damaged one.
    if (file.state == DriverBackupState::usable) {
        if (auto parsed = parse_kept(file.content)) kept = std::move(*parsed);
        else file.state = DriverBackupState::damaged;
    }
    // The damaged file must be moved out of the way before a new backup takes its path; if that
    // fails, the apply ends here with no setting written.
    if (file.state == DriverBackupState::damaged)
        if (auto aside = keep_driver_backup_aside(*path); !aside) return fail(damaged_text());
    bool added = false;
    for (const auto& setting : kEsportsSet) {
        // A kept value is never read again. If the first apply finds kCudaP2 at 1 it keeps 1 and
        // writes 0; a second apply must not replace that 1 with its own 0.
        if (kept.contains(setting.id)) continue;
        const auto r = s.read(setting.id);
        // Absence is a valid state to keep; any other failed read ends the apply, since that
        // setting could not be put back later.
        if (r.status == kSettingNotFound) kept[setting.id] = std::nullopt;
        else if (r.status == 0) kept[setting.id] = r.value;
        else return fail(fmt::format("NVAPI GetSetting {} rc={}", id_text(setting.id), r.status));
        added = true;
    }
    // With all ten already kept, the file is not touched.
    if (!added) return {};
    return write_driver_backup(*path, kept_json(kept));
}

// Changes the open session only; the caller has to save. When a required write fails, the session
// closes unsaved and the earlier writes are dropped with it.
Result<void> write_esports_set(DrsSession& s) {
    for (const auto& setting : kEsportsSet) {
        if (!setting.value) {
            // The status is ignored, as the setting may well be absent already. Without the
            // removal function it keeps its present value.
            if (s.can_delete()) (void)s.remove(setting.id);
            continue;
        }
        auto written = s.write(setting.id, *setting.value);
        if (!written && setting.on_failure == OnFailure::stop) return written;
    }
    return {};
}

// Without a backup: the ten settings are removed so that the driver's defaults
// apply; without the removal function nothing changes.
Result<void> remove_all_settings(DrsSession& s) {
    if (!s.can_delete()) return {};
    // Removing a setting that is not there fails harmlessly, so the statuses are not looked at;
    // the save decides the result.
    for (const auto& setting : kEsportsSet)
        (void)s.remove(setting.id);
    if (const auto rc = s.save(); rc != 0) return fail(fmt::format("NVAPI SaveSettings Restore rc={}", rc));
    return {};
}

// Settings that cannot be removed are collected instead of ending the restore, so the others are
// still put back. A failed write or removal returns before the save and leaves the driver's stored
// settings as they were.
Result<void> put_back_kept(DrsSession& s, const KeptSettings& kept) {
    std::vector<std::string> undeletable;
    for (const auto& setting : kEsportsSet) {
        const auto it = kept.find(setting.id);
        // A setting the backup does not mention is left as it stands.
        if (it == kept.end()) continue;
        if (it->second) {
            if (auto written = s.write(setting.id, *it->second); !written) return written;
            continue;
        }
        if (!s.can_delete()) {
            undeletable.push_back(id_text(setting.id));
            continue;
        }
        const auto rc = s.remove(setting.id);
        // Not found is the state wanted here, so it counts as success.
        if (rc != 0 && rc != kSettingNotFound)
            return fail(fmt::format("NVAPI DeleteProfileSetting {} rc={}", id_text(setting.id), rc));
    }
    // Saved before the undeletable ones are reported: what could be put back takes effect, and the
    // error then makes restore_session keep the backup.
    if (const auto rc = s.save(); rc != 0) return fail(fmt::format("NVAPI SaveSettings Restore rc={}", rc));
    if (!undeletable.empty())
        return fail(fmt::format("NVAPI DeleteProfileSetting fehlt: {} bleibt gesetzt.",
                                fmt::join(undeletable, ", ")));
    return {};
}

// A missing backup and a damaged one part ways here: the first leads to removing the settings, the
// second to an error with nothing changed, because the values before the apply are then unknown.
Result<void> restore_session(DrsSession& s) {
    const auto path = driver_backup_path(kNvidiaBackupFileName);
    if (!path) return fail(path.error());
    const auto file = read_driver_backup(*path);
    if (file.state == DriverBackupState::missing) return remove_all_settings(s);
    const auto kept = file.state == DriverBackupState::usable ? parse_kept(file.content) : std::nullopt;
    if (!kept) return fail(damaged_text());
    if (auto back = put_back_kept(s, *kept); !back) return back;
    // Only reached once everything is put back and saved. With the file gone, the next apply
    // records the settings afresh.
    return delete_driver_backup(*path);
}

} // namespace

void to_json(Json& j, const NvidiaDriverAudit& a) {
    j = Json{{"nvapi_available", a.nvapi_available},
             {"low_latency_ultra", a.low_latency_ultra},
             {"max_prerendered_one", a.max_prerendered_one},
             {"prefer_max_performance", a.prefer_max_performance},
             {"cuda_p2_disabled", a.cuda_p2_disabled},
             {"shader_cache_unlimited", a.shader_cache_unlimited},
             {"texture_high_perf", a.texture_high_perf},
             {"all_optimized", a.all_optimized},
             {"summary", a.summary},
             {"summary_en", a.summary_en}};
}

std::optional<NvapiDrs> load_nvapi_drs() {
    auto library = platform::nvapi_drs_open_library();
    if (!library) return std::nullopt;
    // Both are looked up before initialising, so that NVAPI is never initialised without a way to
    // unload it.
    if (!library->query(NvapiDrsFunction::initialize) || !library->query(NvapiDrsFunction::unload))
        return std::nullopt;
    if (library->initialize() != 0) return std::nullopt;
    // NVAPI is initialised by now, so a missing function has to unload it before giving up.
    for (const auto f : {NvapiDrsFunction::create_session, NvapiDrsFunction::destroy_session,
                         NvapiDrsFunction::load_settings, NvapiDrsFunction::save_settings,
                         NvapiDrsFunction::get_base_profile, NvapiDrsFunction::get_setting,
                         NvapiDrsFunction::set_setting})
        if (!library->query(f)) {
            (void)library->unload();
            return std::nullopt;
        }
    // Asked before the library is moved into the result, after which the pointer here is empty.
    const bool can_delete = library->query(NvapiDrsFunction::delete_profile_setting);
    return NvapiDrs{std::move(library), can_delete};
}

// Changes the setting in the session only; it lasts once save_settings has run.
Result<void> set_drs_dword_setting(NvapiDrsLibrary& nvapi, NvDrsSession session, NvDrsProfile profile,
                                   std::uint32_t id, std::uint32_t value) {
    auto setting = std::make_unique<platform::NvdrsSetting>();
    setting->setting_id = id;
    setting->setting_type = 0;
    setting->u32CurrentValue = value;
    if (const auto rc = nvapi.set_setting(session, profile, *setting); rc != 0)
        return fail(fmt::format("NVAPI SetSetting {} rc={}", id_text(id), rc));
    return {};
}

// On failure value stays 0, which is also a legitimate setting value, so callers must check status
// first.
DrsRead get_drs_dword_setting(NvapiDrsLibrary& nvapi, NvDrsSession session, NvDrsProfile profile,
                              std::uint32_t id) {
    auto setting = std::make_unique<platform::NvdrsSetting>();
    DrsRead r;
    r.status = nvapi.get_setting(session, profile, id, *setting);
    if (r.status == 0) r.value = setting->u32CurrentValue;
    return r;
}

NvidiaDriverAudit nvidia_driver_audit() {
    auto session = open_session();
    if (!session) return NvidiaDriverAudit{.summary = kNoDriverSummary};
    return audit_of(**session);
}

// The inner block closes the writing session before the audit opens its own, so the audit reports
// what was really saved. Inside it the order is fixed: without a complete backup nothing is
// written.
Result<NvidiaDriverAudit> apply_nvidia_esports_driver_impl() {
    if (auto rights = require_driver_rights(); !rights) return fail(rights.error());
    {
        auto session = open_session();
        if (!session) return fail(session.error());
        if (auto kept = keep_settings_before_apply(**session); !kept) return fail(kept.error());
        if (auto written = write_esports_set(**session); !written) return fail(written.error());
        if (const auto rc = (*session)->save(); rc != 0)
            return fail(fmt::format("NVAPI SaveSettings fehlgeschlagen (rc={}).", rc));
    }
    return nvidia_driver_audit();
}

// As in the apply, the session is closed before the audit reads the result.
Result<NvidiaDriverAudit> restore_nvidia_driver_defaults_impl() {
    if (auto rights = require_driver_rights(); !rights) return fail(rights.error());
    {
        auto session = open_session();
        if (!session) return fail(session.error());
        if (auto restored = restore_session(**session); !restored) return fail(restored.error());
    }
    return nvidia_driver_audit();
}

Result<void> restore_nvidia_driver_if_present() {
    auto restored = restore_nvidia_driver_defaults_impl();
    // The missing driver is recognised by its error text, so that text has to travel unchanged
    // from open_session to here.
    if (restored || restored.error() == kNoNvapiDriver) return {};
    return fail(restored.error());
}

} // namespace zz::display
