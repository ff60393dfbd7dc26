#pragma once
// The shell's own plug-in commands for the page ("plugin:<plug-in>|<command>"):
// the self-updater and the application's identity. They never reach the dispatcher.
#include "platform/threads.hpp"
#include "shell/invoke.hpp"
#include "shell/updater.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zz::shell {

class ShellPlugins {
  public:
    // after_install runs once an installer has started: the clean shutdown and the exit.
    ShellPlugins(UpdaterConfig updater, std::function<void()> after_install);

    // True when the name is a plug-in command; the invocation is then answered.
    bool route(Invocation& invocation);

    // Stops a running update download and lets no installer start any more; the
    // program's exit does not wait for the download.
    ~ShellPlugins();
    void cancel_updates() { updater_.cancel(); }

    // What the process plug-in's restart runs; without it the restart is refused.
    void on_restart(std::function<Result<void>()> restart) { restart_ = std::move(restart); }

  private:
    void updater_command(const std::string& command, Invocation invocation);
    void run_updater_command(const std::string& command, Invocation& invocation);

    Updater updater_;
    std::function<void()> after_install_;
    std::function<Result<void>()> restart_;
    std::mutex mutex_;
    std::optional<UpdateInfo> found_;
    std::optional<DownloadedUpdate> downloaded_;
    // One at a time: a second download would sweep away the first one's folder.
    threads::WorkerPool pool_{1, "zz-updater"};
};

} // namespace zz::shell
