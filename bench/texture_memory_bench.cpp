// Peak memory of one texture's preparation (read, decode, downscale test, encode,
// floor check, bytes to write) against what the run reserves for it, for valid
// BC1 files of 4096², 8192² and 16384² under "Rescue8GB": a smooth picture that the
// run downscales, and a noisy one whose downscale misses the floor and that is
// encoded at its own size. Every allocation of the process is counted.
#include "textures/dds.hpp"
#include "textures/plan.hpp"
#include "textures/run.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>

namespace {

// Writes a BC1 file to a temporary directory, asks what the run would reserve for it, then
// prepares it once while the replaced operators new and delete keep a running total. g_now holds
// the bytes live at the moment and g_peak the highest value g_now has reached. main resets g_peak
// to the current total just before each preparation, so the difference afterwards belongs to that
// texture. Both counters are atomic because allocations may come from several threads.
std::atomic<std::uint64_t> g_now{0}, g_peak{0};

void note_alloc(void* p) {
    if (!p) return;
    // fetch_add returns the total from before the addition, so the size is added again to get this
    // thread's own new total.
    const auto now = g_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once this
    // total is stored or another thread has stored one at least as high.
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void* counted(std::size_t n) {
    // A request for zero bytes still has to yield a usable pointer, while malloc(0) may return
    // null, which the next line would turn into bad_alloc.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}

void release(void* p) {
    if (!p) return;
    // The size must be asked before the block is freed. It is the same measure that note_alloc
    // added, so each pair cancels exactly, whatever size the caller requested.
    g_now.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t n) {
    return counted(n);
}
void* operator new[](std::size_t n) {
    return counted(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

using namespace zz::textures;

namespace {

// A BC1 file of side × side written block by block: smooth colour ramps, or a
// different colour pair and index pattern in every block.
std::uint64_t write_bc1(const std::filesystem::path& p, std::uint32_t side, bool noisy) {
    DdsTexture t;
    t.header.flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;
    t.header.width = t.header.height = side;
    // Each block of 4 × 4 pixels takes 8 bytes: a side of 4096 gives 1024 × 1024 × 8 = 8,388,608.
    // The side must be a multiple of 4.
    t.header.pitch_or_linear_size = side / 4 * (side / 4) * 8;
    t.header.pf_flags = 0x4;
    t.header.pf_fourcc = dds_fourcc("DXT1");
    t.header.caps = 0x1000;
    std::ofstream out(p, std::ios::binary);
    const auto head = serialize_dds(t);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    // One row of blocks is reused for the whole file, so even the 16384 side needs a buffer of
    // only 32,768 bytes.
    std::vector<std::uint8_t> row(std::size_t(side / 4) * 8);
    std::uint32_t state = 12345;
    for (std::uint32_t by = 0; by < side / 4; ++by) {
        for (std::uint32_t bx = 0; bx < side / 4; ++bx) {
            std::uint8_t* b = row.data() + std::size_t(bx) * 8;
            std::uint16_t c0, c1;
            std::uint32_t idx;
            if (noisy) {
                state = state * 1664525u + 1013904223u;
                // The top bit is set in c0 and cleared in c1, so c0 is always the larger, which
                // selects BC1's four-colour mode without transparency.
                c0 = std::uint16_t(state >> 16) | 0x8000, c1 = std::uint16_t(state) & 0x7FFF;
                state = state * 1664525u + 1013904223u;
                idx = state;
            } else {
                // Red follows the column and green the row. With 1024 blocks on a side, column 512
                // gives 512 × 31 / 1024 = 15; the last column gives 30.
                const auto r = std::uint16_t(bx * 31 / (side / 4)), g = std::uint16_t(by * 63 / (side / 4));
                c0 = std::uint16_t(r << 11 | g << 5 | 16), c1 = c0;
                idx = 0;
            }
            b[0] = std::uint8_t(c0), b[1] = std::uint8_t(c0 >> 8), b[2] = std::uint8_t(c1),
            b[3] = std::uint8_t(c1 >> 8);
            for (int i = 0; i < 4; ++i)
                b[4 + i] = std::uint8_t(idx >> (8 * i));
        }
        out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
    return head.size() + std::uint64_t(row.size()) * (side / 4);
}

} // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "zz-texture-memory-bench";
    std::filesystem::create_directories(dir);
    std::printf("%-7s %-7s %-26s %12s %12s %8s %8s\n", "side", "picture", "result", "peak MiB",
                "reserved MiB", "ratio", "seconds");
    for (std::uint32_t side : {4096u, 8192u, 16384u}) {
        for (bool noisy : {false, true}) {
            const auto path = dir / (noisy ? "noise.dds" : "smooth.dds");
            ScannedTexture e;
            e.file_path = path.string();
            e.relative_path = path.filename().string();
            e.width = e.height = side;
            e.mipmap_levels = 1;
            e.format_name = std::string(format_kind_label(TextureFormatKind::Bc1));
            e.file_size_bytes = write_bc1(path, side, noisy);
            const auto reserved = texture_working_bytes(e, TexturePreset::Rescue8GB);
            const auto base = g_now.load();
            // Without this reset the peak of an earlier, larger case would carry over. It also
            // keeps g_peak at or above base, so the unsigned subtraction below cannot wrap.
            g_peak = base;
            const auto start = std::chrono::steady_clock::now();
            // Stays in the table when prepare_texture returns nothing.
            std::string result = "skipped";
            {
                auto prepared = prepare_texture(e, TexturePreset::Rescue8GB);
                if (prepared) result = prepared->record.new_dims + " " + prepared->record.new_format;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double peak = double(g_peak.load() - base) / (1 << 20);
            // The ratio turns the peak back into bytes before dividing; above 1 means the
            // preparation used more than was reserved.
            std::printf("%-7u %-7s %-26s %12.1f %12.1f %8.2f %8.1f\n", side, noisy ? "noise" : "smooth",
                        result.c_str(), peak, double(reserved) / (1 << 20),
                        peak * (1 << 20) / double(reserved), seconds);
            std::fflush(stdout);
            std::filesystem::remove(path);
        }
    }
    std::filesystem::remove_all(dir);
}
