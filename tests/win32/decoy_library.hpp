#pragma once
// A copy of System32's version.dll under a vendor library's name beside the test
// program, where a plain LoadLibraryW looks first; removed at scope end.
#include <windows.h>

#include <filesystem>
#include <string>

namespace zz::testing {

class DecoyLibrary {
  public:
    explicit DecoyLibrary(const wchar_t* name) {
        wchar_t self[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
        path_ = std::filesystem::path(std::wstring(self, n)).parent_path() / name;
        wchar_t system[MAX_PATH];
        const UINT s = GetSystemDirectoryW(system, MAX_PATH);
        std::error_code ec;
        std::filesystem::copy_file(std::filesystem::path(std::wstring(system, s)) / L"version.dll", path_,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            problem_ = "no decoy library: " + ec.message();
            return;
        }
        // Whether the bare name reaches it at all; the module goes again at once.
        HMODULE plain = LoadLibraryW(name);
        if (!plain) {
            problem_ = "the decoy does not load by its bare name here";
            return;
        }
        FreeLibrary(plain);
    }
    ~DecoyLibrary() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    DecoyLibrary(const DecoyLibrary&) = delete;
    DecoyLibrary& operator=(const DecoyLibrary&) = delete;

    // Empty when the decoy is in place and a plain load would take it.
    const std::string& problem() const { return problem_; }

  private:
    std::filesystem::path path_;
    std::string problem_;
};

} // namespace zz::testing
