/*
 * Runs the whole optimisation on real encoded textures in the simulated game folder and checks
 * files, records and backups. The helpers generate images whose behaviour under scaling is known,
 * encode them and write them as DDS files. A run plans a texture, encodes it, measures it against
 * the quality floor and falls back to full size or leaves the file alone when the floor is missed.
 * Originals go into a session folder with a manifest, from which some tests restore them byte for
 * byte. The remaining tests cover claims, cancelling, failing system calls and the demo folder.
 */
#include "textures/run.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"
#include "textures/codec.hpp"
#include "textures/demo.hpp"
#include "textures/file_io.hpp"
#include "textures/jobs.hpp"
#include "textures/kinds.hpp"
#include "textures/restore.hpp"
#include "textures/texture_files.hpp"

#include <gtest/gtest.h>

#include <random>

namespace zz::textures {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::write_bytes;

// Calls `f` once per pixel, row by row from the top left. That order matters for generators with
// state, such as noise().
Image picture(std::uint32_t w, std::uint32_t h,
              const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& f) {
    Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto p = f(x, y);
            // A pixel takes four bytes, so in a 1024 wide image the pixel x=3, y=2 starts at
            // (2·1024 + 3)·4 = 8204.
            std::copy(p.begin(), p.end(), img.rgba.begin() + (std::size_t{y} * w + x) * 4);
        }
    return img;
}

// Smooth: a downscale keeps it.
Image gradient(std::uint32_t w, std::uint32_t h) {
    return picture(w, h, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        return {static_cast<std::uint8_t>(x * 255 / 4096 / 2 + 60),
                static_cast<std::uint8_t>(y * 255 / 4096 / 2 + 50), 90, 255};
    });
}

// Pixel-sized detail that a downscale wipes out and a block encoder keeps.
Image checker(std::uint32_t w, std::uint32_t h) {
    return picture(w, h, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        const std::uint8_t v = (x + y) % 2 ? 40 : 220;
        return {v, v, v, 255};
    });
}

// The fixed seed makes the picture the same in every run. Blue and alpha are constant, so only two
// channels carry noise.
Image noise(std::uint32_t w, std::uint32_t h) {
    std::mt19937 rng(7);
    return picture(w, h, [&](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 4> {
        return {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), 255, 255};
    });
}

// ASSERT_TRUE needs a function returning void. It leaves only this helper, so the calling test
// goes on after a failed encode.
void write_texture(const fs::path& p, const Image& img, DxgiFormat f, std::uint32_t mips = 1) {
    auto t = encode_texture(img, f, mips);
    ASSERT_TRUE(t) << t.error();
    write_bytes(p, serialize_dds(*t));
}

class TextureRun : public zz::testing::TextureFolderTest {
  protected:
    // Counts only entries that start with `session_`, so tests can tell whether a run left a
    // session behind.
    std::size_t session_count() {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(texture_backups_dir()))
            n += e.path().filename().string().starts_with("session_");
        return n;
    }
};

// Both textures get the same plan, 2048×2048 in BC7 with a floor of 0.96. The gradient passes at
// half size. The checker loses its detail there, so the run keeps its 4096×4096 and still converts
// the format and adds mipmaps.
TEST_F(TextureRun, AlbedoAboveAndBelowTheFloor) {
    write_texture(game_ / "smooth_wall.dds", gradient(4096, 4096), DxgiFormat::r8g8b8a8_unorm);
    write_texture(game_ / "fine_wall.dds", checker(4096, 4096), DxgiFormat::r8g8b8a8_unorm);
    const auto smooth_before = file_bytes(game_ / "smooth_wall.dds");
    const auto fine_before = file_bytes(game_ / "fine_wall.dds");

    const auto m = optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->records.size(), 2u);
    EXPECT_EQ(m->files_optimized, 2u);
    EXPECT_EQ(m->files_skipped, 0u);
    EXPECT_FALSE(m->restored);
    // Indexed by path so that the checks do not depend on the order in which the run visits the
    // folder.
    std::map<std::string, OptimizedTextureRecord> by_name;
    for (const auto& r : m->records)
        by_name[r.relative_path] = r;

    const auto& smooth = by_name.at("smooth_wall.dds");
    EXPECT_EQ(smooth.original_dims, "4096×4096 (1m)");
    EXPECT_EQ(smooth.new_dims, "2048×2048 (12m)");
    EXPECT_EQ(smooth.new_format, "BC7 UNorm");
    EXPECT_EQ(smooth.action_taken, "RGBA8 (Unkomprimiert) → BC7 UNorm · 4096×4096 → 2048×2048 · +12 Mipmaps");
    EXPECT_GE(smooth.measured_ssim, 0.96);
    // One uncompressed level is 4096·4096·4 bytes. The new texture needs about a twelfth of that
    // even with its twelve levels.
    EXPECT_EQ(smooth.original_vram_bytes, 67'108'864u);
    EXPECT_EQ(smooth.new_vram_bytes, 5'592'432u);

    const auto& fine = by_name.at("fine_wall.dds");
    // 4096 is 2 to the power of 12, so a chain down to 1×1 has 13 levels.
    EXPECT_EQ(fine.new_dims, "4096×4096 (13m)");
    EXPECT_EQ(fine.action_taken, "RGBA8 (Unkomprimiert) → BC7 UNorm · +13 Mipmaps");
    EXPECT_GE(fine.measured_ssim, 0.96);

    // The game files are the new textures, the copies the old bytes, the digests
    // those of both.
    const auto smooth_now = file_bytes(game_ / "smooth_wall.dds");
    auto read_back = read_dds(smooth_now);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->header.width, 2048u);
    EXPECT_EQ(texture_format_kind(*read_back), TextureFormatKind::Bc7Unorm);
    EXPECT_EQ(smooth.optimized_sha256, texture_sha256_hex(smooth_now));
    EXPECT_EQ(smooth.original_sha256, texture_sha256_hex(smooth_before));
    const auto session = texture_backups_dir() / m->session_id;
    EXPECT_EQ(file_bytes(session / "files" / "smooth_wall.dds"), smooth_before);
    const auto stored = read_backup_manifest(*files::read_file(session / "manifest.json"));
    ASSERT_TRUE(stored);
    // The manifest returned and the one on disk must agree, since a restore works from the stored
    // one.
    EXPECT_EQ(to_json_value(*stored), to_json_value(*m));
    // The two textures go from 134,217,728 bytes to 27,962,080, about 79 percent less, so the
    // bound is a loose one.
    EXPECT_GT(m->vram_saved_pct, 40.0);

    // And back, byte for byte.
    const auto restored = restore_texture_backup_impl(m->session_id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->errors.empty());
    EXPECT_EQ(restored->files_restored, 2u);
    EXPECT_EQ(file_bytes(game_ / "smooth_wall.dds"), smooth_before);
    EXPECT_EQ(file_bytes(game_ / "fine_wall.dds"), fine_before);
}

// Nine textures that a run must not touch, for different reasons: their layout, their pixel
// format, or a conversion that would lose something or gain nothing. Most are one encoded image
// with changed header fields, and the payload grows where the header promises more data.
TEST_F(TextureRun, SkipRulesLeaveFilesByteIdentical) {
    const auto img = gradient(1024, 1024);
    auto plain = encode_texture(img, DxgiFormat::r8g8b8a8_unorm, 1);
    ASSERT_TRUE(plain);
    // Works on a copy, so `plain` stays unchanged for the next variant.
    auto variant = [&](const char* name, auto&& change) {
        auto t = *plain;
        change(t);
        write_bytes(game_ / name, serialize_dds(t));
    };
    variant("cube_legacy.dds", [](DdsTexture& t) {
        t.dx10.reset();
        t.header.pf_flags = 0x41;
        t.header.pf_fourcc = 0;
        t.header.pf_rgb_bit_count = 32;
        t.header.pf_r_mask = 0xFF;
        t.header.pf_g_mask = 0xFF00;
        t.header.pf_b_mask = 0xFF0000;
        t.header.pf_a_mask = 0xFF000000u;
        t.header.caps2 = 0x200 | 0xFC00;
        // A copy and not a reference: inserting a vector's own range into itself is undefined,
        // since the vector may reallocate while it grows.
        auto face = t.data;
        for (int i = 1; i < 6; ++i)
            t.data.insert(t.data.end(), face.begin(), face.end());
    });
    // Writes the raw header numbers so that layouts the encoder is not asked for can be built. If
    // the encoder produced no DX10 header, one is added together with the four-character code that
    // announces it.
    auto dx10 = [&](const char* name, std::uint32_t dxgi, std::uint32_t misc, std::uint32_t array) {
        variant(name, [&](DdsTexture& t) {
            if (!t.dx10) {
                t.dx10 = DdsDx10Header{};
                t.header.pf_flags = 0x4;
                t.header.pf_fourcc = testing::dds_fourcc("DX10");
            }
            t.dx10->dxgi_format = dxgi;
            t.dx10->misc_flag = misc;
            t.dx10->array_size = array;
            const auto one = t.data;
            // One image is there already, so one copy fewer is appended than the header asks for:
            // 5 for the cube with its 6 faces, 1 for the array of two, none for the others.
            for (std::uint32_t i = 1; i < array * (misc & 4 ? 6 : 1); ++i)
                t.data.insert(t.data.end(), one.begin(), one.end());
        });
    };
    dx10("cube_dx10.dds", 28, 4, 1);
    dx10("array.dds", 28, 0, 2);
    dx10("integers.dds", 30, 0, 1);
    dx10("typeless.dds", 27, 0, 1);
    variant("volume.dds", [](DdsTexture& t) {
        t.header.depth = 2;
        t.header.flags |= 0x800000;
        t.header.caps2 |= 0x200000;
        // Depth 2 needs a second slice of the same size, copied first for the same reason as the
        // cube faces.
        auto slice = t.data;
        t.data.insert(t.data.end(), slice.begin(), slice.end());
    });
    // BC1 normal map whose downscale misses the floor: BC5 at full size would be larger.
    write_texture(game_ / "rock_n.dds", noise(2048, 2048), DxgiFormat::bc1_unorm, 12);
    // BC2 is read but not written: a BC2 texture that would shrink stays as it is.
    write_bytes(game_ / "old_dxt3.dds", serialize_dds(testing::dds_texture(
                                            {.width = 4096,
                                             .height = 4096,
                                             .mips = 13,
                                             .legacy_fourcc = testing::dds_fourcc("DXT3"),
                                             .data_bytes = static_cast<std::size_t>(estimate_texture_vram(
                                                 4096, 4096, 13, TextureFormatKind::Bc2))})));
    // A normal map with an sRGB source has no sRGB BC5 to keep its meaning.
    write_texture(game_ / "srgb_n.dds", gradient(1024, 1024), DxgiFormat::r8g8b8a8_unorm_srgb);

    // Taken before the scan as well, so a scan that wrote to a file would be caught too.
    std::map<std::string, std::vector<std::uint8_t>> before;
    for (const auto& e : fs::directory_iterator(game_))
        before[e.path().filename().string()] = file_bytes(e.path());

    const auto scan = scan_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    EXPECT_EQ(scan.total_dds_files, 9u);
    const auto m = optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    ASSERT_TRUE(m) << m.error();
    // The message is only evaluated when the check fails, so `records[0]` is never read from an
    // empty list.
    EXPECT_TRUE(m->records.empty()) << m->records[0].relative_path;
    EXPECT_EQ(m->files_skipped, 9u);
    // With no records there is nothing to average, and the result is 1.0 rather than a division by
    // zero.
    EXPECT_EQ(m->avg_ssim, 1.0);
    EXPECT_EQ(m->vram_saved_bytes, 0u);
    EXPECT_EQ(session_count(), 0u) << "a run without records leaves no session";
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(file_bytes(game_ / name), bytes) << name;
}

// The floor also holds the alpha of a texture whose alpha varies: a cut-out whose
// downscale keeps the colour but loses its thin wires keeps its size, and a normal map
// whose target keeps no alpha is left as it is.
TEST_F(TextureRun, FloorHoldsTheAlphaOfCutOuts) {
    // Two sets of diagonal wires, one texel wide and repeated every eight pixels. Adding 8 before
    // subtracting keeps the unsigned value from dropping below zero: x=2, y=13 gives (2 + 8 - 5) %
    // 8 = 5.
    auto fence = picture(1024, 1024, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
        const bool wire = (x + y) % 8 == 0 || (x + 8 - y % 8) % 8 == 0;
        return {static_cast<std::uint8_t>(80 + x / 16), static_cast<std::uint8_t>(90 + y / 16), 70,
                static_cast<std::uint8_t>(wire ? 255 : 0)};
    });
    write_texture(game_ / "fence_mask.dds", fence, DxgiFormat::r8g8b8a8_unorm);
    auto height = gradient(512, 512);
    // Steps through whole pixels, so (i / 4) % 512 is the column and alpha rises from 0 to 255
    // across the image; column 300 gets 150. BC5 has two channels and could not keep it.
    for (std::size_t i = 0; i < height.rgba.size(); i += 4)
        height.rgba[i + 3] = static_cast<std::uint8_t>((i / 4) % 512 / 2);
    write_texture(game_ / "rock_n.dds", height, DxgiFormat::r8g8b8a8_unorm);
    const auto normal_before = file_bytes(game_ / "rock_n.dds");

    const auto m = optimize_texture_folder_impl(game_, TexturePreset::HandheldPotato);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->records.size(), 1u);
    const auto& r = m->records[0];
    EXPECT_EQ(r.relative_path, "fence_mask.dds");
    EXPECT_EQ(r.new_dims, "1024×1024 (11m)"); // not the 512×512 the mask limit asks for
    EXPECT_EQ(r.new_format, "BC7 UNorm");
    EXPECT_EQ(file_bytes(game_ / "rock_n.dds"), normal_before);

    // The written cut-out keeps every texel on its side of the alpha test.
    const auto written = read_dds(file_bytes(game_ / "fence_mask.dds"));
    ASSERT_TRUE(written);
    const auto back = decode_top_level(*written);
    ASSERT_TRUE(back);
    std::size_t crossed = 0;
    // Starts at index 3, the first alpha byte, and counts the texels for which a test at 128 gives
    // another answer than before.
    for (std::size_t i = 3; i < fence.rgba.size(); i += 4)
        crossed += (fence.rgba[i] >= 128) != (back->rgba[i] >= 128);
    EXPECT_EQ(crossed, 0u);
}

TEST_F(TextureRun, KeepsColourSpaceAndSignedness) {
    write_texture(game_ / "sky.dds", gradient(1024, 1024), DxgiFormat::r8g8b8a8_unorm_srgb);
    // The texture is BC5 already and is not shrunk, so its single level is what gives the run
    // something to do: it only lacks the mip chain.
    write_texture(game_ / "detail_n.dds", gradient(1024, 1024), DxgiFormat::bc5_snorm, 1);
    const auto m = optimize_texture_folder_impl(game_, TexturePreset::Invisible);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->records.size(), 2u);
    auto sky = read_dds(file_bytes(game_ / "sky.dds"));
    // The exact format is read from the DX10 header, so its presence is checked before the next
    // line uses it.
    ASSERT_TRUE(sky && sky->dx10);
    EXPECT_EQ(sky->dx10->dxgi_format, static_cast<std::uint32_t>(DxgiFormat::bc7_unorm_srgb));
    auto detail = read_dds(file_bytes(game_ / "detail_n.dds"));
    ASSERT_TRUE(detail && detail->dx10);
    EXPECT_EQ(detail->dx10->dxgi_format, static_cast<std::uint32_t>(DxgiFormat::bc5_snorm));
    for (const auto& r : m->records)
        if (r.relative_path == "detail_n.dds") {
            EXPECT_EQ(r.new_format, "BC5 SNorm");
        }
}

// Both paths flatten to `a__b__wall.dds`, and a second copy would overwrite the first original.
// The session takes only one of the two and leaves the other texture unchanged.
TEST_F(TextureRun, BackupNamesNeverCollide) {
    write_texture(game_ / "a" / "b" / "wall.dds", gradient(1024, 1024), DxgiFormat::r8g8b8a8_unorm);
    write_texture(game_ / "a__b__wall.dds", gradient(1024, 1024), DxgiFormat::r8g8b8a8_unorm);
    const auto m = optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->records.size(), 1u);
    EXPECT_EQ(m->records[0].backup_rel_path, "a__b__wall.dds");
    EXPECT_TRUE(fs::exists(texture_backups_dir() / m->session_id / "files" / "a__b__wall.dds"));

    // The second run, in the same second or not, gets its own session and does the other.
    const auto second = optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->session_id, m->session_id);
    EXPECT_EQ(second->records.size(), 1u);
}

TEST_F(TextureRun, RefusedFoldersAndBusyFolders) {
    fs::create_directories(sim::host_path("C:\\Windows\\System32"));
    EXPECT_EQ(optimize_texture_folder_impl(sim::host_path("C:\\Windows"), TexturePreset::Rescue8GB).error(),
              "Windows-Systemverzeichnis ist strikt gesperrt.");
    // The refusal comes before any session folder is made.
    EXPECT_EQ(session_count(), 0u);

    // The claim is taken as a restore, which shows that it blocks an optimisation just as well:
    // one job at a time may hold a folder.
    auto claim = claim_texture_folder(game_, true);
    ASSERT_TRUE(claim);
    EXPECT_EQ(optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB).error(), kFolderBusy);
    // Gives the folder back. While the claim exists, the call below would be refused as well.
    claim->reset();
    EXPECT_TRUE(optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB));
}

TEST_F(TextureRun, NoGameFileIsReplacedWhenTheSessionCannotBeWritten) {
    write_texture(game_ / "wall.dds", gradient(512, 512), DxgiFormat::r8g8b8a8_unorm);
    const auto before = file_bytes(game_ / "wall.dds");
    // The result is not used. The call comes before any fault is set, so the faults strike the
    // run's own work and not the lookup of the backups folder.
    texture_backups_dir();
    // The three calls stand for creating folders, writing data and moving a file into place.
    // Whichever fails, the run has to report the system's error, leave the game file as it was and
    // remove the session it began.
    for (const char* operation : {"CreateDirectoryW", "WriteFile", "MoveFileExW"}) {
        SCOPED_TRACE(operation);
        machine([&](sim::Machine& m) { m.faults[operation] = sim::Fault{5, -1}; });
        const auto m = optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB);
        // The fault is lifted before the checks, because a failed ASSERT would otherwise leave the
        // test with it still set.
        machine([&](sim::Machine& m) { m.faults.erase(operation); });
        ASSERT_FALSE(m);
        EXPECT_NE(m.error().find(platform::os_error_text(5)), std::string::npos) << m.error();
        EXPECT_EQ(file_bytes(game_ / "wall.dds"), before);
        EXPECT_EQ(session_count(), 0u);
    }
}

TEST_F(TextureRun, CancelStopsBetweenTextures) {
    for (int i = 0; i < 3; ++i)
        write_texture(game_ / ("t" + std::to_string(i) + ".dds"), gradient(512, 512),
                      DxgiFormat::r8g8b8a8_unorm);
    auto claim = claim_texture_folder(game_, false);
    ASSERT_TRUE(claim);
    (*claim)->progress().cancel = true;
    // Passing the claim's progress tells the run that the caller holds the folder already. Without
    // it the run would claim the folder itself and be refused as busy. The cancel flag is set
    // beforehand, so no texture is rewritten.
    const auto m = optimize_texture_folder_impl(game_, TexturePreset::Rescue8GB, &(*claim)->progress());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->records.empty());
    EXPECT_EQ((*claim)->progress().total.load(), 3u);
    // Textures passed over after a cancel still count as done, so the progress reaches its total.
    EXPECT_EQ((*claim)->progress().done.load(), 3u);
}

// Takes the demo folder through creation, scan, optimisation and restore. The exact pixel values
// pin the generated pictures, so a change to the generator shows up here first.
TEST_F(TextureRun, DemoFolderShowsEveryRule) {
    const auto path = create_demo_texture_sandbox_impl();
    ASSERT_TRUE(path) << path.error();
    const auto dir = text::path_from_utf8(*path);
    const auto albedo = read_dds(file_bytes(dir / "environment" / "stone_wall_albedo.dds"));
    ASSERT_TRUE(albedo);
    EXPECT_EQ(albedo->header.width, 2048u);
    const std::vector<std::uint8_t> first(albedo->data.begin(), albedo->data.begin() + 4);
    EXPECT_EQ(first, (std::vector<std::uint8_t>{108, 103, 98, 255}));
    // Byte 128·4 is the pixel at x=128 in the top row, since the top level lies first in the data.
    const std::vector<std::uint8_t> at128(albedo->data.begin() + 128 * 4, albedo->data.begin() + 129 * 4);
    EXPECT_EQ(at128, (std::vector<std::uint8_t>{93, 85, 80, 255}));
    const auto icon = demo_hud_compass_icon();
    // Reads the red byte of a pixel in the 512 wide icon. The four checks fix both edges of the
    // darker band in row 100, which covers columns 24 to 488 inclusive.
    auto px = [&](std::uint32_t x, std::uint32_t y) { return icon.rgba[(y * 512 + x) * 4]; };
    EXPECT_EQ(px(23, 100), 34);
    EXPECT_EQ(px(24, 100), 20);
    EXPECT_EQ(px(488, 100), 20);
    EXPECT_EQ(px(489, 100), 34);

    using Pair = std::pair<std::string, std::string>;
    const auto scan = scan_texture_folder_impl(dir, TexturePreset::Rescue8GB);
    ASSERT_EQ(scan.entries.size(), 4u);
    // Keyed by file name alone because the demo files lie in subfolders. A missing name yields an
    // empty pair and a failed comparison, not a crash.
    std::map<std::string, std::pair<std::string, std::string>> got;
    for (const auto& e : scan.entries)
        got[text::path_utf8(text::path_from_utf8(e.relative_path).filename())] = {e.role,
                                                                                  e.recommended_action};
    // The limits depend on the role: under this preset the 2048 albedo keeps its size, while the
    // mask and the normal map of the same size are halved.
    EXPECT_EQ(got["stone_wall_albedo.dds"], (Pair("Umgebung / Albedo", "RGBA8→BC7 UNorm · +12 Mipmaps")));
    EXPECT_EQ(got["crate_metal_rough.dds"],
              (Pair("Roughness / AO / Spec / Mask", "2048×2048→1024×1024 · +11 Mipmaps")));
    EXPECT_EQ(got["rock_cliff_n.dds"],
              (Pair("Normal-Map", "RGBA8→BC5 UNorm · 2048×2048→1024×1024 · +11 Mipmaps")));
    EXPECT_EQ(got["hud_compass_icon.dds"],
              (Pair("Geschützt (UI/Gesicht/Waffe)", "RGBA8→BC7 UNorm · +10 Mipmaps")));

    // Creating the demo a second time must leave the same bytes.
    const auto crate = file_bytes(dir / "environment" / "crate_metal_rough.dds");
    ASSERT_TRUE(create_demo_texture_sandbox_impl());
    EXPECT_EQ(file_bytes(dir / "environment" / "crate_metal_rough.dds"), crate);

    // The self-test's path: optimise and restore the demo folder.
    std::map<std::string, std::vector<std::uint8_t>> before;
    // Keyed by full path and limited to regular files, so the final loop covers the subfolders
    // too.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) before[e.path().string()] = file_bytes(e.path());
    const auto m = optimize_texture_folder_impl(dir, TexturePreset::Rescue8GB);
    ASSERT_TRUE(m) << m.error();
    // Four textures are planned, and the bound lets one of them drop out at its quality floor.
    EXPECT_GE(m->files_optimized, 3u);
    EXPECT_GT(m->vram_saved_pct, 0.0);
    const auto r = restore_texture_backup_impl(m->session_id);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->errors.empty());
    // A restore without errors has checked as many digests as the run replaced files.
    EXPECT_EQ(r->sha256_verified_count, m->files_optimized);
    for (const auto& [p, bytes] : before)
        EXPECT_EQ(file_bytes(p), bytes) << p;
}

} // namespace
} // namespace zz::textures
