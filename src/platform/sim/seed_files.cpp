/*
 * Puts the machine's seed files on the host disk and draws cover pictures for those that ask for
 * one. lay_out_seed_files walks the list, skips what already exists and writes a blank file of a
 * given size, a folder, a text or a picture. cover_picture fills an RGB buffer with a gradient
 * from two shades of the title's colour, draws the title over it and returns the bytes of a JPEG.
 */
#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_easy_font.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace zz::sim {
namespace {

struct Rgb {
    unsigned char r, g, b;
};

// A colour of the title's own: the same title always gets the same picture.
Rgb title_colour(const std::string& title, int shift) {
    // FNV-1a over the bytes of the title; the unsigned overflow is part of the hash.
    unsigned h = 2166136261u;
    for (unsigned char c : title)
        h = (h ^ c) * 16777619u;
    // The hue runs from 0 up to but not including 6, and its whole part picks one of six colour
    // sectors.
    const double hue = (h % 360) / 60.0;
    // The channel that is neither full nor empty. Hue 1.5 gives x = 0.5, so sector 1 yields half
    // red and full green.
    const double x = 1 - std::fabs(std::fmod(hue, 2.0) - 1);
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue)) {
    case 0:
        r = 1, g = x;
        break;
    case 1:
        r = x, g = 1;
        break;
    case 2:
        g = 1, b = x;
        break;
    case 3:
        g = x, b = 1;
        break;
    case 4:
        r = x, b = 1;
        break;
    default:
        r = 1, b = x;
        break;
    }
    auto ch = [&](double v) {
        // A full channel gives 190 and an empty one 40. With shift 60 the empty one would be -20,
        // which the clamp turns into 0 before the cast.
        return static_cast<unsigned char>(std::clamp(40 + v * 150 - shift, 0.0, 255.0));
    };
    return {ch(r), ch(g), ch(b)};
}

// The JPEG writer hands over its output in pieces; context is the string that collects them.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

} // namespace

std::string cover_picture(const std::string& title, int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3));
    const Rgb top = title_colour(title, 0), bottom = title_colour(title, 60);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = static_cast<double>(y) / h;
            auto* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
            p[0] = static_cast<unsigned char>(top.r * (1 - t) + bottom.r * t);
            p[1] = static_cast<unsigned char>(top.g * (1 - t) + bottom.g * t);
            p[2] = static_cast<unsigned char>(top.b * (1 - t) + bottom.b * t);
        }
    // The title in white, word by word on lines, scaled up from the 8-pixel font.
    std::vector<std::string> lines;
    std::string line;
    // Runs one step past the last character so that the final word is flushed too.
    for (std::size_t i = 0; i <= title.size(); ++i) {
        if (i == title.size() || title[i] == ' ') {
            // Ten characters a line, not counting the joining space: "The Dark Tower" becomes "The
            // Dark" and "Tower", since 8 + 5 is over 10. A longer word gets a line to itself.
            if (!line.empty() && (lines.empty() || lines.back().size() + line.size() > 10))
                lines.push_back(line);
            else if (!line.empty())
                lines.back() += " " + line;
            line.clear();
        } else if (static_cast<unsigned char>(title[i]) < 0x80) {
            line += title[i];
        }
    }
    const int scale = std::max(2, w / 100);
    std::vector<char> buffer(64 * 1024);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        // A quad takes 64 bytes, so the buffer has room for 1024 of them. Each line overwrites the
        // one before.
        const int quads = stb_easy_font_print(0, 0, lines[l].data(), nullptr, buffer.data(),
                                              static_cast<int>(buffer.size()));
        const int text_w = stb_easy_font_width(lines[l].data()) * scale;
        // Centres each line. At 300 by 450 the scale is 3, so the lines start at y = 150 and are
        // 36 pixels apart.
        const int ox = (w - text_w) / 2, oy = h / 3 + static_cast<int>(l) * 12 * scale;
        const auto* v = reinterpret_cast<const float*>(buffer.data());
        for (int q = 0; q < quads; ++q) {
            const float* quad = v + q * 16; // four vertices of x, y, z, colour
            // Floats 0 and 1 are the first corner, 8 and 9 the opposite one.
            const int x0 = ox + static_cast<int>(quad[0] * scale),
                      y0 = oy + static_cast<int>(quad[1] * scale);
            const int x1 = ox + static_cast<int>(quad[8] * scale),
                      y1 = oy + static_cast<int>(quad[9] * scale);
            // Clipped to the picture, as a wide or long title can reach past its edges and so past
            // px.
            for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
                for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                    auto* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
                    p[0] = p[1] = p[2] = 245;
                }
        }
    }
    std::string out;
    stbi_write_jpg_to_func(append_bytes, &out, w, h, 3, px.data(), 85);
    return out;
}

void lay_out_seed_files(const Machine& m) {
    for (const auto& f : m.disk.seed_files) {
        const auto path = host_path(f.path);
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) continue;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (f.size > 0) {
            // resize_file needs an existing file, so an empty one is made first. A size takes
            // precedence over text and picture.
            std::ofstream(path, std::ios::binary | std::ios::trunc).close();
            std::filesystem::resize_file(path, f.size, ec);
            continue;
        }
        if (f.text.empty() && f.picture.empty()) {
            std::filesystem::create_directories(path, ec); // a folder
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << (f.picture.empty() ? f.text : cover_picture(f.picture, 300, 450));
    }
}

} // namespace zz::sim
