#include "app/desktop.hpp"

#include "app/main_window.hpp"
#include "platform/browser.hpp"
#include "platform/process.hpp"
#include "platform/shell_ui.hpp"
#include "platform/threads.hpp"
#include "shell/bridge.hpp"
#include "shell/ui_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace zz::shell {

struct Desktop::State : std::enable_shared_from_this<Desktop::State> {
    DesktopOptions options;
    UiLoop loop;
    std::mutex mutex; // guards sink
    EventSink sink;
    std::unique_ptr<Bridge> bridge;
    bool address_printed = false;
    // The browser that shows the window, while it runs; UI thread only.
    std::shared_ptr<platform::BrowserProcess> window;
    std::uint64_t window_generation = 0;
    // The watch over the last browser start; it touches the machine when the
    // browser ends, so it never outlives the program's loop.
    threads::NamedThread watcher;

    void open_window();
    void window_ended(std::uint64_t generation, bool at_once);
};

namespace {

constexpr auto kWindowAppearWait = std::chrono::seconds(15);
constexpr auto kWindowPoll = std::chrono::milliseconds(100);
constexpr auto kWindowCloseWait = std::chrono::seconds(2);

void print_address(const std::string& url) {
    std::printf("Die Oberfläche läuft unter %s\n", url.c_str());
    std::fflush(stdout);
}

platform::AppWindowPlacement command_line_placement() {
    platform::AppWindowPlacement out;
    // The window is not there yet: the primary monitor stands in for its own.
    const auto area = platform::primary_monitor_area();
    if (!area) return out;
    const auto p = window_placement(*area);
    out.scale = area->scale;
    if (p.maximized) {
        out.maximized = true;
    } else {
        out.size = std::pair{p.width, p.height};
        out.position = std::pair{p.x, p.y};
    }
    return out;
}

// Corrects what the browser made of its command line, on the monitor the window
// came up on; every call's failure is ignored. The minimum size is the browser's
// own: no command-line switch or outside call sets it.
void place_window(platform::WindowHandle w) {
    (void)platform::set_program_icon(w);
    auto area = platform::window_monitor_area(w);
    if (!area) area = platform::primary_monitor_area();
    if (!area) return;
    const auto p = window_placement(*area);
    if (p.maximized) {
        (void)platform::show_window(w, platform::kSwMaximize);
        return;
    }
    const double s = area->scale > 0 ? area->scale : 1.0;
    (void)platform::set_window_bounds(w, p.x, p.y, static_cast<std::int32_t>(std::lround(p.width * s)),
                                      static_cast<std::int32_t>(std::lround(p.height * s)));
}

// The watch over one browser start: places its window once it is there, then waits
// for the browser to end. Holds the process, never only its id.
void watch_window(std::shared_ptr<platform::BrowserProcess> browser, std::weak_ptr<Desktop::State> weak,
                  UiPoster post, std::uint64_t generation, std::chrono::milliseconds grace) {
    const auto started = std::chrono::steady_clock::now();
    bool ended = false;
    const auto give_up = started + kWindowAppearWait;
    while (!ended && std::chrono::steady_clock::now() < give_up) {
        if (auto w = platform::find_process_window(browser->pid())) {
            place_window(*w);
            break;
        }
        ended = browser->wait_for_exit(kWindowPoll);
    }
    if (!ended) browser->wait_for_exit();
    const bool at_once = std::chrono::steady_clock::now() - started < grace;
    post([weak, generation, at_once] {
        if (auto s = weak.lock()) s->window_ended(generation, at_once);
    });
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

void Desktop::State::open_window() {
    const auto url = bridge->page_url();
    const auto browser = platform::find_app_browser(options.browser);
    if (!browser) {
        std::fprintf(stderr, "Kein Browser für das Programmfenster gefunden.\n");
        return print_address(url);
    }
    auto opened =
        platform::open_app_window(*browser, url, options.browser_profile_dir, command_line_placement());
    if (!opened) {
        std::fprintf(stderr, "Das Programmfenster kann nicht geöffnet werden: %s\n", opened.error().c_str());
        return print_address(url);
    }
    window = *opened;
    const auto generation = ++window_generation;
    // The watch of an earlier window ended with it.
    if (watcher.joinable()) watcher.join();
    auto spawned = threads::spawn(
        "zz-window-watch", threads::kDefaultStack,
        [browser = window, weak = std::weak_ptr<State>(shared_from_this()), post = loop.poster(), generation,
         grace = options.window_start_grace] { watch_window(browser, weak, post, generation, grace); });
    if (spawned) watcher = std::move(*spawned);
}

void Desktop::State::window_ended(std::uint64_t generation, bool at_once) {
    if (generation != window_generation) return;
    window.reset();
    // One that ends at once never showed it (no display, a broken installation):
    // then the address is the way in and the program stays.
    if (at_once) {
        std::fprintf(stderr, "Das Programmfenster hat sich sofort wieder geschlossen.\n");
        if (bridge) print_address(bridge->page_url());
        return;
    }
    if (options.on_window_closed) options.on_window_closed();
}

void Desktop::show_main_window() {
    auto& s = *state_;
    if (!s.bridge) return;
    if (!s.options.open_window) {
        if (!std::exchange(s.address_printed, true)) print_address(s.bridge->page_url());
        return;
    }
    if (!s.window) return s.open_window();
    // Each step's failure is ignored; a window not there yet comes up by itself.
    if (auto w = platform::find_process_window(s.window->pid())) {
        (void)platform::show_window(*w, platform::kSwShow);
        (void)platform::show_window(*w, platform::kSwRestore);
        (void)platform::set_foreground_window(*w);
    }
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
        print_address(s.bridge->page_url()); // started in the tray: the address is a way in too
    const int code = s.loop.run();
    s.bridge->stop();
    // The page's window goes with the program, and its watch before the program
    // tears down; a browser that does not close in time is left to itself.
    bool watch_ends = true;
    if (s.window) {
        if (auto w = platform::find_process_window(s.window->pid())) (void)platform::request_window_close(*w);
        watch_ends = s.window->wait_for_exit(kWindowCloseWait);
    }
    if (s.watcher.joinable()) {
        if (watch_ends)
            s.watcher.join();
        else
            s.watcher.detach();
    }
    return code;
}

} // namespace zz::shell
