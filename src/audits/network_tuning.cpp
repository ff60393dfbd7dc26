/*
 * Switches four groups of machine-wide registry values on and off and remembers what they held
 * before. An item name is turned into a list of target values; switching on first stores the
 * former contents in a backup file, then writes the targets, while switching off writes the kept
 * contents back and fills gaps with defaults. The same record type describes a target, a former
 * value and a backup entry, so one writer serves changing, undoing and restoring. The hooks for
 * the backup folder, the adapter list and the backup before a change are shared state behind a
 * lock.
 */
#include "audits/network_tuning.hpp"

#include "core/text.hpp"
#include "optimizer/system_boost.hpp"
#include "platform/registry.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>

namespace zz::audits {
namespace {

using platform::RegRoot;

constexpr const char* kNeedsElevation = "Dafür braucht ZizirurIzudur Administratorrechte.";
constexpr const char* kThrottlingValue = "NetworkThrottlingIndex";
constexpr const char* kDownloadModeValue = "DODownloadMode";
constexpr std::array<std::pair<const char*, const char*>, 5> kAdapterProperties = {{
    {"*InterruptModeration", "0"},
    {"*RSS", "1"},
    {"*FlowControl", "0"},
    {"EEE", "0"},
    {"EEELinkAdvertisement", "0"},
}};

std::mutex& services_mutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to the shared hooks, so a caller must hold services_mutex for as long as
// it uses it.
NetworkTuningServices& services() {
    static NetworkTuningServices s;
    return s;
}
// Returns a copy, so the hooks are called after the lock is released; a slow hook holds up nobody,
// and one that sets new hooks does not deadlock.
NetworkTuningServices current_services() {
    std::lock_guard lock(services_mutex());
    return services();
}

// One value to write (or delete, for "absent"), in the form a TunedValue keeps.
struct Change {
    TunedValue target;
};

// Reads what a value holds now, as text or as a number by the caller's choice. A failure becomes a
// kind of its own: "absent" means that putting it back deletes the value, "unreadable" that its
// former content is unknown.
TunedValue read_value(const std::string& item, const std::string& key, const std::string& name,
                      bool text_value) {
    TunedValue v{item, key, name};
    if (text_value) {
        auto read = platform::reg_get_sz_whole(RegRoot::local_machine, key, name);
        if (read) {
            v.kind = "sz";
            v.text = text::utf16_to_utf8(*read);
        } else {
            v.kind = read.error() == platform::kRegNotFound ? "absent" : "unreadable";
        }
        return v;
    }
    auto read = platform::reg_get_dword_value(RegRoot::local_machine, key, name);
    if (read) {
        v.kind = "dword";
        v.dword = *read;
    } else {
        v.kind = read.error() == platform::kRegNotFound ? "absent" : "unreadable";
    }
    return v;
}

// Brings one value into the recorded form, creating the key if a "sz" or "dword" needs it. It
// takes new targets and former values alike, which is why "absent" and "unreadable" are accepted
// here too.
Result<void> write_value(const TunedValue& v) {
    if (v.kind == "unreadable") return {}; // nothing known to put back
    if (v.kind == "absent") {
        // A missing key holds no value: it is not created just to delete one.
        if (!platform::reg_open_key_read(RegRoot::local_machine, v.key, platform::RegView::default_view))
            return {};
        auto key = platform::reg_create_key(RegRoot::local_machine, v.key, platform::kKeySetValue);
        if (!key) return fail("Kein Schreibzugriff auf HKLM\\" + v.key + " (Admin nötig).");
        const auto rc = platform::reg_delete_value(*key, v.name);
        // A value that is already gone counts as deleted, so restoring "absent" twice succeeds
        // both times.
        if (rc != 0 && rc != platform::kRegNotFound)
            return fail("Wert " + v.name + " konnte nicht gelöscht werden.");
        return {};
    }
    auto key = platform::reg_create_key(RegRoot::local_machine, v.key, platform::kKeySetValue);
    if (!key) return fail("Kein Schreibzugriff auf HKLM\\" + v.key + " (Admin nötig).");
    if (v.kind == "sz") {
        if (platform::reg_write_sz(*key, v.name, v.text) != 0)
            return fail("String " + v.name + " konnte nicht geschrieben werden.");
        return {};
    }
    if (platform::reg_write_dword(*key, v.name, v.dword) != 0)
        return fail("Wert " + v.name + " konnte nicht geschrieben werden.");
    return {};
}

// Identity is key and name without regard to ASCII case, as the registry treats them; item, kind
// and data play no part. Otherwise one value spelled in two ways could be kept or written twice.
bool same_value(const TunedValue& a, const TunedValue& b) {
    return text::iequals_ascii(a.key, b.key) && text::iequals_ascii(a.name, b.name);
}

TunedValue dword_target(std::string_view item, std::string key, std::string name, std::uint32_t data) {
    TunedValue v{std::string(item), std::move(key), std::move(name), "dword", data, {}};
    return v;
}
TunedValue absent_target(std::string_view item, std::string key, std::string name) {
    return TunedValue{std::string(item), std::move(key), std::move(name), "absent", 0, {}};
}

// Without a hook the list is empty, so "nic" then has no targets and switching it on changes
// nothing.
std::vector<std::string> adapters() {
    const auto s = current_services();
    return s.network_adapters ? s.network_adapters() : std::vector<std::string>{};
}

// The values an item writes when switched on.
std::optional<std::vector<TunedValue>> on_targets(std::string_view item) {
    std::vector<TunedValue> out;
    if (item == "nagle") {
        // Each interface key gives two targets, so three interfaces make six. No interfaces gives
        // an empty list, which is still a known item, unlike the none returned for an unknown
        // name.
        for (const auto& key : optimizer::tcpip_interfaces_with_ip()) {
            out.push_back(dword_target(item, key, "TCPNoDelay", 1));
            out.push_back(dword_target(item, key, "TcpAckFrequency", 1));
        }
    } else if (item == "throttling") {
        out.push_back(dword_target(item, optimizer::kMultimediaProfileKey, kThrottlingValue, kThrottlingOff));
    } else if (item == "update_sharing") {
        out.push_back(dword_target(item, kDeliveryOptimizationKey, kDownloadModeValue, 0));
    } else if (item == "nic") {
        // These properties are written as text even where they look like numbers, and the kind
        // "sz" also makes the former value be read as text. Two adapters give ten targets.
        for (const auto& key : adapters())
            for (const auto& [name, data] : kAdapterProperties)
                out.push_back(TunedValue{std::string(item), key, name, "sz", 0, data});
    } else {
        return std::nullopt;
    }
    return out;
}

// What switching off writes for a value the tuning never changed (or could not
// read before): Windows' own state.
std::optional<TunedValue> windows_default(const TunedValue& on) {
    if (on.item == "throttling") return dword_target(on.item, on.key, on.name, kThrottlingWindowsDefault);
    // There is no common default for adapter properties, so one without a readable kept value is
    // left as it stands.
    if (on.item == "nic") return std::nullopt;
    // The remaining items go back to their default by removing the value.
    return absent_target(on.item, on.key, on.name);
}

// The kept values, read afresh for every call; a damaged file is set aside once.
struct Kept {
    std::filesystem::path path;
    std::vector<TunedValue> values;
};

Result<Kept> load_kept() {
    auto path = tuning_backup_path();
    if (!path) return fail(std::move(path.error()));
    Kept kept{*path, {}};
    auto bytes = files::read_file(*path);
    if (!bytes) return kept;
    if (auto values = parse_tuning_backup(*bytes)) {
        kept.values = std::move(*values);
        return kept;
    }
    auto aside = *path;
    aside += ".broken";
    // The damaged text must be stored aside before going on, because the next save replaces the
    // file. If that fails the call ends here and the original stays in place.
    if (auto moved = files::write_file_atomic(aside, *bytes); !moved)
        return fail(
            "Die Sicherung der Netzwerk-Einstellungen ist beschädigt und lässt sich nicht beiseitelegen: " +
            moved.error());
    // Reached with the damaged copy set aside; the caller goes on with an empty list.
    return kept;
}

Result<void> save_kept(const Kept& kept) {
    auto saved = files::write_file_atomic(kept.path, json::dump_pretty(Json{{"values", kept.values}}));
    if (!saved)
        return fail("Die Sicherung der Netzwerk-Einstellungen konnte nicht geschrieben werden: " +
                    saved.error());
    return {};
}

// Writes the targets in order. A failing write ends the call, and every value it
// changed gets back what it held before.
Result<void> apply_all(const std::vector<TunedValue>& targets) {
    std::vector<TunedValue> before;
    for (const auto& t : targets) {
        // The old content has to be read before the write, in the type the target uses, or there
        // would be nothing to go back to.
        auto was = read_value(t.item, t.key, t.name, t.kind == "sz");
        if (auto written = write_value(t); !written) {
            // Undoing runs backwards over the values already written: if the third target fails,
            // the second is put back and then the first. A failed undo is only logged, so the
            // others still get their turn, and the caller receives the original error.
            for (auto it = before.rbegin(); it != before.rend(); ++it)
                if (auto undone = write_value(*it); !undone)
                    std::fprintf(stderr, "network tuning: %s not put back: %s\n", it->name.c_str(),
                                 undone.error().c_str());
            return written;
        }
        // Recorded only after a successful write, so the failing target itself is not part of the
        // undo.
        before.push_back(std::move(was));
    }
    return {};
}

Result<void> switch_on(std::string_view item, std::vector<TunedValue> targets) {
    auto kept = load_kept();
    if (!kept) return fail(std::move(kept.error()));
    // The first change of a value keeps what it held; later ones keep that.
    std::size_t added = 0;
    for (const auto& t : targets) {
        // A value already kept is skipped, because by now it may hold the tuned data. If
        // TCPNoDelay was absent at first, a second switching on finds 1 but the backup still says
        // "absent".
        if (std::ranges::any_of(kept->values, [&](const TunedValue& k) { return same_value(k, t); }))
            continue;
        kept->values.push_back(read_value(std::string(item), t.key, t.name, t.kind == "sz"));
        ++added;
    }
    // The backup goes to disk before the first registry write, so the former values survive if the
    // process ends halfway. If it cannot be saved, nothing is changed.
    if (added > 0)
        if (auto saved = save_kept(*kept); !saved) return saved;
    if (auto applied = apply_all(targets); !applied) {
        // Everything is as it was: what this call kept goes again.
        kept->values.resize(kept->values.size() - added);
        if (added > 0) (void)save_kept(*kept);
        return applied;
    }
    return {};
}

// Collects what to restore from two sources and writes it in one go. The kept entries come first
// and also cover keys that the current target list no longer names, such as an interface that has
// since lost its address.
Result<void> switch_off(std::string_view item, const std::vector<TunedValue>& on) {
    auto kept = load_kept();
    if (!kept) return fail(std::move(kept.error()));
    std::vector<TunedValue> targets;
    auto add = [&](const TunedValue& t) {
        // The first target for a value wins, so a default added later cannot replace kept content.
        // A kept TcpAckFrequency of 2 is written back as 2, although the default for it would be
        // deletion.
        if (std::ranges::none_of(targets, [&](const TunedValue& x) { return same_value(x, t); }))
            targets.push_back(t);
    };
    for (const auto& k : kept->values) {
        if (k.item != item) continue;
        if (k.kind != "unreadable")
            add(k);
        else if (auto d = windows_default(k))
            add(*d);
    }
    for (const auto& t : on)
        if (auto d = windows_default(t)) add(*d);
    // On failure the kept entries stay in the file, so switching off can be tried again with the
    // same former values.
    if (auto applied = apply_all(targets); !applied) return applied;
    std::erase_if(kept->values, [&](const TunedValue& k) { return k.item == item; });
    // The registry is already restored at this point, so a failed save is logged and the call
    // still succeeds.
    if (auto saved = save_kept(*kept); !saved) std::fprintf(stderr, "%s\n", saved.error().c_str());
    return {};
}

} // namespace

void to_json(Json& j, const NetworkTuningStatus& s) {
    j = Json{{"nagle_off", s.nagle_off},
             {"throttling_off", s.throttling_off},
             {"update_sharing_off", s.update_sharing_off},
             {"is_admin", s.is_admin}};
}

void to_json(Json& j, const TunedValue& v) {
    j = Json{{"item", v.item}, {"key", v.key}, {"name", v.name}, {"kind", v.kind}};
    // Only the data that belongs to the kind is written; "absent" and "unreadable" carry none. The
    // parser relies on the same pairing.
    if (v.kind == "dword") j["dword"] = v.dword;
    if (v.kind == "sz") j["text"] = v.text;
}

// Accepts the backup as a whole or not at all: one bad entry fails the call, so a partly read list
// never passes for the full set of former values.
Result<std::vector<TunedValue>> parse_tuning_backup(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(std::move(parsed.error()));
    if (!parsed->is_object() || !parsed->contains("values") || !(*parsed)["values"].is_array())
        return fail(std::string("no list of values"));
    std::vector<TunedValue> out;
    for (const auto& item : (*parsed)["values"]) {
        TunedValue v;
        try {
            v.item = item.at("item").get<std::string>();
            v.key = item.at("key").get<std::string>();
            v.name = item.at("name").get<std::string>();
            v.kind = item.at("kind").get<std::string>();
            if (v.kind == "dword") {
                const auto& d = item.at("dword");
                // Checked before narrowing to 32 bits: 4294967295 passes, while 4294967296, -1 and
                // 1.5 are refused instead of being cut down to another number.
                if (!d.is_number_unsigned() || d.get<std::uint64_t>() > 0xFFFFFFFFu)
                    return fail(std::string("dword out of range"));
                v.dword = d.get<std::uint32_t>();
            } else if (v.kind == "sz")
                v.text = item.at("text").get<std::string>();
            else if (v.kind != "absent" && v.kind != "unreadable")
                return fail("unknown kind " + v.kind);
        } catch (const std::exception& e) {
            // A missing field or one of the wrong type throws inside the JSON library; it is
            // turned into an ordinary failure here, so callers need no handler for it.
            return fail(std::string(e.what()));
        }
        out.push_back(std::move(v));
    }
    return out;
}

Result<std::filesystem::path> tuning_backup_path() {
    const auto s = current_services();
    // A folder hook takes precedence over the program's own state folder. Without a folder the
    // call fails, and since the kept values are loaded first, neither direction of switching then
    // touches the registry.
    auto dir = s.backup_dir ? s.backup_dir() : shell::state_dir();
    if (!dir) return fail(std::string("Kein Ordner für die Sicherung der Netzwerk-Einstellungen verfügbar."));
    return *dir / kTuningBackupFileName;
}

// Replaces all hooks at once. A call that has already taken its copy finishes with the old ones.
void set_network_tuning_services(NetworkTuningServices s) {
    std::lock_guard lock(services_mutex());
    services() = std::move(s);
}

NetworkTuningStatus get_network_tuning_status() {
    NetworkTuningStatus s;
    const auto interfaces = optimizer::tcpip_interfaces_with_ip();
    // The check for an empty list is needed because all_of is true for no elements, which would
    // report the tuning as on for a machine without interfaces. Both values must be 1 on every
    // interface; a single one that differs makes the answer false.
    s.nagle_off = !interfaces.empty() && std::ranges::all_of(interfaces, [](const std::string& key) {
        return optimizer::reg_get_dword(key, "TCPNoDelay") == 1u &&
               optimizer::reg_get_dword(key, "TcpAckFrequency") == 1u;
    });
    s.throttling_off =
        optimizer::reg_get_dword(optimizer::kMultimediaProfileKey, kThrottlingValue) == kThrottlingOff;
    s.update_sharing_off = optimizer::reg_get_dword(kDeliveryOptimizationKey, kDownloadModeValue) == 0u;
    s.is_admin = shell::is_elevated();
    return s;
}

// Entry point for one item in either direction. Rights are checked before anything else, so a call
// without them runs no hook and leaves both the backup file and the registry alone.
Result<NetworkTuningStatus> set_network_tuning_task(std::string_view item, bool on) {
    if (!shell::is_elevated()) return fail(std::string(kNeedsElevation));
    // Runs before the targets are built and written, so that this backup sees the settings from
    // before the change; switching off does not ask for it.
    if (on)
        if (const auto s = current_services(); s.ensure_windows_backup) s.ensure_windows_backup();
    auto targets = on_targets(item);
    if (!targets) return fail("Unbekannte Einstellung: " + std::string(item));
    // The same target list serves both directions: switching on writes it, switching off uses it
    // to know which values need a default.
    auto done = on ? switch_on(item, std::move(*targets)) : switch_off(item, *targets);
    if (!done) return fail(std::move(done.error()));
    // The answer is read from the registry again, not derived from the request, so it shows what
    // is in force for all items.
    return get_network_tuning_status();
}

} // namespace zz::audits
