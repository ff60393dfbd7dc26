/*
 * Checks where the simulated machine takes its state from and how Windows paths map into its root
 * directory. The description tests write a JSON file, name it in an environment variable and
 * remove the stored state, so that the next snapshot is built from the description.
 */
#include "platform/sim/machine.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zz;

class SimMachineFile : public zz::testing::SimMachineTest {
  protected:
    void start_from_description(const std::string& text) {
        const auto desc = root() / "desc.json";
        std::ofstream(desc) << text;
        ::setenv("ZZ_SIM_MACHINE", desc.c_str(), 1);
        std::filesystem::remove(root() / "machine.json");
    }
    // The variable belongs to the whole process, so it is cleared to keep later tests from
    // starting with this description.
    void TearDown() override {
        ::unsetenv("ZZ_SIM_MACHINE");
        SimMachineTest::TearDown();
    }
};

TEST_F(SimMachineFile, ADescriptionFileReplacesTheBuiltInMachine) {
    start_from_description(R"({"computer_name":"LAN-PARTY","elevated":false,
        "processes":[{"pid":900,"name":"valorant.exe"}]})");
    const auto m = sim::snapshot();
    EXPECT_EQ(m.computer_name, "LAN-PARTY");
    EXPECT_FALSE(m.elevated);
    ASSERT_EQ(m.processes.size(), 1u);
    EXPECT_EQ(m.processes[0].name, "valorant.exe");
    EXPECT_EQ(m.system_directory, "C:\\Windows\\System32"); // unnamed fields keep their defaults
}

TEST_F(SimMachineFile, ABrokenDescriptionFallsBackToTheBuiltInMachine) {
    // The repeated key spoils the whole description, so neither X nor Y is taken.
    start_from_description(R"({"computer_name":"X","computer_name":"Y"})");
    EXPECT_EQ(sim::snapshot().computer_name, sim::default_machine().computer_name);
}

TEST_F(SimMachineFile, StateIsSharedAndChangesPersist) {
    machine([](sim::Machine& m) { m.processes.push_back({.pid = 31337, .name = "test.exe"}); });
    const auto m = sim::snapshot();
    EXPECT_EQ(m.processes.back().pid, 31337u);
    EXPECT_EQ(sim::host_path("C:\\Users\\Spieler\\AppData"),
              root() / "drive_c" / "Users" / "Spieler" / "AppData");
}

TEST_F(SimMachineFile, NoWindowsPathMapsOutsideTheRoot) {
    struct Case {
        const char* windows_path;
        std::filesystem::path under_root;
    };
    // In the first case one ".." removes Spiele and the other two find nothing left to remove, so
    // the path stays below drive_c.
    const Case cases[] = {
        {"C:\\Spiele\\..\\..\\..\\etc\\passwd", "drive_c/etc/passwd"},
        {"C:\\a\\.\\b\\..\\c", "drive_c/a/c"},
        {"C:/..", "drive_c"},
        {"..\\..\\x", "x"},
        {"\\\\server\\share\\..\\..\\..\\y", "y"},
        {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
        {"C:\\x\\D:\\y", "drive_c/x/D:/y"},
    };
    for (const auto& c : cases) {
        const auto mapped = sim::host_path(c.windows_path);
        EXPECT_EQ(mapped, root() / c.under_root) << c.windows_path;
        // An empty result means that no relative path exists, and a leading ".." means that the
        // mapped path lies outside the root.
        const auto rel = mapped.lexically_relative(root());
        EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << c.windows_path;
    }
}
