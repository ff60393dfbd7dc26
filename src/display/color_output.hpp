#pragma once
// The colour studio's three outputs: a profile's gamma ramp, NVIDIA digital vibrance
// through NVAPI, and the fullscreen colour matrix through the worker thread
// "mag-color-matrix", the only thread that calls the Magnification API.
#include "display/gamma_ramps.hpp"
#include "platform/color_effects.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zz::display {

GammaRamp profile_gamma_ramp(const GammaRamp& base, float hardware_gamma, float black_equalizer, float contrast,
                             float exposure, float red_gain, float green_gain, float blue_gain);

struct VibranceSplit {
    std::optional<std::int32_t> driver_percent; // none without NVAPI
    std::int32_t matrix_boost = 0;              // 0..200
};
VibranceSplit vibrance_split(std::int32_t digital_vibrance, bool nvapi_available);

using Mat3 = std::array<float, 9>;
Mat3 mat3_mul(const Mat3& a, const Mat3& b);

using ColorMatrix = platform::ColorEffectMatrix;
ColorMatrix identity_color_matrix();
struct ProfileMatrix {
    ColorMatrix matrix{};
    bool reset = false; // switch the effect off instead
};
ProfileMatrix profile_color_matrix(std::int32_t saturation, std::int32_t foliage_filter, std::int32_t temperature,
                                   std::int32_t matrix_boost);

// NVAPI with every display function the studio uses, initialised; unloads when it goes.
class NvDisplayFunctions {
  public:
    explicit NvDisplayFunctions(std::unique_ptr<platform::NvapiLibrary> lib) : lib_(std::move(lib)) {}
    ~NvDisplayFunctions() {
        if (lib_) lib_->unload();
    }
    NvDisplayFunctions(const NvDisplayFunctions&) = delete;
    NvDisplayFunctions& operator=(const NvDisplayFunctions&) = delete;
    platform::NvapiLibrary& api() { return *lib_; }

  private:
    std::unique_ptr<platform::NvapiLibrary> lib_;
};
std::unique_ptr<NvDisplayFunctions> load_nvapi_display_functions();

struct NvDisplayLevel {
    std::string display_name;
    std::int32_t startup_percent = 0;
    std::int32_t default_percent = 0;
};
std::vector<NvDisplayLevel> read_nv_display_levels();

struct VibranceResult {
    bool success = false;
    std::optional<std::int32_t> percent; // of the last display set
};
VibranceResult set_digital_vibrance(const std::vector<std::string>& display_names, std::int32_t percent);

// Each NVIDIA display's own level (first seen, or changed since by someone else)
// and the last level this program set, beside the gamma stores.
struct KeptVibrance {
    std::int32_t original = 50;
    std::optional<std::int32_t> applied;
};
using VibranceStore = std::map<std::string, KeptVibrance>;
std::filesystem::path vibrance_levels_path();
VibranceStore load_vibrance_store();
void save_vibrance_store(const VibranceStore& store);
// The crash recovery: puts every kept level back. Reports nothing.
void restore_saved_vibrance_levels();

// The request channel to the worker: unbounded, one sender, closed when the sender goes.
struct ColorMatrixRequest {
    enum class Kind { apply, shutdown } kind = Kind::apply;
    ColorMatrix matrix{};
    bool reset = false;
    std::shared_ptr<std::promise<bool>> reply; // apply
    std::shared_ptr<std::promise<void>> done;  // shutdown
};

class ColorMatrixChannel {
  public:
    bool send(ColorMatrixRequest request); // false once the worker has ended
    std::optional<ColorMatrixRequest> receive(); // nothing once closed and empty
    void close();
    void receiver_ended();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ColorMatrixRequest> queue_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

class ColorMatrixSender {
  public:
    explicit ColorMatrixSender(std::shared_ptr<ColorMatrixChannel> channel) : channel_(std::move(channel)) {}
    ~ColorMatrixSender() { channel_->close(); }
    ColorMatrixSender(const ColorMatrixSender&) = delete;
    ColorMatrixSender& operator=(const ColorMatrixSender&) = delete;
    bool send(ColorMatrixRequest request) { return channel_->send(std::move(request)); }

  private:
    std::shared_ptr<ColorMatrixChannel> channel_;
};

// The body of "mag-color-matrix".
void run_color_effect_worker(std::promise<bool> available, std::shared_ptr<ColorMatrixChannel> requests);

inline constexpr std::chrono::milliseconds kColorMatrixReplyWait{800};
// Hands one matrix to the worker and waits at most 800 ms: the worker's answer, false
// without a worker or when it did not answer in time.
bool send_color_matrix(ColorMatrixSender* sender, const ColorMatrix& matrix, bool reset);

} // namespace zz::display
