/*
 * Checks how PCI ids, memory channel letters and the lines of the inventory script are parsed, and
 * how the inventory is fetched through a tool of the simulated machine. The parser tests work on
 * plain strings. The simulated tests change how the tool behaves, call hw_inventory() and count
 * the logged runs, because a successful result is kept between calls and has to be reset around
 * each test.
 */
#include "audits/hw_inventory.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;

TEST(HwInventory, PciIdsAndChannels) {
    EXPECT_EQ(audits::parse_pci_id("PCI\\VEN_10DE&DEV_2684&SUBSYS_16F110DE", "VEN_"), 0x10DE);
    EXPECT_EQ(audits::parse_pci_id("pci\\ven_10de&dev_2684&subsys", "DEV_"), 0x2684);
    // Four hex digits must follow the key. 10D ends after three and 10XE holds a letter outside
    // the hex range, so both give no id rather than a shortened one.
    EXPECT_EQ(audits::parse_pci_id("PCI\\VEN_10D", "VEN_"), std::nullopt);
    EXPECT_EQ(audits::parse_pci_id("PCI\\VEN_10XE", "VEN_"), std::nullopt);
    EXPECT_EQ(audits::parse_pci_id("PCI\\DEV_1234", "VEN_"), std::nullopt);

    struct Case {
        const char* bank;
        const char* locator;
        std::optional<char32_t> channel;
    };
    const Case cases[] = {
        {"P0 CHANNEL A", "DIMM 0", U'A'},
        {"BANK 0", "Controller0-ChannelB-DIMM0", U'B'},
        {"BANK 0", "DIMM_A1", U'A'},
        {"BANK 0", "DIMM_A2", U'A'},
        {"", "DIMM 0", std::nullopt},
        {"", "ChannelA-DIMM0", U'A'},
        {"Channel", "DIMM_B1", std::nullopt}, // a text ending at CHANNEL decides
        {"CHANNEL #", "DIMM_C1", U'C'},
        {"", "DIMM_J1", std::nullopt},
        {"", "DIM", std::nullopt},
    };
    // A CHANNEL text outranks a DIMM_ letter. In CHANNEL # no letter follows, so DIMM_C1 supplies
    // C, while J is not accepted as a channel at all. The module takes the locator before the
    // bank, the reverse of Case.
    for (const auto& c : cases)
        EXPECT_EQ(audits::ram_channel_check({c.locator, c.bank, 26}), c.channel) << c.bank << " / " << c.locator;
}

TEST(HwInventory, OutputLinesAreReadOneByOne) {
    // Fields are trimmed, and a bad line is dropped without touching its neighbours. An empty
    // memory type becomes 0 and +34 reads as 34, but an empty link width or an unreadable vendor
    // id costs the whole PCI line.
    const auto inv = audits::parse_hw_inventory("\r\n RAM|DIMM_A1 | BANK 0|\r\n"
                                                "RAM|DIMM_B1|BANK 2|+34\r\n"
                                                "RAM|too|few\r\n"
                                                "RAMS|a|b|c\r\n"
                                                "PCI|PCI\\VEN_10DE&DEV_2684&SUBSYS_1|8|16\r\n"
                                                "PCI|PCI\\VEN_1002&DEV_744C&SUBSYS_1||16\r\n"
                                                "PCI|PCI\\VEN_XXXX&DEV_744C|16|16\r\n");
    ASSERT_EQ(inv.memory_modules.size(), 2u);
    EXPECT_EQ(inv.memory_modules[0].device_locator, "DIMM_A1");
    EXPECT_EQ(inv.memory_modules[0].bank_label, "BANK 0");
    EXPECT_EQ(inv.memory_modules[0].smbios_memory_type, 0u);
    EXPECT_EQ(inv.memory_modules[1].smbios_memory_type, 34u);
    ASSERT_EQ(inv.pcie_links.size(), 1u);
    EXPECT_EQ(inv.pcie_links[0].vendor_id, 0x10DE);
    EXPECT_EQ(inv.pcie_links[0].current_link_width, 8u);
    EXPECT_EQ(inv.pcie_links[0].max_link_width, 16u);
}

class HwInventorySim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The kept result outlives a test, so without this reset a test could be answered from the
        // machine of an earlier one.
        audits::reset_hw_inventory();
    }
    void TearDown() override {
        audits::reset_hw_inventory();
        SimMachineTest::TearDown();
    }
    std::size_t runs() {
        std::size_t n = 0;
        for (const auto& line : state().tool_log)
            if (line.find("Win32_PhysicalMemory") != std::string::npos && line.find("RAM|") != std::string::npos) ++n;
        return n;
    }
    void inventory_tool(const std::function<void(sim::Tool&)>& f) {
        machine([&](sim::Machine& m) {
            // The size is tested first so that args[3] exists when it is compared with the script.
            for (auto& t : m.tools)
                if (t.args.size() == 4 && t.args[3] == audits::kHwInventoryScript) f(t);
        });
    }
};

TEST_F(HwInventorySim, OnlyASuccessIsKeptAndAFailedRunIsTriedAgain) {
    inventory_tool([](sim::Tool& t) { t.hang = true; });
    const auto hung = audits::hw_inventory();
    ASSERT_FALSE(hung);
    EXPECT_NE(hung.error().find("Zeitlimit"), std::string::npos) << hung.error();
    inventory_tool([](sim::Tool& t) {
        t.hang = false;
        t.stdout_text = "";
    });
    EXPECT_FALSE(audits::hw_inventory()); // nothing printed: nothing measured
    inventory_tool([](sim::Tool& t) { t.stdout_text = "RAM|DIMM_A1|BANK 0|34\r\n"; });
    const auto first = audits::hw_inventory();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->memory_modules.size(), 1u);
    EXPECT_EQ(runs(), 3u);
    // This error would fail a fourth run. The call still succeeds and the count stays at 3 (hung,
    // empty, good), so the answer came from the kept result.
    inventory_tool([](sim::Tool& t) { t.start_error = 2; });
    ASSERT_TRUE(audits::hw_inventory());
    EXPECT_EQ(runs(), 3u);
}

TEST_F(HwInventorySim, TheSimulatedPcAnswersTheReportsOwnScript) {
    const auto inv = audits::hw_inventory();
    ASSERT_TRUE(inv) << inv.error();
    EXPECT_EQ(inv->memory_modules.size(), 2u);
    EXPECT_EQ(inv->pcie_links.size(), 1u);
    EXPECT_NE(state().tool_log.back().find("[CREATE_NO_WINDOW]"), std::string::npos);
}
