#pragma once
// The self-updater: a signed manifest on the maker's update server names the newest
// version and its signed installer; nothing is started unless both signatures
// verify with the built-in public key.
#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zz::shell {

struct UpdateLimits {
    std::uint64_t manifest_max_bytes = 1 << 20;
    std::uint64_t signature_max_bytes = 16 << 10;
    std::uint64_t package_max_bytes = 512ull << 20;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds package_timeout{30 * 60'000};
};

struct UpdaterConfig {
    // Tried in order; the first that answers with a valid manifest counts.
    std::vector<std::string> endpoints;
    // minisign public key, one base64 line (the key file's base64 form).
    std::string pubkey;
    std::string install_mode = "quiet";
    UpdateLimits limits;
};

// The program's own: the manifest "/updates/latest.json" on the update server.
UpdaterConfig builtin_updater_config();

struct UpdateInfo {
    std::string current_version;
    std::string version;
    std::string date; // "pub_date" of the manifest, may be empty
    std::string body; // release notes, may be empty
    std::string download_url;
    std::string signature; // the package's minisign signature file
};

struct DownloadedUpdate {
    UpdateInfo info;
    std::filesystem::path installer;
};

// Bytes received and the announced total (0 when unknown).
using UpdateProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class Updater {
  public:
    Updater(UpdaterConfig config, std::string current_version);

    // The newer version the manifest offers, or nothing when it offers none.
    Result<std::optional<UpdateInfo>>
    check(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Loads and verifies the installer, then keeps it in a fresh folder of the
    // user's temporary folder.
    Result<DownloadedUpdate> download(const UpdateInfo& update, const UpdateProgress& progress = {}) const;
    // Verifies the kept installer once more and starts it without any window. The
    // caller then ends the program so that the installer can replace it.
    Result<void> install(const DownloadedUpdate& update) const;
    Result<void> download_and_install(const UpdateInfo& update, const UpdateProgress& progress = {}) const;

    // The program is ending: a running download stops within a second, and no
    // installer starts from now on. Safe from any thread; it cannot be undone.
    void cancel();
    bool cancelled() const { return cancel_->flag.load(); }

  private:
    UpdaterConfig config_;
    std::string current_version_;
    struct Cancel {
        std::atomic<bool> flag{false};
        std::mutex mutex; // held while an installer is started
    };
    std::shared_ptr<Cancel> cancel_ = std::make_shared<Cancel>();
};

// Removes the folders earlier updates left in temp ("ZizirurIzudur-Update-…"); one
// whose installer still holds its package stays. Names that are not valid Unicode
// are passed over, not a reason to stop.
void sweep_update_folders(const std::filesystem::path& temp);

// Semantic versions (a leading "v" allowed): negative, zero or positive as a is
// older, equal to or newer than b; nothing when either is no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The English twin of an error text of the updater and of its commands; nothing for
// any other text, and for one whose detail has no twin either.
std::optional<std::string> update_error_en(std::string_view error);

} // namespace zz::shell
