/*
 * Plays no sound: starting and stopping only update one record under a mutex, which tests copy out
 * or reset.
 */
#include "platform/sound_playback.hpp"

#include "platform/sim/machine.hpp"
#include "platform/sim/sound_playback_record.hpp"

#include <mutex>

namespace zz::platform {
namespace {
std::mutex g_mutex;
sim::SoundPlaybackRecord g_record;
} // namespace

bool play_wav_image_async(const std::vector<std::uint8_t>& image) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) { fault = sim::take_fault(m, "PlaySoundW"); });
    // A faulted play returns before the record is touched, so last_image and plays still describe
    // the last accepted one.
    if (fault) return false;
    std::lock_guard lock(g_mutex);
    g_record.last_image = image;
    g_record.playing = true;
    ++g_record.plays;
    return true;
}

void stop_sound_playback() {
    std::lock_guard lock(g_mutex);
    g_record.playing = false;
    // Counts even when nothing was playing, so stops can exceed plays.
    ++g_record.stops;
}

} // namespace zz::platform

namespace zz::sim {

SoundPlaybackRecord sound_playback_record() {
    std::lock_guard lock(zz::platform::g_mutex);
    return zz::platform::g_record;
}

void reset_sound_playback_record() {
    std::lock_guard lock(zz::platform::g_mutex);
    zz::platform::g_record = {};
}

} // namespace zz::sim
