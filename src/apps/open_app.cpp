#include "apps/open_app.hpp"

#include "apps/app_jobs.hpp"
#include "apps/app_window.hpp"
#include "apps/blocking_job.hpp"
#include "apps/link_allow_list.hpp"
#include "apps/running_apps.hpp"
#include "engine/verbs.hpp"
#include "lib/args.hpp"
#include "lib/launcher.hpp"
#include "lib/main_window.hpp"
#include "platform/app.hpp"

namespace quib::apps {
namespace {

using trouble::EngineError;

std::string not_running(std::string_view app_id) {
    return std::string(app_id) + " is not running, so there is nothing to open yet. Press Start first.";
}

// The same status run as quib_status, on the blocking pool.
std::expected<nlohmann::json, EngineError> status_job(platform::App& app, engine::EngineConfig config) {
    return on_blocking_pool<nlohmann::json>(
        app.runtime(), [config = std::move(config)] { return json_job(config, engine::status_verb()); });
}

}  // namespace

nlohmann::ordered_json opened_app_json(std::string_view id, std::string_view url, std::string_view where) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["id"] = id;
    answer["url"] = url;
    answer["where"] = where;
    return answer;
}

std::expected<nlohmann::ordered_json, EngineError> open_running_app(platform::App& app, const std::string& app_id,
                                                                    const std::optional<std::string>& name) {
    // The id is judged before anything else, like every id the engine could be asked about.
    if (auto checked = engine::check_app_id(app_id); !checked) return std::unexpected(EngineError(checked.error()));
    auto launcher = app.state<lib::Launcher>();
    if (!launcher) return std::unexpected(EngineError("The launcher lost track of that job: it is closing."));

    // Read before the engine is asked: a change made while it runs applies to the next open.
    const bool in_browser = launcher->settings.copy().openInBrowser;

    auto answer = status_job(app, engine::clone_engine_config(launcher->engine));
    if (!answer) return std::unexpected(std::move(answer.error()));

    const auto url = running_app_url(read_running_apps(*answer), app_id);
    if (!url) return std::unexpected(EngineError(not_running(app_id)));

    if (in_browser) {
        // The browser gets only what the allow-list lets through, as for any link the launcher opens.
        if (auto opened = open_external_link(app, *url); !opened) return std::unexpected(EngineError(opened.error()));
        return opened_app_json(app_id, *url, "browser");
    }
    if (auto shown = open_app_window(app, app_id, name.value_or(app_id), *url); !shown) {
        return std::unexpected(std::move(shown.error()));
    }
    return opened_app_json(app_id, *url, "window");
}

lib::CommandResult command_open_app(platform::Invocation& call, lib::Launcher&) {
    auto id = lib::arg_string(call.args, "id", "open_app");
    if (!id) return std::unexpected(nlohmann::ordered_json(id.error()));
    auto name = lib::arg_opt_string(call.args, "name", "open_app");
    if (!name) return std::unexpected(nlohmann::ordered_json(name.error()));
    auto opened = open_running_app(*call.app, *id, *name);
    if (!opened) return std::unexpected(nlohmann::ordered_json(trouble::engine_error_json(std::move(opened.error()))));
    return std::move(*opened);
}

lib::CommandResult command_show_window(platform::Invocation& call, lib::Launcher&) {
    lib::show_main_window(*call.app);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quib::apps
