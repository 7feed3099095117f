/*
 * Runs the update check over and over and passes on what it finds. Each round is a blocking job
 * that ends by setting a timer, and the timer starts the next round. A result goes either to the
 * log or into the launcher's pending slot, from which the tray and the pages are then brought up
 * to date.
 */
#include "update/update_check.hpp"

#include <exception>
#include <memory>

#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "core/launcher_log.hpp"
#include "engine/engine_config.hpp"
#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "update/pending_update_json.hpp"
#include "update/updater.hpp"

namespace quib::update {

namespace {

// The shared pointer lets every round use the same function object instead of a copy. The runtime
// is held by reference and must outlive the schedule.
void run_scheduled(platform::Runtime& runtime, std::shared_ptr<const std::function<void()>> check,
                   std::chrono::milliseconds interval) {
    runtime.post_blocking([&runtime, check, interval] {
        try {
            (*check)();
        } catch (const std::exception&) {
            // Nothing stops the schedule; the next check comes at its time.
        }
        // Set after the try block, so a check that threw is followed by another one. As the timer
        // starts when the check has ended, two rounds of one schedule never overlap.
        runtime.after(interval, [&runtime, check, interval] { run_scheduled(runtime, check, interval); });
    });
}

}  // namespace

void schedule_checks(platform::Runtime& runtime, std::function<void()> check, std::chrono::milliseconds interval) {
    run_scheduled(runtime, std::make_shared<const std::function<void()>>(std::move(check)), interval);
}

void append_update_log(const std::filesystem::path& settings_folder, std::string_view message) {
    (void)core::append_to_launcher_log(settings_folder, "update check failed: " + std::string(message));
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
    // Finding nothing leaves an update kept earlier in its slot.
    if (!*result) return;
    const core::PendingUpdate& found = **result;
    const auto dismissed = launcher.settings.copy().dismissedUpdate;
    // Kept even when the user dismissed this version; the dismissal only holds back the
    // announcement below.
    launcher.pending_update.replace(found);
    core::tray_update_item(app);
    if (is_offered(found, dismissed)) announce_update_ready(app, found);
}

void start_update_checks(platform::App& app) {
    // The application and its runtime live as long as the process, so the schedule may hold both.
    schedule_checks(app.runtime(), [&app] {
        auto result = update_check();
        // Without a launcher state the result is dropped.
        if (auto launcher = app.state<core::Launcher>()) take_check_result(app, *launcher, result);
    });
}

}  // namespace quib::update
