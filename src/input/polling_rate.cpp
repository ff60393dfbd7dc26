/*
 * Forces the USB polling interval of a wired controller by writing bInterval to its driver key and
 * attaching the hidusbf lower filter, or takes both away again when the requested rate is 0. A
 * request passes the device lookup, the rate table, the rights check and the driver check before
 * the monitor is paused; then the settings are written, a present device is restarted and the hub
 * is asked which interval it uses. The engine's shared block links this code with the monitor: its
 * mutex guards the state, and its pause flag is raised around the change. A JSON record in the
 * state folder remembers what was installed here and which devices carry the filter, so that
 * resetting the last one also removes the driver.
 */
#include "input/polling_rate.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/twin_text.hpp"
#include "input/polling_driver.hpp"
#include "platform/device_setup.hpp"
#include "platform/file_read.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/win_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zz::input {

namespace fs = std::filesystem;

namespace {

// The path under which the service is registered. The kernel resolves \SystemRoot itself, so no
// drive letter is needed; same_image_path accepts the other spellings of this file.
constexpr const char* kImagePath = "\\SystemRoot\\System32\\drivers\\hidusbf.sys";
constexpr const char* kDisplayName = "USB Controller Polling Rate Filter (Microsoft-Signed NoPatch)";

// Built in both languages because finish shows the pair in the shared status, while the exits
// before the pause return the German half as their error.
TwinText not_found(const std::string& id) {
    return {
        fmt::format("USB-Controller-Instanz '{}' nicht gefunden. Bitte Controller per USB-Kabel verbinden.",
                    id),
        fmt::format("USB controller instance '{}' not found. Please connect the controller with a USB cable.",
                    id)};
}

// The period with three decimals: 1000 Hz gives "1.000" and 8000 Hz gives "0.125". A rate of 0
// counts as 1, which avoids a division by zero.
std::string ms_text(std::uint32_t hz) { return fmt::format("{:.3f}", 1000.0f / static_cast<float>(hz ? hz : 1)); }

// What this program installed itself, and the devices it attached the filter to.
struct InstallRecord {
    // Set when the driver file was missing and this code wrote it. A matching file that was
    // already there leaves the flag alone, so note_device does not delete it.
    bool file = false;
    // Set after this code registered the service itself; one found in place is used but not
    // claimed.
    bool service = false;
    // USB instance ids, compared without regard to ASCII case. When a reset leaves this list
    // empty, the driver is removed.
    std::vector<std::string> devices;
};

// Held over the whole load, change and save of the record, so that two changes cannot overwrite
// each other's entries.
std::mutex& record_mutex() {
    static std::mutex m;
    return m;
}

// Nothing without a state folder. Loading then yields an empty record, saving returns false, and
// install_driver refuses to write a driver file it could not remember.
std::optional<fs::path> record_path() {
    const auto dir = shell::state_dir();
    if (!dir) return std::nullopt;
    return *dir / kPollingInstallFileName;
}

// Falls back to an empty record when the folder, the file or valid JSON is missing. That errs
// towards keeping things: note_device deletes just what the record claims as installed here.
InstallRecord load_record() {
    InstallRecord r;
    const auto path = record_path();
    if (!path) return r;
    const auto bytes = files::read_file(*path);
    if (!bytes) return r;
    const auto j = json::parse_strict(*bytes);
    if (!j || !j->is_object()) return r;
    // The type is tested before get, which would throw on a mismatch. Each field is judged alone,
    // so a damaged one keeps its default without losing the others.
    if (j->contains("file") && (*j)["file"].is_boolean()) r.file = (*j)["file"].get<bool>();
    if (j->contains("service") && (*j)["service"].is_boolean()) r.service = (*j)["service"].get<bool>();
    if (j->contains("devices") && (*j)["devices"].is_array())
        for (const auto& d : (*j)["devices"])
            if (d.is_string()) r.devices.push_back(d.get<std::string>());
    return r;
}

bool save_record(const InstallRecord& r) {
    const auto path = record_path();
    if (!path) return false;
    const Json j{{"file", r.file}, {"service", r.service}, {"devices", r.devices}};
    return files::write_file_atomic(*path, json::dump_pretty(j)).has_value();
}

bool same_image_path(std::string_view path) {
    return text::iequals_ascii(path, kImagePath) || text::iequals_ascii(path, "System32\\drivers\\hidusbf.sys") ||
           text::iequals_ascii(path, "\\??\\" + polling_driver_windows_path()) ||
           text::iequals_ascii(path, polling_driver_windows_path());
}

// Checks and installs the driver file and service; nothing is written before the
// image and an existing service have passed their checks.
std::optional<std::string> install_driver() {
    const auto image = polling_driver_image();
    // A missing digest is refused just like a wrong one. The hash is taken over the bytes in
    // memory, the same ones written to the driver folder below.
    if (image.bytes.empty() || image.expected_sha256.empty() ||
        !text::iequals_ascii(text::ascii_lower(crypto::hex(crypto::sha256(image.bytes))), image.expected_sha256))
        return std::string(kIntegrityFailed);
    const auto service = platform::query_service(kHidusbfService);
    if (!service)
        return fmt::format("Windows Service Control Manager konnte nicht geöffnet werden: {}",
                           platform::os_error_text(service.error()));
    // A service of the same name with another image is left alone, since redirecting it would
    // break whatever installed it.
    if (service->exists && !same_image_path(service->image_path))
        return fmt::format("Sicherheitssperre: Ein anderer Dienst „hidusbf“ ist bereits installiert ({}) — nichts "
                           "wurde geändert.",
                           service->image_path);
    const auto windows_path = polling_driver_windows_path();
    const auto file = polling_driver_file();
    const bool exists = platform::path_attributes(file).has_value();
    if (exists) {
        // An existing file is never overwritten: it either has the expected digest and is used as
        // it is, or the installation stops. A file that cannot be read counts as a mismatch.
        const auto digest = sha256_file_hex(file);
        if (!digest || !text::iequals_ascii(*digest, image.expected_sha256))
            return fmt::format("Sicherheitssperre: Die vorhandene Datei {} ist nicht der geprüfte Treiber — nichts "
                               "wurde geändert.",
                               windows_path);
    }
    std::lock_guard lock(record_mutex());
    auto record = load_record();
    if (!exists) {
        // Tested before the write: without a record the file could not be recognised later as
        // installed here, and a reset would leave it behind.
        if (!record_path()) return std::string("Kein Statusordner — der Treiber wird nicht installiert.");
        if (auto w = files::write_file_atomic(file, image.bytes); !w)
            return fmt::format("Konnte Microsoft-signierten HID-Filtertreiber nicht nach {} schreiben: {}",
                               windows_path, w.error());
        // Saved at once and not at the end, so that the file is still on record if registering the
        // service fails next.
        record.file = true;
        (void)save_record(record);
    }
    if (!service->exists) {
        // The call returns 0 on success and otherwise the Windows error code, hence the error
        // branch on a non-zero value.
        if (const auto rc = platform::create_kernel_driver_service(kHidusbfService, kDisplayName, kImagePath))
            return fmt::format("HID-Filterdienst `hidusbf` konnte nicht registriert werden: {}",
                               platform::os_error_text(rc));
        record.service = true;
        (void)save_record(record);
    }
    // Also reached when a matching file and service were both in place; nothing was written then,
    // and the record stays as it was.
    return std::nullopt;
}

// Dropping the id before adding it keeps one entry per device, however often its rate is changed.
// Called with true once the filter is written, and with false after a reset or a roll-back.
void note_device(const std::string& id, bool attached) {
    std::lock_guard lock(record_mutex());
    auto record = load_record();
    std::erase_if(record.devices, [&](const std::string& d) { return text::iequals_ascii(d, id); });
    if (attached) record.devices.push_back(id);
    (void)save_record(record);
    // The factory rate left no device with the filter: what this program installed goes.
    if (attached || !record.devices.empty()) return;
    // Each flag is cleared only when its removal worked. What could not be removed stays on record
    // and is tried again the next time a reset leaves no device.
    if (record.service && platform::delete_service(kHidusbfService) == 0) record.service = false;
    if (record.file) {
        std::error_code ec;
        // remove returns false without an error when the file was already gone, and that counts as
        // removed too.
        if (fs::remove(polling_driver_file(), ec) || !ec) record.file = false;
    }
    (void)save_record(record);
}

// Tells apart the two SetupAPI steps: handing over the change parameters, and carrying out the
// change itself.
std::string property_change_error(const platform::PropertyChangeFailure& f) {
    return f.set_params
               ? fmt::format("SetupDiSetClassInstallParamsW fehlgeschlagen: {}", platform::os_error_text(f.code))
               : fmt::format("USB-Gerät konnte nicht neu gestartet werden: {}", platform::os_error_text(f.code));
}

// Only a device driven by the HID or the composite driver gets the filter.
std::optional<TwinText> refuse_device(const std::string& id, const UsbNodeInfo& node) {
    // HidUsb drives a single HID device, usbccgp the parent of a device with several interfaces.
    // The check runs twice, before the installation and again after the pause, because the driver
    // may have changed in between.
    if (text::iequals_ascii(node.service, "HidUsb") || text::iequals_ascii(node.service, "usbccgp")) return std::nullopt;
    return TwinText{
        fmt::format(
            "Sicherheitssperre: Gerät '{}' nutzt Treiber '{}' statt HidUsb/usbccgp — Overclock übersprungen.",
            id, node.service),
        fmt::format(
            "Safety lock: device '{}' uses the driver '{}' instead of HidUsb/usbccgp — overclock skipped.",
            id, node.service)};
}

// Takes hidusbf out of the interface node's filters and leaves the others in their order; without
// it the list is not written at all. bInterval is deleted in either case. Failures are ignored
// here, and the writes to the USB device itself decide the outcome.
void clean_child(const std::string& child) {
    if (const auto node = read_hidusbf_binterval(child); node && has_hidusbf(node->lower_filters))
        (void)platform::set_lower_filters(child, rewrite_filters(node->lower_filters, false));
    (void)platform::delete_driver_key_value(child, "bInterval");
}

} // namespace

std::optional<std::uint32_t> rate_to_b_interval(std::uint32_t hz, bool high_speed) {
    // At high speed bInterval is an exponent: the period is 2^(bInterval-1) microframes of 125 µs.
    // So 4 means 8 × 125 µs = 1 ms, which is 1000 Hz, and 1 means 125 µs, which is 8000 Hz.
    static constexpr std::pair<std::uint32_t, std::uint32_t> kHigh[] = {{125, 7},  {250, 6},  {500, 5}, {1000, 4},
                                                                       {2000, 3}, {4000, 2}, {8000, 1}};
    // At full speed bInterval counts whole frames of 1 ms: 2 gives 500 Hz and 8 gives 125 Hz. One
    // frame is the shortest period, so the row ends at 1000 Hz.
    static constexpr std::pair<std::uint32_t, std::uint32_t> kFull[] = {{125, 8}, {250, 4}, {500, 2}, {1000, 1}};
    if (high_speed) {
        for (const auto& [r, b] : kHigh)
            if (r == hz) return b;
    } else {
        for (const auto& [r, b] : kFull)
            if (r == hz) return b;
    }
    // Rates are matched exactly and not rounded: 300 Hz gives nothing, and so does 2000 Hz at full
    // speed. The rate 0 is in neither row; the caller handles it before asking.
    return std::nullopt;
}

// Each entry ends with a NUL and the list with one more: "a" and "b" become a, NUL, b, NUL, NUL,
// five units in all.
std::u16string build_multi_sz(const std::vector<std::string>& entries) {
    std::u16string out;
    for (const auto& e : entries)
        if (!e.empty()) {
            // Empty entries are left out because a lone NUL marks the end of the list, and a
            // reader would miss whatever follows it.
            out += text::utf8_to_utf16(e);
            out.push_back(u'\0');
        }
    out.push_back(u'\0');
    // Without entries there is just the closing NUL so far; a second one makes the empty list the
    // usual pair.
    if (out.size() == 1) out.push_back(u'\0');
    return out;
}

// The other filters keep their order and an old entry is dropped whatever its case. "x", "HIDUSBF"
// becomes "x", "hidusbf" when attaching and "x" when not, so repeated calls do not pile up
// entries.
std::vector<std::string> rewrite_filters(const std::vector<std::string>& filters, bool attach) {
    std::vector<std::string> out;
    for (const auto& f : filters)
        if (!text::iequals_ascii(f, "hidusbf")) out.push_back(f);
    if (attach) out.emplace_back("hidusbf");
    return out;
}

std::optional<std::string> restart_usb_device(const std::string& id, const PollingRateWaits& waits) {
    using platform::PropertyChange;
    // change_device_state returns its failure, or nothing on success, so an empty value here means
    // that the step worked. This function reports in the same way.
    const auto disabled = platform::change_device_state(id, PropertyChange::disable);
    std::this_thread::sleep_for(waits.between_disable_and_enable);
    // Enabling is tried even after a failed disable, so that the device is not left switched off
    // by a half-done step.
    auto enabled = platform::change_device_state(id, PropertyChange::enable);
    if (!disabled && !enabled) return std::nullopt;
    // The first fallback asks for a restart as a single property change; pnputil comes last, and
    // counts only if it ran and exited with 0.
    if (!platform::change_device_state(id, PropertyChange::propchange)) return std::nullopt;
    const auto pnputil = platform::run_tool(shell::system32_tool("pnputil.exe", {"/restart-device", id}));
    if (pnputil && pnputil->exit_code == 0) return std::nullopt;
    if (!enabled) return std::nullopt;
    // Both steps failed at this point. The disable error is reported because the device was not
    // switched off here.
    if (disabled) return property_change_error(*disabled);
    // Disabled but not enabled again: one more try, and never a success.
    if (!platform::change_device_state(id, PropertyChange::enable))
        return fmt::format("USB-Gerät war kurz deaktiviert und wurde erst im zweiten Versuch wieder aktiviert ({}).",
                           property_change_error(*enabled));
    return fmt::format("USB-Gerät bleibt deaktiviert: {}", property_change_error(*enabled));
}

// Failures before the pause return just an error and leave the shared state alone. Between raising
// and lowering the pause flag, each error must leave through finish, or the monitor would stay
// paused.
Result<ControllerLiveSnapshot> set_controller_polling_rate(ControllerLiveEngine& engine, const PollingRateRequest& rq,
                                                           const PollingRateWaits& waits) {
    auto& shared = engine.shared();
    // 1. The device must be one of the last scan, with its own child node.
    std::optional<ControllerDevice> record;
    {
        std::lock_guard lock(shared.mutex);
        for (const auto& c : shared.state.controllers)
            if (c.usb_parent_instance_id && text::iequals_ascii(*c.usb_parent_instance_id, rq.usb_instance_id)) {
                // Copied, so that the mutex need not be held during the waits and device changes
                // below, when the state may be replaced.
                record = c;
                break;
            }
    }
    if (!record) return fail(not_found(rq.usb_instance_id).de);
    // A child id in the request must be the one the scan found for this controller; otherwise
    // clean_child would change a node that belongs to another device.
    if (rq.usb_child_hid_instance_id &&
        !(record->usb_child_hid_instance_id &&
          text::iequals_ascii(*record->usb_child_hid_instance_id, *rq.usb_child_hid_instance_id)))
        return fail(not_found(*rq.usb_child_hid_instance_id).de);
    // The request's speed wins over the scanned one. It picks the table row, so 2000 Hz passes as
    // high speed and is refused as full speed.
    const bool high_speed = rq.usb_high_speed.value_or(record->usb_high_speed);
    const auto child = rq.usb_child_hid_instance_id ? rq.usb_child_hid_instance_id : record->usb_child_hid_instance_id;
    const std::string& id = rq.usb_instance_id;

    // 2.–4. The rate, the rights, the driver.
    std::optional<std::uint32_t> b_interval;
    // A rate of 0 leaves b_interval empty, and from here on that emptiness stands for "detach the
    // filter and delete the value".
    if (rq.target_hz != 0) {
        b_interval = rate_to_b_interval(rq.target_hz, high_speed);
        if (!b_interval)
            return fail(fmt::format("Ungültige Polling-Rate: {} Hz für {} (erlaubt: Standard bis {} Hz).",
                                    rq.target_hz, high_speed ? "USB 2.0 High-Speed" : "USB Full-Speed",
                                    high_speed ? 8000 : 1000));
    }
    // Needed for a reset as well, since it too writes below the machine's device keys and may
    // delete the service and the driver file.
    if (!shell::is_elevated())
        return fail(rq.target_hz ? "Controller USB-Overclock benötigt Administrator-Rechte (App bitte als Admin starten)."
                                 : "Zurücksetzen auf Standard benötigt Administrator-Rechte.");
    // A device that would be refused is refused before anything is installed.
    const auto first = read_hidusbf_binterval(id);
    if (!first) return fail(not_found(id).de);
    if (auto refused = refuse_device(id, *first)) return fail(refused->de);
    // A reset skips the driver check, so a device can be put back even when the build carries no
    // image.
    if (rq.target_hz)
        if (auto e = install_driver()) return fail(*e);

    // 5. The monitor closes the device.
    shared.pause.exchange(true);
    // Gives the monitor time to notice the flag and close its handle; an open handle can keep
    // Windows from disabling the device.
    std::this_thread::sleep_for(waits.before_change);
    // The error exit for the paused stretch: lets the device settle, resumes the monitor, asks for
    // a rescan and shows the message in both languages. The German text is also the returned
    // error.
    auto finish = [&](const TwinText& error) -> Result<ControllerLiveSnapshot> {
        std::this_thread::sleep_for(waits.after_change);
        shared.pause.exchange(false);
        std::lock_guard lock(shared.mutex);
        shared.state.rescan_requested = true;
        shared.state.status_message = error.de;
        shared.state.status_message_en = error.en;
        return fail(error.de);
    };

    // 7.–8. Read again now that the monitor has let go of it.
    const auto node = read_hidusbf_binterval(id);
    // From here on the second reading counts: its filter list is the base for both the write and
    // the roll-back below.
    if (!node) return finish(not_found(id));
    if (auto refused = refuse_device(id, *node)) return finish(*refused);
    // 6. The interface node of a composite device keeps no filter of its own.
    if (child && !text::iequals_ascii(*child, id)) clean_child(*child);

    // 9.–10. The interval, then the filters; a failed filter write takes the interval back.
    const auto rc = b_interval ? platform::set_driver_key_dword(id, "bInterval", *b_interval)
                               : platform::delete_driver_key_value(id, "bInterval");
    // Code 2 is the Windows "file not found" error. On a reset it means there was no bInterval to
    // delete, which is already the wanted state. A missing device node is an error in both
    // directions.
    if (rc == platform::kNoSuchDevinst || (rc && rc != 2 && !b_interval))
        return finish({fmt::format("Treiber-Registry-Key (DIREG_DRV) konnte nicht geöffnet werden: {}",
                                   platform::os_error_text(rc)),
                       fmt::format("The driver's registry key (DIREG_DRV) could not be opened: {}",
                                   platform::os_error_text(rc))});
    // The filters have not been touched yet, so nothing has to be undone on the device here.
    if (rc && b_interval)
        return finish(
            {"Konnte bInterval nicht in DIREG_DRV schreiben.", "Could not write bInterval to DIREG_DRV."});
    // One call serves both directions: with an interval hidusbf is added to the list, without one
    // it is taken out.
    if (platform::set_lower_filters(id, rewrite_filters(node->lower_filters, b_interval.has_value())) != 0) {
        if (b_interval) (void)platform::delete_driver_key_value(id, "bInterval");
        return finish({"LowerFilters konnten nicht auf dem USB-Controller gesetzt werden.",
                       "The LowerFilters could not be set on the USB controller."});
    }
    // Noted only after both writes succeeded, so a failed change adds no device to the record.
    note_device(id, b_interval.has_value());

    // 11.–12. Restart a present device and check it came back.
    bool restarted = false;
    // An unplugged device has no status. Its settings are stored already and take effect when it
    // is next connected, so the restart and the check are skipped.
    if (platform::device_node_status(id)) {
        const auto restart = restart_usb_device(id, waits);
        if (b_interval) {
            // Windows needs a moment to start the device with the filter; asked too early, the
            // status would not yet show a failed start.
            std::this_thread::sleep_for(waits.before_problem_check);
            const auto status = platform::device_node_status(id);
            if (status && (status->status & platform::kDnHasProblem) && status->problem != 0) {
                (void)platform::set_lower_filters(id, rewrite_filters(node->lower_filters, false));
                (void)platform::delete_driver_key_value(id, "bInterval");
                (void)restart_usb_device(id, waits);
                // The roll-back takes the same steps as a reset, so the record must follow; if
                // this was the last device, the driver goes as well.
                note_device(id, false);
                return finish(
                    {fmt::format("Windows meldete Geräte-Problemcode {} nach Filter-Start — automatisch "
                                 "auf Stock zurückgesetzt (Controller funktioniert weiter).",
                                 status->problem),
                     fmt::format("Windows reported device problem code {} after the filter started — put "
                                 "back to stock at once (the controller keeps working).",
                                 status->problem)});
            }
        }
        // The interval and the filters are already written here, which is why the message says
        // "saved" although the call returns an error.
        if (restart)
            return finish(
                {fmt::format("Gespeichert. Der USB-Neustart meldete: {}. Steck das Kabel einmal kurz ab "
                             "und wieder an.",
                             *restart),
                 fmt::format("Saved. The USB restart reported: {}. Unplug the cable once and plug it "
                             "back in.",
                             *restart)});
        // Stays false for an absent device. It decides whether the hub is asked and whether the
        // text says "set" or "prepared".
        restarted = true;
    }
    std::this_thread::sleep_for(waits.after_change);
    // The successful path does not pass through finish, so it lowers the flag itself.
    shared.pause.exchange(false);

    // 14.–15. What the hub polls now.
    std::optional<UsbLinkInfo> link;
    // Without a restart the hub would still show the old interval, and without a driver key the
    // port cannot be matched. The link then stays empty, and the message does not claim that the
    // rate was checked.
    if (restarted && !node->driver_key.empty()) link = find_link(usb_connection_speed(), node->driver_key);
    // For 1000 Hz at high speed the wanted bInterval is 4. If the hub reports 4, the rate is shown
    // as checked; if it reports another value, the user is asked to replug the cable.
    TwinText result;
    if (!b_interval)
        result =
            restarted
                ? TwinText{"Controller wieder auf Werks-Polling-Rate (Standard) zurückgesetzt.",
                           "Controller back at its factory polling rate (default)."}
                : TwinText{
                      "Standard-Polling-Rate gespeichert — gilt sofort beim nächsten USB-Anstecken.",
                      "Default polling rate saved — it applies as soon as the controller is plugged in."};
    else if (!link)
        result =
            restarted
                ? TwinText{fmt::format("Controller-Abfragerate auf {} Hz ({} ms) gesetzt.", rq.target_hz,
                                       ms_text(rq.target_hz)),
                           fmt::format("Controller polling rate set to {} Hz ({} ms).", rq.target_hz,
                                       ms_text(rq.target_hz))}
                : TwinText{
                      fmt::format(
                          "Abfragerate {} Hz ({} ms) ist vorbereitet. Schließ den Controller jetzt per "
                          "Kabel an.",
                          rq.target_hz, ms_text(rq.target_hz)),
                      fmt::format(
                          "Polling rate {} Hz ({} ms) is prepared. Connect the controller with its cable "
                          "now.",
                          rq.target_hz, ms_text(rq.target_hz))};
    else if (link->b_interval == *b_interval)
        result = {fmt::format("Geprüft: Abfragerate {} Hz ({} ms) ist aktiv (bInterval {}).", rq.target_hz,
                              ms_text(link->theoretical_hz), link->b_interval),
                  fmt::format("Checked: polling rate {} Hz ({} ms) is active (bInterval {}).", rq.target_hz,
                              ms_text(link->theoretical_hz), link->b_interval)};
    else
        result = {
            fmt::format(
                "Filter auf {} Hz (bInterval={}) gesetzt — USBHUB3 meldet noch bInterval={} (bitte USB-C "
                "Kabel 1× kurz ab- & anstecken!).",
                rq.target_hz, *b_interval, link->b_interval),
            fmt::format(
                "Filter set to {} Hz (bInterval={}) — USBHUB3 still reports bInterval={} (please unplug "
                "the USB-C cable once and plug it back in!).",
                rq.target_hz, *b_interval, link->b_interval)};
    {
        std::lock_guard lock(shared.mutex);
        // The collected statistics belong to the old rate and would blend with the new one.
        shared.state.hid_stats.clear();
        shared.state.rescan_requested = true;
        shared.state.status_message = std::move(result.de);
        shared.state.status_message_en = std::move(result.en);
        // 16. A fresh scan; the result stays the status message.
        shared.state.controllers = shared.scan();
    }
    // Taken after the block above has released the mutex, and therefore already holds the fresh
    // scan and the result message.
    return engine.snapshot();
}

} // namespace zz::input
