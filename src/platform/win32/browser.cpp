#include "platform/browser.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"

#include <algorithm>
#include <filesystem>

namespace zz::platform {
namespace {

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The "App Paths" registration that Edge's installer writes, machine-wide or per user.
std::optional<std::filesystem::path> registered_app_path(HKEY root) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof(buf);
    if (RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                     RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::filesystem::path(buf);
}

} // namespace

// The page's secret goes to this program, so on Windows only the system's own Edge
// receives it: no variable of the environment names another program.
std::optional<std::string> find_app_browser(const std::optional<std::string>&) {
    std::vector<std::filesystem::path> candidates;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        if (auto p = registered_app_path(root)) candidates.push_back(*p);
    for (auto folder :
         {KnownFolder::program_files_x86, KnownFolder::program_files, KnownFolder::local_app_data})
        if (auto dir = known_folder_path(folder))
            candidates.push_back(*dir / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe");
    for (const auto& c : candidates)
        if (c.is_absolute() && is_file(c)) return win32::path_text(c);
    return std::nullopt;
}

BrowserProcess::~BrowserProcess() {
    if (handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool BrowserProcess::wait_for_exit(std::optional<std::chrono::milliseconds> timeout) const {
    const DWORD wait =
        timeout ? static_cast<DWORD>(std::min<long long>(timeout->count(), INFINITE - 1)) : INFINITE;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), wait) == WAIT_OBJECT_0;
}

Result<std::shared_ptr<BrowserProcess>> open_app_window(const std::string& browser, std::string_view url,
                                                        std::string_view profile_dir,
                                                        const AppWindowPlacement& placement) {
    const auto program = text::path_from_utf8(browser);
    std::error_code ec;
    std::filesystem::create_directories(text::path_from_utf8(profile_dir), ec);
    auto pi = win32::create_process(program, app_window_args(url, profile_dir, placement), 0);
    if (!pi) return fail(pi.error());
    CloseHandle(pi->hThread);
    // The handle is kept, not only the id: an id is free for reuse once the browser ends.
    return std::make_shared<BrowserProcess>(static_cast<std::uint32_t>(pi->dwProcessId),
                                            reinterpret_cast<std::intptr_t>(pi->hProcess));
}

} // namespace zz::platform
