/*
 * Simulates the crosshair overlay window with a message queue and a record in memory, without
 * touching a real desktop. The thread that calls run_crosshair_overlay_window becomes the window's
 * thread: it draws once, then takes messages from its queue until a close arrives. Other threads
 * post to that queue by handle and read the record. One mutex guards queues, handle counter and
 * record, and one condition variable wakes the window's thread as well as those waiting for the
 * record to change.
 */
#include "platform/crosshair_overlay.hpp"

#include "platform/process.hpp"
#include "platform/sim/crosshair_overlay_record.hpp"
#include "platform/sim/machine.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace zz::platform {
namespace {

enum class Message { redraw, close };

// The process's overlay windows with their message queues; handles count up from a
// value no other simulated window uses.
struct Windows {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uintptr_t, std::deque<Message>> queues;
    std::uintptr_t next_handle = 0x7A000;
    sim::CrosshairOverlayRecord record;
};

Windows& windows() {
    static Windows w;
    return w;
}

void post(std::uintptr_t window, Message message) {
    auto& w = windows();
    std::lock_guard lock(w.mutex);
    // An insert through operator[] here would make a closed handle look open to
    // redraw_crosshair_and_wait.
    const auto it = w.queues.find(window);
    if (it == w.queues.end()) return; // PostMessageW to a closed window fails
    it->second.push_back(message);
    // Threads with different conditions share this variable, so waking a single one could wake the
    // wrong one.
    w.changed.notify_all();
}

// The caller holds the mutex; position and last bitmap stay as they were.
void hide(Windows& w) {
    w.record.timer_set = false;
    w.record.visible = false;
}

void render(const CrosshairOverlayHooks& hooks) {
    // Called before locking, so the hook may itself post or read the record; the mutex isn't
    // recursive.
    auto picture = hooks.picture();
    auto& w = windows();
    std::unique_lock lock(w.mutex);
    // Counted for hidden and failed drawings too, or redraw_crosshair_and_wait would sit out its
    // timeout after them.
    ++w.record.redraws;
    if (!picture) {
        hide(w);
    } else if (const auto code = sim::take_fault("CreateDIBSection")) {
        hide(w);
        lock.unlock();
        if (hooks.present_failed) hooks.present_failed(os_error_text(code));
        lock.lock();
    } else {
        ++w.record.presents;
        w.record.bitmap = std::move(picture->bgra);
        w.record.x = picture->x;
        w.record.y = picture->y;
        w.record.visible = true;
        w.record.timer_set = true;
    }
    w.changed.notify_all();
}

} // namespace

std::vector<DesktopDisplay> desktop_displays() {
    std::vector<DesktopDisplay> out;
    sim::inspect([&](const sim::Machine& m) {
        // Rectangles hold left, top, right, bottom: 0, 0, 2560, 1440 gives 2560 by 1440 at 0, 0.
        for (const auto& mon : m.hardware.monitors)
            out.push_back({mon.device_name, mon.rect[0], mon.rect[1],
                           static_cast<std::uint32_t>(mon.rect[2] - mon.rect[0]),
                           static_cast<std::uint32_t>(mon.rect[3] - mon.rect[1]), mon.primary});
    });
    return out;
}

void run_crosshair_overlay_window(std::atomic<std::uintptr_t>& window,
                                  const std::function<void(Result<std::uintptr_t>)>& created,
                                  const CrosshairOverlayHooks& hooks) {
    auto& w = windows();
    if (const auto code = sim::take_fault("CreateWindowExW")) {
        window.store(0);
        created(fail(os_error_text(code)));
        return;
    }
    std::uintptr_t handle = 0;
    {
        std::lock_guard lock(w.mutex);
        handle = w.next_handle++;
        // Inserts the empty queue. Posts to a handle without one are dropped, so this precedes
        // publishing the handle.
        w.queues[handle];
        ++w.record.windows_created;
        w.record.handle = handle;
        w.record.dpi_awareness = "per_monitor_v2";
        w.record.visible = false;
        w.record.timer_set = false;
    }
    window.store(handle);
    created(handle);
    render(hooks);
    for (;;) {
        std::unique_lock lock(w.mutex);
        w.changed.wait(lock, [&] { return !w.queues[handle].empty(); });
        const auto message = w.queues[handle].front();
        w.queues[handle].pop_front();
        if (message == Message::close) {
            hide(w);
            // Redraws queued before the close have been drawn by now; those behind it go with the
            // queue.
            w.queues.erase(handle);
            w.record.handle = 0;
            w.changed.notify_all();
            break;
        }
        // render locks the mutex itself, so keeping it here would deadlock.
        lock.unlock();
        render(hooks);
    }
    window.store(0);
}

void post_crosshair_redraw(std::uintptr_t window) {
    post(window, Message::redraw);
}

void redraw_crosshair_and_wait(std::uintptr_t window) {
    auto& w = windows();
    std::uint32_t before = 0;
    {
        std::lock_guard lock(w.mutex);
        // Read before posting, so that a redraw finished before the wait begins still counts.
        before = w.record.redraws;
    }
    post(window, Message::redraw);
    std::unique_lock lock(w.mutex);
    w.changed.wait_for(lock, std::chrono::seconds(5),
                       [&] { return w.record.redraws > before || !w.queues.contains(window); });
}

void post_crosshair_close(std::uintptr_t window) {
    post(window, Message::close);
}

} // namespace zz::platform

namespace zz::sim {

CrosshairOverlayRecord crosshair_overlay_record() {
    auto& w = platform::windows();
    std::lock_guard lock(w.mutex);
    return w.record;
}

CrosshairOverlayRecord wait_crosshair_overlay(const std::function<bool(const CrosshairOverlayRecord&)>& test,
                                              std::chrono::milliseconds timeout) {
    auto& w = platform::windows();
    std::unique_lock lock(w.mutex);
    // The test runs under the lock, so it must not call functions here that take the mutex.
    w.changed.wait_for(lock, timeout, [&] { return test(w.record); });
    return w.record;
}

void reset_crosshair_overlay_record() {
    auto& w = platform::windows();
    std::lock_guard lock(w.mutex);
    w.record = {};
}

} // namespace zz::sim
