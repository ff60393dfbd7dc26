/*
 * Opens the named block shared with the voice plug-in and decides whether it may be used. Size and
 * owner are checked before the header is read or reset.
 */
#include "audio/voice_fx_shm.hpp"

#include "platform/security.hpp"

namespace zz::audio {

Result<void> check_existing_block(const platform::SharedMemoryBlock& block) {
    if (block.view_size < voicefx::kShmSize)
        return std::unexpected("Gemeinsamer Speicher des Stimm-Plugins ist zu klein (" +
                               std::to_string(block.view_size) + " Bytes) und wird nicht benutzt.");
    // The owner matters only for a block that was there before; one just created skips this test.
    if (block.already_existed && block.owner_sid != platform::kSidAdministrators &&
        block.owner_sid != platform::kSidLocalSystem)
        return std::unexpected("Gemeinsamer Speicher des Stimm-Plugins gehört einem fremden Konto (" +
                               (block.owner_sid.empty() ? std::string("unbekannt") : block.owner_sid) +
                               ") und wird nicht benutzt.");
    return {};
}

Result<std::shared_ptr<VoiceFxShmHandle>> open_voice_fx_block(std::string_view name) {
    auto block = platform::create_shared_memory(name, voicefx::kShmSize, kVoiceFxShmSddl);
    if (!block) return std::unexpected(block.error());
    // The handle owns the block from here on, so a refused block is closed when the handle goes.
    auto handle = std::make_shared<VoiceFxShmHandle>(*block);
    if (auto ok = check_existing_block(*block); !ok) return std::unexpected(ok.error());
    // A current header is left as it is, so values already in the block survive another opening.
    if (!voicefx::header_is_current(handle->header())) voicefx::reset_header(handle->header());
    return handle;
}

std::uint32_t queue_board_command(const VoiceFxShmHandle& handle, std::uint32_t kind, std::uint32_t slot,
                                  float volume) {
    return voicefx::queue_board_command(handle.header(), kind, slot, volume);
}

} // namespace zz::audio
