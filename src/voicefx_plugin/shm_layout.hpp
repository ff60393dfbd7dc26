#pragma once
// The block of named shared memory between the program and its voice plug-in inside
// the Windows audio engine. Both sides include this header; the plug-in is built
// without a C or C++ runtime, so it uses only compiler built-ins and the freestanding
// <stdint.h>/<stddef.h>.
//
// Every field is read and written with an atomic access of its own natural size: the
// two processes share no lock, only the store order below.
#include <stddef.h>
#include <stdint.h>

namespace zz::voicefx {

inline constexpr const char16_t kShmName[] = u"Global\\ZizirurIzudurVoiceFx";
inline constexpr const char kShmNameUtf8[] = "Global\\ZizirurIzudurVoiceFx";
inline constexpr uint32_t kShmMagic = 0x4B535646;
inline constexpr uint32_t kShmVersion = 1;
inline constexpr uint64_t kShmHeaderBytes = 1728;
inline constexpr uint64_t kPoolSamples = 16777216;
inline constexpr uint64_t kShmSize = kShmHeaderBytes + kPoolSamples * 4; // 0x40006C0
inline constexpr uint32_t kRingEntries = 32;
inline constexpr uint32_t kSlotCount = 64;

inline constexpr uint32_t kBoardCmdPlay = 1;
inline constexpr uint32_t kBoardCmdStopAll = 2;
inline constexpr uint32_t kBoardCmdStopSlot = 3;

// The application counts as alive while its heartbeat is younger than this.
inline constexpr uint64_t kAppAliveMs = 4000;
// The application's view of a running plug-in.
inline constexpr uint64_t kPluginInUseMs = 3000;

struct BoardCommand {
    uint32_t seq;
    uint32_t kind;
    uint32_t slot;
    float volume;
};

struct SoundSlot {
    uint32_t generation;
    uint32_t offset;
    uint32_t length;
    uint32_t reserved;
};

struct ShmHeader {
    uint32_t magic;
    uint32_t version;
    uint64_t app_heartbeat_ms;
    uint64_t plugin_heartbeat_ms;
    uint32_t plugin_sample_rate;
    uint32_t voice_enabled;
    uint32_t voice_mode;
    float pitch_semitones;
    float mix;
    float gain;
    float board_volume;
    uint8_t unused0[84];
    uint32_t command_counter;
    uint8_t unused1[12];
    BoardCommand command_ring[kRingEntries];
    SoundSlot slot_table[kSlotCount];
    uint8_t unused2[40];
};

static_assert(sizeof(BoardCommand) == 16);
static_assert(sizeof(SoundSlot) == 16);
static_assert(sizeof(ShmHeader) == kShmHeaderBytes);
static_assert(offsetof(ShmHeader, magic) == 0);
static_assert(offsetof(ShmHeader, version) == 4);
static_assert(offsetof(ShmHeader, app_heartbeat_ms) == 8);
static_assert(offsetof(ShmHeader, plugin_heartbeat_ms) == 16);
static_assert(offsetof(ShmHeader, plugin_sample_rate) == 24);
static_assert(offsetof(ShmHeader, voice_enabled) == 28);
static_assert(offsetof(ShmHeader, voice_mode) == 32);
static_assert(offsetof(ShmHeader, pitch_semitones) == 36);
static_assert(offsetof(ShmHeader, mix) == 40);
static_assert(offsetof(ShmHeader, gain) == 44);
static_assert(offsetof(ShmHeader, board_volume) == 48);
static_assert(offsetof(ShmHeader, unused0) == 52);
static_assert(offsetof(ShmHeader, command_counter) == 136);
static_assert(offsetof(ShmHeader, unused1) == 140);
static_assert(offsetof(ShmHeader, command_ring) == 152);
static_assert(offsetof(ShmHeader, slot_table) == 664);
static_assert(offsetof(ShmHeader, unused2) == 1688);
static_assert(offsetof(BoardCommand, seq) == 0 && offsetof(BoardCommand, kind) == 4 &&
              offsetof(BoardCommand, slot) == 8 && offsetof(BoardCommand, volume) == 12);
static_assert(offsetof(SoundSlot, generation) == 0 && offsetof(SoundSlot, offset) == 4 &&
              offsetof(SoundSlot, length) == 8 && offsetof(SoundSlot, reserved) == 12);
static_assert(kShmSize == 0x40006C0);

// The samples follow the header.
inline float* sample_pool(ShmHeader* h) { return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(h) + kShmHeaderBytes); }
inline const float* sample_pool(const ShmHeader* h) {
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(h) + kShmHeaderBytes);
}

// ---- single-field accesses -------------------------------------------------------

inline uint32_t load_u32(const uint32_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
inline uint32_t load_u32_acquire(const uint32_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
inline void store_u32(uint32_t& field, uint32_t v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }
inline void store_u32_release(uint32_t& field, uint32_t v) { __atomic_store_n(&field, v, __ATOMIC_RELEASE); }
inline uint64_t load_u64(const uint64_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
inline void store_u64(uint64_t& field, uint64_t v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }
inline float load_f32(const float& field) {
    return __builtin_bit_cast(float, __atomic_load_n(reinterpret_cast<const uint32_t*>(&field), __ATOMIC_RELAXED));
}
inline void store_f32(float& field, float v) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(&field), __builtin_bit_cast(uint32_t, v), __ATOMIC_RELAXED);
}

// ---- header reset ----------------------------------------------------------------

inline bool header_is_current(const ShmHeader* h) {
    return load_u32_acquire(h->magic) == kShmMagic && load_u32(h->version) == kShmVersion;
}

// Zero the header, set the three unit gains, then the version and last the magic, so
// a reader that sees the magic sees a whole header. The pool stays as it is.
inline void reset_header(ShmHeader* h) {
    store_u32_release(h->magic, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(h);
    for (uint64_t i = 0; i < kShmHeaderBytes; i += 4)
        __atomic_store_n(reinterpret_cast<uint32_t*>(bytes + i), 0u, __ATOMIC_RELAXED);
    store_f32(h->mix, 1.0f);
    store_f32(h->gain, 1.0f);
    store_f32(h->board_volume, 1.0f);
    store_u32(h->version, kShmVersion);
    store_u32_release(h->magic, kShmMagic);
}

// ---- command ring ------------------------------------------------------------------
//
// Writer (one thread of one process): the entry's seq goes to 0 before its fields are
// rewritten and to n after them, with release order, and the counter is published
// last. A reader loads seq, the fields, fences and loads seq again; an entry that the
// writer touched in between fails the second check, so a lapped entry is never read
// as a mixture of two commands.

inline uint32_t queue_board_command(ShmHeader* h, uint32_t kind, uint32_t slot, float volume) {
    uint32_t n = load_u32(h->command_counter) + 1;
    if (n == 0) n = 1;
    BoardCommand& e = h->command_ring[n & (kRingEntries - 1)];
    store_u32(e.seq, 0);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    store_u32(e.kind, kind);
    store_u32(e.slot, slot);
    store_f32(e.volume, volume);
    store_u32_release(e.seq, n);
    store_u32_release(h->command_counter, n);
    return n;
}

// The command of sequence number n, when the ring still holds it whole.
inline bool read_board_command(const ShmHeader* h, uint32_t n, BoardCommand& out) {
    if (n == 0) return false;
    const BoardCommand& e = h->command_ring[n & (kRingEntries - 1)];
    if (load_u32_acquire(e.seq) != n) return false;
    out.kind = load_u32(e.kind);
    out.slot = load_u32(e.slot);
    out.volume = load_f32(e.volume);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (load_u32(e.seq) != n) return false;
    out.seq = n;
    return true;
}

} // namespace zz::voicefx
