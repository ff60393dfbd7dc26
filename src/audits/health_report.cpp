/*
 * Turns the state of this PC into a score, a grade and two lists: issues found and checks that
 * could not be measured. build_pc_health_report reads the machine into one HealthMeasurements, and
 * assemble_health_report then runs the check functions over it in a fixed order and adds up the
 * penalties. The checks write through a small Report wrapper, so a missing reading ends up as an
 * unmeasured check with a reason instead of a false pass or a false alarm. Driver and USB audits
 * come in as callbacks, kept in a global behind a mutex; the builder gets its own set as a
 * parameter. Text is carried in German and English side by side.
 */
#include "audits/health_report.hpp"

#include "audits/registry_values.hpp"
#include "audits/shader_cache.hpp"
#include "core/text.hpp"
#include "games/game_detection.hpp"
#include "games/game_library.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/graphics_probe.hpp"
#include "platform/registry_values.hpp"
#include "platform/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace zz::audits {
namespace {

using platform::RegRoot;

// Opened under HKEY_LOCAL_MACHINE, as is the power schemes key below.
constexpr const char* kGraphicsDriversKey = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
constexpr const char* kPowerSchemesKey = "SYSTEM\\CurrentControlSet\\Control\\Power\\User\\PowerSchemes";
// Both GUIDs are written without braces, the form same_guid expects. The letters' case does not
// matter there.
constexpr const char* kBalancedPlan = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kBestPerformanceOverlay = "ded574b5-45a0-4f42-8737-46345c09c238";
// The registry's type code for REG_DWORD, compared with the raw type of a queried value.
constexpr std::uint32_t kRegDword = 4;

// Guards g_sources. Take it for each read or write, and hold it just for the copy or move, not
// while a callback runs.
std::mutex g_sources_mutex;
HealthReportSources g_sources;

// The checks as they are named when they could not be measured.
struct CheckName {
    // The key passed to Report::unchecked. It can differ from the issue ids of the same check:
    // "ram_channels" stands here for a check whose issues are "ram_single_channel" and
    // "ram_wrong_slots".
    const char* id;
    const char* de;
    const char* en;
};
// The ids must be unique and must match the strings the checks pass to unchecked. A check that can
// go unmeasured needs its entry here, or its reason is dropped without a trace.
constexpr CheckName kChecks[kHealthCheckCount] = {
    {"monitor_hz", "Bildwiederholrate", "Refresh rate"},
    {"win11_vbs", "Speicherintegrität", "Memory integrity"},
    {"gpu_driver", "Grafiktreiber-Einstellungen", "Graphics driver settings"},
    {"hags", "GPU-Planung (HAGS)", "GPU scheduling (HAGS)"},
    {"usb_irq", "USB- und Interrupt-Einstellungen", "USB and interrupt settings"},
    {"ram_xmp", "Speichertakt (XMP/EXPO)", "Memory speed (XMP/EXPO)"},
    {"rebar", "Resizable BAR", "Resizable BAR"},
    {"monitor_on_igpu", "Monitoranschluss", "Monitor connection"},
    {"ram_channels", "RAM-Kanäle", "Memory channels"},
    {"gpu_pcie_lanes", "PCIe-Anbindung der Grafikkarte", "Graphics card PCIe link"},
    {"games_on_hdd", "Laufwerke der Spiele", "Game drives"},
    {"laptop_on_battery", "Akkubetrieb", "Battery power"},
    {"laptop_power_mode", "Energiemodus", "Power mode"},
    {"game_on_igpu", "GPU des laufenden Spiels", "GPU of the running game"},
};

// Points taken off the 100 for one issue. An id missing from the table costs 0, so a new issue
// shows up in the list but leaves the score alone until it is entered here.
int penalty_of(const HealthIssue& i) {
    static const std::map<std::string, int> table = {
        {"monitor_hz", 22},     {"win11_vbs", 18},     {"gpu_driver", 14},         {"hags", 8},
        {"usb_irq", 8},         {"ram_xmp", 10},       {"rebar", 8},               {"monitor_on_igpu", 25},
        {"ram_single_channel", 12}, {"ram_wrong_slots", 12}, {"games_on_hdd", 6}, {"laptop_on_battery", 10},
        {"laptop_power_mode", 6}, {"game_on_igpu", 25}};
    // The one id whose cost depends on severity: 15 for a link cut to a few lanes, 3 for a link at
    // half width.
    if (i.id == "gpu_pcie_lanes") return i.severity == "critical" ? 15 : 3;
    const auto it = table.find(i.id);
    return it == table.end() ? 0 : it->second;
}

// Takes the unclamped rest, so a negative number is fine and gives "D". Example: HAGS off alone
// costs 8, leaving 92, which is an "A"; a half-width PCIe link alone leaves 97, an "S+".
std::string grade_for(int remaining) {
    if (remaining >= 95) return "S+";
    if (remaining >= 85) return "A";
    if (remaining >= 70) return "B";
    if (remaining >= 50) return "C";
    return "D";
}

// Thin writer over the report under construction. It keeps a reference, so the PcHealthReport must
// outlive it.
class Report {
  public:
    explicit Report(PcHealthReport& r) : r_(r) {}
    // Returns the stored issue so that the caller can set fix_action_id on it. Use the reference
    // before the next add, since a growing list may move its elements.
    HealthIssue& add(HealthIssue issue) { return r_.issues.emplace_back(std::move(issue)); }
    // Looks the titles up in kChecks by id; an unknown id adds nothing. The reasons are moved out
    // inside the loop, which works because an id matches one entry at most. Call it at most once
    // per id and report: assemble_health_report subtracts the number of these entries from the
    // number of checks.
    void unchecked(std::string_view id, std::string reason_de, std::string reason_en) {
        for (const auto& c : kChecks)
            if (id == c.id) r_.not_checked.push_back({c.id, c.de, c.en, std::move(reason_de), std::move(reason_en)});
    }

  private:
    PcHealthReport& r_;
};

// SMBIOS type codes of low-power memory, which is usually soldered on. check_memory_modules skips
// such machines, as advice about modules and slots would not help there.
bool lpddr(std::uint32_t type) {
    return type == 27 || type == 28 || type == 29 || type == 30 || type == 35;
}

// Builds the same text form as GpuAdapterInfo::luid_key so the two can be compared. High 0 and low
// 0xABCD give "0x00000000_0x0000ABCD". The cast makes a negative high part print as eight hex
// digits instead of a minus sign.
std::string luid_key_of(const platform::AdapterLuid& l) {
    return fmt::format("0x{:08X}_0x{:08X}", static_cast<std::uint32_t>(l.high), l.low);
}

// The result points into the vector passed in, so that vector must stay alive and unchanged while
// the pointers are used.
std::vector<const optimizer::GpuAdapterInfo*> discrete_gpus(const std::vector<optimizer::GpuAdapterInfo>& all) {
    std::vector<const optimizer::GpuAdapterInfo*> out;
    for (const auto& a : all)
        if (!a.is_integrated) out.push_back(&a);
    return out;
}

// A laptop is a machine that reports a battery. Without a power status, or with an unknown battery
// flag, the answer is no, so callers that care about the difference must test for the unknown case
// first, as check_laptop does.
bool is_laptop(const std::optional<platform::PowerStatusRaw>& p) {
    return p && p->battery_flag != platform::kBatteryFlagNoBattery && p->battery_flag != platform::kBatteryFlagUnknown;
}

void check_display(const HealthMeasurements& m, Report& out) {
    const auto& d = m.display;
    if (!d.mode_read) {
        out.unchecked("monitor_hz", "Der Bildmodus des Hauptbildschirms war nicht lesbar.",
                      "The main display's mode could not be read.");
        return;
    }
    // Must come before the comparison below: a default marker is no real rate, and comparing it
    // with the maximum would report a problem that may not exist.
    if (d.hardware_default_rate()) {
        out.unchecked("monitor_hz",
                      fmt::format("Der Bildschirm meldet nur {} Hz (die Standardrate der Hardware), nicht seine "
                                  "echte Bildwiederholrate.",
                                  d.reported_hz),
                      fmt::format("The display reports only {} Hz (the hardware default), not its real refresh rate.",
                                  d.reported_hz));
        return;
    }
    // Up to 5 Hz of difference is tolerated, so 59 Hz on a 60 Hz mode passes. With a maximum of
    // 144 Hz, 139 Hz still passes and 138 Hz is reported.
    if (d.max_hz <= d.current_hz + 5) return;
    auto& i = out.add(new_health_issue(
        "monitor_hz", "critical", fmt::format("Bildschirm läuft mit {} Hz statt {} Hz", d.current_hz, d.max_hz),
        fmt::format("Screen runs at {} Hz instead of {} Hz", d.current_hz, d.max_hz),
        fmt::format("Dein Bildschirm ({}×{}) kann {} Hz, Windows nutzt aber nur {} Hz. Mit mehr Hz wirkt alles "
                    "sichtbar flüssiger.",
                    d.width, d.height, d.max_hz, d.current_hz),
        fmt::format("Your screen ({}×{}) can do {} Hz, but Windows only uses {} Hz. More Hz looks noticeably "
                    "smoother.",
                    d.width, d.height, d.max_hz, d.current_hz),
        fmt::format("+{} Hz", d.max_hz - d.current_hz)));
    i.fix_action_id = "fix_monitor_hz";
}

// Has no unmeasured outcome, so "win11_vbs" always counts as a measured check.
void check_vbs(const HealthMeasurements& m, Report& out) {
    if (m.vbs_disabled) return;
    auto& i = out.add(new_health_issue(
        "win11_vbs", "critical", "Speicherintegrität (Kernisolierung) ist an", "Memory integrity (Core isolation) is on",
        "Diese Windows-Schutzfunktion kostet in manchen Spielen einige Prozent FPS. Ausschalten senkt den Schutz vor "
        "bestimmten Angriffen etwas; danach ist ein Neustart nötig.",
        "This Windows protection costs a few percent FPS in some games. Turning it off lowers protection against "
        "certain attacks a little; a restart is needed.",
        "einige % FPS"));
    i.fix_action_id = "fix_vbs";
}

// True when the driver check passed or did not apply; nothing when it could not run.
std::optional<bool> check_gpu_driver(const HealthMeasurements& m, Report& out) {
    // The order of the branches decides. A working NVAPI wins, and the AMD/Intel audit is then not
    // asked, even if an integrated AMD or Intel GPU is present too. Otherwise the AMD/Intel audit
    // decides, and without it the check is unmeasured.
    bool nvidia = false;
    if (m.nvidia && m.nvidia->nvapi_available) {
        // Remembered for the rest of the function: it picks the vendor name, the advice text and
        // the fix action, which must all belong to the same driver.
        nvidia = true;
        if (m.nvidia->all_optimized) return true;
    } else if (!m.amd_intel) {
        out.unchecked("gpu_driver", "Die Prüfung der Treibereinstellungen war nicht verfügbar.",
                      "The driver settings audit was not available.");
        return std::nullopt;
    } else if (!m.amd_intel->amd_detected && !m.amd_intel->intel_detected) {
        // No NVIDIA interface and neither an AMD nor an Intel adapter: nothing to tune
        // (only when the NVIDIA audit itself answered).
        if (m.nvidia) return true;
        // The AMD/Intel audit found no adapter of its own and the NVIDIA audit gave no answer, so
        // an NVIDIA card could be there unseen. Passing the check here would hide that.
        out.unchecked("gpu_driver", "Die Prüfung der NVIDIA-Treibereinstellungen war nicht verfügbar.",
                      "The NVIDIA driver settings audit was not available.");
        return std::nullopt;
    } else if (m.amd_intel->all_optimized) {
        return true;
    }
    // The NVIDIA settings are NVIDIA's, whichever adapter the AMD/Intel audit names first.
    const auto vendor = nvidia || !m.amd_intel ? std::string("NVIDIA") : m.amd_intel->primary_vendor;
    auto& i = out.add(new_health_issue(
        "gpu_driver", "warning", fmt::format("{}-Grafiktreiber nutzt die Standardeinstellungen", vendor),
        fmt::format("{} graphics driver uses default settings", vendor),
        nvidia ? "Empfohlen für Spiele: niedrige Latenz an, voller Speichertakt, größerer Shader-Cache."
               : "Empfohlen für Spiele: Stromsparmodi aus, die beim Spielen kurz bremsen können.",
        nvidia ? "Recommended for games: low latency on, full memory clock, larger shader cache."
               : "Recommended for games: power-saving modes off that can briefly slow things down while playing.",
        "etwas weniger Verzögerung"));
    // Chosen by the same flag as the texts, so the offered fix changes the driver that the issue
    // talks about.
    i.fix_action_id = nvidia ? "fix_nvidia_driver" : "fix_amd_intel_driver";
    return false;
}

void check_hags(const HealthMeasurements& m, Report& out) {
    // Three states: empty means the key could not be read, false means off, true means on. The
    // emptiness test has to come first because the next step dereferences the value.
    if (!m.hags_enabled) {
        out.unchecked("hags", "Der Registry-Schlüssel der Grafiktreiber war nicht lesbar.",
                      "The graphics drivers' registry key could not be read.");
        return;
    }
    if (*m.hags_enabled) return;
    auto& i = out.add(new_health_issue(
        "hags", "warning", "Hardwarebeschleunigte GPU-Planung ist aus", "Hardware-accelerated GPU scheduling is off",
        "Lässt die Grafikkarte ihre Arbeit selbst einteilen. Wird für Frame Generation (DLSS 3, FSR 3) gebraucht; "
        "danach ist ein Neustart nötig.",
        "Lets the graphics card schedule its own work. Needed for frame generation (DLSS 3, FSR 3); a restart is "
        "needed.",
        "für Frame Generation"));
    i.fix_action_id = "fix_hags";
}

void check_usb_irq(const HealthMeasurements& m, Report& out) {
    // Empty when no USB/interrupt callback was set as well as when the callback itself returned
    // nothing.
    if (!m.usb_irq_optimized) {
        out.unchecked("usb_irq", "Die USB- und Interrupt-Prüfung war nicht verfügbar.",
                      "The USB and interrupt audit was not available.");
        return;
    }
    if (*m.usb_irq_optimized) return;
    auto& i = out.add(new_health_issue(
        "usb_irq", "warning", "Grafikkarte und Maus nutzen die Standard-Interrupts",
        "Graphics card and mouse use default interrupts",
        "Eine andere Art, wie Grafikkarte und USB dem Prozessor Bescheid geben. Kann Verzögerungen durch andere "
        "Treiber verringern.",
        "A different way for the graphics card and USB to signal the processor. Can reduce delays caused by other "
        "drivers.",
        "gleichmäßigere Eingaben"));
    i.fix_action_id = "fix_usb_irq";
}

void check_ram_speed(const HealthMeasurements& m, Report& out) {
    // A speed of 0 stands for "not readable". It is tested before xmp_likely_off, since a guess
    // about XMP means nothing without a speed.
    if (m.ram_configured_mts == 0) {
        out.unchecked("ram_xmp", "Der Speichertakt war nicht lesbar.", "The memory speed could not be read.");
        return;
    }
    if (!m.xmp_likely_off) return;
    // No fix_action_id here: the setting lives in the BIOS, so the user has to change it by hand.
    // The Resizable BAR issue works the same way.
    out.add(new_health_issue(
        "ram_xmp", "warning", fmt::format("Arbeitsspeicher läuft mit {} MT/s (XMP/EXPO aus?)", m.ram_configured_mts),
        fmt::format("Memory runs at {} MT/s (XMP/EXPO off?)", m.ram_configured_mts),
        "Der Speicher kann vermutlich schneller. Das stellst du im BIOS ein (XMP bei Intel, EXPO oder DOCP bei AMD). "
        "Bringt vor allem in prozessorlastigen Spielen etwas.",
        "Your memory can probably run faster. Turn on XMP (Intel) or EXPO/DOCP (AMD) in the BIOS. Helps most in "
        "CPU-heavy games.",
        "im BIOS"));
}

void check_rebar(const HealthMeasurements& m, Report& out) {
    // Without NVML a false rebar_enabled would not mean "off", so this test has to stay ahead of
    // the one on the value. The report's own rebar_enabled field is still copied as it is.
    if (!m.nvml_available) {
        out.unchecked("rebar", "Resizable BAR ist nur über NVIDIAs Verwaltungsbibliothek (NVML) lesbar; sie fehlt.",
                      "Resizable BAR can only be read through NVIDIA's management library (NVML), which is missing.");
        return;
    }
    if (m.rebar_enabled) return;
    out.add(new_health_issue("rebar", "info", "Resizable BAR ist aus", "Resizable BAR is off",
                             "Im BIOS einschaltbar (Above 4G Decoding und Resizable BAR). Bringt je nach Spiel nichts "
                             "bis einige Prozent.",
                             "Can be turned on in the BIOS (Above 4G Decoding and Resizable BAR). Gains range from "
                             "nothing to a few percent, depending on the game.",
                             "im BIOS"));
}

void check_monitor_on_igpu(const HealthMeasurements& m, Report& out) {
    const auto discrete = discrete_gpus(m.adapters);
    // Laptops often wire their panel to the integrated GPU by design, and without a discrete card
    // there is no better port to suggest. build_pc_health_report reads the output under the same
    // condition; if the two drift apart, an output that was not asked for would be reported as a
    // DXGI failure.
    if (is_laptop(m.power) || discrete.empty()) return;
    // The outer optional says whether DXGI answered, the inner one whether it named an adapter for
    // the primary output. An empty inner value ends the check below without an issue.
    if (!m.primary_output_luid) {
        out.unchecked("monitor_on_igpu", "DXGI konnte die Bildschirmausgänge nicht auflisten.",
                      "DXGI could not list the display outputs.");
        return;
    }
    if (!*m.primary_output_luid) return;
    for (const auto& a : m.adapters) {
        // Looks for the integrated adapter that drives the primary output. If the output belongs
        // to a discrete card, no adapter passes this line and the loop ends without an issue.
        if (!a.is_integrated || !text::iequals_ascii(a.luid_key, **m.primary_output_luid)) continue;
        out.add(new_health_issue(
            "monitor_on_igpu", "critical", "Monitor hängt am Mainboard statt an der Grafikkarte",
            "Monitor is plugged into the mainboard, not the graphics card",
            fmt::format("Dein Hauptmonitor läuft über die Prozessorgrafik ({}). Steck das Kabel in einen Anschluss der "
                        "{} um, die Anschlüsse liegen unten an der Grafikkarte, nicht oben am Mainboard.",
                        a.name, discrete.front()->name),
            fmt::format("Your main monitor runs through the integrated graphics ({}). Plug the cable into a port on "
                        "the {}: those sit lower down on the graphics card, not on the mainboard panel.",
                        a.name, discrete.front()->name),
            "oft −30 bis −80 %"));
        return;
    }
}

void check_memory_modules(const HealthMeasurements& m, Report& out) {
    if (!m.inventory) {
        out.unchecked("ram_channels", "Die Liste der Speichermodule war nicht lesbar (" + m.inventory.error() + ").",
                      "The list of memory modules could not be read (" + m.inventory.error() + ").");
        return;
    }
    const auto& modules = m.inventory->memory_modules;
    // An empty list and soldered memory both pass without an issue. One low-power module is enough
    // to skip the whole check.
    if (modules.empty() || std::ranges::any_of(modules, [](const auto& mod) { return lpddr(mod.smbios_memory_type); }))
        return;
    // Decided by the count alone, so a single module needs no readable slot name.
    if (modules.size() == 1) {
        out.add(new_health_issue(
            "ram_single_channel", "warning", "Nur ein RAM-Riegel (Single-Channel)",
            "Only one memory module (single channel)",
            "Mit einem Riegel hat der Prozessor nur halb so viel Speicherbandbreite. Ein zweiter, gleicher Riegel "
            "bringt in prozessorlastigen Spielen oft spürbar mehr FPS.",
            "With one module the CPU gets only half the memory bandwidth. A second, matching module often adds "
            "noticeable FPS in CPU-heavy games.",
            "bis zu +30 %"));
        return;
    }
    // Compares the modules' channels in list order. A, A reaches the issue below; A, B returns at
    // the second module; A followed by an unreadable slot name is unmeasured. In the order A, B,
    // unreadable the third module is not looked at, as two channels are already proven.
    std::optional<char32_t> first;
    for (const auto& mod : modules) {
        const auto channel = ram_channel_check(mod);
        if (!channel) {
            out.unchecked("ram_channels", "Der Speicherkanal eines Moduls war an seinen Slot-Namen nicht zu erkennen.",
                          "A module's memory channel could not be told from its slot names.");
            return;
        }
        // Two different channels mean the memory is not stuck on one, which is what this check
        // asks. Whether the modules are spread evenly is not tested.
        if (first && *first != *channel) return;
        first = channel;
    }
    out.add(new_health_issue(
        "ram_wrong_slots", "warning", "RAM-Riegel stecken im falschen Slot", "Memory modules are in the wrong slots",
        "Alle Riegel hängen am selben Speicherkanal, dadurch läuft der RAM nur mit halber Bandbreite. Im "
        "Mainboard-Handbuch steht, welche Slots für zwei Riegel gedacht sind (meist A2 und B2, also der zweite und "
        "vierte Slot).",
        "All modules sit on the same memory channel, so memory runs at half bandwidth. The mainboard manual shows "
        "which slots to use for two modules (usually A2 and B2, the second and fourth slot).",
        "bis zu +30 %"));
}

void check_pcie(const HealthMeasurements& m, Report& out) {
    const auto discrete = discrete_gpus(m.adapters);
    if (discrete.empty()) return;
    if (!m.inventory) {
        out.unchecked("gpu_pcie_lanes", "Die PCIe-Anbindung war nicht lesbar (" + m.inventory.error() + ").",
                      "The PCIe link could not be read (" + m.inventory.error() + ").");
        return;
    }
    // Tells "link found and fine" from "no link found for any discrete card". One matching link is
    // enough to count the check as measured.
    bool matched = false;
    for (const auto& link : m.inventory->pcie_links) {
        // Links and adapters are joined by vendor and device id. Two identical cards both match
        // the first of them, which does no harm here because just the name is used.
        const auto gpu = std::ranges::find_if(discrete, [&](const auto* a) {
            return a->vendor_id == link.vendor_id && a->device_id == link.device_id;
        });
        if (gpu == discrete.end()) continue;
        matched = true;
        const auto cur = link.current_link_width, max = link.max_link_width;
        // A current width of 0 means the link gave no usable value. Comparing with the link's own
        // maximum keeps a card built for x4 from being blamed for running at x4.
        if (cur == 0 || cur >= max) continue;
        const auto lane_de = fmt::format(
            "Die {} ist nur mit x{} statt x{} angebunden. Häufige Ursachen: falscher Steckplatz (die Karte gehört in "
            "den obersten langen Slot), eine M.2-SSD teilt sich Lanes mit dem Grafik-Slot (siehe Mainboard-Handbuch) "
            "oder ein Riser-Kabel.",
            (*gpu)->name, cur, max);
        const auto lane_en = fmt::format(
            "The {} is connected with only x{} instead of x{}. Common causes: wrong slot (the card belongs in the top "
            "long slot), an M.2 SSD sharing lanes with the graphics slot (see the mainboard manual) or a riser cable.",
            (*gpu)->name, cur, max);
        // Fewer than 5 lanes on a link that can do at least 8 is critical: x4 of x16 costs 15
        // points. x8 of x16 falls to the next branch (2 * 8 <= 16) and costs 3, as does x2 of x4.
        // x12 of x16 adds nothing.
        if (cur < 5 && max >= 8)
            out.add(new_health_issue("gpu_pcie_lanes", "critical", "Grafikkarte hat zu wenig PCIe-Lanes",
                                     "Graphics card has too few PCIe lanes", lane_de, lane_en, "−5 bis −25 %"));
        else if (2 * cur <= max)
            out.add(new_health_issue(
                "gpu_pcie_lanes", "info", "Grafikkarte läuft mit halber PCIe-Anbindung",
                "Graphics card runs on half its PCIe lanes",
                lane_de + " Meist kostet das nur wenige Prozent, bei Karten mit wenig Grafikspeicher mehr.",
                lane_en + " Usually this costs only a few percent, more on cards with little video memory.",
                "meist −1 bis −5 %"));
    }
    if (!matched)
        out.unchecked("gpu_pcie_lanes", "Windows nannte für die Grafikkarte keine PCIe-Anbindung.",
                      "Windows gave no PCIe link for the graphics card.");
}

void check_games_on_hdd(const HealthMeasurements& m, Report& out) {
    std::vector<std::string> names;
    std::vector<std::string> drives;
    // on_drive: at least one game sits on a drive letter. classified: at least one of those drives
    // told what kind it is. The two together separate "nothing to check" from "could not check".
    bool on_drive = false, classified = false;
    for (const auto& g : m.games) {
        // 0 marks a game without a drive letter, for example one on a network path; game_drives
        // leaves it that way.
        if (g.drive == 0) continue;
        on_drive = true;
        if (!g.hard_disk) continue;
        classified = true;
        if (!*g.hard_disk) continue;
        names.push_back(g.name);
        auto label = std::string(1, g.drive) + ":";
        if (drives.empty() || drives.back() != label) drives.push_back(std::move(label));
    }
    // Unmeasured just when there were drives to judge and none answered. With no games at all the
    // check passes, and one classified drive is enough to judge by.
    if (on_drive && !classified) {
        out.unchecked("games_on_hdd", "Die Laufwerke der Spiele meldeten ihre Bauart nicht.",
                      "The games' drives did not report what kind of disk they are.");
        return;
    }
    if (names.empty()) return;
    const auto drive_text = fmt::format("{}", fmt::join(drives, ", "));
    const bool one = names.size() == 1;
    out.add(new_health_issue(
        "games_on_hdd", "warning",
        one ? std::string("Ein Spiel liegt auf einer Festplatte (HDD)")
            : fmt::format("{} Spiele liegen auf einer Festplatte (HDD)", names.size()),
        one ? std::string("A game is installed on a hard disk (HDD)")
            : fmt::format("{} games are installed on a hard disk (HDD)", names.size()),
        fmt::format("{} auf Laufwerk {}. Festplatten laden langsam, in Open-World-Spielen ruckelt es beim Nachladen. "
                    "Im Launcher lassen sich Spiele auf eine SSD verschieben (Steam: Eigenschaften > Installierte "
                    "Dateien > Installationsordner verschieben).",
                    join_names_limited(names, "und", "weitere"), drive_text),
        fmt::format("{} on drive {}. Hard disks load slowly and open-world games stutter while streaming. Launchers "
                    "can move games to an SSD (Steam: Properties > Installed Files > Move install folder).",
                    join_names_limited(names, "and", "more"), drive_text),
        "weniger Nachladeruckler"));
}

void check_laptop(const HealthMeasurements& m, Report& out) {
    // The unknown flag is handled here because is_laptop would turn it into "no laptop" and let
    // both battery checks pass unmeasured.
    if (!m.power || m.power->battery_flag == platform::kBatteryFlagUnknown) {
        for (const char* id : {"laptop_on_battery", "laptop_power_mode"})
            out.unchecked(id, "Windows meldete den Energiestatus nicht.", "Windows did not report the power status.");
        return;
    }
    if (!is_laptop(m.power)) return;
    // An AC line status of 0 means the charger is not connected. This issue and the power mode one
    // can both apply: 10 + 6 points leave 84, a "B".
    if (m.power->ac_line_status == 0)
        out.add(new_health_issue("laptop_on_battery", "warning", "Laptop läuft auf Akku", "Laptop is running on battery",
                                 "Auf Akku drosseln Laptops Prozessor und Grafikkarte stark. Zum Spielen das Netzteil "
                                 "anschließen.",
                                 "On battery, laptops throttle CPU and graphics card hard. Plug in the charger for "
                                 "gaming.",
                                 "oft −30 bis −50 %"));
    // Concerns the power mode alone. A battery issue added just above stays in the report.
    if (!m.power_mode_not_best) {
        out.unchecked("laptop_power_mode", "Der aktive Energiesparplan war nicht lesbar.",
                      "The active power plan could not be read.");
        return;
    }
    if (!*m.power_mode_not_best) return;
    out.add(new_health_issue(
        "laptop_power_mode", "warning", "Energiemodus steht nicht auf „Beste Leistung“",
        "Power mode is not set to “Best performance”",
        "Windows bremst den Laptop im Energiemodus „Ausbalanciert“ oder „Beste Energieeffizienz“. Einstellen unter "
        "Einstellungen > System > Netzbetrieb und Akku > Energiemodus.",
        "Windows holds the laptop back in “Balanced” or “Best power efficiency” mode. Change it under Settings > "
        "System > Power & battery > Power mode.",
        "+5 bis +15 %"));
}

void check_game_on_igpu(const HealthMeasurements& m, Report& out) {
    // With no game running there is nothing to judge, and the check counts as measured and passed.
    if (!m.game) return;
    // Needs the adapters, the processes and the game from the same moment, which is why the
    // builder takes them from one snapshot. The second part of the pair is the name of the card
    // the game should be using.
    const auto pair = games::detect_game_on_igpu(m.adapters, m.processes, m.game->first);
    if (!pair) return;
    out.add(new_health_issue(
        "game_on_igpu", "critical", "Spiel läuft auf der Prozessorgrafik", "Game is running on the integrated graphics",
        fmt::format("{} nutzt gerade die Prozessorgrafik statt der {}. Unter Einstellungen > System > Bildschirm > "
                    "Grafik das Spiel auf „Hohe Leistung“ stellen und das Spiel neu starten. Bei Laptops mit "
                    "MUX-Schalter hilft auch der dGPU-Modus im Hersteller-Tool.",
                    m.game->second, pair->second),
        fmt::format("{} is using the integrated graphics instead of the {}. Set the game to “High performance” under "
                    "Settings > System > Display > Graphics and restart it. On laptops with a MUX switch, the dGPU "
                    "mode in the vendor tool also helps.",
                    m.game->second, pair->second),
        "oft −50 bis −80 %"));
}

// HwSchMode: 2 is on; a key without the value is Windows' default, off.
std::optional<bool> read_hags() {
    // An unreadable key gives an empty result and not false, so check_hags can report it as
    // unmeasured.
    const auto key = platform::reg_open_key(RegRoot::local_machine, kGraphicsDriversKey, platform::kKeyRead);
    if (!key) return std::nullopt;
    const auto value = platform::reg_query_value(*key, "HwSchMode");
    if (!value) return false;
    // The value arrives as raw little-endian bytes, so 2 is 02 00 00 00. The explicit length 4 is
    // needed: without it the string would end at the first zero byte and hold one character.
    return value->type == kRegDword && value->bytes == std::string("\x02\x00\x00\x00", 4);
}

// A GUID without braces has 36 characters; a missing, braced or cut-off text does not match.
bool same_guid(const std::optional<std::string>& text, const char* guid) {
    return text && text->size() == 36 && text::iequals_ascii(*text, guid);
}

// Empty means "could not tell", true means the user can still raise the power mode, false means
// there is nothing to suggest.
std::optional<bool> read_power_mode_not_best(bool on_battery) {
    const auto scheme = reg_get_string(RegRoot::local_machine, kPowerSchemesKey, "ActivePowerScheme");
    if (!scheme || !*scheme) return std::nullopt;
    // The power mode is judged on the Balanced plan alone. With any other plan active the answer
    // is "nothing to report", whatever the overlay value says.
    if (!same_guid(*scheme, kBalancedPlan)) return false;
    // Windows keeps one overlay for mains and one for battery, so the value must match the current
    // power source.
    const auto overlay = reg_get_string(RegRoot::local_machine, kPowerSchemesKey,
                                        on_battery ? "ActiveOverlayDcPowerScheme" : "ActiveOverlayAcPowerScheme");
    // A failed read is unknown, but a value that is merely absent is not: same_guid then returns
    // false, and the result is true, "not set to best performance".
    if (!overlay) return std::nullopt;
    return !same_guid(*overlay, kBestPerformanceOverlay);
}

std::vector<InstalledGameDrive> game_drives() {
    std::vector<InstalledGameDrive> out;
    // Remembers the answer per drive letter, so ten games on D: cost one query. A drive that gave
    // no answer is remembered too and is not asked again.
    std::map<char, std::optional<bool>> classified;
    for (const auto& g : games::scan_installed_games()) {
        InstalledGameDrive d{g.name, 0, std::nullopt};
        const auto& dir = g.install_dir;
        // Accepts paths that begin with a letter and a colon. For others, such as \\server\share,
        // drive stays 0 and hard_disk stays empty.
        const bool letter = dir.size() >= 2 && dir[1] == ':' &&
                            ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
        if (letter) {
            // Clearing bit 0x20 turns a lower-case ASCII letter into upper case ('d' 0x64 becomes
            // 'D' 0x44) and leaves upper case as it is, so "d:" and "D:" share one cache entry. It
            // relies on the letter test above.
            d.drive = static_cast<char>(dir[0] & ~0x20);
            auto it = classified.find(d.drive);
            if (it == classified.end()) it = classified.emplace(d.drive, platform::drive_incurs_seek_penalty(d.drive)).first;
            d.hard_disk = it->second;
        }
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace

// fix_action_id goes out as null when there is no automatic fix, so the key is present in each
// issue.
void to_json(Json& j, const HealthIssue& i) {
    j = Json{{"id", i.id},
             {"severity", i.severity},
             {"title_de", i.title_de},
             {"title_en", i.title_en},
             {"detail_de", i.detail_de},
             {"detail_en", i.detail_en},
             {"fps_impact", i.fps_impact},
             {"fix_action_id", json::nullable(i.fix_action_id)},
             {"fps_impact_en", i.fps_impact_en}};
}

void to_json(Json& j, const HealthUnchecked& u) {
    j = Json{{"id", u.id},
             {"title_de", u.title_de},
             {"title_en", u.title_en},
             {"reason_de", u.reason_de},
             {"reason_en", u.reason_en}};
}

// The issues and not_checked lists are converted element by element through the two overloads
// above.
void to_json(Json& j, const PcHealthReport& r) {
    j = Json::object();
    j["score_pct"] = r.score_pct;
    j["grade"] = r.grade;
    j["resolution_label"] = r.resolution_label;
    j["current_hz"] = r.current_hz;
    j["max_supported_hz"] = r.max_supported_hz;
    j["hags_enabled"] = r.hags_enabled;
    j["shader_cache_mb"] = r.shader_cache_mb;
    j["vbs_disabled"] = r.vbs_disabled;
    j["rebar_enabled"] = r.rebar_enabled;
    j["xmp_ok"] = r.xmp_ok;
    j["gpu_driver_tuned"] = r.gpu_driver_tuned;
    j["primary_gpu_vendor"] = r.primary_gpu_vendor;
    j["issues"] = r.issues;
    j["display_reported_hz"] = r.display_reported_hz;
    j["saved_refresh_hz"] = json::nullable(r.saved_refresh_hz);
    j["checks_total"] = r.checks_total;
    j["checks_measured"] = r.checks_measured;
    j["not_checked"] = r.not_checked;
    j["incomplete"] = r.incomplete;
}

// Common constructor for the checks' issues. It leaves fix_action_id empty, and a check that has
// an automatic fix sets it afterwards on the reference from Report::add.
HealthIssue new_health_issue(std::string id, std::string severity, std::string title_de, std::string title_en,
                             std::string detail_de, std::string detail_en, std::string fps_impact) {
    // Must run before the return statement, which moves fps_impact away.
    auto en = fps_impact_en(fps_impact);
    // Filled by position, so the order here has to follow the order of HealthIssue's fields. Most
    // are strings, and a swap would compile without complaint.
    return {std::move(id),         std::move(severity),  std::move(title_de),
            std::move(title_en),   std::move(detail_de), std::move(detail_en),
            std::move(fps_impact), std::nullopt,         std::move(en)};
}

// Derives the English impact text from the German one so that checks pass a single string. A new
// German wording needs an entry in one of the tables, or it comes through untranslated.
std::string fps_impact_en(std::string_view de) {
    // These match as a whole text. Anything else goes on to the figure rules below.
    static constexpr std::pair<std::string_view, std::string_view> phrases[] = {
        {"einige % FPS", "a few % FPS"},
        {"etwas weniger Verzögerung", "a little less delay"},
        {"für Frame Generation", "for frame generation"},
        {"gleichmäßigere Eingaben", "smoother input"},
        {"im BIOS", "in the BIOS"},
        {"weniger Nachladeruckler", "fewer loading stutters"},
    };
    for (const auto& [german, english] : phrases)
        if (de == german) return std::string(english);
    // A figure or a range of figures: only its words change.
    static constexpr std::pair<std::string_view, std::string_view> leads[] = {
        {"bis zu ", "up to "}, {"oft ", "often "}, {"meist ", "mostly "}};
    // "oft −30 bis −80 %" becomes "often −30 to −80 %", "bis zu +30 %" becomes "up to +30 %", and
    // "+84 Hz" has no words to change and stays as it is.
    std::string out(de);
    for (const auto& [german, english] : leads)
        if (out.starts_with(german)) {
            // At most one lead is replaced. The loop stops here because the text has changed and
            // no second lead is expected.
            out.replace(0, german.size(), english);
            break;
        }
    // The spaces on both sides belong to the search: they make it match the word between two
    // figures and not part of another word. The 5 is the length of " bis " with them.
    if (const auto at = out.find(" bis "); at != std::string::npos) out.replace(at, 5, " to ");
    return out;
}

// Replaces the whole set. A later call drops the callbacks of an earlier one, so pass all of them
// together.
void set_health_report_sources(HealthReportSources sources) {
    std::lock_guard lock(g_sources_mutex);
    g_sources = std::move(sources);
}

// Returns a copy, so the caller can run slow audits without holding the lock, and a set installed
// meanwhile does not disturb it.
HealthReportSources health_report_sources() {
    std::lock_guard lock(g_sources_mutex);
    return g_sources;
}

// Examples with "and" and "more": one name gives "A", two give "A and B", three give "A, B and C",
// and five give "A, B, C and 2 more". No names give an empty text.
std::string join_names_limited(const std::vector<std::string>& names, std::string_view and_word,
                               std::string_view more_word) {
    if (names.empty()) return {};
    if (names.size() == 1) return names.front();
    if (names.size() <= 3) {
        std::string out;
        // Joins all names but the last, which the format call below adds after and_word.
        for (std::size_t i = 0; i + 1 < names.size(); ++i)
            out += (i ? ", " : "") + names[i];
        return fmt::format("{} {} {}", out, and_word, names.back());
    }
    return fmt::format("{}, {}, {} {} {} {}", names[0], names[1], names[2], and_word, names.size() - 3, more_word);
}

// Works on the measurements alone, so a hand-filled HealthMeasurements is enough to try out a
// case. The plain fields are copied first, then the checks add issues, and the score comes last
// because it needs their full list.
PcHealthReport assemble_health_report(const HealthMeasurements& m) {
    PcHealthReport r;
    r.resolution_label = fmt::format("{}×{}", m.display.width, m.display.height);
    r.current_hz = m.display.current_hz;
    r.max_supported_hz = m.display.max_hz;
    r.display_reported_hz = m.display.reported_hz;
    r.saved_refresh_hz = m.saved_refresh_hz;
    // An unread HAGS state appears as false here. The not_checked list is what tells it from a
    // real "off".
    r.hags_enabled = m.hags_enabled.value_or(false);
    r.shader_cache_mb = static_cast<double>(m.shader_cache_bytes) / 1048576.0;
    r.vbs_disabled = m.vbs_disabled;
    r.rebar_enabled = m.rebar_enabled;
    r.xmp_ok = !m.xmp_likely_off;
    r.primary_gpu_vendor = m.amd_intel ? m.amd_intel->primary_vendor : std::string();

    // Writes into r, which this function goes on using. The order of the calls below is the order
    // of the issues in the report.
    Report out(r);
    check_display(m, out);
    check_vbs(m, out);
    // An unmeasured driver check counts as tuned in this field; the gap itself is recorded in
    // not_checked.
    r.gpu_driver_tuned = check_gpu_driver(m, out).value_or(true);
    check_hags(m, out);
    check_usb_irq(m, out);
    check_ram_speed(m, out);
    check_rebar(m, out);
    check_monitor_on_igpu(m, out);
    check_memory_modules(m, out);
    check_pcie(m, out);
    check_games_on_hdd(m, out);
    check_laptop(m, out);
    check_game_on_igpu(m, out);

    // Penalties add up per issue, so two cards with a weak PCIe link are charged twice.
    int total = 0;
    for (const auto& i : r.issues)
        total += penalty_of(i);
    // Example: a slow refresh rate (22) and memory integrity (18) leave 60, a "C". Many issues
    // together can push this below 0, hence the clamp for the percentage.
    const int remaining = 100 - total;
    r.score_pct = static_cast<std::uint32_t>(std::clamp(remaining, 0, 100));
    // Correct as long as a check enters an id at most once; a double entry would count as two
    // missing checks.
    r.checks_measured = kHealthCheckCount - static_cast<std::uint32_t>(r.not_checked.size());
    // A report that measured less than half of its checks says so instead of a grade.
    r.incomplete = r.checks_measured * 2 < kHealthCheckCount;
    // The score is still filled in for an incomplete report. With 14 checks, 7 measured ones earn
    // a grade (14 < 14 is false), while 6 give "?".
    r.grade = r.incomplete ? "?" : grade_for(remaining);
    return r;
}

// Does all the reading and leaves the judging to assemble_health_report. The sources are passed
// in, so this function does not touch the global set or its lock.
PcHealthReport build_pc_health_report(optimizer::GpuHardwareBoostEngine& gpu, optimizer::RamBoostEngine& ram,
                                      optimizer::LiveMonitorHandle& monitor, const HealthReportSources& sources) {
    HealthMeasurements m;
    m.display = display_refresh_info();
    // Two layers: the load can fail, or succeed with no saved mode. Both leave saved_refresh_hz
    // empty.
    if (auto kept = load_saved_display_mode(); kept && *kept) m.saved_refresh_hz = (*kept)->frequency;
    m.hags_enabled = read_hags();
    m.shader_cache_bytes = shader_cache_bytes();
    m.vbs_disabled = optimizer::system_boost_audit().vbs_disabled;
    // A callback may be unset, and calling an empty one would throw. A skipped one leaves its
    // field empty, which the matching check treats as an audit that was not available.
    if (sources.nvidia_driver) m.nvidia = sources.nvidia_driver();
    if (sources.amd_intel_driver) m.amd_intel = sources.amd_intel_driver();
    if (sources.usb_irq_all_optimized) m.usb_irq_optimized = sources.usb_irq_all_optimized();
    const auto boost = optimizer::gpu_hardware_boost_status(gpu);
    m.nvml_available = boost.nvml_available;
    m.rebar_enabled = boost.rebar_enabled;
    const auto memory = optimizer::ram_hardware_audit(ram);
    m.ram_configured_mts = memory.configured_speed_mts;
    m.xmp_likely_off = memory.xmp_expo_likely_off;

    // Adapters, processes and the game are taken from this single snapshot so that they fit
    // together.
    const auto snapshot = optimizer::take_live_snapshot_unmarked(monitor);
    m.adapters = snapshot.gpu_adapters_live;
    m.processes = snapshot.processes;
    m.game = games::find_game_process(snapshot.processes, snapshot.foreground_fullscreen_detected,
                                      snapshot.foreground_process_name);
    m.power = platform::system_power_status();
    // Keep this condition in step with the early return in check_monitor_on_igpu, which reads an
    // empty outer value as a DXGI failure.
    if (!is_laptop(m.power) && !discrete_gpus(m.adapters).empty()) {
        if (auto output = platform::primary_output_adapter()) {
            // Sets the outer optional with an empty inner one: "the query worked". The next line
            // adds the key if an adapter was named.
            m.primary_output_luid.emplace();
            if (*output) *m.primary_output_luid = luid_key_of(**output);
        }
    }
    m.inventory = hw_inventory();
    m.games = game_drives();
    // Desktops skip this read, as check_laptop returns before using it. is_laptop is true just
    // when m.power holds a value, so the dereference depends on this test.
    if (is_laptop(m.power)) m.power_mode_not_best = read_power_mode_not_best(m.power->ac_line_status == 0);
    return assemble_health_report(m);
}

} // namespace zz::audits
