/*
 * Keeps a journal of the changes made to other processes and to the power plan, so that they can
 * be put back after a run that did not end cleanly. A record operation changes the journal in
 * memory under the manager's mutex and writes it to the file before it returns; its forget
 * counterpart takes the entry out again. A child process is started with the journal's path and
 * this process's pid, and the heartbeat check replaces it when it has gone. At start an unclean
 * journal from the previous run is replayed first, and what stays in it moves into the new one.
 * The shutdown mark decides whether the next start replays anything.
 */
#include "optimizer/watchdog.hpp"

#include "core/strict_read.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "optimizer/watchdog_replay.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zz::json {

// The key list and the reads below name the same five fields, and to_json_value writes the same
// keys. A new field has to be added in all three places, or a saved journal no longer reads back
// as it was.
template <> struct Read<optimizer::SavedAffinityEntry> {
    static Result<optimizer::SavedAffinityEntry> from(const Json& v) {
        optimizer::SavedAffinityEntry e;
        RecordReader r(v, "SavedAffinityEntry",
                       {"pid", "process_name", "original_mask", "applied_mask", "role"});
        r.required(e.pid)
            .required(e.process_name)
            .required(e.original_mask)
            .required(e.applied_mask)
            .required(e.role);
        return r.finish(std::move(e));
    }
    static std::string name() { return "SavedAffinityEntry"; }
};

template <> struct Read<optimizer::JournalProcess> {
    static Result<optimizer::JournalProcess> from(const Json& v) {
        optimizer::JournalProcess e;
        RecordReader r(v, "JournalProcess", {"pid", "image_name", "start_time"});
        r.required(e.pid).required(e.image_name).required(e.start_time);
        return r.finish(std::move(e));
    }
    static std::string name() { return "JournalProcess"; }
};

// message_en is the one optional field, which matches the writer: it leaves the key out when there
// is no English text.
template <> struct Read<optimizer::WatchdogEvent> {
    static Result<optimizer::WatchdogEvent> from(const Json& v) {
        optimizer::WatchdogEvent e;
        RecordReader r(v, "WatchdogEvent", {"timestamp_iso", "level", "message", "message_en"});
        r.required(e.timestamp_iso).required(e.level).required(e.message).optional(e.message_en);
        return r.finish(std::move(e));
    }
    static std::string name() { return "WatchdogEvent"; }
};

// process_identities has to stay optional, because serialize_rollback_journal leaves the key out
// when the list is empty. Making it required would turn such a journal into a load error, and the
// next start would then treat it as if there were none.
template <> struct Read<optimizer::RollbackJournal> {
    static Result<optimizer::RollbackJournal> from(const Json& v) {
        optimizer::RollbackJournal j;
        RecordReader r(v, "RollbackJournal",
                       {"parent_pid", "started_at_iso", "last_heartbeat_iso", "clean_shutdown",
                        "suspended_pids", "modified_affinities", "modified_priorities",
                        "timer_resolution_modified", "original_power_plan_guid", "events",
                        "process_identities"});
        r.required(j.parent_pid)
            .required(j.started_at_iso)
            .required(j.last_heartbeat_iso)
            .required(j.clean_shutdown)
            .required(j.suspended_pids)
            .required(j.modified_affinities)
            .optional(j.modified_priorities)
            .required(j.timer_resolution_modified)
            .optional(j.original_power_plan_guid)
            .required(j.events)
            .optional(j.process_identities);
        return r.finish(std::move(j));
    }
    static std::string name() { return "RollbackJournal"; }
};

} // namespace zz::json

namespace zz::optimizer {
namespace {

// The braces fill the fields by position. All four are strings, so a swapped pair would still
// compile and only show up in the journal.
WatchdogEvent make_event(std::string timestamp, std::string level, std::string message,
                         std::string message_en) {
    return {std::move(timestamp), std::move(level), std::move(message), std::move(message_en)};
}

// Decides whether an unclean journal is worth a replay. The timer flag does not count, so a
// journal with nothing but that flag set gets the recovery note but no replay.
bool lists_changes(const RollbackJournal& j) {
    return !j.suspended_pids.empty() || !j.modified_affinities.empty() || !j.modified_priorities.empty() ||
           j.original_power_plan_guid.has_value();
}

// Turns the counts of a replay into one event in both languages. One kept change is enough to
// raise the level: 3 resumed and 0 kept gives RECOVERY, 3 resumed and 1 kept gives WARN with an
// extra sentence in each text.
WatchdogEvent catch_up_event(std::uint32_t previous_pid, const ReplayOutcome& o) {
    auto de = fmt::format("Beim Start nachgeholt (PID {}): {} Prozesse aufgetaut, {} CPU-Affinitäten, {} "
                          "Prioritäten, Energieplan ({}) wiederhergestellt.",
                          previous_pid, o.resumed, o.affinities_restored, o.priorities_restored,
                          o.power_plan_restored ? "OK" : "Standard");
    auto en = fmt::format("Caught up at start for process {}: resumed {} processes, restored {} CPU affinities "
                          "and {} priorities. Power plan restored: {}.",
                          previous_pid, o.resumed, o.affinities_restored, o.priorities_restored,
                          o.power_plan_restored ? "yes" : "no");
    if (o.kept > 0) {
        de += fmt::format(" {} Änderung(en) ließen sich nicht zurücknehmen.", o.kept);
        en += fmt::format(" {} change(s) could not be undone.", o.kept);
    }
    return make_event(timefmt::now_rfc3339_precise(), o.kept > 0 ? "WARN" : "RECOVERY", std::move(de),
                      std::move(en));
}

} // namespace

Json to_json_value(const SavedAffinityEntry& e) {
    return Json{{"pid", e.pid},
                {"process_name", e.process_name},
                {"original_mask", e.original_mask},
                {"applied_mask", e.applied_mask},
                {"role", e.role}};
}

Json to_json_value(const JournalProcess& p) {
    return Json{{"pid", p.pid}, {"image_name", p.image_name}, {"start_time", p.start_time}};
}

Json to_json_value(const WatchdogEvent& e) {
    Json j{{"timestamp_iso", e.timestamp_iso}, {"level", e.level}, {"message", e.message}};
    if (e.message_en) j["message_en"] = *e.message_en;
    return j;
}

namespace {
// Starts from an explicit array, so an empty list is written as [] and not as null. The element's
// to_json_value overload is picked by its type.
template <class T> Json array_of(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items)
        out.push_back(to_json_value(item));
    return out;
}
} // namespace

// Priorities are written as bare pairs without keys: pid 4120 with original class 32 becomes
// [4120,32]. The process identities are not part of this value; serialize_rollback_journal adds
// them, so text meant for the file has to come from there.
Json to_json_value(const RollbackJournal& j) {
    Json priorities = Json::array();
    for (const auto& [pid, cls] : j.modified_priorities)
        priorities.push_back(Json::array({pid, cls}));
    return Json{
        {"parent_pid", j.parent_pid},
        {"started_at_iso", j.started_at_iso},
        {"last_heartbeat_iso", j.last_heartbeat_iso},
        {"clean_shutdown", j.clean_shutdown},
        {"suspended_pids", j.suspended_pids},
        {"modified_affinities", array_of(j.modified_affinities)},
        {"modified_priorities", std::move(priorities)},
        {"timer_resolution_modified", j.timer_resolution_modified},
        {"original_power_plan_guid", j.original_power_plan_guid ? Json(*j.original_power_plan_guid) : Json()},
        {"events", array_of(j.events)}};
}

std::string serialize_rollback_journal(const RollbackJournal& journal) {
    auto j = to_json_value(journal);
    // Only journals that know their processes carry the key, so a journal without
    // any reads the same in older versions.
    if (!journal.process_identities.empty()) j["process_identities"] = array_of(journal.process_identities);
    return json::dump_pretty(j);
}

// Without a state directory there is no path, and then nothing is loaded, saved or handed to a
// child process.
std::optional<std::filesystem::path>
rollback_journal_path(const std::optional<std::filesystem::path>& state_dir) {
    if (!state_dir) return std::nullopt;
    return *state_dir / kRollbackJournalFile;
}

// Malformed JSON and a record of the wrong shape both come back as an error.
// start_watchdog_manager handles either like a missing file and begins with a fresh journal.
Result<RollbackJournal> load_rollback_journal(std::string_view bytes) {
    // The journal never carries a byte-order mark.
    auto parsed = json::parse_store(bytes);
    if (!parsed) return fail(parsed.error());
    return json::Read<RollbackJournal>::from(*parsed);
}

// A missing path counts as success, so the record operations keep working in memory alone. Callers
// can't tell from the result whether a file exists.
Result<void> save_rollback_journal(const std::optional<std::filesystem::path>& path,
                                   const RollbackJournal& journal) {
    if (!path) return {};
    return files::write_file_atomic(*path, serialize_rollback_journal(journal));
}

// Guards against a pid that the system has given to another process since the record was made.
// Example: pid 4120 was recorded with start time 100; if the live process with that pid has start
// time 250, the answer is false and the entry does not belong to it.
bool journal_process_matches(const RollbackJournal& journal, std::uint32_t pid,
                             const std::optional<platform::ProcessIdentity>& live) {
    const auto it = std::ranges::find(journal.process_identities, pid, &JournalProcess::pid);
    // No recorded identity means there is nothing to compare, so the pid alone is accepted. This
    // is what lets journals without identities still be replayed.
    if (it == journal.process_identities.end()) return true;
    // A process that could not be looked up counts as a different one once an identity is on
    // record.
    if (!live || live->start_time != it->start_time) return false;
    // A name that could not be read on either side leaves the creation time to decide.
    if (live->image_name.empty() || it->image_name.empty()) return true;
    // Windows file names ignore case, so "Game.exe" and "game.exe" are the same image. Only ASCII
    // letters are folded.
    return text::ascii_lower(live->image_name) == text::ascii_lower(it->image_name);
}

// Looks up the live process itself and leaves the decision to journal_process_matches. The first
// test gives the same answer that function would give for an unrecorded pid, but saves the system
// query.
bool journal_process_is_same(const RollbackJournal& journal, std::uint32_t pid) {
    if (std::ranges::find(journal.process_identities, pid, &JournalProcess::pid) ==
        journal.process_identities.end())
        return true;
    return journal_process_matches(journal, pid, platform::process_identity(pid));
}

// Drops the oldest events from the front, since new ones are appended at the back. Three events
// over the limit means the first three go. The size test is needed: with fewer events than the
// limit, the iterator would be moved to before the beginning.
void trim_watchdog_events(std::vector<WatchdogEvent>& events) {
    if (events.size() > kMaxWatchdogEvents)
        events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kMaxWatchdogEvents));
}

// These switches are the contract with the process started in watchdog mode, so both sides have to
// change together. The path travels as UTF-8.
std::vector<std::string> watchdog_arguments(std::uint32_t parent_pid,
                                            const std::filesystem::path& journal_path) {
    return {"--watchdog", "--parent-pid", std::to_string(parent_pid), "--state-file",
            text::path_utf8(journal_path)};
}

// A missing journal path, an empty executable path and a failed start all end in nullopt. The
// reason for a failed start is not passed on; callers only learn that there is no child.
std::optional<platform::ProcessHandle>
spawn_watchdog_from(const std::filesystem::path& executable, std::uint32_t parent_pid,
                    const std::optional<std::filesystem::path>& journal_path) {
    if (!journal_path || executable.empty()) return std::nullopt;
    auto child =
        platform::start_process_without_window(executable, watchdog_arguments(parent_pid, *journal_path));
    if (!child) return std::nullopt;
    return std::move(*child);
}

std::optional<platform::ProcessHandle>
spawn_watchdog(std::uint32_t parent_pid, const std::optional<std::filesystem::path>& journal_path) {
    if (!journal_path) return std::nullopt;
    // The watchdog is this same program started again; the --watchdog argument is what sets the
    // child's role.
    return spawn_watchdog_from(text::path_from_utf8(platform::current_executable_path()), parent_pid,
                               journal_path);
}

Json to_json_value(const WatchdogStatus& s) {
    return Json{{"armed", s.armed},
                {"watchdog_pid", s.watchdog_pid ? Json(*s.watchdog_pid) : Json()},
                {"parent_pid", s.parent_pid},
                {"state_file_path", s.state_file_path},
                {"last_heartbeat_iso", s.last_heartbeat_iso},
                {"pending_rollback_entries", s.pending_rollback_entries},
                {"last_recovery_note", s.last_recovery_note ? Json(*s.last_recovery_note) : Json()},
                {"events", array_of(s.events)}};
}

WatchdogManager::WatchdogManager(RollbackJournal journal, std::optional<std::filesystem::path> path,
                                 std::optional<std::string> last_recovery_note,
                                 std::optional<platform::ProcessHandle> child, std::uint32_t own_pid,
                                 WatchdogSpawner spawner)
    : journal_(std::move(journal)), path_(std::move(path)),
      last_recovery_note_(std::move(last_recovery_note)), child_(std::move(child)), own_pid_(own_pid),
      spawner_(std::move(spawner)) {}

// Builds a copy under the lock, so the caller holds nothing that later changes could touch. It
// takes the mutex itself and must not be called with it held.
WatchdogStatus WatchdogManager::status() const {
    std::lock_guard lock(mutex_);
    WatchdogStatus s;
    // Armed means that a child handle is held. Whether that process still runs is not asked here;
    // verify_watchdog_heartbeat does that.
    s.armed = child_.has_value();
    if (child_) s.watchdog_pid = child_->pid();
    s.parent_pid = own_pid_;
    s.state_file_path = path_ ? text::path_utf8(*path_) : std::string();
    s.last_heartbeat_iso = journal_.last_heartbeat_iso;
    s.pending_rollback_entries = journal_.suspended_pids.size() + journal_.modified_affinities.size() +
                                 (journal_.timer_resolution_modified ? 1u : 0u);
    s.last_recovery_note = last_recovery_note_;
    s.events = journal_.events;
    return s;
}

RollbackJournal WatchdogManager::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

// The caller must hold the mutex. It is not taken here because the operations change the journal
// and write it under one lock, so no other change can slip in between.
Result<void> WatchdogManager::write_locked() const {
    return save_rollback_journal(path_, journal_);
}

// Call with the mutex held. Without an identity nothing is stored, and journal_process_matches
// will later accept whatever process has the pid.
void WatchdogManager::remember_identity_locked(std::uint32_t pid,
                                               const std::optional<platform::ProcessIdentity>& identity) {
    if (!identity) return;
    auto& ids = journal_.process_identities;
    // The first identity of a pid stays, like its first record.
    if (std::ranges::find(ids, pid, &JournalProcess::pid) != ids.end()) return;
    ids.push_back({pid, identity->image_name, identity->start_time});
}

// Call with the mutex held and after the entry itself is gone. An identity is shared by the
// suspend, affinity and priority records of its pid and goes only with the last of them. If pid
// 4120 is both suspended and pinned, resuming it keeps the identity until the affinity is
// forgotten too.
void WatchdogManager::prune_identity_locked(std::uint32_t pid) {
    const auto& j = journal_;
    if (std::ranges::find(j.suspended_pids, pid) != j.suspended_pids.end()) return;
    if (std::ranges::find(j.modified_affinities, pid, &SavedAffinityEntry::pid) != j.modified_affinities.end())
        return;
    if (std::ranges::any_of(j.modified_priorities, [&](const auto& p) { return p.first == pid; })) return;
    std::erase_if(journal_.process_identities, [&](const JournalProcess& p) { return p.pid == pid; });
}

namespace {
// Runs a change of the journal under the manager's lock and writes the file; when
// the write fails the journal in memory goes back to what it was, so memory and file
// agree on what may be changed.
template <class F> Result<void> record_or_take_back(std::mutex& mutex, RollbackJournal& journal, F&& change,
                                                    const std::function<Result<void>()>& write) {
    std::lock_guard lock(mutex);
    // The whole journal is copied, so taking back also undoes the identity, the heartbeat and any
    // event or trimming that the change brought with it.
    RollbackJournal before = journal;
    // False means there was nothing to record, which is a success without a write. A change that
    // returns false must leave the journal untouched, because the copy is not put back on this
    // path.
    if (!change()) return {};
    auto written = write();
    if (!written) {
        journal = std::move(before);
        return fail(fmt::format("Das Rollback-Journal konnte nicht geschrieben werden: {}", written.error()));
    }
    return {};
}

// Gives the forget operations the same error text as record_or_take_back, but without taking
// anything back. After a failed write the entry is gone from memory while the file may still list
// it, until a later write succeeds.
Result<void> written_or_error(Result<void> written) {
    if (!written)
        return fail(fmt::format("Das Rollback-Journal konnte nicht geschrieben werden: {}", written.error()));
    return {};
}
} // namespace

// Registering a pid twice is harmless: the second call succeeds and writes nothing. After an error
// the pid is in neither the list nor the events, so the caller should not go on to suspend it.
Result<void> watchdog_register_suspend(WatchdogManager& m, std::uint32_t pid,
                                       std::optional<platform::ProcessIdentity> identity) {
    return record_or_take_back(
        m.mutex_, m.journal_,
        [&] {
            auto& j = m.journal_;
            if (std::ranges::find(j.suspended_pids, pid) != j.suspended_pids.end()) return false;
            j.suspended_pids.push_back(pid);
            m.remember_identity_locked(pid, identity);
            j.last_heartbeat_iso = timefmt::now_rfc3339_precise();
            j.events.push_back(make_event(timefmt::now_rfc3339_precise(), "INFO",
                                          fmt::format("Suspend-Rollback registriert für PID {}.", pid),
                                          fmt::format("Process {} is marked to resume during recovery.", pid)));
            trim_watchdog_events(j.events);
            return true;
        },
        [&] { return m.write_locked(); });
}

// Writes and renews the heartbeat even when the pid was not listed, unlike the forget operations
// for affinity and priority.
Result<void> watchdog_unregister_pid(WatchdogManager& m, std::uint32_t pid) {
    std::lock_guard lock(m.mutex_);
    std::erase(m.journal_.suspended_pids, pid);
    m.prune_identity_locked(pid);
    m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
    return written_or_error(m.write_locked());
}

// Only the first record of a pid is kept, because only that one holds the mask from before any
// change. Say a process goes from 0xFF to 0x0F and then to 0x03: the second call would bring 0x0F
// as its original mask, and accepting it would lose 0xFF.
Result<void> watchdog_record_affinity(WatchdogManager& m, SavedAffinityEntry entry,
                                      std::optional<platform::ProcessIdentity> identity) {
    return record_or_take_back(
        m.mutex_, m.journal_,
        [&] {
            auto& list = m.journal_.modified_affinities;
            if (std::ranges::any_of(list, [&](const SavedAffinityEntry& e) { return e.pid == entry.pid; }))
                return false;
            // Has to come before the push, which moves the entry away.
            m.remember_identity_locked(entry.pid, identity);
            list.push_back(std::move(entry));
            m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
            return true;
        },
        [&] { return m.write_locked(); });
}

// Works like the affinity record: the first class stored for a pid stays, since a later call may
// bring a class that was itself already changed.
Result<void> watchdog_record_priority(WatchdogManager& m, std::uint32_t pid, std::uint32_t original_class,
                                      std::optional<platform::ProcessIdentity> identity) {
    return record_or_take_back(
        m.mutex_, m.journal_,
        [&] {
            auto& list = m.journal_.modified_priorities;
            if (std::ranges::any_of(list, [&](const auto& p) { return p.first == pid; })) return false;
            m.remember_identity_locked(pid, identity);
            list.emplace_back(pid, original_class);
            m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
            return true;
        },
        [&] { return m.write_locked(); });
}

// A pid without a record returns at once, with no write and no new heartbeat.
Result<void> watchdog_forget_affinity(WatchdogManager& m, std::uint32_t pid) {
    std::lock_guard lock(m.mutex_);
    if (std::erase_if(m.journal_.modified_affinities, [&](const SavedAffinityEntry& e) { return e.pid == pid; }) ==
        0)
        return {};
    m.prune_identity_locked(pid);
    m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
    return written_or_error(m.write_locked());
}

Result<void> watchdog_forget_priority(WatchdogManager& m, std::uint32_t pid) {
    std::lock_guard lock(m.mutex_);
    if (std::erase_if(m.journal_.modified_priorities, [&](const auto& p) { return p.first == pid; }) == 0)
        return {};
    m.prune_identity_locked(pid);
    m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
    return written_or_error(m.write_locked());
}

// The two directions treat a failed write differently. Setting the flag is taken back, so the
// caller sees an error and an unchanged journal; clearing it stays cleared in memory and only
// reports the error.
Result<void> watchdog_record_timer(WatchdogManager& m, bool modified) {
    if (modified)
        return record_or_take_back(
            m.mutex_, m.journal_,
            [&] {
                m.journal_.timer_resolution_modified = true;
                m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
                return true;
            },
            [&] { return m.write_locked(); });
    // The lock is taken only here because record_or_take_back above locks the same mutex itself,
    // and a std::mutex must not be locked twice by one thread.
    std::lock_guard lock(m.mutex_);
    m.journal_.timer_resolution_modified = false;
    m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
    return written_or_error(m.write_locked());
}

Result<void> watchdog_record_power_plan(WatchdogManager& m, const std::string& original_guid) {
    return record_or_take_back(
        m.mutex_, m.journal_,
        [&] {
            // The first plan stays: it is the one from before the turbo.
            if (m.journal_.original_power_plan_guid) return false;
            m.journal_.original_power_plan_guid = original_guid;
            m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
            return true;
        },
        [&] { return m.write_locked(); });
}

Result<void> watchdog_forget_power_plan(WatchdogManager& m) {
    std::lock_guard lock(m.mutex_);
    if (!m.journal_.original_power_plan_guid) return {};
    m.journal_.original_power_plan_guid.reset();
    m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
    return written_or_error(m.write_locked());
}

// The event stays in memory even when the write fails, and the heartbeat time is left as it was.
Result<void> watchdog_add_event(WatchdogManager& m, WatchdogEvent event) {
    std::lock_guard lock(m.mutex_);
    m.journal_.events.push_back(std::move(event));
    trim_watchdog_events(m.journal_.events);
    return written_or_error(m.write_locked());
}

// The callback runs with the mutex held, so it must not call any other operation on this manager.
// It may change any field, and a failed write undoes all of it. Identities are not pruned here; a
// callback that removes entries has to see to that itself.
Result<void> watchdog_update_journal(WatchdogManager& m, const std::function<void(RollbackJournal&)>& change) {
    return record_or_take_back(
        m.mutex_, m.journal_,
        [&] {
            change(m.journal_);
            m.journal_.last_heartbeat_iso = timefmt::now_rfc3339_precise();
            return true;
        },
        [&] { return m.write_locked(); });
}

// Gives one text for each kind of change, not for each entry: three suspended pids and a power
// plan make two parts. An empty result is what lets the shutdown be marked clean.
std::vector<std::string> journal_leftovers(const RollbackJournal& j) {
    std::vector<std::string> out;
    if (!j.suspended_pids.empty()) out.push_back(fmt::format("{} eingefrorene Prozesse", j.suspended_pids.size()));
    if (!j.modified_affinities.empty())
        out.push_back(fmt::format("{} CPU-Affinitäten", j.modified_affinities.size()));
    if (!j.modified_priorities.empty())
        out.push_back(fmt::format("{} Prozess-Prioritäten", j.modified_priorities.size()));
    if (j.original_power_plan_guid) out.push_back(fmt::format("Energieplan {}", *j.original_power_plan_guid));
    return out;
}

// The return value says whether nothing was left over, not whether the file was written. Entries
// from left_elsewhere block a clean mark just like the journal's own.
bool watchdog_mark_clean_shutdown(WatchdogManager& m, const std::vector<std::string>& left_elsewhere) {
    std::lock_guard lock(m.mutex_);
    auto& j = m.journal_;
    auto left = journal_leftovers(j);
    left.insert(left.end(), left_elsewhere.begin(), left_elsewhere.end());
    j.last_heartbeat_iso = timefmt::now_rfc3339_precise();
    if (!left.empty()) {
        std::string de, en;
        for (const auto& part : left)
            de += (de.empty() ? "" : ", ") + part;
        // Keeps the journal eligible for the replay at the next start, which skips journals marked
        // clean.
        j.clean_shutdown = false;
        j.events.push_back(make_event(
            timefmt::now_rfc3339_precise(), "WARN",
            fmt::format("Beendet, aber nicht alles zurückgesetzt ({}) — der Watchdog und der nächste Start "
                        "versuchen es erneut.",
                        de),
            fmt::format("Shut down, but {} change(s) could not be reverted ({}); the watchdog and the next "
                        "start try again.",
                        left.size(), de)));
        (void)m.write_locked();
        return false;
    }
    j.clean_shutdown = true;
    // Not trimmed: the history of a clean run is kept whole.
    j.events.push_back(make_event(timefmt::now_rfc3339_precise(), "INFO",
                                  "Sauberer Shutdown markiert — kein Crash-Rollback erforderlich.",
                                  "ZizirurIzudur shut down cleanly."));
    (void)m.write_locked();
    return true;
}

// Works in three steps: take the child and the settings out under the lock, check or start a
// process without it, then put the result back and log it under the lock again.
WatchdogStatus verify_watchdog_heartbeat(WatchdogManager& m) {
    // The child is checked and, when gone, started anew outside the lock: a process
    // start must not hold up the journal's record operations.
    std::optional<platform::ProcessHandle> child;
    WatchdogSpawner spawner;
    std::uint32_t own_pid = 0;
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(m.mutex_);
        child = std::move(m.child_);
        // Moving from an optional leaves it engaged with an emptied value, so it has to be reset
        // for child_ to read as absent.
        m.child_.reset();
        // Copied and not moved, because the next check needs the spawner again.
        spawner = m.spawner_;
        own_pid = m.own_pid_;
        path = m.path_;
    }
    const bool alive = child && platform::process_still_running(*child);
    if (!alive) {
        // Lets go of the dead process's handle first. If there is no spawner or the start fails,
        // child stays empty and the last branch below logs the failure.
        child.reset();
        if (spawner) child = spawner(own_pid, path);
    }
    {
        std::lock_guard lock(m.mutex_);
        const auto now = timefmt::now_rfc3339_precise();
        auto& j = m.journal_;
        j.last_heartbeat_iso = now;
        m.child_ = std::move(child);
        if (alive) {
            const auto pid = m.child_->pid();
            j.events.push_back(make_event(
                now, "OK",
                fmt::format("Heartbeat OK — Watchdog PID {} aktiv, Rollback-Journal synchronisiert.", pid),
                fmt::format("Watchdog PID {} responded. The recovery log is up to date.", pid)));
        } else if (m.child_) {
            j.events.push_back(make_event(now, "WARN",
                                          fmt::format("Watchdog neu gestartet (PID {}).", m.child_->pid()),
                                          fmt::format("Watchdog restarted (PID {}).", m.child_->pid())));
        } else {
            j.events.push_back(make_event(now, "WARN", "Der Watchdog konnte nicht neu gestartet werden.",
                                          "The watchdog could not restart."));
        }
        trim_watchdog_events(j.events);
        (void)m.write_locked();
    }
    // status() locks the mutex itself, so this has to stay outside the block above.
    return m.status();
}

// The order matters: the previous journal is read and replayed before the new one is saved,
// because both use the same path and the save replaces the old content.
std::shared_ptr<WatchdogManager> start_watchdog_manager(const std::optional<std::filesystem::path>& state_dir,
                                                        std::uint32_t own_pid, WatchdogSpawner spawner) {
    const auto path = rollback_journal_path(state_dir);
    const auto now = timefmt::now_rfc3339_precise();

    std::optional<std::string> note;
    std::optional<WatchdogEvent> caught_up;
    std::optional<RollbackJournal> leftover;
    if (path) {
        if (auto text = files::read_file(*path)) {
            // A journal that can't be read, can't be parsed or is marked clean leaves note,
            // caught_up and leftover empty, and the run starts fresh. An unclean one always sets
            // the note, even when it lists no changes.
            if (auto previous = load_rollback_journal(*text); previous && !previous->clean_shutdown) {
                note = fmt::format(
                    "Vorherige Session (PID {}) wurde unsauber beendet — Watchdog-Recovery abgeschlossen.",
                    previous->parent_pid);
                // What the previous run's watchdog could not put back (or never got to,
                // when it did not run) is tried once more before this run changes anything.
                if (lists_changes(*previous)) {
                    // The replay works on this copy; whatever is still in it afterwards is carried
                    // into the new journal below.
                    leftover = *previous;
                    caught_up = catch_up_event(previous->parent_pid,
                                               replay_rollback_journal(*leftover, previous->parent_pid, state_dir));
                }
            }
        }
    }

    RollbackJournal journal;
    journal.parent_pid = own_pid;
    journal.started_at_iso = now;
    journal.last_heartbeat_iso = now;
    journal.events.push_back(make_event(
        now, "INFO", fmt::format("Watchdog-Rollback-Journal initialisiert (Parent PID {}).", own_pid),
        fmt::format("Recovery log initialized for app process {}.", own_pid)));
    if (caught_up) journal.events.push_back(std::move(*caught_up));
    // What the catch-up could not put back is this run's to finish: its watchdog, its
    // shutdown and the next start see it in this journal.
    if (leftover) {
        // The identities move along with the entries. Without them, a pid reused since the last
        // run could no longer be told from the recorded process.
        journal.suspended_pids = std::move(leftover->suspended_pids);
        journal.modified_affinities = std::move(leftover->modified_affinities);
        journal.modified_priorities = std::move(leftover->modified_priorities);
        journal.original_power_plan_guid = std::move(leftover->original_power_plan_guid);
        journal.process_identities = std::move(leftover->process_identities);
    }
    (void)save_rollback_journal(path, journal);

    // Comes after the save, so that the file the child is pointed at already holds this run's
    // journal, including what was carried over.
    auto child = spawner ? spawner(own_pid, path) : std::nullopt;
    if (child) {
        journal.events.push_back(
            make_event(timefmt::now_rfc3339_precise(), "OK",
                       fmt::format("Externer Crash-Watchdog gestartet & scharfgeschaltet (Watchdog PID {}, 0 "
                                   "% CPU im Wait-Mode).",
                                   child->pid()),
                       fmt::format("Crash recovery is active (watchdog PID {}).", child->pid())));
        (void)save_rollback_journal(path, journal);
    } else {
        // Reaches the file with the next write of any record operation.
        journal.events.push_back(
            make_event(timefmt::now_rfc3339_precise(), "WARN",
                       "Watchdog-Kindprozess konnte nicht gestartet werden (In-Process-Fallback aktiv).",
                       "The external watchdog could not start. Recovery runs inside the app."));
    }
    // The journal, the child and the spawner are moved away here, so every use of them has to come
    // before this line.
    return std::make_shared<WatchdogManager>(std::move(journal), path, std::move(note), std::move(child),
                                             own_pid, std::move(spawner));
}

} // namespace zz::optimizer
