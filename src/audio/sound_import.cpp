// Importing sounds: the file dialog, the board's limits, the decode in the helper,
// the copy into the sound folder.
#include "audio/soundboard.hpp"

#include "core/text.hpp"
#include "platform/dialogs.hpp"
#include "platform/file_read.hpp"

#include <algorithm>

namespace zz::audio {
namespace fs = std::filesystem;
namespace {

// Upper bound on the ids tried for one file. Each try that meets an existing copy asks
// make_sound_id() for another; after the last one the file is noted as not copied.
constexpr int kIdAttempts = 8;

// The last component of the chosen (Windows) path, as text.
std::string last_component(std::string_view windows_path) {
    // Both separators count, so "C:\snd/a_b.wav" gives "a_b.wav"; text without a separator is
    // taken whole. The result is sanitised because it goes into notes and into the stored name.
    const auto cut = windows_path.find_last_of("\\/");
    return text::sanitize_utf8(cut == std::string_view::npos ? windows_path : windows_path.substr(cut + 1));
}

// The extension of a file name in ASCII lower case; empty when there is none.
std::string lower_extension(std::string_view name) {
    const auto dot = name.find_last_of('.');
    // A dot in first place starts a name, not an extension: ".wav" gives an empty result, while
    // "a.b.WAV" gives "wav". stem_of() splits by the same rule, so the two must change together.
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::ascii_lower(name.substr(dot + 1));
}

std::string stem_of(std::string_view name) {
    const auto dot = name.find_last_of('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

bool accepted(std::string_view ext) {
    // The match is exact, so callers pass the text from lower_extension().
    return std::ranges::find(kSoundExtensions, ext) != kSoundExtensions.end();
}

// Builds the dialog's pattern list from the same table accepted() checks: the entries wav and mp3
// would give "*.wav;*.mp3".
std::string filter_patterns() {
    std::string out;
    for (auto ext : kSoundExtensions)
        out += (out.empty() ? "*." : ";*.") + std::string(ext);
    return out;
}

} // namespace

std::optional<AddSoundsResult> Soundboard::add_files() {
    auto chosen = platform::pick_open_files("Sounds für das Soundboard auswählen", "Audio", filter_patterns());
    // A failed dialog, no selection and an empty list all end as nullopt, and the board is not
    // touched.
    if (!chosen || !*chosen || (*chosen)->empty()) return std::nullopt;
    return import_files(**chosen);
}

AddSoundsResult Soundboard::import_files(const std::vector<fs::path>& chosen) {
    // One import at a time: the checks for room and the additions they allow lie in separate board
    // locks, so two imports side by side could both pass on the same free place.
    std::lock_guard add_lock(add_mutex_);
    AddSoundsResult result;
    std::optional<std::string> save_error;

    // What each file is before the board is looked at: its name, its extension, its
    // size; only the files that pass are decoded, all in one helper run.
    struct Candidate {
        std::string fname;
        std::string ext;
        fs::path local;
        bool size_ok = false;
        std::optional<Result<DecodedSound>> decoded;
    };
    std::vector<Candidate> files;
    std::vector<fs::path> to_decode;
    std::vector<std::size_t> decode_index;
    for (const auto& path : chosen) {
        Candidate c;
        const std::string windows = text::path_utf8(path);
        c.fname = last_component(windows);
        c.ext = lower_extension(c.fname);
        c.local = platform::local_path(windows);
        std::error_code ec;
        const auto size = fs::file_size(c.local, ec);
        c.size_ok = !ec && size <= kMaxFileBytes;
        if (accepted(c.ext) && c.size_ok) {
            // Maps a decoder position back to files. With a.wav, b.txt and c.wav chosen and small
            // enough, it holds 0 and 2, so decoder result 1 lands in files[2]. size() is read
            // before the push below, hence it is this candidate's own index.
            decode_index.push_back(files.size());
            to_decode.push_back(c.local);
        }
        files.push_back(std::move(c));
    }
    options_.decode(to_decode, [&](std::size_t i, Result<DecodedSound> r) {
        files[decode_index[i]].decoded = std::move(r);
        return true;
    });

    for (auto& c : files) {
        {
            std::lock_guard lock(board_mutex_);
            // Checked anew for each file, as earlier files of this run have grown the board. Once
            // it is full, one note is written and the remaining files are passed over.
            if (board_.sounds.size() >= kMaxSounds) {
                result.notes.push_back(c.fname + ": höchstens " + std::to_string(kMaxSounds) + " Sounds möglich");
                break;
            }
        }
        if (!accepted(c.ext)) {
            result.notes.push_back(c.fname + ": Format nicht unterstützt");
            continue;
        }
        if (!c.size_ok) {
            result.notes.push_back(c.fname + ": Datei zu groß oder nicht lesbar");
            continue;
        }
        // A candidate the decoder gave no result for gets an error here, so the dereferences below
        // find a value.
        if (!c.decoded) c.decoded = fail(std::string("Datei beschädigt: kein Ergebnis des Decoders"));
        if (!*c.decoded) {
            result.notes.push_back(c.fname + ": " + c.decoded->error());
            continue;
        }
        DecodedSound& sound = **c.decoded;
        // The used count includes the sounds this run has already added, because each one enters
        // decoded_ and board_ before the next file is looked at.
        if (sound.samples.size() + sound_pool_used_samples() > voicefx::kPoolSamples) {
            result.notes.push_back(c.fname + ": Kein Platz mehr, entferne zuerst andere Sounds");
            continue;
        }
        if (sound.truncated)
            result.notes.push_back(c.fname + ": nach " + std::to_string(kMaxSoundSeconds) + " Sekunden abgeschnitten");
        // The copy is made exclusively: an id whose file is there already (the clock
        // went back) is never reused, so no earlier sound is overwritten.
        const fs::path dir = soundboard_dir();
        std::string id, file;
        std::error_code copy_error;
        bool copied = false;
        for (int attempt = 0; attempt < kIdAttempts && !copied; ++attempt) {
            id = make_sound_id();
            file = id + "." + c.ext;
            copy_error.clear();
            copied = fs::copy_file(c.local, dir / file, fs::copy_options::none, copy_error);
            // Only an existing target is worth another id. After any other error the loop ends and
            // copy_error keeps the reason for the note.
            if (!copied && copy_error != std::errc::file_exists) break;
        }
        if (!copied) {
            result.notes.push_back(c.fname + ": konnte nicht kopiert werden (" +
                                   text::sanitize_utf8(copy_error.message()) + ")");
            continue;
        }
        std::string name = stem_of(c.fname);
        std::ranges::replace(name, '_', ' ');
        name = first_chars(name, kMaxNameChars);
        {
            // The samples go in before the board entry, so whoever finds the new sound on the
            // board also finds its samples.
            std::lock_guard lock(decoded_mutex_);
            decoded_[id] = std::make_shared<const std::vector<float>>(std::move(sound.samples));
        }
        {
            std::lock_guard lock(board_mutex_);
            board_.sounds.push_back(SoundEntry{id, name, file, 1.0f, std::nullopt});
            if (auto saved = save_soundboard_state(board_); !saved) save_error = saved.error();
        }
        ++result.added;
    }
    // One packing serves the whole run. handle() does not create the shared block; without one,
    // play_sound() packs when it first gets a block.
    if (result.added > 0)
        if (auto h = voice_->handle()) {
            std::lock_guard lock(play_mutex_);
            pack_locked(h);
        }
    result.status = build_soundboard_status(save_error);
    return result;
}

} // namespace zz::audio
