#pragma once
#include "core/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zz::threads {

inline constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;

// A thread with a chosen stack size and a name the debugger and Windows see.
class NamedThread {
  public:
    NamedThread() = default;
    NamedThread(NamedThread&&) noexcept;
    NamedThread& operator=(NamedThread&&) noexcept;
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;
    ~NamedThread(); // joins when still joinable

    bool joinable() const { return state_ != nullptr; }
    void join();
    void detach();

    struct State; // the thread's name and body, owned by the handle

  private:
    friend Result<NamedThread> spawn(std::string name, std::size_t stack_bytes, std::function<void()> body);
    State* state_ = nullptr;
};

Result<NamedThread> spawn(std::string name, std::size_t stack_bytes, std::function<void()> body);

// Runs work (a stop that waits for a thread, say) on a thread of its own and waits
// at most `limit` for it: false when it had not returned by then. It then goes on
// by itself, so work must own what it uses (hold its engines by shared handle).
bool finish_within(std::function<void()> work, std::chrono::milliseconds limit);

// A fixed pool of workers for blocking jobs.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t workers, std::string name_prefix = "zz-pool");
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    template <class F> auto submit(F&& job) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }
    std::size_t size() const { return workers_.size(); }

  private:
    void enqueue(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<NamedThread> workers_;
};

// The data-parallel work pool: one worker per processor (at least two), shared by
// the whole process, for work split into independent pieces. Jobs on it never wait
// for other jobs on it.
WorkerPool& data_pool();

// Runs f on every item on the data-parallel pool and waits for all of them; the
// results come back in item order. An exception of one job is rethrown after all
// have ended.
template <class T, class F> auto parallel_map(const std::vector<T>& items, F f) {
    using R = std::invoke_result_t<F&, const T&>;
    std::vector<std::future<R>> pending;
    pending.reserve(items.size());
    for (const auto& item : items)
        pending.push_back(data_pool().submit([&f, &item] { return f(item); }));
    for (auto& p : pending)
        p.wait();
    std::vector<R> out;
    out.reserve(items.size());
    for (auto& p : pending)
        out.push_back(p.get());
    return out;
}

} // namespace zz::threads
