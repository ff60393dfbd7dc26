#pragma once
// The desktop shell around the page: the bridge, the page's window and the UI
// thread's event loop.
#include "shell/invoke.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zz::shell {

struct DesktopOptions {
    // false ("--no-window"): the page's address is printed and no window opens.
    bool open_window = true;
    // Opens the window as soon as the bridge runs; otherwise the first
    // show_main_window opens it.
    bool show_at_start = true;
    // The browser's own profile folder (a folder of the machine).
    std::string browser_profile_dir;
    // The browser program chosen by the user ("ZZ_BROWSER"; taken on the simulated
    // machine only, Windows shows the page in its own Edge), else the system's.
    std::optional<std::string> browser;
    // Command names on standard error ("ZZ_TRACE_IPC=1").
    bool trace_ipc = false;
    // Runs on the UI thread when the browser window the program opened has closed.
    std::function<void()> on_window_closed;
    // A browser that ends sooner after its start never showed its window.
    std::chrono::milliseconds window_start_grace{3000};
};

// The options the command line and the environment give.
DesktopOptions desktop_options(const std::vector<std::string>& args, std::string browser_profile_dir);

class Desktop {
  public:
    explicit Desktop(DesktopOptions options);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    UiPoster ui_poster() const;
    // Events sent before the bridge runs, or after it stopped, reach nobody.
    EventSink event_sink() const;
    // Ends run() with the code; safe from any thread.
    void request_exit(int exit_code) const;
    // On the UI thread: brings the page's window to the front, un-minimized and
    // focused, and opens it (again, at the same address) when the browser does not
    // run. Prints the address when no window can open.
    void show_main_window();

    // Starts the bridge with handler, opens the window or prints the address, and
    // runs the event loop on the calling thread until an exit is requested.
    // Returns the exit code.
    int run(InvokeHandler handler);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace zz::shell
