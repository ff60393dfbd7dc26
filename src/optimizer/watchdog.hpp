#pragma once
// The crash-rollback journal, its manager and the external watchdog process that
// replays it when the application ends without its clean shutdown.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/process_list.hpp"
#include "platform/spawn.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::optimizer {

inline constexpr std::string_view kRollbackJournalFile = "rollback_journal.json";
inline constexpr std::size_t kMaxWatchdogEvents = 30;

struct SavedAffinityEntry {
    std::uint32_t pid = 0;
    std::string process_name;
    std::uint64_t original_mask = 0;
    std::uint64_t applied_mask = 0;
    std::string role; // "BG-Offload" or "Gaming-Core"
};

// What identified a journaled process when it was recorded, so that an undo never
// acts on a later process that got the same id. Journals of older versions lack it.
struct JournalProcess {
    std::uint32_t pid = 0;
    std::string image_name;
    std::uint64_t start_time = 0;
};

struct WatchdogEvent {
    std::string timestamp_iso;
    std::string level; // "OK", "INFO", "WARN" or "RECOVERY"
    std::string message;
    std::optional<std::string> message_en;
};

struct RollbackJournal {
    std::uint32_t parent_pid = 0;
    std::string started_at_iso;
    std::string last_heartbeat_iso;
    bool clean_shutdown = false;
    std::vector<std::uint32_t> suspended_pids;
    std::vector<SavedAffinityEntry> modified_affinities;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> modified_priorities; // pid, original class
    bool timer_resolution_modified = false;
    std::optional<std::string> original_power_plan_guid;
    std::vector<WatchdogEvent> events;
    // One per process id that one of the three lists holds; the key comes last in the
    // file and may be missing.
    std::vector<JournalProcess> process_identities;
};

Json to_json_value(const SavedAffinityEntry& entry);
Json to_json_value(const JournalProcess& process);
Json to_json_value(const WatchdogEvent& event);
Json to_json_value(const RollbackJournal& journal);
// The file's text: pretty, two-space indentation, keys in declared order.
std::string serialize_rollback_journal(const RollbackJournal& journal);

// The state folder joined with the journal's file name; none without a state folder.
std::optional<std::filesystem::path>
rollback_journal_path(const std::optional<std::filesystem::path>& state_dir);
Result<RollbackJournal> load_rollback_journal(std::string_view bytes);
// Without a path nothing is written and the write counts as done. The file is
// replaced whole in one step, so a crash mid-write leaves the previous journal.
Result<void> save_rollback_journal(const std::optional<std::filesystem::path>& path,
                                   const RollbackJournal& journal);
// Whether the process now running under pid is the one the journal recorded: its
// image name (ASCII case folded) and creation time must match. A pid the journal has
// no identity for (an older journal) is taken as it is; a process that cannot be
// opened is not the same.
bool journal_process_is_same(const RollbackJournal& journal, std::uint32_t pid);
// The same against a given live identity (none: the process is gone).
bool journal_process_matches(const RollbackJournal& journal, std::uint32_t pid,
                             const std::optional<platform::ProcessIdentity>& live);

// Keeps the newest kMaxWatchdogEvents, in their order.
void trim_watchdog_events(std::vector<WatchdogEvent>& events);

// "--watchdog", "--parent-pid" <pid>, "--state-file" <path>.
std::vector<std::string> watchdog_arguments(std::uint32_t parent_pid,
                                            const std::filesystem::path& journal_path);
// Starts the own executable as the watchdog of parent_pid; none without a path,
// without the own executable's path, or when the start fails.
std::optional<platform::ProcessHandle>
spawn_watchdog(std::uint32_t parent_pid, const std::optional<std::filesystem::path>& journal_path);
// The same with a given executable.
std::optional<platform::ProcessHandle>
spawn_watchdog_from(const std::filesystem::path& executable, std::uint32_t parent_pid,
                    const std::optional<std::filesystem::path>& journal_path);

using WatchdogSpawner = std::function<std::optional<platform::ProcessHandle>(
    std::uint32_t parent_pid, const std::optional<std::filesystem::path>& journal_path)>;

struct WatchdogStatus {
    bool armed = false;
    std::optional<std::uint32_t> watchdog_pid;
    std::uint32_t parent_pid = 0;
    std::string state_file_path;
    std::string last_heartbeat_iso;
    std::uint64_t pending_rollback_entries = 0;
    std::optional<std::string> last_recovery_note;
    std::vector<WatchdogEvent> events;
};
Json to_json_value(const WatchdogStatus& status);

class WatchdogManager {
  public:
    static constexpr std::string_view kStateKey = "wd";

    WatchdogManager(RollbackJournal journal, std::optional<std::filesystem::path> path,
                    std::optional<std::string> last_recovery_note,
                    std::optional<platform::ProcessHandle> child, std::uint32_t own_pid,
                    WatchdogSpawner spawner = spawn_watchdog);

    WatchdogStatus status() const;
    // A copy of the journal as it stands.
    RollbackJournal journal() const;

    friend Result<void> watchdog_register_suspend(WatchdogManager& manager, std::uint32_t pid,
                                                  std::optional<platform::ProcessIdentity> identity);
    friend Result<void> watchdog_unregister_pid(WatchdogManager& manager, std::uint32_t pid);
    friend Result<void> watchdog_record_affinity(WatchdogManager& manager, SavedAffinityEntry entry,
                                                 std::optional<platform::ProcessIdentity> identity);
    friend Result<void> watchdog_record_priority(WatchdogManager& manager, std::uint32_t pid,
                                                 std::uint32_t original_class,
                                                 std::optional<platform::ProcessIdentity> identity);
    friend Result<void> watchdog_forget_affinity(WatchdogManager& manager, std::uint32_t pid);
    friend Result<void> watchdog_forget_priority(WatchdogManager& manager, std::uint32_t pid);
    friend Result<void> watchdog_record_timer(WatchdogManager& manager, bool modified);
    friend Result<void> watchdog_forget_power_plan(WatchdogManager& manager);
    friend Result<void> watchdog_add_event(WatchdogManager& manager, WatchdogEvent event);
    friend Result<void> watchdog_update_journal(WatchdogManager& manager,
                                                const std::function<void(RollbackJournal&)>& change);
    friend WatchdogStatus verify_watchdog_heartbeat(WatchdogManager& manager);
    friend bool watchdog_mark_clean_shutdown(WatchdogManager& manager,
                                             const std::vector<std::string>& left_elsewhere);
    friend Result<void> watchdog_record_power_plan(WatchdogManager& manager, const std::string& original_guid);

  private:
    // The caller holds mutex_. Writers that only refresh the file drop a failure (the
    // next write repairs it); the record operations hand it back.
    Result<void> write_locked() const;
    // Drops the identity of pid once none of the three lists names it.
    void prune_identity_locked(std::uint32_t pid);
    void remember_identity_locked(std::uint32_t pid, const std::optional<platform::ProcessIdentity>& identity);

    mutable std::mutex mutex_;
    RollbackJournal journal_;
    std::optional<std::filesystem::path> path_;
    std::optional<std::string> last_recovery_note_;
    std::optional<platform::ProcessHandle> child_; // armed while present
    std::uint32_t own_pid_ = 0;
    WatchdogSpawner spawner_;
};

// The record operations write the journal before they return and report a failed
// write: a change whose record could not be written must not be made (or must be
// undone at once). A record that could not be written is taken back out of memory.
// `identity` is what tells the process from a later one with the same id
// (`platform::process_identity`); without it the pid alone is kept, as older
// versions did.

// Records a process that is about to be suspended (before the suspension).
Result<void> watchdog_register_suspend(WatchdogManager& manager, std::uint32_t pid,
                                       std::optional<platform::ProcessIdentity> identity = std::nullopt);
// Takes a process out of the suspended list (its suspension failed, or it was resumed).
Result<void> watchdog_unregister_pid(WatchdogManager& manager, std::uint32_t pid);
// Records an affinity change, best before it is made (then forget it when the change
// fails); the first record of a process stays.
Result<void> watchdog_record_affinity(WatchdogManager& manager, SavedAffinityEntry entry,
                                      std::optional<platform::ProcessIdentity> identity = std::nullopt);
// Records a priority-class change the same way; the first record of a process stays.
Result<void> watchdog_record_priority(WatchdogManager& manager, std::uint32_t pid, std::uint32_t original_class,
                                      std::optional<platform::ProcessIdentity> identity = std::nullopt);
// Drop one record: its change failed, or it was put back.
Result<void> watchdog_forget_affinity(WatchdogManager& manager, std::uint32_t pid);
Result<void> watchdog_forget_priority(WatchdogManager& manager, std::uint32_t pid);
// The turbo's timer request is in force (true) or was released (false).
Result<void> watchdog_record_timer(WatchdogManager& manager, bool modified);
// Records the plan that was active before the turbo switched plans (before the switch).
Result<void> watchdog_record_power_plan(WatchdogManager& manager, const std::string& original_guid);
// The plan was put back (or the switch failed): nothing to restore any more.
Result<void> watchdog_forget_power_plan(WatchdogManager& manager);
// Appends an event to the history (trimmed) and writes the journal.
Result<void> watchdog_add_event(WatchdogManager& manager, WatchdogEvent event);
// Many records at once (a whole step of the turbo or its rollback) with one write:
// change edits the journal under the manager's lock, identities included; when the
// write fails the journal goes back to what it was and the error is returned.
Result<void> watchdog_update_journal(WatchdogManager& manager, const std::function<void(RollbackJournal&)>& change);
// The shutdown's last step. Only when the journal lists nothing more and nothing
// else was left (left_elsewhere, e.g. a GPU boost its marker still holds) is it
// marked as cleanly shut down, so the watchdog ends without replaying it; otherwise
// it stays unclean, with an event that names what was left, for the watchdog and the
// next start to try again. True when it was marked clean.
bool watchdog_mark_clean_shutdown(WatchdogManager& manager, const std::vector<std::string>& left_elsewhere = {});
// What a journal still lists to put back, one German phrase per kind.
std::vector<std::string> journal_leftovers(const RollbackJournal& journal);
// Confirms the watchdog child still runs, or starts a new one; never fails.
WatchdogStatus verify_watchdog_heartbeat(WatchdogManager& manager);

// The start-up's journal block: reads the previous run's journal for its recovery
// note, writes a fresh journal and starts the watchdog child.
std::shared_ptr<WatchdogManager> start_watchdog_manager(const std::optional<std::filesystem::path>& state_dir,
                                                        std::uint32_t own_pid,
                                                        WatchdogSpawner spawner = spawn_watchdog);

} // namespace zz::optimizer
