/*
 * Lets plain C++ call the system's window capture through hand-written function tables. A
 * CaptureItemInterop turns a window into a CaptureItem, CaptureFramePoolStatics2 makes a frame
 * pool on a Direct3DDevice, and the pool joins the item to a CaptureSession, which StartCapture
 * sets going. The pool announces frames through a FrameArrivedHandler; TryGetNextFrame fetches
 * them, and DxgiInterfaceAccess leads from a frame's surface to its DXGI object. The numbered
 * session interfaces hold settings and are reached by QueryInterface.
 */
#pragma once
// Our own binary declarations of the Windows Graphics Capture interfaces that the
// window capture calls (mingw-w64 ships no headers for them). Each interface is a
// plain struct whose first member points at a table of function pointers laid out
// in the interface's published method order: IUnknown's three slots, IInspectable's
// three for Windows Runtime interfaces, then the interface's own methods. The
// static_asserts pin the slot of every method we call, so that a table written in
// the wrong order does not build.
#include <windows.h>

#include <inspectable.h>

#include <cstddef>
#include <cstdint>

namespace zz::platform::wgc {

// Passed by value to Recreate and CreateFreeThreaded, so its layout of two 32-bit fields, 8 bytes
// in all, is part of the binary interface.
struct SizeInt32 {
    INT32 Width;
    INT32 Height;
};
struct TimeSpan {
    // One second is 10,000,000 units, so 60 frames a second are about 166,667 units apart.
    INT64 Duration; // 100 ns units
};
// Handed out by an add_ method and given back to the matching remove_ method to end that
// subscription.
struct EventToken {
    INT64 value;
};

// DirectXPixelFormat numbers as DXGI_FORMAT does.
inline constexpr INT32 kPixelFormatB8G8R8A8UIntNormalized = 87;

// The vtable slot a member of a function table occupies.
#define ZZ_WGC_SLOT(Table, member, slot)                                                               \
    static_assert(offsetof(Table, member) == std::size_t(slot) * sizeof(void*),                        \
                  #Table "::" #member " is not in vtable slot " #slot)

// The object pointer that C++ passes as a hidden this is the explicit first parameter here. The
// last member has no semicolon; the place of use supplies it.
#define ZZ_WGC_UNKNOWN_SLOTS(Self)                                                                     \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);                                 \
    ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                                                           \
    ULONG(STDMETHODCALLTYPE* Release)(Self*)

// Begins with IUnknown's slots, so the interface's own methods start at slot 6, against slot 3 for
// the classic COM interfaces below.
#define ZZ_WGC_INSPECTABLE_SLOTS(Self)                                                                 \
    ZZ_WGC_UNKNOWN_SLOTS(Self);                                                                        \
    HRESULT(STDMETHODCALLTYPE* GetIids)(Self*, ULONG*, IID**);                                         \
    HRESULT(STDMETHODCALLTYPE* GetRuntimeClassName)(Self*, HSTRING*);                                  \
    HRESULT(STDMETHODCALLTYPE* GetTrustLevel)(Self*, TrustLevel*)

// The reference-counting members every interface struct offers (so that fg::Com holds them).
#define ZZ_WGC_OBJECT(Self)                                                                            \
    const Self##Vtbl* vtbl;                                                                            \
    HRESULT QueryInterface(REFIID iid, void** out) { return vtbl->QueryInterface(this, iid, out); }    \
    ULONG AddRef() { return vtbl->AddRef(this); }                                                      \
    ULONG Release() { return vtbl->Release(this); }

// A slot's offset is its number times the pointer size: on 64-bit Windows Release, in slot 2, must
// lie at byte 16.
#define ZZ_WGC_CHECK_UNKNOWN(Table)                                                                    \
    ZZ_WGC_SLOT(Table, QueryInterface, 0);                                                             \
    ZZ_WGC_SLOT(Table, AddRef, 1);                                                                     \
    ZZ_WGC_SLOT(Table, Release, 2)

#define ZZ_WGC_CHECK_INSPECTABLE(Table)                                                                \
    ZZ_WGC_CHECK_UNKNOWN(Table);                                                                       \
    ZZ_WGC_SLOT(Table, GetIids, 3);                                                                    \
    ZZ_WGC_SLOT(Table, GetRuntimeClassName, 4);                                                        \
    ZZ_WGC_SLOT(Table, GetTrustLevel, 5)

// Declared ahead because the tables name each other's types: the pool's table uses CaptureSession,
// which is defined after it.
struct CaptureItem;
struct CaptureSession;
struct CaptureFrame;
struct CaptureFramePool;
struct Direct3DDevice;
struct Direct3DSurface;
// Left incomplete here. Code that implements the handler defines the struct and must put the
// pointer to its FrameArrivedHandlerVtbl first.
struct FrameArrivedHandler;

// Windows.Graphics.DirectX.Direct3D11.IDirect3DDevice
struct Direct3DDeviceVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(Direct3DDevice);
    HRESULT(STDMETHODCALLTYPE* Trim)(Direct3DDevice*);
};
ZZ_WGC_CHECK_INSPECTABLE(Direct3DDeviceVtbl);
ZZ_WGC_SLOT(Direct3DDeviceVtbl, Trim, 6);
struct Direct3DDevice {
    // Adds the table pointer as the sole data member. The forwarding methods must stay
    // non-virtual, since a hidden pointer from the compiler would push vtbl off offset 0. The
    // static iid takes no room in the object.
    ZZ_WGC_OBJECT(Direct3DDevice)
    static constexpr GUID iid{0xA37624AB, 0x8D5F, 0x4650, {0x9D, 0x3E, 0x9E, 0xAE, 0x3D, 0x9B, 0xC6, 0x70}};
};

// Windows.Graphics.DirectX.Direct3D11.IDirect3DSurface
struct Direct3DSurfaceVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(Direct3DSurface);
    // The result is untyped, so the compiler cannot check that the buffer passed has the layout of
    // a surface description.
    HRESULT(STDMETHODCALLTYPE* get_Description)(Direct3DSurface*, void*);
};
ZZ_WGC_CHECK_INSPECTABLE(Direct3DSurfaceVtbl);
struct Direct3DSurface {
    ZZ_WGC_OBJECT(Direct3DSurface)
    static constexpr GUID iid{0x0BF4A146, 0x13C1, 0x4694, {0xBE, 0xE3, 0x7A, 0xBF, 0x15, 0xEA, 0xF5, 0x86}};
};

// IDirect3DDxgiInterfaceAccess (classic COM): the DXGI object behind a WinRT surface.
struct DxgiInterfaceAccess;
struct DxgiInterfaceAccessVtbl {
    ZZ_WGC_UNKNOWN_SLOTS(DxgiInterfaceAccess);
    // The object returned carries a reference of its own, which the caller must release. The
    // interface is got by QueryInterface on the surface.
    HRESULT(STDMETHODCALLTYPE* GetInterface)(DxgiInterfaceAccess*, REFIID, void**);
};
// Only the IUnknown check fits here: a classic COM table has no GetIids member, so the longer
// check would not compile.
ZZ_WGC_CHECK_UNKNOWN(DxgiInterfaceAccessVtbl);
ZZ_WGC_SLOT(DxgiInterfaceAccessVtbl, GetInterface, 3);
struct DxgiInterfaceAccess {
    ZZ_WGC_OBJECT(DxgiInterfaceAccess)
    static constexpr GUID iid{0xA9B3D012, 0x3DF2, 0x4EE3, {0xB8, 0xD1, 0x86, 0x95, 0xF4, 0x57, 0xD3, 0xC1}};
};

// Windows.Foundation.IClosable (frames, frame pools and sessions offer it).
struct Closable;
struct ClosableVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(Closable);
    // Frees the underlying resource at once, whatever the reference count, while the reference
    // itself still has to be released. Closing a frame hands its buffer back to the pool.
    HRESULT(STDMETHODCALLTYPE* Close)(Closable*);
};
ZZ_WGC_CHECK_INSPECTABLE(ClosableVtbl);
ZZ_WGC_SLOT(ClosableVtbl, Close, 6);
struct Closable {
    ZZ_WGC_OBJECT(Closable)
    static constexpr GUID iid{0x30D5A829, 0x7FA4, 0x4026, {0x83, 0xBB, 0xD7, 0x5B, 0xAE, 0x4E, 0xA9, 0x9E}};
};

// IGraphicsCaptureItemInterop (classic COM, from the item class's activation factory).
struct CaptureItemInterop;
struct CaptureItemInteropVtbl {
    ZZ_WGC_UNKNOWN_SLOTS(CaptureItemInterop);
    // The IID names the interface wanted in the last argument, so a caller that stores the result
    // as a CaptureItem must pass CaptureItem::iid.
    HRESULT(STDMETHODCALLTYPE* CreateForWindow)(CaptureItemInterop*, HWND, REFIID, void**);
    HRESULT(STDMETHODCALLTYPE* CreateForMonitor)(CaptureItemInterop*, HMONITOR, REFIID, void**);
};
ZZ_WGC_CHECK_UNKNOWN(CaptureItemInteropVtbl);
ZZ_WGC_SLOT(CaptureItemInteropVtbl, CreateForWindow, 3);
struct CaptureItemInterop {
    ZZ_WGC_OBJECT(CaptureItemInterop)
    static constexpr GUID iid{0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
};

// IGraphicsCaptureItem
struct CaptureItemVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureItem);
    // Holds slot 6, so that get_Size lands in slot 7; removing it would shift the methods after
    // it.
    HRESULT(STDMETHODCALLTYPE* get_DisplayName)(CaptureItem*, HSTRING*);
    HRESULT(STDMETHODCALLTYPE* get_Size)(CaptureItem*, SizeInt32*);
    // The handler is untyped because its delegate type is not declared here; the compiler accepts
    // a pointer to anything.
    HRESULT(STDMETHODCALLTYPE* add_Closed)(CaptureItem*, void*, EventToken*);
    HRESULT(STDMETHODCALLTYPE* remove_Closed)(CaptureItem*, EventToken);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureItemVtbl);
ZZ_WGC_SLOT(CaptureItemVtbl, get_Size, 7);
struct CaptureItem {
    ZZ_WGC_OBJECT(CaptureItem)
    static constexpr GUID iid{0x79C3F95B, 0x31F7, 0x4EC2, {0xA4, 0x64, 0x63, 0x2E, 0xF5, 0xD3, 0x07, 0x60}};
};

// IDirect3D11CaptureFrame
struct CaptureFrameVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureFrame);
    // Gives a new reference to the surface, to be released apart from the frame's own.
    HRESULT(STDMETHODCALLTYPE* get_Surface)(CaptureFrame*, Direct3DSurface**);
    HRESULT(STDMETHODCALLTYPE* get_SystemRelativeTime)(CaptureFrame*, TimeSpan*);
    // The size of the window's content when the frame was taken, which can differ from the
    // surface's. If a window grows from 800x600 to 1000x700, this says 1000x700 while the pool
    // still delivers 800x600 surfaces until Recreate is called.
    HRESULT(STDMETHODCALLTYPE* get_ContentSize)(CaptureFrame*, SizeInt32*);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureFrameVtbl);
ZZ_WGC_SLOT(CaptureFrameVtbl, get_Surface, 6);
// Slot 8 because the surface and the time take 6 and 7.
ZZ_WGC_SLOT(CaptureFrameVtbl, get_ContentSize, 8);
struct CaptureFrame {
    ZZ_WGC_OBJECT(CaptureFrame)
    static constexpr GUID iid{0xFA50C623, 0x38DA, 0x4B32, {0xAC, 0xF3, 0xFA, 0x97, 0x34, 0xAD, 0x80, 0x0E}};
};

// IDirect3D11CaptureFramePool
struct CaptureFramePoolVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureFramePool);
    // The two INT32 arguments are the pixel format and then the number of buffers. Swapping them
    // still compiles, so mind the order; CreateFreeThreaded has the same one.
    HRESULT(STDMETHODCALLTYPE* Recreate)(CaptureFramePool*, Direct3DDevice*, INT32, INT32, SizeInt32);
    // Succeeds with a null frame when none is waiting, so the pointer must be checked as well as
    // the HRESULT.
    HRESULT(STDMETHODCALLTYPE* TryGetNextFrame)(CaptureFramePool*, CaptureFrame**);
    // The token written here is what remove_FrameArrived needs later.
    HRESULT(STDMETHODCALLTYPE* add_FrameArrived)(CaptureFramePool*, FrameArrivedHandler*, EventToken*);
    HRESULT(STDMETHODCALLTYPE* remove_FrameArrived)(CaptureFramePool*, EventToken);
    // The pool is the object called and the item is an argument: the session takes its picture
    // from the item and puts frames into this pool.
    HRESULT(STDMETHODCALLTYPE* CreateCaptureSession)(CaptureFramePool*, CaptureItem*, CaptureSession**);
    // Last in the table and not pinned, so its untyped result affects no other slot.
    HRESULT(STDMETHODCALLTYPE* get_DispatcherQueue)(CaptureFramePool*, void**);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureFramePoolVtbl);
ZZ_WGC_SLOT(CaptureFramePoolVtbl, Recreate, 6);
ZZ_WGC_SLOT(CaptureFramePoolVtbl, TryGetNextFrame, 7);
ZZ_WGC_SLOT(CaptureFramePoolVtbl, add_FrameArrived, 8);
ZZ_WGC_SLOT(CaptureFramePoolVtbl, remove_FrameArrived, 9);
ZZ_WGC_SLOT(CaptureFramePoolVtbl, CreateCaptureSession, 10);
struct CaptureFramePool {
    ZZ_WGC_OBJECT(CaptureFramePool)
    static constexpr GUID iid{0x24EB6D22, 0x1975, 0x422E, {0x82, 0xE7, 0x78, 0x0D, 0xBD, 0x8D, 0xDF, 0x24}};
};

// IDirect3D11CaptureFramePoolStatics2 (the frame pool class's activation factory)
struct CaptureFramePoolStatics2;
struct CaptureFramePoolStatics2Vtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureFramePoolStatics2);
    // A pool made this way needs no dispatcher queue on the creating thread. It raises
    // FrameArrived on a worker thread of its own, so the handler must cope with running beside the
    // caller's code.
    HRESULT(STDMETHODCALLTYPE* CreateFreeThreaded)(CaptureFramePoolStatics2*, Direct3DDevice*, INT32, INT32,
                                                   SizeInt32, CaptureFramePool**);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureFramePoolStatics2Vtbl);
ZZ_WGC_SLOT(CaptureFramePoolStatics2Vtbl, CreateFreeThreaded, 6);
struct CaptureFramePoolStatics2 {
    ZZ_WGC_OBJECT(CaptureFramePoolStatics2)
    static constexpr GUID iid{0x589B103F, 0x6BBC, 0x5DF5, {0xA9, 0x91, 0x02, 0xE2, 0x8B, 0x3B, 0x66, 0xD5}};
};

// IGraphicsCaptureSession
struct CaptureSessionVtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureSession);
    // Nothing is delivered before this call, so the handler and the session's settings can be put
    // in place first.
    HRESULT(STDMETHODCALLTYPE* StartCapture)(CaptureSession*);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureSessionVtbl);
ZZ_WGC_SLOT(CaptureSessionVtbl, StartCapture, 6);
struct CaptureSession {
    ZZ_WGC_OBJECT(CaptureSession)
    static constexpr GUID iid{0x814E42A9, 0xF70F, 0x4AD7, {0x93, 0x9B, 0xFD, 0xDC, 0xC6, 0xEB, 0x88, 0x0D}};
};

// IGraphicsCaptureSession2: whether the mouse cursor is drawn into the capture.
struct CaptureSession2;
struct CaptureSession2Vtbl {
    // A separate interface on the same session object. A Windows version that lacks it answers
    // QueryInterface with E_NOINTERFACE, so callers have to treat the setting as optional.
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureSession2);
    // boolean is a single byte, unlike the four-byte BOOL; with BOOL the getter would leave three
    // bytes of the variable unwritten.
    HRESULT(STDMETHODCALLTYPE* get_IsCursorCaptureEnabled)(CaptureSession2*, boolean*);
    HRESULT(STDMETHODCALLTYPE* put_IsCursorCaptureEnabled)(CaptureSession2*, boolean);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureSession2Vtbl);
// Only the setter is pinned, but the getter must stay declared before it to fill slot 6.
ZZ_WGC_SLOT(CaptureSession2Vtbl, put_IsCursorCaptureEnabled, 7);
struct CaptureSession2 {
    ZZ_WGC_OBJECT(CaptureSession2)
    static constexpr GUID iid{0x2C39AE40, 0x7D2E, 0x5044, {0x80, 0x4E, 0x8B, 0x67, 0x99, 0xD4, 0xCF, 0x9E}};
};

// IGraphicsCaptureSession3: whether the system draws its border around the window.
struct CaptureSession3;
struct CaptureSession3Vtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureSession3);
    HRESULT(STDMETHODCALLTYPE* get_IsBorderRequired)(CaptureSession3*, boolean*);
    // False asks for a capture without the border.
    HRESULT(STDMETHODCALLTYPE* put_IsBorderRequired)(CaptureSession3*, boolean);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureSession3Vtbl);
ZZ_WGC_SLOT(CaptureSession3Vtbl, put_IsBorderRequired, 7);
struct CaptureSession3 {
    ZZ_WGC_OBJECT(CaptureSession3)
    static constexpr GUID iid{0xF2CDD966, 0x22AE, 0x5EA1, {0x95, 0x96, 0x3A, 0x28, 0x93, 0x44, 0xC3, 0xBE}};
};

// IGraphicsCaptureSession5: the shortest interval between two delivered frames.
struct CaptureSession5;
struct CaptureSession5Vtbl {
    ZZ_WGC_INSPECTABLE_SLOTS(CaptureSession5);
    HRESULT(STDMETHODCALLTYPE* get_MinUpdateInterval)(CaptureSession5*, TimeSpan*);
    // The span goes by value, in 100 ns units: at most 30 frames a second means about 333,333.
    HRESULT(STDMETHODCALLTYPE* put_MinUpdateInterval)(CaptureSession5*, TimeSpan);
};
ZZ_WGC_CHECK_INSPECTABLE(CaptureSession5Vtbl);
ZZ_WGC_SLOT(CaptureSession5Vtbl, put_MinUpdateInterval, 7);
struct CaptureSession5 {
    ZZ_WGC_OBJECT(CaptureSession5)
    static constexpr GUID iid{0x67C0EA62, 0x1F85, 0x5061, {0x92, 0x5A, 0x23, 0x9B, 0xE0, 0xAC, 0x09, 0xCB}};
};

// TypedEventHandler<Direct3D11CaptureFramePool, Object>: a delegate, so IUnknown
// followed by Invoke. Its IID is the parameterised one the system derives from
// pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(Windows.Graphics.Capture.
// Direct3D11CaptureFramePool;{24eb6d22-1975-422e-82e7-780dbd8ddf24});cinterface(IInspectable)).
struct FrameArrivedHandlerVtbl {
    // Here the direction is reversed: our side fills the table and the system calls through it, so
    // QueryInterface, AddRef and Release need real implementations too.
    ZZ_WGC_UNKNOWN_SLOTS(FrameArrivedHandler);
    // Both arguments are lent for the length of the call; a handler that keeps the pool for longer
    // must call AddRef on it.
    HRESULT(STDMETHODCALLTYPE* Invoke)(FrameArrivedHandler*, CaptureFramePool*, IInspectable*);
};
ZZ_WGC_CHECK_UNKNOWN(FrameArrivedHandlerVtbl);
ZZ_WGC_SLOT(FrameArrivedHandlerVtbl, Invoke, 3);
// The handler's QueryInterface has to answer to this IID as well as to IUnknown's. A wrong digit
// would still build, because the slot checks cover only the table's layout.
inline constexpr GUID kFrameArrivedHandlerIid{
    0x51A947F7, 0x79CF, 0x5A3E, {0xA3, 0xA5, 0x12, 0x89, 0xCF, 0xA6, 0xDF, 0xE8}};
// IAgileObject: the handler may be called from any thread.
inline constexpr GUID kAgileObjectIid{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

#undef ZZ_WGC_OBJECT
#undef ZZ_WGC_CHECK_INSPECTABLE
#undef ZZ_WGC_CHECK_UNKNOWN
#undef ZZ_WGC_INSPECTABLE_SLOTS
#undef ZZ_WGC_UNKNOWN_SLOTS
#undef ZZ_WGC_SLOT

} // namespace zz::platform::wgc
