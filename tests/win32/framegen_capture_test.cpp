// The window capture from its item on, against stand-ins for the capture system's
// objects (wine has no Windows Graphics Capture): which calls it makes, which frames
// it closes, that the pool is made again for a new size, and that every reference it
// takes is given back exactly once, on success and on each failure. The stand-ins are
// C++ interfaces written apart from the backend's function tables, so a call through
// a wrong slot lands in the wrong stand-in method. The frames' textures are real ones
// on a WARP device.
#include <windows.h>

#include <d3d11.h>
#include <inspectable.h>

#include "platform/win32/framegen_capture.hpp"
#include "platform/win32/framegen_d3d.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

using namespace zz;
using namespace zz::platform;
using namespace std::chrono_literals;

namespace {

// IInspectable takes six table slots, three of them IUnknown's, so get_Surface sits at index 6 and
// get_ContentSize at 8. The order of the methods is therefore part of the test. Moving one here
// would send the capture's call to its neighbour.
struct FrameFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentSize(wgc::SizeInt32* out) = 0;
};
// Close is an interface of its own, as in WinRT, so the capture has to query a frame, session or
// pool for it. It cannot be reached through their main tables.
struct ClosableFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
struct SurfaceFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Description(void* out) = 0;
};
// Derives from IUnknown and not from IInspectable, which puts GetInterface at index 3 instead of
// 6.
struct AccessFace : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** out) = 0;
};
struct PoolFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Recreate(IInspectable* device, INT32 format, INT32 buffers,
                                               wgc::SizeInt32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IInspectable** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, wgc::EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(wgc::EventToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IInspectable* item, IInspectable** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(void** out) = 0;
};
struct PoolStaticsFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IInspectable* device, INT32 format, INT32 buffers,
                                                         wgc::SizeInt32 size, IInspectable** out) = 0;
};
struct ItemFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(wgc::SizeInt32* out) = 0;
};
struct SessionFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};
// This setting and the two below each have an interface of their own, so the capture must query
// for each and can be refused each. Session uses that to play a system that lacks them.
struct Session2Face : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};
struct Session3Face : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};
struct Session5Face : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(INT64* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(wgc::TimeSpan value) = 0;
};
struct DeviceFace : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// The test holds one reference to every stand-in; a balanced capture leaves it at 1.
#define STAND_IN_COUNTING                                                                              \
    long refs = 1;                                                                                     \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {                       \
        *out = face(iid);                                                                              \
        if (!*out) return E_NOINTERFACE;                                                               \
        ++refs;                                                                                        \
        return S_OK;                                                                                   \
    }                                                                                                  \
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }                                \
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }                               \
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }                   \
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }            \
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

struct Device final : DeviceFace {
    // The macro expects the struct to supply face(iid), which returns the address of the matching
    // base or null. QueryInterface counts a reference only when face finds one. Release never
    // deletes, so one release too many shows as a count below 1 and not as a freed object. The
    // count is a plain long, so calls that change it must not overlap between threads.
    STAND_IN_COUNTING
    void* face(REFIID iid) {
        return IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::Direct3DDevice::iid) ? this : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Trim() override { return S_OK; }
};

// Two bases mean two tables at two addresses, while the overrides and the one counter serve both.
// A reference taken through either base shows in the same refs.
struct Surface final : SurfaceFace, AccessFace {
    STAND_IN_COUNTING
    ID3D11Texture2D* texture = nullptr; // null: the DXGI access fails
    void* face(REFIID iid) {
        // The cast matters because the result travels as void*. Returning the address of one base
        // for the other's id would make the caller use the wrong table. IUnknown is answered with
        // the same base each time, since COM compares objects by that pointer.
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::Direct3DSurface::iid))
            return static_cast<SurfaceFace*>(this);
        if (IsEqualGUID(iid, wgc::DxgiInterfaceAccess::iid)) return static_cast<AccessFace*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE get_Description(void*) override { return E_NOTIMPL; }
    // Passes the query on to the real texture, so the reference handed out is counted by the
    // texture and not by this surface. That is why the test also compares the texture's own count
    // before and after.
    HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!texture) return E_FAIL;
        return texture->QueryInterface(iid, out);
    }
};

// Closing and releasing are counted apart, in closed and refs. A frame that was released but never
// closed would have balanced references and still be caught.
struct Frame final : FrameFace, ClosableFace {
    STAND_IN_COUNTING
    Surface* surface = nullptr;
    wgc::SizeInt32 size{800, 600};
    int closed = 0;
    void* face(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::CaptureFrame::iid))
            return static_cast<FrameFace*>(this);
        if (IsEqualGUID(iid, wgc::Closable::iid)) return static_cast<ClosableFace*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE get_Surface(IInspectable** out) override {
        *out = surface;
        // The getter hands out an owned reference, which the capture must release. With no surface
        // set, the caller gets null together with E_FAIL.
        if (surface) surface->AddRef();
        return surface ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(INT64* out) override {
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ContentSize(wgc::SizeInt32* out) override {
        *out = size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++closed;
        return S_OK;
    }
};

// All five interfaces share one counter, so a reference forgotten on any of the optional ones
// leaves refs above 1 just like one on the main interface.
struct Session final : SessionFace, Session2Face, Session3Face, Session5Face, ClosableFace {
    STAND_IN_COUNTING
    bool optional_settings = true;
    HRESULT start_result = S_OK;
    int started = 0, closed = 0;
    // −1 means the setter was never called. It keeps "set to off", which is 0, apart from "not
    // touched"; interval below works the same way.
    int border = -1, cursor = -1;
    INT64 interval = -1;
    void* face(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::CaptureSession::iid))
            return static_cast<SessionFace*>(this);
        if (IsEqualGUID(iid, wgc::Closable::iid)) return static_cast<ClosableFace*>(this);
        // Tested after the main interface and Closable, so a session without the optional settings
        // can still be started and closed.
        if (!optional_settings) return nullptr;
        if (IsEqualGUID(iid, wgc::CaptureSession2::iid)) return static_cast<Session2Face*>(this);
        if (IsEqualGUID(iid, wgc::CaptureSession3::iid)) return static_cast<Session3Face*>(this);
        if (IsEqualGUID(iid, wgc::CaptureSession5::iid)) return static_cast<Session5Face*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE StartCapture() override {
        // Counted before the result is returned, so a refused start counts as well.
        ++started;
        return start_result;
    }
    HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean v) override {
        cursor = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean v) override {
        // Recorded before the refusal, so the test can see that the border was asked to be off
        // although the call fails.
        border = v;
        return E_ACCESSDENIED; // refused settings do not stop the capture
    }
    HRESULT STDMETHODCALLTYPE get_MinUpdateInterval(INT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_MinUpdateInterval(wgc::TimeSpan v) override {
        interval = v.Duration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++closed;
        return S_OK;
    }
};

struct Item final : ItemFace {
    STAND_IN_COUNTING
    wgc::SizeInt32 size{800, 600};
    void* face(REFIID iid) {
        return IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::CaptureItem::iid) ? this : nullptr;
    }
    HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Size(wgc::SizeInt32* out) override {
        *out = size;
        return S_OK;
    }
};

// Plays the event source and the frame queue. It keeps one counted reference, on the handler
// between add_FrameArrived and remove_FrameArrived. The session, the item and the queued frames
// are plain pointers, which the test must keep alive.
struct Pool final : PoolFace, ClosableFace {
    STAND_IN_COUNTING
    Session* session = nullptr;
    IInspectable* item_seen = nullptr;
    std::deque<Frame*> queue;
    IUnknown* handler = nullptr;
    HRESULT subscribe_result = S_OK;
    HRESULT session_result = S_OK;
    // 99 stays when nothing was unregistered, so it cannot be mistaken for the expected 0.
    ULONG handler_refs_after_remove = 99;
    int removed = 0, closed = 0;
    INT64 removed_token = 0;
    struct Made {
        INT32 format, buffers;
        wgc::SizeInt32 size;
    };
    // One entry for each Recreate call, so the test can check both how often the pool was made
    // again and with which values.
    std::vector<Made> recreated;
    void* face(REFIID iid) {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::CaptureFramePool::iid))
            return static_cast<PoolFace*>(this);
        if (IsEqualGUID(iid, wgc::Closable::iid)) return static_cast<ClosableFace*>(this);
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE Recreate(IInspectable*, INT32 format, INT32 buffers, wgc::SizeInt32 size) override {
        recreated.push_back({format, buffers, size});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetNextFrame(IInspectable** out) override {
        *out = nullptr;
        if (queue.empty()) return S_OK; // an empty pool answers success and no frame
        // Hands out the oldest frame first, so the newest is the one pushed last and the capture
        // has to drain the queue to reach it. The reference added below belongs to the caller.
        Frame* f = queue.front();
        queue.pop_front();
        f->AddRef();
        *out = static_cast<FrameFace*>(f);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* h, wgc::EventToken* token) override {
        // A refused subscription takes no reference and writes no token, so the capture then has
        // nothing to unregister.
        if (FAILED(subscribe_result)) return subscribe_result;
        h->AddRef();
        handler = h;
        // Any value would do as long as it is not the token's default. The test expects exactly
        // this one back in remove_FrameArrived.
        token->value = 4711;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_FrameArrived(wgc::EventToken token) override {
        ++removed;
        removed_token = token.value;
        // Release returns the count that is left. It is 0 only if the capture holds no reference
        // of its own on the handler by this time; the pool's was the last one and the handler is
        // gone. The pointer is cleared next because it may no longer be used.
        if (handler) handler_refs_after_remove = handler->Release();
        handler = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureSession(IInspectable* item, IInspectable** out) override {
        // Noted without a reference and before the possible failure, for comparison only. Counting
        // it here would upset the balance checked at the end.
        item_seen = item;
        *out = nullptr;
        if (FAILED(session_result)) return session_result;
        session->AddRef();
        *out = static_cast<SessionFace*>(session);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DispatcherQueue(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++closed;
        return S_OK;
    }
};

struct PoolStatics final : PoolStaticsFace {
    STAND_IN_COUNTING
    Pool* pool = nullptr;
    HRESULT result = S_OK;
    IInspectable* device_seen = nullptr;
    INT32 format = 0, buffers = 0;
    wgc::SizeInt32 size{};
    void* face(REFIID iid) {
        return IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, wgc::CaptureFramePoolStatics2::iid) ? this
                                                                                                        : nullptr;
    }
    HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IInspectable* device, INT32 f, INT32 b, wgc::SizeInt32 s,
                                                 IInspectable** out) override {
        // The arguments are stored before the result is looked at, so they can be checked after a
        // failed call too.
        device_seen = device;
        format = f;
        buffers = b;
        size = s;
        *out = nullptr;
        if (FAILED(result)) return result;
        pool->AddRef();
        *out = static_cast<PoolFace*>(pool);
        return S_OK;
    }
};

struct System {
    Device device;
    Item item;
    Session session;
    Pool pool;
    PoolStatics statics;
    System() {
        pool.session = &session;
        statics.pool = &pool;
    }
    // Each argument is cast twice. The static_cast picks the base whose table the capture is to
    // use, and the reinterpret_cast then renames the type without changing the address. The
    // parameter found carries the result of looking up the pool's class; with_statics = false
    // passes null for that class, as after a failed lookup.
    Result<std::unique_ptr<FgFrameSource>> start(HRESULT found = S_OK, bool with_statics = true) {
        return start_window_capture(reinterpret_cast<HWND>(std::uintptr_t(0x1234)),
                                    reinterpret_cast<wgc::Direct3DDevice*>(static_cast<DeviceFace*>(&device)),
                                    reinterpret_cast<wgc::CaptureItem*>(static_cast<ItemFace*>(&item)),
                                    with_statics ? reinterpret_cast<wgc::CaptureFramePoolStatics2*>(
                                                       static_cast<PoolStaticsFace*>(&statics))
                                                 : nullptr,
                                    found);
    }
    // Only meaningful once the capture has been destroyed, since a running one rightly holds
    // references.
    void expect_balanced() const {
        EXPECT_EQ(device.refs, 1);
        EXPECT_EQ(item.refs, 1);
        EXPECT_EQ(session.refs, 1);
        EXPECT_EQ(pool.refs, 1);
        EXPECT_EQ(statics.refs, 1);
    }
};

// COM has no call that reads a count, so this adds a reference and takes it back, using the number
// Release returns. The count ends as it was. The result is only good for comparing before with
// after.
ULONG ref_count(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

struct Warp {
    fg::Com<ID3D11Device> device;
    Warp() {
        // The result is not looked at: on failure device stays empty, and the test skips itself on
        // that.
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                          D3D11_SDK_VERSION, device.put(), nullptr, nullptr);
    }
    fg::Com<ID3D11Texture2D> texture(UINT w, UINT h) {
        auto made = fg::create_render_texture(device.get(), w, h, DXGI_FORMAT_B8G8R8A8_UNORM, false);
        return made ? made->texture : fg::Com<ID3D11Texture2D>{};
    }
};

} // namespace

TEST(FramegenCapture, CapturesTakesTheNewestFrameAndGivesEveryReferenceBack) {
    Warp warp;
    if (!warp.device) GTEST_SKIP() << "no WARP device here";
    auto texture = warp.texture(800, 600);
    ASSERT_TRUE(texture);
    // Taken as a baseline and not assumed to be 1, because only a change in the count matters.
    const ULONG texture_refs = ref_count(texture.get());
    System sys;
    Surface surface;
    surface.texture = texture.get();
    // Sized once and never grown, because the queue holds pointers into this vector and growing it
    // would move the frames.
    std::vector<Frame> frames(6);
    for (auto& f : frames)
        f.surface = &surface;
    {
        // The capture lives only inside this block. Its destructor does the unregistering and
        // closing that is counted after the block.
        auto made = sys.start();
        ASSERT_TRUE(made) << made.error();
        auto& capture = **made;
        EXPECT_EQ(capture.window(), 0x1234u);
        // The pool: free-threaded, B8G8R8A8 unsigned normalised, 3 buffers, the item's size, our device.
        EXPECT_EQ(sys.statics.format, 87);
        EXPECT_EQ(sys.statics.buffers, 3);
        EXPECT_EQ(sys.statics.size.Width, 800);
        EXPECT_EQ(sys.statics.size.Height, 600);
        EXPECT_EQ(sys.statics.device_seen, static_cast<IInspectable*>(&sys.device));
        EXPECT_EQ(sys.pool.item_seen, static_cast<IInspectable*>(&sys.item));
        EXPECT_EQ(sys.session.started, 1);
        // All three started at −1, so 0 shows that each setter was called. The border's answered
        // E_ACCESSDENIED, and the capture was made all the same.
        EXPECT_EQ(sys.session.border, 0);
        EXPECT_EQ(sys.session.cursor, 0);
        EXPECT_EQ(sys.session.interval, 0);

        // The handler answers as the frame pool's typed event handler and as agile,
        // nothing else; called from another thread it signals a frame.
        ASSERT_NE(sys.pool.handler, nullptr);
        void* as_handler = nullptr;
        ASSERT_EQ(sys.pool.handler->QueryInterface(wgc::kFrameArrivedHandlerIid, &as_handler), S_OK);
        // Gives back the reference the query added. Without this the handler's count after
        // unregistering would be 1 instead of 0.
        static_cast<IUnknown*>(as_handler)->Release();
        void* marshal = nullptr;
        EXPECT_EQ(sys.pool.handler->QueryInterface(IID_IMarshal, &marshal), E_NOINTERFACE);
        EXPECT_FALSE(capture.signal().frame_ready());
        // Called as the system calls it, through the delegate's table (a C++ interface
        // with no implementation in sight would let the compiler drop the call).
        auto* handler = reinterpret_cast<wgc::FrameArrivedHandler*>(sys.pool.handler);
        // A COM object begins with the pointer to its table, so reading one pointer from its
        // address gives the table.
        const auto* table = *reinterpret_cast<const wgc::FrameArrivedHandlerVtbl* const*>(handler);
        auto* sender = reinterpret_cast<wgc::CaptureFramePool*>(static_cast<PoolFace*>(&sys.pool));
        std::thread system_thread([&] {
            EXPECT_EQ(table->Invoke(handler, sender, nullptr), S_OK);
            std::this_thread::sleep_for(10ms);
            EXPECT_EQ(table->Invoke(handler, sender, nullptr), S_OK);
        });
        system_thread.join();
        // The thread has been joined, so a wait of zero length must find the signal already set.
        // An arrival has to be remembered until somebody waits for it.
        EXPECT_TRUE(capture.signal().wait_for_frame(0us));
        EXPECT_GT(capture.signal().last_arrival_us(), 0u);

        // Three frames waiting (all the pool's buffers): the first two are closed.
        for (int i = 0; i < 3; ++i)
            sys.pool.queue.push_back(&frames[i]);
        {
            auto frame = capture.take_latest_frame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frames[0].closed, 1);
            EXPECT_EQ(frames[1].closed, 1);
            EXPECT_EQ(frames[2].closed, 0);
            EXPECT_TRUE(sys.pool.queue.empty());
            // The same pointer, so the frame passes on the captured texture itself and not a copy.
            EXPECT_EQ(frame->texture.handle.get(), texture.get());
            EXPECT_EQ(frame->texture.width, 800u);
            EXPECT_EQ(frame->content_width, 800u);
            EXPECT_EQ(frame->content_height, 600u);
            // The content is 800×600, the size the pool was made with, so there is no reason to
            // make it again.
            EXPECT_TRUE(sys.pool.recreated.empty());
        }
        // Letting go of the frame closes it and gives back the texture.
        EXPECT_EQ(frames[2].closed, 1);
        EXPECT_EQ(ref_count(texture.get()), texture_refs);

        // More than four waiting: four are taken, the newest of them returned.
        for (int i = 0; i < 5; ++i)
            sys.pool.queue.push_back(&frames[i % 2]);
        // The queue holds frames 0, 1, 0, 1, 0. Four are taken, which leaves the last 0 behind.
        // The returned frame is a temporary and is let go at the end of this statement.
        EXPECT_TRUE(capture.take_latest_frame());
        EXPECT_EQ(sys.pool.queue.size(), 1u);
        sys.pool.queue.clear();

        // A resized window: the content size follows and the pool is made again.
        frames[3].size = {1024, 768};
        sys.pool.queue.push_back(&frames[3]);
        {
            auto frame = capture.take_latest_frame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->content_width, 1024u);
            EXPECT_EQ(frame->content_height, 768u);
            // One Recreate for the new size, with the format and the number of buffers it was
            // first created with.
            ASSERT_EQ(sys.pool.recreated.size(), 1u);
            EXPECT_EQ(sys.pool.recreated[0].format, 87);
            EXPECT_EQ(sys.pool.recreated[0].buffers, 3);
            EXPECT_EQ(sys.pool.recreated[0].size.Width, 1024);
            EXPECT_EQ(sys.pool.recreated[0].size.Height, 768);
        }
        // A frame whose surface has no texture: none, and the frame is closed.
        Surface broken;
        frames[4].surface = &broken;
        frames[4].size = {1024, 768};
        frames[4].closed = 0;
        sys.pool.queue.push_back(&frames[4]);
        // The frame already has the pool's new size of 1024×768, so the missing texture is the
        // only thing that differs, and no second Recreate may follow.
        EXPECT_FALSE(capture.take_latest_frame());
        EXPECT_EQ(frames[4].closed, 1);
        // broken is destroyed before the capture is, so the capture must hold nothing of it by
        // now.
        EXPECT_EQ(broken.refs, 1);
        // TryGetNextFrame answers S_OK with a null frame here, so the capture has to look at the
        // pointer and not only at the result.
        EXPECT_FALSE(capture.take_latest_frame()) << "an empty pool";
        EXPECT_EQ(sys.pool.recreated.size(), 1u);
    }
    // Closing: the handler unregistered with its token and freed, session and pool closed.
    EXPECT_EQ(sys.pool.removed, 1);
    EXPECT_EQ(sys.pool.removed_token, 4711);
    EXPECT_EQ(sys.pool.handler_refs_after_remove, 0u);
    EXPECT_EQ(sys.session.closed, 1);
    EXPECT_EQ(sys.pool.closed, 1);
    sys.expect_balanced();
    for (auto& f : frames)
        EXPECT_EQ(f.refs, 1);
    EXPECT_EQ(surface.refs, 1);
    EXPECT_EQ(ref_count(texture.get()), texture_refs);
}

// Start works in steps: size, pool, handler, session, start. Each case breaks one step and then
// checks that the steps before it were undone and that later ones left nothing to undo.
TEST(FramegenCapture, EachFailedStepEndsWithItsTextAndReleasesWhatWasMade) {
    struct Case {
        const char* name;
        void (*arrange)(System&);
        const char* text; // the error's beginning
        int removed;      // handler unregistered
        int closed;       // pool closed
    };
    // The two numbers follow from how far the start got. With "no handler" the pool exists but
    // nothing was registered, hence 0 and 1. From "no session" on both exist, hence 1 and 1.
    const Case cases[] = {
        {"minimised window", [](System& s) { s.item.size = {0, 0}; }, "Ziel-Fenster hat 0×0 Größe (minimiert).", 0, 0},
        {"no pool", [](System& s) { s.statics.result = E_OUTOFMEMORY; }, "CreateFreeThreaded: ", 0, 0},
        {"no handler", [](System& s) { s.pool.subscribe_result = E_FAIL; }, "FrameArrived subscribe: ", 0, 1},
        {"no session", [](System& s) { s.pool.session_result = E_ACCESSDENIED; }, "CreateCaptureSession: ", 1, 1},
        {"no start", [](System& s) { s.session.start_result = E_ACCESSDENIED; }, "StartCapture: ", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set for each case, so the counters start at 0 and one case's setting does not
        // reach the next.
        System sys;
        c.arrange(sys);
        {
            auto made = sys.start();
            ASSERT_FALSE(made);
            // Only the beginning is compared, because the failing call's result is described after
            // the step's name.
            EXPECT_TRUE(made.error().starts_with(c.text)) << made.error();
        }
        EXPECT_EQ(sys.pool.removed, c.removed);
        EXPECT_EQ(sys.pool.closed, c.closed);
        if (c.removed) {
            EXPECT_EQ(sys.pool.handler_refs_after_remove, 0u);
        }
        sys.expect_balanced();
    }
    {
        SCOPED_TRACE("frame pool class not registered");
        System sys;
        // The lookup of the class failed before the pool could be asked for, yet the error is
        // reported under the step that needed it.
        auto made = sys.start(REGDB_E_CLASSNOTREG, false);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().starts_with("CreateFreeThreaded: ")) << made.error();
        EXPECT_NE(made.error().find("0x80040154"), std::string::npos) << made.error();
        sys.expect_balanced();
    }
    {
        SCOPED_TRACE("a session without the optional settings still starts");
        System sys;
        sys.session.optional_settings = false;
        {
            auto made = sys.start();
            ASSERT_TRUE(made) << made.error();
            EXPECT_EQ(sys.session.started, 1);
            // The query for the border's interface was refused, so its setter was never reached
            // and the start went on without it.
            EXPECT_EQ(sys.session.border, -1);
        }
        sys.expect_balanced();
    }
}
