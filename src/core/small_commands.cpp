#include "core/small_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "config/app_context.hpp"
#include "core/args.hpp"
#include "core/launcher.hpp"
#include "platform/app.hpp"
#include "platform/opener.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"

namespace quib::core {
namespace {

constexpr std::uint64_t kDefaultLogLines = 40;
// A log is read whole up to this size and from its end beyond it: the page asks for its last lines,
// and a runaway log must neither exhaust memory nor hide the lines it ends with.
constexpr std::size_t kLogReadLimit = std::size_t{64} << 20;

nlohmann::ordered_json sentence(std::string text) { return nlohmann::ordered_json(std::move(text)); }

}  // namespace

std::string last_lines(std::string_view text, std::uint64_t count) {
    if (count == 0 || text.empty()) return {};
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (ended && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = ended ? end + 1 : text.size();
    }
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(count, lines.size()));
    std::string out;
    for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
        if (!out.empty() || i != lines.size() - keep) out += '\n';
        out += lines[i];
    }
    return out;
}

bool is_safe_log_id(std::string_view id) {
    return id.find_first_of("/:\\") == std::string_view::npos && id.find("..") == std::string_view::npos;
}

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

std::optional<std::string> read_log_text(const std::filesystem::path& path, std::size_t max_bytes) {
    auto tail = support::read_file_tail(path, max_bytes);
    if (!tail) return std::nullopt;
    std::string_view text = tail->text;
    if (tail->cut) {
        // The first line read is the end of a longer one (it may even start inside a character).
        const auto end = text.find('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (!support::is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> read_device_base(const std::filesystem::path& settings_folder) {
    auto text = support::read_small_file(settings_folder / "device.json");
    if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
    const auto value = support::parse_strict_json(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto* base = support::last_member(*value, "base");
    if (!base || !base->is_string()) return std::nullopt;
    return base->text;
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

CommandResult command_quib_log(platform::Invocation& call, Launcher& launcher) {
    auto id = arg_string(call.args, "id", "quib_log");
    if (!id) return std::unexpected(sentence(id.error()));
    auto lines = arg_opt_count(call.args, "lines", "quib_log");
    if (!lines) return std::unexpected(sentence(lines.error()));
    if (!is_safe_log_id(*id)) return std::unexpected(sentence(*id + " is not an app id."));

    const auto path = engine::apps_dir(launcher.engine) / *id / "quib.log";
    auto text = read_log_text(path, kLogReadLimit);
    if (!text) {
        return std::unexpected(sentence("There is no log at " + path.string() +
                                        " yet. The app has not been started on this computer."));
    }
    return last_lines(*text, lines->value_or(kDefaultLogLines));
}

CommandResult command_open_log(platform::Invocation&, Launcher& launcher) {
    const auto path = engine::config_dir(launcher.engine) / "launcher.log";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(sentence("The launcher has not had to write anything down yet, so there is no log."));
    }
    auto would_not_open = [path](const std::string& why) {
        return "The log is at " + path.string() + " and would not open: " + why + ".";
    };
    // The file manager answers long after the page must have its answer. When it then says the
    // log could not be shown, the page has moved on; the words go to the launcher's own error
    // stream so they are not lost.
    auto shown = platform::reveal_in_file_manager(path, [would_not_open](const std::string& why) {
        std::fprintf(stderr, "%s\n", would_not_open(why).c_str());
    });
    if (!shown) return std::unexpected(sentence(would_not_open(shown.error())));
    return path.string();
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

CommandResult command_settings_write(platform::Invocation& call, Launcher& launcher) {
    auto answer = settings_write(launcher.settings, engine::config_dir(launcher.engine), call.args);
    if (!answer) return std::unexpected(sentence(answer.error()));
    return *answer;
}


}  // namespace quib::core
