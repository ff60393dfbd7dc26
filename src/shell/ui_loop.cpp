/*
 * Runs posted jobs one after another on the thread that calls run, until an exit code is set. The
 * queue, the exit code and their mutex sit in one shared state, which a poster refers to only
 * weakly, so it may outlive the loop and its jobs are then dropped.
 */
#include "shell/ui_loop.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace zz::shell {

struct UiLoop::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::optional<int> exit_code;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (exit_code) return;
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }
};

UiLoop::UiLoop() : state_(std::make_shared<State>()) {}

void UiLoop::post(std::function<void()> job) const {
    state_->post(std::move(job));
}

UiPoster UiLoop::poster() const {
    return [weak = std::weak_ptr<State>(state_)](std::function<void()> job) {
        if (auto s = weak.lock()) s->post(std::move(job));
    };
}

void UiLoop::quit(int exit_code) const {
    {
        std::lock_guard lock(state_->mutex);
        // The first code wins: after quit(1), quit(0) changes nothing.
        if (!state_->exit_code) state_->exit_code = exit_code;
    }
    state_->wake.notify_all();
}

int UiLoop::run() const {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state_->mutex);
            state_->wake.wait(lock, [&] { return state_->exit_code || !state_->jobs.empty(); });
            // Tested before the queue, so quitting overtakes jobs that are already waiting.
            if (state_->exit_code) {
                // Jobs left are dropped unrun; a command's reply answers when dropped.
                auto left = std::move(state_->jobs);
                const int code = *state_->exit_code;
                lock.unlock();
                // Destroying a job may run code that posts again, which would block on the mutex
                // if it were still held.
                left.clear();
                return code;
            }
            job = std::move(state_->jobs.front());
            state_->jobs.pop_front();
        }
        try {
            // Runs without the lock, so a job may itself post or quit.
            job();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "UI-Auftrag fehlgeschlagen: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "UI-Auftrag fehlgeschlagen\n");
        }
    }
}

} // namespace zz::shell
