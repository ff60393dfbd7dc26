/*
 * Reads and writes the per-user ducking preference in the registry, and finds, reads and changes
 * the priority of the running audiodg.exe. The priority functions share no state: each looks the
 * process up anew through find_audiodg_pid and opens it with just the access rights its own work
 * needs, so an engine that restarted under a new process id is still found. Failures come back as
 * an empty optional or as a German text beginning with one of the fixed prefixes, which
 * audiodg_boost_error_en matches again to give the English wording.
 */
#include "audio/audio_engine_tweaks.hpp"

#include "audio/audio_endpoints.hpp"
#include "core/text.hpp"
#include "core/twin_text.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "platform/process_list.hpp"
#include "shell/win_utils.hpp"

namespace zz::audio {

namespace {

std::optional<platform::RegKey> open_ducking_key(std::uint32_t access) {
    auto key = platform::reg_open_key(platform::RegRoot::current_user, kDuckingKey, access);
    if (!key) return std::nullopt;
    return std::move(*key);
}

} // namespace

Result<void> disable_audio_ducking() {
    auto key = platform::reg_open_key(platform::RegRoot::current_user, kDuckingKey,
                                      platform::kKeyRead | platform::kKeySetValue);
    if (!key) return fail("Multimedia\\Audio Registry-Fehler " + std::to_string(key.error()));
    // A DWORD value is stored as four little-endian bytes, which is how the integer lies in memory
    // on Windows. The length 4 is given explicitly because the bytes 03 00 00 00 contain NULs, at
    // which a plain C string would end.
    const std::uint32_t three = 3;
    return fx_reg_set_value(*key, kDuckingValue, platform::kRegTypeDword,
                            std::string_view(reinterpret_cast<const char*>(&three), 4));
}

std::optional<std::uint32_t> ducking_preference() {
    auto key = open_ducking_key(platform::kKeyRead);
    if (!key) return std::nullopt;
    return fx_reg_get_dword(*key, kDuckingValue);
}

std::optional<std::uint32_t> find_audiodg_pid() {
    auto list = platform::list_processes();
    if (!list) return std::nullopt;
    // Asked anew: the folder the system reports now (the simulated machine's changes).
    const auto own =
        text::ascii_lower(text::path_utf8(shell::system32_from_raw(platform::system_directory_raw()) / "audiodg.exe"));
    for (const auto& p : *list) {
        if (p.exe_name.size() != 11 || !text::iequals_ascii(p.exe_name, "audiodg.exe")) continue;
        // Any program may call itself audiodg.exe; only the system's own is raised.
        const auto info = platform::query_process_memory(p.pid);
        // A process whose image path cannot be read is passed over, not accepted on its name
        // alone. Both sides are lower-cased because Windows paths do not depend on letter case.
        if (info && info->image_path &&
            text::ascii_lower(text::path_utf8(platform::local_path(*info->image_path))) == own)
            return p.pid;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> audiodg_priority_class() {
    const auto pid = find_audiodg_pid();
    if (!pid) return std::nullopt;
    auto process = platform::open_process(*pid, platform::kProcessQueryLimitedInformation);
    if (!process) return std::nullopt;
    const auto c = platform::get_priority_class(*process);
    // A class of 0 stands for a failed read, not for a priority.
    if (c == 0) return std::nullopt;
    return c;
}

namespace {

constexpr const char* kAudiodgNotRunning = "audiodg.exe startet erst bei aktivem Audio-Stream.";
constexpr const char* kAudiodgDenied = "audiodg.exe Zugriff verweigert (Admin erforderlich): ";
constexpr const char* kAudiodgFailed = "audiodg.exe Priorität fehlgeschlagen: ";

} // namespace

std::string audiodg_boost_error_en(std::string_view error) {
    using enum ErrorFrame::Detail;
    static constexpr ErrorFrame frames[] = {
        {kAudiodgNotRunning, "", "audiodg.exe only starts while audio is playing.", "", none},
        {kAudiodgDenied, "", "audiodg.exe access denied (administrator rights needed): ", "", kept},
        {kAudiodgFailed, "", "audiodg.exe priority failed: ", "", kept},
    };
    // A text that fits none of the frames is handed back as it came, so the caller has something
    // to show in either case.
    return twin_error(error, frames).value_or(std::string(error));
}

Result<std::uint32_t> boost_audiodg_priority() {
    const auto pid = find_audiodg_pid();
    if (!pid) return fail(std::string(kAudiodgNotRunning));
    auto process =
        platform::open_process(*pid, platform::kProcessQueryLimitedInformation | platform::kProcessSetInformation);
    if (!process) return fail(kAudiodgDenied + platform::os_error_text(process.error()));
    // The result is held until the throttling call has been made, so that one is tried even if the
    // priority could not be set. The priority alone decides between error and process id.
    const auto set = platform::set_priority_class(*process, kHighPriorityClass);
    (void)platform::set_power_throttling(*process, false);
    if (set != 0) return fail(kAudiodgFailed + platform::os_error_text(set));
    return *pid;
}

void set_audiodg_priority_class(std::uint32_t priority_class) {
    const auto pid = find_audiodg_pid();
    if (!pid) return;
    auto process = platform::open_process(*pid, platform::kProcessSetInformation);
    if (process) (void)platform::set_priority_class(*process, priority_class);
}

} // namespace zz::audio
