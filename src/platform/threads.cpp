/*
 * Runs callables on POSIX threads with a chosen stack size. spawn puts the name and body in a heap
 * State that the new thread reads and the returned handle owns; join frees it. finish_within and
 * WorkerPool both build on spawn, and the pool's workers share one queue under one mutex.
 */
#include "platform/threads.hpp"

#include "platform/process.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace zz::threads {

struct NamedThread::State {
    pthread_t handle{};
    std::string name;
    std::function<void()> body;
};

namespace {

void* thread_main(void* arg) {
    // The state outlives the thread's body: join or detach frees it.
    auto* state = static_cast<NamedThread::State*>(arg);
    platform::set_current_thread_name(state->name);
    state->body();
    return nullptr;
}

} // namespace

NamedThread::NamedThread(NamedThread&& other) noexcept : state_(other.state_) {
    other.state_ = nullptr;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // Overwriting a handle first waits for the thread it held, which may block.
        if (joinable()) join();
        state_ = other.state_;
        other.state_ = nullptr;
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (joinable()) join();
}

void NamedThread::join() {
    if (!state_) return;
    // The thread reads its name and body from the state, so it must have ended before the delete.
    pthread_join(state_->handle, nullptr);
    delete state_;
    state_ = nullptr;
}

void NamedThread::detach() {
    if (!state_) return;
    // A detached thread still reads its state; it is leaked on purpose (a few bytes
    // per detached thread, which live for the process anyway).
    pthread_detach(state_->handle);
    state_ = nullptr;
}

Result<NamedThread> spawn(std::string name, std::size_t stack_bytes, std::function<void()> body) {
    auto* state = new NamedThread::State{{}, std::move(name), std::move(body)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    // pthread functions return their error code instead of setting errno, so rc carries the first
    // failure, a refused stack size included, to the message below.
    if (rc == 0) rc = pthread_create(&state->handle, &attr, &thread_main, state);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete state;
        return fail(std::string("Thread kann nicht gestartet werden: ") + std::strerror(rc));
    }
    NamedThread t;
    t.state_ = state;
    return t;
}

bool finish_within(std::function<void()> work, std::chrono::milliseconds limit) {
    // Job and promise are shared with the thread, so both outlive this call when the work runs
    // past the limit.
    auto job = std::make_shared<std::function<void()>>(std::move(work));
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto thread = spawn("zz-finish", kDefaultStack, [job, done] {
        (*job)();
        done->set_value();
    });
    if (!thread) {
        // Without a thread of its own the work runs here, unbounded: it still runs.
        (*job)();
        return true;
    }
    // With a limit of 50 ms, work taking 80 ms gives false here and finishes on the detached
    // thread.
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    if (in_time)
        thread->join();
    else
        thread->detach();
    return in_time;
}

WorkerPool::WorkerPool(std::size_t workers, std::string name_prefix) {
    if (workers == 0) workers = 1;
    for (std::size_t i = 0; i < workers; ++i) {
        auto t = spawn(name_prefix + "-" + std::to_string(i), kDefaultStack, [this] { work(); });
        // A worker that fails to start is left out, so size() can be below the number asked for.
        if (t) workers_.push_back(std::move(*t));
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Destroying the handles joins the workers while the mutex and queue still exist.
    workers_.clear();
}

void WorkerPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue here means stopping_ is set; jobs still queued at shutdown are run
            // before the workers leave.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs outside the lock, so other workers can take jobs meanwhile.
        job();
    }
}

WorkerPool& data_pool() {
    // hardware_concurrency may return 0 when the count is unknown; the pool then gets 2 workers.
    static WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()), "zz-data");
    return pool;
}

} // namespace zz::threads
