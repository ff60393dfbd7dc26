#pragma once
// The turbo's process name tables. Entries are lower case; a name is compared with
// its ASCII letters folded to lower case, for exact equality.
#include <array>
#include <string_view>

namespace zz::optimizer {

// Never pinned, never demoted, never frozen or trimmed one by one.
inline constexpr std::array<std::string_view, 36> SYSTEM_CRITICAL_PROCESSES = {
    "system",
    "registry",
    "memory compression",
    "smss.exe",
    "csrss.exe",
    "wininit.exe",
    "services.exe",
    "lsass.exe",
    "winlogon.exe",
    "dwm.exe",
    "audiodg.exe",
    "fontdrvhost.exe",
    "svchost.exe",
    "sihost.exe",
    "ctfmon.exe",
    "taskhostw.exe",
    "runtimebroker.exe",
    "dllhost.exe",
    "wudfhost.exe",
    "dashost.exe",
    "spoolsv.exe",
    "conhost.exe",
    "explorer.exe",
    "shellexperiencehost.exe",
    "startmenuexperiencehost.exe",
    "applicationframehost.exe",
    "securityhealthservice.exe",
    "securityhealthsystray.exe",
    "msmpeng.exe",
    "nissrv.exe",
    "nvdisplay.container.exe",
    "nvcontainer.exe",
    "amdrsserv.exe",
    "radeonsoftware.exe",
    "gamebar.exe",
    "gamebarpresencewriter.exe",
};

// Recording and streaming tools: never pinned, never demoted.
inline constexpr std::array<std::string_view, 13> CAPTURE_APP_PROCESSES = {
    "obs64.exe",        "obs32.exe",       "streamlabs obs.exe", "streamlabs desktop.exe", "xsplit.core.exe",
    "nvidia share.exe", "nvcontainer.exe", "amdow.exe",          "radeonsoftware.exe",     "medal.exe",
    "outplayed.exe",    "action.exe",      "bdcam.exe",
};

// Never suspended by the default selection, never demoted. The first five are this
// program's own executable names, current and earlier.
inline constexpr std::array<std::string_view, 27> NEVER_SUSPEND_PROCESSES = {
    "zizirurizudur.exe",
    "zizirurizudur_v14.2.exe",
    "zizirurizudur_v14.3.exe",
    "kst-core.exe",
    "tindrel-core.exe",
    "msedgewebview2.exe",
    "steam.exe",
    "steamwebhelper.exe",
    "epicgameslauncher.exe",
    "epicwebhelper.exe",
    "battle.net.exe",
    "eadesktop.exe",
    "eabackgroundservice.exe",
    "riotclientux.exe",
    "riotclientservices.exe",
    "ubisoftconnect.exe",
    "xboxpcapp.exe",
    "nvidia overlay.exe",
    "nvcontainer.exe",
    "spotify.exe",
    "discord.exe",
    "antigravity.exe",
    "code.exe",
    "cursor.exe",
    "obs64.exe",
    "explorer.exe",
    "dwm.exe",
};
inline constexpr std::size_t kOwnExecutableNameCount = 5;

// Never demoted; spared from suspension when the voice option is on.
inline constexpr std::array<std::string_view, 8> VOICE_CHAT_PROCESSES = {
    "discord.exe", "discordptb.exe", "discordcanary.exe",   "vesktop.exe",
    "teams.exe",   "ms-teams.exe",   "ts3client_win64.exe", "ts5client.exe",
};

// The games that get the Call of Duty variant of the GPU boost.
inline constexpr std::array<std::string_view, 5> CALL_OF_DUTY_EXECUTABLES = {
    "cod.exe", "bo6.exe", "warzone.exe", "blackops6.exe", "modernwarfare.exe",
};

// lower_name must already be folded.
template <std::size_t N>
constexpr bool in_name_table(const std::array<std::string_view, N>& table, std::string_view lower_name) {
    for (auto entry : table)
        if (entry == lower_name) return true;
    return false;
}

} // namespace zz::optimizer
