#pragma once
// The test binary copied over a System32 tool: it notes the command line it was
// given, one line in "<its path>.log", and ends with 0.
#include <windows.h>

#include "platform/win32/util.hpp"

#include <cstdio>
#include <string>

namespace zz::testing {

inline std::wstring own_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, n);
}

inline bool record_as_stand_in(int& code) {
    const auto self = own_path();
    const auto slash = self.find_last_of(L"\\/");
    const auto name = slash == std::wstring::npos ? self : self.substr(slash + 1);
    if (_wcsicmp(name.c_str(), L"schtasks.exe") != 0) return false;
    if (FILE* log = _wfopen((self + L".log").c_str(), L"ab")) {
        const auto line = platform::win32::narrow(GetCommandLineW()) + "\n";
        std::fwrite(line.data(), 1, line.size(), log);
        std::fclose(log);
    }
    code = 0;
    return true;
}

} // namespace zz::testing
