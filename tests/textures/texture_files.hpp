/*
 * Builds DDS textures in memory from a short spec, writes them to disk and supplies the fixture
 * that gives each texture test its game folder. A spec becomes a DdsTexture, serialize_dds turns
 * that into bytes and write_bytes stores them, so a test can alter the header or the bytes between
 * these steps.
 */
#pragma once
// Small DDS files for the texture tests, written with our own layout.
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"
#include "textures/dds.hpp"
#include "textures/demo.hpp"
#include "textures/manifest.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

namespace zz::testing {

using textures::dds_fourcc;

// dxgi wins over legacy_fourcc when both are set, and array_size is used only with dxgi.
// data_bytes is independent of the dimensions, so a header can announce a large texture over a
// tiny payload.
struct DdsSpec {
    std::uint32_t width = 4, height = 4, mips = 1;
    std::optional<textures::DxgiFormat> dxgi; // else legacy
    std::uint32_t legacy_fourcc = 0;          // else 32-bit RGBA masks
    std::uint32_t caps2 = 0, depth = 0, array_size = 1;
    std::size_t data_bytes = 16;
};

inline textures::DdsTexture dds_texture(const DdsSpec& s) {
    textures::DdsTexture t;
    // 0x1007 marks caps, height, width and pixel format as present; 0x20000 marks the mip count
    // and is added only above one level.
    t.header.flags = 0x1007 | (s.mips > 1 ? 0x20000u : 0u);
    t.header.width = s.width;
    t.header.height = s.height;
    t.header.mip_map_count = s.mips;
    t.header.depth = s.depth;
    t.header.caps = 0x1000;
    t.header.caps2 = s.caps2;
    if (s.dxgi) {
        t.header.pf_flags = 0x4;
        t.header.pf_fourcc = dds_fourcc("DX10");
        // The 3 is the DX10 resource dimension of a 2D texture.
        t.dx10 = textures::DdsDx10Header{static_cast<std::uint32_t>(*s.dxgi), 3, 0, s.array_size, 0};
    } else if (s.legacy_fourcc) {
        t.header.pf_flags = 0x4;
        t.header.pf_fourcc = s.legacy_fourcc;
    } else {
        t.header.pf_flags = 0x41;
        t.header.pf_rgb_bit_count = 32;
        t.header.pf_r_mask = 0xFF;
        t.header.pf_g_mask = 0xFF00;
        t.header.pf_b_mask = 0xFF0000;
        t.header.pf_a_mask = 0xFF000000u;
    }
    t.data.assign(s.data_bytes, 0x5A);
    return t;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    // Lets tests name nested paths without creating the folders first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_dds(const std::filesystem::path& p, const DdsSpec& s) {
    write_bytes(p, textures::serialize_dds(dds_texture(s)));
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh machine with an empty game folder; the backup sessions and the demo
// folder made in the user data folder go with it.
class TextureFolderTest : public SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        game_ = sim::host_path("D:\\Spiele\\Wanderer");
        std::filesystem::create_directories(game_);
    }
    void TearDown() override {
        // With an error code remove_all reports failures without throwing a filesystem error, so
        // the base TearDown is still reached.
        std::error_code ec;
        std::filesystem::remove_all(textures::texture_backups_dir(), ec);
        std::filesystem::remove_all(shell::user_data_dir() / textures::kDemoFolderName, ec);
        SimMachineTest::TearDown();
    }
    std::filesystem::path game_;
};

} // namespace zz::testing
