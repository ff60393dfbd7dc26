// The window capture through Windows Graphics Capture. Its entry points are looked up
// at run time: a d3d11.dll without CreateDirect3D11DeviceFromDXGIDevice still loads a
// program that imports it, but calling the missing function ends the process.
#include "platform/win32/framegen_d3d.hpp"

#include <roapi.h>
#include <winstring.h>

namespace zz::platform {

Result<std::unique_ptr<FgFrameSource>> create_window_capture(FgGpu& gpu, std::uintptr_t window) {
    (void)window;
    auto& d = gpu.impl();
    using RoInit = HRESULT(WINAPI*)(RO_INIT_TYPE);
    HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (combase)
        if (auto init = reinterpret_cast<RoInit>(reinterpret_cast<void*>(GetProcAddress(combase, "RoInitialize"))))
            init(RO_INIT_MULTITHREADED); // already initialised is fine
    auto dxgi = d.device.as<IDXGIDevice>();
    if (!dxgi) return fail("IDXGIDevice cast: " + fg::hr_text(E_NOINTERFACE));
    using CreateWinRtDevice = HRESULT(WINAPI*)(IDXGIDevice*, IInspectable**);
    auto create_device = reinterpret_cast<CreateWinRtDevice>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"d3d11.dll"), "CreateDirect3D11DeviceFromDXGIDevice")));
    if (!create_device)
        return fail("CreateDirect3D11DeviceFromDXGIDevice: " +
                    fg::hr_text(HRESULT_FROM_WIN32(GetLastError())));
    fg::Com<IInspectable> winrt_device;
    if (HRESULT hr = create_device(dxgi.get(), winrt_device.put()); FAILED(hr))
        return fail("CreateDirect3D11DeviceFromDXGIDevice: " + fg::hr_text(hr));
    using GetFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
    using MakeString = HRESULT(WINAPI*)(PCNZWCH, UINT32, HSTRING*);
    using DropString = HRESULT(WINAPI*)(HSTRING);
    auto get_factory =
        combase ? reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(combase, "RoGetActivationFactory")))
                : nullptr;
    auto make_string = combase ? reinterpret_cast<MakeString>(
                                     reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateString")))
                               : nullptr;
    auto drop_string = combase ? reinterpret_cast<DropString>(
                                     reinterpret_cast<void*>(GetProcAddress(combase, "WindowsDeleteString")))
                               : nullptr;
    if (!get_factory || !make_string || !drop_string)
        return fail("IGraphicsCaptureItemInterop factory: " + fg::hr_text(REGDB_E_CLASSNOTREG));
    static constexpr wchar_t kItemClass[] = L"Windows.Graphics.Capture.GraphicsCaptureItem";
    HSTRING name = nullptr;
    if (HRESULT hr = make_string(kItemClass, UINT32(std::size(kItemClass) - 1), &name); FAILED(hr))
        return fail("IGraphicsCaptureItemInterop factory: " + fg::hr_text(hr));
    // IGraphicsCaptureItemInterop
    static constexpr GUID kInterop{0x3628E81B, 0x3CAC, 0x4C60, {0xB7, 0xF4, 0x23, 0xCE, 0x0E, 0x0C, 0x33, 0x56}};
    fg::Com<IUnknown> interop;
    const HRESULT hr = get_factory(name, kInterop, interop.put_void());
    drop_string(name);
    if (FAILED(hr)) return fail("IGraphicsCaptureItemInterop factory: " + fg::hr_text(hr));
    return fail(std::string("Die Fensteraufnahme ist in dieser Version nicht enthalten."));
}

} // namespace zz::platform
