#include "app/start_modes.hpp"

#include "app/desktop_mode.hpp"
#include "app/self_test.hpp"
#include "app/startup.hpp"
#include "app/watchdog_mode.hpp"
#include "audio/sound_decode_helper.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/shell_ui.hpp"
#include "platform/sync.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace zz::shell {
namespace {

constexpr std::u16string_view kWebView2Prefix = u"WEBVIEW2_";

bool contains(const std::vector<std::string>& args, std::string_view word) {
    return std::ranges::find(args, word) != args.end();
}

// Upper-cases the letters that can reach the prefix: ASCII, and the dotless i
// whose upper case is "I".
char16_t upper_for_prefix(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
    if (c == 0x0131) return u'I';
    return c;
}

bool has_webview2_prefix(std::u16string_view raw_name) {
    // Ill-formed UTF-16 becomes U+FFFD first, which never matches a prefix letter.
    const auto name = text::utf8_to_utf16(text::utf16_to_utf8(raw_name));
    if (name.size() < kWebView2Prefix.size()) return false;
    for (std::size_t i = 0; i < kWebView2Prefix.size(); ++i)
        if (upper_for_prefix(name[i]) != kWebView2Prefix[i]) return false;
    return true;
}

} // namespace

StartMode choose_start_mode(const std::vector<std::string>& args) {
    if (contains(args, "--watchdog")) return StartMode::Watchdog;
    if (contains(args, "--full-self-test")) return StartMode::SelfTest;
    return StartMode::Desktop;
}

std::vector<EnvEntry> webview2_env_filter(std::u16string_view block) {
    std::vector<EnvEntry> found;
    std::size_t pos = 0;
    while (pos < block.size()) {
        const auto end = block.find(u'\0', pos);
        const auto entry =
            block.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos);
        if (entry.empty()) break; // the block's closing zero
        pos = end == std::u16string_view::npos ? block.size() : end + 1;
        // A leading '=' belongs to the name ("=C:=C:\\" entries of the shell).
        const auto eq = entry.find(u'=', 1);
        const auto name = entry.substr(0, eq);
        const auto value = eq == std::u16string_view::npos ? std::u16string_view{} : entry.substr(eq + 1);
        if (has_webview2_prefix(name)) found.push_back({std::u16string(name), std::u16string(value)});
    }
    return found;
}

Result<void> remove_webview2_variables() {
    auto block = platform::read_environment_block();
    if (!block) return fail("Die Umgebung des Prozesses kann nicht gelesen werden: " + block.error());
    for (const auto& entry : webview2_env_filter(*block)) {
        if (auto removed = platform::remove_environment_variable(entry.name); !removed)
            return fail("Die Umgebungsvariable " + text::utf16_to_utf8(entry.name) +
                        " kann nicht entfernt werden: " + removed.error());
    }
    return {};
}

std::optional<std::string> show_older_instance_window() {
    for (auto title : kOlderWindowTitles) {
        auto window = platform::find_window_by_title(title);
        if (!window) continue;
        platform::show_window(*window, platform::kSwShow);
        platform::show_window(*window, platform::kSwRestore);
        platform::set_foreground_window(*window);
        return std::string(title);
    }
    return std::nullopt;
}

namespace {
std::mutex g_instance_mutex;
std::uintptr_t g_instance_handle = 0; // the single-instance mutex while this process holds it
} // namespace

void release_single_instance() {
    std::lock_guard lock(g_instance_mutex);
    if (g_instance_handle) platform::close_handle(g_instance_handle);
    g_instance_handle = 0;
}

void retake_single_instance() {
    std::lock_guard lock(g_instance_mutex);
    if (g_instance_handle) return;
    if (auto mutex = platform::create_named_mutex(kSingleInstanceMutex)) g_instance_handle = mutex->handle;
}

int start_desktop_mode() {
    auto mutex = platform::create_named_mutex(kSingleInstanceMutex);
    if (!mutex) return 0; // nothing started, nothing shown
    if (mutex->already_existed) {
        show_older_instance_window();
        return 0;
    }
    // The handle stays open for the life of the process, unless the instance is
    // handed over to a copy this process starts.
    {
        std::lock_guard lock(g_instance_mutex);
        g_instance_handle = mutex->handle;
    }
    return run();
}

int app_main() {
    platform::restrict_dll_search_to_system32(); // a refusal is not fatal
    if (auto cleaned = remove_webview2_variables(); !cleaned) {
        platform::attach_parent_console();
        std::fprintf(stderr, "%s\n", cleaned.error().c_str());
        return 1;
    }
    const auto args = platform::command_line_args();
    // The soundboard's decode helper: no window, no single instance, files only.
    if (args.size() > 1 && args[1] == audio::kDecodeModeArg) return audio::run_decode_helper(args);
    const auto mode = choose_start_mode(args);
    if (mode == StartMode::Watchdog) return run_watchdog_mode(args);
    // The modes that print reach the console they were started from.
    if (mode == StartMode::SelfTest || contains(args, "--list-commands") || contains(args, "--no-window"))
        platform::attach_parent_console();
    if (contains(args, "--list-commands")) {
        std::fputs(command_list_text(build_command_table(), contains(args, "--with-args")).c_str(), stdout);
        return 0;
    }
    if (mode == StartMode::SelfTest) return run_full_self_test();
    return start_desktop_mode();
}

} // namespace zz::shell
