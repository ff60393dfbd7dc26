#pragma once
// The flag the exit paths set before they run the clean shutdown, and the gate it
// puts in front of the commands: once it is set no command starts any more, and the
// clean shutdown waits a bounded time for the pool commands still running.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zz::shell {

inline constexpr std::string_view kShuttingDownRefusal = "ZizirurIzudur wird beendet — der Befehl wird nicht mehr ausgeführt.";

// Set by the exit paths before they run the clean shutdown; read by the main
// window's close handler and by the dispatcher before every command.
struct ShutdownFlag {
    static constexpr std::string_view kStateKey = "shutdownFlag";
    std::atomic<bool> set{false};

    // A pool command about to run: false, counting nothing, once the flag is set;
    // otherwise it counts as running until command_ended.
    bool command_started(std::string_view name);
    void command_ended(std::string_view name);
    // Waits until no counted command runs or the time is up; the names of those still
    // running, one per run.
    std::vector<std::string> wait_for_commands(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::string, int, std::less<>> running_;
};

} // namespace zz::shell
