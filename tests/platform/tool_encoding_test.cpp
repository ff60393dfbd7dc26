// Outside tools on a German Windows print in the console's OEM code page.
#include "audits/firewall.hpp"
#include "optimizer/power_plan.hpp"
#include "platform/tools.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zz;

namespace {

class ToolEncodingSim : public zz::testing::SimMachineTest {};

// Describes one simulated tool call. The text is given in UTF-8 and encoding names the code page
// it is printed in, so one listing can serve several code pages.
sim::Tool scripted(std::string program, std::vector<std::string> args, std::string out, std::string encoding) {
    sim::Tool t;
    t.program = std::move(program);
    t.args = std::move(args);
    t.match_args = true;
    t.stdout_text = std::move(out);
    t.encoding = std::move(encoding);
    return t;
}

} // namespace

TEST(ToolOutputCodePages, SingleBytePagesDecode) {
    struct Case {
        unsigned code_page;
        std::string bytes, text;
    };
    // The literals are split after \x94 and \xF6 because a hex escape swallows every hex digit
    // that follows, and the "c" is one. The same ö is byte 0x94 in 850 and 437 but 0xF6 in 1252.
    // With the unknown page 12345, ASCII passes and the other byte becomes U+FFFD.
    const Case cases[] = {
        {850, "H\x94""chstleistung \x84\x81\xE1\x8E\x99\x9A", "Höchstleistung äüßÄÖÜ"},
        {437, "H\x94""chstleistung \x84\x81\xE1", "Höchstleistung äüß"},
        {1252, "H\xF6""chstleistung \xE4\xFC\xDF\x80", "Höchstleistung äüß€"},
        {12345, "a\xF6", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::single_byte_to_utf8(c.bytes, c.code_page), c.text) << c.code_page;
    // Valid UTF-8 is never re-read through the code page; anything else is.
    auto cp850 = [](std::string_view b) { return platform::single_byte_to_utf8(b, 850); };
    EXPECT_EQ(platform::decode_tool_output("Grüße", cp850), "Grüße");
    // Byte 0x81 cannot start a UTF-8 sequence, so this text goes through the code page.
    EXPECT_EQ(platform::decode_tool_output("Gr\x81\xE1""e", cp850), "Grüße");
}

TEST_F(ToolEncodingSim, PowercfgInEitherCodePageNamesTheGermanPlan) {
    const std::string listing =
        "Vorhandene Energieschemas (* Aktiv)\r\n-----------------------------------\r\n"
        "GUID des Energieschemas: 381b4222-f694-41f0-9685-ff5bb260df2e  (Ausbalanciert) *\r\n"
        "GUID des Energieschemas: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (Höchstleistung)\r\n";
    for (const char* encoding : {"cp850", "cp1252"}) {
        // Assigning the list drops the tool of the round before, so one encoding is in play at a
        // time.
        machine([&](sim::Machine& m) { m.tools = {scripted("powercfg.exe", {"/list"}, listing, encoding)}; });
        const auto plans = optimizer::list_power_plans();
        ASSERT_EQ(plans.size(), 2u) << encoding;
        EXPECT_EQ(plans[1].name, "Höchstleistung") << encoding;

        // Comparing the full output covers the umlauts and line ends that the plan parser does not
        // return.
        auto out = platform::run_tool({.program = "C:\\Windows\\System32\\powercfg.exe", .args = {"/list"}});
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->stdout_text, listing) << encoding;
    }
}

TEST_F(ToolEncodingSim, FirewallRuleOfAnUmlautPathIsFoundAndRemoved) {
    // The simulated netsh answers in code page 850, as it does on a German Windows.
    const std::string game = "C:\\Spiele\\Höhlenläufer\\Spiel.exe";
    const auto host = sim::host_path(game);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << "MZ";
    machine([](sim::Machine& m) { m.elevated = true; });
    audits::NetworkStore store;
    store.blocks_path = root() / "network_blocks.json";

    ASSERT_TRUE(audits::network_set_blocked_task(store, game, true));
    // One blocked program makes two rules. Unblocking has to recognise both by the path that netsh
    // prints; an ö or ä decoded wrongly would leave them in place.
    ASSERT_EQ(state().network.firewall.rules.size(), 2u);
    auto r = audits::network_set_blocked_task(store, game, false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(state().network.firewall.rules.empty());
    EXPECT_TRUE(store.state.blocked_programs.empty());
}
