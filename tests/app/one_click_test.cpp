// The one-click commands after the Windows settings backup, one at a time, and the
// restore that brings every value they touched back.
#include "app/one_click.hpp"

#include "display/amd_intel_driver.hpp"
#include "display/nvidia_drs.hpp"
#include "input/usb_irq.hpp"
#include "optimizer/windows_backup.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;

namespace {

class OneClickSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The backup services are set through a free function and outlast the fixture object, so
        // TearDown replaces them with empty ones before the machine goes away.
        optimizer::set_windows_backup_services(shell::windows_backup_services());
        ram_ = optimizer::RamBoostEngine::create();
    }
    void TearDown() override {
        optimizer::set_windows_backup_services({});
        SimMachineTest::TearDown();
    }
    // What a run may change: the registry (keys left empty do not count), the mouse
    // and the switches the tools were told.
    Json changeable() {
        const auto m = state();
        Json registry = Json::object();
        // A run can create a key whose values the restore then removes. The empty key that remains
        // would otherwise make the states before and after differ.
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it)
            if (!it->empty()) registry[it.key()] = it.value();
        return Json{{"registry", registry}, {"mouse", m.input.mouse}};
    }
    std::shared_ptr<optimizer::RamBoostEngine> ram_;
};

TEST_F(OneClickSim, EsportsThenRestoreBringsEverythingBack) {
    machine([](sim::Machine& m) {
        m.elevated = true;
        // Explicit start values, which changeable() records, so the restore has to return to
        // exactly these four.
        m.input.mouse = {4, 12, 2, 14};
    });
    const auto before = changeable();
    const auto r = shell::apply_full_esports_pc_perfection(false, *ram_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->summary.find("Maus, Windows-Spieleinstellungen"), std::string::npos) << r->summary;
    EXPECT_NE(r->summary.find("USB und Grafikkarte"), std::string::npos) << r->summary;
    EXPECT_TRUE(r->usb_irq.all_optimized);
    // Without this check a run that changed nothing would pass the comparison after the restore as
    // well.
    EXPECT_NE(changeable(), before);
    const auto restored = optimizer::restore_windows_settings_task();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->failed.empty()) << Json(restored->failed).dump();
    EXPECT_NE(std::ranges::find(restored->restored, "Grafiktreiber und USB"), restored->restored.end());
    EXPECT_EQ(changeable(), before);
    // Memory compression is switched through a tool call and shows up in neither the registry nor
    // the mouse values. The log of tool calls is therefore the only place here to see it come
    // back.
    const auto log = state().tool_log;
    EXPECT_NE(std::ranges::find_if(log, [](const std::string& l) { return l.find("Enable-MMAgent") != std::string::npos; }),
              log.end())
        << "memory compression comes back on";
}

TEST_F(OneClickSim, WithoutElevationOnlyTheMouseIsNamed) {
    machine([](sim::Machine& m) { m.elevated = false; });
    const auto r = shell::apply_full_esports_pc_perfection(false, *ram_);
    ASSERT_TRUE(r) << r.error();
    // The whole text is compared, so any further step named after the mouse would fail the test.
    EXPECT_EQ(r->summary, "Empfohlene Einstellungen angewendet: Maus");
    // The first command has given up its Windows job by now; otherwise this one would report that
    // a job is busy.
    const auto basics = shell::fix_all_pc_gaming_basics(false);
    ASSERT_TRUE(basics) << basics.error();
    EXPECT_EQ(basics->second.mouse_accel_disabled, true);
}

TEST_F(OneClickSim, OneJobAtATimeAndNothingWithoutABackup) {
    {
        // The job is held until the inner block ends. If it lived longer, the calls below would
        // fail with the busy error and never get as far as the backup.
        const auto job = optimizer::try_begin_windows_job();
        ASSERT_TRUE(job);
        EXPECT_EQ(shell::apply_full_esports_pc_perfection(false, *ram_).error(), optimizer::kWindowsJobBusy);
        EXPECT_EQ(shell::fix_all_pc_gaming_basics(false).error(), optimizer::kWindowsJobBusy);
    }
    const auto before = changeable();
    // From here on writing files fails, so no backup can be stored. Both commands must then stop
    // before their first change, which the comparison with the earlier state confirms.
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, -1, 0}; });
    EXPECT_EQ(shell::apply_full_esports_pc_perfection(false, *ram_).error(), optimizer::kNoWindowsBackup);
    EXPECT_EQ(shell::fix_all_pc_gaming_basics(false).error(), optimizer::kNoWindowsBackup);
    EXPECT_EQ(changeable(), before);
}

} // namespace
