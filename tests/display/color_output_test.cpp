// The colour studio's arithmetic, NVAPI's vibrance and the colour-effect worker
// with the simulated machine's libraries.
#include "display/color_output.hpp"
#include "display_sim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zz;
using namespace zz::display;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the base; it only gives these tests a suite name of their own.
class ColorOutput : public zz::testing::DisplaySim {};

// Leaves all settings but gamma at the values that change nothing, so a test sees the effect of
// gamma alone.
GammaRamp neutral_profile_ramp(const GammaRamp& base, float gamma = 1.0f) {
    return profile_gamma_ramp(base, gamma, 0, 1, 0, 1, 1, 1);
}

TEST(ProfileRamp, TheTableOfItsEdges) {
    EXPECT_EQ(neutral_profile_ramp(identity_ramp()), identity_ramp());
    // A gamma this close to 1 counts as 1, and the ramp comes back without rounding differences.
    EXPECT_EQ(neutral_profile_ramp(identity_ramp(), 1.0005f), identity_ramp());
    // Gamma is capped: 3.0 gives the same ramp as 2.2.
    EXPECT_EQ(neutral_profile_ramp(identity_ramp(), 3.0f), neutral_profile_ramp(identity_ramp(), 2.2f));
    EXPECT_NE(neutral_profile_ramp(identity_ramp(), 2.2f), identity_ramp());

    const GammaRamp black{};
    EXPECT_EQ(profile_gamma_ramp(black, 1, 0, 1.6f, 0, 1, 1, 1)[0], 0);
    // 0.3 * 65535 = 19660.5, rounded up to 19661.
    EXPECT_EQ(profile_gamma_ramp(black, 1, 0, 1, 0.3f, 1, 1, 1)[0], 19661);
    EXPECT_EQ(profile_gamma_ramp(black, 2.0f, 1.0f, 1, 0.3f, 1, 1, 1)[0], 19661); // no lift, no power at 0
    // black_equalizer 0.001 does nothing.
    EXPECT_EQ(profile_gamma_ramp(identity_ramp(), 1, 0.001f, 1, 0, 1, 1, 1), identity_ramp());
}

TEST(VibranceAndMatrix, TheSplitAndTheSaturationCap) {
    // With the driver present it takes the percentage up to 100 and the matrix gets only what lies
    // above, so 300 splits into 100 and 200.
    const auto with_nv = vibrance_split(100, true);
    EXPECT_EQ(with_nv.driver_percent, 100);
    EXPECT_EQ(with_nv.matrix_boost, 0);
    const auto m = profile_color_matrix(100, 0, 0, with_nv.matrix_boost);
    // reset tells that the matrix changes nothing.
    EXPECT_TRUE(m.reset);
    EXPECT_EQ(m.matrix, identity_color_matrix());

    const auto without = vibrance_split(100, false);
    EXPECT_FALSE(without.driver_percent);
    // Without the driver the matrix has to stand in for it, at a weaker rate: 100 gives 33 and 300
    // gives 166.
    EXPECT_EQ(without.matrix_boost, 33);
    const auto boosted = profile_color_matrix(100, 0, 0, 33);
    EXPECT_FALSE(boosted.reset);
    // Each point of boost adds 0.0075 to the saturation factor: 1 + 33 * 0.0075 = 1.2475. The last
    // check below follows the same sum, 3 + 200 * 0.0075 = 4.5.
    const float s = 1.2475f;
    EXPECT_NEAR(boosted.matrix[0], s + 0.2126f * (1 - s), 1e-5);
    // 0.2126 is the luminance weight of red. It appears in both entries because a row holds what
    // one input channel gives to each output; a transposed matrix would show green's weight here.
    EXPECT_NEAR(boosted.matrix[1], 0.2126f * (1 - s), 1e-5);
    EXPECT_EQ(boosted.matrix[3 * 5 + 3], 1.0f);
    EXPECT_EQ(boosted.matrix[4 * 5 + 4], 1.0f);
    EXPECT_EQ(boosted.matrix[4 * 5 + 0], 0.0f); // no offset row

    EXPECT_EQ(vibrance_split(300, true).matrix_boost, 200);
    EXPECT_EQ(vibrance_split(300, true).driver_percent, 100);
    EXPECT_EQ(vibrance_split(300, false).matrix_boost, 166);
    const auto capped = profile_color_matrix(300, 0, 0, 200);
    EXPECT_NEAR(capped.matrix[0], 4.5f + 0.2126f * (1 - 4.5f), 1e-5);
}

TEST(VibranceAndMatrix, ProductOfTheThreeMatrices) {
    const Mat3 a{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Mat3 id{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(mat3_mul(a, id), a);
    // The first entry is row times column: 1*1 + 2*4 + 3*7 = 30.
    EXPECT_EQ(mat3_mul(a, a), (Mat3{30, 36, 42, 66, 81, 96, 102, 126, 150}));
}

TEST_F(ColorOutput, VibranceConvertsPercentToTheDriverRange) {
    machine([](sim::Machine& m) {
        auto& nv = m.hardware.nvapi;
        nv.installed = true;
        nv.displays = {{.name = "\\\\.\\DISPLAY1", .min_level = 0, .max_level = 63, .current_level = 0,
                        .default_level = 0},
                       {.name = "\\\\.\\DISPLAY2", .enum_fails = true},
                       {.name = "\\\\.\\DISPLAY3"}};
    });
    const auto levels = read_nv_display_levels();
    ASSERT_EQ(levels.size(), 1u); // enumeration stops at the refused index
    EXPECT_EQ(levels[0].display_name, "\\\\.\\DISPLAY1");
    // The name is given in lower case and still has to find the display.
    const auto set = set_digital_vibrance({"\\\\.\\display1"}, 50);
    EXPECT_TRUE(set.success);
    // 50 percent of 0 to 63 is 31.5, set as level 32. Reported back, 32 / 63 is 51 percent, the
    // level really set and not the one asked for.
    EXPECT_EQ(set.percent, 51);
    const auto s = state().hardware.nvapi;
    EXPECT_EQ(s.displays[0].current_level, 32);
    EXPECT_EQ(s.initialised, 0); // every operation unloads

    // A display whose name cannot be read is matched by its place.
    machine([](sim::Machine& m) {
        m.hardware.nvapi.displays = {{.name = "x", .max_level = 100}, {.name = "y", .max_level = 100, .name_fails = true}};
    });
    EXPECT_TRUE(set_digital_vibrance({"\\\\.\\DISPLAY2"}, 80).success);
    EXPECT_EQ(state().hardware.nvapi.displays[1].current_level, 80);
    // The display before it must not have been touched on the way.
    EXPECT_TRUE(state().hardware.nvapi.displays[0].levels_set.empty());
}

TEST_F(ColorOutput, WithoutNvapiNothingIsSet) {
    EXPECT_TRUE(read_nv_display_levels().empty());
    EXPECT_FALSE(set_digital_vibrance({"\\\\.\\DISPLAY1"}, 50).success);
    machine([](sim::Machine& m) {
        m.hardware.nvapi.installed = true;
        m.hardware.nvapi.init_status = -1;
        m.hardware.nvapi.displays = {{.name = "\\\\.\\DISPLAY1"}};
    });
    EXPECT_TRUE(read_nv_display_levels().empty());
    machine([](sim::Machine& m) {
        m.hardware.nvapi.init_status = 0;
        // The library loads and starts, but one function that setting needs cannot be found. The
        // call must fail and still unload, as the count of 0 shows.
        m.hardware.nvapi.missing_interfaces = {0x4A82C2B1};
    });
    EXPECT_FALSE(set_digital_vibrance({"\\\\.\\DISPLAY1"}, 50).success);
    EXPECT_EQ(state().hardware.nvapi.initialised, 0);
}

// Runs the colour effect worker on a thread of its own. The worker ends when the sender is gone,
// so the destructor drops the sender before it joins; the other way round the join would wait for
// ever.
struct Worker {
    std::shared_ptr<ColorMatrixChannel> channel = std::make_shared<ColorMatrixChannel>();
    std::unique_ptr<ColorMatrixSender> sender = std::make_unique<ColorMatrixSender>(channel);
    std::future<bool> available;
    std::thread thread;
    Worker() {
        std::promise<bool> p;
        // The future has to be taken before the promise is moved into the thread.
        available = p.get_future();
        thread = std::thread(run_color_effect_worker, std::move(p), channel);
    }
    ~Worker() {
        sender.reset();
        if (thread.joinable()) thread.join();
    }
};

TEST_F(ColorOutput, AFailedInitialiseIsRetriedAndAClosedChannelLeavesTheEffect) {
    machine([](sim::Machine& m) {
        m.hardware.magnification.installed = true;
        m.hardware.magnification.init_fails = true;
    });
    Worker w;
    // Available means only that the library was found. Initialising waits for the first matrix, so
    // its failure shows in the send below, and the next send tries again.
    ASSERT_TRUE(w.available.get());
    const auto boosted = profile_color_matrix(150, 10, 5, 0);
    EXPECT_FALSE(send_color_matrix(w.sender.get(), boosted.matrix, false));
    machine([](sim::Machine& m) { m.hardware.magnification.init_fails = false; });
    EXPECT_TRUE(send_color_matrix(w.sender.get(), boosted.matrix, false));
    EXPECT_EQ(state().hardware.magnification.init_calls, 2u);
    // The sender goes without a shutdown: the worker ends, the effect stays.
    w.sender.reset();
    // The join makes sure the worker has finished before its effect is looked at.
    w.thread.join();
    const auto mag = state().hardware.magnification;
    EXPECT_TRUE(mag.initialised);
    EXPECT_EQ(mag.effect, std::vector<float>(boosted.matrix.begin(), boosted.matrix.end()));
}

TEST_F(ColorOutput, WithoutTheLibraryTheWorkerReportsFalse) {
    Worker w;
    EXPECT_FALSE(w.available.get());
    w.thread.join();
    // No worker is left to answer, so the send must come back with false and not wait.
    EXPECT_FALSE(send_color_matrix(w.sender.get(), identity_color_matrix(), true));
    EXPECT_FALSE(send_color_matrix(nullptr, identity_color_matrix(), true));
}

TEST_F(ColorOutput, AHangingCallCostsTheRequesterAtMost800Ms) {
    machine([](sim::Machine& m) { m.hardware.magnification.installed = true; });
    Worker w;
    ASSERT_TRUE(w.available.get());
    // The hang starts only after the worker has reported in, so it is the send that meets it.
    machine([](sim::Machine& m) { m.hardware.magnification.hang = true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_color_matrix(w.sender.get(), profile_color_matrix(150, 0, 0, 0).matrix, false));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the send really waited for an answer and was not turned away at
    // once.
    EXPECT_GE(took, 750ms);
    EXPECT_LE(took, 850ms);
    // Frees the stuck call; without this the join in the destructor of w would not return.
    machine([](sim::Machine& m) { m.hardware.magnification.hang = false; });
}

} // namespace
