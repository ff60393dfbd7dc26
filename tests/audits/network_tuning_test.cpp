/*
 * Drives the network switches against a simulated registry and reads back the values, the status
 * and the number of backups. TuningSim seeds two interfaces, a throttling value and one adapter,
 * then swaps in services that count backups and name that adapter. The tests pass item names to
 * set_network_tuning_task and look at the registry through read(). One rule runs through them:
 * switching off brings back what was there before the first switching on, and a failed call leaves
 * the values as they were. The last test checks the text form of the kept values by itself.
 */
#include "audits/network_tuning.hpp"

#include "optimizer/system_boost.hpp"
#include "platform/registry.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using platform::RegRoot;

namespace {

// These paths carry no root name, because the registry calls take the root separately; SetUp puts
// "HKEY_LOCAL_MACHINE\\" in front for the simulated registry. The closing backslash lets an
// interface name be appended directly.
const std::string kIfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
const std::string kLan = kIfaces + "{a}";
const std::string kWlan = kIfaces + "{b}";
const std::string kAdapter =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0001";

Json dword(std::uint32_t v) {
    return Json{{"type", "REG_DWORD"}, {"data", v}};
}

// Turns a missing value into nullopt, so a test can tell "not there" from a stored 0.
std::optional<std::uint32_t> read(const std::string& key, const char* name) {
    auto v = platform::reg_get_dword_value(RegRoot::local_machine, key, name);
    return v ? std::optional<std::uint32_t>(*v) : std::nullopt;
}

class TuningSim : public zz::testing::SimMachineTest {
  protected:
    // The seed values differ from Windows' own on purpose of the checks: throttling is 20 where
    // the fallback is 10, and TCPNoDelay exists as 0 on the first interface but is absent on the
    // second. A restore that merely deletes values or writes defaults therefore fails a test.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            m.elevated = true;
            const std::string hklm = "HKEY_LOCAL_MACHINE\\";
            m.registry = Json{
                {hklm + kLan,
                 {{"DhcpIPAddress", {{"type", "REG_SZ"}, {"data", "192.168.1.2"}}},
                  {"TCPNoDelay", dword(0)}}},
                {hklm + kWlan, {{"DhcpIPAddress", {{"type", "REG_SZ"}, {"data", "10.0.0.2"}}}}},
                {hklm + optimizer::kMultimediaProfileKey, {{"NetworkThrottlingIndex", dword(20)}}},
                {hklm + kAdapter, {{"*RSS", {{"type", "REG_SZ"}, {"data", "0"}}}}},
            };
        });
        backups = 0;
        // The lambdas capture this fixture, so they must not stay installed after it is gone.
        audits::set_network_tuning_services(
            {[this] { ++backups; }, [] { return std::vector<std::string>{kAdapter}; },
             [this] { return std::optional<std::filesystem::path>(root()); }});
    }
    // Takes the services out while the fixture they point to still exists, and before the base
    // class tears down.
    void TearDown() override {
        audits::set_network_tuning_services({});
        SimMachineTest::TearDown();
    }
    int backups = 0;
};

} // namespace

// The rights check comes before both the backup and the check of the name: even "other" gets the
// administrator message, and the counter stays at 0. Reading the status needs no rights.
TEST_F(TuningSim, WithoutRightsEverySwitchIsRefusedAndTheStatusStillReads) {
    machine([](sim::Machine& m) { m.elevated = false; });
    for (const char* item : {"nagle", "throttling", "update_sharing", "nic", "other"}) {
        auto r = audits::set_network_tuning_task(item, true);
        ASSERT_FALSE(r) << item;
        EXPECT_EQ(r.error(), "Dafür braucht ZizirurIzudur Administratorrechte.");
    }
    EXPECT_EQ(backups, 0);
    EXPECT_EQ(read(optimizer::kMultimediaProfileKey, "NetworkThrottlingIndex"), 20u);
    EXPECT_FALSE(audits::get_network_tuning_status().is_admin);
}

// Runs two full rounds, since the second shows that switching off also leaves the kept values in a
// state from which a new round can start.
TEST_F(TuningSim, OnOffOnPutsBackTheValuesFromBeforeTheFirstChange) {
    for (int round = 0; round < 2; ++round) {
        for (const char* item : {"nagle", "throttling", "update_sharing", "nic"}) {
            ASSERT_TRUE(audits::set_network_tuning_task(item, true)) << item;
            // If the second call kept the current values again, it would overwrite the originals
            // with already tuned ones and the restore below would give those back.
            ASSERT_TRUE(audits::set_network_tuning_task(item, true)) << item; // twice: the originals stay
        }
        const auto on = audits::get_network_tuning_status();
        EXPECT_TRUE(on.nagle_off && on.throttling_off && on.update_sharing_off && on.is_admin);
        EXPECT_EQ(read(kWlan, "TcpAckFrequency"), 1u);
        EXPECT_EQ(*platform::reg_get_sz_whole(RegRoot::local_machine, kAdapter, "EEE"), u"0");

        for (const char* item : {"nagle", "throttling", "update_sharing", "nic"})
            ASSERT_TRUE(audits::set_network_tuning_task(item, false)) << item;
        // A value that existed goes back to its old data, here 0, while values that the switch
        // created are deleted rather than set to 0.
        EXPECT_EQ(read(kLan, "TCPNoDelay"), 0u);
        EXPECT_EQ(read(kLan, "TcpAckFrequency"), std::nullopt);
        EXPECT_EQ(read(kWlan, "TCPNoDelay"), std::nullopt);
        EXPECT_EQ(read(optimizer::kMultimediaProfileKey, "NetworkThrottlingIndex"), 20u)
            << "not the default 10";
        EXPECT_EQ(read(audits::kDeliveryOptimizationKey, "DODownloadMode"), std::nullopt);
        EXPECT_EQ(*platform::reg_get_sz_whole(RegRoot::local_machine, kAdapter, "*RSS"), u"0");
        EXPECT_FALSE(platform::reg_get_sz_whole(RegRoot::local_machine, kAdapter, "EEE"));
        EXPECT_EQ(audits::get_network_tuning_status(),
                  (audits::NetworkTuningStatus{false, false, false, true}));
    }
    // Four items switched on twice in each of two rounds make 4 * 2 * 2 = 16 backups. Switching
    // off adds none.
    EXPECT_EQ(backups, 16);
}

// With nothing kept, each item has its own fallback: throttling is written as 10, TCPNoDelay is
// deleted although it held 0, and the adapter's *RSS stays as it is.
TEST_F(TuningSim, SwitchingOffWhatWasNeverSwitchedOnGivesWindowsOwnValues) {
    ASSERT_TRUE(audits::set_network_tuning_task("throttling", false));
    EXPECT_EQ(read(optimizer::kMultimediaProfileKey, "NetworkThrottlingIndex"), 10u);
    ASSERT_TRUE(audits::set_network_tuning_task("nagle", false));
    EXPECT_EQ(read(kLan, "TCPNoDelay"), std::nullopt);
    ASSERT_TRUE(audits::set_network_tuning_task("nic", false));
    EXPECT_EQ(*platform::reg_get_sz_whole(RegRoot::local_machine, kAdapter, "*RSS"), u"0");
    EXPECT_EQ(backups, 0);
}

TEST_F(TuningSim, AFailingWriteStopsAndUndoesThisCallsChanges) {
    // The third value written (the second interface's first) fails.
    machine([](sim::Machine& m) { m.faults["RegSetValueExW"] = {5, 1, 2}; });
    // Values are written interface by interface, TCPNoDelay before TcpAckFrequency. Two writes on
    // the first interface succeed, then TCPNoDelay on the second fails, so the undo has to put one
    // value back to 0 and delete another.
    auto r = audits::set_network_tuning_task("nagle", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Wert TCPNoDelay konnte nicht geschrieben werden.");
    EXPECT_EQ(read(kLan, "TCPNoDelay"), 0u);
    EXPECT_EQ(read(kLan, "TcpAckFrequency"), std::nullopt);
    EXPECT_EQ(read(kWlan, "TCPNoDelay"), std::nullopt);
    // Nothing is kept for a change that did not happen; the next try keeps the same.
    ASSERT_TRUE(audits::set_network_tuning_task("nagle", true));
    ASSERT_TRUE(audits::set_network_tuning_task("nagle", false));
    // A leftover record from the failed call could have shown up here as a wrong original; 0
    // proves that the retry kept the true one.
    EXPECT_EQ(read(kLan, "TCPNoDelay"), 0u);
}

// Names are matched with exact case, so "NAGLE" is unknown. When switching on, the backup runs
// before the name is looked at, hence three refusals and three backups; the refused switching off
// leaves the count at 3.
TEST_F(TuningSim, UnknownItemsAreRefusedAfterTheBackup) {
    for (const char* item : {"NAGLE", "dns", ""}) {
        auto r = audits::set_network_tuning_task(item, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Unbekannte Einstellung: ") + item);
    }
    EXPECT_EQ(backups, 3);
    EXPECT_FALSE(audits::set_network_tuning_task("Throttling", false));
    EXPECT_EQ(backups, 3);
}

// With both interfaces gone there is nothing to write. That counts as success, but the returned
// status is read from the registry state and so still says that the switch is not in effect.
TEST_F(TuningSim, NoInterfaceWithAnAddressLeavesNagleOnWithoutEffect) {
    machine([](sim::Machine& m) {
        m.registry.erase("HKEY_LOCAL_MACHINE\\" + kLan);
        m.registry.erase("HKEY_LOCAL_MACHINE\\" + kWlan);
    });
    auto r = audits::set_network_tuning_task("nagle", true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->nagle_off);
}

// An empty list is valid, and an "absent" entry needs no number. Refused are a missing or wrongly
// shaped list, a "dword" entry without its number or with a negative one, and an unknown kind.
TEST(TuningBackupFile, OnlyWellFormedValuesRead) {
    EXPECT_TRUE(audits::parse_tuning_backup(R"({"values":[]})"));
    auto ok = audits::parse_tuning_backup(
        R"({"values":[{"item":"throttling","key":"K","name":"N","kind":"dword","dword":20},{"item":"nic","key":"K","name":"E","kind":"absent"}]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->at(0).dword, 20u);
    for (const char* bad :
         {"", "[]", R"({"values":{}})", R"({"values":[{"item":"x","key":"K","name":"N","kind":"dword"}]})",
          R"({"values":[{"item":"x","key":"K","name":"N","kind":"binary"}]})",
          R"({"values":[{"item":"x","key":"K","name":"N","kind":"dword","dword":-1}]})"})
        EXPECT_FALSE(audits::parse_tuning_backup(bad)) << bad;
}
