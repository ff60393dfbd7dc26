/*
 * Measures controller report timing and stick drift on a worker thread and turns the results into
 * sorted snapshots. The worker scans for devices, reads HID reports from the first connected one
 * and polls four XInput slots; each report becomes six normalised values that feed a
 * ControllerLiveStats. Snapshot calls refresh last_request, which keeps the worker measuring;
 * after five seconds without one it closes its device and idles. Controller state is shared under
 * Shared::mutex, while last_request, pause and stop are atomics.
 */
#include "input/controller_live.hpp"

#include "core/text.hpp"
#include "input/polling_driver.hpp"
#include "platform/hid_devices.hpp"
#include "platform/input_devices.hpp"
#include "platform/threads.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zz::input {

using namespace std::chrono_literals;

namespace {

// Larger than the 1201 entries that can exist for a moment between a push and the trim, so
// record_report does not make the ring grow.
constexpr std::size_t kReserved = 1280;
constexpr std::size_t kMaxIntervals = 1200;
// Above 3000 Hz the count limit cuts in before this time limit: at 8000 Hz, 1200 intervals cover
// only 150 ms, while at 1000 Hz the 400 ms hold about 400.
constexpr auto kWindow = 400ms;

} // namespace

// --- measurements ---------------------------------------------------------------------

void StickDriftTracker::update(float x, float y, LiveClock::time_point t) {
    // Distance from the centre in percent of full deflection, so x = 0.03 and y = 0.04 give 5.
    const float m = 100.0f * std::hypot(x, y);
    // A stick pushed this far counts as being used, not drifting. The rest period ends, but the
    // last measured drift stays.
    if (m >= 25.0f) {
        anchor.reset();
        return;
    }
    // The anchor stays put while samples remain within 1.3 points of it, so a slow creep adds up,
    // leaves the circle and restarts the timer instead of passing as rest.
    if (anchor && 100.0f * std::hypot(x - anchor_x, y - anchor_y) <= 1.3f) {
        // Only a stick that has rested for 350 ms yields a drift, taken from its present position;
        // 1.2 percent or less counts as centred.
        if (t - *anchor >= 350ms) drift = m > 1.2f ? m : 0.0f;
        return;
    }
    // The first sample, or one outside the circle, starts a new rest period; drift keeps its old
    // value until that period is long enough.
    anchor = t;
    anchor_x = x;
    anchor_y = y;
}

// The vector is resized, not merely reserved, because its size is the modulus of the ring indices
// and must not be zero.
ControllerLiveStats::ControllerLiveStats() { ring_.resize(kReserved); }

// Adds the newest interval and keeps both running sums in step, so the rate needs no pass over the
// window.
void ControllerLiveStats::push(const Entry& e) {
    if (size_ == ring_.size()) {
        // Grown in order, oldest first.
        std::vector<Entry> grown(ring_.size() * 2);
        for (std::size_t i = 0; i < size_; ++i)
            grown[i] = ring_[(head_ + i) % ring_.size()];
        ring_ = std::move(grown);
        // The old offset was relative to the smaller ring; after the copy the oldest entry is at
        // index 0.
        head_ = 0;
    }
    // The slot after the newest entry, wrapping at the end: with head_ 1279, size_ 2 and 1280
    // slots it is index 1.
    ring_[(head_ + size_) % ring_.size()] = e;
    ++size_;
    sum_ += e.interval_us;
    sum_squares_ += e.interval_us * e.interval_us;
}

// Needs a non-empty ring, which record_report checks first. Subtracting exactly the integers that
// push added keeps the sums free of rounding drift.
void ControllerLiveStats::pop() {
    const auto& e = ring_[head_];
    sum_ -= e.interval_us;
    sum_squares_ -= e.interval_us * e.interval_us;
    head_ = (head_ + 1) % ring_.size();
    --size_;
}

void ControllerLiveStats::record_report(LiveClock::time_point t, const ControllerValues& v) {
    if (last_report) {
        // A report that is not later than the previous one gives 0 instead of a wrapped unsigned
        // value, and the range check then drops it.
        const auto us = t > *last_report
                            ? static_cast<std::uint64_t>(
                                  std::chrono::duration_cast<std::chrono::microseconds>(t - *last_report).count())
                            : 0u;
        // A pause of more than 120 ms is no report interval and would distort the mean.
        // last_report still moves on below, so the next interval starts from this report.
        if (us >= 40 && us <= 120'000) push({t, us});
    }
    last_report = t;
    // Trimming runs even when no interval was added, so the first report after a long pause clears
    // out the old window.
    while (size_ > 0 && (size_ >= kMaxIntervals + 1 || t - ring_[head_].at > kWindow))
        pop();
    // With fewer than four intervals the last computed figures stay as they are. Example: 1000,
    // 1000, 1000 and 2000 µs have a mean of 1250 µs, which gives 800 Hz.
    if (size_ >= 4) {
        // Exact integer sums: n·Σx² − (Σx)² is the population variance times n².
        const double n = static_cast<double>(size_);
        const double mean = static_cast<double>(sum_) / n;
        if (mean > 10.0) {
            // Rounded, then held to 1..8000: a mean of 120 µs would be 8333 Hz and is reported as
            // 8000.
            live_hz = static_cast<std::uint32_t>(std::clamp(std::llround(1'000'000.0 / mean), 1LL, 8000LL));
            // The peak only rises here; reset_drift_peaks brings it back to the current rate.
            peak_hz = std::max(peak_hz, live_hz);
            mean_interval_ms = static_cast<float>(mean / 1000.0);
            // The difference cannot go below zero with exact sums, and 1200² · 120000² is about
            // 2·10^16, so it fits 64 bits. For the four intervals above it is 4 · 7,000,000 −
            // 5000² = 3,000,000.
            const auto spread = static_cast<std::uint64_t>(size_) * sum_squares_ - sum_ * sum_;
            // The root divided by n is the standard deviation in µs, then in ms: √3,000,000 / 4 /
            // 1000 is about 0.433 ms.
            jitter_ms = static_cast<float>(std::sqrt(static_cast<double>(spread)) / n / 1000.0);
        }
    }
    // Drift is tracked for every report, including those whose interval was rejected, because it
    // depends on the position and the time only.
    left_drift.update(v[0], v[1], t);
    right_drift.update(v[2], v[3], t);
    values = v;
}

// Turns the worse of two drifts into a deadzone of 3 to 20 percent.
std::uint8_t recommended_deadzone(float left, float right) {
    // A NaN on one side is ignored in favour of the other; only two NaNs leave m as NaN, which the
    // next line catches.
    float m = std::isnan(left) ? right : std::isnan(right) ? left : std::max(left, right);
    if (std::isnan(m) || m < 1.2f) return 3;
    // Two points of margin, rounded up: a drift of 4.3 gives 7, 1.2 gives 4, and anything above 18
    // ends at 20.
    return static_cast<std::uint8_t>(std::clamp(std::ceil(m + 2.0f), 3.0f, 20.0f));
}

// --- reports --------------------------------------------------------------------------

namespace {

// Maps 128 to 0 and 255 to 1. Byte 0 would come out as −128/127, slightly below −1, hence the
// clamp.
float stick_byte(std::uint8_t v) {
    if (v == 128) return 0.0f;
    return std::clamp((static_cast<float>(v) - 128.0f) / 127.0f, -1.0f, 1.0f);
}
float trigger_byte(std::uint8_t v) { return static_cast<float>(v) / 255.0f; }

// The offsets follow the order of ControllerValues: four stick axes, then two triggers. They are
// not checked against the length here, so the caller must make sure that r reaches past the
// largest one.
ControllerValues at_bytes(std::string_view r, std::array<std::size_t, 6> at) {
    ControllerValues v{};
    for (std::size_t i = 0; i < 4; ++i)
        v[i] = stick_byte(static_cast<std::uint8_t>(r[at[i]]));
    v[4] = trigger_byte(static_cast<std::uint8_t>(r[at[4]]));
    v[5] = trigger_byte(static_cast<std::uint8_t>(r[at[5]]));
    return v;
}

} // namespace

// Chooses the byte offsets from product, report id (the first byte) and length. An unlisted
// combination returns nothing, and read_window then falls back to decode_generic.
std::optional<ControllerValues> decode_sony_report(std::uint16_t vendor, std::uint16_t product,
                                                   std::string_view r) {
    // Ten bytes cover offset 9, the highest one used by the layouts that have no length check of
    // their own.
    if (vendor != 0x054C || r.size() < 10) return std::nullopt;
    const auto id = static_cast<std::uint8_t>(r[0]);
    if (product == 0x05C4 || product == 0x09CC || product == 0x0BA0) {
        if (id == 0x01) return at_bytes(r, {1, 2, 3, 4, 8, 9});
        // This layout reads up to offset 11, so it needs 12 bytes.
        if (id == 0x11 && r.size() >= 12) return at_bytes(r, {3, 4, 5, 6, 10, 11});
    } else if (product == 0x0CE6 || product == 0x0DF2) {
        // The same report id comes in two shapes told apart by length: below 48 bytes the triggers
        // are at 8 and 9, from 48 on they follow the sticks at 5 and 6.
        if (id == 0x01) return r.size() < 48 ? at_bytes(r, {1, 2, 3, 4, 8, 9}) : at_bytes(r, {1, 2, 3, 4, 5, 6});
        if (id == 0x31 && r.size() >= 12) return at_bytes(r, {2, 3, 4, 5, 6, 7});
    }
    return std::nullopt;
}

namespace {

// Decodes by the usages the device declares instead of fixed offsets. Each of the six usages is
// looked up in the value caps and scaled by its logical range.
ControllerValues decode_generic(const platform::HidReader& device, const std::string& report) {
    ControllerValues v{};
    // Usage → value index; the triggers are 4 and 5.
    constexpr std::pair<std::uint16_t, std::size_t> kUsages[] = {{0x30, 0}, {0x31, 1}, {0x32, 2},
                                                                 {0x35, 3}, {0x33, 4}, {0x34, 5}};
    for (const auto& [usage, index] : kUsages) {
        const platform::HidValueCap* cap = nullptr;
        // The first cap on usage page 1 whose range includes the usage wins.
        for (const auto& c : device.value_caps())
            if (c.usage_page == 1 && usage >= c.usage_min && usage <= c.usage_max) {
                cap = &c;
                break;
            }
        // An axis the device lacks, or that has no value in this report, stays 0: a centred stick
        // or a released trigger.
        if (!cap) continue;
        const auto raw = device.usage_value(*cap, usage, report);
        if (!raw) continue;
        double lo = cap->logical_min, hi = cap->logical_max;
        // When the declared maximum is not above the minimum, the range comes from the field
        // width: 8 bits give 255, and 16 bits or more give 65535.
        if (hi <= lo) hi = std::pow(2.0, std::min<int>(cap->bit_size, 16)) - 1.0;
        const double range = hi - lo;
        // A range below 1, such as a field of zero bits starting at 0, would divide by zero, so it
        // counts as position 0.
        const double n = range < 1.0 ? 0.0 : (static_cast<double>(*raw) - lo) / range;
        // Sticks are stretched from 0..1 to −1..1, triggers are not. With a range of 0..255, raw
        // 255 gives 1 for both, raw 0 gives −1 for a stick and 0 for a trigger.
        v[index] = index < 4 ? static_cast<float>(std::clamp(2.0 * n - 1.0, -1.0, 1.0))
                             : static_cast<float>(std::clamp(n, 0.0, 1.0));
    }
    return v;
}

// The signed range is uneven, so each side has its own divisor: −32768 becomes exactly −1 and
// 32767 exactly 1.
float thumb(std::int16_t s) { return s < 0 ? static_cast<float>(s) / 32768.0f : static_cast<float>(s) / 32767.0f; }

} // namespace

// --- snapshot -------------------------------------------------------------------------

namespace {

// With rates false, as for a disconnected device, the four timing figures read 0, while the last
// values, the drift and the deadzone derived from it are still shown.
void fill_measurements(ControllerLiveEntry& e, const ControllerLiveStats& m, bool rates) {
    e.live_hz = rates ? m.live_hz : 0;
    e.peak_hz = rates ? m.peak_hz : 0;
    e.avg_interval_ms = rates ? m.mean_interval_ms : 0;
    e.jitter_ms = rates ? m.jitter_ms : 0;
    e.values = m.values;
    e.max_left_drift_pct = m.left_drift.drift;
    e.max_right_drift_pct = m.right_drift.drift;
    e.recommended_deadzone_pct = recommended_deadzone(m.left_drift.drift, m.right_drift.drift);
}

} // namespace

// Lists the scanned devices first, folding XInput slot 0 into a matching one, then adds the
// remaining slots as entries of their own. The caller must hold the state's mutex if a worker is
// running.
std::vector<ControllerLiveEntry> build_live_entries(const ControllerState& state) {
    std::vector<ControllerLiveEntry> out;
    bool slot0_claimed = false;
    const auto slot0 = state.xinput_stats.find(0);
    for (const auto& c : state.controllers) {
        const auto it = state.hid_stats.find(c.id);
        // A copy, because slot 0 may replace some or all of it below. A device that was never read
        // gets empty statistics.
        ControllerLiveStats m = it != state.hid_stats.end() ? it->second : ControllerLiveStats();
        ControllerLiveEntry e;
        e.backend = "HID";
        // Only slot 0 is ever merged; the other slots appear as separate entries further down.
        if (c.vendor_id == 0x045E || text::ascii_upper(c.hid_instance_id).find("IG_0") != std::string::npos) {
            if (c.connected && slot0 != state.xinput_stats.end()) {
                e.backend = "HID + XInput";
                slot0_claimed = true;
                const auto& x = slot0->second.stats;
                // The HID figures take precedence. XInput replaces them completely, drift
                // included, if only it has a rate; if no HID report ever arrived, just its stick
                // and trigger values are used.
                if (m.live_hz == 0 && x.live_hz != 0)
                    m = x;
                else if (!m.last_report)
                    m.values = x.values;
            }
        }
        e.id = c.id;
        e.name = c.name;
        e.vendor_id = c.vendor_id;
        e.product_id = c.product_id;
        e.transport = c.transport;
        e.connected = c.connected;
        e.usb_parent_instance_id = c.usb_parent_instance_id;
        e.usb_child_hid_instance_id = c.usb_child_hid_instance_id;
        e.usb_high_speed = c.usb_high_speed;
        e.max_overclock_hz = c.max_overclock_hz;
        e.active_usb_b_interval = c.active_usb_b_interval;
        e.active_usb_theoretical_hz = c.active_usb_theoretical_hz;
        e.overclock_supported = c.overclock_supported;
        e.native_high_hz = c.native_high_hz;
        e.overclock_note = c.overclock_note;
        e.overclock_note_en = c.overclock_note_en;
        e.filter_active = c.filter_active;
        e.configured_b_interval = c.configured_b_interval;
        // The rate the filter's interval would give: interval 1 means 8000 Hz at high speed and
        // 1000 Hz otherwise. Without the filter it is 0.
        e.configured_target_hz = c.filter_active ? usb_theoretical_hz(c.configured_b_interval, c.usb_high_speed) : 0;
        fill_measurements(e, m, c.connected);
        out.push_back(std::move(e));
    }
    for (const auto& [slot, x] : state.xinput_stats) {
        // Slot 0 is already shown as part of a HID entry and would appear twice.
        if (slot == 0 && slot0_claimed) continue;
        ControllerLiveEntry e;
        e.id = fmt::format("xinput:{}", slot);
        // The id keeps the slot number counted from 0, the name counts from 1.
        e.name = fmt::format("XInput Controller #{}", slot + 1);
        e.vendor_id = 0x045E;
        e.product_id = 0x028E;
        e.backend = "XInput";
        e.transport = "USB / Wireless";
        // poll_xinput erases slots that stop answering, so an entry in this map stands for a pad
        // that answered the last poll.
        e.connected = true;
        e.max_overclock_hz = 125;
        e.overclock_note = "XInput-Gerät — für 1000–8000 Hz USB-Overclock Sony PS5/PS4 oder nativen HID-Controller "
                           "per USB-C anschließen.";
        e.overclock_note_en =
            "XInput device — for a 1000–8000 Hz USB overclock connect a Sony PS5/PS4 or a native "
            "HID controller over USB-C.";
        fill_measurements(e, x.stats, true);
        out.push_back(std::move(e));
    }
    // Stability keeps scan order among equals, so the list does not reshuffle between snapshots.
    // The front entry matters: snapshot() makes it the active controller.
    std::ranges::stable_sort(out, [](const ControllerLiveEntry& a, const ControllerLiveEntry& b) {
        if (a.connected != b.connected) return a.connected;
        return (a.transport == "USB") > (b.transport == "USB");
    });
    return out;
}

void to_json(Json& j, const ControllerLiveSnapshot& s) {
    // The values array is flattened into named keys below, so its indices must stay in the order
    // of ControllerValues.
    Json list = Json::array();
    for (const auto& e : s.controllers)
        list.push_back(Json{{"id", e.id},
                            {"name", e.name},
                            {"vendor_id", e.vendor_id},
                            {"product_id", e.product_id},
                            {"backend", e.backend},
                            {"transport", e.transport},
                            {"connected", e.connected},
                            {"usb_parent_instance_id", json::nullable(e.usb_parent_instance_id)},
                            {"usb_child_hid_instance_id", json::nullable(e.usb_child_hid_instance_id)},
                            {"usb_high_speed", e.usb_high_speed},
                            {"max_overclock_hz", e.max_overclock_hz},
                            {"active_usb_b_interval", e.active_usb_b_interval},
                            {"active_usb_theoretical_hz", e.active_usb_theoretical_hz},
                            {"overclock_supported", e.overclock_supported},
                            {"native_high_hz", e.native_high_hz},
                            {"overclock_note", e.overclock_note},
                            {"overclock_note_en", e.overclock_note_en},
                            {"filter_active", e.filter_active},
                            {"configured_b_interval", e.configured_b_interval},
                            {"configured_target_hz", e.configured_target_hz},
                            {"live_hz", e.live_hz},
                            {"peak_hz", e.peak_hz},
                            {"avg_interval_ms", json::float_value(e.avg_interval_ms)},
                            {"jitter_ms", json::float_value(e.jitter_ms)},
                            {"left_stick_x", json::float_value(e.values[0])},
                            {"left_stick_y", json::float_value(e.values[1])},
                            {"right_stick_x", json::float_value(e.values[2])},
                            {"right_stick_y", json::float_value(e.values[3])},
                            {"left_trigger", json::float_value(e.values[4])},
                            {"right_trigger", json::float_value(e.values[5])},
                            {"max_left_drift_pct", json::float_value(e.max_left_drift_pct)},
                            {"max_right_drift_pct", json::float_value(e.max_right_drift_pct)},
                            {"recommended_deadzone_pct", e.recommended_deadzone_pct}});
    j = Json{{"driver_installed", s.driver_installed},
             {"driver_signed_nopatch", s.driver_signed_nopatch},
             {"is_elevated_admin", s.is_elevated_admin},
             {"controllers", std::move(list)},
             {"active_controller_id", json::nullable(s.active_controller_id)},
             {"status_message", s.status_message},
             {"status_message_en", s.status_message_en}};
}

// --- the worker -----------------------------------------------------------------------

namespace {

// Time since the engine was created, on the steady clock. snapshot() and the worker both use it,
// which makes last_request comparable.
std::uint64_t ms_since(const ControllerLiveEngine::Shared& s) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(LiveClock::now() - s.started).count());
}

// The device the worker is reading; a null reader means none. Assigning a fresh OpenDevice
// destroys the reader, and id is the key into hid_stats.
struct OpenDevice {
    std::unique_ptr<platform::HidReader> reader;
    std::string path, id;
    std::uint16_t vendor_id = 0, product_id = 0;
    std::size_t buffer_size = 64;
};

// Reads for about 16 ms, then returns so that the loop can poll XInput and rescan. The last read
// may start just before the limit and wait another 14 ms.
void read_window(ControllerLiveEngine::Shared& s, OpenDevice& open) {
    const auto start = LiveClock::now();
    std::string report;
    while (LiveClock::now() - start < 16ms && !s.pause.load() && !s.stop.load()) {
        const auto r = open.reader->read(open.buffer_size, 14ms, report);
        if (r == platform::HidReader::Read::failed) {
            // Dropping the device here lets the next scan open it again, since that step looks for
            // a null reader.
            open = OpenDevice{};
            return;
        }
        if (r != platform::HidReader::Read::report) continue;
        // Taken straight after the read, before decoding and waiting for the lock, so neither
        // delay enters the measured interval.
        const auto at = LiveClock::now();
        auto values = decode_sony_report(open.vendor_id, open.product_id, report);
        const ControllerValues v = values ? *values : decode_generic(*open.reader, report);
        // Locked only for the update and not during the blocking read, so a snapshot need not wait
        // for the device.
        std::lock_guard lock(s.mutex);
        s.state.hid_stats[open.id].record_report(at, v);
    }
}

// Updates the four slots and returns whether any pad answered, which the loop uses to choose its
// sleep.
bool poll_xinput(ControllerLiveEngine::Shared& s, platform::XInputLibrary& xinput) {
    bool answered = false;
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        const auto pad = xinput.get_state(slot);
        if (!pad) {
            std::lock_guard lock(s.mutex);
            // Forgetting the slot means a pad that returns starts with fresh statistics.
            s.state.xinput_stats.erase(slot);
            continue;
        }
        const auto at = LiveClock::now();
        // XInput counts up as positive while the HID values count it as negative, so both y axes
        // are flipped to match.
        const ControllerValues v{thumb(pad->thumb_lx), -thumb(pad->thumb_ly), thumb(pad->thumb_rx),
                                 -thumb(pad->thumb_ry), static_cast<float>(pad->left_trigger) / 255.0f,
                                 static_cast<float>(pad->right_trigger) / 255.0f};
        std::lock_guard lock(s.mutex);
        auto [it, created] = s.state.xinput_stats.try_emplace(slot);
        if (created) {
            it->second.slot = slot;
            it->second.last_packet = pad->packet;
        }
        // An unchanged packet number means no new report. Recording it would measure the polling
        // rate instead of the pad's, so only the values are refreshed. A slot just created goes to
        // the other branch to set its first time stamp.
        if (!created && it->second.last_packet == pad->packet) {
            it->second.stats.values = v;
        } else {
            it->second.last_packet = pad->packet;
            it->second.stats.record_report(at, v);
        }
        answered = true;
    }
    return answered;
}

} // namespace

void run_controller_monitor(const std::shared_ptr<ControllerLiveEngine::Shared>& shared) {
    auto& s = *shared;
    platform::raise_current_thread_priority();
    // Dated back so that the first active pass scans at once.
    auto last_scan = LiveClock::now() - 10s;
    const auto xinput = platform::XInputLibrary::load();
    OpenDevice open;
    while (!s.stop.load()) {
        const auto request = s.last_request.load();
        const auto now_ms = ms_since(s);
        // Zero means no snapshot was ever asked for. A snapshot in the very first millisecond
        // stores 1 while now_ms may still be 0; the comparison avoids an unsigned wrap there.
        if (request == 0 || (now_ms > request ? now_ms - request : 0) >= 5000 || s.pause.load()) {
            // Closes the device while idle or paused, so it is not held open when nobody is
            // watching.
            open = OpenDevice{};
            std::this_thread::sleep_for(80ms);
            continue;
        }
        bool rescan = false;
        {
            std::lock_guard lock(s.mutex);
            // Reading and clearing in one locked step means that a request arriving during the
            // scan below is kept for the next pass.
            rescan = std::exchange(s.state.rescan_requested, false);
        }
        if (rescan || LiveClock::now() - last_scan >= 1500ms) {
            // Scanned without the mutex; only publishing the list takes it, so snapshots are not
            // held up by this scan.
            auto list = s.scan();
            {
                std::lock_guard lock(s.mutex);
                s.state.controllers = list;
            }
            last_scan = LiveClock::now();
            // Only the first connected device with a path is read over HID. Remembered, unplugged
            // controllers have neither and are passed over.
            const auto chosen = std::ranges::find_if(
                list, [](const ControllerDevice& c) { return c.connected && !c.device_path.empty(); });
            if (chosen == list.end()) {
                open = OpenDevice{};
            } else if (!open.reader || open.path != chosen->device_path) {
                open = OpenDevice{};
                // If opening fails, open stays empty and the next scan tries again.
                if (auto reader = platform::HidReader::open(chosen->device_path)) {
                    open.reader = std::move(reader);
                    open.path = chosen->device_path;
                    open.id = chosen->id;
                    open.vendor_id = chosen->vendor_id;
                    open.product_id = chosen->product_id;
                    open.buffer_size = std::clamp<std::size_t>(chosen->input_report_length, 16, 256);
                }
            }
        }
        if (open.reader) read_window(s, open);
        const bool answered = xinput && poll_xinput(s, *xinput);
        // With a device open, the waits in read_window pace the loop. Otherwise a pad that answers
        // is polled up to about 2000 times a second, and without one the loop rests for 25 ms.
        if (!open.reader) std::this_thread::sleep_for(answered ? 500us : 25ms);
    }
}

// Defined here, so the header gets by with a forward declaration and does not need the thread
// type.
struct ControllerLiveEngine::Worker {
    threads::NamedThread thread;
};

ControllerLiveEngine::ControllerLiveEngine(bool start_worker, ControllerScan scan)
    : shared_(std::make_shared<Shared>()) {
    shared_->scan = scan;
    if (!start_worker) return;
    // The thread holds its own shared_ptr, so the shared state lives for as long as the loop uses
    // it.
    auto shared = shared_;
    // If the thread cannot be started, worker_ stays null and worker_running() reports false;
    // snapshots still work from their own scan.
    if (auto t = threads::spawn("controller-live-monitor", threads::kDefaultStack,
                                [shared] { run_controller_monitor(shared); }))
        worker_ = std::make_unique<Worker>(Worker{std::move(*t)});
}

ControllerLiveEngine::~ControllerLiveEngine() { stop(); }

// Can be called repeatedly: a second call finds no worker. The stop flag is not cleared again, and
// the join lasts until the current sleep, read or scan has ended.
void ControllerLiveEngine::stop() {
    shared_->stop.store(true);
    if (worker_ && worker_->thread.joinable()) worker_->thread.join();
    worker_.reset();
}

bool ControllerLiveEngine::worker_running() const { return worker_ != nullptr; }

ControllerLiveSnapshot ControllerLiveEngine::snapshot() {
    auto& s = *shared_;
    // Marks the page as watching. At least 1 is stored, because the worker takes 0 as never asked.
    s.last_request.store(std::max<std::uint64_t>(1, ms_since(s)));
    {
        std::lock_guard lock(s.mutex);
        // Lets the first call return devices even if the worker has not scanned yet or does not
        // exist. This scan runs with the mutex held.
        if (s.state.controllers.empty() && s.state.xinput_stats.empty() && s.state.rescan_requested) {
            s.state.controllers = s.scan();
            s.state.rescan_requested = false;
        }
    }
    const auto driver = polling_driver_status();
    ControllerLiveSnapshot out;
    out.driver_installed = driver.installed;
    out.driver_signed_nopatch = driver.signed_nopatch;
    std::lock_guard lock(s.mutex);
    out.controllers = build_live_entries(s.state);
    // The list is sorted, so this is a connected controller if there is one, and a USB one before
    // others.
    if (!out.controllers.empty()) out.active_controller_id = out.controllers.front().id;
    out.status_message = s.state.status_message;
    out.status_message_en = s.state.status_message_en;
    out.is_elevated_admin = shell::is_elevated();
    return out;
}

// Scans on the calling thread, so the returned snapshot already has the new list. The inner block
// ends the lock first, because snapshot() takes the same non-recursive mutex.
ControllerLiveSnapshot ControllerLiveEngine::rescan() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->state.controllers = shared_->scan();
        // Makes the worker scan too, without waiting out its 1.5 s, and choose its device anew.
        shared_->state.rescan_requested = true;
        shared_->state.status_message = "Controller-Scan abgeschlossen.";
        shared_->state.status_message_en = "Controller scan finished.";
    }
    return snapshot();
}

ControllerLiveSnapshot ControllerLiveEngine::reset_drift_peaks() {
    {
        std::lock_guard lock(shared_->mutex);
        auto reset = [](ControllerLiveStats& m) {
            // Falls back to the current rate, not to 0, so the peak is never shown below the live
            // value.
            m.peak_hz = m.live_hz;
            for (auto* d : {&m.left_drift, &m.right_drift}) {
                // Without the anchor the stick must rest for another 350 ms before a new drift is
                // reported.
                d->anchor.reset();
                d->drift = 0;
            }
        };
        for (auto& [id, m] : shared_->state.hid_stats)
            reset(m);
        for (auto& [slot, x] : shared_->state.xinput_stats)
            reset(x.stats);
    }
    return snapshot();
}

} // namespace zz::input
