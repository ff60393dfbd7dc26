#pragma once
// One instance of the voice plug-in: the effect record handed to the host, the signal
// chain, the eight soundboard voices and the view of the shared memory.
#include "platform/voicefx_plugin_os.hpp"
#include "voicefx_plugin/voice_dsp.hpp"
#include "voicefx_plugin/vst_abi.hpp"

#include <stdint.h>

namespace zz::voicefx {

struct VoiceFxPlugin {
    vst::AEffect effect{};
    BoardVoice voices[kVoiceCount];
    VoiceDsp dsp;
    const char16_t* mapping_name = nullptr;
    char16_t* owned_name = nullptr; // from the environment, freed with the instance
    platform::plugin_os::SharedView view;
    bool connected = false;
    uint32_t retry_countdown = 0;
    uint32_t last_command = 0;
};

// The entry point's work: a new instance, or null when memory cannot be had.
vst::AEffect* create_voice_plugin();

// The block routine (processReplacing with accumulate false, process with true).
void process_voice_block(VoiceFxPlugin& plugin, float** inputs, float** outputs, int32_t frames, bool accumulate);

// The host's view of the record: the functions it calls.
intptr_t voice_dispatcher(vst::AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// The limits the plug-in puts on what it reads, whatever the block holds.
BlockSettings read_block_settings(const ShmHeader* shm);
// The smallest view the plug-in accepts: the header and the whole pool.
inline constexpr uint64_t kMinViewBytes = kShmSize;

} // namespace zz::voicefx

extern "C" ZZ_PLUGIN_EXPORT zz::voicefx::vst::AEffect* VSTPluginMain(zz::voicefx::vst::HostCallback host);
