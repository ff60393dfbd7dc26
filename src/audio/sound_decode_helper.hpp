#pragma once
// Untrusted audio files are decoded in a helper process: the program started in its
// hidden decode mode, one process per batch, with a time limit per file. A decoder
// that crashes or hangs on a hostile file ends only the helper; that file is
// reported as damaged and the helper starts again for the files after it.
#include "audio/sound_decode.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audio {

inline constexpr std::string_view kDecodeModeArg = "--decode-sounds";

// The decode mode's body. args: the program's arguments, kDecodeModeArg, the work
// folder, the index of the first file to do. The work folder holds "files.txt" (one
// UTF-8 path a line); each result goes to "<index>.pcm" (a truncation byte, then the
// samples) or "<index>.err" (the error text), each written whole before the next file.
int run_decode_helper(const std::vector<std::string>& args);

struct HelperOptions {
    std::filesystem::path program; // this program when empty
    std::chrono::milliseconds per_file{20000};
};

// Called once per file, in order, as soon as its result is there; false ends the
// batch (the files after it get no result).
using DecodeResultFn = std::function<bool(std::size_t index, Result<DecodedSound> result)>;

// Decodes the files through the helper; every file gets exactly one result unless
// the callback ends the batch.
void decode_in_helper(const std::vector<std::filesystem::path>& files, const DecodeResultFn& on_result,
                      const HelperOptions& options = {});

// How the soundboard decodes a batch: through the helper, or (tests, benchmarks) in
// this process.
using BatchDecoder = std::function<void(const std::vector<std::filesystem::path>&, const DecodeResultFn&)>;
BatchDecoder helper_batch_decoder(HelperOptions options = {});
BatchDecoder in_process_batch_decoder();

} // namespace zz::audio
