/*
 * Starts real processes for tests and collects how they end. run_program forks, executes a
 * program, drains its two output pipes and then reaps it. ForkedChild instead runs a function in a
 * fork and uses a one-byte pipe message so that its constructor returns only after that function
 * has finished.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zz::testing {
namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        // read returns 0 once the last copy of the write end is closed, which is why run_program
        // closes its own copies before reading. An error ends the loop too, keeping what came so
        // far.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          std::optional<std::chrono::milliseconds> kill_after) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // Set after the fork, so the test's own environment stays as it was.
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    std::thread killer;
    // The reads below block until the child closes its output, so the time limit has to run on a
    // thread of its own.
    if (kill_after)
        killer = std::thread([pid, after = *kill_after] {
            std::this_thread::sleep_for(after);
            ::kill(pid, SIGKILL);
        });
    ProcessResult r;
    // Stderr is small in these tests; read stdout first, then stderr.
    r.out = read_all(out_pipe[0]);
    r.err = read_all(err_pipe[0]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (killer.joinable()) killer.join();
    // A normal exit keeps its code, with 127 for a failed execv; SIGKILL gives 128 + 9 = 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

ForkedChild::ForkedChild(const std::function<void()>& body) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        body();
        char ok = 1;
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // Stays 0 if the child dies before writing: the pipe is then at its end and read stores
    // nothing.
    char ok = 0;
    pollfd p{ready[0], POLLIN, 0};
    ::poll(&p, 1, 10000);
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (!ok) throw std::runtime_error("child did not get ready");
}

void ForkedChild::end() {
    // kill treats -1 as every process it may signal and 0 as the caller's group, so neither may
    // get through. This also lets the destructor follow an explicit end().
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ForkedChild::~ForkedChild() {
    end();
}

} // namespace zz::testing
