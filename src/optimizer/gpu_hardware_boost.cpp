/*
 * Raises the power limit and clock offsets of the first NVIDIA GPU through NVML, reports its state
 * and puts the former values back. A level change runs under the engine's lock. boost_level
 * records the originals in a rollback marker, in memory and on disk, before it writes to the GPU;
 * restore_level writes them back and drops the marker only when all of them took. A usable marker
 * left by an earlier run wins over freshly read values, which may already be boosted.
 * restore_gpu_boost_from_marker works from the file alone, with an NVML session of its own.
 */
#include "optimizer/gpu_hardware_boost.hpp"

#include "core/strict_read.hpp"
#include "core/text.hpp"
#include "core/twin_text.hpp"
#include "platform/files.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

namespace zz::optimizer {

using platform::NvmlFunction;
namespace fs = std::filesystem;

// Returns a ready session on device 0, or null when the library, a required function or the device
// is missing. Callers treat null as "no NVIDIA GPU" and not as an error.
std::unique_ptr<NvmlApi> nvml_load() {
    auto lib = platform::nvml_open_library();
    if (!lib) return nullptr;
    // From here every return without the library frees it (its destructor).
    if (!lib->resolve(NvmlFunction::init) || !lib->resolve(NvmlFunction::shutdown) ||
        !lib->resolve(NvmlFunction::get_handle_by_index))
        return nullptr;
    // Comes after shutdown has been resolved, so that a successful init can be undone on the
    // failure path below.
    if (lib->init() != platform::kNvmlSuccess) return nullptr;
    const bool ready = [&] {
        // Success with a null handle is still a failure: the later device calls would have nothing
        // to work on.
        bool null_handle = false;
        if (lib->take_device(0, null_handle) != platform::kNvmlSuccess || null_handle) return false;
        // Walks the enumerators from get_name to get_performance_state by adding one. They must
        // stay consecutive, and a function inserted between them becomes required: without it the
        // whole session is given up.
        for (auto f = NvmlFunction::get_name; f <= NvmlFunction::get_performance_state;
             f = static_cast<NvmlFunction>(static_cast<int>(f) + 1))
            if (!lib->resolve(f)) return false;
        return true;
    }();
    // init has succeeded by now, so NVML must be shut down before the unique_ptr lets go of the
    // library.
    if (!ready) {
        lib->shutdown();
        return nullptr;
    }
    // These may be absent on some drivers. The results are ignored here; code that uses one of
    // them asks has() first.
    for (const auto f : {NvmlFunction::get_clock_offsets, NvmlFunction::set_clock_offsets,
                         NvmlFunction::set_gpc_clk_vf_offset, NvmlFunction::set_mem_clk_vf_offset,
                         NvmlFunction::reset_gpu_locked_clocks, NvmlFunction::reset_memory_locked_clocks})
        lib->resolve(f);
    // The event-reasons name is the newer one; the throttle-reasons name is tried only when the
    // driver does not export it.
    if (!lib->resolve(NvmlFunction::get_current_clocks_event_reasons))
        lib->resolve(NvmlFunction::get_current_clocks_throttle_reasons);
    lib->keep_loaded();
    return lib;
}

void to_json(Json& j, const GpuBoostStatus& s) {
    // The two error fields go through nullable, so "no error" appears as null and the keys are
    // present either way.
    j = Json{{"nvml_available", s.nvml_available},
             {"can_tune_clocks", s.can_tune_clocks},
             {"is_elevated_admin", s.is_elevated_admin},
             {"gpu_name", s.gpu_name},
             {"active_profile", s.active_profile},
             {"power_draw_w", s.power_draw_w},
             {"power_limit_w", s.power_limit_w},
             {"power_default_w", s.power_default_w},
             {"power_min_w", s.power_min_w},
             {"power_max_w", s.power_max_w},
             {"temp_c", s.temp_c},
             {"gpu_util_pct", s.gpu_util_pct},
             {"mem_ctrl_util_pct", s.mem_ctrl_util_pct},
             {"pstate_label", s.pstate_label},
             {"core_clock_mhz", s.core_clock_mhz},
             {"core_max_clock_mhz", s.core_max_clock_mhz},
             {"mem_clock_mhz", s.mem_clock_mhz},
             {"mem_max_clock_mhz", s.mem_max_clock_mhz},
             {"core_offset_mhz", s.core_offset_mhz},
             {"mem_offset_mhz", s.mem_offset_mhz},
             {"max_core_offset_mhz", s.max_core_offset_mhz},
             {"max_mem_offset_mhz", s.max_mem_offset_mhz},
             {"safe_offsets_mhz", s.safe_offsets_mhz},
             {"turbo_offsets_mhz", s.turbo_offsets_mhz},
             {"bar1_total_mb", s.bar1_total_mb},
             {"rebar_enabled", s.rebar_enabled},
             {"clocks_locked", s.clocks_locked},
             {"thermal_guard_tripped", s.thermal_guard_tripped},
             {"status_message", s.status_message},
             {"last_error", json::nullable(s.last_error)},
             {"status_message_en", s.status_message_en},
             {"last_error_en", json::nullable(s.last_error_en)}};
}

GpuHardwareBoostEngine::GpuHardwareBoostEngine(std::unique_ptr<NvmlApi> nvml,
                                               const std::optional<fs::path>& state_dir) {
    // The messages are chosen before the pointer is moved in the next lines; after the move nvml
    // is null and would select the "no NVML" text even with a working session.
    state_.status_message = nvml ? kNvmlReadyMessage : kNoNvmlMessage;
    state_.status_message_en = nvml ? kNvmlReadyMessageEn : kNoNvmlMessageEn;
    state_.nvml = std::move(nvml);
    state_.state_dir = state_dir;
}

// An engine without NVML is still a valid engine: it answers status queries and refuses boosts.
std::shared_ptr<GpuHardwareBoostEngine> GpuHardwareBoostEngine::create() {
    return std::make_shared<GpuHardwareBoostEngine>(nvml_load(), shell::state_dir());
}

// Builds a status from live readings plus the state passed in. Return codes of the readings are
// ignored, so one unsupported query does not cost the rest of the status. The English texts are
// not set here; status_of adds them.
GpuBoostStatus nvml_query_device(NvmlApi& nvml, GpuBoostProfile active_profile, bool clocks_locked,
                                 bool is_elevated, const std::string& status_message,
                                 const std::optional<std::string>& last_error) {
    GpuBoostStatus s;
    s.nvml_available = true;
    s.is_elevated_admin = is_elevated;
    s.active_profile = active_profile;
    s.clocks_locked = clocks_locked;
    s.status_message = status_message;
    s.last_error = last_error;

    std::array<char, 96> name{};
    nvml.device_get_name(name);
    // The buffer starts zeroed and strnlen stops at its size, so a name that fills all 96 bytes
    // without a terminator is still read within bounds.
    const auto raw = std::string_view(name.data(), strnlen(name.data(), name.size()));
    s.gpu_name = std::string(text::trim_unicode_space(text::sanitize_utf8(raw)));
    if (s.gpu_name.empty()) s.gpu_name = "NVIDIA GPU";

    // Start at zero, so a query that writes nothing shows up as 0. The values are in milliwatts
    // until they are converted below.
    std::uint32_t usage = 0, limit = 0, default_limit = 0, min_limit = 0, max_limit = 0;
    nvml.device_get_power_usage(usage);
    nvml.device_get_power_management_limit(limit);
    nvml.device_get_power_management_default_limit(default_limit);
    nvml.device_get_power_management_limit_constraints(min_limit, max_limit);
    nvml.device_get_temperature(platform::kNvmlTemperatureGpu, s.temp_c);
    nvml.device_get_clock_info(platform::kNvmlClockGraphics, s.core_clock_mhz);
    nvml.device_get_max_clock_info(platform::kNvmlClockGraphics, s.core_max_clock_mhz);
    nvml.device_get_clock_info(platform::kNvmlClockMemory, s.mem_clock_mhz);
    nvml.device_get_max_clock_info(platform::kNvmlClockMemory, s.mem_max_clock_mhz);
    std::uint32_t pstate = 0;
    nvml.device_get_performance_state(pstate);
    std::uint64_t bar1 = 0;
    nvml.device_get_bar1_total(bar1);
    nvml.device_get_utilization_rates(s.gpu_util_pct, s.mem_ctrl_util_pct);

    if (nvml.has(NvmlFunction::get_clock_offsets)) {
        for (const auto domain : {platform::kNvmlClockGraphics, platform::kNvmlClockMemory}) {
            platform::NvmlClockOffset offset;
            offset.type = domain;
            offset.pstate = 0;
            // A failure in one domain leaves its fields at their defaults and still lets the other
            // domain be read.
            if (nvml.device_get_clock_offsets(offset) != 0) continue;
            auto& current = domain == platform::kNvmlClockGraphics ? s.core_offset_mhz : s.mem_offset_mhz;
            auto& largest =
                domain == platform::kNvmlClockGraphics ? s.max_core_offset_mhz : s.max_mem_offset_mhz;
            current = offset.clock_offset_mhz;
            largest = offset.max_clock_offset_mhz;
        }
    }
    // Must follow the loop above, because both targets are derived from the maxima it reads.
    s.safe_offsets_mhz = boost_offset_targets(GpuBoostProfile::safe, s.max_core_offset_mhz, s.max_mem_offset_mhz);
    s.turbo_offsets_mhz =
        boost_offset_targets(GpuBoostProfile::turbo, s.max_core_offset_mhz, s.max_mem_offset_mhz);

    // The draw keeps its fraction while the limits are cut to whole watts: 285500 mW becomes 285.5
    // as a draw but 285 as a limit.
    s.power_draw_w = usage / 1000.0;
    s.power_limit_w = limit / 1000;
    s.power_default_w = default_limit / 1000;
    s.power_min_w = min_limit / 1000;
    s.power_max_w = max_limit / 1000;
    s.pstate_label = "P" + std::to_string(pstate);
    s.bar1_total_mb = bar1 / (1024 * 1024);
    // The bound is one byte less than 4 GiB, so a BAR1 of 4 GiB or more counts as enabled and one
    // of 256 MiB does not.
    s.rebar_enabled = bar1 > 4'294'967'295ULL;
    // For whole degrees this is the same test as "above kThermalGuardC" in boost_level; change the
    // two together. It reflects the temperature now, not whether a level was actually held back.
    s.thermal_guard_tripped = s.temp_c >= 86;
    // Either way of setting the core offset is enough; the memory setter on its own is not.
    s.can_tune_clocks =
        nvml.has(NvmlFunction::set_clock_offsets) || nvml.has(NvmlFunction::set_gpc_clk_vf_offset);
    return s;
}

namespace {

// The status from the state; the caller holds the engine's lock.
GpuBoostStatus status_of(const GpuBoostState& state, bool elevated) {
    GpuBoostStatus s;
    if (state.nvml) {
        s = nvml_query_device(*state.nvml, state.active_profile, state.clocks_locked, elevated,
                              state.status_message, state.last_error);
    } else {
        // Without NVML there is nothing to query: fixed texts stand in for name and P-state, and
        // the level is reported as off.
        s.is_elevated_admin = elevated;
        s.gpu_name = "Nicht-NVIDIA GPU";
        s.pstate_label = "N/A";
        s.active_profile = GpuBoostProfile::off;
        s.status_message = state.status_message;
        s.last_error = state.last_error;
    }
    // Set after both branches, since neither of them fills in the English texts.
    s.status_message_en = state.status_message_en;
    s.last_error_en = state.last_error_en;
    return s;
}

} // namespace

GpuBoostStatus gpu_hardware_boost_status(GpuHardwareBoostEngine& engine) {
    // The query runs inside the lock, so the readings and the stored level and messages belong
    // together and no level change can fall between them.
    return engine.locked([](GpuBoostState& state) { return status_of(state, shell::is_elevated()); });
}

GpuBoostStatus get_gpu_hardware_boost_status(GpuHardwareBoostEngine& engine) {
    return gpu_hardware_boost_status(engine);
}

// The rollback marker.

void to_json(Json& j, const GpuBoostRollbackMarker& m) {
    // The keys must match the list in read_gpu_boost_marker; renaming one on one side only makes
    // saved markers unreadable. The limit is in milliwatts, the offsets in MHz.
    j = Json{{"active", m.active},
             {"original_power_limit_mw", m.original_power_limit_mw},
             {"original_core_offset_mhz", m.original_core_offset_mhz},
             {"original_mem_offset_mhz", m.original_mem_offset_mhz}};
}

// Bytes that do not parse, or a record that lacks a required field, come back as an error and not
// as a marker with default values.
Result<GpuBoostRollbackMarker> read_gpu_boost_marker(std::string_view bytes) {
    auto parsed = json::parse_strict(bytes);
    if (!parsed) return fail(parsed.error());
    GpuBoostRollbackMarker m;
    json::RecordReader r(
        *parsed, "GpuBoostRollbackMarker",
        {"active", "original_power_limit_mw", "original_core_offset_mhz", "original_mem_offset_mhz"}, 2);
    // The active flag and power limit must be there. A marker without offsets is still accepted,
    // and the offsets then keep the struct's defaults.
    r.required(m.active)
        .required(m.original_power_limit_mw)
        .optional(m.original_core_offset_mhz)
        .optional(m.original_mem_offset_mhz);
    return r.finish(m);
}

// Has a side effect: it creates the state folder if needed and ignores a failure, which then shows
// up when the file is written. Without a state folder the path leads into a subfolder that is not
// created here.
fs::path gpu_boost_marker_path(const std::optional<fs::path>& state_dir) {
    if (!state_dir)
        return shell::system32_dir() / "ZizirurIzudur-state-unavailable" / kGpuBoostMarkerFileName;
    std::error_code ec;
    fs::create_directories(*state_dir, ec);
    return *state_dir / kGpuBoostMarkerFileName;
}

// A missing file counts as done, and a failed removal is not reported to the caller.
void delete_gpu_boost_marker(const fs::path& marker_file) {
    if (!platform::path_attributes(marker_file)) return;
    std::error_code ec;
    fs::remove(marker_file, ec);
}

namespace {

constexpr const char* kNeedsNvidia =
    "Hardware-Takt/Power-Boost erfordert eine NVIDIA-GPU mit installiertem Treiber.";
constexpr const char* kNeedsNvidiaEn =
    "The hardware clock/power boost needs an NVIDIA GPU with its driver installed.";
constexpr const char* kNeedsAdmin = "Für GPU Power-Limit & VRAM-Takt-Boost bitte als Administrator starten.";
constexpr const char* kNeedsAdminEn =
    "Please start as administrator for the GPU power limit & VRAM clock boost.";
// The highest temperature in °C at which turbo is still applied as asked; at 86 it is held to the
// Safe level.
constexpr std::uint32_t kThermalGuardC = 85;

// A directory with the marker's name does not count as a marker.
bool marker_on_disk(const fs::path& file) {
    const auto attributes = platform::path_attributes(file);
    return attributes && !attributes->directory;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : " · ") + part;
    return out;
}

// Joins each language separately in the same order, so the German and English texts list the same
// items.
TwinText joined(const std::vector<TwinText>& parts) {
    std::vector<std::string> de, en;
    for (const auto& part : parts) {
        de.push_back(part.de);
        en.push_back(part.en);
    }
    return {joined(de), joined(en)};
}

// Sets or clears both languages together, so that no stale twin is left behind. The status message
// is left alone, which suits a refusal: the message of the level still in force stays.
void tell_error(GpuBoostState& st, std::optional<TwinText> error) {
    st.last_error = error ? std::optional(error->de) : std::nullopt;
    st.last_error_en = error ? std::optional(std::move(error->en)) : std::nullopt;
}

TwinText power_limit_error(std::uint32_t rc) {
    return {fmt::format("Power-Limit NVML rc={}", rc), fmt::format("Power limit NVML rc={}", rc)};
}

// The state's message and error with their twins; no error when `error` is empty.
void tell(GpuBoostState& st, TwinText message, std::optional<TwinText> error) {
    st.status_message = std::move(message.de);
    st.status_message_en = std::move(message.en);
    tell_error(st, std::move(error));
}

// The current offset and the largest allowed one of a domain at P-state 0.
std::optional<platform::NvmlClockOffset> read_offset(NvmlApi& nvml, std::uint32_t domain) {
    // A driver without the function and a failed call give the same nullopt. fits_device and
    // offset_is then accept only 0, and boost_level takes 0 as the largest offset.
    if (!nvml.has(NvmlFunction::get_clock_offsets)) return std::nullopt;
    platform::NvmlClockOffset o;
    o.type = domain;
    o.pstate = 0;
    if (nvml.device_get_clock_offsets(o) != platform::kNvmlSuccess) return std::nullopt;
    return o;
}

// A marker an earlier run left is only taken when every value is one this device
// can have; anything else would be written to the GPU by "off".
bool fits_device(NvmlApi& nvml, const GpuBoostRollbackMarker& m) {
    // A limit of 0 means that none was recorded, so there is nothing to compare.
    if (m.original_power_limit_mw != 0) {
        std::uint32_t lo = 0, hi = 0, default_limit = 0;
        // Without the device's range the recorded limit cannot be checked, so the marker is turned
        // down.
        if (nvml.device_get_power_management_limit_constraints(lo, hi) != platform::kNvmlSuccess)
            return false;
        // The default counts towards the upper bound in case it lies above the reported maximum:
        // with a maximum of 350000 mW and a default of 360000, a recorded 355000 still fits.
        nvml.device_get_power_management_default_limit(default_limit);
        if (m.original_power_limit_mw < lo || m.original_power_limit_mw > std::max(hi, default_limit))
            return false;
    }
    for (const auto& [domain, value] : {std::pair{platform::kNvmlClockGraphics, m.original_core_offset_mhz},
                                        std::pair{platform::kNvmlClockMemory, m.original_mem_offset_mhz}}) {
        const auto o = read_offset(nvml, domain);
        // With no readable range only an offset of 0 passes. Otherwise the value must lie within
        // the device's limits: for -200 to 1000, a recorded 1200 rejects the whole marker.
        if (!o ? value != 0 : value < o->min_clock_offset_mhz || value > o->max_clock_offset_mhz)
            return false;
    }
    return true;
}

// Missing, unreadable, invalid, inactive and unfitting files all end as nullopt, so the caller
// simply goes on as if no earlier run had left anything.
std::optional<GpuBoostRollbackMarker> earlier_marker(NvmlApi& nvml, const fs::path& file) {
    if (!marker_on_disk(file)) return std::nullopt;
    const auto bytes = files::read_file(file);
    if (!bytes) return std::nullopt;
    const auto m = read_gpu_boost_marker(*bytes);
    if (!m || !m->active || !fits_device(nvml, *m)) return std::nullopt;
    return *m;
}

// A file that holds no usable marker is kept beside the new one rather than lost.
void set_aside(const fs::path& file) {
    if (!marker_on_disk(file)) return;
    auto aside = file;
    // Appends to the full file name, so the extension is kept and the file stays in the same
    // folder.
    aside += ".unusable";
    std::error_code ec;
    // Clears the name for the rename below; only the latest unusable file is kept.
    fs::remove(aside, ec);
    (void)platform::rename_path(file, aside);
}

// If the offset cannot be read, only 0 counts as already in place.
bool offset_is(NvmlApi& nvml, std::uint32_t domain, std::int32_t value) {
    const auto o = read_offset(nvml, domain);
    return o ? o->clock_offset_mhz == value : value == 0;
}

// Puts the marker's values back; what did not take. A value the GPU already has
// counts as put back, whatever the setter answered.
std::vector<TwinText> restore_gpu_values(NvmlApi& nvml, const GpuBoostRollbackMarker& m) {
    std::vector<TwinText> errors;
    std::uint32_t default_limit = 0;
    nvml.device_get_power_management_default_limit(default_limit);
    // When no original limit was recorded, the device's default is used; if that is unknown too,
    // the limit is not touched.
    const auto limit = m.original_power_limit_mw != 0 ? m.original_power_limit_mw : default_limit;
    if (limit != 0) {
        const auto rc = nvml.device_set_power_management_limit(limit);
        // Read back only after the setter failed: a limit that already has the wanted value is no
        // error, for example when the driver refuses the write but nothing had changed.
        std::uint32_t now = 0;
        if (rc != platform::kNvmlSuccess &&
            !(nvml.device_get_power_management_limit(now) == platform::kNvmlSuccess && now == limit))
            errors.push_back(power_limit_error(rc));
    }
    // Clock locks are released without checking the result; a failure here does not count as an
    // incomplete restore.
    if (nvml.has(NvmlFunction::reset_gpu_locked_clocks)) nvml.device_reset_gpu_locked_clocks();
    if (nvml.has(NvmlFunction::reset_memory_locked_clocks)) nvml.device_reset_memory_locked_clocks();
    // The read-back runs only if the setter fails. On a driver with no offset functions and an
    // original of 0, the setter returns false, offset_is accepts 0, and no error is reported.
    if (!set_clock_offset(nvml, platform::kNvmlClockGraphics, m.original_core_offset_mhz) &&
        !offset_is(nvml, platform::kNvmlClockGraphics, m.original_core_offset_mhz))
        errors.push_back(
            {fmt::format("GPU-Takt-Offset nicht auf {:+} MHz zurückgesetzt", m.original_core_offset_mhz),
             fmt::format("GPU clock offset not put back to {:+} MHz", m.original_core_offset_mhz)});
    if (!set_clock_offset(nvml, platform::kNvmlClockMemory, m.original_mem_offset_mhz) &&
        !offset_is(nvml, platform::kNvmlClockMemory, m.original_mem_offset_mhz))
        errors.push_back(
            {fmt::format("VRAM-Takt-Offset nicht auf {:+} MHz zurückgesetzt", m.original_mem_offset_mhz),
             fmt::format("VRAM clock offset not put back to {:+} MHz", m.original_mem_offset_mhz)});
    return errors;
}

} // namespace

// Tries the per-P-state function first and falls back to the older per-domain ones when it is
// absent or refused for both P-states. True means that at least one call was accepted.
bool set_clock_offset(NvmlApi& nvml, std::uint32_t domain, std::int32_t offset_mhz) {
    if (nvml.has(NvmlFunction::set_clock_offsets)) {
        bool taken = false;
        // Both P-states are tried even after the first success; one acceptance is enough.
        for (const std::uint32_t pstate : {0u, 2u}) {
            platform::NvmlClockOffset o;
            o.type = domain;
            o.pstate = pstate;
            o.clock_offset_mhz = offset_mhz;
            if (nvml.device_set_clock_offsets(o) == platform::kNvmlSuccess) taken = true;
        }
        if (taken) return true;
    }
    if (domain == platform::kNvmlClockGraphics)
        return nvml.has(NvmlFunction::set_gpc_clk_vf_offset) &&
               nvml.device_set_gpc_clk_vf_offset(offset_mhz) == platform::kNvmlSuccess;
    if (domain == platform::kNvmlClockMemory)
        return nvml.has(NvmlFunction::set_mem_clk_vf_offset) &&
               nvml.device_set_mem_clk_vf_offset(offset_mhz) == platform::kNvmlSuccess;
    // Any domain other than graphics and memory has no older setter.
    return false;
}

GpuBoostRollbackMarker write_gpu_boost_marker(GpuBoostState& state, std::uint32_t current_limit_mw,
                                              std::uint32_t default_limit_mw) {
    // Keeps the first originals across level changes. Going from Safe to Turbo would otherwise
    // record the Safe values as the originals, and "off" would return to those. Callers must make
    // sure that state.nvml is set, since it is dereferenced next.
    if (state.marker.active) return state.marker;
    auto& nvml = *state.nvml;
    const auto file = gpu_boost_marker_path(state.state_dir);
    // The GPU may still carry the boost of a run that could not put it back: its
    // file holds the real originals, which the values read now would overwrite.
    if (const auto earlier = earlier_marker(nvml, file)) return state.marker = *earlier;

    GpuBoostRollbackMarker m;
    m.active = true;
    // An offset that cannot be read keeps the marker's default.
    if (const auto o = read_offset(nvml, platform::kNvmlClockGraphics))
        m.original_core_offset_mhz = o->clock_offset_mhz;
    if (const auto o = read_offset(nvml, platform::kNvmlClockMemory))
        m.original_mem_offset_mhz = o->clock_offset_mhz;
    // A current limit of 0 means the query gave nothing, so the default limit stands in as the
    // original.
    m.original_power_limit_mw = current_limit_mw != 0 ? current_limit_mw : default_limit_mw;
    state.marker = m;
    // Any file found here was not usable as a marker, so it is moved away before the new one takes
    // its name.
    set_aside(file);
    // A file that cannot be written does not stop the boost ("off" restores from
    // memory); the status then says that the watchdog has nothing to go by.
    (void)files::write_file_atomic(file, json::dump_pretty(Json(m)));
    return m;
}

namespace {

struct ApplyOutcome {
    GpuBoostStatus status;
    bool accepted = false; // the level was applied as asked (turbo also under the thermal guard)
};

// The lower bound is 0, so a zero or negative device maximum leads to no offset at all.
std::int32_t clamped(std::int32_t value, std::int32_t high) {
    return std::clamp(value, 0, high);
}

} // namespace

// Safe uses the device maximum up to fixed caps; turbo uses a quarter of the core maximum and a
// third of the memory maximum up to higher caps. With maxima of 480 and 2400 MHz, safe gives 90
// and 500, while turbo gives 480/4 = 120 and 2400/3 = 800.
std::array<std::int32_t, 2> boost_offset_targets(GpuBoostProfile level, std::int32_t max_core,
                                                 std::int32_t max_mem) {
    if (level == GpuBoostProfile::off) return {0, 0};
    if (level == GpuBoostProfile::safe) return {clamped(max_core, 90), clamped(max_mem, 500)};
    return {clamped(max_core / 4, 150), clamped(max_mem / 3, 1000)};
}

namespace {

// "off": the marker's values back. The marker (in memory and on disk) goes only
// once every value took; otherwise it stays for another attempt.
bool restore_level(GpuBoostState& st, NvmlApi& nvml) {
    const auto file = gpu_boost_marker_path(st.state_dir);
    // With no marker in memory an earlier run may still have left one on disk, so "off" also works
    // right after a restart.
    if (!st.marker.active)
        if (const auto earlier = earlier_marker(nvml, file)) st.marker = *earlier;
    // Nothing was recorded, so nothing is written to the GPU; the level is just set to off and an
    // old error cleared.
    if (!st.marker.active) {
        st.active_profile = GpuBoostProfile::off;
        tell_error(st, std::nullopt);
        return true;
    }
    const auto errors = restore_gpu_values(nvml, st.marker);
    st.clocks_locked = false;
    // The active level and the marker are left as they are here, so the next "off" tries again
    // with the same originals.
    if (!errors.empty()) {
        const auto what = joined(errors);
        tell(st,
             {"GPU-Werte nicht vollständig zurückgesetzt; die Originalwerte bleiben für einen neuen Versuch "
              "gespeichert.",
              "The GPU values were not all put back; the original values stay saved for another try."},
             TwinText{"Zurücksetzen unvollständig: " + what.de +
                          " — die gesicherten Originalwerte bleiben gespeichert.",
                      "Restore incomplete: " + what.en + " — the saved original values stay saved."});
        return false;
    }
    const auto m = st.marker;
    st.active_profile = GpuBoostProfile::off;
    // Must be cleared, or the next boost would reuse these originals instead of reading the values
    // the user has by then.
    st.marker.active = false;
    delete_gpu_boost_marker(file);
    tell(
        st,
        {fmt::format("GPU auf deine vorherigen Werte zurückgesetzt ({} W · GPU {:+} MHz · VRAM {:+} MHz).",
                     m.original_power_limit_mw / 1000, m.original_core_offset_mhz, m.original_mem_offset_mhz),
         fmt::format("GPU back at your former values ({} W · GPU {:+} MHz · VRAM {:+} MHz).",
                     m.original_power_limit_mw / 1000, m.original_core_offset_mhz,
                     m.original_mem_offset_mhz)},
        std::nullopt);
    return true;
}

// Applies a level other than off. The caller holds the engine's lock and has checked for
// elevation. Returns true as soon as one change took; whatever else failed is then reported in
// last_error.
bool boost_level(GpuBoostState& st, NvmlApi& nvml, GpuBoostProfile level) {
    std::uint32_t limit = 0, default_limit = 0, lowest = 0, highest = 0, temp = 0;
    nvml.device_get_power_management_limit(limit);
    nvml.device_get_power_management_default_limit(default_limit);
    // Without a reported default the current limit serves as one, which also feeds the upper bound
    // below.
    if (default_limit == 0) default_limit = limit;
    nvml.device_get_power_management_limit_constraints(lowest, highest);
    // Covers a failed range query as well: highest is then 0 and becomes the default limit.
    highest = std::max(highest, default_limit);
    nvml.device_get_temperature(platform::kNvmlTemperatureGpu, temp);
    const auto largest_core = read_offset(nvml, platform::kNvmlClockGraphics);
    const auto largest_mem = read_offset(nvml, platform::kNvmlClockMemory);
    const std::int32_t max_core = largest_core ? largest_core->max_clock_offset_mhz : 0;
    const std::int32_t max_mem = largest_mem ? largest_mem->max_clock_offset_mhz : 0;

    TwinText thermal_note;
    auto applied = level;
    // Only turbo is held back. At 85 °C it still runs as turbo, at 86 °C the Safe targets are used
    // and the note goes into the message.
    if (level == GpuBoostProfile::turbo && temp > kThermalGuardC) {
        thermal_note = {fmt::format(" (Temp-Schutz bei {}°C: automatisch auf Safe-Stufe begrenzt)", temp),
                        fmt::format(" (temperature guard at {}°C: held to the Safe level)", temp)};
        applied = GpuBoostProfile::safe;
    }

    // Has to come before the first setter: if the process ends halfway through, the originals are
    // already on disk.
    const auto original = write_gpu_boost_marker(st, limit, default_limit);
    // The original limit is a floor, so a boost does not lower it. If that original lies above
    // highest, the range check below skips the write and the limit stays as it is.
    const auto power_target = std::max(highest, original.original_power_limit_mw);
    const auto [core_level, mem_level] = boost_offset_targets(applied, max_core, max_mem);
    // The user's own offset is a floor too: with an original of +120 MHz, Safe's 90 becomes 120,
    // while a turbo target of 150 stays 150.
    const auto core_target = std::max(core_level, original.original_core_offset_mhz);
    const auto mem_target = std::max(mem_level, original.original_mem_offset_mhz);

    std::vector<std::string> changes;
    std::vector<TwinText> errors;
    if (power_target != 0 && power_target >= lowest && power_target <= highest) {
        const auto rc = nvml.device_set_power_management_limit(power_target);
        if (rc == platform::kNvmlSuccess)
            changes.push_back(fmt::format("Power {} W", power_target / 1000));
        else
            errors.push_back(power_limit_error(rc));
    }
    // A refused offset is an error only if one was wanted; a target of 0 that the driver does not
    // take is passed over silently.
    if (set_clock_offset(nvml, platform::kNvmlClockGraphics, core_target))
        changes.push_back(fmt::format("GPU {:+} MHz", core_target));
    else if (core_target != 0)
        errors.push_back(
            {"GPU-Takt-Offset von Treiber/VBIOS blockiert", "GPU clock offset blocked by the driver/VBIOS"});
    if (set_clock_offset(nvml, platform::kNvmlClockMemory, mem_target))
        changes.push_back(fmt::format("VRAM {:+} MHz", mem_target));
    else if (mem_target != 0)
        errors.push_back({"VRAM-Takt-Offset von Treiber/VBIOS blockiert",
                          "VRAM clock offset blocked by the driver/VBIOS"});
    // Clocks locked to a range would hold the GPU there despite the new offsets, so the locks are
    // released.
    if (nvml.has(NvmlFunction::reset_gpu_locked_clocks)) nvml.device_reset_gpu_locked_clocks();
    if (nvml.has(NvmlFunction::reset_memory_locked_clocks)) nvml.device_reset_memory_locked_clocks();
    st.clocks_locked = false;

    // Named after the level applied, so turbo held back by the temperature guard is shown as SAFE
    // BOOST.
    const char* label = applied == GpuBoostProfile::safe ? "SAFE BOOST" : "MAX TURBO";
    const auto error = errors.empty() ? std::nullopt : std::optional(joined(errors));
    if (changes.empty()) {
        // Nothing took: the GPU still has its own values and the level is not on.
        tell(st,
             {fmt::format("{} nicht aktiv: der Treiber hat keine Änderung angenommen.", label),
              fmt::format("{} not active: the driver took no change.", label)},
             error);
        return false;
    }
    // The applied level and not the requested one, so the status can show safe although turbo was
    // asked for.
    st.active_profile = applied;
    // The marker write does not report its result, so the file itself is checked to decide which
    // watchdog text is shown.
    const bool on_disk = marker_on_disk(gpu_boost_marker_path(st.state_dir));
    // These parts hold only names, numbers and units, so one joined text serves both languages.
    const auto done = joined(changes);
    tell(st,
         {fmt::format("{} AKTIV: {}{}{}", label, done, thermal_note.de,
                      on_disk ? " (Watchdog-Rollback aktiv)"
                              : " (ohne Watchdog-Rollback: Sicherungsdatei nicht geschrieben)"),
          fmt::format("{} ACTIVE: {}{}{}", label, done, thermal_note.en,
                      on_disk ? " (watchdog rollback on)"
                              : " (without watchdog rollback: backup file not written)")},
         error);
    return true;
}

// The single way in for level changes; it handles the refusals before anything touches the GPU.
// Elevation is read once, before the lock, and used for both the decision and the status.
ApplyOutcome apply_level(GpuHardwareBoostEngine& engine, GpuBoostProfile level) {
    const bool elevated = shell::is_elevated();
    return engine.locked([&](GpuBoostState& st) -> ApplyOutcome {
        if (!st.nvml) {
            st.active_profile = GpuBoostProfile::off;
            tell_error(st, TwinText{kNeedsNvidia, kNeedsNvidiaEn});
            // Without NVML, "off" still counts as accepted since there is nothing to undo; a boost
            // does not.
            return {status_of(st, elevated), level == GpuBoostProfile::off};
        }
        // Only boosts need elevation here. "Off" goes on without it, and a write the driver then
        // refuses is reported as an incomplete restore. The active level is not changed by this
        // refusal.
        if (level != GpuBoostProfile::off && !elevated) {
            tell_error(st, TwinText{kNeedsAdmin, kNeedsAdminEn});
            return {status_of(st, elevated), false};
        }
        const bool done =
            level == GpuBoostProfile::off ? restore_level(st, *st.nvml) : boost_level(st, *st.nvml, level);
        // Read after the change, so the figures in the reply are those the GPU reports now.
        return {status_of(st, elevated), done};
    });
}

} // namespace

// Applies a level without storing it; set_gpu_hardware_profile also saves the choice.
GpuBoostStatus apply_gpu_hardware_boost(GpuHardwareBoostEngine& engine, GpuBoostProfile profile) {
    return apply_level(engine, profile).status;
}

GpuBoostStatus set_gpu_hardware_profile(GpuHardwareBoostEngine& engine, GpuBoostProfile profile,
                                        shell::SettingsState& settings, const fs::path& settings_file) {
    auto outcome = apply_level(engine, profile);
    // A level the engine refused or could not complete is not stored as the user's choice.
    if (outcome.accepted) {
        // apply_level has released the engine's lock by now, so the two locks are not held
        // together. The mutex covers both the change and the save.
        std::lock_guard lock(settings.mutex);
        // Stores the requested level: turbo held back by the temperature guard is still saved as
        // turbo.
        settings.settings.boost_config.gpu_boost_profile = profile;
        (void)shell::save_settings(settings.settings, settings_file);
    }
    // A member of a local is not moved automatically on return, hence the explicit move.
    return std::move(outcome.status);
}

// Returns true when the values were put back, false when there is no active marker, and an error
// when the restore could not be done or was incomplete. The marker file stays after an error, so
// the call can be repeated.
Result<bool> restore_gpu_boost_from_marker(const std::optional<fs::path>& state_dir) {
    const auto file = gpu_boost_marker_path(state_dir);
    if (!marker_on_disk(file)) return false;
    const auto bytes = files::read_file(file);
    if (!bytes) return fail("GPU-Sicherung nicht lesbar: " + bytes.error());
    const auto m = read_gpu_boost_marker(*bytes);
    if (!m) return fail("GPU-Sicherung ungültig: " + m.error());
    if (!m->active) return false;
    // Opened only after the marker proved active, so a run with nothing to restore does not load
    // NVML.
    auto nvml = nvml_load();
    if (!nvml)
        return fail(
            "NVIDIA NVML nicht verfügbar — die GPU-Sicherung bleibt für einen späteren Versuch erhalten.");
    Result<bool> out = true;
    if (const auto errors = restore_gpu_values(*nvml, *m); !errors.empty())
        out = fail("GPU nicht vollständig zurückgesetzt: " + joined(errors).de +
                   " — die GPU-Sicherung bleibt erhalten.");
    else
        delete_gpu_boost_marker(file);
    // Reached after success and failure alike, and before the session's pointer frees it.
    nvml->shutdown();
    return out;
}

} // namespace zz::optimizer
