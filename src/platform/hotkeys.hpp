#pragma once
// System-wide keyboard shortcuts registered for one thread, and that thread's
// message queue (which only carries hotkey presses and the quit message).
#include "core/result.hpp"

#include <cstdint>
#include <optional>

namespace zz::platform {

inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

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

// Posts the quit message to a thread; false when it has no queue.
bool post_thread_quit(std::uint32_t thread_id);

} // namespace zz::platform
