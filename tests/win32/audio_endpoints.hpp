#pragma once
// What Windows itself says about the audio endpoints, to hold the registry readers
// against: MMDevice's list of active endpoints (the keys' values: registry_tree.hpp).
#include <windows.h>

#include <mmdeviceapi.h>

#include "platform/win32/util.hpp"
#include "registry_tree.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zz::testing {

struct Endpoint {
    std::string guid; // the endpoint's key name under the render or capture key
    std::string description;
};

// PKEY_Device_DeviceDesc: the endpoint's description ("In: default" and "Out: default"
// for wine's ALSA device).
inline constexpr PROPERTYKEY kDeviceDesc{{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}},
                                         2};

// The active endpoints of one direction, as MMDevice enumerates them (asking also
// makes wine write their registry keys).
inline std::vector<Endpoint> mmdevice_endpoints(EDataFlow flow) {
    namespace w32 = platform::win32;
    std::vector<Endpoint> out;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* devices = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&devices))))
        return out;
    IMMDeviceCollection* list = nullptr;
    if (SUCCEEDED(devices->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list))) {
        UINT n = 0;
        list->GetCount(&n);
        for (UINT i = 0; i < n; ++i) {
            IMMDevice* device = nullptr;
            if (FAILED(list->Item(i, &device))) continue;
            Endpoint e;
            wchar_t* id = nullptr;
            if (SUCCEEDED(device->GetId(&id))) {
                const std::string full = w32::narrow(id);
                e.guid = full.substr(full.rfind('.') + 1); // "{0.0.1.00000000}.{guid}"
                CoTaskMemFree(id);
            }
            IPropertyStore* props = nullptr;
            if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &props))) {
                PROPVARIANT v;
                PropVariantInit(&v);
                if (SUCCEEDED(props->GetValue(kDeviceDesc, &v)) && v.vt == VT_LPWSTR)
                    e.description = w32::narrow(v.pwszVal);
                PropVariantClear(&v);
                props->Release();
            }
            device->Release();
            out.push_back(e);
        }
        list->Release();
    }
    devices->Release();
    return out;
}

} // namespace zz::testing
