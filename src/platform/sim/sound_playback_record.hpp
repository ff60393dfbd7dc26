#pragma once
// What the simulated default output device was asked to play, for the tests.
#include <cstdint>
#include <vector>

namespace zz::sim {

struct SoundPlaybackRecord {
    std::vector<std::uint8_t> last_image; // the image of the last accepted play
    bool playing = false;                 // a play was accepted and not stopped since
    unsigned plays = 0;                   // accepted plays
    unsigned stops = 0;
};

SoundPlaybackRecord sound_playback_record();
void reset_sound_playback_record();

} // namespace zz::sim
