#include "display/commands.hpp"

#include "display/crosshair_engine.hpp"

namespace zz::display {

using shell::arg;
using shell::CommandThread;
using shell::state;

namespace {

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

} // namespace

void register_commands(shell::CommandTable& table) {
    register_crosshair_commands(table);
}

} // namespace zz::display
