#include "launcher/setup.hpp"

#include <chrono>
#include <memory>
#include <sys/stat.h>

#include "about/about_window.hpp"
#include "deeplink/deep_link.hpp"
#include "deeplink/link_handler_entry.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "core/launcher_home.hpp"
#include "apps/main_window.hpp"
#include "apps/open_app.hpp"
#include "catalog/app_media.hpp"
#include "core/stamp.hpp"
#include "core/early_reads.hpp"
#include "models/model_watch.hpp"
#include "platform/app.hpp"
#include "support/files.hpp"
#include "tray/tray.hpp"
#include "trouble/engine_error.hpp"
#include "update/update_check.hpp"

namespace quib::launcher {
namespace {

constexpr std::string_view kLinkPrefix = "kemroquib://";

std::string missing_interpreter_message(const std::filesystem::path& runtime_dir) {
    return "The Python this app carries is missing from " + runtime_dir.string() +
           ". The download is damaged; install the launcher again.";
}

// The windows one subsystem owns and others ask for, each filled in with its owner's own call.
void install_window_hooks() {
    core::install_window_hooks({
        .show_main_window = apps::show_main_window,
        // Only the tray asks, and a window that would not open is not worth a word from it.
        .open_about_window = [](platform::App& app) { (void)about::open_about_window(app); },
        .open_running_app = apps::open_running_app,
        .fetch_app_media = catalog::fetch_app_media,
    });
}

}  // namespace

std::expected<void, std::string> setup_launcher(platform::App& app) {
    const auto started = std::filesystem::file_time_type::clock::now();

    // Before anything below can ask for a window: the links on the command line already raise the
    // main one.
    install_window_hooks();

    // The program's resource folder, where its runtime is.
    auto resources = app.resource_dir();
    if (!resources) return std::unexpected(resources.error());
    const auto runtime_dir = *resources / "runtime";

    // The launcher's own interpreter: anything that exists there will do (links followed).
    const auto python_path = runtime_dir / "bin" / "python3.11";
    struct stat st {};
    if (::stat(python_path.c_str(), &st) != 0) {
        // The report of the failed start carries the error's message; its explanation is for pages.
        const trouble::EngineError error(missing_interpreter_message(runtime_dir));
        return std::unexpected(error.message);
    }

    // runtime.json, the launcher home and the engine configuration.
    const core::Stamp stamp = core::read_stamp(runtime_dir / "runtime.json");
    engine::EngineConfig engine;
    engine.python_path = python_path;
    engine.target = stamp.target;
    engine.python = stamp.python;
    engine.quib = stamp.quib;
    engine.quib_from = stamp.quibFrom;
    engine.runtime_files = stamp.files;
    engine.runtime_bytes = stamp.bytes;
    engine.home = core::launcher_home();

    // launcher.json and windows.json, then the shared state.
    const auto settings_folder = engine::config_dir(engine);
    // Saves cut short when an earlier run was killed leave their temporary files behind; nothing of
    // this run has been saved yet, so only those are older than this start.
    support::remove_stale_temporary_files(settings_folder, started);
    auto settings = core::read_settings_at_start(settings_folder);
    auto frames = core::read_window_frames_at_start(settings_folder);
    const bool autostart = settings.record.autostart;
    app.manage(std::make_shared<core::Launcher>(
        engine, std::move(settings.record), std::move(frames.record),
        core::UnreadableFiles{std::move(settings.unreadable), std::move(frames.unreadable)}));

    // What the main page reads first (the catalogue and what is running) is asked of the engine now,
    // while WebKit starts; the tray's first menu shares the status run.
    core::start_early_reads(app, engine);

    // Autostart follows the setting; a failure leaves the login entry as it was.
    core::apply_autostart(autostart);

    // Links on the command line wait as the pending deep link until the page takes one.
    for (const auto& arg : app.args()) {
        if (arg.starts_with(kLinkPrefix)) deeplink::handle_install_link(app, arg);
    }

    // Links the desktop hands over while the launcher runs: the desktop starts the program again
    // with the link, and that second start hands it over. From here on hand-overs are taken (any that
    // came during start-up first). A launcher of the per-user install also checks, off this thread,
    // the desktop entry through which the desktop gives it our links.
    deeplink::listen_for_links(app);
    deeplink::keep_desktop_entry(app);

    // The main window.
    if (auto made = apps::create_main_window(app); !made) return std::unexpected(made.error());

    // The model watch follows the main window, which is shown now.
    models::ensure_launcher_model_watch(app);

    // The tray. Only an icon that cannot be made stops the start; a desktop without a tray to show
    // it yet is no failure.
    if (auto tray = tray::setup_tray(app); !tray) return std::unexpected(tray.error());

    // Last, the update check: at once, then every four hours, as timers on the runtime.
    update::start_update_checks(app);
    return {};
}

}  // namespace quib::launcher
