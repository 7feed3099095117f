#include "launcher/start.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pthread.h>

#include "apps/app_window.hpp"
#include "core/hooks.hpp"
#include "config/app_context.hpp"
#include "config/bench_settings.hpp"
#include "deeplink/deep_link.hpp"
#include "launcher/dispatcher.hpp"
#include "core/launcher.hpp"
#include "launcher/setup.hpp"
#include "models/model_watch.hpp"
#include "platform/app.hpp"
#include "platform/autostart.hpp"
#include "platform/bridge.hpp"
#include "platform/single_instance.hpp"
#include "support/child_process.hpp"
#include "tray/tray.hpp"

namespace quib::launcher {
namespace {

constexpr std::size_t kContextStack = 8u << 20;

// How long engine runs have to end after SIGTERM when the launcher ends, before SIGKILL.
constexpr std::chrono::milliseconds kExitGrace{1000};

// The compiled-in context is built once, on a thread of its own with a large stack, before the
// application: building it never races anything, and a failure there ends the start.
std::optional<platform::AppContext> build_context_on_large_stack() {
    struct Job {
        std::optional<platform::AppContext> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result = config::build_app_context(platform::bridge_script_source());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace

void on_run_event(platform::App& app, platform::RunEvent event) {
    // App-window frames recorded since the last close would otherwise be lost with the launcher; they
    // are saved as soon as an exit is asked for, since a launcher started in this one's place (an
    // update's restart) reads them before this one has ended.
    if (event == platform::RunEvent::ExitRequested) apps::save_unsaved_window_frames(app);
    if (event != platform::RunEvent::Exit) return;
    // No watch child outlives the launcher: it is killed and reaped before the windows go, and no
    // later start (a page's call still in flight, a window event as the windows go) makes another.
    models::close_launcher_model_watch(app);
    // Nor does any engine run still going (a tray's status, an install): each ends with its process
    // group, SIGTERM first and SIGKILL a moment later, and none starts after this. Apps the engine
    // started on purpose are in sessions of their own and keep running.
    support::end_children_at_exit(kExitGrace);
    apps::save_unsaved_window_frames(app);
}

int run_launcher(int argc, char** argv) {
    // Writing to an engine that has already exited must fail as an error, not kill the launcher.
    support::ignore_sigpipe();

    // Facilities, in order: the single instance over the session bus (inside build_app, with the
    // second-start callback below), login autostart (driven from the settings), the deep-link
    // scheme, the opener and the self-updater (the last three come from the compiled-in context).
    // The login entry is named after the application; it starts the program with no arguments.
    (void)platform::register_autostart(std::string(platform::kApplicationId), "Kemro App Quib");

    // The calls lower folders make into the subsystems above them: the tray's refresh, and the model
    // watch following the main window's visibility.
    core::install_hooks({.refresh_tray = tray::refresh_tray,
                         .tray_update_item = tray::refresh_tray_update_item,
                         .main_window_shown = models::ensure_launcher_model_watch,
                         .main_window_hidden = models::stop_launcher_model_watch});

    platform::AppOptions options;
    options.on_second_instance = [](platform::App& app, std::vector<std::string> args, std::string) {
        deeplink::on_second_instance(app, args);
    };
    options.invoke_handler = invoke_handler;
    options.setup = setup_launcher;
    options.paint_report = config::bench_switches_read();

    auto context = build_context_on_large_stack();
    if (!context) return 1;

    auto app = platform::build_app(std::move(options), std::move(*context), argc, argv);
    if (!app) {
        std::fprintf(stderr, "the launcher could not start: %s\n", app.error().c_str());
        return 1;
    }
    // Only the launcher that runs (a second start has handed its start over and ended in build_app)
    // has runs to keep, and its keeper is there before the first run starts.
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    auto keeper = error ? std::expected<pid_t, std::string>(std::unexpected(error.message()))
                        : support::start_run_keeper(program);
    if (!keeper) std::fprintf(stderr, "the launcher's run keeper could not start: %s\n", keeper.error().c_str());
    const int code = platform::run_app(**app, on_run_event);
    // The application, like the runtime, lives as long as the process: threads of the runtime, the
    // model watch and the engine runs' readers may still hold it, so it is never destroyed, and the
    // process ends here without running the destructors of anything those threads may still use.
    (void)app->release();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace quib::launcher
