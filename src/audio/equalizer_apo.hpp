#pragma once
// Equalizer APO, the outside audio processing object that hosts the voice plug-in on
// a microphone and the sound studio's equaliser: finding it, installing it silently
// from a verified download, and restarting Windows Audio after effect changes.
#include "core/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zz::audio {

bool equalizer_apo_installed();
std::optional<std::filesystem::path> equalizer_apo_config_dir();

// Where the installer comes from: HTTPS only, with its expected SHA-256 (64 lower-case
// hexadecimal digits) configured beside the address.
struct EqualizerApoSource {
    std::string url;
    std::string sha256;
};
EqualizerApoSource equalizer_apo_source();

struct InstallTiming {
    std::chrono::milliseconds poll{500};
    int polls = 90;
    std::chrono::milliseconds final_wait{30'000};
};
Result<void> install_equalizer_apo(const EqualizerApoSource& source = equalizer_apo_source(),
                                   const InstallTiming& timing = {});

Result<void> restart_audio_service();

// Every writer of Equalizer APO's config.txt in this program holds this lock for its
// read-change-write.
std::mutex& equalizer_apo_config_lock();

} // namespace zz::audio
