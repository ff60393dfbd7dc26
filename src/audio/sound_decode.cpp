/*
 * Turns an audio file into the soundboard's samples by one of two routes. WAV files tagged as
 * MS-ADPCM or IMA-ADPCM are read whole and decoded block by block here; other files stream in
 * buffers from the platform reader. Both routes end in a MonoCollector, which mixes to mono, cuts
 * the length and answers false to stop its source early. decode_audio_to_pcm then resamples what
 * was collected and limits the peak, so the cut happens at the source rate, before resampling.
 */
#include "audio/sound_decode.hpp"

#include "core/text.hpp"
#include "platform/whole_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace zz::audio {
namespace {

constexpr std::uint16_t kWaveMsAdpcm = 0x0002;
constexpr std::uint16_t kWaveImaAdpcm = 0x0011;

// Little-endian read without a bounds check: the caller must know that at + 1 lies inside b. The
// bytes go through uint8_t first because a signed char such as 0xFF would otherwise fill the high
// byte with ones.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::int16_t i16_at(std::string_view b, std::size_t at) {
    return static_cast<std::int16_t>(u16_at(b, at));
}
// The upper half is widened before the shift, so its top bit lands in an unsigned value and not in
// the sign of an int.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}
std::int16_t clamp16(int v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// extra is a view into the file's bytes, so the buffer given to parse_wav must outlive this
// struct.
struct WavFormat {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t block_align = 0;
    std::string_view extra; // after cbSize
    std::optional<std::uint32_t> frames; // the fact chunk's length: the last block is padded
};

// The fmt and data chunks of a RIFF WAVE image; a data chunk that runs past the end
// of the file is cut to what is there.
bool parse_wav(std::string_view b, WavFormat& fmt, std::string_view& data) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return false;
    bool have_fmt = false, have_data = false;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const auto id = b.substr(at, 4);
        // Held in 64 bits so that adding the pad byte to a claimed size of 0xFFFFFFFF below can't
        // wrap to 0.
        const std::uint64_t size = u32_at(b, at + 4);
        const std::size_t body = at + 8;
        const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - body));
        if (id == "fmt ") {
            if (avail < 16) return false;
            fmt.tag = u16_at(b, body);
            fmt.channels = u16_at(b, body + 2);
            fmt.rate = u32_at(b, body + 4);
            fmt.block_align = u16_at(b, body + 12);
            if (avail >= 18) {
                const std::size_t cb = u16_at(b, body + 16);
                // The stated length of the extra bytes is cut to what the chunk really holds after
                // its first 18 bytes.
                fmt.extra = b.substr(body + 18, std::min(cb, avail - 18));
            }
            have_fmt = true;
        } else if (id == "fact" && avail >= 4) {
            fmt.frames = u32_at(b, body);
        } else if (id == "data") {
            data = b.substr(body, avail);
            have_data = true;
        }
        // Chunks are padded to even length: a size of 5 moves on by 6. An oversized chunk moves to
        // the end of the file, which keeps at within b and ends the loop.
        at = body + static_cast<std::size_t>(std::min<std::uint64_t>(size + (size & 1), b.size() - body));
    }
    return have_fmt && have_data;
}

// Gathers decoded 16-bit values in frame order, one block at a time, and passes them to the
// collector as floats. Values past the length stated in the fact chunk are dropped, which removes
// the last block's padding.
class Interleaver {
  public:
    // The fact chunk counts frames, so 1000 stereo frames allow 2000 values. A missing or zero
    // count means no limit.
    Interleaver(MonoCollector& out, const WavFormat& fmt)
        : out_(out), rate_(fmt.rate), channels_(fmt.channels),
          max_values_(fmt.frames && *fmt.frames ? std::uint64_t(*fmt.frames) * fmt.channels : UINT64_MAX) {}
    void push(std::int16_t v) {
        if (values_ >= max_values_) return;
        ++values_;
        buf_.push_back(static_cast<float>(v) / 32768.0f);
    }
    // Hands the block on; false once the collector has enough or the stated length is reached.
    bool flush() {
        // The buffer only points into buf_, so the collector has to be done with it before the
        // clear below.
        platform::AudioBuffer b{buf_.data(), buf_.size(), rate_, channels_};
        const bool more = buf_.empty() || out_.add(b);
        buf_.clear();
        return more && values_ < max_values_;
    }

  private:
    MonoCollector& out_;
    std::uint32_t rate_;
    std::uint32_t channels_;
    std::uint64_t max_values_;
    std::uint64_t values_ = 0;
    std::vector<float> buf_;
};

// Step factors in 1/256, indexed by the unsigned nibble: 230 shrinks the step to about 0.9 of its
// size, 768 triples it.
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

// Each block stands alone: a header of 7 bytes per channel (predictor number, step, two starting
// samples), then one nibble per sample. The header is grouped by field, so in stereo both
// predictor bytes come first, then both steps, and so on.
Result<void> decode_ms_adpcm(const WavFormat& fmt, std::string_view data, MonoCollector& out) {
    const unsigned ch = fmt.channels;
    if (fmt.extra.size() < 4) return fail(std::string("MS-ADPCM ohne Koeffizienten"));
    const unsigned num_coef = u16_at(fmt.extra, 2);
    // The coefficient pairs start at byte 4 and take 4 bytes each, so 7 pairs need 32 bytes.
    if (num_coef == 0 || fmt.extra.size() < 4 + num_coef * 4u) return fail(std::string("MS-ADPCM ohne Koeffizienten"));
    std::vector<std::pair<int, int>> coef(num_coef);
    for (unsigned i = 0; i < num_coef; ++i)
        coef[i] = {i16_at(fmt.extra, 4 + i * 4), i16_at(fmt.extra, 6 + i * 4)};
    const std::size_t header = 7u * ch;
    // Also rules out a block size of 0, with which the loop below would never advance.
    if (fmt.block_align <= header) return fail(std::string("ungültige MS-ADPCM-Blockgröße"));
    Interleaver il(out, fmt);
    for (std::size_t at = 0; at + header <= data.size(); at += fmt.block_align) {
        const auto block = data.substr(at, std::min<std::size_t>(fmt.block_align, data.size() - at));
        std::vector<int> c1(ch), c2(ch), delta(ch), s1(ch), s2(ch);
        for (unsigned c = 0; c < ch; ++c) {
            const unsigned p = static_cast<std::uint8_t>(block[c]);
            // A bad block after good ones ends the sound there and keeps what was decoded; it is
            // an error only when the collector is still empty. Nothing of this block has been
            // pushed yet.
            if (p >= num_coef) return out.any() ? Result<void>{} : fail("ungültiger MS-ADPCM-Prädiktor " + std::to_string(p));
            c1[c] = coef[p].first;
            c2[c] = coef[p].second;
            delta[c] = i16_at(block, ch + 2 * c);
            s1[c] = i16_at(block, 3 * ch + 2 * c);
            s2[c] = i16_at(block, 5 * ch + 2 * c);
        }
        // s2 is the older of the two starting samples, so it is played before s1.
        for (unsigned c = 0; c < ch; ++c)
            il.push(static_cast<std::int16_t>(s2[c]));
        for (unsigned c = 0; c < ch; ++c)
            il.push(static_cast<std::int16_t>(s1[c]));
        // The channel changes with each nibble, not each byte: in stereo the high nibble belongs
        // to channel 0 and the low one to channel 1, in mono both to the same channel.
        unsigned c = 0;
        for (std::size_t i = header; i < block.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(block[i]);
            for (int nib : {byte >> 4, byte & 0x0F}) {
                const int signed_nib = nib >= 8 ? nib - 16 : nib;
                // The coefficients are in 1/256 too. With s1 = 1000, s2 = 500 and coefficients 512
                // and -256 the prediction is 384000 / 256 = 1500; nibble 9 counts as -7, so a step
                // of 16 gives 1500 - 112 = 1388.
                const int predicted = (s1[c] * c1[c] + s2[c] * c2[c]) >> 8;
                const int sample = clamp16(predicted + signed_nib * delta[c]);
                s2[c] = s1[c];
                s1[c] = sample;
                // The floor of 16 keeps the step from shrinking to nothing: 230 * 16 / 256 is 14
                // and goes back to 16.
                delta[c] = std::max((kMsAdaptation[nib] * delta[c]) >> 8, 16);
                il.push(static_cast<std::int16_t>(sample));
                c = (c + 1) % ch;
            }
        }
        if (!il.flush()) break;
    }
    return {};
}

// How far a nibble moves the step index: small differences lower it by 1, large ones raise it by
// up to 8. Bit 3 is only the sign, so the second half repeats the first.
constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Each block begins with 4 bytes per channel: the first sample, the step index and a byte that
// isn't used. Every later sample is the previous one plus or minus a difference scaled by the
// current step.
Result<void> decode_ima_adpcm(const WavFormat& fmt, std::string_view data, MonoCollector& out) {
    const unsigned ch = fmt.channels;
    const std::size_t header = 4u * ch;
    // The size comparison comes first so that the subtraction can't wrap. read_adpcm_wav has
    // already turned away 0 channels, which would make the modulo divide by zero.
    if (fmt.block_align <= header || (fmt.block_align - header) % (4u * ch) != 0)
        return fail(std::string("ungültige IMA-ADPCM-Blockgröße"));
    Interleaver il(out, fmt);
    for (std::size_t at = 0; at + header <= data.size(); at += fmt.block_align) {
        const auto block = data.substr(at, std::min<std::size_t>(fmt.block_align, data.size() - at));
        std::vector<int> pred(ch), index(ch);
        for (unsigned c = 0; c < ch; ++c) {
            pred[c] = i16_at(block, 4 * c);
            index[c] = static_cast<std::uint8_t>(block[4 * c + 2]);
            // An index above 88 would read past kImaStep. Samples already pushed for this block
            // are never flushed, so a kept sound ends with the block before.
            if (index[c] > 88) return out.any() ? Result<void>{} : fail("ungültiger IMA-ADPCM-Schrittindex " + std::to_string(index[c]));
            il.push(static_cast<std::int16_t>(pred[c]));
        }
        // Groups of 4 bytes (8 samples) per channel, the channels one after the other.
        const std::size_t groups = (block.size() - header) / (4u * ch);
        // Holds 8 frames in interleaved order, because the file stores 8 samples of one channel
        // before the next channel's. Each pass fills every slot, so it needs no clearing.
        std::vector<std::int16_t> group(8u * ch);
        for (std::size_t g = 0; g < groups; ++g) {
            for (unsigned c = 0; c < ch; ++c) {
                for (unsigned k = 0; k < 4; ++k) {
                    const auto byte = static_cast<std::uint8_t>(block[header + (g * ch + c) * 4 + k]);
                    for (unsigned half = 0; half < 2; ++half) {
                        // The low nibble is the earlier sample, the reverse of MS-ADPCM.
                        const int n = half == 0 ? byte & 0x0F : byte >> 4;
                        const int step = kImaStep[index[c]];
                        // With step 16 and nibble 5 the difference is 2 + 16 + 4 = 22. The index
                        // then rises by 4, from 8 to 12, and the next step is 23.
                        int diff = step >> 3;
                        if (n & 4) diff += step;
                        if (n & 2) diff += step >> 1;
                        if (n & 1) diff += step >> 2;
                        pred[c] = clamp16(n & 8 ? pred[c] - diff : pred[c] + diff);
                        index[c] = std::clamp(index[c] + kImaIndex[n], 0, 88);
                        group[(k * 2 + half) * ch + c] = static_cast<std::int16_t>(pred[c]);
                    }
                }
            }
            for (auto v : group)
                il.push(v);
        }
        if (!il.flush()) break;
    }
    return {};
}

// The extension without its dot, so "Song.MP3" gives "mp3". One with a non-ASCII character gives
// an empty string.
std::string ascii_lower_extension(const std::filesystem::path& file) {
    const auto ext = file.extension().u8string();
    std::string out;
    for (std::size_t i = ext.empty() ? 0 : 1; i < ext.size(); ++i) {
        const auto c = static_cast<unsigned char>(ext[i]);
        if (c >= 0x80) return {};
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

} // namespace

bool MonoCollector::add(const platform::AudioBuffer& b) {
    if (truncated_) return false;
    if (b.rate) rate_ = b.rate;
    // A channel count of 0 is taken as mono, which keeps the divisions below valid.
    const std::size_t channels = b.channels ? b.channels : 1;
    // The cut in frames at the source rate, 1,440,000 at 48,000 Hz. It is worked out on each call
    // because a buffer may bring a new rate.
    const float limit_f = static_cast<float>(rate_) * static_cast<float>(kMaxSoundSeconds);
    const std::size_t limit =
        static_cast<std::size_t>(std::min<double>(std::floor(limit_f), double(kMaxSoundSeconds * kMaxClaimedRate)));
    // Never more than one frame past the cut is kept, whatever a buffer holds.
    const std::size_t frames = (b.count + channels - 1) / channels;
    // The one extra frame proves that the sound goes on past the cut, so a sound of exactly the
    // full length isn't marked truncated. The comparison guards against wrapping when a lower rate
    // has moved the limit below what is already held.
    const std::size_t room = limit + 1 > mono_.size() ? limit + 1 - mono_.size() : 0;
    const std::size_t take = std::min(frames, room);
    const float div = static_cast<float>(channels);
    for (std::size_t f = 0; f < take; ++f) {
        float sum = 0.0f;
        // An incomplete last frame is still divided by the full channel count, as if its absent
        // channels were silent.
        const std::size_t end = std::min(b.count, (f + 1) * channels);
        for (std::size_t i = f * channels; i < end; ++i)
            sum += b.samples[i];
        mono_.push_back(sum / div);
    }
    if (mono_.size() > limit) {
        mono_.resize(limit);
        truncated_ = true;
        return false;
    }
    return true;
}

std::vector<float> resample_linear(const std::vector<float>& in, std::uint32_t rate) {
    if (rate == kBoardRate || rate == 0 || in.empty()) return in;
    // Source samples per output sample. At 24,000 Hz it is 0.5, so output 3 sits at 1.5, halfway
    // between inputs 1 and 2. Positions after the last input repeat that sample.
    const double step = static_cast<double>(rate) / static_cast<double>(kBoardRate);
    const std::size_t n = in.size();
    const auto out_n = static_cast<std::size_t>(std::floor(static_cast<double>(n) / step));
    std::vector<float> out(out_n);
    for (std::size_t j = 0; j < out_n; ++j) {
        const double p = static_cast<double>(j) * step;
        const auto i = static_cast<std::size_t>(p);
        const float a = in[std::min(i, n - 1)];
        const float b = in[std::min(i + 1, n - 1)];
        const auto f = static_cast<float>(p - static_cast<double>(i));
        out[j] = a + (b - a) * f;
    }
    return out;
}

void limit_peak(std::vector<float>& samples) {
    float peak = 0.0f;
    for (auto& s : samples) {
        // Replaced before the peak is taken, since one infinite sample would scale all the others
        // to zero.
        if (!std::isfinite(s)) s = 0.0f;
        peak = std::max(peak, std::fabs(s));
    }
    if (peak > 0.98f) {
        // In double precision, so the loudest sample lands on 0.98 and never a step above.
        const double scale = 0.98 / static_cast<double>(peak);
        for (auto& s : samples)
            s = static_cast<float>(static_cast<double>(s) * scale);
    }
}

// No value means the system decoder should try the file; a value is this decoder's final answer,
// success or error. Success can still leave the collector empty.
std::optional<Result<void>> read_adpcm_wav(std::string_view bytes, MonoCollector& out) {
    WavFormat fmt;
    std::string_view data;
    if (!parse_wav(bytes, fmt, data)) return std::nullopt;
    if (fmt.tag != kWaveMsAdpcm && fmt.tag != kWaveImaAdpcm) return std::nullopt;
    if (fmt.channels == 0 || fmt.channels > 8) return Result<void>(fail(std::string("ungültige Kanalzahl")));
    out.set_stated_rate(fmt.rate);
    return fmt.tag == kWaveMsAdpcm ? decode_ms_adpcm(fmt, data, out) : decode_ima_adpcm(fmt, data, out);
}

// Tries the ADPCM reader first and the system decoder when that one declines. Both fill mono, and
// the steps after that are shared.
Result<DecodedSound> decode_audio_to_pcm(const std::filesystem::path& file) {
    const std::string ext = ascii_lower_extension(file);
    std::optional<MonoCollector> mono;
    // A WAV's format tag sits in its first bytes; ADPCM data is read here.
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // The system reader is called here just for its error text; the callback refuses the
            // first buffer, so nothing is decoded for long.
            auto probe = platform::read_audio_file(file, ext, [](const platform::AudioBuffer&) { return false; });
            return fail("Datei nicht lesbar: " + (probe ? std::string("unbekannter Fehler") : probe.error().text));
        }
        char head[12] = {};
        in.read(head, sizeof head);
        if (in.gcount() == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
            in.close();
            auto bytes = files::read_file(file);
            if (!bytes) return fail("Datei nicht lesbar: " + bytes.error());
            MonoCollector adpcm(0);
            if (auto r = read_adpcm_wav(*bytes, adpcm)) {
                if (!*r) return fail("Datei beschädigt: " + r->error());
                mono.emplace(std::move(adpcm));
            }
        }
    }
    if (!mono) {
        std::optional<MonoCollector> collect;
        auto read = platform::read_audio_file(file, ext, [&](const platform::AudioBuffer& b) {
            if (!collect) collect.emplace(0);
            return collect->add(b);
        });
        if (!read) {
            const auto& e = read.error();
            switch (e.fault) {
            case platform::AudioReadFault::unreadable: return fail("Datei nicht lesbar: " + e.text);
            case platform::AudioReadFault::unsupported_format: return fail(std::string("Kein unterstütztes Audioformat"));
            case platform::AudioReadFault::no_track: return fail(std::string("Keine Tonspur gefunden"));
            case platform::AudioReadFault::unsupported_codec:
                return fail(std::string("Dieser Audio-Codec wird nicht unterstützt"));
            case platform::AudioReadFault::corrupt: return fail("Datei beschädigt: " + e.text);
            }
        }
        // When no buffer arrived, an empty collector is made from the reader's result, and the
        // check for samples below reports the file as having no sound.
        if (!collect) collect.emplace(*read);
        mono.emplace(std::move(*collect));
    }
    if (!mono->any()) return fail(std::string("Die Datei enthält keinen Ton"));
    DecodedSound sound;
    sound.truncated = mono->truncated();
    sound.samples = resample_linear(mono->mono(), mono->rate());
    limit_peak(sound.samples);
    return sound;
}

} // namespace zz::audio
