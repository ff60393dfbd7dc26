#include "shell/shutdown_flag.hpp"

namespace zz::shell {

bool ShutdownFlag::command_started(std::string_view name) {
    // Under the same lock as the shutdown's count, so that a command either sees the
    // flag or is counted before the shutdown looks.
    std::lock_guard lock(mutex_);
    if (set.load()) return false;
    const auto it = running_.find(name);
    if (it == running_.end())
        running_.emplace(std::string(name), 1);
    else
        ++it->second;
    return true;
}

void ShutdownFlag::command_ended(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (const auto it = running_.find(name); it != running_.end() && --it->second <= 0) running_.erase(it);
    if (running_.empty()) idle_.notify_all();
}

std::vector<std::string> ShutdownFlag::wait_for_commands(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [&] { return running_.empty(); });
    std::vector<std::string> still;
    for (const auto& [name, count] : running_)
        for (int i = 0; i < count; ++i)
            still.push_back(name);
    return still;
}

} // namespace zz::shell
