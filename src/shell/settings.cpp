/*
 * Turns the settings record into a JSON file and back, and keeps a live copy beside it. Loading
 * checks the text in stages (encoding, JSON, then fields), and a stage that fails gives a default
 * record. The live copy and the file have separate mutexes that are taken one after the other and
 * never nested, so a slow disk does not hold up a reader of the live copy.
 */
#include "shell/settings.hpp"

#include "core/text.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"

#include <string_view>
#include <system_error>

namespace zz::shell {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Writers on the UI thread and on the blocking pool take turns, so the last
// complete record always wins.
std::mutex g_write_mutex;

std::optional<AppSettings> parse_settings(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    // A byte order mark is valid UTF-8 but not JSON, so it passes the check above and has to go
    // before the parse.
    while (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    auto settings = read_app_settings(*parsed);
    if (!settings) return std::nullopt;
    return *settings;
}

// Display clarity and its automatic start never survive a restart by themselves.
bool reset_automatic_flags(AppSettings& s) {
    // Read before the flags are cleared, as the result tells the caller whether the file needs
    // rewriting.
    const bool any = s.display_clarity.enabled || s.display_clarity.flashbang_shield ||
                     s.auto_game_trigger.auto_apply_display_clarity;
    s.display_clarity.enabled = false;
    s.display_clarity.flashbang_shield = false;
    s.auto_game_trigger.auto_apply_display_clarity = false;
    return any;
}

} // namespace

std::filesystem::path settings_path() {
    const auto dir = user_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir / "settings.json";
}

AppSettings load_settings() {
    return load_settings(settings_path());
}

AppSettings load_settings(const std::filesystem::path& file) {
    auto text = files::read_file(file);
    if (!text) return {};
    auto settings = parse_settings(*text);
    if (!settings) return {};
    // Written back only when a flag was on; a failed write is ignored because the returned record
    // is already corrected.
    if (reset_automatic_flags(*settings)) (void)save_settings(*settings, file);
    return *settings;
}

Result<void> save_settings(const AppSettings& settings) {
    return save_settings(settings, settings_path());
}

Result<void> save_settings(const AppSettings& settings, const std::filesystem::path& file) {
    const std::string text = json::dump_pretty(Json(settings));
    std::lock_guard lock(g_write_mutex);
    return files::write_file_atomic(file, text);
}

Json get_app_settings(SettingsState& state) {
    std::lock_guard lock(state.mutex);
    return Json(state.settings);
}

Result<Json> save_app_settings(const AppSettings& settings, SettingsState& state, const TriggerSink& watcher,
                               const std::filesystem::path& file) {
    if (watcher) watcher(settings.auto_game_trigger);
    {
        std::lock_guard lock(state.mutex);
        state.settings = settings;
    }
    if (auto saved = save_settings(settings, file); !saved) return fail(saved.error());
    return Json(nullptr);
}

} // namespace zz::shell
