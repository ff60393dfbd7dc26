#pragma once
// The watchdog's crash replay: after the application ended without its clean
// shutdown, puts back what its journal still lists.
#include "optimizer/watchdog.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zz::optimizer {

struct ReplayOutcome {
    std::uint32_t resumed = 0;
    std::uint32_t affinities_restored = 0;
    std::uint32_t priorities_restored = 0;
    bool power_plan_restored = false;
    bool gpu_restored = false;
    // Ids that now name another process than the one the journal recorded.
    std::vector<std::uint32_t> skipped_pids;
    // Undos that failed and stay recorded for another try.
    std::uint32_t kept = 0;
};

// Puts back what the journal lists, in the order suspensions, affinities,
// priorities, power plan, display gamma, GPU (from its marker in state_dir), and
// leaves in the journal only what could not be put back while its process still
// runs: a change that was undone, or whose process has ended (its changes ended
// with it) or whose id now names another process (left alone, with an event), is
// dropped. The timer request ended with the application. Appends the events, the
// "RECOVERY" one last; parent_pid is the application's id from the command line.
ReplayOutcome replay_rollback_journal(RollbackJournal& journal, std::uint32_t parent_pid,
                                      const std::optional<std::filesystem::path>& state_dir);

enum class ReplayFileResult {
    replayed,
    unreadable,     // missing, unreadable or not a journal: nothing done
    clean_shutdown, // nothing to do, nothing written
    superseded,     // replayed, but a newer run owns the file now: not written back
    other_run,      // the journal belongs to another run than the given parent: left alone
    not_written,    // replayed, the write-back failed
};

// The watchdog's work once the application has ended: reads the journal file,
// replays it unless it is marked as cleanly shut down or belongs to another run than
// parent_pid (a later run's changes are not this watchdog's to undo), and writes it
// back, unless a newer run of the application has replaced the file meanwhile.
ReplayFileResult replay_journal_file(const std::filesystem::path& file, std::uint32_t parent_pid,
                                     const std::optional<std::filesystem::path>& state_dir);

} // namespace zz::optimizer
