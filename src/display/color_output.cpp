/*
 * Turns a profile's settings into a gamma ramp and a 5x5 colour matrix, sets NVIDIA vibrance, and
 * passes matrices to a worker thread. The ramp and matrix functions are pure arithmetic;
 * vibrance_split decides how much of one setting the driver takes and how much goes into the
 * matrix as boost. The vibrance calls open NVAPI anew each time and release it on return, so no
 * handle outlives a call. Matrices travel through a mutex-guarded queue, and each sender waits on
 * a future for its answer. On shutdown the worker clears the effect before it reports that it is
 * done.
 */
#include "display/color_output.hpp"

#include "platform/whole_file.hpp"
#include "core/strict_read.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zz::display {
namespace {

using platform::NvapiFunction;

// Scales 0..1 to the 16-bit range of a ramp entry, so 0.5 becomes 32768. Values pushed outside
// 0..1 by contrast, exposure or gain saturate instead of wrapping.
std::uint16_t to_level(float y) {
    const float v = std::round(std::clamp(y, 0.0f, 1.0f) * 65535.0f);
    return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f));
}

// Places a level within the driver's own range: level 32 in 0..63 is 50.8, so 51. With min equal
// to max and level the division is 0/0, which the NaN test turns into 0.
std::int32_t percent_of(double level, double min, double max) {
    double p = std::round((level - min) / (max - min) * 100.0);
    if (std::isnan(p)) p = 0;
    return static_cast<std::int32_t>(std::clamp(p, 0.0, 100.0));
}

struct NvDisplay {
    platform::NvDisplayHandle handle = 0;
    std::string name;
};

// At most eight displays, up to the first refused index.
std::vector<NvDisplay> enumerate_nv_displays(platform::NvapiLibrary& api) {
    std::vector<NvDisplay> out;
    for (std::uint32_t i = 0; i < 8; ++i) {
        platform::NvDisplayHandle handle = 0;
        if (api.enum_nvidia_display_handle(i, handle) != 0 || handle == 0) break;
        std::array<char, 64> buffer{};
        std::string name;
        if (api.get_associated_nvidia_display_name(handle, buffer) == 0) {
            // Cuts at the first NUL; a buffer without one gives all 64 characters rather than a
            // read past its end.
            const auto length = static_cast<std::size_t>(
                std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin());
            name = text::sanitize_utf8(std::string_view(buffer.data(), length));
        } else {
            name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
        }
        out.push_back({handle, std::move(name)});
    }
    return out;
}

} // namespace

// Works on each channel of the base ramp in a fixed order: shadow lift, gamma, contrast, exposure,
// gain. Neutral settings (gamma, contrast and gains 1, the others 0) give the base back, so an
// existing calibration is kept. Inputs are clamped here too, so callers need not have sanitized
// them.
GammaRamp profile_gamma_ramp(const GammaRamp& base, float hardware_gamma, float black_equalizer, float contrast,
                             float exposure, float red_gain, float green_gain, float blue_gain) {
    const float g = std::clamp(hardware_gamma, 0.5f, 2.2f);
    const float b = std::clamp(black_equalizer, 0.0f, 1.0f);
    const float c = std::clamp(contrast, 0.5f, 1.6f);
    const float e = std::clamp(exposure, -0.3f, 0.3f);
    const float gains[3] = {std::clamp(red_gain, 0.5f, 1.5f), std::clamp(green_gain, 0.5f, 1.5f),
                            std::clamp(blue_gain, 0.5f, 1.5f)};
    const float k = 1.0f - 0.48f * b;
    const float inverse_gamma = 1.0f / g;
    const bool gamma_active = std::fabs(g - 1.0f) > 0.001f;
    GammaRamp out{};
    for (std::size_t ch = 0; ch < 3; ++ch)
        for (std::size_t i = 0; i < 256; ++i) {
            float x = static_cast<float>(base[ch * 256 + i]) / 65535.0f;
            if (b > 0.001f && x > 0.0f) {
                // The weight w fades the lift out towards white. With b = 1, so k = 0.52, x = 0.1
                // has w = 0.86 and rises to about 0.27, while x = 0.9 has w = 0.04 and barely
                // moves.
                const float w = std::pow(1.0f - x, 1.45f);
                x = std::pow(x, k) * w + (1.0f - w) * x;
            }
            // Gamma above 1 brightens the midtones: at 2.2 an x of 0.5 becomes about 0.73, while 0
            // and 1 stay put.
            if (gamma_active && x > 0.0f) x = std::pow(x, inverse_gamma);
            // Contrast pivots on mid-grey, so 0.25 at contrast 1.6 becomes 0.1. The gain comes
            // last and therefore scales the exposure shift as well.
            out[ch * 256 + i] = to_level(((x - 0.5f) * c + 0.5f + e) * gains[ch]);
        }
    return out;
}

// With NVAPI the driver takes up to 100 and the rest becomes boost: 150 gives 100 and 50. Without
// it everything above the neutral 50 goes to the matrix at two thirds strength: 150 gives 2 * 100
// / 3 = 66, the integer division rounding down.
VibranceSplit vibrance_split(std::int32_t v, bool nvapi_available) {
    VibranceSplit out;
    if (nvapi_available) {
        out.driver_percent = std::clamp(v, 0, 100);
        out.matrix_boost = std::max(v - 100, 0);
    } else {
        out.matrix_boost = 2 * std::max(v - 50, 0) / 3;
    }
    out.matrix_boost = std::min(out.matrix_boost, 200);
    return out;
}

// Row-major product a * b. Colours are row vectors here, so in a chain the leftmost matrix acts on
// the colour first.
Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[i * 3 + 0] * b[0 * 3 + j] + a[i * 3 + 1] * b[1 * 3 + j] + a[i * 3 + 2] * b[2 * 3 + j];
    return out;
}

ColorMatrix identity_color_matrix() {
    ColorMatrix m{};
    for (int i = 0; i < 5; ++i)
        m[i * 5 + i] = 1.0f;
    return m;
}

// Combines saturation, foliage and temperature, in that order, in the upper left 3x3 block. Alpha
// passes through and no constant offset is added.
ProfileMatrix profile_color_matrix(std::int32_t saturation, std::int32_t foliage_filter, std::int32_t temperature,
                                   std::int32_t boost) {
    const std::int32_t f = std::clamp(foliage_filter, -50, 50);
    const std::int32_t t_in = std::clamp(temperature, -50, 50);
    // Neutral settings ask for the effect to be switched off rather than for an identity effect to
    // be kept running. The identity still goes along, because the worker applies the matrix it is
    // given before it uninitialises.
    if (saturation == 100 && f == 0 && t_in == 0 && boost == 0) return {identity_color_matrix(), true};
    // Boost multiplies saturation: saturation 100 with boost 100 gives 1.75. The cap matters at
    // the top, where 300 with boost 200 would reach 7.5 and is held at 4.5.
    const float s = std::min(4.5f, (1.0f + 0.75f * static_cast<float>(boost) / 100.0f) *
                                       static_cast<float>(std::clamp(saturation, 0, 300)) / 100.0f);
    // Luminance weights. Each column of the saturation matrix sums to 1, so greys keep their
    // value, and s = 0 turns every colour into its luminance.
    const float wr = 0.2126f * (1.0f - s), wg = 0.7152f * (1.0f - s), wb = 0.0722f * (1.0f - s);
    const Mat3 a{s + wr, wr, wr, wg, s + wg, wg, wb, wb, s + wb};
    const float p = static_cast<float>(f) / 100.0f;
    // The columns sum to 1 here as well, whatever p is, so the foliage filter shifts colours but
    // leaves greys neutral. A change to one coefficient has to be balanced within its column.
    const Mat3 bm{1.0f + 0.26f * p, 0.3f * p, 0.0f, -0.2f * p, 1.0f - 0.42f * p, 0.0f, -0.06f * p, 0.12f * p, 1.0f};
    const float t = static_cast<float>(t_in) / 50.0f;
    const Mat3 cm{1.0f + 0.14f * t, 0, 0, 0, 1.0f + 0.02f * t, 0, 0, 0, 1.0f - 0.16f * t};
    const auto m = mat3_mul(mat3_mul(a, bm), cm);
    ProfileMatrix out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.matrix[i * 5 + j] = m[i * 3 + j];
    out.matrix[3 * 5 + 3] = 1.0f;
    out.matrix[4 * 5 + 4] = 1.0f;
    return out;
}

std::unique_ptr<NvDisplayFunctions> load_nvapi_display_functions() {
    auto lib = platform::nvapi_open_library();
    if (!lib) return nullptr;
    if (!lib->query(NvapiFunction::initialize)) return nullptr;
    // Unload is looked up before initialize is called, so NVAPI is not initialised without a way
    // to release it. From the construction of NvDisplayFunctions on, its destructor does the
    // release.
    const bool can_unload = lib->query(NvapiFunction::unload);
    if (!can_unload || lib->initialize() != 0) return nullptr;
    auto functions = std::make_unique<NvDisplayFunctions>(std::move(lib));
    for (auto f : {NvapiFunction::enum_nvidia_display_handle, NvapiFunction::get_associated_nvidia_display_name,
                   NvapiFunction::get_dvc_info_ex, NvapiFunction::set_dvc_level_ex})
        if (!functions->api().query(f)) return nullptr; // unloads on the way out
    return functions;
}

std::vector<NvDisplayLevel> read_nv_display_levels() {
    std::vector<NvDisplayLevel> out;
    auto nv = load_nvapi_display_functions();
    if (!nv) return out;
    for (const auto& d : enumerate_nv_displays(nv->api())) {
        platform::NvDvcInfoEx info;
        if (nv->api().get_dvc_info_ex(d.handle, 0, info) != 0 || info.max_level <= info.min_level) continue;
        out.push_back({d.name, percent_of(info.current_level, info.min_level, info.max_level),
                       percent_of(info.default_level, info.min_level, info.max_level)});
    }
    return out;
}

// Sets the displays whose names match, ignoring ASCII case, and skips those that fail. Success
// means at least one display took the level. The percentage is recomputed from the rounded level
// and can differ from the request: 80 in a range of 0..63 becomes level 50, reported as 79.
VibranceResult set_digital_vibrance(const std::vector<std::string>& display_names, std::int32_t percent) {
    VibranceResult out;
    auto nv = load_nvapi_display_functions();
    if (!nv) return out;
    const double p = std::clamp(percent, 0, 100) / 100.0;
    for (const auto& d : enumerate_nv_displays(nv->api())) {
        if (std::ranges::none_of(display_names, [&](const std::string& n) { return text::iequals_ascii(n, d.name); }))
            continue;
        platform::NvDvcInfoEx info;
        if (nv->api().get_dvc_info_ex(d.handle, 0, info) != 0 || info.max_level <= info.min_level) continue;
        double level = std::round(static_cast<double>(info.max_level - info.min_level) * p + info.min_level);
        if (std::isnan(level)) level = 0;
        level = std::clamp(level, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                           static_cast<double>(std::numeric_limits<std::int32_t>::max()));
        const auto wanted = static_cast<std::int32_t>(level);
        info.current_level = wanted;
        if (nv->api().set_dvc_level_ex(d.handle, 0, info) != 0) continue;
        out.success = true;
        out.percent = info.max_level > info.min_level ? percent_of(wanted, info.min_level, info.max_level) : 50;
    }
    return out;
}

std::filesystem::path vibrance_levels_path() { return display_store_path("nv_vibrance_levels.json"); }

// All or nothing: one malformed entry, or an original outside 0..100, discards the entries already
// read too. A missing or unreadable file gives an empty store.
VibranceStore load_vibrance_store() {
    VibranceStore out;
    const auto text = files::read_file(vibrance_levels_path());
    if (!text) return out;
    const auto parsed = json::parse_strict(*text);
    if (!parsed || !parsed->is_object()) return out;
    for (const auto& [name, value] : parsed->items()) {
        if (!value.is_object()) return {};
        const auto original = json::Read<std::int32_t>::from(value.value("original", Json()));
        const auto applied = json::Read<std::optional<std::int32_t>>::from(value.value("applied", Json()));
        if (!original || !applied || *original < 0 || *original > 100) return {};
        out[name] = {*original, *applied};
    }
    return out;
}

void save_vibrance_store(const VibranceStore& store) {
    Json j = Json::object();
    for (const auto& [name, kept] : store)
        j[name] = Json{{"original", kept.original}, {"applied", json::nullable(kept.applied)}};
    (void)files::write_file_atomic(vibrance_levels_path(), json::dump_pretty(j));
}

// Skips displays this program never set or whose applied level equals the original. The store
// itself is left unchanged.
void restore_saved_vibrance_levels() {
    for (const auto& [name, kept] : load_vibrance_store())
        if (kept.applied && *kept.applied != kept.original) (void)set_digital_vibrance({name}, kept.original);
}

bool ColorMatrixChannel::send(ColorMatrixRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_ || closed_) return false;
        queue_.push_back(std::move(request));
    }
    ready_.notify_one();
    return true;
}

std::optional<ColorMatrixRequest> ColorMatrixChannel::receive() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a close that came before the wait. Requests still
    // queued at closing are handed out before the end is reported.
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto request = std::move(queue_.front());
    queue_.pop_front();
    return request;
}

void ColorMatrixChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

void ColorMatrixChannel::receiver_ended() {
    // Flag and queue change under one lock, so no request can slip in after the clearing and wait
    // for an answer that never comes.
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear(); // their reply channels close with them
}

void run_color_effect_worker(std::promise<bool> available, std::shared_ptr<ColorMatrixChannel> requests) {
    // Runs on every return, including the one for a missing library. Being declared first it is
    // destroyed last, after the library object.
    struct Ended {
        ColorMatrixChannel& channel;
        ~Ended() { channel.receiver_ended(); }
    } ended{*requests};
    auto mag = platform::magnification_open_library();
    available.set_value(mag != nullptr);
    if (!mag) return;
    bool initialised = false;
    while (auto request = requests->receive()) {
        if (request->kind == ColorMatrixRequest::Kind::shutdown) {
            if (initialised) {
                mag->set_fullscreen_color_effect(identity_color_matrix());
                mag->uninitialize();
            }
            if (request->done) request->done->set_value();
            return;
        }
        bool answer = true;
        // A reset while nothing is initialised has nothing to undo and still answers true.
        // Otherwise the API is released, and the next apply initialises it again.
        if (request->reset) {
            if (initialised) {
                mag->set_fullscreen_color_effect(request->matrix);
                mag->uninitialize();
                initialised = false;
            }
        } else if (!initialised && !mag->initialize()) {
            answer = false; // the next apply tries again
        } else {
            initialised = true;
            answer = mag->set_fullscreen_color_effect(request->matrix);
        }
        if (request->reply) request->reply->set_value(answer);
    }
    // The channel closed without a shutdown: the effect stays as it is.
}

bool send_color_matrix(ColorMatrixSender* sender, const ColorMatrix& matrix, bool reset) {
    if (!sender) return false;
    auto reply = std::make_shared<std::promise<bool>>();
    auto answer = reply->get_future();
    // Taken before sending, so time spent waiting for the channel's lock counts towards the limit.
    // A timeout does not withdraw the request; the worker may still apply it later.
    const auto deadline = std::chrono::steady_clock::now() + kColorMatrixReplyWait;
    // The promise is moved, not copied: a reference kept here would stop it from breaking when the
    // worker drops the request, and the wait would run its full length.
    if (!sender->send({ColorMatrixRequest::Kind::apply, matrix, reset, std::move(reply), nullptr})) return false;
    if (answer.wait_until(deadline) != std::future_status::ready) return false;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return false; // the worker ended with the request unanswered
    }
}

} // namespace zz::display
