/*
 * Answers the pages' update commands. Looking and dismissing change the pending slot or the
 * settings first, then rebuild the tray, and answer last, so a page that has its answer can rely
 * on the new state. Installs go through one process-wide line that lets a single one run at a
 * time; each failed install starts the next in the line.
 */
#include "update/update_commands.hpp"

#include <atomic>

#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "engine/engine_config.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "update/install_line.hpp"
#include "update/pending_update_json.hpp"
#include "update/update_check.hpp"
#include "update/updater.hpp"

namespace quib::update {
namespace {

platform::Json sentence(std::string text) { return platform::Json(std::move(text)); }

// Text that is not valid UTF-8 is returned unchanged and never reaches the trimming.
std::string trimmed(const std::string& text) {
    return support::is_valid_utf8(text) ? std::string(support::trim_unicode_space(text)) : text;
}

InstallLine<core::Task>& install_line() {
    // Never destroyed: the calls it keeps must not be released while the process ends, when the
    // application they would report to is already gone.
    static auto* line = new InstallLine<core::Task>();
    return *line;
}

// Shared by pointer between the job and its progress callback, so the counts live as long as
// either needs them.
struct Progress {
    std::atomic<std::uint64_t> expected{0};
    std::atomic<std::uint64_t> received{0};
};

// Downloads and installs in a blocking job, then handles the outcome in the second function. The
// line must already have admitted the task.
void run_install(core::Task task) {
    platform::App& app = task.app();
    auto progress = std::make_shared<Progress>();
    task.then_blocking(
        [&app, progress]() -> std::expected<void, std::string> {
            auto installed = install_update([&app, progress](std::uint64_t piece, std::optional<std::uint64_t> announced) {
                if (announced) progress->expected.store(*announced);
                // fetch_add gives the count before the addition, so the piece is added once more
                // to get the new total.
                const std::uint64_t received = progress->received.fetch_add(piece) + piece;
                const std::uint64_t expected = progress->expected.load();
                // No size has been announced yet: there is no fraction to send, and dividing by
                // zero is avoided.
                if (expected == 0) return;
                // 300 bytes of 400 give 0.75. Receiving more than was announced stays at 1.0.
                const double fraction = std::min(static_cast<double>(received) / static_cast<double>(expected), 1.0);
                try {
                    app.emit("update:progress", fraction);
                } catch (const std::exception&) {
                }
            });
            if (!installed) return std::unexpected(installed.error());
            return start_installed_update(*installed, [&app](const std::filesystem::path& program) {
                return app.restart_into(program);
            });
        },
        [](core::Task ended, platform::JobResult<std::expected<void, std::string>> result) {
            // There are two layers: the outer result tells whether the job itself ran through, the
            // inner one whether the install succeeded.
            if (result && *result) {
                // The new launcher has taken over and this one is ending: the call stays unanswered.
                install_line().finish_with_restart(ended);
                return;
            }
            // An install failure already is a full sentence and is passed on as it is; a failure
            // of the job gets an opening first.
            ended.answer(std::unexpected(
                sentence(result ? result->error() : "The update could not be installed: " + result.error())));
            // Reached after a failure only. The failed call is answered before the next one
            // starts.
            if (auto next = install_line().next()) run_install(std::move(*next));
        });
}

}  // namespace

core::CommandResult command_update_pending(platform::Invocation&, core::Launcher& launcher) {
    // The dismissal is read from the settings at each call, so a version dismissed since the last
    // check is no longer offered although the slot still holds it.
    const auto dismissed = launcher.settings.copy().dismissedUpdate;
    const auto kept = launcher.pending_update.copy();
    if (!kept || !is_offered(*kept, dismissed)) return platform::Json(nullptr);
    return pending_update_json(*kept);
}

void command_update_dismiss(core::Task task) {
    auto version = core::arg_string(task.args(), "version", task.command());
    if (!version) return task.answer(std::unexpected(sentence(version.error())));
    core::Launcher& launcher = task.launcher();
    launcher.settings.change_later(
        engine::config_dir(launcher.engine),
        [dismissed = trimmed(*version)](core::Settings& settings) {
            settings.dismissedUpdate = dismissed;
            return true;
        },
        {},
        [task](core::SettingsStore::Changed saved) {
            // A failed save is answered with its error, and the tray is left as it was.
            if (!saved) return task.answer(std::unexpected(sentence(std::move(saved.error()))));
            core::tray_update_item(task.app());
            task.answer(platform::Json(nullptr));
        },
        core::blocking_pool(task.app()));
}

void command_update_look(core::Task task) {
    task.then_blocking([] { return update_check(); }, [](core::Task looked, auto result) {
        if (!result) return looked.answer(std::unexpected(sentence(result.error())));
        auto& checked = *result;
        if (!checked) return looked.answer(std::unexpected(sentence(checked.error())));
        core::Launcher& launcher = looked.launcher();
        platform::App& app = looked.app();
        // Also replaces the slot when nothing was found, which empties it, unlike the background
        // check.
        launcher.pending_update.replace(*checked);
        core::tray_update_item(app);
        if (!*checked) return looked.answer(platform::Json(nullptr));

        // Looking on purpose finds the dismissed version again: it is offered once more, at once, and
        // the look answers once launcher.json says so too (a save that fails is not the look's).
        core::PendingUpdate found = **checked;
        launcher.settings.change_later(
            engine::config_dir(launcher.engine),
            [found](core::Settings& settings) {
                // Returning false reports that nothing was changed: a dismissal of some other
                // version stays in place.
                if (!dismisses(settings.dismissedUpdate, found)) return false;
                settings.dismissedUpdate.reset();
                return true;
            },
            {},
            [looked, found](core::SettingsStore::Changed) {
                // Runs whatever became of the save. A blank version is not announced, yet the look
                // is still answered with the update.
                if (!trimmed(found.version).empty()) announce_update_ready(looked.app(), found);
                looked.answer(pending_update_json(found));
            },
            core::blocking_pool(app));
    });
}

void command_update_install(core::Task task) {
    // When another install is running, admit returns false and the line keeps the task until
    // run_install takes it out with next().
    if (install_line().admit(task)) run_install(std::move(task));
}

}  // namespace quib::update
