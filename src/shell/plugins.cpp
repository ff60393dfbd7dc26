/*
 * Answers the page's "plugin:<name>|<command>" calls: updates, restart and the program's name,
 * version and identifier. route replies to the short ones directly and passes updater work to the
 * pool. The updater commands build on each other through found_ and downloaded_, which mutex_
 * guards: check fills the first, download the second, and install needs both.
 */
#include "shell/plugins.hpp"

#include "shell/app_config.hpp"

namespace zz::shell {
namespace {

constexpr std::string_view kPrefix = "plugin:";

Json update_json(const UpdateInfo& u) {
    return Json{
        {"current_version", u.current_version}, {"version", u.version}, {"date", u.date}, {"body", u.body}};
}

// Only a non-negative whole number counts, in milliseconds and capped at two minutes: 5000 gives 5
// seconds, 500000 gives 120. A negative, fractional or missing value, or a byte body, gives 30
// seconds.
std::chrono::milliseconds timeout_of(const Invocation& inv) {
    if (const auto* args = std::get_if<Json>(&inv.arguments); args && args->is_object())
        if (auto it = args->find("timeout"); it != args->end() && it->is_number_unsigned())
            return std::chrono::milliseconds(std::min<std::uint64_t>(it->get<std::uint64_t>(), 120'000));
    return std::chrono::seconds(30);
}

} // namespace

ShellPlugins::ShellPlugins(UpdaterConfig updater, std::function<void()> after_install)
    : updater_(std::move(updater), std::string(kVersion)), after_install_(std::move(after_install)) {}

ShellPlugins::~ShellPlugins() {
    // Before the pool waits for its job.
    cancel_updates();
}

// False means the name lacks the prefix and the invocation is untouched. True means it was taken
// over here, refusals included, so the caller must not answer it again.
bool ShellPlugins::route(Invocation& inv) {
    if (!inv.command.starts_with(kPrefix)) return false;
    // In "plugin:updater|check" the bar is at 14 and the prefix is 7 long, so the plug-in is the 7
    // characters "updater" and the command "check". Without a bar both stay empty and the call is
    // refused.
    const auto bar = inv.command.find('|');
    const std::string plugin =
        inv.command.substr(kPrefix.size(), bar == std::string::npos ? 0 : bar - kPrefix.size());
    const std::string command = bar == std::string::npos ? "" : inv.command.substr(bar + 1);
    if (plugin == "updater" && (command == "check" || command == "download" || command == "install" ||
                                command == "download_and_install")) {
        updater_command(command, std::move(inv));
    } else if (plugin == "process" && command == "restart" && restart_) {
        // The page may restart the program, never just end it through the plug-in.
        auto done = restart_();
        inv.reply(done ? CommandReply(Json(nullptr)) : CommandReply(fail(done.error())));
    } else if (plugin == "app" && command == "name") {
        inv.reply(Json(std::string(kProductName)));
    } else if (plugin == "app" && command == "version") {
        inv.reply(Json(std::string(kVersion)));
    } else if (plugin == "app" && command == "identifier") {
        inv.reply(Json(std::string(kAppIdentifier)));
    } else {
        // Everything else of the plug-ins is not the page's to call.
        inv.reply(fail(inv.command + " not allowed"));
    }
    return true;
}

// The job uses this object through a plain pointer, so the object must outlive it.
void ShellPlugins::updater_command(const std::string& command, Invocation inv) {
    // Network and installer work never runs on the UI thread.
    pool_.submit([this, command, inv = std::move(inv)]() mutable {
        try {
            run_updater_command(command, inv);
        } catch (const std::exception& e) {
            inv.reply(fail("Das Update ist fehlgeschlagen: " + std::string(e.what())));
        }
    });
}

void ShellPlugins::run_updater_command(const std::string& command, Invocation& inv) {
    if (command == "check") {
        auto found = updater_.check(timeout_of(inv));
        if (!found) return inv.reply(fail(found.error()));
        // The lock is taken only after the network call. A failed check returns earlier and leaves
        // the previous find in place.
        std::lock_guard lock(mutex_);
        found_ = *found;
        // A new check drops the stored package, so install is refused until a download has stored
        // one again.
        downloaded_.reset();
        return inv.reply(*found ? update_json(**found) : Json(nullptr));
    }
    std::optional<UpdateInfo> update;
    std::optional<DownloadedUpdate> downloaded;
    {
        // The job works on copies, so the lock is not held during a long download or installation.
        std::lock_guard lock(mutex_);
        update = found_;
        downloaded = downloaded_;
    }
    // Only what the last check found is ever installed, never what the page names.
    if (!update) return inv.reply(fail("Es wurde kein Update gefunden. Bitte zuerst nach Updates suchen."));
    if (command == "download_and_install") {
        if (auto done = updater_.download_and_install(*update); !done) return inv.reply(fail(done.error()));
        // The page gets its answer before the callback runs. After a cancellation the callback is
        // skipped.
        inv.reply(Json(nullptr));
        if (after_install_ && !updater_.cancelled()) after_install_();
        return;
    }
    if (command == "download") {
        auto got = updater_.download(*update);
        if (!got) return inv.reply(fail(got.error()));
        {
            std::lock_guard lock(mutex_);
            downloaded_ = *got;
        }
        return inv.reply(Json(nullptr));
    }
    // Install takes the stored package and downloads nothing itself.
    if (!downloaded) return inv.reply(fail("Das Update wurde noch nicht heruntergeladen."));
    if (auto installed = updater_.install(*downloaded); !installed) return inv.reply(fail(installed.error()));
    inv.reply(Json(nullptr));
    if (after_install_) after_install_();
}

} // namespace zz::shell
