/*
 * Plays a WAV image from memory in the background; the caller keeps the bytes alive until playback
 * ends or is stopped.
 */
#include "platform/sound_playback.hpp"

#include "platform/win32/util.hpp"

#include <mmsystem.h>

namespace zz::platform {

bool play_wav_image_async(const std::vector<std::uint8_t>& image) {
    return PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), nullptr, SND_MEMORY | SND_NODEFAULT | SND_ASYNC) !=
           FALSE;
}

void stop_sound_playback() {
    PlaySoundW(nullptr, nullptr, 0);
}

} // namespace zz::platform
