#include "shell/desktop.hpp"

#include "core/threads.hpp"
#include "platform/browser.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "shell/bridge.hpp"
#include "shell/ui_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace zz::shell {

struct Desktop::State {
    DesktopOptions options;
    UiLoop loop;
    std::mutex mutex; // guards sink
    EventSink sink;
    std::unique_ptr<Bridge> bridge;
    bool window_opened = false;
};

namespace {

constexpr auto kWindowStartGrace = std::chrono::seconds(3);

void print_address(const std::string& url) {
    std::printf("Die Oberfläche läuft unter %s\n", url.c_str());
    std::fflush(stdout);
}

} // namespace

DesktopOptions desktop_options(const std::vector<std::string>& args, std::string browser_profile_dir) {
    DesktopOptions o;
    o.open_window = std::ranges::find(args, "--no-window") == args.end();
    o.browser_profile_dir = std::move(browser_profile_dir);
    if (auto b = platform::get_environment_variable("ZZ_BROWSER"); b && !b->empty()) o.browser = *b;
    o.trace_ipc = platform::get_environment_variable("ZZ_TRACE_IPC").value_or("") == "1";
    return o;
}

Desktop::Desktop(DesktopOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

Desktop::~Desktop() {
    // The bridge stops before the loop's queue goes, so no answer races it.
    if (state_->bridge) state_->bridge->stop();
}

UiPoster Desktop::ui_poster() const {
    return state_->loop.poster();
}

EventSink Desktop::event_sink() const {
    return [weak = std::weak_ptr<State>(state_)](const std::string& event, const Json& payload) {
        auto s = weak.lock();
        if (!s) return;
        EventSink sink;
        {
            std::lock_guard lock(s->mutex);
            sink = s->sink;
        }
        if (sink) sink(event, payload);
    };
}

void Desktop::request_exit(int exit_code) const {
    state_->loop.quit(exit_code);
}

void Desktop::show_main_window() {
    auto& s = *state_;
    if (!s.bridge || s.window_opened) return;
    s.window_opened = true;
    const auto url = s.bridge->page_url();
    if (!s.options.open_window) return print_address(url);
    const auto browser = platform::find_app_browser(s.options.browser);
    if (!browser) {
        std::fprintf(stderr, "Kein Browser für das Programmfenster gefunden.\n");
        return print_address(url);
    }
    auto opened = platform::open_app_window(*browser, url, s.options.browser_profile_dir);
    if (!opened) {
        std::fprintf(stderr, "Das Programmfenster kann nicht geöffnet werden: %s\n", opened.error().c_str());
        return print_address(url);
    }
    if (!s.options.on_window_closed) return;
    // The browser runs with a profile of its own, so its process lives exactly as
    // long as the window. One that ends at once never showed it (no display, a
    // broken installation): then the address is the way in and the program stays.
    auto watcher = threads::spawn(
        "zz-window-watch", threads::kDefaultStack,
        [pid = *opened, url, post = s.loop.poster(), closed = s.options.on_window_closed] {
            const auto started = std::chrono::steady_clock::now();
            platform::wait_for_process_exit(pid);
            if (std::chrono::steady_clock::now() - started < kWindowStartGrace) {
                post([url] {
                    std::fprintf(stderr, "Das Programmfenster hat sich sofort wieder geschlossen.\n");
                    print_address(url);
                });
                return;
            }
            post([closed] {
                std::fprintf(stderr, "Das Programmfenster wurde geschlossen; ZizirurIzudur wird beendet.\n");
                closed();
            });
        });
    if (watcher) watcher->detach();
}

int Desktop::run(InvokeHandler handler) {
    auto& s = *state_;
    BridgeOptions bridge_options;
    bridge_options.trace = s.options.trace_ipc;
    auto bridge = Bridge::start(std::move(handler), s.loop.poster(), bridge_options);
    if (!bridge) {
        std::fprintf(stderr, "%s\n", bridge.error().c_str());
        return 1;
    }
    s.bridge = std::move(*bridge);
    {
        std::lock_guard lock(s.mutex);
        s.sink = s.bridge->event_sink();
    }
    // Without a window the address is the way in, whatever the shell shows.
    if (!s.options.open_window || s.options.show_at_start)
        show_main_window();
    else
        print_address(s.bridge->page_url()); // no tray yet: the address is the way in
    const int code = s.loop.run();
    s.bridge->stop();
    return code;
}

} // namespace zz::shell
