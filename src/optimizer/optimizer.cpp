/*
 * Holds the turbo boost's shared state and hands out copies of it. The engine's readers lock its
 * mutex, copy what they need and return values that stay usable after the lock is gone. The turbo
 * and its rollback reach the state through locked(); the helpers that take a TurboState lock
 * nothing themselves, so they belong inside such a call. Log lines and highlights keep their
 * German text in a list and their English twin in a map keyed by list position, which status()
 * merges into two lists of equal length for the JSON reply.
 */
#include "optimizer/optimizer.hpp"

#include "optimizer/nt_ops.hpp"
#include "optimizer/vram_monitor.hpp"

#include <algorithm>

namespace zz::optimizer {

namespace {

// Every entry takes its place in the array even when it has no text, so index i here still belongs
// to index i of the German list.
Json twin_list(const std::vector<std::optional<std::string>>& lines) {
    auto out = Json::array();
    for (const auto& line : lines)
        out.push_back(json::nullable(line));
    return out;
}

} // namespace

// Json(status) in respond_boost_status finds this function by argument-dependent lookup. A new
// field of BoostStatus reaches the reply only once it is copied in status() and listed here.
void to_json(Json& j, const BoostStatus& s) {
    j = Json{{"active", s.active},
             {"activated_at_iso", json::nullable(s.activated_at_iso)},
             {"trimmed_process_count", s.trimmed_process_count},
             {"reclaimed_ram_bytes_estimate", s.reclaimed_ram_bytes_estimate},
             {"ram_before_bytes", s.ram_before_bytes},
             {"ram_after_bytes", s.ram_after_bytes},
             {"vram_before_bytes", s.vram_before_bytes},
             {"vram_after_bytes", s.vram_after_bytes},
             {"suspended_pids", s.suspended_pids},
             {"pinned_bg_pids", s.pinned_bg_pids},
             {"pinned_game_pid", json::nullable(s.pinned_game_pid)},
             {"timer_before_ms", s.timer_before_ms},
             {"timer_resolution_ms", s.timer_resolution_ms},
             {"power_plan_before_label", json::nullable(s.power_plan_before_label)},
             {"active_power_plan_label", json::nullable(s.active_power_plan_label)},
             {"standby_ram_purged", s.standby_ram_purged},
             {"boost_highlights", s.boost_highlights},
             {"summary_message", s.summary_message},
             {"action_log", s.action_log},
             {"boost_highlights_en", twin_list(s.boost_highlights_en)},
             {"summary_message_en", json::nullable(s.summary_message_en)},
             {"action_log_en", twin_list(s.action_log_en)}};
}

// The twin is stored first because its key is the list's size before the push: with three lines
// present it goes under 3, and the German line then becomes index 3. In the other order every twin
// would sit one place too far.
void log_line(TurboState& s, std::string de, std::string en) {
    s.action_log_en[s.action_log.size()] = std::move(en);
    s.action_log.push_back(std::move(de));
}

// The twin comes before the push here as well, for the same reason as in log_line.
void highlight(TurboState& s, std::string de, std::string en) {
    s.boost_highlights_en[s.boost_highlights.size()] = std::move(en);
    s.boost_highlights.push_back(std::move(de));
}

// List and map have to be emptied together: status() pairs them by position alone, so a twin left
// behind would show up beside a later, unrelated line.
void clear_log(TurboState& s) {
    s.action_log.clear();
    s.action_log_en.clear();
}

void clear_highlights(TurboState& s) {
    s.boost_highlights.clear();
    s.boost_highlights_en.clear();
}

namespace {

// The affinity table can hold other roles too, so only background entries are passed on. Takes no
// lock; the caller holds the engine's mutex while this iterates.
template <class Out> void collect_background_pinned(const TurboState& state, Out out) {
    for (const auto& [pid, entry] : state.affinity_table)
        if (entry.role == kRoleBackgroundOffload) out(pid);
}

} // namespace

OptimizerEngine::OptimizerEngine(std::shared_ptr<GpuHardwareBoostEngine> gpu,
                                 std::shared_ptr<RamBoostEngine> ram)
    : gpu_(std::move(gpu)), ram_(std::move(ram)) {}

std::shared_ptr<OptimizerEngine> OptimizerEngine::create(std::shared_ptr<GpuHardwareBoostEngine> gpu,
                                                         std::shared_ptr<RamBoostEngine> ram) {
    return std::make_shared<OptimizerEngine>(std::move(gpu), std::move(ram));
}

// One lock spans the whole copy, so the counters, the pid lists and the logs all belong to the
// same moment.
BoostStatus OptimizerEngine::status() const {
    std::lock_guard lock(mutex_);
    BoostStatus s;
    // A failed query yields the fall-back of 15.625 ms, so that figure can also mean "not known".
    s.timer_resolution_ms = query_timer_resolution().current;
    s.suspended_pids.assign(state_.suspended_pids.begin(), state_.suspended_pids.end());
    std::sort(s.suspended_pids.begin(), s.suspended_pids.end());
    collect_background_pinned(state_, [&](std::uint32_t pid) { s.pinned_bg_pids.push_back(pid); });
    std::sort(s.pinned_bg_pids.begin(), s.pinned_bg_pids.end());
    s.active = state_.active;
    s.activated_at_iso = state_.activated_at_iso;
    s.trimmed_process_count = state_.trimmed_process_count;
    s.reclaimed_ram_bytes_estimate = state_.reclaimed_ram_bytes_estimate;
    s.ram_before_bytes = state_.ram_before_bytes;
    s.ram_after_bytes = state_.ram_after_bytes;
    s.vram_before_bytes = state_.vram_before_bytes;
    s.vram_after_bytes = state_.vram_after_bytes;
    s.pinned_game_pid = state_.pinned_game_pid;
    s.timer_before_ms = state_.timer_before_ms;
    s.power_plan_before_label = state_.power_plan_before_label;
    s.active_power_plan_label = state_.active_power_plan_label;
    s.standby_ram_purged = state_.standby_ram_purged;
    s.boost_highlights = state_.boost_highlights;
    s.summary_message = state_.summary_message;
    s.action_log = state_.action_log;
    s.summary_message_en = state_.summary_message_en;
    // Spreads the sparse map over a list as long as the German one: three lines with twins at 0
    // and 2 give text, empty, text. The bounds check drops a twin whose position lies beyond the
    // list instead of writing past its end.
    auto twins = [](const std::vector<std::string>& lines, const std::map<std::size_t, std::string>& en) {
        std::vector<std::optional<std::string>> out(lines.size());
        for (const auto& [at, text] : en)
            if (at < out.size()) out[at] = text;
        return out;
    };
    s.boost_highlights_en = twins(state_.boost_highlights, state_.boost_highlights_en);
    s.action_log_en = twins(state_.action_log, state_.action_log_en);
    return s;
}

// Both sets are copied under one lock, so a pid's two marks match each other.
ProcessMarks OptimizerEngine::process_marks() const {
    std::lock_guard lock(mutex_);
    ProcessMarks marks;
    marks.suspended = state_.suspended_pids;
    collect_background_pinned(state_, [&](std::uint32_t pid) { marks.pinned_bg.insert(pid); });
    return marks;
}

bool OptimizerEngine::timer_boost_active() const {
    std::lock_guard lock(mutex_);
    return state_.timer_boost_active;
}

shell::CommandReply respond_boost_status(const BoostStatus& status) {
    return Json(status);
}

BoostStatus get_boost_status(const OptimizerEngine& engine) {
    return engine.status();
}

LiveMonitorSnapshot get_live_telemetry(LiveMonitorHandle& handle, const OptimizerEngine& optimizer) {
    // The optimiser's lock is released before the snapshot takes the monitor's.
    const auto marks = optimizer.process_marks();
    // The marks are a copy taken a moment earlier; a process suspended or resumed in between still
    // appears with its former mark.
    return take_live_snapshot(handle, marks.suspended, marks.pinned_bg);
}

} // namespace zz::optimizer
