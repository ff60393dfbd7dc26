#pragma once
// Two settings beside the output device's effects: Windows' lowering of other sounds
// during calls (ducking) and the priority of the Windows audio engine process.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zz::audio {

inline constexpr const char* kDuckingKey = "Software\\Microsoft\\Multimedia\\Audio";
inline constexpr const char* kDuckingValue = "UserDuckingPreference";
inline constexpr std::uint32_t kHighPriorityClass = 0x80;
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;

// "UserDuckingPreference" = 3 in the user's Multimedia\Audio key (opened, not created).
Result<void> disable_audio_ducking();
// The DWORD as it is, if the key and a DWORD value are there.
std::optional<std::uint32_t> ducking_preference();

// The Windows audio engine: the first "audiodg.exe" whose image is the one in the
// System32 folder; a process of that name anywhere else is not it.
std::optional<std::uint32_t> find_audiodg_pid();
// Its priority class; nothing when it does not run or cannot be read.
std::optional<std::uint32_t> audiodg_priority_class();
// HIGH priority and no execution-speed throttling; its process id.
Result<std::uint32_t> boost_audiodg_priority();
// The English twin of the boost's error text.
std::string audiodg_boost_error_en(std::string_view error);
// Puts the audio engine's priority class back (best effort).
void set_audiodg_priority_class(std::uint32_t priority_class);

} // namespace zz::audio
