/*
 * Turns one input sample into one output sample: a voice effect chosen by mode, then the
 * soundboard clips added on top. The modes share three filters, an oscillator phase, a pitch ring
 * and an echo line, and process retunes the filters when the mode changes. build must succeed
 * before the effects run; without buffers process skips them and still mixes the clips. Clip data
 * is read straight from shared memory, so generation, length and position are checked again for
 * each sample.
 */
#include "voicefx_plugin/voice_dsp.hpp"

#include "voicefx_plugin/dsp_math.hpp"

namespace zz::voicefx {
namespace {

using namespace dspmath;

constexpr float kTwoPiF = static_cast<float>(2.0 * kPi);

void zero(float* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        p[i] = 0.0f;
}

struct Corners {
    float highpass;
    float lowpass;
};

Corners corners_of(uint32_t preset) {
    switch (preset) {
    case 1: return {160.0f, 9000.0f};
    case 3: return {40.0f, 3200.0f};
    case 5: return {500.0f, 2600.0f};
    case 6: return {350.0f, 3300.0f};
    default: return {30.0f, 16000.0f};
    }
}

struct Shape {
    float c;
    float alpha;
    float a0;
};

// Common terms of both filter designs; dividing by 1.414 gives the flat Butterworth response. The
// corner is held below half the rate, because past it alpha turns negative and the filter grows
// without bound: 16000 Hz at a rate of 8000 is cut to a ratio of 0.49, that is 3920 Hz.
Shape shape(float f, float fs) {
    float ratio = f / fs;
    if (ratio > 0.49f) ratio = 0.49f;
    const float w = kTwoPiF * ratio;
    const float c = static_cast<float>(sin_d(static_cast<double>(w) + kPi / 2));
    const float alpha = sin_f(w) / 1.414f;
    return {c, alpha, 1.0f + alpha};
}

} // namespace

void Biquad::set_highpass(float f, float fs) {
    const Shape s = shape(f, fs);
    a1 = -2.0f * s.c / s.a0;
    a2 = (1.0f - s.alpha) / s.a0;
    b0 = (1.0f + s.c) / 2.0f / s.a0;
    b1 = -(1.0f + s.c) / s.a0;
    b2 = b0;
    clear();
}

void Biquad::set_lowpass(float f, float fs) {
    const Shape s = shape(f, fs);
    a1 = -2.0f * s.c / s.a0;
    a2 = (1.0f - s.alpha) / s.a0;
    b0 = (1.0f - s.c) / 2.0f / s.a0;
    b1 = (1.0f - s.c) / s.a0;
    b2 = b0;
    clear();
}

// Leaves levels below 0.8 alone and bends the rest towards 1.0 with a curve that has slope one at
// the joint, so there is no kink. An input of 1.0 gives 0.8 + 0.2 * tanh(1), about 0.952.
float soft_limit(float y) {
    const float a = abs_f(y);
    if (a >= 0.8f) {
        const float m = 0.8f + 0.2f * tanh_f((a - 0.8f) / 0.2f);
        return y < 0 ? -m : m;
    }
    return y;
}

bool VoiceDsp::build(float requested_rate) {
    release();
    float rate = requested_rate;
    // Written as a negated comparison so that a NaN rate also becomes 8000.
    if (!(rate >= 8000.0f)) rate = 8000.0f;
    if (rate > 384000.0f) rate = 384000.0f;
    rate_ = rate;
    window_ = rate * 0.04f;
    if (window_ < 64.0f) window_ = 64.0f;
    // A power of two lets pitch_shift wrap with a mask, and the 8 spare samples cover its
    // two-sample offset and interpolation neighbour. At 48000 Hz the window is 1920, need is 1928
    // and n is 2048.
    const uint32_t need = static_cast<uint32_t>(window_) + 8;
    uint32_t n = 1;
    while (n < need)
        n <<= 1;
    const auto echo = static_cast<uint32_t>(rate);
    const uint32_t echo_len = echo < 2 ? 2 : echo;
    auto* pitch = static_cast<float*>(dsp_alloc_zeroed(uint64_t{n} * sizeof(float)));
    auto* line = static_cast<float*>(dsp_alloc_zeroed(uint64_t{echo_len} * sizeof(float)));
    if (!pitch || !line) {
        dsp_free(pitch);
        dsp_free(line);
        return false;
    }
    pitch_buf_ = pitch;
    pitch_n_ = n;
    pitch_w_ = 0;
    phase_p_ = 0.0f;
    echo_ = line;
    echo_len_ = echo_len;
    echo_w_ = 0;
    hp_.set_highpass(30.0f, rate_);
    lp1_.set_lowpass(16000.0f, rate_);
    lp2_.set_lowpass(16000.0f, rate_);
    osc_phase_ = 0.0f;
    envelope_ = 0.0f;
    noise_ = 0x12345678u;
    preset_ = 0;
    return true;
}

void VoiceDsp::release() {
    dsp_free(pitch_buf_);
    dsp_free(echo_);
    pitch_buf_ = nullptr;
    echo_ = nullptr;
    pitch_n_ = echo_len_ = 0;
}

void VoiceDsp::take(VoiceDsp& o) {
    release();
    rate_ = o.rate_;
    pitch_buf_ = o.pitch_buf_;
    pitch_n_ = o.pitch_n_;
    pitch_w_ = o.pitch_w_;
    window_ = o.window_;
    phase_p_ = o.phase_p_;
    echo_ = o.echo_;
    echo_len_ = o.echo_len_;
    echo_w_ = o.echo_w_;
    hp_ = o.hp_;
    lp1_ = o.lp1_;
    lp2_ = o.lp2_;
    osc_phase_ = o.osc_phase_;
    envelope_ = o.envelope_;
    noise_ = o.noise_;
    preset_ = o.preset_;
    o.pitch_buf_ = nullptr;
    o.echo_ = nullptr;
    o.pitch_n_ = o.echo_len_ = 0;
}

void VoiceDsp::set_voice_mode(uint32_t preset) {
    const Corners c = corners_of(preset);
    hp_.set_highpass(c.highpass, rate_);
    lp1_.set_lowpass(c.lowpass, rate_);
    lp2_.set_lowpass(c.lowpass, rate_);
    // Otherwise the tail of the previous mode would sound on in the new one.
    if (echo_) zero(echo_, echo_len_);
    preset_ = preset;
}

// Filters and echo line feed their own output back, so a NaN in them would last until cleared
// here. Preset and coefficients stay, and the old write positions still fit buffers that hold only
// zeros.
void VoiceDsp::clear_state() {
    if (pitch_buf_) zero(pitch_buf_, pitch_n_);
    phase_p_ = 0.0f;
    if (echo_) zero(echo_, echo_len_);
    hp_.clear();
    lp1_.clear();
    lp2_.clear();
    envelope_ = 0.0f;
}

// Two taps read behind the write position at delays that slide by 1 - r samples per sample, so a
// ratio of 1.5 reads 1.5 samples for each one written. The taps are half a window apart and
// weighted by squared sines that add up to one; each is silent when its delay jumps from one end
// of the window to the other.
float VoiceDsp::pitch_shift(float x, float r) {
    const uint32_t mask = pitch_n_ - 1;
    pitch_buf_[pitch_w_] = x;
    float p = phase_p_ + (1.0f - r) / window_;
    p = p - floor_f(p);
    if (!(p >= 0.0f && p < 1.0f)) p = 0.0f; // rounding of a tiny negative step
    phase_p_ = p;
    const float q0 = p + 0.5f;
    const float q = q0 - floor_f(q0);
    float taps[2];
    const float phases[2] = {p, q};
    for (int k = 0; k < 2; ++k) {
        const float d = window_ * phases[k] + 2.0f;
        float pos = static_cast<float>(pitch_w_) - d;
        if (pos < 0.0f) pos += static_cast<float>(pitch_n_);
        const auto i = static_cast<uint32_t>(pos);
        const float frac = pos - static_cast<float>(i);
        const float a = pitch_buf_[i & mask];
        const float b = pitch_buf_[(i + 1) & mask];
        taps[k] = a + (b - a) * frac;
    }
    const float sp = sin_f(static_cast<float>(kPi) * p);
    const float sq = sin_f(static_cast<float>(kPi) * q);
    pitch_w_ = (pitch_w_ + 1) & mask;
    return taps[0] * sp * sp + taps[1] * sq * sq;
}

float VoiceDsp::comb(uint32_t delay, float g, float u) {
    if (delay < 1) delay = 1;
    if (delay > echo_len_ - 1) delay = echo_len_ - 1;
    // Adding echo_len_ first keeps the unsigned value from going below zero: length 48000, delay
    // 288 and write index 10 give slot 47722.
    const float z = echo_[(echo_len_ - delay + echo_w_) % echo_len_];
    float v = z * g + u;
    // Cuts the decaying tail to zero before it reaches subnormal floats, which many processors
    // handle slowly.
    if (abs_f(v) < 1e-20f) v = 0.0f;
    echo_[echo_w_] = v;
    if (++echo_w_ >= echo_len_) echo_w_ = 0;
    return z;
}

float VoiceDsp::process(float x, const BlockSettings& s, BoardVoice* voices, const ShmHeader* shm) {
    float y = x;
    if (s.enabled && ready()) {
        if (s.mode == 0) {
            y = x * s.gain;
        } else {
            if (s.mode != preset_) set_voice_mode(s.mode);
            envelope_ = envelope_ * 0.999f + abs_f(x) * 0.001f;
            float wet = x;
            switch (s.mode) {
            case 1: wet = lp1_.run(hp_.run(pitch_shift(x, 1.4983071f))); break;
            case 2: wet = pitch_shift(x, 0.7937005f); break;
            case 3: {
                const float m = pitch_shift(x, 0.6299605f);
                const float sat = tanh_f(1.8f * m) / 0.946806f;
                wet = 1.1f * lp1_.run(sat);
                break;
            }
            case 4: {
                osc_phase_ += 55.0f / rate_;
                osc_phase_ -= floor_f(osc_phase_);
                const float r = x * sin_f(kTwoPiF * osc_phase_);
                const float z = comb(static_cast<uint32_t>(rate_ * 0.006f), 0.55f, r);
                wet = 0.9f * (r + z);
                break;
            }
            case 5: {
                const float b = lp2_.run(lp1_.run(hp_.run(x)));
                noise_ = noise_ * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly and map to -1 up to just under 1.
                const float n = static_cast<float>(noise_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
                // The noise follows the input level, so silence carries no hiss; the cap holds it
                // to 0.05 * 0.15 = 0.0075.
                const float env = envelope_ < 0.05f ? envelope_ : 0.05f;
                wet = 0.6f * tanh_f(3.0f * 1.6f * b) / 0.995055f + n * env * 0.15f;
                break;
            }
            case 6: {
                const float b = lp2_.run(lp1_.run(hp_.run(x)));
                wet = 0.9f * tanh_f(1.5f * 1.4f * b) / 0.905148f;
                break;
            }
            case 7: {
                const float z = comb(static_cast<uint32_t>(rate_ * 0.26f), 0.38f, x);
                wet = x + 0.55f * z;
                break;
            }
            case 8: {
                const float a = pitch_shift(x, 1.2599211f);
                osc_phase_ += 300.0f / rate_;
                osc_phase_ -= floor_f(osc_phase_);
                wet = a * (0.6f + 0.4f * sin_f(kTwoPiF * osc_phase_));
                break;
            }
            case 9: wet = pitch_shift(x, s.custom_ratio); break;
            default: break;
            }
            y = (x * (1.0f - s.mix) + wet * s.mix) * s.gain;
            y = soft_limit(y);
        }
    }
    if (s.voices_active && shm) {
        const float* pool = sample_pool(shm);
        float sum = 0.0f;
        for (uint32_t v = 0; v < kVoiceCount; ++v) {
            BoardVoice& bv = voices[v];
            if (!bv.active) continue;
            const SoundSlot& slot = shm->slot_table[bv.slot & (kSlotCount - 1)];
            if (load_u32(slot.generation) != bv.generation) {
                bv.active = false;
                continue;
            }
            const int64_t i = bv.position > 0.0 ? static_cast<int64_t>(bv.position) : 0;
            const uint64_t length = load_u32(slot.length);
            // Interpolation needs the sample after i, so a clip of length 100 last plays at i =
            // 98, and lengths 0 and 1 end at once.
            if (static_cast<uint64_t>(i) + 1 >= length) {
                bv.active = false;
                continue;
            }
            // The sum is taken in 64 bits so a large offset cannot wrap back into the pool;
            // indexes past its end read as silence.
            const uint64_t k = uint64_t{load_u32(slot.offset)} + static_cast<uint64_t>(i);
            const float s0 = k < kPoolSamples ? pool[k] : 0.0f;
            const float s1 = k + 1 < kPoolSamples ? pool[k + 1] : 0.0f;
            const auto frac = static_cast<float>(bv.position - static_cast<double>(i));
            sum += (s0 + (s1 - s0) * frac) * bv.volume;
            bv.position += s.clip_step;
        }
        y = soft_limit(y + sum * s.board_volume);
    }
    return y;
}

} // namespace zz::voicefx
