#pragma once
// The game watcher: which running executables are games, and its engine (the
// trigger configuration and status note behind one mutex, with the running and
// benchmark-pause flags beside it).
#include "shell/types.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::optimizer {
struct LiveProcessInfo;
struct GpuAdapterInfo;
} // namespace zz::optimizer

namespace zz::games {

// The name, trimmed of white space and with ASCII letters folded to lower case, is
// one of the known game executables.
bool is_known_game_exe(std::string_view name);
// The same lookup in the processes that are never a game (browsers, chat, overlays,
// launchers, the Windows shell, this program).
bool is_non_game_process(std::string_view name);
// False for the Windows shell's own processes; ASCII letters folded, nothing trimmed.
bool is_user_process(std::string_view name);

// Which running process is the game: a known game (the foreground one, or one with
// at least 32 MiB of video memory), else a full-screen foreground process with at
// least 250 MiB, else the heaviest ordinary process (400 MiB of video memory, 500 MiB
// of working set). The process id and the name as the snapshot spells it.
std::optional<std::pair<std::uint32_t, std::string>>
find_game_process(const std::vector<optimizer::LiveProcessInfo>& processes, bool fullscreen,
                  const std::optional<std::string>& foreground_name);

// When a discrete adapter exists but the game renders on an integrated one: the
// integrated adapter's name, then the discrete adapter's.
std::optional<std::pair<std::string, std::string>>
detect_game_on_igpu(const std::vector<optimizer::GpuAdapterInfo>& adapters,
                    const std::vector<optimizer::LiveProcessInfo>& processes, std::uint32_t game_pid);

inline constexpr std::string_view kNoteWaiting = "Bereit · Wartet auf Spielstart (0 % Injection).";
inline constexpr std::string_view kNotePaused = "Auto-Game-Trigger pausiert (manuell per 1-Klick steuerbar).";

class GameWatcherEngine {
  public:
    static constexpr std::string_view kStateKey = "watcher";

    explicit GameWatcherEngine(shell::AutoGameTriggerConfig config);

    // Stores the trigger; the note follows it unless a game is active.
    void set_config(const shell::AutoGameTriggerConfig& config);
    shell::AutoGameTriggerConfig config() const;
    std::string status_note() const;

    std::atomic<bool> running{true};
    std::atomic<bool> benchmark_paused{false};

  private:
    mutable std::mutex mutex_;
    shell::AutoGameTriggerConfig config_;
    std::optional<std::string> active_game_;
    std::string status_note_;
};

} // namespace zz::games
