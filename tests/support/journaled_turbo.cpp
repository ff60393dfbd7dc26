/*
 * Applies and undoes the turbo's changes one by one, pairing each with a record in the watchdog's
 * journal. activate() walks the targets and skips a process whose old value cannot be read or
 * whose record is refused, so no change is made without a record. undo() works from the journal,
 * not from the targets, and therefore touches only what was recorded; the power plan is the
 * exception, its old GUID being kept in former_plan_. rollback() and shutdown() both go through
 * undo().
 */
#include "support/journaled_turbo.hpp"

#include "optimizer/nt_ops.hpp"
#include "optimizer/power_plan.hpp"
#include "platform/process_control.hpp"
#include "platform/process_list.hpp"

namespace zz::testing {
namespace {

using namespace optimizer;

std::optional<std::uint64_t> affinity_now(std::uint32_t pid) {
    auto process = platform::open_process(pid, platform::kProcessQueryLimitedInformation);
    if (!process) return std::nullopt;
    const auto masks = platform::get_process_affinity_mask(*process);
    if (!masks) return std::nullopt;
    // A zero process mask is replaced by the system mask, so the recorded original is a mask that
    // undo() can set.
    return masks->process ? masks->process : masks->system;
}

std::optional<std::uint32_t> priority_now(std::uint32_t pid) {
    auto process = platform::open_process(pid, platform::kProcessQueryLimitedInformation);
    if (!process) return std::nullopt;
    const auto cls = platform::get_priority_class(*process);
    // A class of 0 means the query failed; activate() then leaves the process alone.
    return cls ? std::optional(cls) : std::nullopt;
}

} // namespace

JournaledTurbo::JournaledTurbo(std::shared_ptr<WatchdogManager> watchdog, TurboTargets targets)
    : wd_(std::move(watchdog)), targets_(std::move(targets)) {}

void JournaledTurbo::activate() {
    if (targets_.power_plan) {
        if (const auto plan = active_power_plan(); plan && watchdog_record_power_plan(*wd_, plan->guid)) {
            // former_plan_ is set only once the switch has worked, so undo() leaves the plan alone
            // after a failed one.
            if (set_active_power_plan(kHighPerformanceGuid))
                former_plan_ = plan->guid;
            else
                (void)watchdog_forget_power_plan(*wd_);
        }
    }
    for (const auto pid : targets_.pinned) {
        const auto identity = platform::process_identity(pid);
        const auto original = affinity_now(pid);
        if (!original) continue;
        // With an original mask of 0xF and the default offload mask 0x3, the entry holds both;
        // undo() later sets 0xF again.
        const SavedAffinityEntry entry{pid, identity ? identity->image_name : "", *original,
                                       targets_.offload_mask, "BG-Offload"};
        if (!watchdog_record_affinity(*wd_, entry, identity)) continue;
        if (!set_process_affinity(pid, targets_.offload_mask)) (void)watchdog_forget_affinity(*wd_, pid);
    }
    for (const auto pid : targets_.demoted) {
        const auto identity = platform::process_identity(pid);
        const auto original = priority_now(pid);
        if (!original || !watchdog_record_priority(*wd_, pid, *original, identity)) continue;
        if (!demote_background_process(pid)) (void)watchdog_forget_priority(*wd_, pid);
    }
    for (const auto pid : targets_.suspended) {
        // Registered first: a kill between the two steps leaves a record too many, not a suspended
        // process nobody knows of.
        if (!watchdog_register_suspend(*wd_, pid, platform::process_identity(pid))) continue;
        if (!suspend_process(pid)) (void)watchdog_unregister_pid(*wd_, pid);
    }
    // The last call runs only when the timer was wanted and recorded but the request failed; it
    // takes the record back.
    if (targets_.timer && watchdog_record_timer(*wd_, true) && !set_timer_resolution(true))
        (void)watchdog_record_timer(*wd_, false);
}

void JournaledTurbo::rollback() {
    undo(false);
}

void JournaledTurbo::shutdown() {
    undo(true);
    (void)watchdog_mark_clean_shutdown(*wd_);
}

void JournaledTurbo::undo(bool first_resume_fails) {
    // A copy, because the calls below remove entries from the journal while these loops run.
    const auto journal = wd_->journal();
    for (const auto pid : journal.suspended_pids) {
        // The skipped process keeps its record as well, which is what lets a later replay find it.
        if (first_resume_fails && pid == journal.suspended_pids.front()) continue;
        // A failed resume keeps its record, so the process can still be resumed later.
        if (resume_process(pid)) (void)watchdog_unregister_pid(*wd_, pid);
    }
    for (const auto& [pid, cls] : journal.modified_priorities) {
        restore_process_priority(pid, cls);
        (void)watchdog_forget_priority(*wd_, pid);
    }
    for (const auto& e : journal.modified_affinities)
        if (set_process_affinity(e.pid, e.original_mask)) (void)watchdog_forget_affinity(*wd_, e.pid);
    if (journal.timer_resolution_modified) {
        (void)set_timer_resolution(false);
        (void)watchdog_record_timer(*wd_, false);
    }
    // A failed switch keeps both the record and former_plan_, so another rollback tries again;
    // after success the reset makes a repeat do nothing.
    if (former_plan_ && set_active_power_plan(*former_plan_)) {
        (void)watchdog_forget_power_plan(*wd_);
        former_plan_.reset();
    }
}

} // namespace zz::testing
