#include "app/desktop_mode.hpp"

#include "app/app_handle.hpp"
#include "app/autostart.hpp"
#include "app/desktop.hpp"
#include "app/hotkeys.hpp"
#include "app/main_window.hpp"
#include "app/one_click.hpp"
#include "app/relaunch.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "app/tray.hpp"
#include "audio/sound_studio.hpp"
#include "audio/soundboard.hpp"
#include "audio/voice_fx.hpp"
#include "audits/benchmark.hpp"
#include "audits/health_report.hpp"
#include "audits/network_tuning.hpp"
#include "audits/present_events.hpp"
#include "core/text.hpp"
#include "app/watcher_links.hpp"
#include "display/amd_intel_driver.hpp"
#include "display/color_studio.hpp"
#include "display/crosshair_engine.hpp"
#include "display/display_clarity.hpp"
#include "display/nvidia_drs.hpp"
#include "framegen/gpu_framegen.hpp"
#include "games/game_watcher.hpp"
#include "input/controller_live.hpp"
#include "input/usb_irq.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/system_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/process.hpp"
#include "platform/shell_ui.hpp"
#include "shell/app_config.hpp"
#include "shell/data_dirs.hpp"
#include "shell/plugins.hpp"
#include "shell/settings.hpp"

#include <cstdio>
#include <optional>

namespace zz::shell {

int run() {
    // The context is large; it is built on a thread with a big stack.
    std::optional<AppContext> context;
    if (auto built = run_context_build([&] { context = generate_context(); }); !built)
        fatal_error("unable to create thread with 8MiB stack");

    if (auto named = platform::set_app_user_model_id(context->identifier); !named)
        std::fprintf(stderr, "Could not set Windows application ID: %s\n", named.error().c_str());

    // The data folder (with the earlier product's folder taken over) comes before
    // any file is read or written.
    const auto data_dir = user_data_dir();
    repair_autostart_entries();
    start_firewall_cleanup();
    audits::stop_leftover_present_trace();

    auto settings = std::make_shared<SettingsState>();
    settings->settings = load_settings();

    // Without performance counters the handle still works.
    auto monitor = optimizer::LiveMonitorHandle::create();

    const auto args = platform::command_line_args();
    auto spine = start_spine(args, state_dir(), platform::current_process_id());
    auto& states = *spine.states;

    // The engines, in their order; the journal and the watchdog exist before any
    // engine that can change the system.
    auto gpu = optimizer::GpuHardwareBoostEngine::create();
    auto ram = optimizer::RamBoostEngine::create();
    // The Windows settings backup snapshots and restores memory compression too.
    optimizer::set_windows_backup_services(windows_backup_services());
    audits::set_network_tuning_services({optimizer::ensure_windows_backup, optimizer::physical_network_adapters, {}});
    // The health report reads the driver audits and the USB/IRQ audit.
    audits::set_health_report_sources(
        {.nvidia_driver = [] {
             const auto a = display::nvidia_driver_audit();
             return std::optional<audits::NvidiaDriverFacts>({a.nvapi_available, a.all_optimized});
         },
         .amd_intel_driver = [] {
             const auto a = display::amd_intel_driver_audit();
             return std::optional<audits::AmdIntelDriverFacts>(
                 {a.primary_vendor, a.amd_detected, a.intel_detected, a.all_optimized});
         },
         .usb_irq_all_optimized = [] { return std::optional<bool>(input::build_usb_irq_audit().all_optimized); }});
    auto optimizer = optimizer::OptimizerEngine::create(gpu, ram);
    // One owner of the monitors' ramps for both display engines.
    const auto gamma = display::GammaRampOwner::create();
    auto clarity = std::make_shared<display::DisplayClarityEngine>(settings->settings.display_clarity, gamma);
    auto colours = std::make_shared<display::ColorProfileEngine>(gamma);
    auto sound = std::make_shared<audio::SoundStudioEngine>();
    auto controllers = std::make_shared<input::ControllerLiveEngine>();
    auto crosshair = std::make_shared<display::CrosshairOverlayEngine>();
    auto bench = std::make_shared<audits::BenchmarkManager>();
    auto framegen = std::make_shared<framegen::GpuFrameGenEngine>();
    auto voice = audio::VoiceFxEngine::create();
    voice->start();
    auto board = audio::Soundboard::create(voice);
    board->start();
    auto watcher = std::make_shared<games::GameWatcherEngine>(settings->settings.auto_game_trigger);

    // The shared states in their order; the journal block registered the watchdog and
    // the shutdown flag with itself.
    states.manage(monitor);
    states.manage(gpu);
    states.manage(ram);
    states.manage(optimizer);
    states.manage(clarity);
    states.manage(colours);
    states.manage(sound);
    states.manage(controllers);
    states.manage(crosshair);
    states.manage(bench);
    states.manage(framegen);
    states.manage(voice);
    states.manage(board);
    states.manage(settings);
    states.manage(watcher);
    // The watcher's passes start once every engine it uses exists.
    games::StudioLinks studios;
    link_display_studios(studios, clarity, colours);
    link_crosshair_studio(studios, crosshair);
    link_sound_studio(studios, sound);
    if (auto started = watcher->start({.optimizer = optimizer, .watchdog = spine.watchdog, .monitor = monitor,
                                       .gpu = gpu, .settings = settings, .studios = studios});
        !started)
        fatal_error("failed to spawn thread");
    auto hotkeys = std::make_shared<GlobalHotkeysManager>();
    states.manage(hotkeys);

    // The window's icon is the program's own; without it the start fails.
    if (auto icon = platform::load_program_icon(); !icon) fatal_error(icon.error());
    auto options = desktop_options(args, text::path_utf8(data_dir / "browser-profile"));
    options.show_at_start = !spine.started_minimized;
    options.on_window_closed = [settings, flag = spine.shutdown_flag] {
        on_main_window_closed(*settings, *flag);
    };
    Desktop desktop(std::move(options));

    auto app = std::make_shared<AppHandle>();
    app->show_main_window = [&desktop] { desktop.show_main_window(); };
    app->request_exit = [&desktop](int code) { desktop.request_exit(code); };
    app->graceful_shutdown = [states = spine.states] { shell::graceful_shutdown(*states); };
    set_app_handle(app);
    // One set of switches for the shortcuts and the tray: an item and its shortcut
    // always do the same.
    const HotkeyToggles toggles{.turbo = turbo_toggle(optimizer, settings, monitor, spine.watchdog, spine.shutdown_flag),
                                .clarity = display::clarity_hotkey_toggle(clarity),
                                .framegen = [framegen] { return framegen::hotkey_toggle(*framegen); },
                                .crosshair = [crosshair] { return display::toggle_crosshair(*crosshair); }};
    if (auto started = start_hotkey_thread(hotkeys, toggles, desktop.event_sink()); !started)
        fatal_error(started.error());
    auto tray = build_tray(
        std::make_shared<const TrayContext>(TrayContext{toggles, settings, watcher, spine.shutdown_flag,
                                                        desktop.event_sink(), settings_path()}),
        desktop.ui_poster());
    if (!tray) fatal_error(tray.error());

    // The first showing: by the page's first paint or the timer, whichever comes
    // first; never by itself when started in the tray.
    started_minimized_flag.exchange(spine.started_minimized);
    if (!spine.started_minimized) start_delayed_show(desktop.ui_poster());

    auto dispatcher = make_dispatcher(spine.states, desktop.ui_poster());
    const auto ui = desktop.ui_poster();
    ShellPlugins plugins(context->plugins.updater, [ui, app, flag = spine.shutdown_flag] {
        // The installer replaces the program: end it cleanly on the UI thread.
        ui([app, flag] {
            flag->set.exchange(true);
            app->graceful_shutdown();
            app->request_exit(0);
        });
    });
    plugins.on_restart([flag = spine.shutdown_flag] { return restart_program(*flag); });
    const int code = desktop.run([&](Invocation call) {
        if (!plugins.route(call)) dispatcher->invoke(std::move(call));
    });
    // The exit waits for no update download, and nothing is installed after it.
    plugins.cancel_updates();
    tray->reset();
    set_app_handle(nullptr);
    // Every way out of the loop that did not shut down cleanly (the bridge could not
    // start) still puts back what it can and tells the watchdog.
    if (!spine.shutdown_flag->set.exchange(true)) app->graceful_shutdown();
    return code;
}

} // namespace zz::shell
