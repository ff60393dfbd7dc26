#pragma once
// The two one-click commands: the basic fixes (the windowed flip-model upgrade and
// the input fixes) and everything for competitive play (input, Windows scheduling,
// overlays back to the Windows default, the graphics drivers, the USB and interrupt
// tuning, memory compression off), both after the Windows settings backup and one
// at a time beside a restore.
#include "audits/latency.hpp"
#include "core/result.hpp"
#include "display/nvidia_drs.hpp"
#include "input/input_tuning.hpp"
#include "input/usb_irq.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/windows_backup.hpp"
#include "shell/dispatcher.hpp"

#include <string>
#include <utility>

namespace zz::shell {

struct EsportsPerfectionReport {
    audits::LatencyAudit latency;
    input::InputTuningAudit input;
    optimizer::SystemBoostAudit system_boost;
    display::NvidiaDriverAudit nvidia_driver;
    input::UsbIrqAudit usb_irq;
    optimizer::RamHardwareAudit ram_audit;
    std::string summary;
};
void to_json(Json& j, const EsportsPerfectionReport& r);

Result<std::pair<audits::LatencyAudit, input::InputTuningAudit>> fix_all_pc_gaming_basics(bool timer_boost_active);
Result<EsportsPerfectionReport> apply_full_esports_pc_perfection(bool timer_boost_active,
                                                                 optimizer::RamBoostEngine& ram);

void register_one_click_commands(CommandTable& table);

// What the Windows settings backup and restore use of the other subsystems: memory
// compression, the two driver restores and the USB and interrupt restore.
optimizer::WindowsBackupServices windows_backup_services();

} // namespace zz::shell
