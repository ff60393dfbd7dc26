/*
 * Hotkeys are bound to a thread instead of a window: presses, wakes and quits all arrive in that
 * thread's message queue. Registering, waiting and unregistering therefore belong on one thread,
 * while other threads reach it by posting to its id.
 */
#include "platform/hotkeys.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {

std::uint32_t current_thread_id() {
    return GetCurrentThreadId();
}

void create_thread_message_queue() {
    MSG msg;
    // Windows creates a thread's queue at its first message call, and posting to a thread without
    // one fails. PM_NOREMOVE leaves a waiting message in place.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

Result<void> register_thread_hotkey(int id, std::uint32_t modifiers, std::uint32_t virtual_key) {
    if (!RegisterHotKey(nullptr, id, modifiers, virtual_key)) return fail(os_error_text(GetLastError()));
    return {};
}

void unregister_thread_hotkey(int id) {
    UnregisterHotKey(nullptr, id);
}

namespace {

// The thread's next hotkey press or quit; the wake message only when asked for.
HotkeyEvent next_message(bool take_wakes) {
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return {HotkeyEvent::Kind::quit, 0}; // WM_QUIT, or a queue that broke
        if (msg.message == WM_HOTKEY) return {HotkeyEvent::Kind::hotkey, static_cast<int>(msg.wParam)};
        if (take_wakes && msg.message == kHotkeyWakeMessage) return {HotkeyEvent::Kind::wake, 0};
    }
}

} // namespace

std::optional<int> wait_for_hotkey() {
    // Wakes are dropped here, so the event is either a quit or a press with a valid id.
    const auto event = next_message(false);
    if (event.kind == HotkeyEvent::Kind::quit) return std::nullopt;
    return event.id;
}

HotkeyEvent wait_for_hotkey_or_wake() {
    return next_message(true);
}

bool post_thread_wake(std::uint32_t thread_id) {
    return PostThreadMessageW(thread_id, kHotkeyWakeMessage, 0, 0) != FALSE;
}

bool post_thread_quit(std::uint32_t thread_id) {
    return PostThreadMessageW(thread_id, WM_QUIT, 0, 0) != FALSE;
}

} // namespace zz::platform
