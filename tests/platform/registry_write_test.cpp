/*
 * Drives the registry functions against the simulated machine and compares their results with the
 * state it keeps. The first test writes through a key handle, reads back by path in both views,
 * then drops elevation and tries again in both roots. The second covers the string and number
 * readers of the audits, where a missing key or value is a normal result but a failed read is an
 * error.
 */
#include "audits/registry_values.hpp"
#include "platform/registry.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using platform::RegRoot;
using platform::RegView;

class RegistryWriteSim : public zz::testing::SimMachineTest {};

TEST_F(RegistryWriteSim, ViewsRightsAndWriteTimes) {
    {
        // The block ends the handle's life, which the later check for an empty open_keys list
        // depends on.
        auto key = platform::reg_create_key(RegRoot::local_machine, "SOFTWARE\\Vendor\\Tool",
                                            platform::kKeyWrite, RegView::view32);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(platform::reg_write_dword(*key, "Level", 3), 0u);
        EXPECT_EQ(platform::reg_write_sz(*key, "Name", "Jürgen"), 0u);
    }
    // The 32-bit view of SOFTWARE lies below WOW6432Node; the 64-bit view does not see it.
    EXPECT_EQ(state().registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\Tool"]["Level"]["data"],
              3);
    // Written as "Level" and read as "level": value names match without regard to case.
    EXPECT_EQ(platform::reg_get_dword_value(RegRoot::local_machine, "SOFTWARE\\Vendor\\Tool", "level",
                                            RegView::view32),
              3u);
    EXPECT_EQ(platform::reg_get_dword_value(RegRoot::local_machine, "SOFTWARE\\Vendor\\Tool", "Level",
                                            RegView::view64)
                  .error(),
              platform::kRegNotFound);
    EXPECT_EQ(platform::reg_get_dword_value(RegRoot::local_machine, "SOFTWARE\\Vendor\\Tool", "Name",
                                            RegView::view32)
                  .error(),
              1630u); // another type
    const auto written =
        platform::reg_key_last_write_time(RegRoot::local_machine, "SOFTWARE\\Vendor\\Tool", RegView::view32);
    ASSERT_TRUE(written);
    // Writing values moves a key's time past the machine's default, while a key that was not
    // written here reports the default itself.
    EXPECT_GT(*written, state().control.default_key_write_time);
    EXPECT_EQ(platform::reg_key_last_write_time(RegRoot::current_user,
                                                "Software\\Microsoft\\DirectX\\UserGpuPreferences"),
              state().control.default_key_write_time);
    EXPECT_EQ(platform::reg_key_last_write_time(RegRoot::current_user, "Software\\Nowhere").error(),
              platform::kRegNotFound);
    EXPECT_TRUE(state().control.open_keys.empty()) << "every key is closed";

    // Without elevation HKEY_LOCAL_MACHINE cannot be opened for writing.
    machine([](sim::Machine& m) { m.elevated = false; });
    // The create call itself is refused, so there is no handle to write through; 5 is the Windows
    // code for access denied.
    EXPECT_EQ(platform::reg_create_key(RegRoot::local_machine,
                                       "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers",
                                       platform::kKeySetValue)
                  .error(),
              5u);
    auto key = platform::reg_create_key(RegRoot::current_user, "Software\\Vendor", platform::kKeyWrite);
    ASSERT_TRUE(key);
    EXPECT_EQ(platform::reg_write_dword(*key, "A", 1), 0u);
    // Written as "A" and deleted as "a"; the second delete finds nothing and has to say so.
    EXPECT_EQ(platform::reg_delete_value(*key, "a"), 0u);
    EXPECT_EQ(platform::reg_delete_value(*key, "a"), platform::kRegNotFound);
}

TEST_F(RegistryWriteSim, StringReaderTellsMissingFromUnreadable) {
    using Read = std::expected<std::optional<std::string>, std::uint32_t>;
    const auto* key = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
    EXPECT_EQ(audits::reg_get_string(RegRoot::current_user, key, "DirectXUserGlobalSettings"),
              Read(std::optional<std::string>("VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;")));
    // A missing value and a missing key look the same to the caller: success without a string.
    EXPECT_EQ(audits::reg_get_string(RegRoot::current_user, key, "Missing"), Read(std::nullopt));
    EXPECT_EQ(audits::reg_get_string(RegRoot::current_user, "Software\\Nowhere", "X"), Read(std::nullopt));
    // The next read fails once with error 5, which must come back as an error and not as an absent
    // value.
    machine([](sim::Machine& m) { m.faults["RegGetValueW"] = {5, 1}; });
    EXPECT_EQ(audits::reg_get_string(RegRoot::current_user, key, "DirectXUserGlobalSettings").error(), 5u);
    EXPECT_EQ(
        audits::reg_query_dword(RegRoot::current_user, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled"),
        (std::pair<bool, std::uint32_t>{false, 0}));
}
