/*
 * Routes each command a page sends to the subsystem function that carries it out. The application
 * hands every invocation to the handler, which looks the name up in one compile-time table and
 * then follows the kind of body found there. An at-once body runs on the calling thread and its
 * result is answered here; a queued body is also called on that thread but answers later through
 * its task; a task body is spawned on the shared runtime. All three kinds work on the one shared
 * launcher state, so that state must be registered before a command can be served.
 */
#include "launcher/dispatcher.hpp"

#include <array>
#include <memory>

#include "about/about_commands.hpp"
#include "apps/app_commands.hpp"
#include "apps/open_app.hpp"
#include "apps/open_external_command.hpp"
#include "catalog/manifest.hpp"
#include "core/small_commands.hpp"
#include "core/launcher.hpp"
#include "deeplink/deep_link.hpp"
#include "models/device_probe.hpp"
#include "models/device_setup.hpp"
#include "models/model_commands.hpp"
#include "platform/app.hpp"
#include "social/account_check.hpp"
#include "social/card_marks.hpp"
#include "social/quib_token.hpp"
#include "social/social_commands.hpp"
#include "social/social_counts.hpp"
#include "update/update_commands.hpp"

namespace quib::launcher {
namespace {

// These three helpers fill Command by position, so their braces depend on the order at_once, task,
// queued in the struct. Each sets a single body, which keeps the table to one kind per name.
constexpr Command at_once(std::string_view name, core::AtOnceBody body) { return {name, body, nullptr}; }
constexpr Command task(std::string_view name, core::TaskBody body) { return {name, nullptr, body}; }
constexpr Command queued(std::string_view name, core::QueuedBody body) { return {name, nullptr, nullptr, body}; }
constexpr auto kCommands = std::to_array<Command>({
    at_once("launcher_info", core::command_launcher_info),
    task("quib_log", core::command_quib_log),
    queued("open_log", core::command_open_log),
    queued("open_external", apps::command_open_external),
    at_once("device_current", core::command_device_current),
    at_once("models_watch", models::command_models_watch),
    at_once("open_app_windows", core::command_open_app_windows),
    at_once("quib_account_status", social::command_quib_account_status),
    at_once("quib_account_sign_out", social::command_quib_account_sign_out),
    at_once("about_info", about::command_about_info),
    at_once("settings_read", core::command_settings_read),
    queued("settings_write", core::command_settings_write),
    task("quib_list", apps::command_quib_list),
    task("quib_status", apps::command_quib_status),
    task("quib_check", apps::command_quib_check),
    task("quib_doctor", apps::command_quib_doctor),
    task("quib_install", apps::command_quib_install),
    task("quib_update", apps::command_quib_update),
    task("quib_start", apps::command_quib_start),
    task("quib_stop", apps::command_quib_stop),
    task("quib_remove", apps::command_quib_remove),
    task("quib_manifest", catalog::command_quib_manifest),
    task("open_app", apps::command_open_app),
    at_once("show_window", apps::command_show_window),
    at_once("app_needs", models::command_app_needs),
    task("quib_models", models::command_quib_models),
    task("quib_load_model", models::command_quib_load_model),
    task("device_find", models::command_device_find),
    task("device_save", models::command_device_save),
    task("device_probe", models::command_device_probe),
    queued("catalog_marks", social::command_catalog_marks),
    queued("card_seen", social::command_card_seen),
    task("social_counts", social::command_social_counts),
    task("quib_account_save", social::command_quib_account_save),
    task("quib_social", social::command_quib_social),
    task("quib_seed_toggle", social::command_quib_seed_toggle),
    task("quib_comment", social::command_quib_comment),
    at_once("update_pending", update::command_update_pending),
    queued("update_dismiss", update::command_update_dismiss),
    task("update_look", update::command_update_look),
    task("update_install", update::command_update_install),
    at_once("about_open", about::command_about_open),
    at_once("about_close", about::command_about_close),
    at_once("take_deep_link", deeplink::command_take_deep_link),
});
// The array takes its size from its entries, so adding or removing a command stops the build until
// this number is changed too.
static_assert(kCommands.size() == 44);

// A linear search where the first match wins: a second entry with the same name would compile but
// never be reached. The pointer stays valid for the whole run, since the table is static.
const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

bool invoke_handler(platform::Invocation& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command || (!command->at_once && !command->task && !command->queued)) return false;
    auto launcher = invocation.app->state<core::Launcher>();
    if (!launcher) return false;   // cannot happen after setup; refuse rather than crash

    if (command->at_once) {
        auto result = command->at_once(invocation, *launcher);
        // A failed body still counts as served: the page gets the body's own error, and the true
        // below keeps the not-found answer away.
        if (result) invocation.responder.resolve(std::move(*result));
        else invocation.responder.reject(std::move(result.error()));
        return true;
    }
    if (command->queued) {
        // Called here rather than spawned, so that two calls in a row, such as two settings_write,
        // enter their bodies in the order they arrived. A body that blocked here would hold up the
        // calls behind it.
        command->queued(core::Task(invocation, std::move(launcher)));
        return true;
    }
    // Nothing waits for a task and nothing cancels it; it answers through its own responder.
    invocation.app->runtime().spawn(
        [body = command->task, task = core::Task(invocation, std::move(launcher))] { body(task); });
    // The body may not have started yet; true says only that the name was served.
    return true;
}

}  // namespace quib::launcher
