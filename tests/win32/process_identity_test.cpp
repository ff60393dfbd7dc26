// What tells a process from a later one with the same id, read from real processes.
#include "win32/child.hpp"

#include "core/text.hpp"
#include "platform/process_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zz;
using zz::testing::Child;

// Checks that an image name together with a start time identifies one run of a process, using this
// test process and children started from the same program. Each child reports ready before its
// identity is read.
TEST(ProcessIdentity, NamesTheImageAndTellsTwoRunsApart) {
    const auto self = platform::process_identity(GetCurrentProcessId());
    ASSERT_TRUE(self);
    EXPECT_EQ(text::ascii_lower(self->image_name), "zz_win32_tests.exe");
    EXPECT_NE(self->start_time, 0u);
    EXPECT_EQ(platform::process_identity(GetCurrentProcessId()), self) << "the same process reads the same";

    // Lives outside the block so that it outlasts the first child and can be compared with the
    // second.
    std::optional<platform::ProcessIdentity> first;
    {
        Child child({"--child=count"});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.read_line(), "ready");
        first = platform::process_identity(child.pid());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->image_name, self->image_name);
        // Equal is allowed here, as both starts may fall into the same clock step.
        EXPECT_GE(first->start_time, self->start_time);
    }
    // Longer than the usual clock step of about 16 ms, so the strict comparison of start times
    // below can hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Child second({"--child=count"});
    ASSERT_TRUE(second.started());
    ASSERT_EQ(second.read_line(), "ready");
    const auto later = platform::process_identity(second.pid());
    ASSERT_TRUE(later);
    EXPECT_GT(later->start_time, first->start_time) << "a later process starts later";
}

TEST(ProcessIdentity, AnEndedProcessHasNone) {
    std::uint32_t pid = 0;
    {
        Child child({"--child=count"});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.read_line(), "ready");
        pid = child.pid();
    }
    // The system may let go of an ended process slightly after its last handle closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(platform::process_identity(pid));
}
