/*
 * Fills the command table with the input commands: mouse and system input tuning, USB interrupt
 * tuning and controllers. Each entry ties a name to the thread it runs on, a handler and the
 * arguments to be passed in. The handlers are thin: they call the input functions and turn a
 * result into JSON or an error into a failed reply. Most of the tuning changes share
 * tweak_then_audit, so their callers get the new state back in the same reply.
 */
#include "input/commands.hpp"

#include "input/controller_live.hpp"
#include "input/input_settings.hpp"
#include "input/input_tuning.hpp"
#include "input/polling_rate.hpp"
#include "input/usb_irq.hpp"

namespace zz::input {

using shell::arg;
using shell::CommandThread;
using shell::state;

namespace {

// The Windows settings backup first, then the change, then a fresh audit; the
// step's error text otherwise.
template <class Change> shell::CommandReply tweak_then_audit(Change change) {
    // The order matters: a failed backup returns before change runs, so nothing is altered without
    // one. The audit is built last so that it shows the values after the change. change is called
    // before this function returns, which is why the handlers can capture their arguments by
    // reference.
    if (auto b = require_windows_backup(); !b) return fail(b.error());
    if (Result<void> r = change(); !r) return fail(r.error());
    return Json(build_input_tuning_audit());
}

// For operations that deliver the audit themselves, so none is built here.
shell::CommandReply audit_reply(const Result<UsbIrqAudit>& r) {
    if (!r) return fail(r.error());
    return Json(*r);
}

void register_input_tuning_commands(shell::CommandTable& table) {
    table.add("get_input_tuning_audit", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(build_input_tuning_audit()); });
    // It runs powercfg.exe and writes many values: off the UI thread.
    table.add("apply_all_input_fixes", CommandThread::Pool, []() -> shell::CommandReply {
        // Replies with the result of apply_input_fixes, not with an audit; a caller that wants the
        // full state afterwards asks for get_input_tuning_audit.
        auto r = apply_input_fixes();
        if (!r) return fail(r.error());
        return Json(*r);
    });
    // The arg entries after the handler supply its parameters in the same order; the string is the
    // name the caller must use.
    table.add(
        "set_mouse_accel_off", CommandThread::Ui,
        [](bool disable) -> shell::CommandReply {
            return tweak_then_audit([&] { return set_mouse_acceleration(disable); });
        },
        arg<bool>("disable"));
    // The same path as set_mouse_speed_value, with the speed fixed at 10.
    table.add("set_mouse_speed_optimal", CommandThread::Ui,
              []() -> shell::CommandReply { return tweak_then_audit([] { return set_mouse_speed(10); }); });
    // The number is passed on as received; if set_mouse_speed refuses it, its error becomes the
    // reply.
    table.add(
        "set_mouse_speed_value", CommandThread::Ui,
        [](std::int32_t speed) -> shell::CommandReply {
            return tweak_then_audit([&] { return set_mouse_speed(speed); });
        },
        arg<std::int32_t>("speed"));
    table.add("disable_usb_suspend", CommandThread::Pool, []() -> shell::CommandReply {
        return tweak_then_audit([] { return disable_usb_selective_suspend(); });
    });
    table.add(
        "set_game_dvr_off", CommandThread::Ui,
        [](bool disable) -> shell::CommandReply { return tweak_then_audit([&] { return set_game_dvr(disable); }); },
        arg<bool>("disable"));
    table.add("optimize_input_queues_admin", CommandThread::Ui, []() -> shell::CommandReply {
        // Without rights nothing is backed up or changed.
        if (auto r = optimize_input_queues_allowed(); !r) return fail(r.error());
        return tweak_then_audit([] { return optimize_input_queues(); });
    });
}

void register_usb_irq_commands(shell::CommandTable& table) {
    table.add("get_usb_irq_audit", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(build_usb_irq_audit()); });
    // Applying and restoring reply in the same form, so a caller can handle both alike.
    table.add("apply_usb_irq_tuning", CommandThread::Ui,
              []() -> shell::CommandReply { return audit_reply(apply_usb_irq_tweaks()); });
    table.add("restore_usb_irq_tuning", CommandThread::Ui,
              []() -> shell::CommandReply { return audit_reply(restore_usb_irq_defaults()); });
}

void register_controller_commands(shell::CommandTable& table) {
    using Engine = std::shared_ptr<ControllerLiveEngine>;
    // The engine is shared state, not something the caller sends: state<> hands it to the handler
    // as the last parameter. The three commands here all reply with what the engine call returns.
    table.add(
        "get_controller_live_snapshot", CommandThread::Ui,
        [](const Engine& engine) -> shell::CommandReply { return Json(engine->snapshot()); },
        state<ControllerLiveEngine>());
    table.add(
        "rescan_controllers", CommandThread::Ui,
        [](const Engine& engine) -> shell::CommandReply { return Json(engine->rescan()); },
        state<ControllerLiveEngine>());
    table.add(
        "reset_controller_drift_peaks", CommandThread::Ui,
        [](const Engine& engine) -> shell::CommandReply { return Json(engine->reset_drift_peaks()); },
        state<ControllerLiveEngine>());
    // It sleeps well over a second around the device change: off the UI thread.
    table.add(
        "set_controller_polling_rate", CommandThread::Pool,
        [](std::string usb_instance_id, std::uint32_t target_hz, std::optional<bool> high_speed,
           std::optional<std::string> child, const Engine& engine) -> shell::CommandReply {
            // The braces fill the request in its own order, with the child before high_speed and
            // the rate last, which differs from the handler's parameters. The two optional values
            // are passed on even when empty, leaving the decision to set_controller_polling_rate.
            auto r = set_controller_polling_rate(*engine, {usb_instance_id, child, high_speed, target_hz});
            if (!r) return fail(r.error());
            return Json(*r);
        },
        arg<std::string>("usbInstanceId"), arg<std::uint32_t>("targetHz"), arg<std::optional<bool>>("usbHighSpeed"),
        arg<std::optional<std::string>>("usbChildHidInstanceId"), state<ControllerLiveEngine>());
}

} // namespace

// The one function here with external linkage. It only fills the table; no handler runs yet.
void register_commands(shell::CommandTable& table) {
    register_input_tuning_commands(table);
    register_usb_irq_commands(table);
    register_controller_commands(table);
}

} // namespace zz::input
