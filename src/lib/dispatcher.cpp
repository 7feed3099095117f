/*
 * Routes a page's call to the function that answers it. The handler looks the name up in one
 * constant table, refuses names that are absent or have no body yet, and fetches the shared
 * launcher state from the application. The table's mode then decides whether the body runs inside
 * the call or in a spawned task. Both ways end in the same helper, which turns the body's result
 * into a resolve or a reject on the call's responder.
 */
#include "lib/dispatcher.hpp"

#include <array>
#include <memory>

#include "apps/app_commands.hpp"
#include "apps/open_app.hpp"
#include "apps/open_external_command.hpp"
#include "catalog/manifest.hpp"
#include "lib/commands.hpp"
#include "lib/launcher.hpp"
#include "platform/app.hpp"

namespace quib::lib {
namespace {

// A null body keeps a name listed while the handler declines it, so serving a command means
// filling in its body here. Runs::AtOnce bodies hold up the thread that delivers page calls until
// they return.
constexpr auto kCommands = std::to_array<Command>({
    {"launcher_info", Runs::AtOnce, command_launcher_info},
    {"quib_log", Runs::AtOnce, command_quib_log},
    {"open_log", Runs::AtOnce, command_open_log},
    {"open_external", Runs::AtOnce, apps::command_open_external},
    {"device_current", Runs::AtOnce, command_device_current},
    {"models_watch", Runs::AtOnce, nullptr},
    {"open_app_windows", Runs::AtOnce, command_open_app_windows},
    {"quib_account_status", Runs::AtOnce, nullptr},
    {"quib_account_sign_out", Runs::AtOnce, nullptr},
    {"about_info", Runs::AtOnce, nullptr},
    {"settings_read", Runs::AtOnce, command_settings_read},
    {"settings_write", Runs::AtOnce, command_settings_write},
    {"quib_list", Runs::Task, apps::command_quib_list},
    {"quib_status", Runs::Task, apps::command_quib_status},
    {"quib_check", Runs::Task, apps::command_quib_check},
    {"quib_doctor", Runs::Task, apps::command_quib_doctor},
    {"quib_install", Runs::Task, apps::command_quib_install},
    {"quib_update", Runs::Task, apps::command_quib_update},
    {"quib_start", Runs::Task, apps::command_quib_start},
    {"quib_stop", Runs::Task, apps::command_quib_stop},
    {"quib_remove", Runs::Task, apps::command_quib_remove},
    {"quib_manifest", Runs::Task, catalog::command_quib_manifest},
    {"open_app", Runs::Task, apps::command_open_app},
    {"show_window", Runs::AtOnce, apps::command_show_window},
    {"app_needs", Runs::AtOnce, nullptr},
    {"quib_models", Runs::Task, nullptr},
    {"quib_load_model", Runs::Task, nullptr},
    {"device_find", Runs::Task, nullptr},
    {"device_save", Runs::Task, nullptr},
    {"device_probe", Runs::Task, nullptr},
    {"catalog_marks", Runs::AtOnce, nullptr},
    {"card_seen", Runs::AtOnce, nullptr},
    {"social_counts", Runs::Task, nullptr},
    {"quib_account_save", Runs::Task, nullptr},
    {"quib_social", Runs::Task, nullptr},
    {"quib_seed_toggle", Runs::Task, nullptr},
    {"quib_comment", Runs::Task, nullptr},
    {"update_pending", Runs::AtOnce, nullptr},
    {"update_dismiss", Runs::AtOnce, nullptr},
    {"update_look", Runs::Task, nullptr},
    {"update_install", Runs::Task, nullptr},
    {"about_open", Runs::AtOnce, nullptr},
    {"about_close", Runs::AtOnce, nullptr},
    {"take_deep_link", Runs::AtOnce, command_take_deep_link},
});
// Adding or removing a row stops the build until this count is changed with it.
static_assert(kCommands.size() == 44);

// Finds rows with a null body too, so the caller must check the body before calling it. The
// pointer stays valid for the whole run, since the table is static.
const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

void answer(platform::Invocation& invocation, CommandResult result) {
    if (result) invocation.responder.resolve(std::move(*result));
    else invocation.responder.reject(std::move(result.error()));
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

// True means the call was taken on, not that it succeeded: a body's error still counts as served
// and reaches the page through the responder. On false nothing has been sent, which leaves the
// answer to the caller.
bool invoke_handler(platform::Invocation& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command || !command->body) return false;
    auto launcher = invocation.app->state<Launcher>();
    if (!launcher) return false;   // cannot happen after setup; refuse rather than crash

    if (command->runs == Runs::AtOnce) {
        answer(invocation, command->body(invocation, *launcher));
        return true;
    }
    // Nothing waits for a task and nothing cancels it; it answers through its own responder.
    invocation.app->runtime().spawn(
        [body = command->body, call = std::make_shared<platform::Invocation>(invocation), launcher] {
            // The task can outlive the handler's call, so it works on its own copy of the
            // invocation. The shared pointer also lets this non-mutable lambda pass that copy to
            // the body as a non-const reference.
            answer(*call, body(*call, *launcher));
        });
    return true;
}

}  // namespace quib::lib
