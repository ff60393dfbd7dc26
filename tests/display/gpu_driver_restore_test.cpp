// The Windows settings restore runs both drivers' restores and reports them under
// one group.
#include "platform/whole_file.hpp"
#include "display/amd_intel_driver.hpp"
#include "display/nvidia_drs.hpp"
#include "optimizer/windows_backup.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zz;

namespace {

// Connects the Windows restore to the two real driver restores, so a test can change driver
// settings and see how the group is reported.
class DriverRestoreSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) { m.elevated = true; });
        // The services are set through a free function and not on an object of the test, so
        // TearDown has to clear them again or they would stay set for later tests.
        optimizer::set_windows_backup_services(
            {.restore_nvidia_driver = display::restore_nvidia_driver_if_present,
             .restore_amd_intel_driver = []() -> Result<void> {
                 // The AMD and Intel restore returns a value on success that the service's type
                 // has no room for. The lambda drops it and passes on the error alone.
                 if (auto r = display::restore_amd_intel_driver_defaults_impl(); !r) return fail(r.error());
                 return {};
             }});
    }
    void TearDown() override {
        optimizer::set_windows_backup_services({});
        SimMachineTest::TearDown();
    }
    static bool has(const std::vector<std::string>& list, const char* name) {
        return std::ranges::find(list, name) != list.end();
    }
};

} // namespace

TEST_F(DriverRestoreSim, BothDriversComeBackUnderGraphicsDrivers) {
    const std::string adapter = std::string(display::kDisplayClassKey) + "\\0000";
    machine([&](sim::Machine& m) {
        // One adapter key with an AMD description gives the AMD and Intel boost something to work
        // on.
        m.registry["HKEY_LOCAL_MACHINE\\" + adapter] = Json{{"DriverDesc", {{"type", "REG_SZ"}, {"data", "AMD Radeon"}}}};
        // The value 2 differs from what the apply sets, so finding it again after the restore
        // proves that it was put back and not merely left alone.
        m.hardware.nvapi.drs.base_profile = {{0x0005F543, 2}};
    });
    ASSERT_TRUE(display::apply_nvidia_esports_driver_impl());
    ASSERT_TRUE(display::apply_amd_intel_driver_boost_impl());

    const auto r = optimizer::restore_windows_backup({});
    EXPECT_TRUE(has(r.restored, "Grafiktreiber"));
    EXPECT_FALSE(has(r.failed, "Grafiktreiber"));
    EXPECT_EQ(state().hardware.nvapi.drs.base_profile, (std::map<std::uint32_t, std::uint32_t>{{0x0005F543, 2}}));
    EXPECT_FALSE(display::nvidia_driver_audit().all_optimized);
    EXPECT_FALSE(display::amd_intel_driver_audit().amd_ulps_disabled);
}

// With neither a driver nor a backup there is nothing to put back, and the group still counts as
// restored.
TEST_F(DriverRestoreSim, AFailedDriverRestoreIsListedAndNoNvidiaDriverIsNoFailure) {
    machine([](sim::Machine& m) { m.hardware.nvapi.installed = false; });
    auto r = optimizer::restore_windows_backup({});
    EXPECT_TRUE(has(r.restored, "Grafiktreiber"));

    // The NVIDIA driver is still absent, so the failure comes from the AMD and Intel side alone.
    // One failing half is enough to move the whole group from restored to failed.
    ASSERT_TRUE(files::write_file_atomic(*display::amd_intel_backup_path(),
                                         R"({"entries": {"SOFTWARE\\X|Run": {"dword_val": 1}}})"));
    r = optimizer::restore_windows_backup({});
    EXPECT_TRUE(has(r.failed, "Grafiktreiber"));
    EXPECT_FALSE(has(r.restored, "Grafiktreiber"));
}
