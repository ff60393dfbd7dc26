/*
 * Decodes a batch of files in a child process and hands the results back through a temporary work
 * folder. The parent writes the list of paths, starts the program in decode mode and polls for one
 * result file per index, in order. Its counter next is both the index awaited and the point where
 * a new helper takes over, so a file that ends or stalls the helper gets an error and the
 * following files go on in a fresh process. The folder is removed once the batch is over.
 */
#include "audio/sound_decode_helper.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/spawn.hpp"
#include "platform/whole_file.hpp"

#include <array>
#include <cstring>
#include <system_error>
#include <thread>

namespace zz::audio {
namespace fs = std::filesystem;
namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);

fs::path result_path(const fs::path& dir, std::size_t index, const char* ext) {
    return dir / (std::to_string(index) + ext);
}

// The samples go out as raw floats in memory order, so the writer and take_result must share the
// same float layout. Three samples make 1 + 12 = 13 bytes.
std::string encode_sound(const DecodedSound& s) {
    std::string out(1 + s.samples.size() * sizeof(float), '\0');
    out[0] = s.truncated ? 1 : 0;
    if (!s.samples.empty()) std::memcpy(out.data() + 1, s.samples.data(), s.samples.size() * sizeof(float));
    return out;
}

// The result of one file once the helper has written it.
std::optional<Result<DecodedSound>> take_result(const fs::path& dir, std::size_t index) {
    std::error_code ec;
    const auto pcm = result_path(dir, index, ".pcm");
    if (fs::exists(pcm, ec)) {
        auto bytes = files::read_file(pcm);
        // The test for empty comes before the subtraction, which would wrap at size 0. A single
        // byte is valid and means a sound without samples.
        if (!bytes || bytes->empty() || (bytes->size() - 1) % sizeof(float) != 0)
            return Result<DecodedSound>(fail(std::string("Datei beschädigt: unvollständiges Ergebnis des Decoders")));
        DecodedSound s;
        s.truncated = (*bytes)[0] != 0;
        s.samples.resize((bytes->size() - 1) / sizeof(float));
        // Copied rather than read in place, because the samples begin at offset 1, where a float
        // isn't aligned.
        if (!s.samples.empty()) std::memcpy(s.samples.data(), bytes->data() + 1, bytes->size() - 1);
        return Result<DecodedSound>(std::move(s));
    }
    const auto err = result_path(dir, index, ".err");
    if (fs::exists(err, ec)) {
        auto text = files::read_file(err);
        return Result<DecodedSound>(fail(text ? *text : std::string("Datei beschädigt: ") + text.error()));
    }
    // Neither file is there yet, so the caller asks again later. This relies on results appearing
    // whole under their final names; a half-written one would be reported as damaged.
    return std::nullopt;
}

// Eight random bytes become 16 hex digits in the folder's name, which keeps batches running at the
// same time apart.
Result<fs::path> make_work_dir() {
    std::array<std::byte, 8> r{};
    if (auto ok = platform::fill_random(r); !ok) return fail(ok.error());
    std::string name = "zz-decode-";
    for (auto b : r) {
        static constexpr char hex[] = "0123456789abcdef";
        name += hex[static_cast<unsigned>(b) >> 4];
        name += hex[static_cast<unsigned>(b) & 15];
    }
    auto base = platform::temp_directory();
    if (base.empty()) return fail(std::string("kein temporärer Ordner"));
    const auto dir = base / name;
    if (auto ok = platform::create_directory(dir); !ok) return fail(ok.error());
    return dir;
}

} // namespace

// Returns 2 when the arguments or the list can't be used, 3 when a result can't be written and 0
// at the end of the list. A file that fails to decode isn't a failure here: its text goes into the
// .err file and the loop goes on.
int run_decode_helper(const std::vector<std::string>& args) {
    platform::suppress_crash_dialogs();
    std::size_t at = 0;
    while (at < args.size() && args[at] != kDecodeModeArg)
        ++at;
    if (at + 2 >= args.size()) return 2;
    const fs::path dir = text::path_from_utf8(args[at + 1]);
    std::size_t first = 0;
    try {
        first = static_cast<std::size_t>(std::stoull(args[at + 2]));
    } catch (const std::exception&) {
        return 2;
    }
    auto list = files::read_file(dir / "files.txt");
    if (!list) return 2;
    std::vector<std::string> paths;
    // An entry's position in the list is its index, so empty lines are kept as entries; dropping
    // them would shift the result names after them.
    for (std::size_t pos = 0; pos < list->size();) {
        const auto end = list->find('\n', pos);
        paths.push_back(list->substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? list->size() : end + 1;
    }
    // Indices count from the start of the whole list, also in a restarted helper, so result names
    // still match the parent's next.
    for (std::size_t i = first; i < paths.size(); ++i) {
        auto decoded = decode_audio_to_pcm(text::path_from_utf8(paths[i]));
        const auto written = decoded ? files::write_file_atomic(result_path(dir, i, ".pcm"), encode_sound(*decoded))
                                     : files::write_file_atomic(result_path(dir, i, ".err"), decoded.error());
        if (!written) return 3;
    }
    return 0;
}

void decode_in_helper(const std::vector<fs::path>& files, const DecodeResultFn& on_result,
                      const HelperOptions& options) {
    if (files.empty()) return;
    std::size_t next = 0;
    bool stopped = false;
    // Moves next on before the callback's answer is known, so a file is never delivered twice,
    // even when the callback ends the batch.
    const auto deliver = [&](Result<DecodedSound> r) {
        if (!on_result(next++, std::move(r))) stopped = true;
    };
    // Gives each remaining file the same error, so that a failed start still yields one result per
    // file.
    const auto fail_rest = [&](const std::string& why) {
        while (next < files.size() && !stopped)
            deliver(fail("Datei nicht lesbar: " + why));
    };
    auto dir = make_work_dir();
    if (!dir) return fail_rest("Decoder-Hilfsprozess ohne Arbeitsordner (" + dir.error() + ")");
    std::string list;
    for (const auto& f : files)
        list += text::path_utf8(f) + "\n";
    if (auto ok = files::write_file_atomic(*dir / "files.txt", list); !ok) {
        std::error_code ec;
        fs::remove_all(*dir, ec);
        return fail_rest("Decoder-Hilfsprozess ohne Arbeitsordner (" + ok.error() + ")");
    }
    const fs::path program =
        options.program.empty() ? text::path_from_utf8(platform::current_executable_path()) : options.program;
    // One turn per helper. A turn delivers at least one result or leaves the loop, so a helper
    // that ends at once every time can't keep this going forever.
    while (next < files.size() && !stopped) {
        auto helper = platform::start_process_without_window(
            program, {std::string(kDecodeModeArg), text::path_utf8(*dir), std::to_string(next)});
        if (!helper) {
            fail_rest("Decoder-Hilfsprozess startet nicht (" + helper.error() + ")");
            break;
        }
        // The time limit runs from the helper's start or the last result, so the first file's
        // share includes starting the process.
        auto since = std::chrono::steady_clock::now();
        for (;;) {
            while (next < files.size() && !stopped) {
                auto r = take_result(*dir, next);
                if (!r) break;
                deliver(std::move(*r));
                since = std::chrono::steady_clock::now();
            }
            if (next >= files.size() || stopped) break;
            if (!platform::process_still_running(*helper)) {
                // Its last file may have been written just before it ended.
                if (auto r = take_result(*dir, next))
                    deliver(std::move(*r));
                else
                    deliver(fail(std::string("Datei beschädigt: der Decoder ist an dieser Datei abgestürzt")));
                break; // a fresh helper for the rest
            }
            if (std::chrono::steady_clock::now() - since > options.per_file) {
                platform::terminate_started_process(*helper);
                // Whole seconds, rounded down: the default of 20000 ms reads as 20 s.
                deliver(fail("Datei beschädigt: Decodieren dauerte länger als " +
                             std::to_string(options.per_file.count() / 1000) + " s"));
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        // The helper may still run when the callback ended the batch or the last result came just
        // before its exit. It is stopped before the folder goes, so that it doesn't keep writing
        // there.
        if (platform::process_still_running(*helper)) platform::terminate_started_process(*helper);
    }
    std::error_code ec;
    // With the error code overload a failed removal is ignored instead of thrown, since the
    // results are already delivered.
    fs::remove_all(*dir, ec);
}

// The options are moved into the returned function, which therefore doesn't depend on the caller's
// copy.
BatchDecoder helper_batch_decoder(HelperOptions options) {
    return [options = std::move(options)](const std::vector<fs::path>& files, const DecodeResultFn& on_result) {
        decode_in_helper(files, on_result, options);
    };
}

// Keeps the same order and stop rule as the helper, but without a time limit, and a crash in a
// decoder ends this process.
BatchDecoder in_process_batch_decoder() {
    return [](const std::vector<fs::path>& files, const DecodeResultFn& on_result) {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!on_result(i, decode_audio_to_pcm(files[i]))) return;
    };
}

} // namespace zz::audio
