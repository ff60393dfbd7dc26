/*
 * Paints four test textures in code, encodes them in parallel and writes them to a demo folder in
 * the user data directory. A request first compares the files on disk with the stamps of this
 * process's last writing and returns at once if they match. Otherwise it joins a writing already
 * under way or starts one on its own thread, then waits for the result. The stamps and the running
 * job are shared between calls, with a separate mutex for each.
 */
#include "textures/demo.hpp"

#include "core/text.hpp"
#include "shell/data_dirs.hpp"
#include "textures/codec.hpp"
#include "textures/dds.hpp"
#include "textures/file_io.hpp"
#include "textures/work_pool.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zz::textures {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Calls pixel row by row from the top left, which is the order of the RGBA buffer, so out can
// simply advance by 4. A size of 2048 takes 16 MiB.
Image generate(std::uint32_t size, const std::function<Pixel(std::uint32_t, std::uint32_t)>& pixel) {
    Image img{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    auto* out = img.rgba.data();
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x, out += 4) {
            const auto p = pixel(x, y);
            std::copy(p.begin(), p.end(), out);
        }
    return img;
}

// Clamping comes before the cast because converting an out-of-range double to a byte is undefined.
// The fraction is cut off, not rounded.
std::uint8_t clamp_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

struct DemoTexture {
    const char* folder;
    const char* name;
    Image (*pixels)();
    DxgiFormat format;
};

} // namespace

Image demo_stone_wall_albedo() {
    return generate(2048, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        // Bit 7 flips every 128 pixels, so comparing it for x and y gives a checkerboard of
        // 128-pixel tiles, the lighter ones raised by 18. The gradient adds at most 2047 * 255 /
        // 8192 = 63, so red peaks at 18 + 63 + 90 = 171 and the casts lose nothing.
        const std::uint32_t c = ((x >> 7) & 1) == ((y >> 7) & 1) ? 18 : 0;
        return {static_cast<std::uint8_t>(c + x * 255 / 8192 + 90),
                static_cast<std::uint8_t>(y * 255 / 8192 + c + 85), static_cast<std::uint8_t>(c + 80), 255};
    });
}

Image demo_crate_metal_rough() {
    return generate(2048, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        // The two waves swing by 25 and 20 around 140, so the grey stays between 95 and 185.
        const auto g = clamp_byte(std::sin(x * 0.008) * 25 + 140 + std::cos(y * 0.006) * 20);
        return {g, g, g, 255};
    });
}

Image demo_rock_cliff_normal() {
    return generate(2048, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        // Red and green sway by 30 around the midpoint 128, with blue kept full, as in a gently
        // uneven normal map.
        return {clamp_byte(std::sin(x * 0.015) * 30 + 128), clamp_byte(std::cos(y * 0.015) * 30 + 128), 255,
                255};
    });
}

Image demo_hud_compass_icon() {
    return generate(512, [](std::uint32_t x, std::uint32_t y) -> Pixel {
        if (x < 24 || y < 24 || x > 488 || y > 488) return {34, 211, 238, 255};
        return {20, 28, 44, 255};
    });
}

namespace {

struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    bool operator==(const FileStamp&) const = default;
};

// Gives nullopt if either query fails, for instance because the file is gone. The error_code
// overloads keep that from throwing.
std::optional<FileStamp> stamp_of(const std::filesystem::path& p) {
    std::error_code ec;
    FileStamp s{std::filesystem::file_size(p, ec), {}};
    if (ec) return std::nullopt;
    s.written = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return s;
}

// What this process last wrote: a folder whose files still carry these stamps holds
// exactly the demo textures (the codec is deterministic), so it is not written again.
std::mutex g_stamps_mutex;
// Guarded by g_stamps_mutex and empty until a writing succeeds, so the first request in a process
// writes the files even if an earlier run left them there.
std::map<std::filesystem::path, FileStamp> g_stamps;

bool demo_files_unchanged(const std::filesystem::path& dir) {
    std::lock_guard lock(g_stamps_mutex);
    // 4 is the number of rows in write_demo_folder's table and must change with it, or the folder
    // is written again on each request.
    if (g_stamps.size() != 4) return false;
    for (const auto& [path, stamp] : g_stamps)
        if (path.parent_path().parent_path() != dir || stamp_of(path) != stamp) return false;
    return true;
}

Result<std::string> write_demo_folder() {
    namespace fs = std::filesystem;
    const auto dir = shell::user_data_dir() / kDemoFolderName;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::create_directory(dir / "ui", ec);
    fs::create_directory(dir / "environment", ec);
    const DemoTexture table[] = {
        {"environment", "stone_wall_albedo.dds", demo_stone_wall_albedo, DxgiFormat::r8g8b8a8_unorm},
        {"environment", "crate_metal_rough.dds", demo_crate_metal_rough, DxgiFormat::bc7_unorm},
        {"environment", "rock_cliff_n.dds", demo_rock_cliff_normal, DxgiFormat::r8g8b8a8_unorm},
        {"ui", "hud_compass_icon.dds", demo_hud_compass_icon, DxgiFormat::r8g8b8a8_unorm},
    };
    // Generated and encoded side by side, written in the table's order.
    auto encoded =
        parallel_map<Result<DdsTexture>>(std::size(table), [&](std::size_t i) -> Result<DdsTexture> {
            // Turns an exception from painting or encoding into this entry's error, so it doesn't
            // escape into parallel_map.
            try {
                return encode_texture(table[i].pixels(), table[i].format, 1);
            } catch (const std::exception& e) {
                return fail(e.what());
            }
        });
    std::map<fs::path, FileStamp> stamps;
    for (std::size_t i = 0; i < std::size(table); ++i) {
        if (!encoded[i]) return fail(encoded[i].error());
        const auto file = dir / table[i].folder / table[i].name;
        auto written = write_texture_file(file, *encoded[i]);
        if (!written) return fail(written.error());
        // A file whose stamp can't be read is left out. The map then has fewer than four entries,
        // and the next request writes again.
        if (auto s = stamp_of(file)) stamps[file] = *s;
    }
    // Published after the last file is written; an early error return above leaves the previous
    // stamps in place.
    std::lock_guard lock(g_stamps_mutex);
    g_stamps = std::move(stamps);
    return text::path_utf8(dir);
}

} // namespace

Result<std::string> create_demo_texture_sandbox_impl() {
    // Calls that come while the folder is being written share that writing: the
    // files are the same every time.
    const auto dir = shell::user_data_dir() / kDemoFolderName;
    if (demo_files_unchanged(dir)) return text::path_utf8(dir);
    static std::mutex mutex;
    static std::shared_future<Result<std::string>> running;
    std::shared_future<Result<std::string>> mine;
    {
        std::lock_guard lock(mutex);
        // A zero wait just polls. A finished job is not reused, because the files may have been
        // changed or deleted since; only one still running is joined.
        if (running.valid() && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            mine = running;
        } else {
            // A future from a packaged_task doesn't block in its destructor, so replacing running
            // later is cheap. The detached thread owns the task and finishes it whether or not a
            // caller still waits.
            std::packaged_task<Result<std::string>()> task(write_demo_folder);
            mine = running = task.get_future().share();
            std::thread(std::move(task)).detach();
        }
    }
    // Waits outside the lock, so other callers can join meanwhile. The own copy in mine stays
    // valid even if running is replaced, and an exception from the task is rethrown here to each
    // waiter.
    return mine.get();
}

} // namespace zz::textures
