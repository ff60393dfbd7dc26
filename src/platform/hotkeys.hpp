#pragma once
// System-wide keyboard shortcuts registered for one thread, and that thread's
// message queue (which only carries hotkey presses and the quit message).
#include "core/result.hpp"

#include <cstdint>
#include <optional>

namespace zz::platform {

inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

// The private thread message that asks a hotkey thread to register its set again
// (WM_APP + 0x4C, both parameters 0).
inline constexpr std::uint32_t kHotkeyWakeMessage = 0x804C;

std::uint32_t current_thread_id();

// Gives the calling thread its message queue, so that messages posted to it from
// now on are kept.
void create_thread_message_queue();

// Registers the shortcut for the calling thread (no window); the error names why
// it was refused, for example another program holding the combination.
Result<void> register_thread_hotkey(int id, std::uint32_t modifiers, std::uint32_t virtual_key);
void unregister_thread_hotkey(int id);

// Waits for the calling thread's next hotkey press and returns its id; none when
// the quit message arrived. Other messages are dropped.
std::optional<int> wait_for_hotkey();

// What woke a hotkey thread that also takes the wake message.
struct HotkeyEvent {
    enum class Kind { hotkey, wake, quit } kind = Kind::quit;
    int id = 0; // the hotkey's id for Kind::hotkey
};
// Waits for the calling thread's next hotkey press, wake message or quit message;
// other messages are dropped.
HotkeyEvent wait_for_hotkey_or_wake();
// Posts the wake message to a thread; false when the post failed (no queue).
bool post_thread_wake(std::uint32_t thread_id);

// Posts the quit message to a thread; false when it has no queue.
bool post_thread_quit(std::uint32_t thread_id);

} // namespace zz::platform
