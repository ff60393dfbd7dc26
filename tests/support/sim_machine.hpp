#pragma once
// Each test gets a fresh simulated machine under its own root.
#include "platform/sim/machine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace zz::testing {

class SimMachineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Changes the machine state in place.
    void machine(const std::function<void(sim::Machine&)>& change) { sim::update(change); }
    sim::Machine state() const { return sim::snapshot(); }
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

} // namespace zz::testing
