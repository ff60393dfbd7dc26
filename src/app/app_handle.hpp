#pragma once
// The application handle the shell passes to its commands implicitly, and the
// process-wide flags of the show-once rule.
#include <atomic>
#include <functional>
#include <memory>

namespace zz::shell {

struct AppHandle {
    std::function<void()> show_main_window;
    std::function<void(int)> request_exit;
    // The clean shutdown over the application's shared states.
    std::function<void()> graceful_shutdown;
};

// Set once by the start-up before the first command can arrive; empty in tests
// that run commands without a desktop.
void set_app_handle(std::shared_ptr<AppHandle> handle);
std::shared_ptr<AppHandle> app_handle();

inline std::atomic<bool> started_minimized_flag{false};
inline std::atomic<bool> main_window_shown{false};

} // namespace zz::shell
