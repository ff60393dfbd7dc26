#pragma once
// The latency audit: the Windows settings that decide how quickly a frame and an
// input reach the screen, with German advice.
#include "core/json.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::audits {

struct LatencyAudit {
    double timer_min_ms = 15.625;
    double timer_max_ms = 0.5;
    double timer_current_ms = 15.625;
    bool timer_boost_active = false;
    bool windowed_flip_upgrade_enabled = false;
    bool hags_enabled = false;
    bool game_mode_enabled = true;
    std::optional<bool> gpu_msi_mode_enabled;
    double display_refresh_hz = 60;
    double dwm_composition_interval_ms = 16.67;
    bool is_elevated_admin = false;
    std::vector<std::string> recommendations;
    std::vector<std::string> recommendations_en; // the same lines in English
};
void to_json(Json& j, const LatencyAudit& a);

// The German advice lines for what the audit found, in their order.
std::vector<std::string> latency_recommendations(const LatencyAudit& audit);
std::vector<std::string> latency_recommendations_en(const LatencyAudit& audit);
// Measures now; never fails.
LatencyAudit build_latency_audit(bool timer_boost_active);

} // namespace zz::audits
