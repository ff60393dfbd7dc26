#pragma once
// The texture jobs running in this process: at most one run or restore per game
// folder at a time, and the progress of each run for the page.
#include "core/json.hpp"
#include "core/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zz::textures {

struct JobProgress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancel{false};
    bool is_restore = false;
};

// Held while a job works on a folder; releasing it frees the folder.
class FolderJob {
  public:
    FolderJob(std::string key, std::shared_ptr<JobProgress> progress);
    ~FolderJob();
    FolderJob(const FolderJob&) = delete;
    FolderJob& operator=(const FolderJob&) = delete;
    JobProgress& progress() { return *progress_; }

  private:
    std::string key_;
    std::shared_ptr<JobProgress> progress_;
};

inline constexpr std::string_view kFolderBusy =
    "In diesem Ordner läuft bereits eine Textur-Optimierung oder Wiederherstellung.";

// Claims the folder (by its final path, letter case ignored); fails with kFolderBusy
// while another job holds it.
Result<std::unique_ptr<FolderJob>> claim_texture_folder(const std::filesystem::path& folder, bool is_restore);

// {"running", "is_restore", "done", "total", "cancel_requested"} of the job on that folder.
Json texture_job_progress(const std::filesystem::path& folder);
// Asks the job on that folder to stop after the textures it is working on; false
// when no job runs there.
bool cancel_texture_job(const std::filesystem::path& folder);

} // namespace zz::textures
