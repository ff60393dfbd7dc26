/*
 * Plays the machine's HID and device-tree queries from its list of device nodes. Lookups go
 * through with_node, which hands over nodes until one matches, and the callbacks copy what they
 * need into a local result. An opened reader holds its own copy of the report and interval, so it
 * runs on without looking at the machine again. Lookups by path need a present device, while
 * lookups by node or instance id also find absent ones.
 */
#include "platform/hid_devices.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"

#include <thread>

namespace zz::platform {

namespace {

// Two digits make one byte, so "0aFF" gives 10 and 255. A character that is no hex digit counts as
// 0, and an odd last digit is dropped.
std::string bytes_of_hex(std::string_view hex) {
    std::string out;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    return out;
}

// The callback returns true to stop the search; with duplicates the first match in list order
// wins.
template <class F> bool with_node(F&& f) {
    bool found = false;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& d : m.input.devices)
            if (f(d)) {
                found = true;
                return;
            }
    });
    return found;
}

// Repeats one fixed report at a steady interval, with the first due one interval after opening.
class SimHidReader final : public HidReader {
  public:
    SimHidReader(std::string report, std::uint32_t interval_us) : report_(std::move(report)), interval_(interval_us) {
        next_ = std::chrono::steady_clock::now() + std::chrono::microseconds(interval_);
    }
    Read read(std::size_t buffer_size, std::chrono::microseconds wait, std::string& out) override {
        // An interval of 0 is a silent device: a read waits out its time and reports a timeout.
        if (interval_ == 0) {
            std::this_thread::sleep_for(wait);
            return Read::timed_out;
        }
        const auto now = std::chrono::steady_clock::now();
        // next_ stays as it is on a timeout, so a later read still gets this report. With 8 ms to
        // go and a wait of 5 ms, the first read times out and the second returns after about 3 ms.
        if (next_ - now > wait) {
            std::this_thread::sleep_for(wait);
            return Read::timed_out;
        }
        std::this_thread::sleep_until(next_);
        // Counted from the due time, not from the moment of waking, so late wake-ups don't add up
        // and slow the rate.
        next_ += std::chrono::microseconds(interval_);
        // A reader that fell far behind starts again from now, as the device's
        // buffers would have run over.
        if (std::chrono::steady_clock::now() - next_ > std::chrono::milliseconds(100))
            next_ = std::chrono::steady_clock::now();
        // A report longer than the caller's buffer is cut to fit; an empty report or a buffer size
        // of 0 gives Read::empty.
        out = report_.substr(0, buffer_size);
        return out.empty() ? Read::empty : Read::report;
    }
    const std::vector<HidValueCap>& value_caps() const override { return caps_; }
    std::optional<std::uint32_t> usage_value(const HidValueCap&, std::uint16_t, const std::string&) const override {
        return std::nullopt;
    }

  private:
    std::string report_;
    std::uint32_t interval_;
    std::chrono::steady_clock::time_point next_;
    std::vector<HidValueCap> caps_;
};

} // namespace

std::vector<HidInterface> hid_interfaces() {
    std::vector<HidInterface> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& d : m.input.devices)
            if (d.present && !d.hid_path.empty()) out.push_back({d.hid_path, d.node});
    });
    return out;
}

std::optional<HidProbe> probe_hid(std::string_view path) {
    std::optional<HidProbe> out;
    with_node([&](const sim::DeviceNode& d) {
        if (!d.present || !text::iequals_ascii(d.hid_path, path)) return false;
        HidProbe p{d.usage_page, d.usage, d.input_report_length, std::nullopt, d.product};
        // Without readable attributes the ids stay unset, while the probe itself still succeeds.
        if (d.attributes_readable) p.ids = std::pair{d.vendor_id, d.product_id};
        out = p;
        return true;
    });
    return out;
}

std::optional<std::string> device_instance_id(DevNode node) {
    std::optional<std::string> out;
    with_node([&](const sim::DeviceNode& d) {
        // Node 0 means no node here, so it must not match an entry that carries 0.
        if (d.node != node || node == 0) return false;
        out = d.instance_id;
        return true;
    });
    return out;
}

std::optional<DevNode> device_parent(DevNode node) {
    std::optional<DevNode> out;
    with_node([&](const sim::DeviceNode& d) {
        if (d.node != node || node == 0) return false;
        // A node without a parent still ends the search; the caller gets nullopt, just as for an
        // unknown node.
        if (d.parent) out = d.parent;
        return true;
    });
    return out;
}

std::optional<DeviceNodeInfo> read_device_node(std::string_view instance_id) {
    std::optional<DeviceNodeInfo> out;
    with_node([&](const sim::DeviceNode& d) {
        if (!text::iequals_ascii(d.instance_id, instance_id)) return false;
        DeviceNodeInfo info{d.service, {}, d.driver_key, 0};
        for (const auto& f : d.lower_filters)
            if (!f.empty()) info.lower_filters.push_back(f);
        // Only a REG_DWORD with a non-negative whole number is taken; otherwise b_interval keeps
        // its 0. The value name is compared without regard to case, as the Windows registry does.
        for (auto it = d.driver_values.begin(); it != d.driver_values.end(); ++it)
            if (text::iequals_ascii(it.key(), "bInterval") && it->is_object() && (*it)["type"] == "REG_DWORD" &&
                (*it)["data"].is_number_integer() && (*it)["data"].get<std::int64_t>() >= 0)
                info.b_interval = static_cast<std::uint32_t>((*it)["data"].get<std::int64_t>());
        out = info;
        return true;
    });
    return out;
}

std::vector<UsbHubPort> usb_hub_ports() {
    std::vector<UsbHubPort> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& p : m.input.hub_ports)
            out.push_back({bytes_of_hex(p.info_hex), p.driver_key});
    });
    return out;
}

std::unique_ptr<HidReader> HidReader::open(std::string_view path) {
    std::unique_ptr<HidReader> out;
    with_node([&](const sim::DeviceNode& d) {
        if (!d.present || !text::iequals_ascii(d.hid_path, path)) return false;
        out = std::make_unique<SimHidReader>(bytes_of_hex(d.report_hex), d.report_interval_us);
        return true;
    });
    return out;
}

void raise_current_thread_priority() {}

} // namespace zz::platform
