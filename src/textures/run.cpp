#include "textures/run.hpp"

#include "core/text.hpp"
#include "core/time.hpp"
#include "platform/files.hpp"
#include "platform/whole_file.hpp"
#include "textures/codec.hpp"
#include "textures/dds.hpp"
#include "textures/file_io.hpp"
#include "textures/image.hpp"
#include "textures/jobs.hpp"
#include "textures/kinds.hpp"
#include "textures/work_pool.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zz::textures {
namespace {

namespace fs = std::filesystem;

// Bytes of pictures all workers together may hold; one texture larger than this
// runs alone.
constexpr std::uint64_t kWorkMemoryBudget = 3ull << 30;

class MemoryBudget {
  public:
    std::uint64_t acquire(std::uint64_t want) {
        want = std::min(want, kWorkMemoryBudget);
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return used_ + want <= kWorkMemoryBudget; });
        used_ += want;
        return want;
    }
    void release(std::uint64_t got) {
        {
            std::lock_guard lock(mutex_);
            used_ -= got;
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

MemoryBudget& memory_budget() {
    static MemoryBudget b;
    return b;
}

struct BudgetLease {
    explicit BudgetLease(std::uint64_t want) : got(memory_budget().acquire(want)) {}
    ~BudgetLease() { memory_budget().release(got); }
    std::uint64_t got;
};

std::string dims_text(std::uint32_t w, std::uint32_t h, std::uint32_t mips) {
    return fmt::format("{}×{} ({}m)", w, h, mips);
}

TextureFormatKind kind_written(DxgiFormat f, TextureFormatKind planned) {
    if (f == DxgiFormat::bc4_snorm) return TextureFormatKind::Bc4Snorm;
    if (f == DxgiFormat::bc5_snorm) return TextureFormatKind::Bc5Snorm;
    return planned;
}

// Only the channels the target format keeps take part in the luma: BC4 keeps red,
// BC5 red and green.
ChannelMix mix_kept(TextureFormatKind target) {
    if (target == TextureFormatKind::Bc4Unorm || target == TextureFormatKind::Bc4Snorm)
        return {kLumaMix.r, 0, 0, 0};
    if (target == TextureFormatKind::Bc5Unorm || target == TextureFormatKind::Bc5Snorm)
        return {kLumaMix.r, kLumaMix.g, 0, 0};
    return kLumaMix;
}

// What the quality floor holds besides luma: the alpha of a texture whose alpha
// varies, and, where the alpha is two-valued like a cut-out's (almost every texel near
// 0 or 255), the side of the alpha test's 128 of every texel.
struct AlphaProfile {
    bool varies = false;
    bool bimodal = false;
};

AlphaProfile alpha_profile(const Image& img) {
    std::uint8_t lo = 255, hi = 0;
    std::uint64_t low = 0, high = 0;
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
        const std::uint8_t a = img.rgba[i];
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        low += a < 32;
        high += a >= 224;
    }
    const std::uint64_t n = img.rgba.size() / 4;
    AlphaProfile p;
    p.varies = n > 0 && lo != hi;
    p.bimodal = p.varies && low > 0 && high > 0 && (low + high) * 10 >= n * 9;
    return p;
}

bool meets_floor(const Comparison& c, double floor, const AlphaProfile& alpha, bool count_crossings) {
    if (c.ssim < floor) return false;
    if (alpha.varies && c.alpha_ssim < floor) return false;
    return !(count_crossings && alpha.bimodal && c.alpha_crossings > 0);
}

RowSource rows_of(RowResizer& r, std::uint32_t width) {
    return [&r, width](std::uint32_t y, std::uint32_t rows, std::uint8_t* out) {
        for (std::uint32_t k = 0; k < rows; ++k)
            r.row(y + k, out + std::size_t(k) * width * 4);
    };
}

// The encoded top level against the source at the source's size (a smaller texture is
// scaled back up row by row); its alpha-test crossings are counted against the
// picture it was encoded from.
std::optional<Comparison> encoded_comparison(const Image& source, const Image& work,
                                             const DdsTexture& encoded, ChannelMix mix,
                                             const AlphaProfile& alpha) {
    const std::uint32_t w = source.width, h = source.height;
    if (encoded.header.width == w && encoded.header.height == h) {
        bool failed = false;
        auto c = compare_rows(
            source,
            [&](std::uint32_t y, std::uint32_t rows, std::uint8_t* out) {
                if (!decode_top_level_rows(encoded, y, rows, out)) failed = true;
            },
            mix, alpha.varies);
        if (failed) return std::nullopt;
        return c;
    }
    const auto small = decode_top_level(encoded);
    if (!small || small->width != work.width || small->height != work.height) return std::nullopt;
    std::uint64_t crossings = 0;
    if (alpha.varies)
        for (std::size_t i = 3; i < small->rgba.size() && i < work.rgba.size(); i += 4)
            crossings += (small->rgba[i] >= 128) != (work.rgba[i] >= 128);
    RowResizer up(*small, w, h, ResizeFilter::triangle);
    auto c = compare_rows(source, rows_of(up, w), mix, alpha.varies);
    c.alpha_crossings = crossings;
    return c;
}

std::optional<TextureFormatKind> kind_labelled(std::string_view label) {
    for (int k = 0; k <= static_cast<int>(TextureFormatKind::Bgra8); ++k)
        if (format_kind_label(static_cast<TextureFormatKind>(k)) == label)
            return static_cast<TextureFormatKind>(k);
    return std::nullopt;
}

// "session_" and the UTC time as "%Y%m%d_%H%M%S".
std::string session_stamp(std::chrono::system_clock::time_point t) {
    const auto iso = timefmt::rfc3339_utc(t, 0); // 2025-01-31T14:25:01+00:00
    std::string digits;
    for (char c : iso.substr(0, 19))
        if (c >= '0' && c <= '9') digits += c;
    return "session_" + digits.substr(0, 8) + "_" + digits.substr(8, 6);
}

// A new session folder named after the current UTC second; a second already taken
// by another run waits for the next one, so two runs never share a session.
Result<fs::path> create_session_folder(const fs::path& backups) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto dir = backups / session_stamp(std::chrono::system_clock::now());
        auto made = platform::create_directory(dir);
        if (made) {
            if (auto files = platform::create_directory(dir / kBackupFilesFolder); !files)
                return fail(files.error());
            return dir;
        }
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(dir, ec))) return fail(made.error());
        std::this_thread::sleep_for(
            std::chrono::milliseconds(1000 - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                     .count() %
                                                 1000));
    }
    return fail("Keine freie Backup-Session: zu viele Läufe in kurzer Zeit.");
}

void fill_totals(BackupSessionManifest& m, const TextureScanReport& scan) {
    m.files_optimized = m.records.size();
    m.files_skipped = scan.total_dds_files > m.files_optimized ? scan.total_dds_files - m.files_optimized : 0;
    m.total_vram_before_bytes = scan.total_current_vram_bytes;
    m.vram_saved_bytes = 0;
    double ssim_sum = 0;
    for (const auto& r : m.records) {
        if (r.original_vram_bytes > r.new_vram_bytes)
            m.vram_saved_bytes += r.original_vram_bytes - r.new_vram_bytes;
        ssim_sum += r.measured_ssim;
    }
    m.total_vram_after_bytes =
        m.total_vram_before_bytes > m.vram_saved_bytes ? m.total_vram_before_bytes - m.vram_saved_bytes : 0;
    m.vram_saved_pct = m.total_vram_before_bytes == 0
                           ? 0.0
                           : static_cast<double>(m.vram_saved_bytes) /
                                 static_cast<double>(m.total_vram_before_bytes) * 100.0;
    m.avg_ssim = m.records.empty() ? 1.0 : ssim_sum / static_cast<double>(m.records.size());
}

Result<void> write_manifest(const fs::path& session, const BackupSessionManifest& m) {
    auto text = serialize_backup_session_manifest_pretty(m);
    if (!text) return fail(text.error());
    return files::write_file_atomic(session / kManifestFileName, *text);
}

} // namespace

std::uint64_t texture_working_bytes(const ScannedTexture& e, TexturePreset preset) {
    const std::uint64_t file = e.file_size_bytes;
    const std::uint64_t pixels = std::uint64_t{e.width} * e.height * 4;
    const auto kind = kind_labelled(e.format_name);
    if (!kind) return file + pixels * 4; // not a texture the run rewrites; a generous guess
    const std::uint32_t mips = std::max(1u, e.mipmap_levels);
    const auto role = texture_role_from_path(e.relative_path, *kind);
    const auto plan = plan_texture_action(preset, role, e.width, e.height, *kind, mips);
    const auto target = plan.target_kind;
    const std::uint64_t band = std::uint64_t{e.width} * 4 * 8 * 2;
    // At the texture's own size: the encoded chain, and the two smaller levels the mip
    // builder holds at once.
    const std::uint64_t full =
        estimate_texture_vram(e.width, e.height, full_mip_chain(e.width, e.height), target) +
        kDdsMaxHeaderBytes + pixels / 4 + pixels / 16 + band;
    std::uint64_t smaller = 0;
    if (plan.new_width != e.width || plan.new_height != e.height) {
        const std::uint64_t small = std::uint64_t{plan.new_width} * plan.new_height * 4;
        const std::uint64_t down = RowResizer::working_bytes(e.width, e.height, plan.new_width,
                                                             plan.new_height, ResizeFilter::lanczos3);
        const std::uint64_t up = RowResizer::working_bytes(plan.new_width, plan.new_height, e.width, e.height,
                                                           ResizeFilter::triangle) +
                                 band;
        const std::uint64_t encoded =
            estimate_texture_vram(plan.new_width, plan.new_height, plan.new_mip_levels, target) +
            kDdsMaxHeaderBytes;
        smaller = small + std::max({down, up, encoded + std::max(small / 4 + small / 16, small + up)});
    }
    // The file's bytes and the decoded picture are held throughout; the filter taps,
    // the small levels and the allocator's rounding stay within the last MiB.
    return file + pixels + std::max(full, smaller) + (1u << 20);
}

std::optional<PreparedTexture> prepare_texture(const ScannedTexture& entry, TexturePreset preset) {
    if (entry.width > kMaxTextureSide || entry.height > kMaxTextureSide) return std::nullopt;
    const auto path = text::path_from_utf8(entry.file_path);
    auto bytes = read_whole_file(path);
    if (!bytes) return std::nullopt;
    // The header only: the data is decoded straight from the file's bytes.
    auto source = read_dds_header(*bytes);
    if (!source) return std::nullopt;
    const std::size_t header_size = source->dx10 ? kDdsMaxHeaderBytes : 128;
    // Cube maps, arrays and volumes are never flattened into a 2-D texture.
    if (!dds_is_two_dimensional(*source) || source->header.depth > 1) return std::nullopt;
    const auto kind = texture_format_kind(*source);
    if (!kind) return std::nullopt;
    const std::uint32_t width = source->header.width, height = source->header.height;
    if (width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide) return std::nullopt;
    const std::uint32_t mips = std::max(1u, dds_mip_count(*source));
    const bool needs_mips = std::max(width, height) >= 512 && mips <= 1;
    const bool uncompressed = is_uncompressed(*kind);

    const auto role = texture_role_from_path(entry.relative_path, *kind);
    const auto plan = plan_texture_action(preset, role, width, height, *kind, mips);
    const auto format = target_dxgi_format(*source, plan.target_kind);
    if (!format) return std::nullopt;
    const auto target = kind_written(*format, plan.target_kind);

    auto decoded = decode_top_level(*source, std::span(*bytes).subspan(header_size));
    if (!decoded || decoded->width != width || decoded->height != height ||
        decoded->rgba.size() < std::size_t{width} * height * 4)
        return std::nullopt;
    const auto alpha = alpha_profile(*decoded);
    const auto mix = mix_kept(target);

    const std::uint32_t full_size_mips = uncompressed || needs_mips ? full_mip_chain(width, height) : mips;
    const std::uint64_t before = estimate_texture_vram(width, height, mips, *kind);
    // Encodes at a size, keeping it only when the top level still reaches the floor;
    // a top level that misses it stops the encode before the smaller levels.
    auto encode_at = [&](const Image& work,
                         std::uint32_t levels) -> std::optional<std::pair<DdsTexture, double>> {
        const auto after = estimate_texture_vram(work.width, work.height, levels, target);
        if (!(uncompressed || needs_mips || after < before)) return std::nullopt;
        double measured = 0;
        auto encoded = encode_texture(work, *format, std::max(1u, levels), [&](const DdsTexture& top) {
            const auto c = encoded_comparison(*decoded, work, top, mix, alpha);
            if (!c || !meets_floor(*c, plan.ssim_floor, alpha, true)) return false;
            measured = c->ssim;
            return true;
        });
        if (!encoded) return std::nullopt;
        return std::pair(std::move(*encoded), measured);
    };

    std::optional<std::pair<DdsTexture, double>> result;
    if (plan.new_width != width || plan.new_height != height) {
        const auto smaller = resize_image(*decoded, plan.new_width, plan.new_height, ResizeFilter::lanczos3);
        RowResizer back(smaller, width, height, ResizeFilter::triangle);
        const auto test = compare_rows(*decoded, rows_of(back, width), kLumaMix, alpha.varies);
        if (meets_floor(test, plan.ssim_floor, alpha, false))
            result = encode_at(smaller, plan.new_mip_levels);
    } else {
        result = encode_at(*decoded, plan.new_mip_levels);
    }
    if (!result && (plan.new_width != width || plan.new_height != height))
        result = encode_at(*decoded, full_size_mips);
    if (!result) return std::nullopt;
    auto& [encoded, measured] = *result;
    *decoded = Image{};

    PreparedTexture out;
    const std::uint32_t new_w = encoded.header.width, new_h = encoded.header.height;
    const std::uint32_t new_mips = std::max(1u, dds_mip_count(encoded));
    out.optimized = serialize_dds(std::move(encoded));
    auto& r = out.record;
    r.original_path = entry.file_path;
    r.relative_path = entry.relative_path;
    r.backup_rel_path = backup_file_name(entry.relative_path);
    r.original_sha256 = texture_sha256_hex(*bytes);
    r.optimized_sha256 = texture_sha256_hex(out.optimized);
    r.original_dims = dims_text(width, height, mips);
    r.new_dims = dims_text(new_w, new_h, new_mips);
    r.original_format = format_kind_label(*kind);
    r.new_format = format_kind_label(target);
    r.original_vram_bytes = before;
    r.new_vram_bytes = estimate_texture_vram(new_w, new_h, new_mips, target);
    r.measured_ssim = measured;
    std::vector<std::string> items;
    if (target != *kind)
        items.push_back(fmt::format("{} → {}", format_kind_label(*kind), format_kind_label(target)));
    if (new_w != width || new_h != height)
        items.push_back(fmt::format("{}×{} → {}×{}", width, height, new_w, new_h));
    if (needs_mips) items.push_back(fmt::format("+{} Mipmaps", new_mips));
    std::string action;
    for (const auto& item : items)
        action += (action.empty() ? "" : " · ") + item;
    r.action_taken = action.empty() ? "Re-Encoded" : action;
    out.original = std::move(*bytes);
    return out;
}

Result<BackupSessionManifest> optimize_texture_folder_impl(const fs::path& folder, TexturePreset preset,
                                                           JobProgress* progress) {
    const auto start = std::chrono::steady_clock::now();
    const auto safety = check_texture_folder_safety(folder);
    if (!safety.safe_for_razir_azadura)
        return fail(safety.blocked_reason.value_or(std::string(kBlockedFallback)));
    std::unique_ptr<FolderJob> own_claim;
    if (!progress) {
        auto claim = claim_texture_folder(folder, false);
        if (!claim) return fail(claim.error());
        own_claim = std::move(*claim);
        progress = &own_claim->progress();
    }
    const auto scan = scan_texture_folder_impl(folder, preset);

    const auto backups = texture_backups_dir();
    if (!platform::path_free_of_reparse_points(backups))
        return fail("Backup-Ordner ist umgeleitet und wird nicht verwendet.");
    auto session = create_session_folder(backups);
    if (!session) return fail(session.error());
    const auto files_dir = *session / kBackupFilesFolder;

    BackupSessionManifest manifest;
    manifest.session_id = text::path_utf8(session->filename());
    manifest.target_folder = text::path_utf8(folder);
    manifest.preset = preset;
    auto stamp = [&] {
        manifest.created_at_iso = timefmt::now_rfc3339(0);
        manifest.duration_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    // The session is known to a restore before the first texture is replaced.
    fill_totals(manifest, scan);
    stamp();
    if (auto w = write_manifest(*session, manifest); !w) {
        std::error_code ec;
        fs::remove_all(*session, ec);
        return fail(w.error());
    }

    // Two textures whose backup names coincide ("a\b.dds", "a__b.dds") would share
    // one copy: only the first of them is done in this run.
    std::vector<const ScannedTexture*> selection;
    std::set<std::string> backup_names;
    for (const auto& e : scan.entries)
        if (e.recommended_action != kOptimalSkip &&
            backup_names.insert(backup_file_name(e.relative_path)).second)
            selection.push_back(&e);
    progress->total = selection.size();

    std::mutex manifest_mutex;
    std::map<std::size_t, OptimizedTextureRecord> done_records;
    std::optional<std::string> manifest_error;
    auto store_records = [&]() -> Result<void> {
        manifest.records.clear();
        for (const auto& [_, r] : done_records)
            manifest.records.push_back(r);
        fill_totals(manifest, scan);
        stamp();
        return write_manifest(*session, manifest);
    };

    parallel_map<int>(selection.size(), [&](std::size_t i) -> int {
        try {
            if (progress->cancel) {
                ++progress->done;
                return 0;
            }
            // The reservation covers the texture's work and the bytes it writes.
            BudgetLease lease(texture_working_bytes(*selection[i], preset));
            auto prepared = prepare_texture(*selection[i], preset);
            if (prepared && !progress->cancel) {
                const auto game_file = text::path_from_utf8(selection[i]->file_path);
                const auto copy = files_dir / text::path_from_utf8(prepared->record.backup_rel_path);
                if (write_bytes_replacing(copy, prepared->original)) {
                    bool recorded = false;
                    {
                        std::lock_guard lock(manifest_mutex);
                        done_records.emplace(i, prepared->record);
                        if (store_records())
                            recorded = true;
                        else
                            done_records.erase(i);
                    }
                    if (recorded && !write_bytes_replacing(game_file, prepared->optimized)) {
                        std::lock_guard lock(manifest_mutex);
                        done_records.erase(i);
                        if (auto w = store_records(); !w) manifest_error = w.error();
                        std::error_code ec;
                        fs::remove(copy, ec);
                    } else if (!recorded) {
                        std::error_code ec;
                        fs::remove(copy, ec);
                    }
                }
            }
        } catch (...) {
            // One texture's failure only skips that texture.
        }
        ++progress->done;
        return 0;
    });

    manifest.records.clear();
    for (auto& [_, r] : done_records)
        manifest.records.push_back(std::move(r));
    fill_totals(manifest, scan);
    stamp();
    if (manifest.records.empty()) {
        std::error_code ec;
        fs::remove_all(*session, ec);
        return manifest;
    }
    if (manifest_error) return fail(*manifest_error);
    if (auto w = write_manifest(*session, manifest); !w) return fail(w.error());
    return manifest;
}

} // namespace zz::textures
