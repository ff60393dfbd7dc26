#pragma once
// What Windows itself says about the audio endpoints, to hold the registry readers
// against: MMDevice's list of active endpoints, and the values of a key read with the
// plain registry calls.
#include <windows.h>

#include <mmdeviceapi.h>

#include "platform/win32/util.hpp"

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

using RegValues = std::map<std::string, std::pair<DWORD, std::string>>;

// Every value of an HKLM key read with the plain registry calls; nothing when the key
// does not open.
inline std::optional<RegValues> read_hklm_values(const std::string& path) {
    namespace w32 = platform::win32;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, w32::wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RegValues out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD name_len = 512, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::string data(size, '\0');
        name_len = 512;
        RegEnumValueW(key, i, name, &name_len, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size);
        out[w32::narrow(std::wstring_view(name, name_len))] = {type, data};
    }
    RegCloseKey(key);
    return out;
}

} // namespace zz::testing
