#include "apps/open_app.hpp"

#include "apps/app_window.hpp"
#include "apps/link_allow_list.hpp"
#include "apps/main_window.hpp"
#include "core/args.hpp"
#include "core/blocking_job.hpp"
#include "core/engine_jobs.hpp"
#include "core/launcher.hpp"
#include "core/running_apps.hpp"
#include "engine/runner.hpp"
#include "engine/verbs.hpp"
#include "platform/app.hpp"
#include "support/quoted_text.hpp"

namespace quib::apps {
namespace {

using trouble::EngineError;

std::string not_running(std::string_view app_id) {
    return support::quote_safely(app_id) + " is not running, so there is nothing to open yet. Press Start first.";
}

// The second half, on the GTK thread: the browser or the app's window.
void open_at(platform::App& app, const std::string& app_id, const std::string& title, const std::string& url,
             bool in_browser, std::move_only_function<void(core::OpenedApp)> done) {
    if (in_browser) {
        // The browser gets only what the allow-list lets through, as for any link the launcher
        // opens; the answer waits for the desktop to say whether it opened.
        return open_external_link_then(url, [app_id, url, done = std::move(done)](auto opened) mutable {
            if (!opened) return done(std::unexpected(EngineError(opened.error())));
            done(opened_app_json(app_id, url, "browser"));
        });
    }
    if (auto shown = open_app_window(app, app_id, title, url); !shown) return done(std::unexpected(std::move(shown.error())));
    done(opened_app_json(app_id, url, "window"));
}

}  // namespace

nlohmann::ordered_json opened_app_json(std::string_view id, std::string_view url, std::string_view where) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["id"] = id;
    answer["url"] = url;
    answer["where"] = where;
    return answer;
}

void open_running_app(platform::App& app, std::string app_id, std::optional<std::string> name,
                      std::move_only_function<void(core::OpenedApp)> done) {
    // The id is judged before anything else, like every id the engine could be asked about.
    if (auto checked = engine::check_app_id(app_id); !checked) return done(std::unexpected(EngineError(checked.error())));
    auto launcher = app.state<core::Launcher>();
    if (!launcher) return done(std::unexpected(EngineError("The launcher lost track of that job: it is closing.")));

    // Read before the engine is asked: a change made while it runs applies to the next open.
    const bool in_browser = launcher->settings.copy().openInBrowser;
    std::string title = name.value_or(app_id);

    // The same status run as quib_status, on the blocking pool; the rest happens once it has ended.
    core::engine_job_then(
        app.runtime(), engine::status_verb().limit.value_or(0),
        [config = engine::clone_engine_config(launcher->engine)] { return engine::run_verb(config, engine::status_verb()); },
        [&app, app_id = std::move(app_id), title = std::move(title), in_browser,
         done = std::move(done)](auto result) mutable {
            auto answer = core::found_or_lost(std::move(result));
            if (!answer) return done(std::unexpected(std::move(answer.error())));
            auto url = core::running_app_url(core::read_running_apps(*answer), app_id);
            if (!url) return done(std::unexpected(EngineError(not_running(app_id))));
            app.on_main([&app, app_id = std::move(app_id), title = std::move(title), url = std::move(*url), in_browser,
                         done = std::move(done)]() mutable { open_at(app, app_id, title, url, in_browser, std::move(done)); });
        });
}

void command_open_app(core::Task task) {
    auto id = core::arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(platform::Json(id.error())));
    auto name = core::arg_opt_string(task.args(), "name", task.command());
    if (!name) return task.answer(std::unexpected(platform::Json(name.error())));
    open_running_app(task.app(), std::move(*id), std::move(*name), [task](core::OpenedApp opened) {
        if (!opened) return task.answer(std::unexpected(platform::Json(trouble::engine_error_json(std::move(opened.error())))));
        task.answer(std::move(*opened));
    });
}

core::CommandResult command_show_window(platform::Invocation& call, core::Launcher&) {
    show_main_window(*call.app);
    return platform::Json(nullptr);
}

}  // namespace quib::apps
