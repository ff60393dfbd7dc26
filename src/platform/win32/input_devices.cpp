/*
 * Reads game controller state, lists raw-input HID devices and queries a PCI device's interrupt
 * support. XInput is bound at run time, so the program starts without it, and the returned object
 * keeps its DLL loaded for as long as it lives. The two other queries hold no state and use an
 * empty optional for failure, which differs from an empty device list. initguid.h has to precede
 * pciprop.h so that the property key is defined here, not just declared.
 */
#include "platform/input_devices.hpp"

#include "platform/win32/util.hpp"

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <xinput.h>
#include <initguid.h>
#include <pciprop.h>

namespace zz::platform {

namespace {

using XInputGetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

class Win32XInput final : public XInputLibrary {
  public:
    Win32XInput(HMODULE module, XInputGetStateFn get) : module_(module), get_(get) {}
    ~Win32XInput() override { FreeLibrary(module_); }
    std::optional<XInputPadState> get_state(std::uint32_t slot) override {
        XINPUT_STATE s{};
        // An empty slot is reported by XInput as an error code too, so it looks the same to the
        // caller as any other failure.
        if (get_(slot, &s) != ERROR_SUCCESS) return std::nullopt;
        return XInputPadState{s.dwPacketNumber, s.Gamepad.sThumbLX, s.Gamepad.sThumbLY, s.Gamepad.sThumbRX,
                              s.Gamepad.sThumbRY, s.Gamepad.bLeftTrigger, s.Gamepad.bRightTrigger};
    }

  private:
    HMODULE module_;
    XInputGetStateFn get_;
};

} // namespace

std::unique_ptr<XInputLibrary> XInputLibrary::load() {
    // Tried in order: the first DLL that loads and exports the function wins, and one without the
    // export is released before the next try.
    for (const wchar_t* name : {L"XInput1_4.dll", L"XInput9_1_0.dll"}) {
        HMODULE module = LoadLibraryW(name);
        if (!module) continue;
        auto get = reinterpret_cast<XInputGetStateFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState")));
        // From here the object owns the module and frees it in its destructor, after which the
        // function pointer must not be used.
        if (get) return std::make_unique<Win32XInput>(module, get);
        FreeLibrary(module);
    }
    return nullptr;
}

std::optional<std::vector<RawHidUsage>> raw_input_hid_devices() {
    UINT count = 0;
    if (GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) == static_cast<UINT>(-1))
        return std::nullopt;
    std::vector<RAWINPUTDEVICELIST> list(count);
    if (count == 0) return std::vector<RawHidUsage>{};
    // The device list can change between the two calls. If it grew past the buffer, this call
    // fails and the result is empty; if it shrank from 12 to 10, got is 10 and the list is cut to
    // match.
    const UINT got = GetRawInputDeviceList(list.data(), &count, sizeof(RAWINPUTDEVICELIST));
    if (got == static_cast<UINT>(-1)) return std::nullopt;
    list.resize(got);
    std::vector<RawHidUsage> out;
    for (const auto& d : list) {
        if (d.dwType != RIM_TYPEHID) continue;
        RID_DEVICE_INFO info{};
        // Windows requires the structure's size to be filled in before the call.
        info.cbSize = sizeof info;
        UINT size = sizeof info;
        // A device whose details cannot be read, for instance because it was just unplugged, is
        // skipped without failing the whole list.
        if (GetRawInputDeviceInfoW(d.hDevice, RIDI_DEVICEINFO, &info, &size) == static_cast<UINT>(-1)) continue;
        out.push_back({info.hid.usUsagePage, info.hid.usUsage});
    }
    return out;
}

std::optional<std::uint32_t> pci_interrupt_support(std::string_view instance_id) {
    auto wide = win32::wide(instance_id);
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, wide.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return std::nullopt;
    DEVPROPTYPE type = 0;
    ULONG value = 0;
    ULONG size = sizeof value;
    // The raw bytes count as a number only if the property has the 32-bit unsigned type and filled
    // the value exactly.
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_PciDevice_InterruptSupport, &type,
                                 reinterpret_cast<PBYTE>(&value), &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_UINT32 || size != sizeof value)
        return std::nullopt;
    return value;
}

} // namespace zz::platform
