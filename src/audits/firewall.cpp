#include "audits/firewall.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"
#include "shell/win_utils.hpp"

#include <algorithm>
#include <cstdio>

namespace zz::audits {
namespace {

constexpr std::string_view kClosingText = "ZizirurIzudur wird beendet — es wird nichts mehr gesperrt.";

std::string file_name_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
    return text::ascii_lower(haystack).find(text::ascii_lower(needle)) != std::string::npos;
}

std::vector<std::string> add_rule_args(const std::string& path, std::string_view dir) {
    return {"advfirewall",
            "firewall",
            "add",
            "rule",
            "name=" + firewall_rule_name(path),
            std::string("dir=") + std::string(dir),
            "action=block",
            "program=" + path,
            "enable=yes"};
}

// Whether netsh.exe still lists a rule of this name for this program. A listing
// that cannot be had counts as "still there" when the deletion itself failed.
bool rule_still_listed(const std::string& path, bool deletion_failed) {
    platform::ToolCommand show =
        shell::system32_tool("netsh.exe", {"advfirewall", "firewall", "show", "rule",
                                           "name=" + firewall_rule_name(path), "verbose"});
    show.time_limit = kNetshTimeLimit;
    auto out = platform::run_tool(show);
    if (!out) return deletion_failed;
    if (out->exit_code != 0) return false; // "No rules match the specified criteria."
    return contains_ascii_ci(out->stdout_text, firewall_rule_name(path)) &&
           contains_ascii_ci(out->stdout_text, path);
}

} // namespace

std::string firewall_rule_name(std::string_view path) {
    return std::string(kFirewallRulePrefix) + ": " + file_name_of(path);
}

Result<std::string> run_netsh(const std::vector<std::string>& args) {
    platform::ToolCommand command = shell::system32_tool("netsh.exe", args);
    command.time_limit = kNetshTimeLimit;
    auto out = platform::run_tool(command);
    if (!out) return fail(std::move(out.error()));
    const auto stdout_text = std::string(text::trim_unicode_space(out->stdout_text));
    if (out->exit_code != 0) {
        if (!stdout_text.empty()) return fail(stdout_text);
        const auto stderr_text = std::string(text::trim_unicode_space(out->stderr_text));
        return fail(!stderr_text.empty()
                        ? stderr_text
                        : "netsh.exe endete mit Code " + std::to_string(out->exit_code) + ".");
    }
    return stdout_text;
}

Result<void> check_program_path_text(std::string_view path) {
    if (path.empty()) return fail("Kein Programmpfad angegeben.");
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '"')
            return fail(
                "Der Programmpfad enthält unzulässige Zeichen (Anführungszeichen oder Steuerzeichen).");
    return {};
}

Result<void> check_program_path(std::string_view path) {
    if (auto text_ok = check_program_path_text(path); !text_ok) return text_ok;
    const bool drive_path = path.size() >= 4 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') &&
                            path[1] == ':' && path[2] == '\\';
    if (!drive_path)
        return fail("Der Programmpfad muss vollständig sein (mit Laufwerksbuchstaben): " + std::string(path));
    const auto attributes = platform::path_attributes(platform::local_path(path));
    if (!attributes || attributes->directory)
        return fail("Das Programm gibt es nicht (mehr): " + std::string(path));
    return {};
}

void save_network_blocks(const std::filesystem::path& blocks_path, const std::vector<std::string>& list) {
    if (auto saved = files::write_file_atomic(blocks_path, json::dump_compact(Json(list))); !saved)
        std::fprintf(stderr, "network_blocks.json not written: %s\n", saved.error().c_str());
}

Result<void> remove_firewall_block(NetworkStore& store, const std::string& asked) {
    if (auto ok = check_program_path_text(asked); !ok) return ok;
    // The rules carry the spelling the program was blocked with.
    std::string path = asked;
    {
        std::scoped_lock lock(store.mutex);
        for (const auto& listed : store.state.blocked_programs)
            if (text::iequals_ascii(listed, asked)) {
                path = listed;
                break;
            }
    }
    auto deleted = run_netsh(
        {"advfirewall", "firewall", "delete", "rule", "name=" + firewall_rule_name(path), "program=" + path});
    // Without rights, or with no such rule, the deletion fails; whether the rule is
    // gone is read back, and a rule that is still there keeps its list entry.
    const bool confirmed = deleted && !deleted->empty(); // "Deleted 2 rule(s). Ok."
    if (!confirmed && rule_still_listed(path, !deleted)) {
        std::scoped_lock lock(store.mutex);
        save_network_blocks(store.blocks_path, store.state.blocked_programs);
        return fail("Die Sperre von " + file_name_of(path) + " konnte nicht aufgehoben werden" +
                    (deleted ? std::string(".") : ": " + deleted.error()));
    }
    std::scoped_lock lock(store.mutex);
    std::erase_if(store.state.blocked_programs,
                  [&](const std::string& listed) { return text::iequals_ascii(listed, path); });
    save_network_blocks(store.blocks_path, store.state.blocked_programs);
    return {};
}

Result<void> network_set_blocked_task(NetworkStore& store, const std::string& path, bool blocked) {
    if (!blocked) return remove_firewall_block(store, path);
    if (!shell::is_elevated()) return fail("Zum Sperren braucht ZizirurIzudur Administratorrechte.");
    if (auto ok = check_program_path(path); !ok) return ok;
    if (is_protected_name(file_name_of(path)))
        return fail("Windows-Programme können hier nicht gesperrt werden.");
    if (text::iequals_ascii(path, platform::current_executable_path()))
        return fail("ZizirurIzudur kann sich nicht selbst sperren.");
    if (store.closed_for_exit.load()) return fail(std::string(kClosingText));

    auto outbound = run_netsh(add_rule_args(path, "out"));
    if (!outbound) return fail(std::move(outbound.error()));
    auto inbound = run_netsh(add_rule_args(path, "in"));
    std::optional<std::string> failure;
    if (!inbound)
        failure = std::move(inbound.error());
    else if ((outbound->empty() || inbound->empty()) && !rule_still_listed(path, false))
        // netsh.exe confirms a new rule with "Ok."; an exit code of 0 without a word
        // (wine's netsh.exe does nothing else) is only believed when the rule is listed.
        failure = "netsh.exe hat die Sperrregel für " + file_name_of(path) + " nicht bestätigt.";
    if (failure) {
        // No half block: the outbound twin goes again (with any older rule of the
        // same program, whose list entry then goes too).
        (void)remove_firewall_block(store, path);
        return fail(std::move(*failure));
    }

    std::unique_lock lock(store.mutex);
    if (store.closed_for_exit.load()) {
        // The shutdown's clean-up ran while netsh.exe added the rules: they go again.
        lock.unlock();
        (void)remove_firewall_block(store, path);
        return fail(std::string(kClosingText));
    }
    auto& list = store.state.blocked_programs;
    if (std::ranges::none_of(list,
                             [&](const std::string& listed) { return text::iequals_ascii(listed, path); }))
        list.push_back(path);
    save_network_blocks(store.blocks_path, list);
    return {};
}

void clear_firewall_blocks(NetworkStore& store) {
    if (!shell::is_elevated()) return;
    std::vector<std::string> listed;
    {
        std::scoped_lock lock(store.mutex);
        listed = store.state.blocked_programs;
    }
    for (const auto& path : listed)
        (void)remove_firewall_block(store, path);
}

void clear_firewall_blocks() {
    clear_firewall_blocks(network_store());
}

std::size_t clear_firewall_blocks_for_exit(NetworkStore& store) {
    {
        // Under the list's lock: a block being made either is listed by now or sees the flag.
        std::scoped_lock lock(store.mutex);
        store.closed_for_exit.store(true);
    }
    if (!shell::is_elevated()) return 0;
    clear_firewall_blocks(store);
    std::scoped_lock lock(store.mutex);
    return store.state.blocked_programs.size();
}

} // namespace zz::audits
