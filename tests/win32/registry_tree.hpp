#pragma once
// The registry read with the plain calls, to hold the program's writes against: the
// values of one key, and every value under a key with its sub-keys.
#include <windows.h>

#include "platform/win32/util.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zz::testing {

// A value's type and bytes.
using RegValues = std::map<std::string, std::pair<DWORD, std::string>>;

// Every value of one key; nothing when the key does not open.
inline std::optional<RegValues> read_key_values(HKEY root, const std::string& path) {
    namespace w32 = platform::win32;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, w32::wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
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

inline std::optional<RegValues> read_hklm_values(const std::string& path) {
    return read_key_values(HKEY_LOCAL_MACHINE, path);
}

// Every value under path, keyed "<sub-key path>|<name>" (lower case); a key without
// values is listed as "<sub-key path>|" so that a key made or deleted shows too.
inline RegValues registry_tree(HKEY root, const std::string& path) {
    namespace w32 = platform::win32;
    RegValues out;
    const auto lower = [](std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const auto values = read_key_values(root, path);
    if (!values) return out;
    out[lower(path) + "|"] = {};
    for (const auto& [name, v] : *values)
        out[lower(path) + "|" + lower(name)] = v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, w32::wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD name_len = 512;
        if (RegEnumKeyExW(key, i, name, &name_len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const auto sub = path + "\\" + w32::narrow(std::wstring_view(name, name_len));
        out.merge(registry_tree(root, sub));
    }
    RegCloseKey(key);
    return out;
}

} // namespace zz::testing
