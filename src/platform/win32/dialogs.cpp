/*
 * Shows the system's folder and file pickers and returns the chosen paths. Both need COM in a
 * single-threaded apartment: pick_folder uses a new thread for each call, while pick_open_files
 * uses the calling thread unless that is already in a multi-threaded apartment. The caller is
 * blocked until the dialog closes. Cancelling gives a successful result with no value, which keeps
 * it apart from an error.
 */
#include "platform/dialogs.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <shobjidl.h>

#include <thread>

namespace zz::platform {
namespace {

// Releases the interface at scope end. p is filled through its address by the COM calls and may
// stay null when they fail.
template <class T> struct ComRelease {
    T* p = nullptr;
    ~ComRelease() {
        if (p) p->Release();
    }
};

// Win32 errors wrapped in an HRESULT are unwrapped to the plain code first: 0x80070005 has the
// Win32 facility and code 5, so the text is looked up for 5. Other values are passed on whole.
std::string hresult_text(HRESULT hr) {
    return os_error_text(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr));
}

Result<std::optional<std::filesystem::path>> show_folder_dialog(const std::wstring& title, HWND owner) {
    ComRelease<IFileOpenDialog> dialog;
    HRESULT hr =
        CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
    if (FAILED(hr)) return fail(hresult_text(hr));
    FILEOPENDIALOGOPTIONS options = 0;
    // The new flags are added to the dialog's defaults; if those can't be read, SetOptions is not
    // called.
    if (SUCCEEDED(dialog.p->GetOptions(&options)))
        dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog.p->SetTitle(title.c_str());
    // Owned by the window the user asked from, the dialog opens in front of it;
    // sharing that window's input state lets it take the focus, which a window of
    // a process in the background is otherwise refused.
    const DWORD owner_thread = owner ? GetWindowThreadProcessId(owner, nullptr) : 0;
    const bool attached = owner_thread && owner_thread != GetCurrentThreadId() &&
                          AttachThreadInput(GetCurrentThreadId(), owner_thread, TRUE);
    hr = dialog.p->Show(owner);
    // The input queues are joined only while the dialog is open, and are parted only if joining
    // them succeeded.
    if (attached) AttachThreadInput(GetCurrentThreadId(), owner_thread, FALSE);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::filesystem::path>{};
    if (FAILED(hr)) return fail(hresult_text(hr));
    ComRelease<IShellItem> item;
    hr = dialog.p->GetResult(&item.p);
    if (FAILED(hr)) return fail(hresult_text(hr));
    PWSTR name = nullptr;
    hr = item.p->GetDisplayName(SIGDN_FILESYSPATH, &name);
    if (FAILED(hr) || !name) return fail(hresult_text(hr));
    // The path takes its own copy, after which the shell's string is freed with the COM allocator
    // it came from.
    std::filesystem::path chosen(name);
    CoTaskMemFree(name);
    return std::optional(std::move(chosen));
}

} // namespace

Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) {
    // The dialog needs a single-threaded apartment of its own; the calling thread may
    // already be in another one, so it runs on a thread made for it.
    const std::wstring wide_title = win32::wide(title);
    // The page that asked is the window in front: the program's app window.
    HWND owner = GetForegroundWindow();
    // A placeholder that both ways through the thread overwrite before join returns.
    Result<std::optional<std::filesystem::path>> out = fail("");
    std::thread([&] {
        const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (FAILED(init)) {
            out = fail(hresult_text(init));
            return;
        }
        // The dialog's interfaces are released inside this call, so none of them outlives the
        // CoUninitialize that follows.
        out = show_folder_dialog(wide_title, owner);
        CoUninitialize();
    }).join();
    return out;
}

Result<std::optional<std::vector<std::filesystem::path>>> pick_open_files(std::string_view title,
                                                                          std::string_view filter_name,
                                                                          std::string_view filter_patterns) {
    using Chosen = std::optional<std::vector<std::filesystem::path>>;
    // S_FALSE, for a thread already in such an apartment, passes as success too and needs its own
    // CoUninitialize, which the end of the function gives it.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (init == RPC_E_CHANGED_MODE) {
        // This thread is in a multi-threaded apartment already: the dialog gets a
        // thread of its own.
        Result<Chosen> out = fail("");
        // The new thread has joined no apartment yet, so the inner call does not come back to this
        // branch. The join keeps the views and out valid while it runs.
        std::thread([&] { out = pick_open_files(title, filter_name, filter_patterns); }).join();
        return out;
    }
    if (FAILED(init)) return fail(hresult_text(init));
    // The lambda ends the scope of the interfaces on each of its returns, so they are released
    // before COM is shut down below.
    Result<Chosen> out = [&]() -> Result<Chosen> {
        ComRelease<IFileOpenDialog> dialog;
        HRESULT hr =
            CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
        if (FAILED(hr)) return fail(hresult_text(hr));
        FILEOPENDIALOGOPTIONS options = 0;
        if (SUCCEEDED(dialog.p->GetOptions(&options)))
            dialog.p->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST);
        const std::wstring wide_title = win32::wide(title);
        const std::wstring name = win32::wide(filter_name);
        const std::wstring spec = win32::wide(filter_patterns);
        // The filter only points at name and spec, so both strings must stay alive through
        // SetFileTypes.
        const COMDLG_FILTERSPEC filter{name.c_str(), spec.c_str()};
        dialog.p->SetFileTypes(1, &filter);
        dialog.p->SetTitle(wide_title.c_str());
        hr = dialog.p->Show(nullptr);
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Chosen{};
        if (FAILED(hr)) return fail(hresult_text(hr));
        ComRelease<IShellItemArray> items;
        hr = dialog.p->GetResults(&items.p);
        if (FAILED(hr)) return fail(hresult_text(hr));
        DWORD count = 0;
        items.p->GetCount(&count);
        std::vector<std::filesystem::path> paths;
        for (DWORD i = 0; i < count; ++i) {
            ComRelease<IShellItem> item;
            // Items without a file system path are skipped, so the result may hold fewer paths
            // than were selected.
            if (FAILED(items.p->GetItemAt(i, &item.p))) continue;
            PWSTR path = nullptr;
            if (SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                paths.emplace_back(path);
                CoTaskMemFree(path);
            }
        }
        // If no item gave a path, the caller sees the same as after a cancel.
        if (paths.empty()) return Chosen{};
        return Chosen(std::move(paths));
    }();
    CoUninitialize();
    return out;
}

} // namespace zz::platform
