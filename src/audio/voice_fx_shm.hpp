#pragma once
// The program's side of the voice plug-in's shared memory: creating or opening the
// named block, refusing a block that someone else put there, and the writes both the
// voice changer and the soundboard make into it.
#include "core/result.hpp"
#include "platform/shared_memory.hpp"
#include "voicefx_plugin/shm_layout.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zz::audio {

// Full access for LocalSystem and Administrators, read and write for LOCAL SERVICE
// (the audio engine runs as it), read for authenticated users; nothing for anyone
// else, NETWORK SERVICE included.
inline constexpr const char* kVoiceFxShmSddl = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;LS)(A;;GR;;;AU)";

class VoiceFxShmHandle {
  public:
    explicit VoiceFxShmHandle(platform::SharedMemoryBlock block) : block_(block) {}
    ~VoiceFxShmHandle() { platform::close_shared_memory(block_); }
    VoiceFxShmHandle(const VoiceFxShmHandle&) = delete;
    VoiceFxShmHandle& operator=(const VoiceFxShmHandle&) = delete;

    voicefx::ShmHeader* header() const { return static_cast<voicefx::ShmHeader*>(block_.view); }
    float* pool() const { return voicefx::sample_pool(header()); }

  private:
    platform::SharedMemoryBlock block_;
};

// An existing block of that name is used only when its owner is Administrators or
// LocalSystem and its view holds the whole layout.
Result<void> check_existing_block(const platform::SharedMemoryBlock& block);

// Creates or opens the block, checks it and resets a header of another layout.
Result<std::shared_ptr<VoiceFxShmHandle>> open_voice_fx_block(std::string_view name);

// The one way a soundboard command goes into the ring; its sequence number.
std::uint32_t queue_board_command(const VoiceFxShmHandle& handle, std::uint32_t kind, std::uint32_t slot,
                                  float volume);

} // namespace zz::audio
