#include "optimizer/watchdog_replay.hpp"

#include "core/time.hpp"
#include "display/display_clarity.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/nt_ops.hpp"
#include "platform/process_control.hpp"
#include "platform/process_list.hpp"
#include "platform/whole_file.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace zz::optimizer {
namespace {

enum class Standing { same, ended, other };

// Whether a journaled id still names the process the journal recorded, asked once
// per id: every undo of the replay acts only on that process.
class ProcessCheck {
  public:
    explicit ProcessCheck(const RollbackJournal& journal) : journal_(journal) {}

    Standing standing(std::uint32_t pid) {
        if (auto it = seen_.find(pid); it != seen_.end()) return it->second.standing;
        Seen s;
        s.live = platform::process_identity(pid);
        if (!s.live)
            s.standing = Standing::ended;
        else
            s.standing = journal_process_matches(journal_, pid, s.live) ? Standing::same : Standing::other;
        if (s.standing == Standing::other) others_.push_back(pid);
        return seen_.emplace(pid, std::move(s)).first->second.standing;
    }
    // The ids found to name another process, in the order met.
    const std::vector<std::uint32_t>& others() const { return others_; }
    std::string live_name(std::uint32_t pid) const {
        const auto it = seen_.find(pid);
        return it != seen_.end() && it->second.live ? it->second.live->image_name : std::string();
    }

  private:
    struct Seen {
        Standing standing = Standing::ended;
        std::optional<platform::ProcessIdentity> live;
    };
    const RollbackJournal& journal_;
    std::map<std::uint32_t, Seen> seen_;
    std::vector<std::uint32_t> others_;
};

// The class the process runs with now; none when it cannot be read.
std::optional<std::uint32_t> priority_class_now(std::uint32_t pid) {
    auto process = platform::open_process(pid, platform::kProcessQueryLimitedInformation);
    if (!process) return std::nullopt;
    const auto cls = platform::get_priority_class(*process);
    if (cls == 0) return std::nullopt;
    return cls;
}

// restore_process_priority reports nothing, so whether the class took is read back.
bool priority_put_back(std::uint32_t pid, std::uint32_t original_class) {
    restore_process_priority(pid, original_class);
    return original_class == 0 || priority_class_now(pid) == original_class;
}

WatchdogEvent event_now(std::string level, std::string message, std::string message_en) {
    return {timefmt::now_rfc3339_precise(), std::move(level), std::move(message), std::move(message_en)};
}

WatchdogEvent skipped_event(std::uint32_t pid, const std::string& live_name) {
    const std::string de = live_name.empty() ? "" : fmt::format(" ({})", live_name);
    return event_now(
        "WARN",
        fmt::format("PID {} gehört inzwischen zu einem anderen Prozess{} — nicht angetastet.", pid, de),
        fmt::format("Process id {} now belongs to another program{}; it was left alone.", pid, de));
}

WatchdogEvent kept_event(std::uint32_t kept) {
    return event_now(
        "WARN",
        fmt::format("{} Änderung(en) konnten nicht zurückgenommen werden und bleiben für einen weiteren "
                    "Versuch gespeichert.",
                    kept),
        fmt::format("{} change(s) could not be undone and stay recorded for another try.", kept));
}

WatchdogEvent recovery_event(std::uint32_t parent_pid, const ReplayOutcome& o) {
    const auto word = [](bool ok) { return ok ? "OK" : "Standard"; };
    const auto yes = [](bool ok) { return ok ? "yes" : "no"; };
    return event_now(
        "RECOVERY",
        fmt::format("Watchdog hat Absturz von PID {} erkannt — {} Prozesse aufgetaut, {} CPU-Affinitäten, "
                    "Energieplan ({}) & GPU-Takt ({}) wiederhergestellt.",
                    parent_pid, o.resumed, o.affinities_restored, word(o.power_plan_restored),
                    word(o.gpu_restored)),
        fmt::format(
            "Recovered after process {} stopped unexpectedly. Resumed {} processes and restored {} CPU "
            "affinities. Power plan restored: {}. GPU clocks restored: {}.",
            parent_pid, o.resumed, o.affinities_restored, yes(o.power_plan_restored), yes(o.gpu_restored)));
}

} // namespace

ReplayOutcome replay_rollback_journal(RollbackJournal& journal, std::uint32_t parent_pid,
                                      const std::optional<std::filesystem::path>& state_dir) {
    ReplayOutcome out;
    ProcessCheck check(journal);

    // An undo is tried only on the recorded process; a failed one stays recorded
    // while that process still runs.
    std::vector<std::uint32_t> suspended_left;
    for (const auto pid : journal.suspended_pids) {
        if (check.standing(pid) != Standing::same) continue;
        if (resume_process(pid))
            ++out.resumed;
        else
            suspended_left.push_back(pid);
    }

    std::vector<SavedAffinityEntry> affinities_left;
    for (const auto& entry : journal.modified_affinities) {
        if (entry.original_mask == 0 || check.standing(entry.pid) != Standing::same) continue;
        if (set_process_affinity(entry.pid, entry.original_mask))
            ++out.affinities_restored;
        else
            affinities_left.push_back(entry);
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> priorities_left;
    for (const auto& pair : journal.modified_priorities) {
        if (check.standing(pair.first) != Standing::same) continue;
        if (priority_put_back(pair.first, pair.second))
            ++out.priorities_restored;
        else
            priorities_left.push_back(pair);
    }

    if (journal.original_power_plan_guid) {
        out.power_plan_restored = set_active_power_plan(*journal.original_power_plan_guid);
        if (out.power_plan_restored) journal.original_power_plan_guid.reset();
    }

    display::restore_saved_gamma_ramps();

    // A marker that could not be applied stays in its file for a later try.
    const auto gpu = restore_gpu_boost_from_marker(state_dir);
    out.gpu_restored = gpu && *gpu;

    out.kept =
        static_cast<std::uint32_t>(suspended_left.size() + affinities_left.size() + priorities_left.size()) +
        (journal.original_power_plan_guid ? 1u : 0u) + (gpu ? 0u : 1u);
    out.skipped_pids = check.others();

    journal.suspended_pids = std::move(suspended_left);
    journal.modified_affinities = std::move(affinities_left);
    journal.modified_priorities = std::move(priorities_left);
    // The timer request ended with the process that made it.
    journal.timer_resolution_modified = false;
    std::erase_if(journal.process_identities, [&](const JournalProcess& p) {
        return std::ranges::find(journal.suspended_pids, p.pid) == journal.suspended_pids.end() &&
               std::ranges::find(journal.modified_affinities, p.pid, &SavedAffinityEntry::pid) ==
                   journal.modified_affinities.end() &&
               std::ranges::find(journal.modified_priorities, p.pid,
                                 &std::pair<std::uint32_t, std::uint32_t>::first) ==
                   journal.modified_priorities.end();
    });

    // Not trimmed: the replay only appends.
    for (const auto pid : out.skipped_pids)
        journal.events.push_back(skipped_event(pid, check.live_name(pid)));
    if (out.kept > 0) journal.events.push_back(kept_event(out.kept));
    journal.events.push_back(recovery_event(parent_pid, out));
    return out;
}

ReplayFileResult replay_journal_file(const std::filesystem::path& file, std::uint32_t parent_pid,
                                     const std::optional<std::filesystem::path>& state_dir) {
    const auto text = files::read_file(file);
    if (!text) return ReplayFileResult::unreadable;
    auto journal = load_rollback_journal(*text);
    if (!journal) return ReplayFileResult::unreadable;
    if (journal->clean_shutdown) return ReplayFileResult::clean_shutdown;
    // Another run's file is not written to either: that run owns it and rewrites it
    // whole with every record.
    if (journal->parent_pid != parent_pid) return ReplayFileResult::other_run;

    const auto run = std::pair(journal->parent_pid, journal->started_at_iso);
    replay_rollback_journal(*journal, parent_pid, state_dir);

    // A new start of the application may have written its fresh journal while the
    // replay ran; that one must not be overwritten with this run's.
    if (const auto now = files::read_file(file)) {
        const auto current = load_rollback_journal(*now);
        if (current && std::pair(current->parent_pid, current->started_at_iso) != run)
            return ReplayFileResult::superseded;
    }
    return save_rollback_journal(file, *journal) ? ReplayFileResult::replayed : ReplayFileResult::not_written;
}

} // namespace zz::optimizer
