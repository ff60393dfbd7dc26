#include "support/sim_machine.hpp"

#include "shell/data_dirs.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace zz::testing {

void SimMachineTest::SetUp() {
    std::string templ = (std::filesystem::temp_directory_path() / "zz-sim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    sim::set_root(root_);
    sim::reset(sim::default_machine());
    // The process decides its data folders once; each machine starts that afresh, so
    // a test sees the folders of its own machine whatever ran before it.
    auto& dirs = shell::process_data_dirs();
    std::destroy_at(&dirs);
    std::construct_at(&dirs);
}

void SimMachineTest::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

} // namespace zz::testing
