#include "core/small_commands.hpp"

#include "engine/key_mask.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "config/app_context.hpp"
#include "core/app_log.hpp"
#include "core/args.hpp"
#include "core/launcher.hpp"
#include "core/launcher_log.hpp"
#include "platform/app.hpp"
#include "platform/json_text.hpp"
#include "platform/opener.hpp"
#include "support/app_id.hpp"
#include "support/memory_release.hpp"
#include "support/quoted_text.hpp"
#include "support/turns.hpp"

namespace quib::core {
namespace {

constexpr std::uint64_t kDefaultLogLines = 40;

// Log reads under way at once, each from the read to the answer's hand-over to the page. A whole tail
// is 4 MiB of text, and handing one to WebKit takes the GTK thread some 50 ms; answers that come one
// right after another would keep it busy ahead of the page's other calls (WebKit's messages wait
// while the GTK thread has work of its own), and twenty at once would hold it for seconds and keep
// twenty tails in memory. One at a time, the GTK thread is free while the next is read.
constexpr std::size_t kLogsAtOnce = 1;

support::Turns& log_turns() {
    static auto* turns = new support::Turns(kLogsAtOnce);   // never destroyed: reads may end as the process ends
    return *turns;
}

nlohmann::ordered_json sentence(std::string text) { return nlohmann::ordered_json(std::move(text)); }

}  // namespace

std::vector<std::string> app_window_ids(const std::vector<std::string>& labels) {
    constexpr std::string_view kPrefix = "app:";
    std::vector<std::string> ids;
    for (const auto& label : labels) {
        if (label.size() > kPrefix.size() && label.starts_with(kPrefix)) ids.push_back(label.substr(kPrefix.size()));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::optional<std::string> read_device_base(const std::filesystem::path& settings_folder) {
    return engine::read_device_member(settings_folder, "base");
}

nlohmann::ordered_json device_record_json(const std::optional<std::string>& base) {
    nlohmann::ordered_json record;
    record["base"] = base ? nlohmann::ordered_json(*base) : nlohmann::ordered_json(nullptr);
    record["configured"] = base.has_value();
    return record;
}

CommandResult command_launcher_info(platform::Invocation&, Launcher& launcher) {
    const auto& engine = launcher.engine;
    const std::string site(config::site_origin());
    nlohmann::ordered_json facts;
    facts["version"] = config::app_identity().version;
    facts["quib"] = engine.quib;
    facts["quibFrom"] = engine.quib_from ? nlohmann::ordered_json(*engine.quib_from) : nlohmann::ordered_json(nullptr);
    facts["pythonPath"] = engine.python_path.string();
    facts["python"] = engine.python;
    facts["target"] = engine.target;
    facts["runtimeFiles"] = engine.runtime_files;
    facts["runtimeBytes"] = engine.runtime_bytes;
    facts["appsDir"] = engine::apps_dir(engine).string();
    facts["configDir"] = engine::config_dir(engine).string();
    facts["catalog"] = site + "/manifests/";
    facts["site"] = site;
    return facts;
}

void command_quib_log(Task task) {
    auto id = arg_string(task.args(), "id", task.command());
    if (!id) return task.answer(std::unexpected(sentence(id.error())));
    auto lines = arg_opt_count(task.args(), "lines", task.command());
    if (!lines) return task.answer(std::unexpected(sentence(lines.error())));
    if (!support::is_log_folder_app_id(*id)) {
        return task.answer(std::unexpected(sentence(support::quote_safely(*id) + " is not an app id.")));
    }

    const auto apps = engine::apps_dir(task.launcher().engine);
    // The empty id names the apps folder itself, whose own quib.log this reads.
    const auto path = apps / support::quote_safely(*id) / "quib.log";
    const auto count = lines->value_or(kDefaultLogLines);
    // Even read from its end, a log must be judged as UTF-8 up to the bound, and a large `lines` keeps
    // that much: the disk's work goes to the blocking pool.
    log_turns().enter([task, apps, app_id = *id, count, path](support::Turns::Turn turn) mutable {
        task.then_blocking(
            [apps, app_id = std::move(app_id), count]() -> std::optional<platform::Json> {
                auto tail = read_app_log(apps, app_id, count);
                if (!tail) return std::nullopt;
                // Written as the page's JSON here, off the GTK thread, which then only hands it over.
                return platform::prepared_json(platform::json_text(platform::Json(std::move(*tail))));
            },
            [path, turn = std::move(turn)](Task read_task, platform::JobResult<std::optional<platform::Json>> read) mutable {
                std::size_t held = 0;
                if (!read || !*read) {
                    read_task.answer(std::unexpected(
                        sentence("There is no log at " + path.string() + " yet. The app has not been started on this computer.")));
                } else {
                    held = platform::prepared_text(**read).value_or("").size();
                    read_task.answer(std::move(**read));
                }
                // The answer is handed to the page on the GTK thread, in the order given; the turn goes
                // on after it there, and the next read starts once the memory this one held has been
                // given back (on the pool: a whole tail and its copies come to tens of megabytes).
                platform::App& app = read_task.app();
                app.on_main([&app, held, turn = std::move(turn)]() mutable {
                    app.runtime().post_blocking([held, turn = std::move(turn)] { support::give_back_memory_after(held * 4); });
                });
            });
    });
}

void command_open_log(Task task) {
    const auto path = launcher_log_file(engine::config_dir(task.launcher().engine));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return task.answer(
            std::unexpected(sentence("The launcher has not had to write anything down yet, so there is no log.")));
    }
    // Answered once the desktop has said whether the file manager (or the program for folders)
    // showed it: the page says the log is showing only when it is.
    platform::reveal_in_file_manager(path, [task, path](platform::Opened shown) {
        if (!shown) {
            return task.answer(
                std::unexpected(sentence("The log is at " + path.string() + " and would not open: " + shown.error() + ".")));
        }
        task.answer(path.string());
    });
}

CommandResult command_device_current(platform::Invocation&, Launcher& launcher) {
    return device_record_json(read_device_base(engine::config_dir(launcher.engine)));
}

CommandResult command_open_app_windows(platform::Invocation& call, Launcher&) {
    return app_window_ids(call.app->window_labels());
}

CommandResult command_settings_read(platform::Invocation&, Launcher& launcher) {
    return settings_read(launcher.settings);
}

void command_settings_write(Task task) {
    Launcher& launcher = task.launcher();
    settings_write(
        launcher.settings, engine::config_dir(launcher.engine), task.args(),
        [task](SettingsAnswer answer) {
            if (!answer) return task.answer(std::unexpected(sentence(std::move(answer.error()))));
            task.answer(std::move(*answer));
        },
        blocking_pool(task.app()));
}


}  // namespace quib::core
