#include "update/update_check.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "engine/engine_config.hpp"
#include "platform/app.hpp"
#include "support/unique_fd.hpp"
#include "update/pending_update_json.hpp"
#include "update/updater.hpp"

namespace quib::update {

void run_check_loop(const std::function<bool(std::chrono::seconds)>& sleep, const std::function<void()>& check,
                    std::chrono::seconds interval) {
    check();
    while (sleep(interval)) check();
}

bool sleep_monotonic(std::chrono::seconds length) {
    timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(length.count());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return true;
}

void append_update_log(const std::filesystem::path& settings_folder, std::string_view message) {
    std::error_code error;
    std::filesystem::create_directories(settings_folder, error);
    if (error) return;
    const auto path = settings_folder / "launcher.log";
    support::UniqueFd log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!log) return;
    std::string line = "update check failed: ";
    line += message;
    line += '\n';
    // One write, so that lines from two checks never mix.
    (void)!::write(log.get(), line.data(), line.size());
}

void announce_update_ready(platform::App& app, const core::PendingUpdate& update) {
    try {
        app.emit("update:ready", pending_update_json(update));
    } catch (const std::exception&) {
    }
}

void take_check_result(platform::App& app, core::Launcher& launcher,
                       const std::expected<std::optional<core::PendingUpdate>, std::string>& result) {
    if (!result) {
        append_update_log(engine::config_dir(launcher.engine), result.error());
        return;
    }
    if (!*result) return;
    const core::PendingUpdate& found = **result;
    const auto dismissed = launcher.settings.copy().dismissedUpdate;
    launcher.pending_update.replace(found);
    core::refresh_tray(app);
    if (is_offered(found, dismissed)) announce_update_ready(app, found);
}

void start_update_checks(platform::App& app) {
    std::thread([&app] {
        run_check_loop(sleep_monotonic, [&app] {
            // The check runs right here: this thread is the update check's own, so its waits on the
            // network hold no worker of the runtime.
            try {
                auto result = update_check();
                if (auto launcher = app.state<core::Launcher>()) take_check_result(app, *launcher, result);
            } catch (const std::exception&) {
                // Nothing stops the loop; the next check comes in four hours.
            }
        });
    }).detach();
}

}  // namespace quib::update
