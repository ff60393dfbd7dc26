/*
 * Exercises the per-program network block, which is made of netsh firewall rules, against a
 * simulated machine that holds its rules in memory and logs the tools that run. The two plain
 * tests cover rule naming and reading the list file. The fixture tests send block, unblock and
 * clean-up calls through one store and compare up to three records that have to agree: the
 * simulated rules, the list in the store and the JSON file on disk. Failures are injected into the
 * simulated machine before a call, and the checks then show what was rolled back, kept or refused.
 */
#include "audits/firewall.hpp"

#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zz;

namespace {

const std::string kGame = "C:\\Games\\Night Raid\\NightRaid.exe";

// Maps the Windows path into the simulated file system and creates its folders first, since an
// ofstream does not create missing directories. The two bytes are the signature that starts a
// Windows executable.
void put_file(const std::string& windows_path) {
    const auto host = sim::host_path(windows_path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << "MZ";
}

// A failed read comes back as "<missing>" and not as an empty string, so a list file that was
// never written shows up clearly when compared with "[]".
std::string read_text(const std::filesystem::path& p) {
    auto r = files::read_file(p);
    return r ? *r : std::string("<missing>");
}

} // namespace

TEST(FirewallRuleName, TakesTheFileNameAsItStands) {
    EXPECT_EQ(audits::firewall_rule_name(kGame), "ZizirurIzudur Sperre: NightRaid.exe");
    // A path that ends in a backslash leaves an empty file name, so only the prefix remains. In
    // the next case, without a folder, the whole text is the name and its letter case is kept.
    EXPECT_EQ(audits::firewall_rule_name("C:\\Games\\"), "ZizirurIzudur Sperre: ");
    EXPECT_EQ(audits::firewall_rule_name("game.EXE"), "ZizirurIzudur Sperre: game.EXE");
}

TEST(NetworkBlocksFile, OnlyAnArrayOfStringsReads) {
    // White space around the array is accepted, and the JSON escape "C:\\\\a.exe" in the source
    // arrives as a path with a single backslash.
    EXPECT_EQ(audits::parse_network_blocks(" [\"C:\\\\a.exe\", \"b\"]\n"),
              (std::vector<std::string>{"C:\\a.exe", "b"}));
    // An empty array is a valid, empty list. That differs from the texts below, where the result
    // itself is false; a single number or null among the strings rejects the whole array.
    EXPECT_EQ(audits::parse_network_blocks("[]"), std::vector<std::string>{});
    for (const char* bad : {"", "{}", "[1]", "[\"a\",null]", "[\"a\"", "\"a\""})
        EXPECT_FALSE(audits::parse_network_blocks(bad)) << bad;
}

class FirewallSim : public zz::testing::SimMachineTest {
  protected:
    // The base set-up runs first because root() and the machine are used right after it. The tests
    // start elevated and with an empty tool log, so log[0] is the first command a test causes.
    void SetUp() override {
        SimMachineTest::SetUp();
        store.blocks_path = root() / "network_blocks.json";
        put_file(kGame);
        machine([](sim::Machine& m) {
            m.elevated = true;
            m.tool_log.clear();
        });
    }
    // Counts all rules of the simulated firewall, so one block adds 2 (outbound and inbound) and 0
    // means nothing is left behind.
    std::size_t rules() { return state().network.firewall.rules.size(); }
    std::vector<std::string> listed() { return store.state.blocked_programs; }

    audits::NetworkStore store;
};

TEST_F(FirewallSim, BlockAddsBothRulesWithExactArgumentsAndUnblockRemovesEveryDuplicate) {
    ASSERT_TRUE(audits::network_set_blocked_task(store, kGame, true));
    // Copies the firewall state, so the checks below look at one snapshot taken right after the
    // block.
    const auto fw = state().network.firewall;
    ASSERT_EQ(fw.rules.size(), 2u);
    EXPECT_EQ(fw.rules[0].dir, "out");
    EXPECT_EQ(fw.rules[1].dir, "in");
    EXPECT_EQ(fw.rules[1].name, "ZizirurIzudur Sperre: NightRaid.exe");
    EXPECT_EQ(fw.rules[1].program, kGame);
    const auto log = state().tool_log;
    ASSERT_FALSE(log.empty());
    // Only the tail of the path is compared, as the front depends on where the simulated machine
    // lives on the host. The quote after netsh.exe shows that the program path itself is quoted.
    EXPECT_NE(log[0].find("System32/netsh.exe\" "), std::string::npos) << log[0];
    // Arguments with spaces are quoted as a whole, key included: "name=..." and not name="...". A
    // change to the quoting or the argument order breaks this check.
    EXPECT_TRUE(
        log[0].ends_with(" advfirewall firewall add rule \"name=ZizirurIzudur Sperre: NightRaid.exe\" "
                         "dir=out action=block \"program=C:\\Games\\Night Raid\\NightRaid.exe\" "
                         "enable=yes  [CREATE_NO_WINDOW]"))
        << log[0];
    EXPECT_EQ(listed(), std::vector<std::string>{kGame});
    // The file is JSON, so the backslashes are doubled there while the list in the store holds the
    // plain path.
    EXPECT_EQ(read_text(store.blocks_path), R"(["C:\\Games\\Night Raid\\NightRaid.exe"])");

    // Again: two more rules, still one entry; one unblock in other letter case ends all.
    ASSERT_TRUE(audits::network_set_blocked_task(store, kGame, true));
    EXPECT_EQ(rules(), 4u);
    EXPECT_EQ(listed().size(), 1u);
    // Unblocking has to match both the rules and the list entry without regard to letter case.
    // This one call takes the rules from 4 to 0 and the entries from 1 to 0.
    ASSERT_TRUE(audits::network_set_blocked_task(store, "c:\\games\\night raid\\nightraid.exe", false));
    EXPECT_EQ(rules(), 0u);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(read_text(store.blocks_path), "[]");
}

TEST_F(FirewallSim, RefusalsRunNoNetsh) {
    // Both files exist on the simulated disk, so their refusal below cannot come from the check
    // for a missing file.
    put_file("C:\\Games\\Odd\\svchost.exe");
    put_file("C:\\Games\\Odd\\quote\"d.exe");
    // The error member is a fragment that must occur somewhere in the reply, so the rest of the
    // wording may change.
    struct Case {
        std::string path;
        const char* error;
    };
    // All of these run elevated, so the path alone causes the refusal. The entry with a line break
    // names a file that was not created and still gets the reply about characters, which puts that
    // check before the one for existence. A path without a drive letter counts as incomplete, and
    // a folder does not count as a program.
    const Case cases[] = {
        {"C:\\Games\\Odd\\svchost.exe", "Windows-Programme können hier nicht gesperrt werden."},
        {"C:\\Games\\Odd\\quote\"d.exe", "unzulässige Zeichen"},
        {"C:\\Games\\Odd\\a.exe\nenable=no", "unzulässige Zeichen"},
        {"NightRaid.exe", "vollständig"},
        {"\\Games\\Night Raid\\NightRaid.exe", "vollständig"},
        {"C:\\Games\\Night Raid\\Missing.exe", "gibt es nicht"},
        {"C:\\Games\\Night Raid", "gibt es nicht"},
        {"", "Kein Programmpfad"},
    };
    for (const auto& c : cases) {
        auto r = audits::network_set_blocked_task(store, c.path, true);
        ASSERT_FALSE(r) << c.path;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.path << ": " << r.error();
    }
    // Now the path is good and only the administrator rights are missing, which isolates that
    // refusal.
    machine([](sim::Machine& m) { m.elevated = false; });
    auto r = audits::network_set_blocked_task(store, kGame, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Zum Sperren braucht ZizirurIzudur Administratorrechte.");
    // The log has not been cleared since the set-up, so this covers the whole table as well as the
    // call without rights.
    EXPECT_TRUE(state().tool_log.empty());
    EXPECT_TRUE(listed().empty());
}

TEST_F(FirewallSim, FailingNetshStepsLeaveNoHalfBlock) {
    // Outbound rule refused: its own text is the reply, nothing changed.
    machine([](sim::Machine& m) { m.network.firewall.failing_steps["add-out"] = 1; });
    // The value 1 makes the step fail once: the next block gets past the outbound step without a
    // reset here.
    auto r = audits::network_set_blocked_task(store, kGame, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "An error occurred while attempting to contact the Windows Defender Firewall service.");
    EXPECT_EQ(rules(), 0u);
    EXPECT_TRUE(listed().empty());

    // Inbound rule refused: the outbound twin is deleted again.
    machine([](sim::Machine& m) { m.network.firewall.failing_steps["add-in"] = 1; });
    EXPECT_FALSE(audits::network_set_blocked_task(store, kGame, true));
    EXPECT_EQ(rules(), 0u);
    EXPECT_TRUE(listed().empty());

    // A netsh.exe that hangs is ended by the time limit.
    machine([](sim::Machine& m) { m.tools.push_back({.program = "netsh.exe", .hang = true}); });
    // The simulated tool never finishes, so the call can return only through its own time limit,
    // and the reply has to name that limit.
    r = audits::network_set_blocked_task(store, kGame, true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Zeitlimit"), std::string::npos) << r.error();
    // Empties the list of scripted tools, so that the block below meets the simulated firewall
    // again and not the hanging program.
    machine([](sim::Machine& m) { m.tools.clear(); });

    // Blocked, then the deletion fails and the rule is still listed: the entry stays.
    ASSERT_TRUE(audits::network_set_blocked_task(store, kGame, true));
    machine([](sim::Machine& m) { m.network.firewall.failing_steps["delete"] = 1; });
    // The entry must outlive a failed deletion: both rules still exist, and dropping the entry
    // from store or file would lose track of them. The retry at the end of the test relies on it.
    r = audits::network_set_blocked_task(store, kGame, false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("NightRaid.exe konnte nicht aufgehoben werden"), std::string::npos) << r.error();
    EXPECT_EQ(rules(), 2u);
    EXPECT_EQ(listed(), std::vector<std::string>{kGame});
    EXPECT_EQ(read_text(store.blocks_path), R"(["C:\\Games\\Night Raid\\NightRaid.exe"])");
    EXPECT_TRUE(audits::network_set_blocked_task(store, kGame, false));
    EXPECT_TRUE(listed().empty());
}

TEST_F(FirewallSim, AnEmptySuccessIsNoCreatedRule) {
    // wine's netsh.exe: no output, exit code 0, no rule.
    machine([](sim::Machine& m) { m.network.firewall.silent = true; });
    auto r = audits::network_set_blocked_task(store, kGame, true);
    ASSERT_FALSE(r);
    // Exit code 0 alone does not count as success. Listing the program here would show a block
    // that does not exist.
    EXPECT_NE(r.error().find("nicht bestätigt"), std::string::npos) << r.error();
    EXPECT_TRUE(listed().empty());
}

TEST_F(FirewallSim, UnblockOfAProgramNeverBlockedRewritesTheList) {
    // This program was never put on the disk. Unblocking works without the file, unlike blocking,
    // so a game that is already uninstalled can still be released.
    ASSERT_TRUE(audits::network_set_blocked_task(store, "C:\\Old\\gone.exe", false));
    // The set-up writes no list file, so "[]" proves that the call wrote one although there was no
    // entry to remove.
    EXPECT_EQ(read_text(store.blocks_path), "[]");
}

TEST_F(FirewallSim, CleanUpNeedsElevationAndEmptiesTheList) {
    put_file("C:\\Games\\Other\\Other.exe");
    ASSERT_TRUE(audits::network_set_blocked_task(store, kGame, true));
    ASSERT_TRUE(audits::network_set_blocked_task(store, "C:\\Games\\Other\\Other.exe", true));
    ASSERT_EQ(rules(), 4u);

    // Clearing the log here means that an empty log after the clean-up proves it started no tool
    // without elevation.
    machine([](sim::Machine& m) {
        m.elevated = false;
        m.tool_log.clear();
    });
    audits::clear_firewall_blocks(store);
    // Both entries stay because their rules could not be deleted; the elevated clean-up below
    // still needs them.
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_TRUE(state().tool_log.empty());

    machine([](sim::Machine& m) { m.elevated = true; });
    audits::clear_firewall_blocks(store);
    EXPECT_EQ(rules(), 0u);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(read_text(store.blocks_path), "[]");
}

TEST_F(FirewallSim, ABrokenListFileLoadsEmptyAndIsKept) {
    { std::ofstream(store.blocks_path, std::ios::binary) << "[\"C:\\\\a.exe\","; }
    // The stream above is a temporary, so its text is flushed and the file closed before the load
    // begins.
    EXPECT_TRUE(audits::load_network_state(store.blocks_path).blocked_programs.empty());
    auto kept = store.blocks_path;
    // Appends to the file name itself, giving network_blocks.json.broken. The operator /= would
    // make it a child path instead.
    kept += ".broken";
    EXPECT_EQ(read_text(kept), "[\"C:\\\\a.exe\",");
    { std::ofstream(store.blocks_path, std::ios::binary) << " [\"C:\\\\a.exe\"] \n"; }
    EXPECT_EQ(audits::load_network_state(store.blocks_path).blocked_programs,
              std::vector<std::string>{"C:\\a.exe"});
}

TEST_F(FirewallSim, AfterTheShutdownsCleanUpNothingIsBlockedAndWhatStaysIsCounted) {
    ASSERT_TRUE(audits::network_set_blocked_task(store, kGame, true));
    machine([](sim::Machine& m) { m.network.firewall.failing_steps["delete"] = -1; });
    // The block made two rules, yet the result is 1, so the count does not go by single rules.
    EXPECT_EQ(audits::clear_firewall_blocks_for_exit(store), 1u) << "a rule that could not be deleted";
    machine([](sim::Machine& m) { m.network.firewall.failing_steps.clear(); });
    // Works only because the failed clean-up kept the entry: the second call finds the program
    // again and deletes its rules.
    EXPECT_EQ(audits::clear_firewall_blocks_for_exit(store), 0u);
    EXPECT_EQ(rules(), 0u);
    // A block asked for afterwards adds no rule.
    const auto later = audits::network_set_blocked_task(store, kGame, true);
    // Rights and path are in order here, so the refusal comes from the finished exit clean-up
    // alone. It keeps a late request from leaving a rule behind after the program ends.
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "ZizirurIzudur wird beendet — es wird nichts mehr gesperrt.");
    EXPECT_EQ(rules(), 0u);
    // Without administrator rights this run could not have added a rule.
    machine([](sim::Machine& m) { m.elevated = false; });
    // The entry is set by hand because blocking is refused by now. Although it is listed, the
    // count without elevation is 0.
    store.state.blocked_programs = {kGame};
    EXPECT_EQ(audits::clear_firewall_blocks_for_exit(store), 0u);
}
