/*
 * Simulates a tray icon as an entry in a machine record reached through sim::inspect and
 * sim::update. Creating an icon adds the entry and starts a thread that takes inputs with the
 * icon's id out of the record and passes them to the handlers. Handlers therefore run on that
 * thread, not on the creator's. Destruction ends the thread first and removes the entry
 * afterwards.
 */
#include "platform/tray.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zz::platform {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

std::optional<TrayIconEvent> icon_event(std::string_view name) {
    using enum TrayIconEvent;
    if (name == "left_down") return left_down;
    if (name == "left_up") return left_up;
    if (name == "right_down") return right_down;
    if (name == "right_up") return right_up;
    if (name == "double_click") return double_click;
    if (name == "move") return move;
    return std::nullopt;
}

} // namespace

// The mutex guards only stop; spec and handlers are filled before the thread starts, so it reads
// them without a lock.
struct TrayIcon::Impl {
    TraySpec spec;
    TrayHandlers handlers;
    std::mutex mutex;
    std::condition_variable stop_changed;
    bool stop = false;
    std::thread thread;

    // Takes this icon's clicks out of the machine, in order.
    std::vector<sim::TrayInput> take_inputs() {
        bool any = false;
        sim::inspect([&](const sim::Machine& m) {
            any = std::ranges::any_of(m.tray.inputs,
                                      [&](const sim::TrayInput& i) { return i.icon == spec.id; });
        });
        std::vector<sim::TrayInput> out;
        if (!any) return out;
        sim::update([&](sim::Machine& m) {
            // Copying and erasing share one update, so a taken input is not delivered twice;
            // inputs for other ids stay in place.
            std::erase_if(m.tray.inputs, [&](const sim::TrayInput& i) {
                if (i.icon != spec.id) return false;
                out.push_back(i);
                return true;
            });
        });
        return out;
    }

    void deliver(const sim::TrayInput& input) {
        if (input.event == "end_session") {
            if (handlers.on_end_session) handlers.on_end_session();
            return;
        }
        if (input.event == "menu") {
            // Only an item of the menu can be chosen.
            const bool known = std::ranges::any_of(spec.menu, [&](const TrayMenuItem& item) {
                // An item with an empty id can't be chosen, even when the input's item is empty
                // too.
                return !item.id.empty() && item.id == input.item;
            });
            if (known && handlers.on_menu) handlers.on_menu(input.item);
            return;
        }
        if (auto event = icon_event(input.event); event && handlers.on_icon) handlers.on_icon(*event);
    }

    void run() {
        for (;;) {
            for (const auto& input : take_inputs())
                deliver(input);
            std::unique_lock lock(mutex);
            // Yields the value of stop: a timeout gives false and polls again, while a stop ends
            // the thread without waiting out the 20 ms. The lock ends with each round, so handlers
            // run without the mutex held.
            if (stop_changed.wait_for(lock, kPollInterval, [&] { return stop; })) return;
        }
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TraySpec spec, TrayHandlers handlers) {
    if (!spec.png.starts_with("\x89PNG\r\n\x1a\n")) return fail("Das Tray-Bild ist kein PNG.");
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        if ((fault = sim::take_fault(m, "Shell_NotifyIconW"))) return;
        // Icons of programs that ended went with them.
        std::erase_if(m.tray.icons, [](const sim::TrayIconEntry& e) {
            return e.pid != own_pid() && !sim::host_process_alive(e.pid);
        });
        sim::TrayIconEntry entry{own_pid(),       spec.id, spec.tooltip,
                                 spec.png.size(), {},      spec.menu_on_left_click};
        for (const auto& item : spec.menu)
            entry.menu.push_back({item.id, item.label});
        m.tray.icons.push_back(std::move(entry));
    });
    if (fault) return fail("Das Tray-Symbol kann nicht angelegt werden: " + os_error_text(fault));
    auto impl = std::make_unique<Impl>();
    impl->spec = std::move(spec);
    impl->handlers = std::move(handlers);
    // The raw pointer survives the move of the unique_ptr into the TrayIcon, because the Impl
    // itself stays where it is.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::make_unique<TrayIcon>(std::move(impl));
}

TrayIcon::~TrayIcon() {
    {
        // Setting stop under the mutex keeps the change from falling between the thread's check
        // and its sleep, where the notify would be missed.
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->stop_changed.notify_all();
    // Waits for a handler that is still running, so a TrayIcon must not be destroyed from inside
    // its own handlers.
    if (impl_->thread.joinable()) impl_->thread.join();
    sim::update([&](sim::Machine& m) {
        std::erase_if(m.tray.icons, [&](const sim::TrayIconEntry& e) {
            return e.pid == own_pid() && e.id == impl_->spec.id;
        });
    });
}

} // namespace zz::platform
