/*
 * Keeps one process-wide map from a normalised folder name to the progress of the job working
 * there. claim_texture_folder adds an entry and hands back a FolderJob whose destructor removes
 * it, so the claim lasts as long as that object. The progress and cancel calls look the entry up
 * under the same mutex and then use the shared atomics without it.
 */
#include "textures/jobs.hpp"

#include "core/text.hpp"
#include "platform/folders.hpp"

#include <map>
#include <mutex>

namespace zz::textures {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<JobProgress>> jobs;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::string folder_key(const std::filesystem::path& folder) {
    auto real = platform::final_path(folder);
    auto key = text::ascii_lower(text::path_utf8(real ? *real : folder.lexically_normal()));
    while (key.size() > 1 && (key.back() == '\\' || key.back() == '/'))
        key.pop_back();
    return key;
}

std::shared_ptr<JobProgress> find_job(const std::filesystem::path& folder) {
    auto& r = registry();
    const auto key = folder_key(folder);
    std::lock_guard lock(r.mutex);
    auto it = r.jobs.find(key);
    // The shared copy keeps the counters alive for the reader when the job ends right after the
    // lock is released.
    return it == r.jobs.end() ? nullptr : it->second;
}

} // namespace

FolderJob::FolderJob(std::string key, std::shared_ptr<JobProgress> progress)
    : key_(std::move(key)), progress_(std::move(progress)) {}

FolderJob::~FolderJob() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.jobs.erase(key_);
}

Result<std::unique_ptr<FolderJob>> claim_texture_folder(const std::filesystem::path& folder,
                                                        bool is_restore) {
    auto& r = registry();
    auto key = folder_key(folder);
    auto progress = std::make_shared<JobProgress>();
    progress->is_restore = is_restore;
    std::lock_guard lock(r.mutex);
    // emplace leaves an existing entry alone and reports false, so the check and the claim are one
    // step under the lock.
    if (!r.jobs.emplace(key, progress).second) return fail(std::string(kFolderBusy));
    return std::make_unique<FolderJob>(std::move(key), std::move(progress));
}

Json texture_job_progress(const std::filesystem::path& folder) {
    const auto job = find_job(folder);
    if (!job)
        return Json{{"running", false},
                    {"is_restore", false},
                    {"done", 0},
                    {"total", 0},
                    {"cancel_requested", false}};
    return Json{{"running", true},
                {"is_restore", job->is_restore},
                {"done", job->done.load()},
                {"total", job->total.load()},
                {"cancel_requested", job->cancel.load()}};
}

bool cancel_texture_job(const std::filesystem::path& folder) {
    const auto job = find_job(folder);
    if (!job) return false;
    job->cancel = true;
    return true;
}

} // namespace zz::textures
