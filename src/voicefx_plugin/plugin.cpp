/*
 * Runs a mono voice effect as a VST plug-in and mixes in soundboard voices, steered by an app
 * through shared memory. create_voice_plugin allocates one instance and returns the effect struct
 * embedded in it, whose object pointer leads the callbacks back to that instance. An audio block
 * connects if due, checks the app's heartbeat, reads settings, runs new board commands and only
 * then processes samples. With a stale heartbeat the block uses default settings and no voices.
 * The close opcode frees the instance, so the effect must not be used afterwards.
 */
#include "voicefx_plugin/plugin.hpp"

#include "voicefx_plugin/dsp_math.hpp"

#include <new>
#include <xmmintrin.h>

namespace zz::voicefx {
namespace os = platform::plugin_os;
using namespace dspmath;

void* dsp_alloc_zeroed(uint64_t bytes) { return os::heap_alloc_zeroed(bytes); }
void dsp_free(void* p) {
    if (p) os::heap_free(p);
}

namespace {

// Bits of the SSE control register: tiny denormal results are flushed to zero and denormal inputs
// are read as zero, since denormal arithmetic can be very slow.
constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x0040;

// NaN and infinity give the fallback, not the nearer bound; the fallback itself is not clamped.
float clamp_or(float v, float lo, float hi, float fallback) {
    if (!is_finite(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

VoiceFxPlugin* instance_of(vst::AEffect* e) { return e ? static_cast<VoiceFxPlugin*>(e->object) : nullptr; }

// Surrogates must come as a high one followed by a low one: D83D DE00 passes, while D83D as the
// last unit or DE00 alone fails. An empty string passes.
bool valid_utf16(const char16_t* s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// No size is passed in, so the buffer must hold the text and its terminator.
intptr_t copy_text(void* ptr, const char* text) {
    if (!ptr) return 0;
    char* out = static_cast<char*>(ptr);
    uint32_t i = 0;
    for (; text[i]; ++i)
        out[i] = text[i];
    out[i] = '\0';
    return 1;
}

void stop_voices(VoiceFxPlugin& p) {
    for (auto& v : p.voices)
        v.active = false;
}

bool try_connect(VoiceFxPlugin& p) {
    os::SharedView view;
    if (!os::open_shared_view(p.mapping_name, view)) return false;
    // A block smaller than the layout (someone else's object of that name) or of
    // another layout is never read.
    const auto* h = static_cast<const ShmHeader*>(view.address);
    if (view.size < kMinViewBytes || !header_is_current(h)) {
        os::close_shared_view(view);
        return false;
    }
    p.view = view;
    p.connected = true;
    // Starting at the current counter keeps commands issued before the connection from being
    // played late.
    p.last_command = load_u32_acquire(h->command_counter);
    return true;
}

void run_commands(VoiceFxPlugin& p, const ShmHeader* h) {
    const uint32_t counter = load_u32_acquire(h->command_counter);
    if (counter == p.last_command) return;
    // At most the 32 newest commands run. With last_command 10 and counter 100 the gap is 90, so
    // it moves to 68 and 69 to 100 are run. The unsigned difference stays right when the counter
    // wraps.
    if (counter - p.last_command >= 33) p.last_command = counter - 32;
    for (uint32_t n = p.last_command + 1;; ++n) {
        // Zero comes up only when the counter wraps and is skipped as a command number; the end
        // test below still runs for it, so a counter of 0 ends the loop.
        if (n != 0) {
            BoardCommand c;
            if (read_board_command(h, n, c)) {
                if (c.kind == kBoardCmdPlay) {
                    // The range check guards the table index; a slot out of range counts as
                    // generation 0, which is not played.
                    const uint32_t gen = c.slot < kSlotCount ? load_u32(h->slot_table[c.slot].generation) : 0;
                    if (gen != 0) {
                        BoardVoice* chosen = nullptr;
                        // A slot that is already playing restarts on its own voice, so it never
                        // takes a second one. Otherwise the first idle voice is used, and with
                        // none idle the command is dropped.
                        for (auto& v : p.voices)
                            if (v.active && v.slot == c.slot) {
                                chosen = &v;
                                break;
                            }
                        if (!chosen)
                            for (auto& v : p.voices)
                                if (!v.active) {
                                    chosen = &v;
                                    break;
                                }
                        if (chosen) {
                            chosen->active = true;
                            chosen->slot = c.slot;
                            chosen->position = 0.0;
                            chosen->generation = gen;
                            chosen->volume = clamp_or(c.volume, 0.0f, 4.0f, 0.0f);
                        }
                    }
                } else if (c.kind == kBoardCmdStopAll) {
                    stop_voices(p);
                } else if (c.kind == kBoardCmdStopSlot) {
                    for (auto& v : p.voices)
                        if (v.slot == c.slot) v.active = false;
                }
            }
        }
        if (n == counter) break;
    }
    p.last_command = counter;
}

void copy_through(float** inputs, float** outputs, int32_t frames) {
    if (!inputs || !outputs || frames <= 0 || !inputs[0] || !outputs[0] || inputs[0] == outputs[0]) return;
    for (int32_t i = 0; i < frames; ++i)
        outputs[0][i] = inputs[0][i];
}

// Without an instance the input is still passed on, so the voice is not lost.
void process_replacing(vst::AEffect* e, float** inputs, float** outputs, int32_t frames) {
    if (VoiceFxPlugin* p = instance_of(e)) {
        process_voice_block(*p, inputs, outputs, frames, false);
        return;
    }
    copy_through(inputs, outputs, frames);
}

void process_accumulating(vst::AEffect* e, float** inputs, float** outputs, int32_t frames) {
    if (VoiceFxPlugin* p = instance_of(e)) process_voice_block(*p, inputs, outputs, frames, true);
}

void process_double(vst::AEffect*, double** inputs, double** outputs, int32_t frames) {
    if (!inputs || !outputs || frames <= 0 || !inputs[0] || !outputs[0] || inputs[0] == outputs[0]) return;
    for (int32_t i = 0; i < frames; ++i)
        outputs[0][i] = inputs[0][i];
}

void set_parameter(vst::AEffect*, int32_t, float) {}
float get_parameter(vst::AEffect*, int32_t) { return 0.0f; }

// Also cleans up a half-built instance, as the view and the name are released only if held. The
// instance was placed in heap memory by hand, hence the explicit destructor call before the memory
// goes.
void destroy(VoiceFxPlugin* p) {
    if (p->connected) os::close_shared_view(p->view);
    if (p->owned_name) os::heap_free(p->owned_name);
    p->~VoiceFxPlugin();
    os::heap_free(p);
}

} // namespace

BlockSettings read_block_settings(const ShmHeader* h) {
    BlockSettings s;
    s.enabled = load_u32(h->voice_enabled) != 0;
    const uint32_t mode = load_u32(h->voice_mode);
    s.mode = mode > kMaxPreset ? kMaxPreset : mode;
    const float pitch = clamp_or(load_f32(h->pitch_semitones), -12.0f, 12.0f, 0.0f);
    // Twelve semitones double the frequency: 12 gives 2.0, -12 gives 0.5 and 0 gives 1.0.
    s.custom_ratio = static_cast<float>(exp2_d(static_cast<double>(pitch) / 12.0));
    s.mix = clamp_or(load_f32(h->mix), 0.0f, 1.0f, 1.0f);
    s.gain = clamp_or(load_f32(h->gain), 0.0f, 4.0f, 1.0f);
    s.board_volume = clamp_or(load_f32(h->board_volume), 0.0f, 4.0f, 1.0f);
    return s;
}

void process_voice_block(VoiceFxPlugin& p, float** inputs, float** outputs, int32_t frames, bool accumulate) {
    if (!outputs || !inputs || frames <= 0 || !inputs[0] || !outputs[0]) return;
    // The register belongs to the calling thread, so it is restored at the end; the early return
    // above comes before the change.
    const uint32_t saved_csr = _mm_getcsr();
    _mm_setcsr(saved_csr | kFlushToZero | kDenormalsAreZero);

    const auto n = static_cast<uint32_t>(frames);
    // The countdown is in samples and spaces attempts about one second apart: at 48000 Hz with
    // blocks of 480, the hundredth block after a failed attempt tries again.
    const uint32_t c = p.retry_countdown;
    p.retry_countdown = c > n ? c - n : 0;
    if (c <= n && !p.connected) {
        p.retry_countdown = static_cast<uint32_t>(p.dsp.sample_rate());
        try_connect(p);
    }
    const uint64_t now = os::tick_count_ms();
    ShmHeader* h = p.connected ? static_cast<ShmHeader*>(p.view.address) : nullptr;

    BlockSettings s;
    bool alive = false;
    if (h) {
        const uint64_t beat = load_u64(h->app_heartbeat_ms);
        // A beat newer than now, for instance one written between the two reads, counts as age 0;
        // a plain unsigned subtraction would wrap to a huge age.
        alive = (now > beat ? now - beat : 0) < kAppAliveMs;
    }
    if (alive) {
        s = read_block_settings(h);
        run_commands(p, h);
    } else {
        stop_voices(p);
    }
    // Storing into a view mapped read-only would crash the host process.
    if (h && p.view.writable) {
        store_u64(h->plugin_heartbeat_ms, now);
        const float rate = p.dsp.sample_rate();
        // Converting a float beyond the integer's range is undefined, so such a rate is stored as
        // the maximum.
        store_u32(h->plugin_sample_rate, rate >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(rate));
    }
    // At a stream rate of 96000 the step is 0.5, at 48000 it is 1.0.
    s.clip_step = 48000.0 / static_cast<double>(p.dsp.sample_rate());
    // Gathered after the commands have run, so a voice started in this block already counts.
    s.voices_active = false;
    for (const auto& v : p.voices)
        s.voices_active = s.voices_active || v.active;

    const float* in = inputs[0];
    float* out = outputs[0];
    bool broken = false;
    for (uint32_t i = 0; i < n; ++i) {
        // The input sample is read before the output is written, so both may be the same buffer.
        float y = p.dsp.process(in[i], s, p.voices, h);
        if (!is_finite(y)) {
            // A NaN would otherwise stay in the filter states for good.
            y = 0.0f;
            broken = true;
        }
        if (accumulate)
            out[i] += y;
        else
            out[i] = y;
    }
    // The state is cleared once, after the block; until then each bad sample is silenced on its
    // own.
    if (broken) p.dsp.clear_state();
    _mm_setcsr(saved_csr);
}

intptr_t voice_dispatcher(vst::AEffect* e, int32_t opcode, int32_t, intptr_t, void* ptr, float opt) {
    switch (opcode) {
    case vst::kEffClose:
        if (VoiceFxPlugin* p = instance_of(e)) destroy(p);
        return 0;
    case vst::kEffSetSampleRate: {
        VoiceFxPlugin* p = instance_of(e);
        if (!p || !is_finite(opt) || opt < 8000.0f) return 0;
        const float diff = opt - p->dsp.sample_rate();
        // A rate within half a hertz of the current one keeps the running state, avoiding a
        // needless rebuild.
        if (diff <= 0.5f && diff >= -0.5f) return 0;
        VoiceDsp fresh;
        // Without memory for the new rate the old state carries on.
        if (fresh.build(opt)) p->dsp.take(fresh);
        return 0;
    }
    // The value argument is ignored, so switching on and switching off both reset the filters and
    // voices.
    case vst::kEffMainsChanged:
        if (VoiceFxPlugin* p = instance_of(e)) {
            p->dsp.clear_state();
            stop_voices(*p);
        }
        return 0;
    case vst::kEffGetPlugCategory: return 1;
    case vst::kEffGetEffectName: return copy_text(ptr, "ZizirurIzudur Voice");
    case vst::kEffGetVendorString: return copy_text(ptr, "ZizirurIzudur");
    case vst::kEffGetProductString: return copy_text(ptr, "ZizirurIzudur Voice");
    case vst::kEffGetVendorVersion: return 1000;
    case vst::kEffGetVstVersion: return 2400;
    default: return 0;
    }
}

vst::AEffect* create_voice_plugin() {
    void* memory = os::heap_alloc_zeroed(sizeof(VoiceFxPlugin));
    if (!memory) return nullptr;
    auto* p = new (memory) VoiceFxPlugin();
    uint32_t length = 0;
    char16_t* name = os::read_environment(u"KST_VOICEFX_SHM", length);
    if (name && valid_utf16(name, length)) {
        // An accepted name stays owned by the instance until destroy; a rejected one is freed at
        // once. The default name is not heap memory, so owned_name is left unset for it.
        p->owned_name = name;
        p->mapping_name = name;
    } else {
        if (name) os::heap_free(name);
        p->mapping_name = kShmName;
    }
    // Building for 48000 Hz up front lets blocks be processed before the host sets a rate. On
    // failure destroy also releases the name.
    if (!p->dsp.build(48000.0f)) {
        destroy(p);
        return nullptr;
    }
    vst::AEffect& e = p->effect;
    e.magic = vst::kEffectMagic;
    e.dispatcher = voice_dispatcher;
    e.process = process_accumulating;
    e.set_parameter = set_parameter;
    e.get_parameter = get_parameter;
    e.num_inputs = 1;
    e.num_outputs = 1;
    e.flags = vst::kFlagCanReplacing;
    e.io_ratio = 1.0f;
    e.object = p;
    e.unique_id = vst::kUniqueId;
    e.version = 1000;
    e.process_replacing = process_replacing;
    e.process_double_replacing = process_double;
    // The effect lives inside the instance, so the host must give it back through the close
    // opcode, not free it.
    return &e;
}

} // namespace zz::voicefx

// The host callback is not used; a null return tells the host that creation failed.
extern "C" ZZ_PLUGIN_EXPORT zz::voicefx::vst::AEffect* VSTPluginMain(zz::voicefx::vst::HostCallback) {
    return zz::voicefx::create_voice_plugin();
}
