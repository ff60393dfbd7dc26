/*
 * Applies Windows, driver and input changes in one call and answers with audits. Both entry
 * functions keep one order: take the Windows job, make sure a backup loads, write the changes,
 * then read the closing audits before the job local goes out of scope. A failed input fix ends
 * either run with an error, while the later driver, USB and memory steps of the full run fall back
 * to an audit or leave out their label. The command table calls both functions with engines from
 * the program's state, and the last function supplies the callbacks for backup and restore.
 */
#include "app/one_click.hpp"

#include "audits/registry_values.hpp"
#include "display/amd_intel_driver.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/windows_backup.hpp"

namespace zz::shell {

namespace {

// The backup exists and holds the values before anything changes; a job of the same
// kind is not running.
Result<void> backed_up() {
    (void)optimizer::ensure_windows_backup();
    // The result above is dropped because loading decides: a backup that can be read is enough,
    // whatever the attempt to make one returned.
    if (!optimizer::load_windows_backup()) return fail(optimizer::kNoWindowsBackup);
    return {};
}

std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& l : labels)
        out += (out.empty() ? "" : ", ") + l;
    return out;
}

} // namespace

void to_json(Json& j, const EsportsPerfectionReport& r) {
    j = Json{{"latency", r.latency},           {"input", r.input},     {"system_boost", r.system_boost},
             {"nvidia_driver", r.nvidia_driver}, {"usb_irq", r.usb_irq}, {"ram_audit", r.ram_audit},
             {"summary", r.summary}};
}

Result<std::pair<audits::LatencyAudit, input::InputTuningAudit>> fix_all_pc_gaming_basics(bool timer_boost_active) {
    const auto job = optimizer::try_begin_windows_job();
    if (!job) return fail(optimizer::kWindowsJobBusy);
    if (auto b = backed_up(); !b) return fail(b.error());
    (void)audits::set_windowed_flip_upgrade(true);
    auto input = input::apply_input_fixes();
    if (!input) return fail(input.error());
    return std::pair{audits::build_latency_audit(timer_boost_active), std::move(*input)};
}

Result<EsportsPerfectionReport> apply_full_esports_pc_perfection(bool timer_boost_active,
                                                                 optimizer::RamBoostEngine& ram) {
    const auto job = optimizer::try_begin_windows_job();
    if (!job) return fail(optimizer::kWindowsJobBusy);
    if (auto b = backed_up(); !b) return fail(b.error());
    std::vector<std::string> labels;
    EsportsPerfectionReport r;
    (void)audits::set_windowed_flip_upgrade(true);
    auto input = input::apply_input_fixes();
    if (!input) return fail(input.error());
    r.input = std::move(*input);
    (void)input::optimize_input_queues();
    // Reached only after the input fixes succeeded, so the summary names at least this area.
    labels.emplace_back("Maus");
    // Without elevation these change nothing, and their area is not named.
    const bool boosted = optimizer::apply_admin_max_power_boost_impl().has_value();
    // A statement of its own: placed inside the || below, it would be skipped whenever the boost
    // succeeded.
    const bool overlays = optimizer::toggle_dwm_mpo_fix_impl(false).has_value();
    if (boosted || overlays) labels.emplace_back("Windows-Spieleinstellungen");
    if (auto nvidia = display::apply_nvidia_esports_driver_impl()) {
        r.nvidia_driver = *nvidia;
        // A success without NVAPI still fills the report but adds no driver to the summary.
        if (nvidia->nvapi_available) labels.emplace_back("NVIDIA-Treiber");
    } else {
        r.nvidia_driver = display::nvidia_driver_audit();
    }
    // Needs nvidia_driver filled by one of the branches above: with Intel graphics beside an
    // available NVAPI, the Intel label is left out. A failure here leaves no trace in the report,
    // which has no field for it.
    if (const auto amd_intel = display::apply_amd_intel_driver_boost_impl()) {
        if (amd_intel->amd_detected)
            labels.emplace_back("AMD-Treiber");
        else if (amd_intel->intel_detected && !r.nvidia_driver.nvapi_available)
            labels.emplace_back("Intel-Treiber");
    }
    if (auto usb = input::apply_usb_irq_tweaks()) {
        r.usb_irq = *usb;
        labels.emplace_back("USB und Grafikkarte");
    } else {
        r.usb_irq = input::build_usb_irq_audit();
    }
    // Neither branch adds a label, so the outcome shows only in ram_audit, not in the summary.
    if (auto ram_audit = optimizer::set_memory_compression_and_audit(ram, false))
        r.ram_audit = *ram_audit;
    else
        r.ram_audit = optimizer::ram_hardware_audit(ram);
    // Read last so that both audits see the state after the steps above.
    r.latency = audits::build_latency_audit(timer_boost_active);
    r.system_boost = optimizer::system_boost_audit();
    r.summary = "Empfohlene Einstellungen angewendet: " + joined(labels);
    return r;
}

void register_one_click_commands(CommandTable& table) {
    table.add(
        "fix_all_pc_gaming_basics", CommandThread::Pool,
        [](const std::shared_ptr<optimizer::OptimizerEngine>& opt) -> CommandReply {
            auto r = fix_all_pc_gaming_basics(opt->timer_boost_active());
            if (!r) return fail(r.error());
            // Callers tell the two audits apart by position: latency first, input second.
            return Json::array({Json(r->first), Json(r->second)});
        },
        state<optimizer::OptimizerEngine>());
    table.add(
        "apply_full_esports_pc_perfection", CommandThread::Pool,
        [](const std::shared_ptr<optimizer::OptimizerEngine>& opt,
           const std::shared_ptr<optimizer::RamBoostEngine>& ram) -> CommandReply {
            auto r = apply_full_esports_pc_perfection(opt->timer_boost_active(), *ram);
            if (!r) return fail(r.error());
            return Json(*r);
        },
        state<optimizer::OptimizerEngine>(), state<optimizer::RamBoostEngine>());
}

// The lambdas drop the success value of their restore and pass on only success or the error.
optimizer::WindowsBackupServices windows_backup_services() {
    return {.memory_compression_enabled = optimizer::memory_compression_enabled,
            .set_memory_compression = optimizer::set_memory_compression,
            .restore_nvidia_driver = display::restore_nvidia_driver_if_present,
            .restore_amd_intel_driver = []() -> Result<void> {
                if (auto r = display::restore_amd_intel_driver_defaults_impl(); !r) return fail(r.error());
                return {};
            },
            .restore_usb_irq = []() -> Result<void> {
                if (auto r = input::restore_usb_irq_defaults(); !r) return fail(r.error());
                return {};
            }};
}

} // namespace zz::shell
