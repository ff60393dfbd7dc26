// The crash-kill proof at length: kills the program at random moments of the
// turbo's activation, of its rollback and while the turbo is active, lets the
// watchdog replay the journal each time, and prints how many runs left the
// simulated machine as it was. Argument: the number of kills (1000).
#include "platform/sim/machine.hpp"
#include "support/crash_kill.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zz::testing::crash_kill;

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::string root = (std::filesystem::temp_directory_path() / "zz-crash-kill-XXXXXX").string();
    if (!::mkdtemp(root.data())) return 2;
    zz::sim::set_root(root);
    zz::sim::reset(zz::sim::default_machine());
    prepare_machine();

    Harness harness(ZZ_PROGRAM_PATH, program_turbo, 1000);
    const Phase phases[] = {Phase::activation, Phase::rollback, Phase::idle_active};
    int restored[3] = {}, runs[3] = {}, inside[3] = {};
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kills; ++k) {
        const int p = k % 3;
        const auto outcome = harness.kill_once(phases[p]);
        ++runs[p];
        inside[p] += outcome.landed_inside;
        if (outcome.left.empty()) {
            ++restored[p];
        } else {
            std::fprintf(stderr, "kill %d (%s): %s\n", k, phase_name(phases[p]),
                         outcome.left.front().c_str());
            // The next run starts from a machine as it was.
            zz::sim::reset(zz::sim::default_machine());
            prepare_machine();
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int total = 0;
    for (int p = 0; p < 3; ++p) {
        std::printf("%-28s %4d kills, %4d inside the phase, %4d restored\n", phase_name(phases[p]), runs[p],
                    inside[p], restored[p]);
        total += restored[p];
    }
    std::printf("crash-kill: %d of %d kills restored (%.1f s, %.0f ms per kill)\n", total, kills, seconds,
                kills ? seconds * 1000 / kills : 0.0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return total == kills ? 0 : 1;
}
