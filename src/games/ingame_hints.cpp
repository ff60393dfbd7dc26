/*
 * Turns what limits a running game into hints in German and English. sample_game_telemetry copies
 * the session under the lock, reads the GPU, the performance counters and the memory state without
 * it, and lets count_telemetry_sample add that one reading to the copy. It then takes the lock
 * again, writes the counts back if the same game still runs, and has detect_game_incidents rebuild
 * the hints from the totals. Readings are not kept one by one, only counts, extremes and sizes.
 * The sampler carries the open query, the video memory size and the sample time from one call to
 * the next.
 */
#include "games/ingame_hints.hpp"

#include "core/text.hpp"
#include "games/game_detection.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/vram_monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zz::games {
namespace {

// Sizes are binary throughout: the thresholds use these units, and the "GB" in the texts is a
// division by kGiB.
constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024ull * kMiB;

// Bits of one mask, so several can be set in the same sample: 0x48 is kReasonHwSlowdown together
// with kReasonHwThermal.
constexpr std::uint64_t kReasonHwSlowdown = 0x08;
constexpr std::uint64_t kReasonSwThermal = 0x20;
constexpr std::uint64_t kReasonHwThermal = 0x40;
constexpr std::uint64_t kReasonHwPowerBrake = 0x80;

// A share of at least 30 % of at least six samples, computed in double precision.
bool frequent(std::uint32_t hits, std::uint32_t samples) {
    // With six samples the bar is 1.8, so two hits are enough and one is not; five hits out of
    // five still give false. Zero samples also give false, so a source that never answered cannot
    // produce a hint.
    return samples >= 6 && static_cast<double>(hits) >= 0.3 * static_cast<double>(samples);
}

// Builds a list such as "a (1.2 GB), b (0.4 GB)" in the order given. An empty list gives an empty
// string, so the caller checks for that before putting it into a sentence.
std::string users_text(const VramUsers& users, bool german) {
    std::string out;
    for (const auto& [label, bytes] : users) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({} GB)", label,
                           german ? format_gb_decimal_comma(bytes) : format_gb_decimal_point(bytes));
    }
    return out;
}

// The NVIDIA GPU's throttle reasons and temperature, when the library answers.
void read_gpu(optimizer::GpuHardwareBoostEngine& gpu, TelemetryReading& reading) {
    // Without reasons the reading stays empty and the sample is not counted for the GPU at all,
    // which keeps failed reads out of the 30 % share. A failed temperature read only gives 0,
    // which cannot raise the session's maximum, so the reasons still count.
    gpu.locked([&](optimizer::GpuBoostState& state) {
        if (!state.nvml) return;
        std::uint64_t reasons = 0;
        if (state.nvml->device_get_current_clocks_event_reasons(reasons) != platform::kNvmlSuccess) return;
        std::uint32_t celsius = 0;
        if (state.nvml->device_get_temperature(platform::kNvmlTemperatureGpu, celsius) !=
            platform::kNvmlSuccess)
            celsius = 0;
        reading.clock_event_reasons = reasons;
        reading.gpu_temp_c = celsius;
    });
}

// Opens the query once; a failure leaves it closed, to be tried at the next sample.
void ensure_query(TelemetrySampler& s) {
    // The sampler's fields are set only at the end, when everything needed has worked, so
    // query_open being true means that query and performance_limit are usable. The performance
    // limit is required; the adapter counter is optional and stays 0 when it cannot be added. The
    // English variant of the call is used because counter names are translated on a localised
    // Windows.
    if (s.query_open) return;
    platform::PdhQuery query = 0;
    if (platform::pdh_open_query(query) != 0) return;
    platform::PdhCounter limit = 0;
    if (platform::pdh_add_english_counter(query, kPerformanceLimitCounter, limit) != 0) {
        // The local handle is not stored anywhere yet, so it has to be closed here or each retry
        // would leave another query open.
        platform::pdh_close_query(query);
        return;
    }
    platform::PdhCounter dedicated = 0;
    if (platform::pdh_add_english_counter(query, kAdapterDedicatedCounter, dedicated) != 0) dedicated = 0;
    (void)platform::pdh_collect_query_data(query); // primes the counters
    s.query = query;
    s.performance_limit = limit;
    s.adapter_dedicated = dedicated;
    s.query_open = true;
}

void read_counters(TelemetrySampler& s, TelemetryReading& reading) {
    // One collect refreshes both counters, so it has to come before either is read. If it fails,
    // both fields stay empty and this sample counts neither for the processor nor for video
    // memory.
    if (!s.query_open || platform::pdh_collect_query_data(s.query) != 0) return;
    if (auto limit = optimizer::read_pdh_counter_array_double(s.performance_limit); !limit.empty())
        reading.performance_limit_pct = limit.front().second;
    auto adapters = optimizer::read_pdh_counter_array(s.adapter_dedicated);
    if (!adapters.empty()) {
        // The counter path has a wildcard and yields one value per adapter instance; the largest
        // is taken, not the sum.
        std::uint64_t used = 0;
        for (const auto& [instance, bytes] : adapters)
            used = std::max(used, bytes);
        reading.vram_used_bytes = used;
    }
}

void cache_vram_size(TelemetrySampler& s) {
    // The size is looked up until a nonzero value is found and then kept for the sampler's
    // lifetime. A primary discrete adapter that reports 0 ends this attempt but is not cached, so
    // the next sample asks again. Until a size is known, no video memory samples are counted.
    if (s.vram_size_known) return;
    for (const auto& a : optimizer::list_gpu_adapters())
        if (a.is_primary_discrete) {
            if (a.dedicated_vram_bytes != 0) {
                s.vram_size_bytes = a.dedicated_vram_bytes;
                s.vram_size_known = true;
            }
            return;
        }
}

} // namespace

// Every object carries both languages, so whoever shows the hint picks one without asking again.
void to_json(Json& j, const SessionHint& h) {
    j = Json{{"id", h.id},
             {"severity", h.severity},
             {"title_de", h.title_de},
             {"title_en", h.title_en},
             {"detail_de", h.detail_de},
             {"detail_en", h.detail_en}};
}

// All six parameters are strings, so the compiler does not notice a swap: both titles come first,
// then both details, German before English each time.
SessionHint new_session_hint(std::string id, std::string severity, std::string title_de, std::string title_en,
                             std::string detail_de, std::string detail_en) {
    return {std::move(id),       std::move(severity),  std::move(title_de),
            std::move(title_en), std::move(detail_de), std::move(detail_en)};
}

GameSession new_game_session(std::string game_label) {
    GameSession s;
    s.game_label = std::move(game_label);
    return s;
}

std::string format_gb_decimal_point(std::uint64_t bytes) {
    // 8 GiB gives "8.0" and 300 MiB, which is 0.29, gives "0.3". fmt ignores the locale here, so
    // the separator is a point, which format_gb_decimal_comma relies on when it replaces it.
    return fmt::format("{:.1f}", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

std::string format_gb_decimal_comma(std::uint64_t bytes) {
    auto text = format_gb_decimal_point(bytes);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string strip_exe_suffix(std::string_view name) {
    // The length is checked first because size() - 4 is unsigned and would wrap around for shorter
    // names. "Game.EXE" becomes "Game"; the case of the remaining part is kept.
    if (name.size() > 3 && text::ascii_lower(name.substr(name.size() - 4)) == ".exe")
        return std::string(name.substr(0, name.size() - 4));
    return std::string(name);
}

// Each source has its own sample count, raised only when that source delivered. The shares are
// therefore taken from real readings: a GPU that answered in 6 of 20 samples is judged by those 6.
void count_telemetry_sample(GameSession& s, const TelemetryReading& r) {
    if (r.clock_event_reasons) {
        const auto reasons = *r.clock_event_reasons;
        s.gpu_samples += 1;
        // One sample can count for both heat and power: 0xC0 raises both counts, 0x48 only the
        // thermal one, and 0x08 alone only the power one.
        if (reasons & (kReasonSwThermal | kReasonHwThermal)) s.thermal_samples += 1;
        // A hardware slowdown together with the thermal one is heat, not power.
        if ((reasons & kReasonHwPowerBrake) ||
            ((reasons & kReasonHwSlowdown) && !(reasons & kReasonHwThermal)))
            s.power_brake_samples += 1;
        s.max_gpu_temp_c = std::max(s.max_gpu_temp_c, r.gpu_temp_c);
    }
    if (r.performance_limit_pct) {
        const double v = *r.performance_limit_pct;
        // Zero, negative, infinite and NaN values are dropped without being counted, so they
        // neither lower the minimum nor dilute the share.
        if (v > 0 && std::isfinite(v)) {
            // The field starts at 0, which no accepted value could undercut, so the first sample
            // sets the minimum. It covers all accepted samples, not just those below 85.
            if (s.perf_samples == 0 || v < s.min_performance_limit) s.min_performance_limit = v;
            s.perf_samples += 1;
            if (v < 85) s.cpu_limited_samples += 1;
        }
    }
    if (r.vram_used_bytes && r.vram_size_bytes) {
        s.vram_samples += 1;
        s.vram_total_bytes = *r.vram_size_bytes;
        // Full means 95 % or more: an 8 GiB card counts from 7.6 GiB in use. Multiplying integers
        // avoids rounding, and 128 bits keep the products from overflowing.
        if (static_cast<unsigned __int128>(*r.vram_used_bytes) * 100 >=
            static_cast<unsigned __int128>(*r.vram_size_bytes) * 95)
            s.vram_full_samples += 1;
    }
    // A total of 0 marks a failed query. Of the two limits, the free gigabyte is reached first on
    // small machines (8 GiB at 87.5 % load), the load of 92 on large ones (32 GiB with about 2.6
    // GiB still free).
    if (r.memory && r.memory->total_ram_bytes != 0) {
        s.ram_samples += 1;
        s.ram_total_bytes = r.memory->total_ram_bytes;
        if (r.memory->available_ram_bytes < kGiB || r.memory->memory_load_percent >= 92)
            s.ram_full_samples += 1;
    }
}

VramUsers heavy_vram_users(const std::vector<optimizer::LiveProcessInfo>& processes, std::uint32_t game_pid) {
    // The game's adapter has to be known before the others can be filtered, hence a pass of its
    // own. If the game is not in the list or has no LUID, this stays empty and the adapter filter
    // is skipped.
    std::optional<std::string> game_luid;
    for (const auto& p : processes)
        if (p.pid == game_pid) {
            if (!p.gpu_luid.empty()) game_luid = p.gpu_luid;
            break;
        }
    VramUsers users;
    for (const auto& p : processes) {
        if (p.pid == game_pid || p.dedicated_vram_bytes < 300 * kMiB) continue;
        if (game_luid && p.gpu_luid != *game_luid) continue;
        if (!is_user_process(p.name)) continue;
        users.emplace_back(strip_exe_suffix(p.name), p.dedicated_vram_bytes);
    }
    // Stable, so processes with equal usage keep their order from the snapshot. Sorting has to
    // come before the cut to three, or the largest could be lost.
    std::stable_sort(users.begin(), users.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (users.size() > 3) users.resize(3);
    return users;
}

void sample_game_telemetry(std::mutex& state_lock, const std::optional<std::uint32_t>& session_pid,
                           GameSession& session, TelemetrySampler& sampler,
                           optimizer::GpuHardwareBoostEngine& gpu, const std::string& gpu_name,
                           optimizer::LiveMonitorHandle& monitor) {
    // The counting happens in this private copy, because the shared session may change while the
    // lock is free.
    GameSession work;
    std::uint32_t pid = 0;
    {
        std::lock_guard lock(state_lock);
        if (!session_pid) return;
        pid = *session_pid;
        work = session;
    }
    const auto now = std::chrono::steady_clock::now();
    // The time is noted before the sources are read, so failing sources are not asked again
    // sooner. It belongs to the sampler, not the session: a game that starts 4 s after the last
    // sample waits another 6 s for its first one.
    if (sampler.last_sample && now - *sampler.last_sample < kSampleInterval) return;
    sampler.last_sample = now;

    TelemetryReading reading;
    read_gpu(gpu, reading);
    ensure_query(sampler);
    cache_vram_size(sampler);
    read_counters(sampler, reading);
    if (sampler.vram_size_known) reading.vram_size_bytes = sampler.vram_size_bytes;
    if (auto memory = optimizer::memory_status(); memory.total_ram_bytes != 0) reading.memory = memory;
    count_telemetry_sample(work, reading);

    // The process snapshot is taken at most once per session, as even an empty result sets the
    // optional. Two full samples are also the least the hint needs (2 of 6), so the list is there
    // before the hint can first appear.
    if (!work.top_vram_users && work.vram_full_samples >= 2)
        work.top_vram_users =
            heavy_vram_users(optimizer::take_live_snapshot_unmarked(monitor).processes, pid);

    // Held to the end, so the write-back and the rebuilt hints become visible together. An empty
    // session_pid also differs from pid, so a sample that outlived its game is dropped.
    std::lock_guard lock(state_lock);
    // A new game may have started meanwhile; its session is not overwritten.
    if (session_pid != pid) return;
    // Copied field by field: hints are rebuilt below and game_label is not touched. A counter
    // added to GameSession needs a line here too, or its new counts are lost after every sample.
    session.igpu_finding = std::move(work.igpu_finding);
    session.top_vram_users = std::move(work.top_vram_users);
    session.min_performance_limit = work.min_performance_limit;
    session.vram_total_bytes = work.vram_total_bytes;
    session.ram_total_bytes = work.ram_total_bytes;
    session.gpu_samples = work.gpu_samples;
    session.thermal_samples = work.thermal_samples;
    session.power_brake_samples = work.power_brake_samples;
    session.max_gpu_temp_c = work.max_gpu_temp_c;
    session.perf_samples = work.perf_samples;
    session.cpu_limited_samples = work.cpu_limited_samples;
    session.vram_samples = work.vram_samples;
    session.vram_full_samples = work.vram_full_samples;
    session.ram_samples = work.ram_samples;
    session.ram_full_samples = work.ram_full_samples;
    detect_game_incidents(session, gpu_name);
}

void detect_game_incidents(GameSession& s, const std::string& gpu_name) {
    // Without a label the existing hints stay as they are. Otherwise the list is built anew each
    // time, so a hint can disappear again: 2 hits of 6 samples show it, 2 of 7 no longer reach the
    // needed 2.1.
    if (!s.game_label) return;
    const auto& game = *s.game_label;
    std::vector<SessionHint> hints;
    // This finding needs no share of samples; its presence is enough. It is checked first, so the
    // only critical hint heads the list.
    if (s.igpu_finding) {
        const auto& [igpu, dgpu] = *s.igpu_finding;
        hints.push_back(new_session_hint(
            "game_on_igpu", "critical", "Spiel lief auf der Prozessorgrafik",
            "Game ran on the integrated graphics",
            fmt::format(
                "{} nutzte die {} statt der {}. Unter Einstellungen > System > Bildschirm > Grafik das Spiel "
                "auf \u201EHohe Leistung\u201C stellen und neu starten.",
                game, igpu, dgpu),
            fmt::format("{} used the {} instead of the {}. Set the game to \u201CHigh performance\u201D "
                        "under Settings "
                        "> System > Display > Graphics and restart it.",
                        game, igpu, dgpu)));
    }
    if (frequent(s.thermal_samples, s.gpu_samples))
        hints.push_back(new_session_hint(
            "gpu_thermal", "warning", "Grafikkarte drosselt wegen Hitze",
            "Graphics card throttles because of heat",
            fmt::format(
                "Die {} hat sich in {} wegen Hitze heruntergetaktet (bis {} \u00B0C). L\u00FCfter und "
                "Staubfilter pr\u00FCfen, f\u00FCr Luftzufuhr im Geh\u00E4use sorgen oder eine steilere "
                "L\u00FCfterkurve einstellen.",
                gpu_name, game, s.max_gpu_temp_c),
            fmt::format(
                "The {} clocked down because of heat in {} (up to {} \u00B0C). Check the fans and dust "
                "filters, make sure the case gets fresh air, or set a steeper fan curve.",
                gpu_name, game, s.max_gpu_temp_c)));
    if (frequent(s.power_brake_samples, s.gpu_samples))
        hints.push_back(new_session_hint(
            "gpu_power_brake", "warning", "Grafikkarte bekommt nicht genug Strom",
            "Graphics card is not getting enough power",
            fmt::format(
                "Die {} wurde in {} von ihrer Stromversorgung gebremst. Pr\u00FCfen, ob alle Stromstecker "
                "der "
                "Grafikkarte fest sitzen (eigene Kabel statt eines geteilten Kabels mit zwei Steckern) und "
                "ob das Netzteil stark genug ist.",
                gpu_name, game),
            fmt::format(
                "The {} was held back by its power supply in {}. Check that all power plugs of the card are "
                "firmly seated (separate cables rather than one split cable) and that the PSU is strong "
                "enough.",
                gpu_name, game)));
    if (frequent(s.vram_full_samples, s.vram_samples)) {
        std::string users_de, users_en;
        // Each sentence begins with a space because it is appended directly to the advice; when
        // the list is missing or empty, both strings stay empty and the hint ends there.
        if (s.top_vram_users && !s.top_vram_users->empty()) {
            users_de =
                fmt::format(" Gleichzeitig belegten {} Grafikspeicher; diese Programme vor dem Spielen "
                            "schlie\u00DFen hilft.",
                            users_text(*s.top_vram_users, true));
            users_en = fmt::format(" {} also held graphics memory; closing them before playing helps.",
                                   users_text(*s.top_vram_users, false));
        }
        hints.push_back(new_session_hint(
            "vram_full", "warning", "Grafikspeicher war voll", "Graphics memory was full",
            fmt::format(
                "In {} waren die {} GB Grafikspeicher der {} voll. Windows lagert dann Texturen in den "
                "Arbeitsspeicher aus, das gibt Ruckler beim Nachladen. Im Spiel die Texturqualit\u00E4t eine "
                "Stufe senken.{}",
                game, format_gb_decimal_comma(s.vram_total_bytes), gpu_name, users_de),
            fmt::format(
                "In {}, the {} GB of graphics memory on the {} were full. Windows then moves textures to "
                "system RAM, which causes stutter when they are needed. Lower the texture quality in the "
                "game by one step.{}",
                game, format_gb_decimal_point(s.vram_total_bytes), gpu_name, users_en)));
    }
    if (frequent(s.ram_full_samples, s.ram_samples))
        hints.push_back(new_session_hint(
            "ram_full", "warning", "Arbeitsspeicher war voll", "RAM was full",
            fmt::format(
                "W\u00E4hrend {} waren die {} GB Arbeitsspeicher fast voll. Windows lagert dann auf die SSD "
                "aus, das gibt Ruckler. Browser und andere gro\u00DFe Programme vor dem Spielen "
                "schlie\u00DFen; "
                "dauerhaft hilft mehr Arbeitsspeicher.",
                game, format_gb_decimal_comma(s.ram_total_bytes)),
            fmt::format(
                "While playing {}, the {} GB of RAM were almost full. Windows then pages to the drive, which "
                "causes stutter. Close the browser and other large programs before playing; more RAM fixes "
                "it for good.",
                game, format_gb_decimal_point(s.ram_total_bytes))));
    if (frequent(s.cpu_limited_samples, s.perf_samples))
        hints.push_back(new_session_hint(
            "cpu_limited", "warning", "Prozessor wird gedrosselt", "Processor is being throttled",
            fmt::format(
                "W\u00E4hrend {} durfte der Prozessor zeitweise nur {:.0f} % seines Basistakts nutzen. "
                "Ursache ist meist Hitze (K\u00FChler, W\u00E4rmeleitpaste, Staub) oder ein Stromlimit, bei "
                "Laptops oft der Akkubetrieb oder ein Sparmodus.",
                game, s.min_performance_limit),
            fmt::format(
                "While playing {}, the processor was at times limited to {:.0f} % of its base clock. Usually "
                "heat (cooler, thermal paste, dust) or a power limit, on laptops often battery mode or a "
                "power-saving mode.",
                game, s.min_performance_limit)));
    // Replaces the old list even when no hint was found, which clears the ones that no longer
    // apply.
    s.hints = std::move(hints);
}

TelemetrySampler::~TelemetrySampler() {
    close_query();
}

void TelemetrySampler::close_query() {
    // A second call does nothing, so the thread can close the query itself and the destructor may
    // still run afterwards. Closing a PDH query also frees its counters, so their handles are
    // reset with it. The video memory size and last_sample are kept.
    if (!query_open) return;
    platform::pdh_close_query(query);
    query_open = false;
    query = performance_limit = adapter_dedicated = 0;
}

} // namespace zz::games
