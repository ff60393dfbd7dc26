/*
 * Checks, on a simulated machine, which folders the texture scanner refuses and what it reports
 * for the DDS files in permitted ones. The tests build folders, junctions and small DDS files,
 * then call the safety check, the file walk or the whole scan on them. The scan carries its own
 * safety result, and a refusal leaves its report without entries. Refusal texts and markers are
 * compared as exact strings, so rewording one in the scanner fails here.
 */
#include "textures/scan.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "support/sim_machine.hpp"
#include "textures/kinds.hpp"
#include "textures/texture_files.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zz::textures {
namespace {

namespace fs = std::filesystem;
using testing::dds_fourcc;
using testing::DdsSpec;
using testing::write_dds;

class TextureScan : public zz::testing::TextureFolderTest {
  protected:
};

// The refusal depends on where a path leads: a subfolder, a trailing dot, a drive root above the
// Windows folder and a second Windows folder on D: all give the same reason and marker.
TEST_F(TextureScan, WindowsFolderIsRefusedInEverySpelling) {
    fs::create_directories(sim::host_path("C:\\Windows\\System32\\drivers"));
    fs::create_directories(sim::host_path("D:\\Windows\\System32"));
    for (const char* spelling :
         {"C:\\Windows", "C:\\Windows\\System32\\drivers", "C:\\", "C:\\Windows\\.", "D:\\Windows", "D:\\"}) {
        SCOPED_TRACE(spelling);
        const auto s = check_texture_folder_safety(sim::host_path(spelling));
        EXPECT_FALSE(s.safe_for_razir_azadura);
        EXPECT_EQ(s.blocked_reason, "Windows-Systemverzeichnis ist strikt gesperrt.");
        EXPECT_EQ(s.detected_markers, std::vector<std::string>{"Windows System"});
    }
    // A junction into the Windows folder is the Windows folder.
    ASSERT_TRUE(platform::create_junction(game_ / "link", sim::host_path("C:\\Windows")));
    EXPECT_EQ(check_texture_folder_safety(game_ / "link").blocked_reason,
              "Windows-Systemverzeichnis ist strikt gesperrt.");
}

// Program data is refused down to its subfolders, but program files only as the folder itself, so
// a game installed below it stays allowed.
TEST_F(TextureScan, ProgramFoldersAndRedirectedFoldersAreRefused) {
    const auto data = platform::known_folder_path(platform::KnownFolder::program_data);
    ASSERT_TRUE(data);
    fs::create_directories(*data / "Vendor");
    EXPECT_FALSE(check_texture_folder_safety(*data / "Vendor").safe_for_razir_azadura);
    const auto programs = platform::known_folder_path(platform::KnownFolder::program_files);
    ASSERT_TRUE(programs);
    EXPECT_FALSE(check_texture_folder_safety(*programs).safe_for_razir_azadura);
    fs::create_directories(*programs / "Spiel");
    EXPECT_TRUE(check_texture_folder_safety(*programs / "Spiel").safe_for_razir_azadura);

    fs::create_directories(game_ / "real" / "inner");
    ASSERT_TRUE(platform::create_junction(game_ / "jump", game_ / "real"));
    // inner is a plain directory reached through jump, so testing only the last path component for
    // a junction would let it pass.
    for (const auto& p : {game_ / "jump", game_ / "jump" / "inner"}) {
        const auto s = check_texture_folder_safety(p);
        EXPECT_FALSE(s.safe_for_razir_azadura);
        EXPECT_EQ(s.detected_markers, std::vector<std::string>{"Umleitung"});
    }
}

TEST_F(TextureScan, MultiplayerAndAntiCheatMarkers) {
    const auto valorant = sim::host_path("D:\\Games\\Valorant");
    fs::create_directories(valorant);
    auto s = check_texture_folder_safety(valorant);
    EXPECT_EQ(s.detected_markers, std::vector<std::string>{"MP-Titel: valorant"});
    EXPECT_EQ(s.blocked_reason,
              "Gesperrt: Ordner gehört zu einem Spiel mit Anti-Cheat (MP-Titel: valorant). Nur "
              "Singleplayer- und Mod-Ordner sind erlaubt.");

    const auto trust = sim::host_path("C:\\Mods\\Trustworthy");
    fs::create_directories(trust);
    // Titles match as substrings, so "Trustworthy" is refused for the "rust" inside it.
    EXPECT_EQ(check_texture_folder_safety(trust).detected_markers,
              std::vector<std::string>{"MP-Titel: rust"});

    const auto eac = sim::host_path("D:\\x\\EasyAntiCheat");
    fs::create_directories(eac);
    // One empty folder gives three markers: its path contains both easyanticheat and the shorter
    // anticheat, and its own name counts as an anti-cheat file. The vector comparison fixes their
    // order too.
    EXPECT_EQ(check_texture_folder_safety(eac).detected_markers,
              (std::vector<std::string>{"Anti-Cheat-Pfad: easyanticheat", "Anti-Cheat-Pfad: anticheat",
                                        "Anti-Cheat-Datei: EasyAntiCheat"}));

    testing::write_bytes(game_ / "BEService_x64.exe", {1});
    testing::write_bytes(game_ / "bin" / "BEService_x64.exe", {1});
    // This file lies three folders down and must add no marker, whereas sub/EasyAntiCheat, one
    // folder down, does.
    testing::write_bytes(game_ / "a" / "b" / "c" / "faceit.dll", {1});
    fs::create_directories(game_ / "sub" / "EasyAntiCheat");
    s = check_texture_folder_safety(game_);
    // BEService_x64.exe lies in game_ and in bin but is listed once.
    EXPECT_EQ(s.detected_markers, (std::vector<std::string>{"Anti-Cheat-Datei: BEService_x64.exe",
                                                            "Anti-Cheat-Datei: EasyAntiCheat"}))
        << s.blocked_reason.value_or("");

    EXPECT_EQ(check_texture_folder_safety(game_ / "missing").blocked_reason,
              "Ordner existiert nicht oder ist kein Verzeichnis.");
}

// Ten files go in and four come out as entries: A.DDS, sub/b.Dds, small.dds and albedo.dds. The
// others drop out by name, by format or by an unreadable header.
TEST_F(TextureScan, ScansDdsFilesByHeaderOnly) {
    using F = DxgiFormat;
    write_dds(game_ / "A.DDS",
              {.width = 1024, .height = 1024, .mips = 1, .legacy_fourcc = dds_fourcc("DXT1")});
    write_dds(game_ / "sub" / "b.Dds",
              {.width = 1024, .height = 1024, .mips = 11, .legacy_fourcc = dds_fourcc("DXT1")});
    write_dds(game_ / "small.dds", {.width = 256, .height = 256, .mips = 1, .dxgi = F::bc7_unorm});
    // 4096×4096 RGBA8 needs 67,108,864 bytes but only 64 are stored, so the memory figures
    // expected below must come from the header.
    write_dds(game_ / "albedo.dds", {.width = 4096, .height = 4096, .mips = 1, .data_bytes = 64});
    write_dds(game_ / "c.dds.bak", {});
    // std::filesystem treats the name .dds as a stem with no extension.
    write_dds(game_ / ".dds", {});
    write_dds(game_ / "hdr.dds", {.dxgi = F::bc6h_uf16});
    testing::write_bytes(game_ / "junk.dds", {'D', 'D', 'S', ' ', 1, 2, 3});
    auto odd = textures::serialize_dds(testing::dds_texture({}));
    // Byte 4 follows the magic and is the low byte of the header size, which must be 124. With 120
    // an otherwise valid file is rejected.
    odd[4] = 120;
    testing::write_bytes(game_ / "oddsize.dds", odd);
    testing::write_bytes(game_ / "notdds.dds", std::vector<std::uint8_t>(200, 0));

    const auto r = scan_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    ASSERT_TRUE(r.safety.safe_for_razir_azadura);
    ASSERT_EQ(r.entries.size(), 4u);
    EXPECT_EQ(r.total_dds_files, 4u);
    // albedo.dds comes first although A.DDS precedes it by name, so entries are not in name order.
    // The loop below finds the others by path.
    EXPECT_EQ(r.entries[0].relative_path, "albedo.dds");
    EXPECT_EQ(r.entries[0].estimated_vram_bytes, 67'108'864u);
    // BC7 takes one byte per pixel, so 2048×2048 needs 4,194,304 bytes and the eleven smaller
    // levels add 1,398,128. The 2×2 and 1×1 levels still cost a whole 16-byte block each.
    EXPECT_EQ(r.entries[0].projected_vram_bytes, 5'592'432u);
    EXPECT_EQ(r.entries[0].recommended_action, "RGBA8→BC7 UNorm · 4096×4096→2048×2048 · +12 Mipmaps");
    // A legacy file has 4 magic bytes and a 124-byte header before its data.
    EXPECT_EQ(r.entries[0].file_size_bytes, 128u + 64u);
    EXPECT_TRUE(r.entries[0].is_uncompressed);
    for (const auto& e : r.entries) {
        SCOPED_TRACE(e.relative_path);
        if (e.relative_path == "A.DDS") {
            EXPECT_TRUE(e.missing_mipmaps);
        }
        if (e.relative_path == text::path_utf8(fs::path("sub") / "b.Dds")) {
            EXPECT_FALSE(e.missing_mipmaps);
            EXPECT_EQ(e.recommended_action, "Optimal (überspringen)");
            EXPECT_EQ(e.format_name, "BC1 (DXT1)");
            EXPECT_EQ(e.role, "Umgebung / Albedo");
        }
        if (e.relative_path == "small.dds") {
            EXPECT_FALSE(e.missing_mipmaps);
        }
    }
    EXPECT_EQ(r.optimizable_files, 2u);
    EXPECT_EQ(r.uncompressed_count, 1u);
    // These are A.DDS and albedo.dds. b.Dds has the full 11 levels from 1024 down to 1, and
    // small.dds at 256×256 is not reported for its single level.
    EXPECT_EQ(r.missing_mipmaps_count, 2u);
    EXPECT_EQ(r.projected_savings_bytes, r.total_current_vram_bytes - r.total_projected_vram_bytes);
    EXPECT_GT(r.projected_savings_pct, 80.0);

    const auto j = to_json_value(r);
    EXPECT_EQ(j.begin().key(), "folder_path");
    EXPECT_TRUE(j["safety"]["blocked_reason"].is_null());
}

// Every legacy pixel format the DDS reader decodes is a texture of the scan, with the
// kind (and, for the signed FourCCs, the signedness a re-encode keeps) it decodes as.
TEST_F(TextureScan, EveryLegacyFormatTheReaderDecodesIsScanned) {
    struct Case {
        const char* name;
        std::uint32_t fourcc, pf_flags, r_mask, b_mask;
        const char* label;
        std::optional<DxgiFormat> rewritten; // as the plan's target kind keeps it
    };
    using F = DxgiFormat;
    const Case cases[] = {
        {"bc4u.dds", dds_fourcc("BC4U"), 0x4, 0, 0, "BC4 UNorm", F::bc4_unorm},
        {"bc4s.dds", dds_fourcc("BC4S"), 0x4, 0, 0, "BC4 SNorm", F::bc4_snorm},
        {"bc5u.dds", dds_fourcc("BC5U"), 0x4, 0, 0, "BC5 UNorm", F::bc5_unorm},
        {"bc5s.dds", dds_fourcc("BC5S"), 0x4, 0, 0, "BC5 SNorm", F::bc5_snorm},
        {"ati1.dds", dds_fourcc("ATI1"), 0x4, 0, 0, "BC4 UNorm", F::bc4_unorm},
        {"ati2.dds", dds_fourcc("ATI2"), 0x4, 0, 0, "BC5 UNorm", F::bc5_unorm},
        {"dxt3.dds", dds_fourcc("DXT3"), 0x4, 0, 0, "BC2 (DXT3)", F::bc2_unorm},
        {"rgba.dds", 0, 0x41, 0xFF, 0xFF0000, "RGBA8 (Unkomprimiert)", std::nullopt},
        {"rgba_noflag.dds", 0, 0x40, 0xFF, 0xFF0000, "RGBA8 (Unkomprimiert)", std::nullopt},
        {"bgra_noflag.dds", 0, 0x40, 0xFF0000, 0xFF, "BGRA8 (Unkomprimiert)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = testing::dds_texture({.width = 64, .height = 64});
        // The texture starts as 32-bit RGBA and the FourCC cases keep those masks, so they must be
        // recognised by flag 0x4 and the FourCC. 0x40 stands for RGB masks and 0x41 adds the alpha
        // flag; the noflag cases have an alpha mask without that flag and must still get the RGBA8
        // or BGRA8 label.
        t.header.pf_flags = c.pf_flags;
        t.header.pf_fourcc = c.fourcc;
        if (!c.fourcc) {
            t.header.pf_rgb_bit_count = 32;
            t.header.pf_r_mask = c.r_mask;
            t.header.pf_g_mask = 0xFF00;
            t.header.pf_b_mask = c.b_mask;
            t.header.pf_a_mask = 0xFF000000u;
        }
        testing::write_bytes(game_ / c.name, textures::serialize_dds(t));
        const auto kind = texture_format_kind(t);
        ASSERT_TRUE(kind) << c.name;
        EXPECT_NE(dds_format(t), DxgiFormat::unknown) << c.name;
        // The uncompressed cases hold no value here, so their target format is not checked.
        if (c.rewritten) {
            EXPECT_EQ(target_dxgi_format(t, *kind), c.rewritten) << c.name;
        }
    }
    // RXGB is not in the table and the scan must leave it out, so the entry count below is ten,
    // not eleven.
    auto rxgb = testing::dds_texture({.width = 64, .height = 64, .legacy_fourcc = dds_fourcc("RXGB")});
    testing::write_bytes(game_ / "rxgb.dds", textures::serialize_dds(rxgb));

    const auto r = scan_texture_folder_impl(game_, TexturePreset::Rescue8GB);
    ASSERT_EQ(r.entries.size(), std::size(cases));
    std::map<std::string, std::string> labels;
    for (const auto& e : r.entries)
        labels[e.relative_path] = e.format_name;
    // operator[] yields an empty label for a file the scan left out, so the comparison fails and
    // names that file.
    for (const auto& c : cases)
        EXPECT_EQ(labels[c.name], c.label) << c.name;
}

TEST_F(TextureScan, RefusedAndEmptyFoldersGiveEmptyReports) {
    auto r = scan_texture_folder_impl(game_, TexturePreset::Invisible);
    EXPECT_TRUE(r.safety.safe_for_razir_azadura);
    EXPECT_EQ(r.total_dds_files, 0u);
    // With no files the current total is 0, and a plain 0.0 / 0.0 would give NaN, which fails this
    // comparison.
    EXPECT_EQ(r.projected_savings_pct, 0.0);
    write_dds(game_ / "x.dds", {.width = 1024, .height = 1024});
    // The battleye folder turns the same game_ from allowed to refused, and x.dds beside it must
    // then not be counted.
    testing::write_bytes(game_ / "battleye" / "x", {1});
    r = scan_texture_folder_impl(game_, TexturePreset::Invisible);
    EXPECT_FALSE(r.safety.safe_for_razir_azadura);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.total_current_vram_bytes, 0u);
}

// far.dds can be reached from game_ only through link, so a walk that entered junctions would
// return two files.
TEST_F(TextureScan, WalkFollowsNoJunction) {
    const auto elsewhere = sim::host_path("D:\\Other");
    write_dds(elsewhere / "far.dds", {.width = 1024, .height = 1024});
    ASSERT_TRUE(platform::create_junction(game_ / "link", elsewhere));
    write_dds(game_ / "near.dds", {.width = 1024, .height = 1024});
    const auto files = find_dds_files(game_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "near.dds");
}

} // namespace
} // namespace zz::textures
