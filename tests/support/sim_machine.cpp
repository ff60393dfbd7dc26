#include "support/sim_machine.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace zz::testing {

void SimMachineTest::SetUp() {
    std::string templ = (std::filesystem::temp_directory_path() / "zz-sim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    sim::set_root(root_);
    sim::reset(sim::default_machine());
}

void SimMachineTest::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

} // namespace zz::testing
