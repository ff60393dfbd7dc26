/*
 * Registers the display commands by name in the shell's command table. Behind a name stands a
 * lambda that makes one call and turns the result into a JSON reply; the clarity, colour and
 * crosshair commands call a shared engine, the driver commands free functions. All of them are
 * registered for the Ui thread. register_commands is the way in and runs the four groups.
 */
#include "display/commands.hpp"

#include "display/amd_intel_driver.hpp"
#include "display/color_studio.hpp"
#include "display/crosshair_engine.hpp"
#include "display/display_clarity.hpp"
#include "display/nvidia_drs.hpp"

namespace zz::display {

using shell::arg;
using shell::CommandThread;
using shell::state;

namespace {

// The entries after a lambda supply its parameters in the same order: for apply_display_clarity
// first the config argument, then the engine. A new parameter needs its entry at the matching
// place.
void register_clarity_commands(shell::CommandTable& table) {
    table.add(
        "get_display_clarity_status", CommandThread::Ui,
        [](const std::shared_ptr<DisplayClarityEngine>& engine) -> shell::CommandReply {
            return Json(engine->status());
        },
        state<DisplayClarityEngine>());
    table.add(
        "apply_display_clarity", CommandThread::Ui,
        [](shell::DisplayClarityConfig config, const std::shared_ptr<DisplayClarityEngine>& engine)
            -> shell::CommandReply { return Json(engine->apply(config)); },
        arg<shell::DisplayClarityConfig>("config"), state<DisplayClarityEngine>());
    table.add(
        "reset_display_clarity", CommandThread::Ui,
        [](const std::shared_ptr<DisplayClarityEngine>& engine) -> shell::CommandReply {
            return Json(engine->restore_original_gamma());
        },
        state<DisplayClarityEngine>());
}

// These commands answer with the whole studio status, so the caller sees the new state without
// asking again. A failed save therefore shows in the status message and not as a command error.
void register_color_commands(shell::CommandTable& table) {
    using Engine = std::shared_ptr<ColorProfileEngine>;
    table.add(
        "get_color_studio_status", CommandThread::Ui,
        [](const Engine& engine) -> shell::CommandReply { return Json(engine->status()); },
        state<ColorProfileEngine>());
    // The names given to arg are the keys the caller sends, and they need not match the C++
    // parameter: applyNow arrives as apply_now. Renaming a key breaks its callers.
    table.add(
        "save_color_profile", CommandThread::Ui,
        [](ColorProfile profile, bool apply_now, const Engine& engine) -> shell::CommandReply {
            return Json(engine->save_profile(profile, apply_now));
        },
        arg<ColorProfile>("profile"), arg<bool>("applyNow"), state<ColorProfileEngine>());
    // Nothing is stored. While the program is closing this still gives a normal reply, whose
    // status line says that no profile is applied.
    table.add(
        "preview_color_profile", CommandThread::Ui,
        [](ColorProfile profile, const Engine& engine) -> shell::CommandReply {
            return Json(engine->preview_profile(profile));
        },
        arg<ColorProfile>("profile"), state<ColorProfileEngine>());
    table.add(
        "apply_color_profile", CommandThread::Ui,
        [](std::string id, const Engine& engine) -> shell::CommandReply {
            auto status = engine->apply_saved_profile(id);
            // An unknown id or a closing program becomes a command error with the engine's text.
            // The check comes first because a failed result holds no status to read.
            if (!status) return fail(status.error());
            return Json(*status);
        },
        arg<std::string>("id"), state<ColorProfileEngine>());
    // An unknown id is no error here: nothing is erased and the current status comes back.
    // Deleting the live profile also restores neutral colours.
    table.add(
        "delete_color_profile", CommandThread::Ui,
        [](std::string id, const Engine& engine) -> shell::CommandReply { return Json(engine->delete_profile(id)); },
        arg<std::string>("id"), state<ColorProfileEngine>());
    // Affects later game starts; a profile already switched in stays.
    table.add(
        "set_color_auto_switch", CommandThread::Ui,
        [](bool enabled, const Engine& engine) -> shell::CommandReply {
            return Json(engine->set_auto_switch(enabled));
        },
        arg<bool>("enabled"), state<ColorProfileEngine>());
    table.add(
        "set_color_reset_on_exit", CommandThread::Ui,
        [](bool enabled, const Engine& engine) -> shell::CommandReply {
            return Json(engine->set_reset_on_exit(enabled));
        },
        arg<bool>("enabled"), state<ColorProfileEngine>());
    // Resets the outputs only; the saved profiles and both settings stay.
    table.add(
        "reset_color_studio", CommandThread::Ui,
        [](const Engine& engine) -> shell::CommandReply { return Json(engine->restore_neutral()); },
        state<ColorProfileEngine>());
}

// Same pattern as the colour commands with the crosshair engine behind it. The key for a profile
// is profileId here, but id in the colour commands.
void register_crosshair_commands(shell::CommandTable& table) {
    using Engine = std::shared_ptr<CrosshairOverlayEngine>;
    table.add(
        "get_crosshair_studio_status", CommandThread::Ui,
        [](const Engine& e) -> shell::CommandReply { return Json(e->status()); }, state<CrosshairOverlayEngine>());
    table.add(
        "set_crosshair_enabled", CommandThread::Ui,
        [](bool on, const Engine& e) -> shell::CommandReply { return Json(e->set_enabled(on)); },
        arg<bool>("enabled"), state<CrosshairOverlayEngine>());
    table.add(
        "update_crosshair_config", CommandThread::Ui,
        [](CrosshairConfig config, const Engine& e) -> shell::CommandReply { return Json(e->update_config(config)); },
        arg<CrosshairConfig>("config"), state<CrosshairOverlayEngine>());
    table.add(
        "save_crosshair_profile", CommandThread::Ui,
        [](CrosshairProfile profile, const Engine& e) -> shell::CommandReply {
            // The lambda has the profile by value, so it can pass it on without another copy.
            return Json(e->save_profile(std::move(profile)));
        },
        arg<CrosshairProfile>("profile"), state<CrosshairOverlayEngine>());
    table.add(
        "select_crosshair_profile", CommandThread::Ui,
        [](std::string id, const Engine& e) -> shell::CommandReply { return Json(e->select_profile(id)); },
        arg<std::string>("profileId"), state<CrosshairOverlayEngine>());
    table.add(
        "delete_crosshair_profile", CommandThread::Ui,
        [](std::string id, const Engine& e) -> shell::CommandReply { return Json(e->delete_profile(id)); },
        arg<std::string>("profileId"), state<CrosshairOverlayEngine>());
    table.add(
        "set_crosshair_auto_show", CommandThread::Ui,
        [](bool on, const Engine& e) -> shell::CommandReply { return Json(e->set_auto_show(on)); },
        arg<bool>("enabled"), state<CrosshairOverlayEngine>());
}

// Shared ending of the driver commands that can fail: an error keeps its text, a value goes
// through its JSON conversion, so T needs one.
template <class T> shell::CommandReply reply(Result<T> r) {
    if (!r) return fail(r.error());
    return Json(*r);
}

// No engine stands behind these, so they list neither arg nor state entries. The two audits return
// plain values and are converted directly; the four calls that apply or restore return a Result
// and go through reply.
void register_driver_commands(shell::CommandTable& table) {
    table.add("get_nvidia_driver_audit", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(nvidia_driver_audit()); });
    table.add("apply_nvidia_esports_driver", CommandThread::Ui,
              []() -> shell::CommandReply { return reply(apply_nvidia_esports_driver_impl()); });
    table.add("restore_nvidia_driver_defaults", CommandThread::Ui,
              []() -> shell::CommandReply { return reply(restore_nvidia_driver_defaults_impl()); });
    table.add("get_amd_intel_driver_audit", CommandThread::Ui,
              []() -> shell::CommandReply { return Json(amd_intel_driver_audit()); });
    table.add("apply_amd_intel_driver_boost", CommandThread::Ui,
              []() -> shell::CommandReply { return reply(apply_amd_intel_driver_boost_impl()); });
    table.add("restore_amd_intel_driver_defaults", CommandThread::Ui,
              []() -> shell::CommandReply { return reply(restore_amd_intel_driver_defaults_impl()); });
}

} // namespace

// The groups use different command names, so their order has no bearing on the result.
void register_commands(shell::CommandTable& table) {
    register_clarity_commands(table);
    register_color_commands(table);
    register_crosshair_commands(table);
    register_driver_commands(table);
}

} // namespace zz::display
