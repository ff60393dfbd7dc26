#pragma once
// The USB HID lower filter "hidusbf" that forces a device's polling interval: the
// driver image this build carries (an optional build input, with its expected
// SHA-256 digest configured beside it), its file in the system's driver folder and
// its service.
#include <filesystem>
#include <optional>
#include <string>

namespace zz::input {

inline constexpr const char* kHidusbfService = "hidusbf";
inline constexpr const char* kHidusbfServiceKey = "SYSTEM\\CurrentControlSet\\Services\\hidusbf";

struct PollingDriverImage {
    std::string bytes;           // empty: the build carries no image
    std::string expected_sha256; // lower-case hexadecimal; empty: none configured
};
// What the build carries, unless replaced (a stand-in image in tests).
PollingDriverImage polling_driver_image();
void set_polling_driver_image(std::optional<PollingDriverImage> image);

// The driver file below the folder GetSystemDirectoryW names ("…\drivers\hidusbf.sys"),
// and its Windows path text.
std::filesystem::path polling_driver_file();
std::string polling_driver_windows_path();
// The lower-case SHA-256 of a whole file; nothing when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

struct PollingDriverStatus {
    bool installed = false;      // the service key and the file exist
    bool signed_nopatch = false; // the file is the carried image (never without a configured digest)
};
PollingDriverStatus polling_driver_status();

} // namespace zz::input
