/*
 * Checks that replacing a file on the simulated machine is all or nothing: a good write swaps the
 * content, while a write with one failing step returns false and leaves the old content in place.
 */
#include "platform/whole_file.hpp"

#include "core/text.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;

class AtomicWriteSim : public zz::testing::SimMachineTest {};

TEST_F(AtomicWriteSim, ReplacesWholeAndAFailedStepKeepsThePreviousFile) {
    const auto target = root() / "settings.json";
    ASSERT_TRUE(files::write_file_atomic(target, "{\"v\":1}"));
    ASSERT_TRUE(files::write_file_atomic(target, "{\"v\":2}"));
    EXPECT_EQ(*files::read_file(target), "{\"v\":2}");

    for (const char* step : {"WriteFile", "MoveFileExW"}) {
        // The step fails once with error 5; the count of 1 is used up by the write below.
        machine([&](sim::Machine& m) { m.faults[step] = {5, 1}; });
        EXPECT_FALSE(files::write_file_atomic(target, "{\"v\":3}")) << step;
        EXPECT_EQ(*files::read_file(target), "{\"v\":2}") << step;
    }
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(root()))
        if (zz::text::path_utf8(e.path().filename()).starts_with("settings.json")) ++entries;
    EXPECT_EQ(entries, 1);
}
