/*
 * Runs command-line tools without starting a process: run_tool logs the command line and picks a
 * result from the machine's scripts or from a small imitation of netsh, nslookup, powercfg or
 * bcdedit. The imitations read the machine's state, and all but nslookup can also change it, so a
 * later call sees what an earlier one did. Faults, start errors and hangs become error texts.
 * Captured output is turned into the tool's own encoding and decoded again, so that callers get
 * text that went through the same decoding step as real bytes.
 */
#include "platform/tools.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace zz::platform {
namespace {

// The drive form is tested by hand because a host other than Windows does not count "C:\x" as
// absolute. "C:x.exe" fails, since its third character is no separator.
bool is_absolute_windows_or_host(const std::filesystem::path& p) {
    const auto s = text::path_utf8(p);
    return p.is_absolute() || (s.size() >= 3 && s[1] == ':' && (s[2] == '\\' || s[2] == '/'));
}

// Both separators count, whatever the host uses: "C:\Windows\System32\NETSH.EXE" gives
// "netsh.exe". The lower case lets run_tool compare names directly.
std::string file_name_of(const std::filesystem::path& p) {
    const auto s = text::path_utf8(p);
    auto cut = s.find_last_of("\\/");
    return text::ascii_lower(cut == std::string::npos ? s : s.substr(cut + 1));
}

// "cp850", "cp437", "cp1252": the scripted tool prints in that code page, which
// the simulated machine then reads as its OEM code page.
unsigned code_page_of(const std::string& encoding) {
    // "cp850" gives 850, while "cp" alone or "utf-16le" gives 0, which callers read as no code
    // page. Digits must follow the "cp", as stoul throws without them.
    if (encoding.size() > 2 && encoding.starts_with("cp")) return std::stoul(encoding.substr(2));
    return 0;
}

std::string encode(const std::string& utf8, const std::string& encoding) {
    std::string out;
    if (const unsigned cp = code_page_of(encoding)) {
        // Each character becomes the byte that decodes back to it ('?' where the page has none).
        for (char16_t u : text::utf8_to_utf16(utf8)) {
            if (u < 0x80) {
                out.push_back(static_cast<char>(u));
                continue;
            }
            char byte = '?';
            // The page is searched backwards by decoding each upper byte, so encoding agrees with
            // single_byte_to_utf8 without a second table. A character outside the basic plane is
            // two UTF-16 units and becomes two question marks.
            for (unsigned b = 0x80; b < 0x100; ++b) {
                const std::string one(1, static_cast<char>(b));
                if (text::utf8_to_utf16(single_byte_to_utf8(one, cp)) == std::u16string(1, u)) {
                    byte = static_cast<char>(b);
                    break;
                }
            }
            out.push_back(byte);
        }
        return out;
    }
    // An encoding that is neither a code page nor "utf-16le" leaves the text as UTF-8.
    if (encoding != "utf-16le") return utf8;
    for (char16_t u : text::utf8_to_utf16(utf8)) {
        // Low byte first and without a byte order mark: "A" becomes 41 00.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// from_oem is handed on as a plain function and cannot carry the page itself, so run_tool leaves
// it here just before decoding. One copy per thread keeps tools that run at the same time from
// changing each other's page.
thread_local unsigned t_oem_code_page = 850;
std::string from_oem(std::string_view bytes) { return single_byte_to_utf8(bytes, t_oem_code_page); }

// The firewall part of netsh.exe, as Windows answers in English.
std::string netsh_value(const std::vector<std::string>& args, std::string_view key) {
    // The first argument of the form key=value wins, with the key in any case: "Dir=in" gives "in"
    // for "dir". The length test comes first so that the index of the equals sign stays inside the
    // argument. A missing key and an empty value both give an empty string.
    for (const auto& a : args)
        if (a.size() > key.size() && text::iequals_ascii(std::string_view(a).substr(0, key.size()), key) &&
            a[key.size()] == '=')
            return a.substr(key.size() + 1);
    return {};
}

bool netsh_step_fails(sim::FirewallState& fw, const std::string& step) {
    auto it = fw.failing_steps.find(step);
    if (it == fw.failing_steps.end() || it->second == 0) return false;
    // A positive count is used up by failing: 2 fails twice, then the step works. A negative count
    // is never used up, so the step goes on failing.
    if (it->second > 0) --it->second;
    return true;
}

sim::Tool simulated_netsh(sim::Machine& m, const std::vector<std::string>& args) {
    sim::Tool out;
    out.program = "netsh.exe";
    out.encoding = "cp850"; // a German Windows's console code page
    auto& fw = m.network.firewall;
    // A silent firewall returns before the arguments are looked at, so no rule changes and no text
    // is set.
    if (fw.silent) return out;
    const bool firewall = args.size() >= 4 && text::iequals_ascii(args[0], "advfirewall") &&
                          text::iequals_ascii(args[1], "firewall") && text::iequals_ascii(args[3], "rule");
    if (!firewall) {
        out.exit_code = 1;
        out.stdout_text =
            "The following command was not found: " + (args.empty() ? std::string() : args[0]) + ".\r\n";
        return out;
    }
    const auto verb = text::ascii_lower(args[2]);
    const auto name = netsh_value(args, "name");
    const auto program = netsh_value(args, "program");
    const auto dir = text::ascii_lower(netsh_value(args, "dir"));
    // Adding is split by direction, "add-in" and "add-out", so that a test can let one rule of a
    // pair succeed and the other fail. The other verbs are steps under their own name.
    const std::string step = verb == "add" ? "add-" + dir : verb;
    if (netsh_step_fails(fw, step)) {
        out.exit_code = 1;
        out.stdout_text =
            "An error occurred while attempting to contact the Windows Defender Firewall service.\r\n";
        return out;
    }
    // Prepared once for the two verbs that change rules; "show" works without elevation.
    sim::Tool refused = out;
    refused.exit_code = 1;
    refused.stdout_text = "The requested operation requires elevation (Run as administrator).\r\n\r\n";
    auto matches = [&](const sim::FirewallRule& r) {
        // Rule names must match exactly, program paths in any case. Without a program= argument
        // every rule of that name matches, whatever its program.
        return r.name == name && (program.empty() || text::iequals_ascii(r.program, program));
    };
    if (verb == "add") {
        if (!m.elevated) return refused;
        // Nothing looks for an existing rule of that name, so adding twice keeps two rules, and a
        // delete by that name then reports 2.
        m.network.firewall.rules.push_back(
            {name, dir, netsh_value(args, "action"), program, netsh_value(args, "enable")});
        out.stdout_text = "Ok.\r\n\r\n";
    } else if (verb == "delete") {
        if (!m.elevated) return refused;
        const auto removed = std::erase_if(fw.rules, matches);
        if (removed == 0) {
            out.exit_code = 1;
            out.stdout_text = "\r\nNo rules match the specified criteria.\r\n\r\n";
        } else {
            out.stdout_text = "\r\nDeleted " + std::to_string(removed) + " rule(s).\r\nOk.\r\n\r\n";
        }
    } else if (verb == "show") {
        for (const auto& r : fw.rules) {
            if (!matches(r)) continue;
            out.stdout_text +=
                "\r\nRule Name:                            " + r.name +
                "\r\n----------------------------------------------------------------------\r\n" +
                "Direction:                            " + (r.dir == "in" ? "In" : "Out") +
                "\r\nProgram:                              " + r.program +
                "\r\nAction:                               Block\r\n";
        }
        if (out.stdout_text.empty()) {
            out.exit_code = 1;
            out.stdout_text = "No rules match the specified criteria.\r\n";
        } else {
            out.stdout_text += "Ok.\r\n\r\n";
        }
    } else {
        out.exit_code = 1;
        out.stdout_text = "The syntax supplied for this command is not valid.\r\n";
    }
    return out;
}

// A reverse lookup of nslookup.exe: the last argument is the address.
sim::Tool simulated_nslookup(const sim::Machine& m, const std::vector<std::string>& args) {
    sim::Tool out;
    out.program = "nslookup.exe";
    const std::string address = args.empty() ? std::string() : args.back();
    // The server's header goes to standard output even when the lookup fails; the failure itself
    // goes to standard error.
    out.stdout_text = "Server:  fritz.box\r\nAddress:  192.168.178.1\r\n\r\n";
    const auto it = m.network.reverse_names.find(address);
    if (it == m.network.reverse_names.end()) {
        out.exit_code = 1;
        out.stderr_text = "*** fritz.box can't find " + address + ": Non-existent domain\r\n";
        return out;
    }
    out.stdout_text += "Name:    " + it->second + "\r\nAddress:  " + address + "\r\n\r\n";
    return out;
}

// powercfg.exe of a German Windows over the machine's plans; nullopt when the machine
// has none (then only scripts answer).
std::optional<sim::Tool> simulated_powercfg(sim::Machine& m, const std::vector<std::string>& args) {
    auto& power = m.power;
    if (power.plans.empty()) return std::nullopt;
    sim::Tool out;
    out.program = "powercfg.exe";
    out.encoding = "cp850";
    // Shared by all rejected calls: it fills in the error on out and returns a copy, so each
    // branch can leave in one step.
    auto invalid = [&] {
        out.exit_code = 1;
        out.stdout_text = "Ungültige Parameter -- versuchen Sie \"/?\" für Hilfe.\r\n";
        return out;
    };
    // Finds a plan by GUID or by the alias scheme_current. Only the argument is put in lower case,
    // so the stored GUIDs must already be. The pointer leads into power.plans and holds only until
    // a plan is added.
    auto plan_of = [&](std::string guid) -> sim::PowerPlanState* {
        guid = text::ascii_lower(guid);
        if (guid == "scheme_current") guid = power.active;
        for (auto& p : power.plans)
            if (p.guid == guid) return &p;
        return nullptr;
    };
    auto line_of = [](const sim::PowerPlanState& p) {
        return "GUID des Energieschemas: " + p.guid + "  (" + p.name + ")";
    };
    if (args.empty()) return invalid();
    const auto verb = text::ascii_lower(args[0]);
    if (verb == "/getactivescheme" && args.size() == 1) {
        const auto* active = plan_of(power.active);
        if (!active) return invalid();
        out.stdout_text = line_of(*active) + "\r\n";
    } else if (verb == "/list" && args.size() == 1) {
        out.stdout_text = "\r\nbestehende Energieschemas (* Aktiv)\r\n-----------------------------------\r\n";
        for (const auto& p : power.plans)
            out.stdout_text += line_of(p) + (p.guid == power.active ? " *" : "") + "\r\n";
    } else if (verb == "/setactive" && args.size() == 2) {
        const auto* plan = plan_of(args[1]);
        if (!plan) return invalid();
        // The plan's own GUID is stored, not the argument, which may be the alias or in upper
        // case.
        power.active = plan->guid;
    } else if (verb == "/duplicatescheme" && (args.size() == 2 || args.size() == 3)) {
        constexpr const char* kUltimateTemplate = "e9a42b02-d5df-448d-aa00-03f14749eb61";
        const auto* source = plan_of(args[1]);
        // This template can be duplicated even when it is not among the machine's plans; the copy
        // then starts without any values.
        const bool ultimate = text::ascii_lower(args[1]) == kUltimateTemplate;
        if (!source && !ultimate) return invalid();
        std::string guid = args.size() == 3 ? text::ascii_lower(args[2]) : std::string();
        // Without a target GUID the next prepared one is used and removed, so two duplicates get
        // different GUIDs. An empty list rejects the call.
        if (guid.empty()) {
            if (power.duplicate_guids.empty()) return invalid();
            guid = power.duplicate_guids.front();
            power.duplicate_guids.erase(power.duplicate_guids.begin());
        }
        // A GUID already in use is refused, because plan_of stops at the first match and would
        // never reach a second plan with it.
        if (plan_of(guid)) return invalid();
        // Copied by value before push_back, which may move the plans and leave source pointing
        // nowhere.
        sim::PowerPlanState copy = source ? *source : sim::PowerPlanState{};
        copy.guid = guid;
        if (ultimate) copy.name = "Ultimative Leistung";
        power.plans.push_back(copy);
        out.stdout_text = line_of(copy) + "\r\n";
    } else if ((verb == "/setacvalueindex" || verb == "/setdcvalueindex") && args.size() == 5) {
        auto* plan = plan_of(args[1]);
        if (!plan) return invalid();
        // The DC form passes the same checks and gives the same answer, but changes nothing, as a
        // plan keeps AC values only. Subgroup and setting are joined in lower case as they were
        // written, so an alias and the GUID it stands for are separate keys.
        if (verb == "/setacvalueindex")
            plan->ac_values[text::ascii_lower(args[2]) + " " + text::ascii_lower(args[3])] = args[4];
    } else {
        return invalid();
    }
    return out;
}

// bcdedit.exe of a German Windows over the {current} boot entry; nullopt when the
// machine keeps no boot entry (then only scripts answer).
std::optional<sim::Tool> simulated_bcdedit(sim::Machine& m, const std::vector<std::string>& args) {
    auto& power = m.power;
    if (!power.boot_entry_answers) return std::nullopt;
    sim::Tool out;
    out.program = "bcdedit.exe";
    out.encoding = "cp850";
    const auto verb = args.empty() ? std::string() : text::ascii_lower(args[0]);
    if (verb == "/enum" && args.size() == 2 && text::ascii_lower(args[1]) == "{current}") {
        out.stdout_text =
            "\r\nWindows-Startladeprogramm\r\n-------------------------\r\nBezeichner              {current}\r\n";
        for (const auto& [name, value] : power.boot_entry) {
            std::string padded = name;
            // Values line up in column 24, with at least one space after a longer name:
            // "useplatformclock" has 16 characters and gets 8 spaces, a name of 24 gets one.
            padded.resize(std::max<std::size_t>(name.size() + 1, 24), ' ');
            out.stdout_text += padded + value + "\r\n";
        }
        return out;
    }
    const bool set = verb == "/set" && args.size() == 3;
    const bool remove = verb == "/deletevalue" && args.size() == 2;
    // Syntax is judged before rights, so a malformed command gets the syntax error even without
    // elevation. Listing has already returned above and needs no elevation.
    if (!set && !remove) {
        out.exit_code = 1;
        out.stdout_text = "Der angegebene Befehl ist ungültig.\r\nFühren Sie \"bcdedit /?\" aus, um "
                          "Befehlszeilenhilfe zu erhalten.\r\nDer Parameter ist falsch.\r\n";
        return out;
    }
    if (!m.elevated) {
        out.exit_code = 1;
        out.stdout_text = "Der Startkonfigurationsdaten-Speicher konnte nicht geöffnet werden.\r\n"
                          "Zugriff verweigert\r\n";
        return out;
    }
    // Names are kept in lower case so that a later /deletevalue finds the value however it was
    // typed.
    const auto name = text::ascii_lower(args[1]);
    if (set) {
        // bcdedit lists the values as Windows spells them: "Off", "Auto", "Ja".
        std::string value = text::ascii_lower(args[2]);
        if (value == "yes") value = "Ja";
        else if (value == "no") value = "Nein";
        else if (!value.empty()) value[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        power.boot_entry[name] = value;
    } else if (power.boot_entry.erase(name) == 0) {
        out.exit_code = 1;
        out.stdout_text = "Fehler beim Löschen des Elements.\r\nDas Element wurde nicht gefunden.\r\n";
        return out;
    }
    out.stdout_text = "Der Vorgang wurde erfolgreich beendet.\r\n";
    return out;
}

} // namespace

Result<ToolOutput> run_tool(const ToolCommand& command) {
    // A bare program name is refused before anything else: it is not searched for, not logged, and
    // uses up no fault. Error 2 is the Windows code for a file not found.
    if (!is_absolute_windows_or_host(command.program))
        return fail(text::path_utf8(command.program) + ": " + os_error_text(2));
    std::string line;
    // The logged line starts with the extra environment as "NAME=value " pairs, followed by the
    // quoted command line and the window marker. Tests that compare log lines depend on this
    // order.
    for (const auto& [k, v] : command.env)
        line += k + "=" + v + " ";
    line += build_windows_command_line(command.program, command.args);
    if (command.creation_flags & kCreateNoWindow) line += "  [CREATE_NO_WINDOW]";

    std::optional<sim::Tool> script;
    std::uint32_t fault = 0;
    const auto name = file_name_of(command.program);
    auto find_script = [&](const sim::Machine& m) {
        for (const auto& t : m.tools) {
            if (text::ascii_lower(t.program) != name) continue;
            // The first fitting script wins, so one that takes any arguments hides those listed
            // after it.
            if (t.match_args && t.args != command.args) continue;
            script = t;
            break;
        }
        // A script for nslookup takes precedence; the machine's own names answer only when none
        // fits.
        if (!script && name == "nslookup.exe") script = simulated_nslookup(m, command.args);
    };
    if (name == "powercfg.exe" || name == "bcdedit.exe") {
        // A script for these exact arguments comes first, then the machine's own plans
        // and boot entry, then a script for any arguments.
        sim::update([&](sim::Machine& m) {
            fault = sim::take_fault(m, "CreateProcessW");
            // Logged even when a fault is set, so the log holds attempts that never started.
            m.tool_log.push_back(line);
            for (const auto& t : m.tools)
                if (t.match_args && text::ascii_lower(t.program) == name && t.args == command.args) {
                    script = t;
                    return;
                }
            // The fault is checked before the imitation runs, because a program that could not
            // start must not change plans or the boot entry.
            if (fault) return;
            script = name == "powercfg.exe" ? simulated_powercfg(m, command.args) : simulated_bcdedit(m, command.args);
            // Still empty when the machine keeps no plans or no boot entry; then the scripts for
            // any arguments get their turn.
            if (!script) find_script(m);
        });
    } else if (name == "netsh.exe") {
        // The simulated netsh changes the firewall's rules.
        sim::update([&](sim::Machine& m) {
            fault = sim::take_fault(m, "CreateProcessW");
            m.tool_log.push_back(line);
            find_script(m);
            if (!script) script = simulated_netsh(m, command.args);
        });
    } else {
        fault = sim::append_tool_log(line, "CreateProcessW", find_script);
    }
    // The order decides which error is reported: an injected fault comes before a missing script,
    // and that before the start error or hang a script asks for.
    if (fault) return fail(text::path_utf8(command.program) + ": " + os_error_text(fault));
    if (!script) return fail(text::path_utf8(command.program) + ": " + os_error_text(2));
    if (script->start_error)
        return fail(text::path_utf8(command.program) + ": " + os_error_text(script->start_error));
    // Nothing really waits: a hanging tool with a time limit returns the timeout error at once.
    // Without a limit the real call would block for good, so that is reported as its own error.
    if (script->hang) {
        if (!command.time_limit) return fail("simulated tool never ends and no time limit was given");
        return fail(text::path_utf8(command.program) + ": Zeitlimit von " +
                    std::to_string(command.time_limit->count()) + " ms überschritten");
    }
    ToolOutput out;
    out.exit_code = script->exit_code;
    if (command.capture_output) {
        // Has to be set before the two decode calls below, which read it through from_oem.
        // Encodings that name no code page use 850.
        t_oem_code_page = code_page_of(script->encoding) ? code_page_of(script->encoding) : 850;
        // A character that the tool's code page lacks comes back as a question mark, as it would
        // from the real console.
        out.stdout_text = decode_tool_output(encode(script->stdout_text, script->encoding), from_oem);
        out.stderr_text = decode_tool_output(encode(script->stderr_text, script->encoding), from_oem);
    }
    return out;
}

} // namespace zz::platform
