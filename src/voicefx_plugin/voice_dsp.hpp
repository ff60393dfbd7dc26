#pragma once
// The signal chain of the voice plug-in: ten voice presets, the soundboard clips mixed
// in, and the soft limiter. Runs per sample on the audio engine's real-time thread;
// allocates only when built for a sample rate.
#include "voicefx_plugin/shm_layout.hpp"

#include <stdint.h>

namespace zz::voicefx {

inline constexpr uint32_t kVoiceCount = 8;
inline constexpr uint32_t kMaxPreset = 9;

struct BoardVoice {
    bool active = false;
    uint32_t slot = 0;
    double position = 0.0;
    uint32_t generation = 0;
    float volume = 0.0f;
};

// What one block reads from the shared memory, already limited to safe values.
struct BlockSettings {
    bool enabled = false;
    uint32_t mode = 0;
    float custom_ratio = 1.0f;
    float mix = 1.0f;
    float gain = 1.0f;
    float board_volume = 1.0f;
    double clip_step = 1.0;
    bool voices_active = false;
};

struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;

    void set_highpass(float f, float fs);
    void set_lowpass(float f, float fs);
    float run(float x) {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void clear() { z1 = z2 = 0; }
};

float soft_limit(float y);

// Buffers come from the plug-in's allocator: the process heap on Windows, operator
// new on Linux.
void* dsp_alloc_zeroed(uint64_t bytes);
void dsp_free(void* p);

class VoiceDsp {
  public:
    VoiceDsp() = default;
    ~VoiceDsp() { release(); }
    VoiceDsp(const VoiceDsp&) = delete;
    VoiceDsp& operator=(const VoiceDsp&) = delete;

    // Builds the state for the requested rate (limited to 8,000..384,000 Hz). False
    // when a buffer cannot be had; the object is then empty and passes samples through.
    bool build(float requested_rate);
    bool ready() const { return pitch_buf_ != nullptr; }
    float sample_rate() const { return rate_; }
    // Moves the other's state into this one, freeing what this one held.
    void take(VoiceDsp& other);

    void set_voice_mode(uint32_t preset);
    // effMainsChanged, and the recovery after a non-finite output.
    void clear_state();

    // One sample; pool may be null when no view is open (no voices then).
    float process(float x, const BlockSettings& s, BoardVoice* voices, const ShmHeader* shm);

    uint32_t current_preset() const { return preset_; }
    uint32_t pitch_ring_size() const { return pitch_n_; }
    uint32_t echo_length() const { return echo_len_; }
    const Biquad& lowpass1() const { return lp1_; }

  private:
    void release();
    float pitch_shift(float x, float ratio);
    float comb(uint32_t delay, float g, float u);

    float rate_ = 48000.0f;
    // Pitch shifter.
    float* pitch_buf_ = nullptr;
    uint32_t pitch_n_ = 0;
    uint32_t pitch_w_ = 0;
    float window_ = 1920.0f;
    float phase_p_ = 0.0f;
    // Echo line.
    float* echo_ = nullptr;
    uint32_t echo_len_ = 0;
    uint32_t echo_w_ = 0;
    Biquad hp_, lp1_, lp2_;
    float osc_phase_ = 0.0f;
    float envelope_ = 0.0f;
    uint32_t noise_ = 0x12345678u;
    uint32_t preset_ = 0;
};

} // namespace zz::voicefx
