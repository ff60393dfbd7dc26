#pragma once
// The local default output device through PlaySoundW: a WAV image in memory played
// asynchronously, and stopping whatever plays.
#include <cstdint>
#include <vector>

namespace zz::platform {

// PlaySoundW with SND_MEMORY | SND_NODEFAULT | SND_ASYNC. The image must stay alive
// until the sound is stopped or replaced; false when PlaySoundW refused it.
bool play_wav_image_async(const std::vector<std::uint8_t>& image);
// PlaySoundW with no sound, no module, no flags.
void stop_sound_playback();

} // namespace zz::platform
