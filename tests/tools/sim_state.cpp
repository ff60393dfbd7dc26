// Reads or changes the simulated machine from outside the program, under the
// machine's own lock, for the end-to-end tests:
//   zz_sim_state print                     the whole state as JSON
//   zz_sim_state edit <program> [args...]  the state is written to a file, the program
//                                          is run with that file's path as its last
//                                          argument, and what it left there becomes
//                                          the state
// The simulation root is $ZZ_SIM_ROOT, as for the program.
#include "core/json.hpp"
#include "platform/sim/machine.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 1 && args[0] == "print") {
            std::cout << zz::json::dump_pretty(zz::Json(zz::sim::snapshot())) << "\n";
            return 0;
        }
        if (args.size() >= 2 && args[0] == "edit") {
            int rc = 0;
            zz::sim::update([&](zz::sim::Machine& m) {
                const auto file = zz::sim::root() / ("edit-" + std::to_string(::getpid()) + ".json");
                std::ofstream(file, std::ios::binary) << zz::json::dump_pretty(zz::Json(m));
                std::vector<std::string> command(args.begin() + 1, args.end());
                command.push_back(file.string());
                rc = run(command);
                std::ifstream in(file, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                in.close();
                std::filesystem::remove(file);
                if (rc != 0) throw std::runtime_error("the editing program failed (" + std::to_string(rc) + ")");
                auto parsed = zz::json::parse_strict(ss.str());
                if (!parsed) throw std::runtime_error("the edited state is no JSON: " + parsed.error());
                m = parsed->get<zz::sim::Machine>();
            });
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "zz_sim_state: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: zz_sim_state print | edit <program> [args...]\n";
    return 2;
}
