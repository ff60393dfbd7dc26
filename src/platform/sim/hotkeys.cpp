/*
 * Models thread hotkeys and the message queue they arrive on. Registrations and presses live in
 * the machine's state, while quits and wakes are kept in this process under g_queue_mutex. A
 * waiting thread looks for a quit, then a wake, then a press, and sleeps briefly before the next
 * round. Posting to a thread works only once it has an entry, made by create_thread_message_queue
 * or by its first wait.
 */
#include "platform/hotkeys.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace zz::platform {
namespace {

constexpr std::uint32_t kErrorHotkeyAlreadyRegistered = 1409;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The threads of this process that have a queue, and whether a quit waits for them.
std::mutex g_queue_mutex;
std::condition_variable g_queue_changed;
// The key alone marks a thread as having a queue, so an entry with false still matters.
std::map<std::uint32_t, bool> g_quit_posted;
std::map<std::uint32_t, unsigned> g_wakes_posted; // wake messages waiting per thread

// The no-repeat flag is not part of the combination: two registrations that differ only in it
// collide.
bool same_combo(std::uint32_t mods_a, std::uint32_t vk_a, std::uint32_t mods_b, std::uint32_t vk_b) {
    return (mods_a & ~kModNoRepeat) == (mods_b & ~kModNoRepeat) && vk_a == vk_b;
}

// Keeps a process that ended without unregistering from holding its combinations or receiving
// presses.
bool live(const sim::HotkeyRegistration& r) {
    return r.pid == static_cast<std::uint32_t>(::getpid()) || sim::host_process_alive(r.pid);
}

// Takes the first press meant for this thread; presses no live thread registered
// go nowhere and are dropped.
std::optional<int> take_press(std::uint32_t thread) {
    std::optional<int> found;
    // Reading is cheap; the state is written only when a press waits.
    bool any = false;
    sim::inspect([&](const sim::Machine& m) { any = !m.hotkeys.pressed.empty(); });
    if (!any) return found;
    // The list may have changed since the check above, so it is walked afresh and may yield
    // nothing.
    sim::update([&](sim::Machine& m) {
        auto& hk = m.hotkeys;
        for (auto it = hk.pressed.begin(); it != hk.pressed.end();) {
            const auto owner = std::ranges::find_if(hk.registered, [&](const sim::HotkeyRegistration& r) {
                return live(r) && same_combo(r.modifiers, r.virtual_key, it->modifiers, it->virtual_key);
            });
            if (owner == hk.registered.end()) {
                it = hk.pressed.erase(it);
                continue;
            }
            // Only the owning thread removes a press; one for another live thread is stepped over
            // and stays for it.
            if (owner->pid == static_cast<std::uint32_t>(::getpid()) && owner->thread_id == thread) {
                found = owner->id;
                hk.pressed.erase(it);
                return;
            }
            ++it;
        }
    });
    return found;
}

} // namespace

std::uint32_t current_thread_id() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void create_thread_message_queue() {
    std::lock_guard lock(g_queue_mutex);
    // try_emplace leaves an existing entry alone, so a second call doesn't lose a quit already
    // waiting.
    g_quit_posted.try_emplace(current_thread_id(), false);
}

Result<void> register_thread_hotkey(int id, std::uint32_t modifiers, std::uint32_t virtual_key) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const auto thread = current_thread_id();
    std::uint32_t error = 0;
    sim::update([&](sim::Machine& m) {
        if ((error = sim::take_fault(m, "RegisterHotKey"))) return;
        auto& hk = m.hotkeys;
        // Entries of ended processes go first, so that their combinations are free for the check
        // below.
        std::erase_if(hk.registered, [](const sim::HotkeyRegistration& r) { return !live(r); });
        // The check and the push_back share one update, so no other registration can slip in
        // between. An id this thread already uses is refused with the same error, even for a new
        // combination.
        const bool taken =
            std::ranges::any_of(hk.held_by_others,
                                [&](const sim::HotkeyCombo& c) {
                                    return same_combo(c.modifiers, c.virtual_key, modifiers, virtual_key);
                                }) ||
            std::ranges::any_of(hk.registered, [&](const sim::HotkeyRegistration& r) {
                return same_combo(r.modifiers, r.virtual_key, modifiers, virtual_key) ||
                       (r.pid == pid && r.thread_id == thread && r.id == id);
            });
        if (taken) {
            error = kErrorHotkeyAlreadyRegistered;
            return;
        }
        hk.registered.push_back({pid, thread, id, modifiers, virtual_key});
    });
    if (error) return fail(os_error_text(error));
    return {};
}

// Matches process, thread and id, so a thread can remove only its own hotkeys; an unknown id
// changes nothing.
void unregister_thread_hotkey(int id) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const auto thread = current_thread_id();
    sim::update([&](sim::Machine& m) {
        std::erase_if(m.hotkeys.registered, [&](const sim::HotkeyRegistration& r) {
            return r.pid == pid && r.thread_id == thread && r.id == id;
        });
    });
}

namespace {

// The thread's next message; a wake is taken only when asked for, else dropped.
HotkeyEvent next_message(bool take_wakes) {
    const auto thread = current_thread_id();
    for (;;) {
        {
            std::unique_lock lock(g_queue_mutex);
            auto& quit = g_quit_posted[thread];
            if (quit) {
                // Cleared on delivery, so one quit ends one wait and the thread can wait again
                // afterwards.
                quit = false;
                return {HotkeyEvent::Kind::quit, 0};
            }
            if (auto& wakes = g_wakes_posted[thread]; wakes > 0) {
                // With three wakes waiting, a caller that takes wakes gets one and leaves two; any
                // other caller drops all three.
                wakes = take_wakes ? wakes - 1 : 0;
                if (take_wakes) return {HotkeyEvent::Kind::wake, 0};
            }
        }
        // Runs without g_queue_mutex, so posting threads aren't held up while the machine's state
        // is read.
        if (auto id = take_press(thread)) return {HotkeyEvent::Kind::hotkey, *id};
        std::unique_lock lock(g_queue_mutex);
        // Presses arrive in the machine's state without a notification, hence the short timeout.
        // The condition is checked before sleeping, so a post made since the lock was released
        // above isn't missed.
        g_queue_changed.wait_for(lock, kPollInterval,
                                 [&] { return g_quit_posted[thread] || g_wakes_posted[thread] > 0; });
    }
}

} // namespace

std::optional<int> wait_for_hotkey() {
    const auto event = next_message(false);
    // Wakes are dropped inside next_message, so anything but a quit is a hotkey with a valid id.
    if (event.kind == HotkeyEvent::Kind::quit) return std::nullopt;
    return event.id;
}

HotkeyEvent wait_for_hotkey_or_wake() {
    return next_message(true);
}

// Wakes are counted, so two posts give two wake events to a thread that takes them.
bool post_thread_wake(std::uint32_t thread_id) {
    {
        std::lock_guard lock(g_queue_mutex);
        if (!g_quit_posted.contains(thread_id)) return false;
        ++g_wakes_posted[thread_id];
    }
    g_queue_changed.notify_all();
    return true;
}

bool post_thread_quit(std::uint32_t thread_id) {
    {
        std::lock_guard lock(g_queue_mutex);
        auto it = g_quit_posted.find(thread_id);
        if (it == g_quit_posted.end()) return false;
        // A flag, not a count: two quits posted before the thread looks end only one wait.
        it->second = true;
    }
    g_queue_changed.notify_all();
    return true;
}

} // namespace zz::platform
