#pragma once
// Real second processes for tests on the simulated machine.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zz::testing {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program to completion with extra environment variables; with kill_after,
// ends it then (exit_code 128 + 9 tells it was still running).
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          std::optional<std::chrono::milliseconds> kill_after = std::nullopt);

// A forked child that runs body, reports readiness and then waits until it is ended.
class ForkedChild {
  public:
    explicit ForkedChild(const std::function<void()>& body);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    pid_t pid() const { return pid_; }
    void end();

  private:
    pid_t pid_ = -1;
};

} // namespace zz::testing
