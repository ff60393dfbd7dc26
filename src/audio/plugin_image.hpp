#pragma once
// The voice plug-in library this program carries, as built beside it.
#include <span>

namespace zz::audio {

std::span<const unsigned char> voice_plugin_image();

} // namespace zz::audio
