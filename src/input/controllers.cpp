/*
 * Finds game controllers and works out the polling rate of their USB links. full_controller_scan
 * first lists the HID devices that are present, matching each to its hub port through the driver
 * key, then adds known controllers that only the registry still remembers, leaving out those
 * already live. Both paths fill the same ControllerDevice record and share the lookups for name
 * and note. Lookups that fail give an empty optional, and no state is kept between calls.
 */
#include "input/controllers.hpp"

#include "core/text.hpp"
#include "platform/hid_devices.hpp"
#include "platform/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zz::input {

namespace {

constexpr const char* kUsbEnum = "SYSTEM\\CurrentControlSet\\Enum\\USB";
constexpr const char* kBluetoothNote =
    "Bluetooth-Modus aktiv — für 1000–8000 Hz (0.125–1.0 ms) USB-Overclock per USB-C Kabel anschließen.";
constexpr const char* kBluetoothNoteEn =
    "Bluetooth mode — connect it with a USB-C cable for a 1000–8000 Hz (0.125–1.0 ms) USB overclock.";
constexpr const char* kOfflineNote =
    "Zuletzt verbunden (aktuell getrennt) — per USB-C Kabel anschließen für Live-Hz & bis 8000 Hz Overclock.";
constexpr const char* kOfflineNoteEn = "Last connected (unplugged now) — connect it with a USB-C cable for "
                                       "live Hz & up to an 8000 Hz overclock.";

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// Stands in for the measured link speed when no hub port could be matched.
bool is_sony_high_speed(std::uint16_t vendor, std::uint16_t product) {
    return vendor == 0x054C && (product == 0x0CE6 || product == 0x0DF2);
}

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
// Little-endian, unchecked: the caller must make sure that i + 3 is inside s. The top byte is
// widened to unsigned before the shift, which would otherwise reach the sign bit of an int.
std::uint32_t u32_at(std::string_view s, std::size_t i) {
    return byte_at(s, i) | (byte_at(s, i + 1) << 8) | (byte_at(s, i + 2) << 16) |
           (static_cast<std::uint32_t>(byte_at(s, i + 3)) << 24);
}

// The Windows drivers for a plain USB HID device and for a composite device; the overclock note
// for general devices depends on one of them.
bool hid_or_composite(std::string_view service) {
    return text::iequals_ascii(service, "HidUsb") || text::iequals_ascii(service, "usbccgp");
}

} // namespace

bool has_hidusbf(const std::vector<std::string>& filters) {
    return std::ranges::any_of(filters, [](const std::string& f) { return text::iequals_ascii(f, "hidusbf"); });
}

// Converts an endpoint's bInterval to reports per second. The unit depends on the speed: full
// speed counts milliseconds, high speed uses a power of two of 125 µs steps. Zero means unknown.
std::uint32_t usb_theoretical_hz(std::uint32_t b, bool high_speed) {
    if (b == 0) return 0;
    if (!high_speed) {
        switch (b) {
        case 1: return 1000;
        case 2: return 500;
        case 4: return 250;
        case 8: return 125;
        // Other intervals are divided and rounded down, so 3 gives 333 and 10 gives 100. Above
        // 1000 the division yields 0, which is raised to 1.
        default: return std::max<std::uint32_t>(1, 1000 / b);
        }
    }
    // High speed defines exponents of 1 to 16 only, so larger values give no rate.
    if (b > 16) return 0;
    // Each step halves the rate: 1 gives 8000, 4 gives 1000, 6 gives 250. The shift stops at 12,
    // where 1 Hz is left, so intervals 14 to 16 do not drop to 0.
    return 8000u >> std::min<std::uint32_t>(b - 1, 12);
}

// Takes ids from a device path or instance id in either letter case: "usb\vid_054c&pid_0ce6" gives
// 0x054C and 0x0CE6. Both must be present.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_vid_pid(std::string_view in) {
    const auto upper = text::ascii_upper(in);
    auto read_after = [&](std::string_view marker) -> std::optional<std::uint16_t> {
        const auto at = upper.find(marker);
        // Only the first occurrence of the marker is tried, and four characters must follow it,
        // which keeps the pointer range below inside the string.
        if (at == std::string::npos || at + marker.size() + 4 > upper.size()) return std::nullopt;
        const char* first = upper.data() + at + marker.size();
        std::uint16_t v = 0;
        const auto [end, ec] = std::from_chars(first, first + 4, v, 16);
        // Parsing stops at the first character that is not a hex digit, so fewer than four digits
        // are refused instead of giving a shorter number.
        if (ec != std::errc() || end != first + 4) return std::nullopt;
        return v;
    };
    const auto vid = read_after("VID_");
    const auto pid = read_after("PID_");
    if (!vid || !pid) return std::nullopt;
    return std::pair{*vid, *pid};
}

// Goes from specific to general: fixed names for known models, then the device's own product
// string, with a brand name in reserve, and last a name made from the ids, such as "USB Gamepad
// (1234:0ABC)".
std::string controller_model_name(std::uint16_t vendor, std::uint16_t product, std::string_view product_string) {
    // A product string of spaces alone counts as missing.
    const auto trimmed = std::string(text::trim_unicode_space(product_string));
    if (vendor == 0x045E) {
        switch (product) {
        case 0x028E: return "Xbox 360 Controller";
        case 0x02EA:
        case 0x02FD: return "Xbox One S Controller";
        case 0x0B00:
        case 0x0B05: return "Xbox Elite Series 2";
        case 0x0B12: return "Xbox Series X|S Controller (USB)";
        case 0x0B13: return "Xbox Series X|S Controller (BT)";
        default: break;
        }
    } else if (vendor == 0x054C) {
        switch (product) {
        case 0x05C4: return "Sony DualShock 4 v1 (PS4)";
        case 0x09CC: return "Sony DualShock 4 v2 (PS4)";
        case 0x0BA0: return "Sony DualShock 4 USB Dongle";
        case 0x0CE6: return "Sony DualSense (PS5)";
        case 0x0DF2: return "Sony DualSense Edge (PS5)";
        default: break;
        }
    } else if (vendor == 0x057E && product == 0x2009) {
        return "Nintendo Switch Pro Controller";
    }
    const std::pair<std::uint16_t, const char*> brands[] = {{0x0E6F, "PDP / Victrix Pro Controller"},
                                                            {0x1532, "Razer Gaming Controller"},
                                                            {0x2DC8, "8BitDo Pro Controller"},
                                                            {0x2E95, "SCUF Gaming Controller"},
                                                            {0x3537, "GameSir Pro Controller"}};
    for (const auto& [v, name] : brands)
        if (v == vendor) return trimmed.empty() ? name : trimmed;
    if (!trimmed.empty()) return trimmed;
    return fmt::format("USB Gamepad ({:04X}:{:04X})", vendor, product);
}

// Picks the rate limit, the overclock flags and a text in two languages. The first matching rule
// wins, so their order matters.
ControllerNote controller_connection_note(std::uint16_t vendor, std::uint16_t product, std::string_view transport,
                                          const std::optional<std::string>& usb_id, std::string_view service,
                                          bool high_speed) {
    const std::uint32_t limit = high_speed ? 8000 : 1000;
    if (vendor == 0x054C && product == 0x0DF2 && transport == "Bluetooth")
        return {800, false, false, kBluetoothNote, kBluetoothNoteEn};
    if (vendor == 0x054C && product == 0x0DF2 && transport == "USB")
        return {limit, true, true,
                "PS5 DualSense Edge (USB 2.0): ab Werk 1000 Hz, per Kabel bis 8000 Hz einstellbar.",
                "PS5 DualSense Edge (USB 2.0): 1000 Hz from the factory, up to 8000 Hz over the cable."};
    // Comes before the general Bluetooth rule, so such a controller gets 125 Hz on either
    // transport.
    if (vendor == 0x045E)
        return {125, false, false,
                "Xbox-Controller sind per Firmware auf 125 Hz festgelegt; mehr ist hier nicht möglich.",
                "Xbox controllers are fixed at 125 Hz by their firmware; more is not possible here."};
    if (transport == "Bluetooth") return {800, false, false, kBluetoothNote, kBluetoothNoteEn};
    // Needs both a USB device id and one of the two accepted drivers; a USB transport alone falls
    // through to the last result.
    if (hid_or_composite(service) && usb_id) {
        if (high_speed)
            return {
                8000, true, false,
                "USB 2.0 High-Speed (480 Mbps) erkannt — per 1-Klick von 250 Hz (4.0 ms) bis 8000 Hz (0.125 "
                "ms) "
                "übertaktbar! (Microsoft-signierter Treiber)",
                "USB 2.0 High-Speed (480 Mbps) found — overclock it in one click from 250 Hz (4.0 ms) up to "
                "8000 Hz (0.125 ms)! (Microsoft-signed driver)"};
        return {1000, true, false,
                "USB Full-Speed HID erkannt — per 1-Klick auf 1000 Hz (1.0 ms) übertaktbar! "
                "(Microsoft-signierter Treiber)",
                "USB Full-Speed HID found — overclock it to 1000 Hz (1.0 ms) in one click! (Microsoft-signed "
                "driver)"};
    }
    return {250, false, false,
            "Kein direktes USB HID/Composite-Gerät für Overclock gefunden (nur USB-Kabel-Controller werden "
            "übertaktet).",
            "No direct USB HID/composite device to overclock found (only controllers on a USB cable are "
            "overclocked)."};
}

std::optional<UsbLinkInfo> parse_hub_port(std::string_view r) {
    // ConnectionIndex (4), device descriptor (18: vendor at 12), configuration (22),
    // speed (23), is-hub (24), address (25), open pipes (27), status (31), pipes (35).
    if (r.size() <= 34) return std::nullopt;
    // Status 1 means that a device is connected; for other states the rest of the record describes
    // no working device.
    if (u32_at(r, 31) != 1) return std::nullopt;
    const std::uint16_t vendor = static_cast<std::uint16_t>(byte_at(r, 12) | (byte_at(r, 13) << 8));
    if (vendor == 0) return std::nullopt;
    UsbLinkInfo info;
    // Values 0 and 1 are low and full speed; high speed and faster ones count as high.
    info.high_speed = byte_at(r, 23) > 1;
    // The reported pipe count is capped by the records that really fit: 100 bytes hold (100 − 35)
    // / 11 = 5. The length check above keeps the subtraction from wrapping.
    const std::size_t pipes = std::min<std::size_t>(u32_at(r, 27), (r.size() - 35) / 11);
    std::uint32_t out_fallback = 0;
    for (std::size_t i = 0; i < pipes; ++i) {
        // Records are 11 bytes apart, each beginning with an endpoint descriptor: address at 2,
        // attributes at 3, interval at 6.
        const std::size_t at = 35 + 11 * i;
        const auto address = byte_at(r, at + 2);
        const auto attributes = byte_at(r, at + 3);
        const auto interval = byte_at(r, at + 6);
        // The low two bits are 3 for interrupt endpoints, the kind that carries HID reports; other
        // pipes say nothing about the polling rate.
        if ((attributes & 3) != 3 || interval == 0) continue;
        // The top address bit marks device-to-host. The first such pipe decides the interval,
        // since input reports arrive through it.
        if (address & 0x80) {
            info.b_interval = interval;
            break;
        }
        // The first outgoing interrupt pipe is remembered in case there is no incoming one.
        if (out_fallback == 0) out_fallback = interval;
    }
    if (info.b_interval == 0) info.b_interval = out_fallback;
    // Without any usable interrupt pipe the interval is 0, and so is the rate.
    info.theoretical_hz = usb_theoretical_hz(info.b_interval, info.high_speed);
    return info;
}

// Builds a table from driver key to link data. Ports without a connected device or without a
// driver key are left out, and a repeated key keeps the last port.
HubTable usb_connection_speed() {
    HubTable table;
    for (const auto& port : platform::usb_hub_ports()) {
        const auto info = parse_hub_port(port.connection_info);
        if (!info || port.driver_key.empty()) continue;
        table[text::ascii_lower(port.driver_key)] = *info;
    }
    return table;
}

// Lowers the key in the same way as the table does, so differences in letter case do not prevent a
// match.
std::optional<UsbLinkInfo> find_link(const HubTable& table, std::string_view driver_key) {
    if (driver_key.empty()) return std::nullopt;
    const auto it = table.find(text::ascii_lower(driver_key));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<UsbNodeInfo> read_hidusbf_binterval(std::string_view instance_id) {
    const auto node = platform::read_device_node(instance_id);
    if (!node) return std::nullopt;
    // Filled by position, so this order must follow the fields of UsbNodeInfo.
    return UsbNodeInfo{node->service, node->lower_filters, node->b_interval, node->driver_key};
}

std::vector<std::string> list_registry_subkeys(std::string_view path) {
    return platform::reg_enum_subkeys(platform::RegRoot::local_machine, path, platform::RegView::default_view);
}

// Makes one record for each HID interface that is a game controller. The steps build on each
// other: ids and USB node first, then transport and link speed, and last the note, which depends
// on all of them.
std::vector<ControllerDevice> enumerate_controllers() {
    const auto hubs = usb_connection_speed();
    std::vector<ControllerDevice> out;
    for (const auto& iface : platform::hid_interfaces()) {
        // Usage page 1 with usage 4, 5 or 8 means joystick, gamepad or multi-axis controller.
        // Interfaces that cannot be probed are skipped as well.
        const auto probe = platform::probe_hid(iface.path);
        if (!probe || probe->usage_page != 1 || (probe->usage != 4 && probe->usage != 5 && probe->usage != 8))
            continue;
        ControllerDevice c;
        c.device_path = iface.path;
        // Ids from the device itself are preferred; the path is parsed only when there are none.
        const auto ids = probe->ids ? probe->ids : parse_vid_pid(iface.path);
        if (ids) std::tie(c.vendor_id, c.product_id) = *ids;
        // The path stands in for a missing instance id, so that the record id built from it below
        // is not empty.
        c.hid_instance_id = platform::device_instance_id(iface.node).value_or(iface.path);

        // The USB device node: the parent, or the grandparent of a composite device's
        // interface node.
        std::optional<UsbNodeInfo> usb;
        if (const auto parent = platform::device_parent(iface.node)) {
            const auto parent_id = platform::device_instance_id(*parent);
            if (parent_id && text::ascii_upper(*parent_id).starts_with("USB\\")) {
                usb = read_hidusbf_binterval(*parent_id);
                c.usb_parent_instance_id = *parent_id;
                const auto grand = platform::device_parent(*parent);
                const auto grand_id = grand ? platform::device_instance_id(*grand) : std::nullopt;
                // A directly attached device has a hub as its grandparent; asking for VID_ rules
                // out root hubs, and the driver check below rules out other hubs.
                if (grand_id && text::ascii_upper(*grand_id).starts_with("USB\\VID_")) {
                    const auto grand_node = read_hidusbf_binterval(*grand_id);
                    if (grand_node && text::iequals_ascii(grand_node->service, "usbccgp")) {
                        // For a composite device the whole device becomes the parent and the
                        // interface node the child. The node data must change as well, since the
                        // driver key and the filter are then looked up on the whole device.
                        c.usb_parent_instance_id = *grand_id;
                        c.usb_child_hid_instance_id = *parent_id;
                        usb = grand_node;
                    }
                }
            }
        }
        const auto lower_path = text::ascii_lower(iface.path);
        // Bluetooth is tested first, so its markers win even if the path also contains "usb".
        if (has(lower_path, "bthenum") || has(lower_path, "bthle") || has(lower_path, "00001124"))
            c.transport = "Bluetooth";
        else if (c.usb_parent_instance_id || has(lower_path, "usb"))
            c.transport = "USB";
        else
            c.transport = "Wireless";

        // The hub's figures are what the link uses now. Without a match the speed is assumed from
        // the model, and the active interval and rate keep their defaults.
        if (const auto link = usb ? find_link(hubs, usb->driver_key) : std::nullopt) {
            c.usb_high_speed = link->high_speed;
            c.active_usb_b_interval = link->b_interval;
            c.active_usb_theoretical_hz = link->theoretical_hz;
        } else {
            c.usb_high_speed = is_sony_high_speed(c.vendor_id, c.product_id);
        }
        // At least 16 bytes, the same lower bound that the monitor applies to its read buffer.
        c.input_report_length = std::max<std::size_t>(16, probe->input_report_length);
        if (usb && c.usb_parent_instance_id && has_hidusbf(usb->lower_filters)) {
            c.filter_active = true;
            // The interval set for the filter, kept apart from the active one reported by the hub,
            // because the two can differ.
            c.configured_b_interval = usb->b_interval;
        }
        const auto note = controller_connection_note(c.vendor_id, c.product_id, c.transport, c.usb_parent_instance_id,
                                                     usb ? usb->service : std::string(), c.usb_high_speed);
        c.max_overclock_hz = note.max_hz;
        c.overclock_supported = note.overclock_supported;
        c.native_high_hz = note.native_high_hz;
        c.overclock_note = note.note;
        c.overclock_note_en = note.note_en;
        c.name = controller_model_name(c.vendor_id, c.product_id, probe->product);
        // Upper case gives a device the same id whatever the spelling of its instance id; the
        // monitor files its measurements under this id.
        c.id = "hid:" + text::ascii_upper(c.hid_instance_id);
        c.connected = true;
        out.push_back(std::move(c));
    }
    return out;
}

// Finds known controllers that were plugged in before, from their USB entries in the registry.
// live_usb_ids holds the devices already listed, which are left out.
std::vector<ControllerDevice> usb_overclock_status(const std::vector<std::string>& live_usb_ids) {
    static constexpr std::pair<std::uint16_t, std::uint16_t> kKnown[] = {
        {0x054C, 0x0CE6}, {0x054C, 0x0DF2}, {0x054C, 0x05C4}, {0x054C, 0x09CC}, {0x057E, 0x2009}};
    std::vector<ControllerDevice> out;
    for (const auto& device : list_registry_subkeys(kUsbEnum)) {
        const auto upper = text::ascii_upper(device);
        // Interface nodes of composite devices have keys of their own; the device's main key
        // already covers the controller.
        if (has(upper, "&MI_")) continue;
        const auto ids = parse_vid_pid(upper);
        if (!ids || std::ranges::find(kKnown, *ids) == std::end(kKnown)) continue;
        const auto device_key = std::string(kUsbEnum) + "\\" + device;
        for (const auto& instance : list_registry_subkeys(device_key)) {
            const auto raw = platform::reg_get_sz(platform::RegRoot::local_machine, device_key + "\\" + instance,
                                                  "Service", 256);
            if (!raw || raw->size() < 1) continue;
            auto service = text::utf16_to_utf8(*raw);
            // Cuts the value at the first terminator, which would otherwise make the driver name
            // comparison below fail.
            if (const auto nul = service.find('\0'); nul != std::string::npos) service.resize(nul);
            if (!hid_or_composite(service)) continue;
            const auto id = "USB\\" + device + "\\" + instance;
            // Registry and device tree may spell an id in different letter case, so the comparison
            // ignores it.
            if (std::ranges::any_of(live_usb_ids, [&](const std::string& l) { return text::iequals_ascii(l, id); }))
                continue;
            ControllerDevice c;
            const auto node = read_hidusbf_binterval(id);
            if (node && has_hidusbf(node->lower_filters)) {
                c.filter_active = true;
                c.configured_b_interval = node->b_interval;
            }
            c.vendor_id = ids->first;
            c.product_id = ids->second;
            // An unplugged device has no hub port to ask, so the speed comes from the model.
            c.usb_high_speed = is_sony_high_speed(c.vendor_id, c.product_id);
            // Limit and flags are taken from the note as if the controller were on USB, while its
            // text is replaced below by the one for unplugged devices. The driver name read above
            // is used if the node has none.
            const auto note = controller_connection_note(c.vendor_id, c.product_id, "USB", id,
                                                         node && !node->service.empty() ? node->service : service,
                                                         c.usb_high_speed);
            c.max_overclock_hz = note.max_hz;
            c.overclock_supported = note.overclock_supported;
            c.native_high_hz = note.native_high_hz;
            c.overclock_note = kOfflineNote;
            c.overclock_note_en = kOfflineNoteEn;
            c.id = "usb_offline:" + text::ascii_upper(id);
            c.hid_instance_id = id;
            c.usb_parent_instance_id = id;
            // No product string can be read, but each of the five known id pairs has a fixed name.
            c.name = controller_model_name(c.vendor_id, c.product_id, "");
            c.transport = "USB";
            c.input_report_length = 64;
            // Together with the missing device path this keeps the monitor from trying to open it.
            c.connected = false;
            out.push_back(std::move(c));
        }
    }
    return out;
}

// The live devices must come first, since their USB ids tell the registry pass what to leave out.
// For composite devices that id is the whole device, the same form the registry pass builds.
std::vector<ControllerDevice> full_controller_scan() {
    auto list = enumerate_controllers();
    std::vector<std::string> live;
    for (const auto& c : list)
        if (c.usb_parent_instance_id) live.push_back(*c.usb_parent_instance_id);
    for (auto& c : usb_overclock_status(live))
        list.push_back(std::move(c));
    return list;
}

} // namespace zz::input
