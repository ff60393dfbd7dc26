/*
 * Finds Equalizer APO below the Program Files folders, installs it silently from a download and
 * restarts the Windows Audio service. The installation is a chain in which each step guards the
 * next: elevated rights, a well-formed digest, an HTTPS address, a plausible response and a
 * matching SHA-256 come before the file is written to the installer cache and run in a job.
 * Success is judged by whether the program's DLL is there afterwards, not by the installer's exit
 * code.
 */
#include "audio/equalizer_apo.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/job.hpp"
#include "platform/tools.hpp"
#include "shell/data_dirs.hpp"
#include "shell/release_config.hpp"
#include "shell/win_utils.hpp"

#include <fstream>
#include <system_error>
#include <thread>

namespace zz::audio {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxInstallerBytes = 50'000'000;
// A body below 2,000,000 bytes is reported as a failed download, for instance a short error page,
// and not as a wrong installer file.
constexpr std::uint64_t kMinInstallerBytes = 2'000'000;

// A folder the system does not report is left out, so the list may be empty; then nothing counts
// as installed and no configuration folder is found.
std::vector<fs::path> eapo_roots() {
    std::vector<fs::path> out;
    for (auto f : {platform::KnownFolder::program_files, platform::KnownFolder::program_files_x86})
        if (auto p = platform::known_folder_path(f)) out.push_back(*p / "EqualizerAPO");
    return out;
}

// The error_code overload keeps the test from throwing; a path that cannot be examined counts as
// absent.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void kill_helpers(const platform::JobProcess& job) {
    platform::terminate_job_processes_named(job, "DeviceSelector.exe");
    platform::terminate_job_processes_named(job, "Configurator.exe");
}

// Upper-case digits are refused because the digest is later compared as text, where "AB" and "ab"
// differ.
bool is_sha256_hex(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

bool equalizer_apo_installed() {
    for (const auto& root : eapo_roots())
        if (path_exists(root / "EqualizerAPO.dll")) return true;
    return false;
}

// Two passes over the roots: a folder that holds config.txt wins over a bare config folder, even
// if the bare one lies in the earlier root.
std::optional<fs::path> equalizer_apo_config_dir() {
    const auto roots = eapo_roots();
    for (const auto& root : roots)
        if (path_exists(root / "config" / "config.txt")) return root / "config";
    for (const auto& root : roots)
        if (path_exists(root / "config")) return root / "config";
    return std::nullopt;
}

EqualizerApoSource equalizer_apo_source() {
    return {shell::release::kEqualizerApoUrl, shell::release::kEqualizerApoSha256};
}

std::mutex& equalizer_apo_config_lock() {
    // A function-local static is created once, on first use and safely across threads, so all
    // callers lock the same mutex.
    static std::mutex lock;
    return lock;
}

Result<void> install_equalizer_apo(const EqualizerApoSource& source, const InstallTiming& timing) {
    if (equalizer_apo_installed()) return {};
    if (!shell::is_elevated()) return std::unexpected("Equalizer APO kann nur mit Administratorrechten installiert werden.");
    const std::string check_failed = "Sicherheitsprüfung fehlgeschlagen: Ungültige Equalizer-APO-Installationsdatei.";
    // Without a digest to hold the file against, nothing is downloaded or started.
    if (!is_sha256_hex(source.sha256)) return std::unexpected(check_failed);
    const std::string download_failed =
        "Equalizer APO konnte nicht heruntergeladen werden. Prüfe die Internetverbindung und versuche es erneut.";
    auto url = platform::parse_http_url(source.url);
    if (!url || url->scheme != "https") return std::unexpected(download_failed);
    platform::HttpRequest request;
    request.url = source.url;
    request.max_bytes = kMaxInstallerBytes;
    request.timeout = std::chrono::seconds(90);
    auto response = platform::http_get(request);
    if (!response || response->status < 200 || response->status >= 300 || response->body.size() < kMinInstallerBytes)
        return std::unexpected(download_failed);
    const auto& body = response->body;
    // "MZ" opens every Windows executable and is cheap to test before hashing. Both tests run on
    // the bytes in memory, before anything reaches the disk.
    if (!body.starts_with("MZ") || crypto::hex(crypto::sha256(body)) != source.sha256)
        return std::unexpected(check_failed);
    auto cache = shell::secure_subdir("installer_cache");
    if (!cache) return std::unexpected(cache.error());
    // The time stamp gives each run its own file name, so an earlier installer that could not be
    // deleted does not stand in the way.
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const fs::path installer = *cache / ("EqualizerAPO-x64-1.4.2-" + std::to_string(stamp) + ".exe");
    {
        std::ofstream out(installer, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("Installer konnte nicht abgelegt werden: " + std::generic_category().message(errno));
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        // Closing flushes the buffered rest, so a full disk may show only now; the stream is
        // tested again and a partial file removed. The file must also be closed before it can be
        // started.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(installer, ec);
            return std::unexpected(std::generic_category().message(errno));
        }
    }
    // A job that cannot be started is not reported here: the code goes on to the removal of the
    // file and the last check, which returns the error.
    if (auto job = platform::start_in_job(installer, {"/S"}, platform::kCreateNoWindow)) {
        // With the default timing, 90 polls of 500 ms take about 45 seconds, and the final wait
        // adds up to 30 more. The loop ends early only when the installer's main process has ended
        // and the DLL is present.
        for (int i = 0; i < timing.polls; ++i) {
            std::this_thread::sleep_for(timing.poll);
            kill_helpers(*job);
            if (platform::job_main_process_ended(*job) && equalizer_apo_installed()) break;
        }
        kill_helpers(*job);
        // A silent installer that hangs is ended with everything it started, and with
        // nothing else.
        if (!platform::wait_job_main_process(*job, timing.final_wait)) platform::terminate_job(*job);
    }
    std::error_code ec;
    fs::remove(installer, ec);
    if (equalizer_apo_installed()) return {};
    return std::unexpected("Equalizer APO konnte nicht still installiert werden (Admin-Rechte erforderlich).");
}

Result<void> restart_audio_service() {
    // "/y" also stops the services that depend on Audiosrv without asking. The result is ignored
    // because stopping fails when the service is not running; the start below decides.
    platform::ToolCommand stop{.program = shell::system32_tool_path("net.exe"),
                               .args = {"stop", "Audiosrv", "/y"},
                               .creation_flags = platform::kCreateNoWindow,
                               .time_limit = std::chrono::seconds(60)};
    (void)platform::run_tool(stop);
    platform::ToolCommand start{.program = shell::system32_tool_path("net.exe"),
                                .args = {"start", "Audiosrv"},
                                .creation_flags = platform::kCreateNoWindow,
                                .time_limit = std::chrono::seconds(60)};
    auto out = platform::run_tool(start);
    if (!out) return std::unexpected("Audiosrv Start fehlgeschlagen: " + out.error());
    if (out->exit_code == 0) return {};
    // Starting a service that already runs makes net.exe fail although the wanted state is
    // reached. Its messages follow the system language, hence the English and the German word.
    if (out->stdout_text.find("already") != std::string::npos || out->stderr_text.find("already") != std::string::npos ||
        out->stderr_text.find("bereits") != std::string::npos)
        return {};
    return std::unexpected("Windows Audio-Dienst Neustart fehlgeschlagen (Admin erforderlich): " +
                           std::string(text::trim_unicode_space(out->stdout_text)) + " " +
                           std::string(text::trim_unicode_space(out->stderr_text)));
}

} // namespace zz::audio
