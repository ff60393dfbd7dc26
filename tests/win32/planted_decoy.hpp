#pragma once
// A library planted beside the test program under a system library's name (where the
// plain search looks first): the decoy (tests/win32/decoy) notes in the environment
// variable ZZ_DECOY_LOADED when it is loaded. The file goes again at the end.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zz::testing {

class PlantedDecoy {
  public:
    explicit PlantedDecoy(const std::wstring& name) {
        wchar_t buf[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
        const auto folder = std::filesystem::path(std::wstring(buf, n)).parent_path();
        path_ = folder / name;
        std::filesystem::copy_file(folder / L"zz_decoy.dll", path_,
                                   std::filesystem::copy_options::overwrite_existing, error_);
    }
    ~PlantedDecoy() {
        forget();
        std::error_code e;
        std::filesystem::remove(path_, e);
    }
    PlantedDecoy(const PlantedDecoy&) = delete;
    PlantedDecoy& operator=(const PlantedDecoy&) = delete;

    // Why it could not be planted; empty when it lies there.
    std::string error() const { return error_ ? error_.message() : std::string(); }
    bool loaded() const { return GetEnvironmentVariableW(L"ZZ_DECOY_LOADED", nullptr, 0) > 0; }
    void forget() const { SetEnvironmentVariableW(L"ZZ_DECOY_LOADED", nullptr); }
    // The decoy works: this process's plain search by the bare name loads it.
    bool plain_search_finds_it() const {
        HMODULE plain = LoadLibraryW(path_.filename().c_str());
        const bool found = plain && loaded();
        if (plain) FreeLibrary(plain);
        forget();
        return found;
    }

  private:
    std::filesystem::path path_;
    std::error_code error_;
};

} // namespace zz::testing
