#pragma once
// Audio files to soundboard sounds: at most 30 seconds of mono 32-bit float samples
// at 48,000 Hz, peaking at 0.98 at most. The container and codec work is the
// system decoder's (platform/audio_decode.hpp); WAV's ADPCM variants are decoded
// here, so they read the same on every system.
#include "core/result.hpp"
#include "platform/audio_decode.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

inline constexpr std::uint32_t kBoardRate = 48000;
inline constexpr std::uint32_t kMaxSoundSeconds = 30;
// Whatever rate a header claims, no sound grows past 30 s at this rate.
inline constexpr std::uint64_t kMaxClaimedRate = 384000;

struct DecodedSound {
    std::vector<float> samples;
    bool truncated = false;
};

// The whole decode: the system decoder (or the ADPCM reader), down-mix, 30-second
// cut, resampling and peak limit. The error is one of the six texts the import
// notes show.
Result<DecodedSound> decode_audio_to_pcm(const std::filesystem::path& file);

// The steps after the decoder, each on its own for the decoders and the tests.
class MonoCollector {
  public:
    explicit MonoCollector(std::uint32_t stated_rate) : rate_(stated_rate ? stated_rate : kBoardRate) {}
    // Down-mixes one buffer and applies the cut; false once the sound is long enough.
    bool add(const platform::AudioBuffer& buffer);
    std::uint32_t rate() const { return rate_; }
    bool truncated() const { return truncated_; }
    std::vector<float>& mono() { return mono_; }
    bool any() const { return !mono_.empty(); }
    void set_stated_rate(std::uint32_t rate) {
        if (rate && mono_.empty()) rate_ = rate;
    }

  private:
    std::vector<float> mono_;
    std::uint32_t rate_;
    bool truncated_ = false;
};
std::vector<float> resample_linear(const std::vector<float>& in, std::uint32_t rate);
// Non-finite samples become 0; a peak above 0.98 scales everything down to it.
void limit_peak(std::vector<float>& samples);

// A WAV file's ADPCM data (MS-ADPCM, IMA-ADPCM) fed to the collector; nothing when
// the file is not such a WAV. An error names what is broken.
std::optional<Result<void>> read_adpcm_wav(std::string_view bytes, MonoCollector& out);

} // namespace zz::audio
