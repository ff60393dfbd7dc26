/*
 * Finds HID devices and USB hubs through the Windows setup API, reads their properties and
 * delivers input reports. Listing yields interface paths with device nodes; a path can then be
 * probed for its capabilities or opened as a reader, while a node leads to its instance id, its
 * parent and its driver settings. The hub walk returns raw connection data for each port that
 * answers, with a driver key that can be matched against the one read from a device node. A reader
 * owns its handles and allows one read at a time.
 */
#include "platform/hid_devices.hpp"

#include "platform/win32/util.hpp"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
#include <initguid.h>
#include <usbiodef.h>
// These headers declare the HID library without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <winioctl.h>
#include <usbioctl.h>

#include <cstring>

namespace zz::platform {

namespace {

using win32::narrow;
using win32::wide;

// The present interfaces of a class with their paths and device nodes.
template <class F> void for_each_interface(const GUID& guid, F&& f) {
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &iface); ++i) {
        DWORD size = 0;
        // This call only fetches the needed size and is expected to fail, so its result is
        // ignored; a size still at zero means there is nothing to read.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        if (size == 0 || size > 8192) continue;
        std::vector<std::uint8_t> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the size of the fixed structure, not of the whole buffer; with any other value
        // the call below is refused.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, &info)) continue;
        // DevicePath points into buffer, which ends with this pass, so the callback gets a
        // converted string.
        f(narrow(detail->DevicePath), static_cast<DevNode>(info.DevInst));
    }
    SetupDiDestroyDeviceInfoList(set);
}

std::string registry_property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, DWORD bytes) {
    // The two spare zero bytes end the string even if the stored value fills the whole buffer
    // without a terminator.
    std::vector<std::uint8_t> buffer(bytes + 2, 0);
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, buffer.data(), bytes, nullptr)) return {};
    return narrow(reinterpret_cast<const wchar_t*>(buffer.data()));
}

std::vector<std::string> multi_sz_property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, DWORD bytes) {
    // Four spare zero bytes hold the two wide terminators that close such a list, so reading an
    // entry stops inside the buffer even when the data lacks them.
    std::vector<std::uint8_t> buffer(bytes + 4, 0);
    DWORD type = 0;
    std::vector<std::string> out;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, buffer.data(), bytes, nullptr)) return out;
    const auto* p = reinterpret_cast<const wchar_t*>(buffer.data());
    const auto* end = p + bytes / sizeof(wchar_t);
    // Each entry ends in a null and an empty one ends the list. With a, null, b, null, null the
    // pointer goes from index 0 to 2 to 4, where it finds the null and stops with two entries.
    while (p < end && *p) {
        const std::wstring entry(p);
        if (!entry.empty()) out.push_back(narrow(entry));
        p += entry.size() + 1;
    }
    return out;
}

// Overlapped reads on one HID device, plus the parsed descriptor needed to pick values out of the
// reports. It owns both handles from construction on. The buffer and the OVERLAPPED are members
// because the system writes to them while a read is pending.
class Win32HidReader final : public HidReader {
  public:
    Win32HidReader(HANDLE device, HANDLE event) : device_(device), event_(event) {
        PHIDP_PREPARSED_DATA data = nullptr;
        // Without the descriptor the reader can still deliver reports; value_caps stays empty and
        // usage_value gives nullopt.
        if (!HidD_GetPreparsedData(device_, &data)) return;
        HIDP_CAPS caps{};
        if (HidP_GetCaps(data, &caps) != HIDP_STATUS_SUCCESS) {
            HidD_FreePreparsedData(data);
            return;
        }
        preparsed_ = data;
        std::vector<HIDP_VALUE_CAPS> raw(caps.NumberInputValueCaps);
        USHORT n = caps.NumberInputValueCaps;
        if (n && HidP_GetValueCaps(HidP_Input, raw.data(), &n, preparsed_) == HIDP_STATUS_SUCCESS) {
            // The call writes back how many entries it filled, which may be fewer than were
            // allocated.
            raw.resize(n);
            for (const auto& c : raw) {
                HidValueCap v;
                v.usage_page = c.UsagePage;
                v.link_collection = c.LinkCollection;
                v.is_range = c.IsRange;
                // A single usage is stored as a range of one, with minimum and maximum equal, so
                // users of the list need no second case.
                v.usage_min = c.IsRange ? c.Range.UsageMin : c.NotRange.Usage;
                v.usage_max = c.IsRange ? c.Range.UsageMax : c.NotRange.Usage;
                v.logical_min = c.LogicalMin;
                v.logical_max = c.LogicalMax;
                v.bit_size = c.BitSize;
                caps_.push_back(v);
            }
        }
    }
    ~Win32HidReader() override {
        // A pending read owns the buffer and the OVERLAPPED until it has ended.
        if (pending_) {
            CancelIoEx(device_, &overlapped_);
            DWORD ignored = 0;
            GetOverlappedResult(device_, &overlapped_, &ignored, TRUE);
        }
        CloseHandle(device_);
        CloseHandle(event_);
        if (preparsed_) HidD_FreePreparsedData(preparsed_);
    }

    // Waits for one input report and writes to out only when it returns Read::report. Both ways
    // through a pending read end with GetOverlappedResult, so no request is left running on the
    // buffer when the next call reassigns it.
    Read read(std::size_t buffer_size, std::chrono::microseconds wait, std::string& out) override {
        buffer_.assign(buffer_size, '\0');
        ResetEvent(event_);
        std::memset(&overlapped_, 0, sizeof overlapped_);
        overlapped_.hEvent = event_;
        DWORD got = 0;
        if (!ReadFile(device_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, &overlapped_)) {
            if (GetLastError() != ERROR_IO_PENDING) return Read::failed;
            pending_ = true;
            // Whole milliseconds, rounded down but at least 1: a wait of 2500 microseconds becomes
            // 2 ms and one of 300 becomes 1 ms, not a mere poll.
            const auto ms = static_cast<DWORD>(std::max<std::int64_t>(1, wait.count() / 1000));
            if (WaitForSingleObject(event_, ms) != WAIT_OBJECT_0) {
                CancelIoEx(device_, &overlapped_);
                // The read may still complete: wait for its end before the buffer is reused.
                const bool done = GetOverlappedResult(device_, &overlapped_, &got, TRUE);
                pending_ = false;
                // A report that arrived just before the cancel took effect is still delivered
                // below instead of being lost.
                if (!done || got == 0) return Read::timed_out;
            } else {
                // The event is already signalled, so there is no need to block for the result.
                const bool done = GetOverlappedResult(device_, &overlapped_, &got, FALSE);
                pending_ = false;
                if (!done) return Read::timed_out;
            }
        }
        if (got == 0) return Read::empty;
        out.assign(buffer_.data(), std::min<std::size_t>(got, buffer_.size()));
        return Read::report;
    }

    const std::vector<HidValueCap>& value_caps() const override { return caps_; }

    std::optional<std::uint32_t> usage_value(const HidValueCap& cap, std::uint16_t usage,
                                             const std::string& report) const override {
        if (!preparsed_) return std::nullopt;
        ULONG value = 0;
        // The HID parser takes a pointer to mutable data, so it works on a copy of the caller's
        // report.
        std::string copy = report;
        if (HidP_GetUsageValue(HidP_Input, cap.usage_page, cap.link_collection, usage, &value, preparsed_, copy.data(),
                               static_cast<ULONG>(copy.size())) != HIDP_STATUS_SUCCESS)
            return std::nullopt;
        return value;
    }

  private:
    HANDLE device_;
    HANDLE event_;
    PHIDP_PREPARSED_DATA preparsed_ = nullptr;
    std::vector<HidValueCap> caps_;
    OVERLAPPED overlapped_{};
    std::string buffer_;
    // True only while the system may still write to buffer_ and overlapped_; the destructor relies
    // on it to know whether it must cancel and wait.
    bool pending_ = false;
};

} // namespace

std::vector<HidInterface> hid_interfaces() {
    GUID hid{};
    HidD_GetHidGuid(&hid);
    std::vector<HidInterface> out;
    for_each_interface(hid, [&](std::string path, DevNode node) { out.push_back({std::move(path), node}); });
    return out;
}

std::optional<HidProbe> probe_hid(std::string_view path) {
    // Access 0 asks for neither reading nor writing. That is enough for the queries below and also
    // works for keyboards and mice, which Windows keeps open for itself.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    win32::Handle device(h);
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(h, &data)) return std::nullopt;
    HIDP_CAPS caps{};
    const bool caps_ok = HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
    // Freed before the result is checked, so the failure path does not leak it.
    HidD_FreePreparsedData(data);
    if (!caps_ok) return std::nullopt;
    HidProbe p{caps.UsagePage, caps.Usage, caps.InputReportByteLength, std::nullopt, {}};
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    // The ids and the product name are optional: a device that does not supply them is still
    // reported.
    if (HidD_GetAttributes(h, &attributes)) p.ids = std::pair{attributes.VendorID, attributes.ProductID};
    wchar_t product[128 + 1] = {};
    // The length is in bytes: 256 bytes are 128 wide characters, which leaves element 128 of the
    // array for the terminator.
    if (HidD_GetProductString(h, product, 256)) {
        product[128] = 0;
        p.product = narrow(product);
    }
    return p;
}

std::optional<std::string> device_instance_id(DevNode node) {
    wchar_t id[320] = {};
    if (CM_Get_Device_IDW(node, id, 320, 0) != CR_SUCCESS) return std::nullopt;
    id[319] = 0;
    return narrow(id);
}

std::optional<DevNode> device_parent(DevNode node) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return std::nullopt;
    return static_cast<DevNode>(parent);
}

// Opens the node by its instance id in a temporary device set. Properties that cannot be read stay
// empty, and nullopt means the node itself could not be opened. The set must outlive the property
// and key queries, so it is destroyed last.
std::optional<DeviceNodeInfo> read_device_node(std::string_view instance_id) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiOpenDeviceInfoW(set, wide(instance_id).c_str(), nullptr, 0, &info)) {
        SetupDiDestroyDeviceInfoList(set);
        return std::nullopt;
    }
    DeviceNodeInfo out;
    out.service = registry_property(set, info, SPDRP_SERVICE, 256);
    out.lower_filters = multi_sz_property(set, info, SPDRP_LOWERFILTERS, 1024);
    out.driver_key = registry_property(set, info, SPDRP_DRIVER, 512);
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (key != INVALID_HANDLE_VALUE) {
        DWORD type = 0, value = 0, size = sizeof value;
        // Only a full four-byte REG_DWORD counts; a missing value or one of another type leaves
        // b_interval unset.
        if (RegQueryValueExW(key, L"bInterval", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value)
            out.b_interval = value;
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

std::vector<UsbHubPort> usb_hub_ports() {
    std::vector<UsbHubPort> out;
    for_each_interface(GUID_DEVINTERFACE_USB_HUB, [&](const std::string& path, DevNode) {
        HANDLE h = CreateFileW(wide(path).c_str(), FILE_GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        win32::Handle hub(h);
        // USB port numbers start at 1. The hub is not asked how many it has: on a hub with 4 ports
        // the requests for 5 to 28 fail and add nothing.
        for (ULONG port = 1; port <= 28; ++port) {
            std::vector<std::uint8_t> buffer(1024, 0);
            // The request structure begins with the port number, and the same buffer then receives
            // the answer.
            std::memcpy(buffer.data(), &port, sizeof port);
            DWORD got = 0;
            if (!DeviceIoControl(h, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer.data(), 1024, buffer.data(),
                                 1024, &got, nullptr))
                continue;
            UsbHubPort p;
            p.connection_info.assign(reinterpret_cast<const char*>(buffer.data()), got);
            std::vector<std::uint8_t> name(1024, 0);
            std::memcpy(name.data(), &port, sizeof port);
            DWORD name_got = 0;
            // A port whose driver key cannot be read, such as an empty one, is still listed, with
            // driver_key left empty.
            if (DeviceIoControl(h, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, name.data(), 1024, name.data(), 1024,
                                &name_got, nullptr) &&
                name_got > offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName)) {
                const auto* n = reinterpret_cast<const USB_NODE_CONNECTION_DRIVERKEY_NAME*>(name.data());
                // The answer's length covers the fields before the name too. With the name at
                // offset 8, an answer of 28 bytes holds (28 - 8) / 2 = 10 characters, and the cut
                // at the first null drops the terminator.
                const std::size_t chars =
                    (name_got - offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName)) / sizeof(WCHAR);
                std::wstring key(n->DriverKeyName, chars);
                if (const auto nul = key.find(L'\0'); nul != std::wstring::npos) key.resize(nul);
                p.driver_key = narrow(key);
            }
            out.push_back(std::move(p));
        }
    });
    return out;
}

std::unique_ptr<HidReader> HidReader::open(std::string_view path) {
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // A deeper queue keeps reports that arrive between two reads; if the driver refuses the size,
    // reading goes on with the queue it has.
    HidD_SetNumInputBuffers(h, 512);
    // Manual reset, so the event stays signalled after the wait; read clears it before each
    // request.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        CloseHandle(h);
        return nullptr;
    }
    // From here the reader closes both handles.
    return std::make_unique<Win32HidReader>(h, event);
}

void raise_current_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

} // namespace zz::platform
