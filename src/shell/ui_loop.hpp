#pragma once
// The UI thread's event loop: jobs posted from any thread run one at a time, in
// order, on the thread that runs the loop, until a quit is requested.
#include "shell/invoke.hpp"

#include <functional>
#include <memory>

namespace zz::shell {

class UiLoop {
  public:
    UiLoop();
    // Jobs posted after the quit are dropped.
    void post(std::function<void()> job) const;
    // A poster that stays safe to call after the loop is gone.
    UiPoster poster() const;
    void quit(int exit_code) const;
    // Runs jobs on the calling thread; returns the code given to quit.
    int run() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace zz::shell
