/*
 * Keeps one process-wide shared pointer to the application handle behind a mutex, so threads can
 * replace and fetch it.
 */
#include "app/app_handle.hpp"

#include <mutex>

namespace zz::shell {
namespace {
std::mutex g_mutex;
std::shared_ptr<AppHandle> g_handle;
} // namespace

void set_app_handle(std::shared_ptr<AppHandle> handle) {
    std::lock_guard lock(g_mutex);
    g_handle = std::move(handle);
}

std::shared_ptr<AppHandle> app_handle() {
    std::lock_guard lock(g_mutex);
    return g_handle;
}

} // namespace zz::shell
