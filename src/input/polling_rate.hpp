#pragma once
// The polling-rate override of one wired USB game controller through the "hidusbf"
// lower filter: the checked driver installed, the filter attached with the forced
// interval, the device restarted and checked, and the hub asked what it polls now.
#include "core/result.hpp"
#include "input/controller_live.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::input {

inline constexpr const char* kIntegrityFailed = "Treiber-Integritätsprüfung fehlgeschlagen.";
inline constexpr const char* kPollingInstallFileName = "polling_driver_install.json";

struct PollingRateRequest {
    std::string usb_instance_id;
    std::optional<std::string> usb_child_hid_instance_id;
    std::optional<bool> usb_high_speed;
    std::uint32_t target_hz = 0;
};

// The waits around a device change (tests shorten them).
struct PollingRateWaits {
    std::chrono::milliseconds before_change{150};
    std::chrono::milliseconds after_change{500};
    std::chrono::milliseconds between_disable_and_enable{320};
    std::chrono::milliseconds before_problem_check{650};
};

// bInterval for a rate on a link; nothing when the rate is not in that row.
std::optional<std::uint32_t> rate_to_b_interval(std::uint32_t target_hz, bool high_speed);
// The UTF-16 multi-string of the non-empty entries.
std::u16string build_multi_sz(const std::vector<std::string>& entries);
// The filters without "hidusbf", with it appended once when asked.
std::vector<std::string> rewrite_filters(const std::vector<std::string>& filters, bool attach);

// Disable then enable (else a property change, else pnputil.exe); an error when the
// device may have been left disabled (then the enable was retried).
std::optional<std::string> restart_usb_device(const std::string& instance_id, const PollingRateWaits& waits);

Result<ControllerLiveSnapshot> set_controller_polling_rate(ControllerLiveEngine& engine,
                                                           const PollingRateRequest& request,
                                                           const PollingRateWaits& waits = {});

} // namespace zz::input
