// The window capture through Windows Graphics Capture. Its entry points are looked up
// at run time: a d3d11.dll without CreateDirect3D11DeviceFromDXGIDevice still loads a
// program that imports it, but calling the missing function ends the process, and a
// system without combase's Windows Runtime activation must still start the program.
#include "platform/win32/framegen_d3d.hpp"
#include "platform/win32/framegen_capture.hpp"

#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <memory>
#include <utility>

namespace zz::platform {
namespace {

// Holds a Windows Runtime object of ours (fg::Com needs only AddRef and Release).
template <class T> using Ref = fg::Com<T>;

// Asks from for the interface whose id is U::iid. The result is null when from is null or the
// object refuses, because QueryInterface's own answer is dropped; callers test the Ref instead.
// Com::as does the same through __uuidof, for types that carry their id that way.
template <class U, class T> Ref<U> query(const Ref<T>& from) {
    Ref<U> out;
    if (from) from->QueryInterface(U::iid, out.put_void());
    return out;
}

// Closes an object that offers IClosable; failures are ignored.
template <class T> void close_object(const Ref<T>& object) {
    // Null objects and objects without the interface fall through, so this can be called on a
    // capture that was only partly built. Closing does not release: the caller's Ref still holds
    // its reference afterwards.
    if (auto closable = query<wgc::Closable>(object)) closable->vtbl->Close(closable.get());
}

} // namespace
} // namespace zz::platform

namespace zz::platform::wgc {

// The frame-arrived delegate: shares the signal with the capture and keeps it alive
// for as long as the frame pool holds the delegate.
struct FrameArrivedHandler {
    // Must stay the first member, since COM callers find the method table through the pointer at
    // the start of the object. The brace initialisation in start_window_capture also depends on
    // this member order.
    const FrameArrivedHandlerVtbl* vtbl;
    // Starts at 1 for the creator. It is atomic because the free-threaded pool may use the
    // delegate from a thread other than the one that made it.
    std::atomic<ULONG> refs;
    std::shared_ptr<FrameSignal> signal;
};

} // namespace zz::platform::wgc

namespace zz::platform {
namespace {

// The three accepted ids all give back the same pointer. Answering to the agile id declares that
// the delegate may be called from any apartment without a proxy, which fits a pool that raises its
// event on its own worker thread. A refused id leaves null in out.
HRESULT STDMETHODCALLTYPE handler_query(wgc::FrameArrivedHandler* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, wgc::kFrameArrivedHandlerIid) || IsEqualGUID(iid, IID_IUnknown) ||
        IsEqualGUID(iid, wgc::kAgileObjectIid)) {
        // The reference is counted before the pointer is handed out; the receiver owes one
        // handler_release for it.
        self->refs.fetch_add(1);
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
// fetch_add gives the count before the addition, so 1 is added again to return the new count.
ULONG STDMETHODCALLTYPE handler_add_ref(wgc::FrameArrivedHandler* self) { return self->refs.fetch_add(1) + 1; }
ULONG STDMETHODCALLTYPE handler_release(wgc::FrameArrivedHandler* self) {
    // The count is kept in a local because self may be gone by the return. Only the thread whose
    // subtraction takes the count from 1 to 0 sees left == 0, so the delete runs once.
    const ULONG left = self->refs.fetch_sub(1) - 1;
    if (left == 0) delete self;
    return left;
}
// Only wakes whoever waits on the signal; the frame itself stays in the pool until
// take_latest_frame fetches it. Sender and arguments are not needed for that, and the pool is told
// S_OK each time.
HRESULT STDMETHODCALLTYPE handler_invoke(wgc::FrameArrivedHandler* self, wgc::CaptureFramePool*, IInspectable*) {
    self->signal->on_frame_arrived();
    return S_OK;
}
// The order is the binary contract of a Windows Runtime delegate: the three IUnknown methods, then
// Invoke. The table is constant and shared by all handlers, so a handler only stores its address.
constexpr wgc::FrameArrivedHandlerVtbl kHandlerVtbl{handler_query, handler_add_ref, handler_release,
                                                    handler_invoke};

// combase's activation, looked up once per capture.
struct Activation {
    using Init = HRESULT(WINAPI*)(RO_INIT_TYPE);
    using GetFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
    using MakeReference = HRESULT(WINAPI*)(PCWSTR, UINT32, HSTRING_HEADER*, HSTRING*);
    // The pointers stay null when combase or the export is not there, so each one is tested before
    // it is called.
    Init init = nullptr;
    GetFactory get_factory = nullptr;
    MakeReference make_reference = nullptr;

    Activation() {
        // The search is limited to the system directory. The module is not freed here, so the
        // looked-up pointers remain valid after the Activation object is gone.
        HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!combase) return;
        // The step through void* allows the cast from GetProcAddress's generic function type to
        // the real signature without a compiler warning about mismatched function types.
        init = reinterpret_cast<Init>(reinterpret_cast<void*>(GetProcAddress(combase, "RoInitialize")));
        get_factory =
            reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(combase, "RoGetActivationFactory")));
        make_reference = reinterpret_cast<MakeReference>(
            reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateStringReference")));
    }

    // The activation factory of a runtime class, asked for iid.
    template <std::size_t N> HRESULT factory(const wchar_t (&class_name)[N], REFIID iid, void** out) const {
        *out = nullptr;
        // A system without the activation functions answers like one that does not know the class,
        // so callers report both through the same failure path.
        if (!get_factory || !make_reference) return REGDB_E_CLASSNOTREG;
        // Backing storage for the string reference. It has to outlive name, so both live in this
        // frame until get_factory returns.
        HSTRING_HEADER header{};
        HSTRING name = nullptr;
        // N counts the terminating zero, which the length must leave out: L"abc" has N = 4 and
        // length 3. The string reference points into the literal instead of copying it, so there
        // is nothing to delete afterwards.
        if (HRESULT hr = make_reference(class_name, UINT32(N - 1), &header, &name); FAILED(hr)) return hr;
        return get_factory(name, iid, out);
    }
};

// Built empty and filled by start_window_capture, so the destructor has to cope with any prefix of
// the members being set. take_latest_frame and signal() do not check for null and may be called
// only once creation has succeeded.
class WindowCapture final : public FgFrameSource {
  public:
    explicit WindowCapture(HWND window) : window_(window) {}
    ~WindowCapture() override {
        // The subscription ends first, so that no new arrival is announced while the session and
        // pool are being closed. registered_ also vouches for pool_ being set and token_ being
        // valid.
        if (registered_) pool_->vtbl->remove_FrameArrived(pool_.get(), token_);
        // The session is closed before the pool that it delivers into. Either may still be null
        // after a failed creation, which close_object accepts.
        close_object(session_);
        close_object(pool_);
        // The references go with the members: session, pool, device, item.
    }

    FrameSignal& signal() override { return *signal_; }
    std::uintptr_t window() const override { return reinterpret_cast<std::uintptr_t>(window_); }

    // Drains the pool to its newest frame, adapts the pool to a changed window size, then unwraps
    // the frame's texture and passes it on with a handle that keeps both alive. Returns nullopt
    // when nothing is waiting or the texture cannot be reached; the caller can simply try again at
    // the next signal.
    std::optional<Frame> take_latest_frame() override {
        // A failed call is turned into a null frame, the same answer as an empty pool, so the
        // draining ends in both cases.
        auto next = [&] {
            Ref<wgc::CaptureFrame> frame;
            if (FAILED(pool_->vtbl->TryGetNextFrame(pool_.get(), frame.put()))) frame.reset();
            return frame;
        };
        // Closing gives the frame's buffer back to the pool at once. With only kBuffers of them,
        // skipped frames must not linger.
        auto drop = [](Ref<wgc::CaptureFrame>& older) {
            close_object(older);
            older.reset();
        };
        Ref<wgc::CaptureFrame> frame = take_newest(next, drop);
        if (!frame) return std::nullopt;

        wgc::SizeInt32 size{};
        // Empty sizes are ignored and an unchanged size costs nothing. If content_ is 1920×1080
        // and a frame reports 1280×720, the pool is recreated once; the next frame of 1280×720
        // compares equal and skips this.
        if (SUCCEEDED(frame->vtbl->get_ContentSize(frame.get(), &size)) && size.Width > 0 && size.Height > 0 &&
            (size.Width != content_.Width || size.Height != content_.Height)) {
            // Stored before Recreate and kept whatever it answers, so the pool is asked once per
            // change of size and not for every frame.
            content_ = size;
            // Frames taken later have the new size; a failure keeps the old buffers.
            (void)pool_->vtbl->Recreate(pool_.get(), device_.get(), wgc::kPixelFormatB8G8R8A8UIntNormalized,
                                        kBuffers, content_);
        }

        Ref<wgc::Direct3DSurface> surface;
        if (FAILED(frame->vtbl->get_Surface(frame.get(), surface.put()))) surface.reset();
        // The Windows Runtime surface only wraps the texture; this interface leads back to the
        // Direct3D object behind it. A null surface gives a null access, so the single test below
        // covers both failures.
        auto access = query<wgc::DxgiInterfaceAccess>(surface);
        fg::Com<ID3D11Texture2D> texture;
        if (!access || FAILED(access->vtbl->GetInterface(access.get(), __uuidof(ID3D11Texture2D),
                                                          texture.put_void())))
            texture.reset();
        // No handle exists yet that would close the frame later, so it has to be closed here for
        // its buffer to return to the pool.
        if (!texture) {
            close_object(frame);
            return std::nullopt;
        }
        D3D11_TEXTURE2D_DESC desc{};
        texture->GetDesc(&desc);

        // The texture and the frame go back to the pool together when the worker
        // lets go of the copy's source.
        auto* raw_texture = texture.get();
        // The deleter captures a plain pointer, because the local Ref drops its own reference when
        // this method returns.
        auto* raw_frame = frame.get();
        // These two references belong to the handle. They are taken before the shared_ptr is
        // built, since its constructor runs the deleter if it cannot allocate its control block,
        // and the deleter releases both.
        raw_texture->AddRef();
        raw_frame->AddRef();
        // The type is erased to void, so the deleter has to cast back before releasing the
        // texture. It may run on whichever thread drops the last copy of the handle.
        std::shared_ptr<void> handle(raw_texture, [raw_frame](void* t) {
            static_cast<ID3D11Texture2D*>(t)->Release();
            Ref<wgc::CaptureFrame> held;
            *held.put() = raw_frame; // released when held goes
            // Closes the frame while held still owns it; the reference itself goes when held
            // leaves scope.
            close_object(held);
        });
        Frame out;
        // The texture's own size, which can differ from the content size below. After a shrink
        // from 1920×1080 to 1280×720, the frame that reports it still lies in a 1920×1080 buffer.
        out.texture = FgTexture{std::move(handle), desc.Width, desc.Height};
        // The lower bound of 1 keeps the conversion to unsigned from ever yielding zero or a huge
        // value from a negative width.
        out.content_width = std::uint32_t(std::max(content_.Width, 1));
        out.content_height = std::uint32_t(std::max(content_.Height, 1));
        return out;
    }

    // Used for both creation and Recreate. A frame occupies its buffer until it is closed, so a
    // handle held for long leaves fewer buffers for new arrivals.
    static constexpr INT32 kBuffers = 3;

    HWND window_;
    // The declaration order of these four matters: members are destroyed in reverse, so the
    // session goes before the pool, and the pool before the device and item it was made from.
    Ref<wgc::CaptureItem> item_;
    Ref<wgc::Direct3DDevice> device_;
    Ref<wgc::CaptureFramePool> pool_;
    Ref<wgc::CaptureSession> session_;
    // Shared with the delegate, so an arrival that is still running during destruction finds a
    // live signal.
    std::shared_ptr<FrameSignal> signal_;
    // The last non-empty content size seen, and the size the pool was last asked to have.
    wgc::SizeInt32 content_{};
    // Identifies the subscription to remove_FrameArrived; meaningful only while registered_ is
    // true.
    wgc::EventToken token_{};
    bool registered_ = false;
};

} // namespace

// Builds in dependency order: size, pool, signal, subscription, session, start. Each early return
// destroys the unique_ptr, whose destructor undoes exactly the steps that were completed.
Result<std::unique_ptr<FgFrameSource>> start_window_capture(HWND hwnd, wgc::Direct3DDevice* device,
                                                            wgc::CaptureItem* item,
                                                            wgc::CaptureFramePoolStatics2* pools,
                                                            HRESULT pools_found) {
    // Filled step by step: a failure on the way closes and releases what exists.
    auto capture = std::make_unique<WindowCapture>(hwnd);
    // put() gives access to the slot without counting, so the reference is added by hand. The
    // caller's own reference is left untouched; the same holds for item.
    device->AddRef();
    *capture->device_.put() = device;
    item->AddRef();
    *capture->item_.put() = item;

    wgc::SizeInt32 size{};
    if (HRESULT hr = capture->item_->vtbl->get_Size(capture->item_.get(), &size); FAILED(hr))
        return fail("item.Size: " + fg::hr_text(hr));
    // The pool's buffers take this size, so an empty one is turned down before any pool is made.
    if (size.Width < 1 || size.Height < 1) return fail(std::string("Ziel-Fenster hat 0×0 Größe (minimiert)."));
    // Remembered so that a first frame of the same size does not recreate the pool straight away.
    capture->content_ = size;

    // The lookup's own error is reported if there was one. A null factory with a successful code
    // becomes E_POINTER, so the text never shows a success code as the cause.
    if (!pools) return fail("CreateFreeThreaded: " + fg::hr_text(FAILED(pools_found) ? pools_found : E_POINTER));
    // A free-threaded pool raises its event on its own worker thread, so the calling thread needs
    // no dispatcher queue.
    if (HRESULT hr = pools->vtbl->CreateFreeThreaded(pools, capture->device_.get(),
                                                     wgc::kPixelFormatB8G8R8A8UIntNormalized,
                                                     WindowCapture::kBuffers, size, capture->pool_.put());
        FAILED(hr))
        return fail("CreateFreeThreaded: " + fg::hr_text(hr));

    // Has to exist before the handler, which copies this shared_ptr.
    capture->signal_ = std::make_shared<FrameSignal>(); // the start instant is now

    // Created with one reference, owned by this function. It needs plain new because
    // handler_release frees it with delete.
    auto* handler = new wgc::FrameArrivedHandler{&kHandlerVtbl, 1, capture->signal_};
    const HRESULT subscribed = capture->pool_->vtbl->add_FrameArrived(capture->pool_.get(), handler, &capture->token_);
    // Called before the result is tested, so it covers both outcomes: after a failed subscription
    // it drops the last reference and deletes the handler.
    handler_release(handler); // the pool keeps its own reference
    if (FAILED(subscribed)) return fail("FrameArrived subscribe: " + fg::hr_text(subscribed));
    // Set only after success, because the destructor unsubscribes on the strength of this flag.
    capture->registered_ = true;

    // The handler is already subscribed at this point and capturing starts last, so the first
    // frame cannot arrive unannounced.
    if (HRESULT hr = capture->pool_->vtbl->CreateCaptureSession(capture->pool_.get(), capture->item_.get(),
                                                                capture->session_.put());
        FAILED(hr))
        return fail("CreateCaptureSession: " + fg::hr_text(hr));

    // Optional settings, where this system offers them.
    if (auto s3 = query<wgc::CaptureSession3>(capture->session_))
        (void)s3->vtbl->put_IsBorderRequired(s3.get(), false);
    // Systems without the interface answer the query with null and keep their default. A refused
    // setting is ignored too, since capturing works without it.
    if (auto s2 = query<wgc::CaptureSession2>(capture->session_))
        (void)s2->vtbl->put_IsCursorCaptureEnabled(s2.get(), false);
    // A zero interval asks for no minimum wait between two frames.
    if (auto s5 = query<wgc::CaptureSession5>(capture->session_))
        (void)s5->vtbl->put_MinUpdateInterval(s5.get(), wgc::TimeSpan{0});

    // Comes after the optional settings, so that they apply from the first frame.
    if (HRESULT hr = capture->session_->vtbl->StartCapture(capture->session_.get()); FAILED(hr))
        return fail("StartCapture: " + fg::hr_text(hr));
    return std::unique_ptr<FgFrameSource>(std::move(capture));
}

// Gathers what start_window_capture needs: the gpu's device in its Windows Runtime form, a capture
// item for the window and the frame pool's factory. Each failure names the call that caused it.
Result<std::unique_ptr<FgFrameSource>> create_window_capture(FgGpu& gpu, std::uintptr_t window) {
    auto& d = gpu.impl();
    const HWND hwnd = reinterpret_cast<HWND>(window);
    const Activation ro;
    // Has to run before the first factory is asked for, since activation needs an initialised
    // thread.
    if (ro.init) ro.init(RO_INIT_MULTITHREADED); // already initialised is fine

    // Windows Runtime wrapping starts from the DXGI side of the same device, so captured textures
    // live on the device that the passes draw with.
    auto dxgi = d.device.as<IDXGIDevice>();
    if (!dxgi) return fail("IDXGIDevice cast: " + fg::hr_text(E_NOINTERFACE));
    using CreateWinRtDevice = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);
    // GetModuleHandleW only finds a module that is already loaded and adds no reference; the
    // Direct3D device in d keeps d3d11.dll in use.
    auto create_device = reinterpret_cast<CreateWinRtDevice>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"d3d11.dll"), "CreateDirect3D11DeviceFromDXGIDevice")));
    // The error code belongs to the lookup just above; any system call placed in between could
    // overwrite it.
    if (!create_device)
        return fail("CreateDirect3D11DeviceFromDXGIDevice: " + fg::hr_text(HRESULT_FROM_WIN32(GetLastError())));
    fg::Com<IInspectable> winrt_device;
    if (HRESULT hr = create_device(dxgi.get(), winrt_device.put()); FAILED(hr))
        return fail("CreateDirect3D11DeviceFromDXGIDevice: " + fg::hr_text(hr));

    Ref<wgc::Direct3DDevice> device;
    // The wrapper arrives as a plain IInspectable, and the pool wants the IDirect3DDevice
    // interface of the same object.
    if (HRESULT hr = winrt_device->QueryInterface(wgc::Direct3DDevice::iid, device.put_void()); FAILED(hr))
        return fail("IDirect3DDevice cast: " + fg::hr_text(hr));

    // The item class's factory is asked for its desktop interface, the one that accepts an HWND.
    Ref<wgc::CaptureItemInterop> interop;
    if (HRESULT hr = ro.factory(L"Windows.Graphics.Capture.GraphicsCaptureItem", wgc::CaptureItemInterop::iid,
                                interop.put_void());
        FAILED(hr))
        return fail("IGraphicsCaptureItemInterop factory: " + fg::hr_text(hr));
    Ref<wgc::CaptureItem> item;
    if (HRESULT hr = interop->vtbl->CreateForWindow(interop.get(), hwnd, wgc::CaptureItem::iid, item.put_void());
        FAILED(hr))
        return fail(fmt::format("CreateForWindow(HWND(0x{:x})): {}", window, fg::hr_text(hr)));

    Ref<wgc::CaptureFramePoolStatics2> pools;
    // A failure is not returned here but handed on with its code, so problems with the item, such
    // as an empty size, are reported before a missing pool class.
    const HRESULT found = ro.factory(L"Windows.Graphics.Capture.Direct3D11CaptureFramePool",
                                     wgc::CaptureFramePoolStatics2::iid, pools.put_void());
    // Only plain pointers are lent. The Refs in this function outlive the call, and the capture
    // adds its own references to device and item.
    return start_window_capture(hwnd, device.get(), item.get(), FAILED(found) ? nullptr : pools.get(), found);
}

} // namespace zz::platform
