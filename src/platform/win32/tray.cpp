/*
 * Puts an icon into the Windows notification area and runs its menu on a thread of its own.
 * TrayIcon::create loads the picture, starts that thread and waits on a promise until run has
 * either added the icon or failed. From then on the thread pumps messages: window_proc sorts them,
 * passes mouse events to on_icon_message, and the caller's handlers run on that same thread. The
 * spec and the handlers are set before the thread starts and stay unchanged afterwards, so they
 * need no lock. The destructor posts WM_CLOSE, which ends the loop, and joins the thread before it
 * frees the icon.
 */
#include "platform/tray.hpp"

#include "platform/process.hpp"
#include "platform/win32/util.hpp"

#include <shellapi.h>

#include <future>
#include <thread>

namespace zz::platform {
namespace {

// The range from WM_APP up is left to applications, so this number cannot collide with a system
// message.
constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kClassName[] = L"ZizirurIzudurTrayWindow";

// Gives null on failure. The caller owns the icon and must free it with DestroyIcon.
HICON icon_from_png(std::string_view png) {
    // Icon resources may hold a PNG as they are (Windows Vista and later).
    auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(png.data()));
    return CreateIconFromResourceEx(bytes, static_cast<DWORD>(png.size()), TRUE, 0x00030000,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                    LR_DEFAULTCOLOR);
}

} // namespace

struct TrayIcon::Impl {
    TraySpec spec;
    TrayHandlers handlers;
    std::thread thread;
    HWND window = nullptr;
    HICON icon = nullptr;
    UINT taskbar_created = 0;

    // Built afresh for each add and delete. The shell knows an icon by the pair of hWnd and uID,
    // so window must be set before the call.
    NOTIFYICONDATAW data() const {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof(nid);
        nid.hWnd = window;
        nid.uID = kIconId;
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = kCallbackMessage;
        nid.hIcon = icon;
        const auto tip = win32::wide(spec.tooltip);
        // szTip has a fixed size. With _TRUNCATE a longer tooltip is cut and still terminated,
        // where wcsncpy_s would otherwise treat it as an invalid parameter.
        wcsncpy_s(nid.szTip, ARRAYSIZE(nid.szTip), tip.c_str(), _TRUNCATE);
        return nid;
    }

    void show_menu() {
        HMENU menu = CreatePopupMenu();
        if (!menu) return;
        // Command ids are the index plus one, because TrackPopupMenu answers 0 when nothing was
        // chosen. Separators use up an index too: for "open", separator, "quit" the ids are 1 and
        // 3, and a choice of 3 leads back to spec.menu[2].
        for (std::size_t i = 0; i < spec.menu.size(); ++i) {
            const auto& item = spec.menu[i];
            if (item.id.empty())
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            else
                AppendMenuW(menu, MF_STRING, i + 1, win32::wide(item.label).c_str());
        }
        POINT at{};
        GetCursorPos(&at);
        // Without the foreground the menu would not close when the user clicks elsewhere.
        SetForegroundWindow(window);
        // Blocks in the menu's own message loop until the user decides. TPM_RETURNCMD makes the
        // result the command id, and TPM_NONOTIFY keeps the window from getting messages about it.
        const auto chosen = static_cast<UINT>(TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
        // An empty message forces a switch back to this thread's queue; without it the next menu
        // may vanish as soon as it opens.
        PostMessageW(window, WM_NULL, 0, 0);
        DestroyMenu(menu);
        if (chosen > 0 && chosen <= spec.menu.size() && handlers.on_menu)
            handlers.on_menu(spec.menu[chosen - 1].id);
    }

    void on_icon_message(UINT mouse) {
        auto tell = [&](TrayIconEvent e) {
            if (handlers.on_icon) handlers.on_icon(e);
        };
        switch (mouse) {
        case WM_LBUTTONDOWN:
            tell(TrayIconEvent::left_down);
            break;
        case WM_LBUTTONUP:
            // Told before the menu opens, since show_menu returns only after the menu has closed.
            tell(TrayIconEvent::left_up);
            if (spec.menu_on_left_click) show_menu();
            break;
        case WM_RBUTTONDOWN:
            tell(TrayIconEvent::right_down);
            break;
        case WM_RBUTTONUP:
            tell(TrayIconEvent::right_up);
            show_menu();
            break;
        // A double click arrives as down, up, double click, up, so the handler also sees left_down
        // once and left_up twice.
        case WM_LBUTTONDBLCLK:
            tell(TrayIconEvent::double_click);
            break;
        case WM_MOUSEMOVE:
            tell(TrayIconEvent::move);
            break;
        default:
            break;
        }
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Null until run stores the pointer, so messages sent while the window is being created
        // fall through to DefWindowProcW.
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            if (msg == kCallbackMessage) {
                self->on_icon_message(static_cast<UINT>(lp));
                return 0;
            }
            // RegisterWindowMessageW gives 0 on failure, and 0 is also WM_NULL, which show_menu
            // posts; the second test keeps the two apart.
            if (msg == self->taskbar_created && self->taskbar_created != 0) {
                // Explorer started anew and forgot every icon.
                auto nid = self->data();
                Shell_NotifyIconW(NIM_ADD, &nid);
                return 0;
            }
            // Only agrees to the end of the session. Another program may still refuse, so the real
            // work waits for WM_ENDSESSION.
            if (msg == WM_QUERYENDSESSION) return TRUE;
            if (msg == WM_ENDSESSION) {
                // wp is FALSE when the end of the session was called off; the handler then must
                // not run.
                if (wp && self->handlers.on_end_session) {
                    // Windows waits while this runs and names the reason to the user.
                    ShutdownBlockReasonCreate(hwnd, L"ZizirurIzudur stellt die Systemeinstellungen wieder her …");
                    self->handlers.on_end_session();
                    ShutdownBlockReasonDestroy(hwnd);
                }
                return 0;
            }
            // Posted by the destructor from another thread, because DestroyWindow works only on
            // the thread that created the window. The icon goes first, while its window still
            // exists.
            if (msg == WM_CLOSE) {
                auto nid = self->data();
                Shell_NotifyIconW(NIM_DELETE, &nid);
                DestroyWindow(hwnd);
                return 0;
            }
            if (msg == WM_DESTROY) {
                // Makes GetMessageW return 0, which ends run and lets the destructor's join
                // finish.
                PostQuitMessage(0);
                return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    // Sets ready exactly once on each path and does not touch it afterwards: it lives on create's
    // stack and is gone once create returns.
    void run(std::promise<Result<void>>& ready) {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = window_proc;
        wc.hInstance = module;
        wc.lpszClassName = kClassName;
        // The class is not unregistered here, so a second tray icon in the same process finds it
        // already present, which is fine.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            ready.set_value(
                fail("Das Tray-Fenster kann nicht angelegt werden: " + os_error_text(GetLastError())));
            return;
        }
        // A hidden top-level window, not a message-only one: only top-level windows
        // receive the broadcasts "TaskbarCreated" (Explorer restarted) and the end of
        // the session. It is never shown and has no taskbar button.
        window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"ZizirurIzudur Tray", WS_POPUP, 0, 0, 0, 0,
                                 nullptr, nullptr, module, nullptr);
        if (!window) {
            ready.set_value(
                fail("Das Tray-Fenster kann nicht angelegt werden: " + os_error_text(GetLastError())));
            return;
        }
        // Must come before the icon is added, or the first mouse messages would find no Impl.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
        auto nid = data();
        // A taskbar that is still starting (a logon start, a busy Explorer) refuses
        // or times out the first adds: try again for a few seconds before giving up.
        bool added = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
        // Up to 20 further tries 250 ms apart, about 5 seconds plus the time of the calls
        // themselves. create blocks its caller for that long.
        for (int attempt = 0; !added && attempt < 20; ++attempt) {
            Sleep(250);
            added = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
        }
        if (!added) {
            // Read before DestroyWindow, which may overwrite the last error.
            const auto error = GetLastError();
            DestroyWindow(window);
            window = nullptr;
            ready.set_value(fail("Das Tray-Symbol kann nicht angelegt werden: " + os_error_text(error)));
            return;
        }
        ready.set_value({});
        MSG msg;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison with 0 ends the loop
        // on both.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TraySpec spec, TrayHandlers handlers) {
    auto impl = std::make_unique<Impl>();
    // Loaded before spec is moved away below.
    impl->icon = icon_from_png(spec.png);
    if (!impl->icon) return fail("Das Tray-Bild kann nicht geladen werden: " + os_error_text(GetLastError()));
    impl->spec = std::move(spec);
    impl->handlers = std::move(handlers);
    std::promise<Result<void>> ready;
    auto started = ready.get_future();
    // The raw pointer stays valid when the unique_ptr moves into the TrayIcon, since the Impl
    // itself stays at its place on the heap.
    impl->thread = std::thread([raw = impl.get(), &ready] { raw->run(ready); });
    auto result = started.get();
    if (!result) {
        // Destroying a std::thread that is still joinable ends the process, so the thread is
        // joined even though run has already failed.
        impl->thread.join();
        DestroyIcon(impl->icon);
        return fail(result.error());
    }
    return std::make_unique<TrayIcon>(std::move(impl));
}

// Must run on a thread other than the tray's own, so not from within a handler: a thread cannot
// join itself.
TrayIcon::~TrayIcon() {
    if (impl_->window) PostMessageW(impl_->window, WM_CLOSE, 0, 0);
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->icon) DestroyIcon(impl_->icon);
}

} // namespace zz::platform
