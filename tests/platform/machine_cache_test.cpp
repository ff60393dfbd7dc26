#include "platform/sim/machine.hpp"

#include "core/json.hpp"
#include "platform/process_control.hpp"

#include "support/child_process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

namespace {

std::uint32_t priority_of(std::uint32_t pid) {
    std::uint32_t out = 0;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& p : m.processes)
            if (p.pid == pid) out = p.priority_class;
    });
    return out;
}

void set_priority(std::uint32_t pid, std::uint32_t priority) {
    auto h = platform::open_process(pid, platform::kProcessSetInformation);
    ASSERT_TRUE(h);
    ASSERT_EQ(platform::set_priority_class(*h, priority), 0u);
}

} // namespace

class MachineLogSim : public zz::testing::SimMachineTest {
  protected:
    std::uint32_t pid = 0;
    void SetUp() override {
        SimMachineTest::SetUp();
        pid = state().processes.back().pid;
    }
    // Reads the state as a process that has not seen it yet would.
    std::uint32_t cold_priority_of(std::uint32_t p) {
        const auto other = root() / "other";
        sim::set_root(other);
        sim::inspect([](const sim::Machine&) {});
        sim::set_root(root());
        return priority_of(p);
    }
};

TEST_F(MachineLogSim, OneProcessChangesAndWholeWritesOfAnotherProcessAreSeenInOrder) {
    EXPECT_EQ(priority_of(pid), 0x20u);
    zz::testing::ForkedChild([&] { set_priority(pid, 0x4000); });
    EXPECT_EQ(priority_of(pid), 0x4000u);
    zz::testing::ForkedChild([&] {
        sim::update([](sim::Machine& m) { m.computer_name = "OTHER-PC"; });
        set_priority(pid, 0x80);
    });
    EXPECT_EQ(state().computer_name, "OTHER-PC");
    EXPECT_EQ(priority_of(pid), 0x80u);
    EXPECT_EQ(cold_priority_of(pid), 0x80u);
    // The whole copy holds what the log held.
    machine([](sim::Machine& m) { m.computer_name = "OWN-PC"; });
    EXPECT_EQ(cold_priority_of(pid), 0x80u);
}

TEST_F(MachineLogSim, WhatAKilledWriterLeftUncountedIsNotPartOfTheState) {
    set_priority(pid, 0x4000);
    // A writer killed after appending its record but before counting it.
    {
        std::ofstream log(root() / "machine.log", std::ios::binary | std::ios::app);
        log << R"({"g":99,"process":)" << pid << R"(,"p":null,"c":null})" << "\n{\"g\":";
    }
    EXPECT_EQ(cold_priority_of(pid), 0x4000u);
    set_priority(pid, 0x80); // written over the stray bytes
    EXPECT_EQ(cold_priority_of(pid), 0x80u);
}

TEST_F(MachineLogSim, AWholeCopyNewerThanTheCountersAlreadyHoldsTheLoggedChanges) {
    set_priority(pid, 0x4000); // logged
    // A writer killed between putting its whole copy in place and counting it: the
    // copy (with the change undone since) is newer than every logged record.
    const auto file = root() / "machine.json";
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = *json::parse_strict(ss.str());
    for (auto& p : j["processes"])
        if (p["pid"] == pid) p["priority_class"] = 0x20;
    j["sim_generation"] = 1000;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json::dump_compact(j);
    EXPECT_EQ(cold_priority_of(pid), 0x20u);
    set_priority(pid, 0x80); // the next change counts on from the copy
    EXPECT_EQ(cold_priority_of(pid), 0x80u);
}
