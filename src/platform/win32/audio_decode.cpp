/*
 * Decodes an audio file to interleaved float samples and hands them piece by piece to the caller's
 * sink, which ends the decoding by returning false. The first bytes choose the path: Ogg data goes
 * to stb_vorbis, everything else to a Media Foundation source reader. Both paths return a sample
 * rate on success and an AudioReadError with a fault kind otherwise. On the Media Foundation path
 * the session must outlive every COM pointer, so it is created first.
 */
#include "platform/audio_decode.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdio>
#include <cstring>
#include <vector>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

// Windows decodes through the Media Foundation source reader, asked for 32-bit
// float output; Ogg Vorbis, which Windows has no decoder for, goes through
// stb_vorbis.
namespace zz::platform {
namespace {

// Owns one COM reference and releases it on scope exit, so the early error returns below need no
// clean-up. Copying is deleted because two owners would release the same reference twice.
template <class T> struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
    }
    // Drops the held reference before the callee overwrites the pointer, otherwise reusing the
    // object would leak it.
    T** out() {
        reset();
        return &p;
    }
    T* operator->() const { return p; }
};

// Keeps the hexadecimal code even when the system has a text, giving "text (0x80070005)", or just
// "0x80070005" when the text is empty.
std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    const std::string text = os_error_text(static_cast<std::uint32_t>(hr));
    return text.empty() ? std::string(code) : text + " (" + code + ")";
}

AudioReadError error(AudioReadFault fault, std::string text = {}) {
    return AudioReadError{fault, std::move(text)};
}

// The first bytes of the file, or the system's error when it cannot be opened.
std::expected<std::string, std::string> file_head(const std::filesystem::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(GetLastError()));
    char buf[512];
    DWORD got = 0;
    const BOOL ok = ReadFile(h, buf, sizeof buf, &got, nullptr);
    // Must be read before CloseHandle, which may replace the thread's last error.
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) return std::unexpected(os_error_text(err));
    // A short file gives fewer than 512 bytes and an empty one an empty string, which is no error
    // here.
    return std::string(buf, got);
}

std::expected<std::uint32_t, AudioReadError> read_vorbis(const std::filesystem::path& file, std::string_view head,
                                                         const AudioSink& sink) {
    FILE* f = _wfopen(file.c_str(), L"rb");
    if (!f) return std::unexpected(error(AudioReadFault::unreadable, std::strerror(errno)));
    int err = 0;
    // The 1 gives f to the decoder, so stb_vorbis_close closes the file as well and no fclose may
    // follow.
    stb_vorbis* v = stb_vorbis_open_file(f, 1, &err, nullptr);
    if (!v) {
        // An Ogg file of another codec is a codec this build does not decode.
        if (head.find("OpusHead") != std::string_view::npos || head.find("Speex") != std::string_view::npos ||
            head.find("\x7F" "FLAC") != std::string_view::npos)
            return std::unexpected(error(AudioReadFault::unsupported_codec));
        return std::unexpected(error(AudioReadFault::corrupt, "stb_vorbis-Fehler " + std::to_string(err)));
    }
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    const auto rate = info.sample_rate;
    const int channels = info.channels > 0 ? info.channels : 1;
    std::vector<float> interleaved;
    for (;;) {
        int ch = 0;
        float** out = nullptr;
        const int frames = stb_vorbis_get_frame_float(v, &ch, &out);
        if (frames <= 0) break;
        if (ch <= 0) continue;
        interleaved.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(ch));
        // The decoder returns one array per channel while the sink expects interleaved samples: in
        // stereo, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < ch; ++c)
                interleaved[static_cast<std::size_t>(i) * ch + c] = out[c][i];
        // The count covers all channels, so 1024 stereo frames give 2048. The next round
        // overwrites the vector, so a sink must copy what it wants to keep.
        AudioBuffer b{interleaved.data(), interleaved.size(), rate, static_cast<std::uint32_t>(ch)};
        if (!sink(b)) break;
    }
    (void)channels;
    stb_vorbis_close(v);
    return rate;
}

// Media Foundation is loaded from System32 when first needed, never imported: an
// imported library would be looked up in the program's folder before the start-up
// restricts the search.
struct MfApi {
    HRESULT(WINAPI* startup)(ULONG, DWORD) = nullptr;
    HRESULT(WINAPI* shutdown)() = nullptr;
    HRESULT(WINAPI* create_media_type)(IMFMediaType**) = nullptr;
    HRESULT(WINAPI* create_reader)(LPCWSTR, IMFAttributes*, IMFSourceReader**) = nullptr;
    bool ok() const { return startup && shutdown && create_media_type && create_reader; }
};

// A module that failed to load leaves the pointer null, just like a missing export, so MfApi::ok()
// covers both cases.
template <class F> void bind(HMODULE m, const char* name, F& out) {
    out = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Resolved once, on first use, and the static's initialisation is thread-safe. The modules are
// never freed, which keeps the function pointers valid for the rest of the process.
const MfApi& mf_api() {
    static const MfApi api = [] {
        MfApi a;
        HMODULE plat = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        HMODULE rw = LoadLibraryExW(L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        bind(plat, "MFStartup", a.startup);
        bind(plat, "MFShutdown", a.shutdown);
        bind(plat, "MFCreateMediaType", a.create_media_type);
        bind(rw, "MFCreateSourceReaderFromURL", a.create_reader);
        return a;
    }();
    return api;
}

// Pairs each successful start with its shutdown on the same thread. Media Foundation goes down
// before COM, the reverse of the start order.
struct MfSession {
    bool com = false;
    bool mf = false;
    MfSession() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE, for a thread where COM is already initialised, counts as success and needs its
        // own CoUninitialize. A failed call must not be balanced, or it would undo someone else's
        // initialisation.
        com = SUCCEEDED(hr); // a thread already in another apartment keeps it
        mf = mf_api().ok() && SUCCEEDED(mf_api().startup(MF_VERSION, MFSTARTUP_LITE));
    }
    ~MfSession() {
        if (mf) mf_api().shutdown();
        if (com) CoUninitialize();
    }
};

// Leaves a value untouched when its attribute cannot be read, so the caller's earlier rate or
// channel count stays in force.
void read_format(IMFSourceReader* reader, std::uint32_t& rate, std::uint32_t& channels) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, type.out()))) return;
    UINT32 v = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &v))) rate = v;
    if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &v))) channels = v;
}

std::expected<std::uint32_t, AudioReadError> read_media_foundation(const std::filesystem::path& file,
                                                                   const AudioSink& sink) {
    // Declared before the COM pointers so that it is destroyed after them; they must be released
    // while Media Foundation is still running.
    MfSession session;
    if (!session.mf) return std::unexpected(error(AudioReadFault::unsupported_format));
    ComPtr<IMFSourceReader> reader;
    HRESULT hr = mf_api().create_reader(file.c_str(), nullptr, reader.out());
    if (FAILED(hr)) return std::unexpected(error(AudioReadFault::unsupported_format, hresult_text(hr)));
    // Everything is deselected first so that the reader does not process video or further audio
    // tracks. If selecting the first audio stream then fails, the file has no usable track.
    reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
    hr = reader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, TRUE);
    if (FAILED(hr)) return std::unexpected(error(AudioReadFault::no_track));
    // The rate the file itself declares, read before an output type is set; 0 when it is not
    // available. This is what the function returns, while each AudioBuffer carries the rate of the
    // decoded output.
    std::uint32_t stated = 0;
    {
        ComPtr<IMFMediaType> native;
        if (SUCCEEDED(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, native.out()))) {
            UINT32 v = 0;
            if (SUCCEEDED(native->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &v))) stated = v;
        }
    }
    {
        ComPtr<IMFMediaType> want;
        if (FAILED(mf_api().create_media_type(want.out())))
            return std::unexpected(error(AudioReadFault::unsupported_codec));
        // Only the major type and subtype are set. The reader finds a decoder that yields float
        // and fills in the rate and channel count, which read_format then fetches.
        want->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        want->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
        hr = reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, want.p);
        if (FAILED(hr)) return std::unexpected(error(AudioReadFault::unsupported_codec, hresult_text(hr)));
    }
    std::uint32_t rate = stated;
    std::uint32_t channels = 0;
    read_format(reader.p, rate, channels);
    bool any = false;
    for (;;) {
        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        hr = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, sample.out());
        // A failure before any samples arrived means a corrupt file. After that it is treated as
        // the end, so a file damaged near its end still yields what came before.
        if (FAILED(hr)) {
            if (!any) return std::unexpected(error(AudioReadFault::corrupt, hresult_text(hr)));
            break;
        }
        // Has to run before the sample is delivered, because a sample returned with this flag is
        // already in the new format.
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) read_format(reader.p, rate, channels);
        // ReadSample can succeed without a sample, for example at the end of the stream, so the
        // flags below are checked either way.
        if (sample.p) {
            ComPtr<IMFMediaBuffer> buffer;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.out()))) {
                BYTE* data = nullptr;
                DWORD length = 0;
                if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                    // Lock reports bytes, the sink counts floats: 4096 bytes are 1024 samples. The
                    // data points into the locked buffer and is valid only until Unlock, so the
                    // sink must not keep it.
                    AudioBuffer b{reinterpret_cast<const float*>(data), length / sizeof(float), rate, channels};
                    if (b.count) any = true;
                    const bool more = sink(b);
                    buffer->Unlock();
                    if (!more) break;
                }
            }
        }
        if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) break;
    }
    return stated;
}

} // namespace

// Goes by content and ignores the extension hint, so a misnamed file still decodes. Reading the
// head first also lets a missing or locked file be reported as unreadable with the system's text,
// where a failing source reader would give unsupported_format.
std::expected<std::uint32_t, AudioReadError> read_audio_file(const std::filesystem::path& file,
                                                             std::string_view /*ext_hint*/, const AudioSink& sink) {
    // The reader probes the content itself; the head only tells Ogg apart.
    auto head = file_head(file);
    if (!head) return std::unexpected(error(AudioReadFault::unreadable, head.error()));
    if (head->size() >= 4 && head->compare(0, 4, "OggS") == 0) return read_vorbis(file, *head, sink);
    return read_media_foundation(file, sink);
}

} // namespace zz::platform
