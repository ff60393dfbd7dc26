// Frame generation on Direct3D 11: the outputs, the device with its programs and
// textures, the pass chain, the overlay window with its presenter, GPU timing, and
// the window queries that choose the game.
#include "platform/win32/framegen_d3d.hpp"

#include <d3dcompiler.h>
#include <dwmapi.h>
#include <mmsystem.h>

#include "platform/win32/util.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace zz::platform::fg {

// The system allocates the message, so it is released with LocalFree. A code without a system
// message yields only the hex form, such as 0x80004002.
std::string hr_text(HRESULT hr) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        text = win32::narrow(std::wstring_view(buffer, n));
        // System messages end in a line break, which would otherwise split the text from the code
        // appended after it.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    }
    if (buffer) LocalFree(buffer);
    const auto code = fmt::format("0x{:08X}", std::uint32_t(hr));
    return text.empty() ? code : text + " (" + code + ")";
}

// Without render_target the texture can only be copied into and sampled, and its rtv stays empty,
// so it must not be passed to draw_pass as a target.
Result<RenderTexture> create_render_texture(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT format,
                                            bool render_target) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE | (render_target ? D3D11_BIND_RENDER_TARGET : 0);
    RenderTexture t;
    t.width = w;
    t.height = h;
    if (HRESULT hr = device->CreateTexture2D(&d, nullptr, t.texture.put()); FAILED(hr)) return fail(hr_text(hr));
    if (HRESULT hr = device->CreateShaderResourceView(t.texture.get(), nullptr, t.srv.put()); FAILED(hr))
        return fail(hr_text(hr));
    if (render_target)
        if (HRESULT hr = device->CreateRenderTargetView(t.texture.get(), nullptr, t.rtv.put()); FAILED(hr))
            return fail(hr_text(hr));
    return t;
}

// Two slots hold the newest and the previous frame. The full-size textures are filled by
// copy_frame and need no target view, while the levels and flow textures are drawn into. The first
// failure ends the build, so a caller gets a complete set or an error.
Result<FlowTextureSet> create_flow_textures(ID3D11Device* device, UINT w, UINT h) {
    FlowTextureSet s;
    s.sizes = fg_set_sizes(w, h);
    for (int slot = 0; slot < 2; ++slot) {
        auto full = create_render_texture(device, s.sizes.width, s.sizes.height, DXGI_FORMAT_B8G8R8A8_UNORM, false);
        if (!full) return fail(full.error());
        s.full[slot] = std::move(*full);
        for (int l = 0; l < 3; ++l) {
            auto level = create_render_texture(device, s.sizes.levels[l].first, s.sizes.levels[l].second,
                                               DXGI_FORMAT_B8G8R8A8_UNORM, true);
            if (!level) return fail(level.error());
            s.levels[slot][l] = std::move(*level);
        }
    }
    // flow16 takes the size of the smallest level, while flow8 and clean take that of the middle
    // one, because compute_optical_flow draws each from the level of the same size.
    const auto [w16, h16] = s.sizes.levels[2];
    const auto [w8, h8] = s.sizes.levels[1];
    auto f16 = create_render_texture(device, w16, h16, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    if (!f16) return fail(f16.error());
    auto f8 = create_render_texture(device, w8, h8, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    if (!f8) return fail(f8.error());
    auto clean = create_render_texture(device, w8, h8, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    if (!clean) return fail(clean.error());
    s.flow16 = std::move(*f16);
    s.flow8 = std::move(*f8);
    s.clean = std::move(*clean);
    return s;
}

// No macros or include handler are passed, so the shader source has to be self-contained. The
// compiler's own message is preferred over the HRESULT text, since it names the place in the
// source.
Result<std::vector<char>> compile_framegen_shader(const char* entry, const char* target) {
    Com<ID3DBlob> code, errors;
    const HRESULT hr = D3DCompile(kShaderSource, std::strlen(kShaderSource), nullptr, nullptr, nullptr, entry,
                                  target, 0, 0, code.put(), errors.put());
    if (FAILED(hr)) {
        // strnlen keeps the read inside the blob and drops a trailing terminator from the message.
        if (errors && errors->GetBufferSize() > 0)
            return fail(std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                    strnlen(static_cast<const char*>(errors->GetBufferPointer()),
                                            errors->GetBufferSize())));
        return fail("D3DCompile failed: " + hr_text(hr));
    }
    if (!code || code->GetBufferSize() == 0) return fail(std::string("D3DCompile returned empty bytecode."));
    const auto* p = static_cast<const char*>(code->GetBufferPointer());
    return std::vector<char>(p, p + code->GetBufferSize());
}

namespace {

LRESULT CALLBACK framegen_overlay_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT; // clicks fall through to the game
    return DefWindowProcW(hwnd, msg, wp, lp);
}

constexpr wchar_t kOverlayClass[] = L"TindrelCoreDCompOverlayClass";

ScreenRect to_rect(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

} // namespace

} // namespace zz::platform::fg

namespace zz::platform {

using fg::Com;
using fg::hr_text;

FgGpu::FgGpu() : impl_(std::make_unique<Impl>()) {}

// Runs on the thread that called prepare_thread: DestroyWindow works only on the thread that
// created the window, and CoUninitialize has to balance that thread's own CoInitializeEx. The
// composition objects and the swap chain go before the window they present to.
FgGpu::~FgGpu() {
    auto& d = *impl_;
    d.set.reset();
    d.timer.reset();
    d.constants.reset();
    d.sampler.reset();
    d.back_rtv.reset();
    d.back_buffer.reset();
    if (d.waitable) CloseHandle(d.waitable);
    d.swap_chain.reset();
    d.dcomp_visual.reset();
    d.dcomp_target.reset();
    d.dcomp.reset();
    if (d.window) DestroyWindow(d.window);
    d.vs.reset();
    for (auto& p : d.ps)
        p.reset();
    // Drops the bindings the context still holds, so that they do not keep views and buffers alive
    // past this point.
    if (d.context) d.context->ClearState();
    d.context.reset();
    d.device.reset();
    d.output.reset();
    d.adapter.reset();
    d.listed.clear();
    d.factory.reset();
    // Comes after the interface pointers have been reset, because COM objects must not be released
    // once COM is shut down on the thread.
    if (d.com) CoUninitialize();
    if (d.timer_period) timeEndPeriod(1);
}

// Call this first, on the thread that will own the overlay. DPI awareness, priority and COM
// initialisation are per-thread settings, and a window takes its DPI awareness from the thread at
// the moment it is created.
void FgGpu::prepare_thread() {
    // Looked up: older systems lack the call, and a missing import would stop the
    // whole program from loading.
    using SetDpi = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (auto set = reinterpret_cast<SetDpi>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext"))))
        set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    // Both results are remembered so that the destructor undoes only what succeeded. For example,
    // CoInitializeEx fails if the thread already uses another apartment model, and then no
    // CoUninitialize may follow.
    impl_->timer_period = timeBeginPeriod(1) == TIMERR_NOERROR;
    impl_->com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

// Must succeed before list_outputs and create_overlay, which use the factory without checking it.
Result<void> FgGpu::create_factory() {
    if (HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), impl_->factory.put_void()); FAILED(hr))
        return fail("CreateDXGIFactory1: " + hr_text(hr));
    return {};
}

// Returns the usable outputs and keeps their interfaces in listed at the same positions, which is
// what lets choose_output accept an index into the result. These are not DXGI indices: if outputs
// 0 and 2 are usable and 1 is detached, output 2 is returned at index 1.
std::vector<FgOutput> FgGpu::list_outputs() {
    std::vector<FgOutput> out;
    impl_->listed.clear();
    for (UINT a = 0; a < 8; ++a) {
        Com<IDXGIAdapter1> adapter;
        if (FAILED(impl_->factory->EnumAdapters1(a, adapter.put()))) break;
        for (UINT o = 0; o < 8; ++o) {
            Com<IDXGIOutput> output;
            if (FAILED(adapter->EnumOutputs(o, output.put()))) break;
            DXGI_OUTPUT_DESC desc{};
            if (FAILED(output->GetDesc(&desc)) || !desc.AttachedToDesktop) continue;
            // Desktop duplication is offered through IDXGIOutput1, so an output without it is left
            // out of both lists.
            if (!output.as<IDXGIOutput1>()) continue;
            out.push_back({win32::narrow(desc.DeviceName), fg::to_rect(desc.DesktopCoordinates)});
            impl_->listed.push_back({adapter, output});
        }
    }
    return out;
}

// Takes an index from the latest list_outputs result. An index out of range leaves adapter and
// output as they were. The list is emptied either way, so another choice needs a fresh listing.
void FgGpu::choose_output(std::size_t index) {
    if (index < impl_->listed.size()) {
        impl_->adapter = impl_->listed[index].adapter;
        impl_->output = impl_->listed[index].output;
    }
    impl_->listed.clear();
}

// Reads the current display mode of the chosen output. The mode stores whole hertz, so a
// fractional rate such as 59.94 cannot be told from its rounded value.
std::optional<double> FgGpu::reported_refresh_hz() {
    DXGI_OUTPUT_DESC desc{};
    if (!impl_->output || FAILED(impl_->output->GetDesc(&desc))) return std::nullopt;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(desc.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) return std::nullopt;
    return double(mode.dmDisplayFrequency);
}

// Needs the adapter set by choose_output, so that the device runs on the GPU that drives the
// chosen output.
Result<void> FgGpu::create_device() {
    auto& d = *impl_;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    // With an explicit adapter the driver type has to be UNKNOWN; another type makes the call fail
    // with E_INVALIDARG. Level 11_0 is the only one requested, which matches the 5_0 shader
    // targets.
    const HRESULT hr = D3D11CreateDevice(d.adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                         D3D11_CREATE_DEVICE_BGRA_SUPPORT, &level, 1, D3D11_SDK_VERSION,
                                         d.device.put(), nullptr, d.context.put());
    if (FAILED(hr)) return fail("D3D11CreateDevice fehlgeschlagen: " + hr_text(hr));
    if (!d.device) return fail(std::string("D3D11 Device null"));
    if (!d.context) return fail(std::string("D3D11 Context null"));
    if (auto dxgi = d.device.as<IDXGIDevice1>()) {
        dxgi->SetGPUThreadPriority(0);
        // Lets at most one frame queue up, so that a presented frame does not wait behind older
        // ones.
        dxgi->SetMaximumFrameLatency(1);
    }
    return {};
}

// Compiles all the programs before creating shader objects, so a compile error leaves vs and ps
// untouched. The order of kProgramNames must match the values of fg::Program, because draw_pass
// uses a program's value as the index into ps.
Result<void> FgGpu::create_programs() {
    auto& d = *impl_;
    auto vs = fg::compile_framegen_shader("VS_Main", "vs_5_0");
    if (!vs) return fail(vs.error());
    std::array<std::vector<char>, fg::kProgramCount> ps;
    for (int i = 0; i < fg::kProgramCount; ++i) {
        auto code = fg::compile_framegen_shader(fg::kProgramNames[i], "ps_5_0");
        if (!code) return fail(code.error());
        ps[i] = std::move(*code);
    }
    if (HRESULT hr = d.device->CreateVertexShader(vs->data(), vs->size(), nullptr, d.vs.put()); FAILED(hr))
        return fail("CreateVertexShader: " + hr_text(hr));
    if (!d.vs) return fail(std::string("VS null"));
    for (int i = 0; i < fg::kProgramCount; ++i) {
        if (HRESULT hr = d.device->CreatePixelShader(ps[i].data(), ps[i].size(), nullptr, d.ps[i].put());
            FAILED(hr))
            return fail("CreatePixelShader: " + hr_text(hr));
        if (!d.ps[i]) return fail(std::string("PS null"));
    }
    return {};
}

namespace {

// Both presenters' swap chains: BGRA, one sample, flip-discard, stretched.
DXGI_SWAP_CHAIN_DESC1 swap_chain_desc(UINT w, UINT h, UINT buffers, DXGI_ALPHA_MODE alpha, UINT flags) {
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = w;
    desc.Height = h;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    // Flip-model swap chains accept only one sample per pixel and need at least two buffers.
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = buffers;
    // Stretch is the only scaling mode CreateSwapChainForComposition accepts.
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = alpha;
    desc.Flags = flags;
    return desc;
}

// The composition path; any failure leaves nothing behind and answers false.
bool create_composition_chain(FgGpu::Impl& d, IDXGIFactory2* factory2, UINT w, UINT h) {
    using Create = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);
    // Loaded at run time so that the program also starts where the DLL is absent; create_overlay
    // then takes the window swap chain instead. The search is limited to the system directory.
    HMODULE dcomp_dll = LoadLibraryExW(L"dcomp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dcomp_dll) return false;
    auto create =
        reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(dcomp_dll, "DCompositionCreateDevice")));
    auto dxgi = d.device.as<IDXGIDevice>();
    Com<IDCompositionDevice> dcomp;
    if (!create || !dxgi || FAILED(create(dxgi.get(), __uuidof(IDCompositionDevice), dcomp.put_void())))
        return false;
    const auto desc = swap_chain_desc(w, h, 2, DXGI_ALPHA_MODE_IGNORE, DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
    Com<IDXGISwapChain1> chain;
    if (FAILED(factory2->CreateSwapChainForComposition(d.device.get(), &desc, nullptr, chain.put()))) return false;
    Com<IDCompositionTarget> target;
    Com<IDCompositionVisual> visual;
    if (FAILED(dcomp->CreateTargetForHwnd(d.window, TRUE, target.put()))) return false;
    if (FAILED(dcomp->CreateVisual(visual.put()))) return false;
    if (FAILED(visual->SetContent(chain.get())) || FAILED(target->SetRoot(visual.get()))) return false;
    // DirectComposition batches changes: the target, visual and content set above take effect only
    // with this call.
    if (FAILED(dcomp->Commit())) return false;
    if (auto chain2 = chain.as<IDXGISwapChain2>()) {
        chain2->SetMaximumFrameLatency(1);
        // The caller owns this handle, so the destructor closes it. When none is obtained,
        // waitable stays unset and render_output_frame draws without waiting.
        HANDLE h = chain2->GetFrameLatencyWaitableObject();
        if (h && h != INVALID_HANDLE_VALUE) d.waitable = h;
    }
    // The members are filled only after every step that can fail. The fallback in create_overlay
    // therefore finds swap_chain still empty.
    d.swap_chain = chain;
    d.dcomp = dcomp;
    d.dcomp_target = target;
    d.dcomp_visual = visual;
    d.composition = true;
    d.tearing = false;
    // Kept because ResizeBuffers has to be given the same waitable or tearing flag the chain was
    // created with.
    d.swap_flags = desc.Flags;
    return true;
}

} // namespace

// Needs the factory and the device. Creates a hidden window, tries composition first and a swap
// chain bound to the window second, and then takes the back buffer, so the overlay can be drawn to
// before it is shown.
Result<void> FgGpu::create_overlay(const ScreenRect& rect) {
    auto& d = *impl_;
    // An empty or inverted rectangle still gives a size of 1, because a zero width or height is no
    // usable texture size. For example, left 1920 and right 1920 gives w = 1.
    const UINT w = UINT(std::max(rect.right - rect.left, 1));
    const UINT h = UINT(std::max(rect.bottom - rect.top, 1));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = fg::framegen_overlay_wnd_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = fg::kOverlayClass;
    RegisterClassExW(&wc); // a later start finds it registered
    // NOACTIVATE keeps the focus with the game, and TOOLWINDOW keeps the overlay out of the
    // taskbar. NOREDIRECTIONBITMAP leaves out the window's own surface, since the picture comes
    // from the swap chain alone.
    d.window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_NOREDIRECTIONBITMAP | WS_EX_LAYERED | WS_EX_TOOLWINDOW |
                                   WS_EX_TRANSPARENT | WS_EX_TOPMOST,
                               fg::kOverlayClass, L"", WS_POPUP, rect.left, rect.top, int(w), int(h), nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!d.window) return fail("Overlay-Fenster fehlgeschlagen: " + hr_text(HRESULT_FROM_WIN32(GetLastError())));
    // TRUE is the right value despite the variable's name: the attribute disables transitions, so
    // showing and hiding happens without a fade.
    BOOL off = TRUE;
    DwmSetWindowAttribute(d.window, DWMWA_TRANSITIONS_FORCEDISABLED, &off, sizeof(off));
    ShowWindow(d.window, SW_HIDE);
    d.overlay_w = w;
    d.overlay_h = h;

    auto factory2 = d.factory.as<IDXGIFactory2>();
    if (!factory2) return fail("IDXGIFactory2 cast: " + hr_text(E_NOINTERFACE));
    if (!create_composition_chain(d, factory2.get(), w, h)) {
        BOOL tearing = FALSE;
        // Tearing counts as supported only if the query itself succeeds and also answers yes. The
        // swap chain must then be created with the matching flag, or presenting with it is
        // refused.
        if (auto factory5 = d.factory.as<IDXGIFactory5>())
            d.tearing = SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing,
                                                                sizeof(tearing))) &&
                        tearing;
        const auto desc = swap_chain_desc(w, h, 3, DXGI_ALPHA_MODE_UNSPECIFIED,
                                          d.tearing ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
        if (HRESULT hr = factory2->CreateSwapChainForHwnd(d.device.get(), d.window, &desc, nullptr, nullptr,
                                                          d.swap_chain.put());
            FAILED(hr))
            return fail("CreateSwapChainForHwnd: " + hr_text(hr));
        d.swap_flags = desc.Flags;
        // A layered window stays invisible until its attributes are set; the window
        // stays click-through.
        SetLayeredWindowAttributes(d.window, 0, 255, LWA_ALPHA);
    }
    return d.take_back_buffer();
}

// Buffer 0 is the current back buffer of a flip-discard chain in Direct3D 11, even after a
// Present, so this single view serves every frame until the next resize.
Result<void> FgGpu::Impl::take_back_buffer() {
    if (HRESULT hr = swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), back_buffer.put_void()); FAILED(hr))
        return fail("SwapChain GetBuffer: " + hr_text(hr));
    if (HRESULT hr = device->CreateRenderTargetView(back_buffer.get(), nullptr, back_rtv.put()); FAILED(hr))
        return fail("CreateRenderTargetView: " + hr_text(hr));
    if (!back_rtv) return fail(std::string("RTV null"));
    return {};
}

// ResizeBuffers fails while anything still refers to the old buffers. The target is therefore
// unbound, both references are dropped, and Flush makes the context carry out the deferred
// release. If the resize fails, back_rtv stays empty and nothing may be drawn to it.
Result<void> FgGpu::Impl::release_back_buffer_and_resize(UINT w, UINT h) {
    context->OMSetRenderTargets(0, nullptr, nullptr);
    back_rtv.reset();
    back_buffer.reset();
    context->Flush();
    // A count of 0 and the UNKNOWN format keep the existing values, which differ in buffer count
    // between the two presenters.
    if (HRESULT hr = swap_chain->ResizeBuffers(0, w, h, DXGI_FORMAT_UNKNOWN, swap_flags); FAILED(hr))
        return fail("ResizeBuffers: " + hr_text(hr));
    // Updated only after success, since render_output_frame uses these values as the viewport
    // size.
    overlay_w = w;
    overlay_h = h;
    return take_back_buffer();
}

Result<void> FgGpu::create_pipeline() {
    auto& d = *impl_;
    D3D11_SAMPLER_DESC s{};
    s.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    // Samples that fall outside the picture repeat the edge pixel instead of wrapping round to the
    // opposite side.
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.MaxAnisotropy = 1;
    s.ComparisonFunc = D3D11_COMPARISON_NEVER;
    s.MinLOD = 0;
    s.MaxLOD = D3D11_FLOAT32_MAX;
    if (HRESULT hr = d.device->CreateSamplerState(&s, d.sampler.put()); FAILED(hr)) return fail(hr_text(hr));
    D3D11_BUFFER_DESC b{};
    // 96 bytes are 24 floats, or six registers of four. draw_pass copies a whole FgConstants in,
    // so that array must not grow past 24 floats unless this size grows too. Constant buffer sizes
    // must be multiples of 16.
    b.ByteWidth = 96;
    // Dynamic usage with CPU write access is what allows draw_pass to map the buffer with
    // WRITE_DISCARD.
    b.Usage = D3D11_USAGE_DYNAMIC;
    b.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    b.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (HRESULT hr = d.device->CreateBuffer(&b, nullptr, d.constants.put()); FAILED(hr)) return fail(hr_text(hr));
    return {};
}

// Builds all query sets in a local and stores them only when complete, so the other timing methods
// need to test no more than whether timer has a value.
void FgGpu::create_timer() {
    fg::GpuPassTimer t;
    D3D11_QUERY_DESC disjoint{D3D11_QUERY_TIMESTAMP_DISJOINT, 0}, stamp{D3D11_QUERY_TIMESTAMP, 0};
    for (auto& set : t.sets) {
        if (FAILED(impl_->device->CreateQuery(&disjoint, set.disjoint.put())) ||
            FAILED(impl_->device->CreateQuery(&stamp, set.start.put())) ||
            FAILED(impl_->device->CreateQuery(&stamp, set.end.put())))
            return; // no timer: the status reports 0 ms
    }
    impl_->timer = std::move(t);
}

bool FgGpu::composition() const { return impl_->composition; }
bool FgGpu::tearing_supported() const { return impl_->tearing; }
std::uintptr_t FgGpu::overlay_window() const { return reinterpret_cast<std::uintptr_t>(impl_->window); }

// Handles whatever is queued and returns without waiting. Window messages arrive on the creating
// thread's queue, so the thread that called create_overlay has to call this regularly.
void FgGpu::pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void FgGpu::show_overlay() {
    ShowWindow(impl_->window, SW_SHOWNOACTIVATE);
    // Puts the window back above other topmost windows. The zero position and size are ignored
    // because of NOMOVE and NOSIZE, and neither call takes the focus from the game.
    SetWindowPos(impl_->window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}
void FgGpu::hide_overlay() { ShowWindow(impl_->window, SW_HIDE); }

// Moves the window and then rebuilds the back buffer at the new size, even if only the position
// changed. On an error the overlay has no usable target.
Result<void> FgGpu::place_overlay(const ScreenRect& rect) {
    const UINT w = UINT(std::max(rect.right - rect.left, 1));
    const UINT h = UINT(std::max(rect.bottom - rect.top, 1));
    SetWindowPos(impl_->window, HWND_TOPMOST, rect.left, rect.top, int(w), int(h), SWP_NOACTIVATE);
    return impl_->release_back_buffer_and_resize(w, h);
}

bool FgGpu::has_texture_set() const { return impl_->set.has_value(); }
// Answers {0, 0} without a set. Otherwise the size is the one fg_set_sizes settled on, not the raw
// arguments of create_texture_set.
std::pair<std::uint32_t, std::uint32_t> FgGpu::texture_set_size() const {
    if (!impl_->set) return {0, 0};
    return {impl_->set->sizes.width, impl_->set->sizes.height};
}

Result<void> FgGpu::create_texture_set(std::uint32_t w, std::uint32_t h) {
    auto set = fg::create_flow_textures(impl_->device.get(), w, h);
    if (!set) return fail(set.error());
    impl_->set = std::move(*set); // the old one goes only once the new one exists
    return {};
}

// Needs a texture set. Flipping the slot first makes the former newest frame the previous one, so
// the copy overwrites the older of the two: with slot 0 current, the frame goes into slot 1 and
// slot 0 stays readable.
void FgGpu::copy_frame(const FgTexture& frame) {
    auto& s = *impl_->set;
    s.slot ^= 1;
    // The pyramid in this slot belongs to the overwritten frame, so it has to be built again
    // before use.
    s.built[s.slot] = false;
    // The handle must hold an ID3D11Texture2D of this same device, as upload_frame produces; the
    // copy cannot cross devices.
    auto* source = static_cast<ID3D11Texture2D*>(frame.handle.get());
    // Clips to the smaller of frame and texture: a frame 1930 wide copied into a 1920 wide set
    // loses its last 10 columns. With a smaller frame, the area outside the box keeps its old
    // pixels.
    D3D11_BOX box{0, 0, 0, std::min(frame.width, s.sizes.width), std::min(frame.height, s.sizes.height), 1};
    impl_->context->CopySubresourceRegion(s.full[s.slot].texture.get(), 0, 0, 0, 0, source, 0, &box);
}

// Runs one full-viewport program. It sets all the state it depends on for each call, so passes can
// follow one another in any order without inheriting bindings.
void FgGpu::Impl::draw_pass(ID3D11RenderTargetView* target, UINT w, UINT h, fg::Program program,
                            ID3D11ShaderResourceView* t0, ID3D11ShaderResourceView* t1,
                            ID3D11ShaderResourceView* t2, const FgConstants& k) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // WRITE_DISCARD hands out fresh memory, so draws already queued keep their own constants while
    // this pass writes new ones.
    if (SUCCEEDED(context->Map(constants.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        std::memcpy(mapped.pData, k.data(), sizeof(float) * k.size());
        context->Unmap(constants.get(), 0);
    }
    ID3D11ShaderResourceView* none[3] = {nullptr, nullptr, nullptr};
    // A texture cannot be read and written at once. The inputs are cleared before the target is
    // bound, because a target is often a texture that another pass reads.
    context->PSSetShaderResources(0, 3, none);
    context->OMSetRenderTargets(1, &target, nullptr);
    D3D11_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    context->RSSetViewports(1, &vp);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // No vertex data is bound. The vertex shader has to derive its positions from the vertex index
    // alone, and the three vertices drawn below form a single triangle.
    context->IASetInputLayout(nullptr);
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(ps[program].get(), nullptr, 0);
    ID3D11Buffer* cb = constants.get();
    context->PSSetConstantBuffers(0, 1, &cb);
    ID3D11SamplerState* smp = sampler.get();
    context->PSSetSamplers(0, 1, &smp);
    ID3D11ShaderResourceView* inputs[3] = {t0, t1, t2};
    context->PSSetShaderResources(0, 3, inputs);
    context->Draw(3, 0);
    context->PSSetShaderResources(0, 3, none);
}

// Builds the three levels as a chain: the first from the full frame, each later one from the level
// before it. The constants are taken by value, so the per-level changes do not reach the caller.
void FgGpu::Impl::build_feature_pyramid(int slot, FgConstants k) {
    auto& s = *set;
    ID3D11ShaderResourceView* from = s.full[slot].srv.get();
    for (int l = 0; l < 3; ++l) {
        auto& level = s.levels[slot][l];
        // Entries 16 and 17 carry the size of one target pixel in texture coordinates. A level of
        // 480 by 270 gives 1/480 and 1/270, about 0.0021 and 0.0037.
        k[16] = 1.0f / float(level.width);
        k[17] = 1.0f / float(level.height);
        draw_pass(level.rtv.get(), level.width, level.height, l == 0 ? fg::FeatureExtract4 : fg::FeatureDown, from,
                  nullptr, nullptr, k);
        from = level.srv.get();
    }
    s.built[slot] = true;
}

// Allows the newest frame's pyramid to be built ahead of time; compute_optical_flow then finds the
// built flag set and skips that work. Repeated calls for the same frame do nothing.
void FgGpu::build_current_pyramid(const FgConstants& base) {
    auto& s = *impl_->set;
    if (!s.built[s.slot]) impl_->build_feature_pyramid(s.slot, base);
}

// Blocks until the GPU has finished the work submitted so far. If the query cannot be created, it
// returns without having waited.
void FgGpu::wait_idle() {
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    Com<ID3D11Query> done;
    if (FAILED(impl_->device->CreateQuery(&desc, done.put()))) return;
    impl_->context->End(done.get());
    BOOL finished = FALSE;
    // Flags of 0 let GetData flush the queue; otherwise the event might never be submitted and the
    // loop would not end. An error such as a removed device is not S_FALSE and ends the loop too.
    while (impl_->context->GetData(done.get(), &finished, sizeof(finished), 0) == S_FALSE)
        SwitchToThread();
}

// Works from coarse to fine: flow16 from the smallest levels, flow8 from the middle levels with
// flow16 as a further input, then clean from flow8. Each pass reads the result of the one before,
// so the order is fixed. Needs a set with two copied frames to compare.
void FgGpu::compute_optical_flow(const FgConstants& base) {
    auto& d = *impl_;
    auto& s = *d.set;
    const int cur = s.slot, prev = s.slot ^ 1;
    // Usually still built from when this slot was the newest. It is missing if no pyramid was made
    // for that frame.
    if (!s.built[prev]) d.build_feature_pyramid(prev, base);
    if (!s.built[cur]) d.build_feature_pyramid(cur, base);
    auto k = base;
    k[16] = 1.0f / float(s.flow16.width);
    k[17] = 1.0f / float(s.flow16.height);
    d.draw_pass(s.flow16.rtv.get(), s.flow16.width, s.flow16.height, fg::Flow16, s.levels[cur][2].srv.get(),
                s.levels[prev][2].srv.get(), nullptr, k);
    k[16] = 1.0f / float(s.flow8.width);
    k[17] = 1.0f / float(s.flow8.height);
    d.draw_pass(s.flow8.rtv.get(), s.flow8.width, s.flow8.height, fg::Flow8, s.levels[cur][1].srv.get(),
                s.levels[prev][1].srv.get(), s.flow16.srv.get(), k);
    // clean has the same size as flow8, so the pixel size in k still fits.
    d.draw_pass(s.clean.rtv.get(), s.clean.width, s.clean.height, fg::FlowClean, s.levels[cur][1].srv.get(),
                nullptr, s.flow8.srv.get(), k);
}

// Draws and presents one frame, either synthesized from both slots or scaled up from the newest
// alone. For synthesize, compute_optical_flow must have run for the current pair, because clean
// supplies the motion.
Result<void> FgGpu::render_output_frame(const FgConstants& k, bool synthesize) {
    auto& d = *impl_;
    auto& s = *d.set;
    // Waits until the swap chain can take another frame, but for 4 ms at most. The result is
    // ignored, so after a timeout the frame is drawn anyway. The window swap chain has no waitable
    // and skips this.
    if (d.waitable) WaitForSingleObject(d.waitable, 4);
    begin_timing();
    // The constants are all floats, so entry 12 serves as a switch: 1.0 selects the badge programs
    // and 0.0 the plain ones.
    const bool badge = k[12] > 0.5f;
    if (synthesize)
        d.draw_pass(d.back_rtv.get(), d.overlay_w, d.overlay_h, badge ? fg::Synthesize : fg::SynthesizePlain,
                    s.full[s.slot].srv.get(), s.full[s.slot ^ 1].srv.get(), s.clean.srv.get(), k);
    else
        d.draw_pass(d.back_rtv.get(), d.overlay_w, d.overlay_h, badge ? fg::SharpUpscale : fg::SharpUpscalePlain,
                    s.full[s.slot].srv.get(), nullptr, nullptr, k);
    end_timing();
    // The tearing flag is valid only with sync interval 0 and on a chain created with it, which
    // rules out the composition chain.
    const UINT flags = d.tearing && !d.composition ? DXGI_PRESENT_ALLOW_TEARING : 0;
    HRESULT hr = d.swap_chain->Present(0, flags);
    // A second try without flags covers cases where presenting with tearing is refused. Only if
    // this fails as well does the caller get an error.
    if (FAILED(hr)) hr = d.swap_chain->Present(0, 0);
    if (FAILED(hr)) return fail(hr_text(hr));
    return {};
}

bool FgGpu::has_timer() const { return impl_->timer.has_value(); }

// Opens a measurement in the next query set, taking the sets in rotation. If all sets still wait
// to be read, the measurement is skipped rather than overwriting an unread one. A call while one
// is open changes nothing, so the span then runs from the earlier start.
void FgGpu::begin_timing() {
    auto& t = impl_->timer;
    if (!t || t->active || t->finished.size() >= t->sets.size()) return;
    t->current = t->next;
    t->next = (t->next + 1) % int(t->sets.size());
    // The disjoint query brackets both timestamps and has a Begin and an End. A timestamp query
    // has only an End, which marks its moment.
    impl_->context->Begin(t->sets[t->current].disjoint.get());
    impl_->context->End(t->sets[t->current].start.get());
    t->active = true;
}

// Does nothing when begin_timing skipped this round. The end stamp comes before the disjoint query
// closes, because stamps are comparable only inside that bracket.
void FgGpu::end_timing() {
    auto& t = impl_->timer;
    if (!t || !t->active) return;
    impl_->context->End(t->sets[t->current].end.get());
    impl_->context->End(t->sets[t->current].disjoint.get());
    t->finished.push_back(t->current);
    t->active = false;
}

// Reads finished measurements from oldest to newest without blocking. The first one that is not
// ready ends the pass and stays at the front of the queue, so the next call picks it up again.
void FgGpu::collect_timings() {
    auto& t = impl_->timer;
    if (!t) return;
    auto* ctx = impl_->context.get();
    while (!t->finished.empty()) {
        auto& set = t->sets[t->finished.front()];
        D3D11_QUERY_DATA_TIMESTAMP_DISJOINT dj{};
        UINT64 start = 0, end = 0;
        // Polling should not push half-recorded work to the GPU, so the flush is left to the
        // normal Present.
        const UINT no_flush = D3D11_ASYNC_GETDATA_DONOTFLUSH;
        if (ctx->GetData(set.disjoint.get(), &dj, sizeof(dj), no_flush) != S_OK) return;
        if (ctx->GetData(set.start.get(), &start, sizeof(start), no_flush) != S_OK) return;
        if (ctx->GetData(set.end.get(), &end, sizeof(end), no_flush) != S_OK) return;
        // Removed before the validity check, so an unusable measurement also frees its set for
        // begin_timing.
        t->finished.pop_front();
        // Disjoint means the GPU clock changed or was interrupted during the span, which makes the
        // tick difference meaningless.
        if (!dj.Disjoint && dj.Frequency != 0 && end >= start) {
            // Ticks divided by ticks per second, in milliseconds: 30000 ticks at 10000000 Hz give
            // 3 ms.
            t->sum_ms += double(end - start) * 1000.0 / double(dj.Frequency);
            ++t->count;
        }
    }
}

// Hands out the total and the number of measurements since the last call and starts again from
// zero. The count can be 0, so check it before forming an average.
std::pair<double, std::uint32_t> FgGpu::take_timings() {
    auto& t = impl_->timer;
    if (!t) return {0, 0};
    const auto out = std::pair{t->sum_ms, t->count};
    t->sum_ms = 0;
    t->count = 0;
    return out;
}

// Makes a texture from tightly packed rows of four bytes per pixel. A 1920 by 1080 image needs
// 8294400 bytes; a longer span is accepted and the rest ignored.
Result<FgTexture> FgGpu::upload_frame(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bgra) {
    // Widening w first makes the multiplication run in size_t rather than 32 bits.
    if (bgra.size() < std::size_t(w) * h * 4) return fail(std::string("Bild zu klein"));
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data{bgra.data(), w * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    if (HRESULT hr = impl_->device->CreateTexture2D(&d, &data, &texture); FAILED(hr)) return fail(hr_text(hr));
    // The pointer carries the one reference from CreateTexture2D, and the deleter gives it back
    // when the last copy of the handle goes. Storing it as void keeps Direct3D types out of
    // FgTexture.
    return FgTexture{std::shared_ptr<void>(texture, [](void* p) { static_cast<ID3D11Texture2D*>(p)->Release(); }),
                     w, h};
}

// Answers nothing when no window has the foreground, which happens briefly while the focus
// changes. If a rectangle query fails, that field keeps its default.
std::optional<FgWindowInfo> fg_foreground_window() {
    HWND hwnd = GetForegroundWindow();
    if (!hwnd) return std::nullopt;
    FgWindowInfo w;
    w.handle = reinterpret_cast<std::uintptr_t>(hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    w.pid = pid;
    wchar_t cls[64] = {};
    const int n = GetClassNameW(hwnd, cls, 64);
    // A failed call gives an empty name, and a class name longer than 63 characters arrives cut
    // off.
    w.class_name = win32::narrow(std::wstring_view(cls, n > 0 ? std::size_t(n) : 0));
    w.minimized = IsIconic(hwnd) != 0;
    RECT client{};
    POINT origin{0, 0};
    // The client rectangle starts at 0, 0, so right and bottom are its size. An origin of 100, 130
    // with a size of 1280 by 720 gives 100, 130, 1380, 850 on screen.
    if (GetClientRect(hwnd, &client) && ClientToScreen(hwnd, &origin))
        w.client = ScreenRect{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    RECT rect{};
    if (GetWindowRect(hwnd, &rect)) w.window_rect = fg::to_rect(rect);
    return w;
}

FgWindowGeometry fg_window_geometry(std::uintptr_t window) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    FgWindowGeometry g;
    RECT frame{};
    // These bounds leave out the invisible resize borders that GetWindowRect includes. They are in
    // physical pixels, so they match the client rectangle only on a per-monitor aware thread, as
    // prepare_thread sets up.
    if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof(frame))))
        g.frame = fg::to_rect(frame);
    else if (GetWindowRect(hwnd, &frame))
        g.frame = fg::to_rect(frame);
    RECT client{};
    POINT origin{0, 0};
    if (GetClientRect(hwnd, &client) && ClientToScreen(hwnd, &origin))
        g.client = ScreenRect{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    return g;
}

} // namespace zz::platform
