#include "platform/sim/machine.hpp"

#include "support/child_process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;

class MachineCacheSim : public zz::testing::SimMachineTest {};

TEST_F(MachineCacheSim, ReadersSeeEveryWriteOfAnotherProcess) {
    EXPECT_EQ(state().computer_name, "GAMING-PC"); // parsed and kept
    for (const char* name : {"OTHER-PC1", "OTHER-PC2", "OTHER-PC3"}) {
        // Same length each time: the file's size does not tell the writes apart.
        zz::testing::ForkedChild child(
            [&] { sim::update([&](sim::Machine& m) { m.computer_name = name; }); });
        std::string seen;
        sim::inspect([&](const sim::Machine& m) { seen = m.computer_name; });
        EXPECT_EQ(seen, name);
    }
    machine([](sim::Machine& m) { m.computer_name = "OWN-WRITE"; });
    EXPECT_EQ(state().computer_name, "OWN-WRITE");
}

TEST_F(MachineCacheSim, AFaultSwitchIsTakenOnceAndOtherwiseNothingIsWritten) {
    machine([](sim::Machine& m) { m.faults["Probe"] = {31, 1}; });
    int reads = 0;
    EXPECT_EQ(sim::inspect_unless_fault("Probe", [&](const sim::Machine&) { ++reads; }), 31u);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(sim::inspect_unless_fault("Probe", [&](const sim::Machine&) { ++reads; }), 0u);
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(state().faults.contains("Probe"));
    const auto before = std::filesystem::last_write_time(root() / "machine.json");
    EXPECT_EQ(sim::take_fault("Other"), 0u);
    EXPECT_EQ(std::filesystem::last_write_time(root() / "machine.json"), before);
}
