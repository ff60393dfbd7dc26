#pragma once
// The RAM boost: the game preload that reads a game's larger files once so that
// Windows keeps them in its file cache, the RAM audit (modules, generation, the
// games worth preloading, the preload budget) and Windows memory compression.
#include "core/json.hpp"
#include "core/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::optimizer {

struct RamPreloadResult {
    std::string game_name;
    std::string folder_path;
    std::uint64_t files_cached = 0;
    double preloaded_mb = 0;
    std::uint64_t duration_ms = 0;
    double read_speed_mb_s = 0;
    std::string summary;
    std::string summary_en;
};
void to_json(Json& j, const RamPreloadResult& r);

struct RamModuleInfo {
    std::string manufacturer;
    std::string ddr_generation;
    std::string recommendation;
    std::string recommendation_en;
    std::uint64_t stick_count = 0;
    std::uint32_t configured_speed_mts = 0;
    std::uint32_t rated_speed_mts = 0;
    bool xmp_expo_likely_off = false;
};

struct DetectedGame {
    std::string game_id;
    std::string name;
    std::string source;
    std::string folder_path;
    std::uint64_t estimated_size_mb = 0;
    std::string name_en; // the name's English twin where it carries a German word ("(Läuft)")
};
void to_json(Json& j, const DetectedGame& g);

struct RamHardwareAudit {
    std::uint64_t stick_count = 0;
    std::string manufacturer;
    double total_ram_gb = 0;
    double available_ram_gb = 0;
    std::uint32_t configured_speed_mts = 0;
    std::uint32_t rated_speed_mts = 0;
    std::string ddr_generation;
    bool xmp_expo_likely_off = false;
    std::optional<bool> memory_compression_enabled;
    std::uint64_t recommended_preload_budget_mb = 0;
    std::string recommendation;
    std::string recommendation_en;
    std::optional<RamPreloadResult> last_preload;
    std::vector<DetectedGame> detected_games;
};
void to_json(Json& j, const RamHardwareAudit& a);

// What the page shows of the preload that runs (or ran last) in this process.
struct PreloadProgress {
    std::string game_name;
    std::string folder_path;
    std::atomic<bool> running{true};
    std::atomic<bool> reading{false}; // the walk is done and the readers work
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> files_found{0};
    std::atomic<std::uint64_t> files_selected{0};
    std::atomic<std::uint64_t> selected_bytes{0};
    std::atomic<std::uint64_t> budget_bytes{0};
    std::atomic<std::uint64_t> bytes_read{0};
    std::atomic<std::uint64_t> files_read{0};
};
// {"running", "phase" ("idle", "walk", "read", "done" or "failed"), "game_name",
// "folder_path", "files_found", "files_selected", "selected_bytes", "budget_bytes",
// "bytes_read", "files_read"}.
Json preload_progress_json(const PreloadProgress* progress);

class RamBoostEngine {
  public:
    static constexpr std::string_view kStateKey = "ramBoost";
    // The engine of the start-up, with the compression state read at this moment.
    static std::shared_ptr<RamBoostEngine> create();
    explicit RamBoostEngine(std::optional<bool> memory_compression_enabled);

    std::optional<RamPreloadResult> last_preload() const;
    std::optional<bool> memory_compression_enabled() const;
    // Both at one moment, for the audit.
    std::pair<std::optional<RamPreloadResult>, std::optional<bool>> audit_state() const;
    void store_memory_compression(bool enabled);
    // Sets has_preloaded, then keeps the result as the last preload.
    void store_preload(const RamPreloadResult& result);
    // Read by the turbo boost before it purges the standby list.
    bool has_preloaded() const { return has_preloaded_.load(); }

    // A fresh progress record for a starting preload; the page reads the newest.
    std::shared_ptr<PreloadProgress> begin_preload(std::string game_name, std::string folder_path);
    Json preload_progress() const;

  private:
    mutable std::mutex mutex_;
    std::optional<RamPreloadResult> last_preload_;
    std::optional<bool> memory_compression_enabled_;
    std::atomic<bool> has_preloaded_{false};
    mutable std::mutex progress_mutex_;
    std::shared_ptr<PreloadProgress> progress_;
};

// --- memory ---------------------------------------------------------------------

struct RamTotals {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};
// Both 0 when GlobalMemoryStatusEx fails.
RamTotals ram_totals();

// 0.4 of the available memory in MiB, held to 256..4096.
std::uint64_t automatic_preload_budget_mb(std::uint64_t available_bytes);
// The smaller of max_mb and the automatic value, at least 128; the automatic value
// without a maximum.
std::uint64_t preload_budget_mb(std::uint64_t available_bytes, std::optional<std::uint64_t> max_mb);

// The module query's rules on PowerShell's output (nothing: it could not start).
RamModuleInfo parse_ram_modules(const std::optional<std::string>& output);
// Runs the module query once per process; later callers share its answer.
RamModuleInfo ram_module_info();

// Empty without elevation or when Windows does not answer; cached once read.
std::optional<bool> memory_compression_enabled();
Result<bool> set_memory_compression(bool enable);
// The switch, then the audit; on failure the message and the engine unchanged.
Result<RamHardwareAudit> set_memory_compression_and_audit(RamBoostEngine& engine, bool enable);
RamHardwareAudit ram_hardware_audit(RamBoostEngine& engine);

// Forgets the per-process module answer and compression state (tests only).
void reset_ram_process_caches();

// --- games worth preloading -------------------------------------------------------

inline constexpr std::size_t kMaxDetectedGames = 14;
inline constexpr std::uint64_t kWalkEntryLimit = 400;
inline constexpr std::uint64_t kMinGameBytes = 10ull * 1024 * 1024;

// The bounded walk: appends a game for the folder unless it is missing, already
// listed or holds less than 10 MiB within its first 400 entries.
void walk_game_folders(std::vector<std::filesystem::path>& seen, std::vector<DetectedGame>& games,
                       const std::string& game_id, const std::string& name, const std::string& source,
                       const std::filesystem::path& folder);
// Running games first, then the largest; at most 14.
void rank_detected_games(std::vector<DetectedGame>& games);
std::vector<DetectedGame> detect_games();

// --- the preload ----------------------------------------------------------------

inline constexpr std::uint64_t kPreloadCandidateLimit = 12000;
inline constexpr std::size_t kPreloadReaders = 4;
inline constexpr std::size_t kPreloadChunkBytes = 256 * 1024;
inline constexpr std::string_view kPreloadFolderTitle = "Spiel-Ordner für DDR5 RAM-Vorladung auswählen";
inline constexpr std::string_view kPreloadNoFiles =
    "Keine passenden Spiel-Dateien in diesem Ordner gefunden.";

// Whether a file of this name and size is worth reading.
bool is_preload_candidate(const std::filesystem::path& file, std::uint64_t size);

struct PreloadCandidate {
    std::uint64_t size = 0;
    std::filesystem::path path;
};
// The candidate files under the folder. Links and junctions are not followed, so
// a folder that leads back into itself still ends; no folder is entered once 12,000
// candidates are known.
std::vector<PreloadCandidate> collect_preload_candidates(const std::filesystem::path& folder,
                                                         PreloadProgress* progress = nullptr);
// Largest first (equal sizes in walk order), taken until their sizes reach the budget;
// the file that crosses it is taken whole.
std::vector<PreloadCandidate> select_preload_files(std::vector<PreloadCandidate> candidates,
                                                   std::uint64_t budget_bytes);

Result<RamPreloadResult> preload_game_task(RamBoostEngine& engine, const std::string& game_name,
                                           const std::string& folder_path,
                                           std::optional<std::uint64_t> max_mb);
// The chosen folder, or nothing when the dialog is cancelled or cannot be shown.
std::optional<std::filesystem::path> pick_preload_folder_task();

} // namespace zz::optimizer
