#include "core/small_commands.hpp"

#include "engine/key_mask.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "config/app_context.hpp"
#include "core/args.hpp"
#include "core/launcher.hpp"
#include "core/launcher_log.hpp"
#include "platform/app.hpp"
#include "platform/opener.hpp"
#include "support/app_id.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace quib::core {
namespace {

constexpr std::uint64_t kDefaultLogLines = 40;
// A log is read whole up to this size and from its end beyond it: the page asks for its last lines,
// and a runaway log must neither exhaust memory nor hide the lines it ends with. 4 MiB is some ten
// times what the log view shows (its last 100,000 characters), and bounds an answer whatever
// `lines` says.
constexpr std::size_t kLogReadLimit = std::size_t{4} << 20;

nlohmann::ordered_json sentence(std::string text) { return nlohmann::ordered_json(std::move(text)); }

// Judges a text as UTF-8 from its end towards its start, one piece at a time, keeping at most three
// bytes. A text split right before a byte that is not a continuation byte is valid exactly when both
// parts are (no character can span such a split, and a character cut short there stays invalid), so
// each piece is judged from its first such byte on; the continuation bytes it begins with wait for
// the piece before it. More than three of them in a row belong to no character.
class BackwardUtf8Check {
public:
    // `piece` comes right before everything taken so far. False once the text cannot be UTF-8.
    bool take(std::string_view piece) {
        std::string joined;
        joined.reserve(piece.size() + waiting_.size());
        joined.append(piece).append(waiting_);
        std::size_t first = 0;
        while (first < joined.size() && support::is_utf8_continuation_byte(joined[first])) ++first;
        if (first > 3) return false;
        if (!support::is_valid_utf8(std::string_view(joined).substr(first))) return false;
        waiting_ = joined.substr(0, first);
        return true;
    }
    // The whole text has been taken: it may not begin inside a character.
    bool finish() const { return waiting_.empty(); }

private:
    std::string waiting_;
};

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

std::optional<std::string> read_log_lines(const std::filesystem::path& path, std::uint64_t count,
                                          std::size_t max_bytes, std::size_t block_bytes) {
    return read_log_lines(support::open_for_reading(path), count, max_bytes, block_bytes);
}

std::optional<std::string> read_log_lines(std::expected<support::OpenedFile, support::ReadFault> file, std::uint64_t count,
                                          std::size_t max_bytes, std::size_t block_bytes) {
    if (block_bytes == 0) block_bytes = 1;
    if (!file) return std::nullopt;
    const int fd = file->fd.get();
    // What the file gains from now on is past the end read to.
    const std::uint64_t end = file->size;
    std::string block;

    // Past the bound the text starts with the first line that starts in the last `max_bytes` bytes:
    // the line before is only the end of a longer one (it may even start inside a character).
    std::uint64_t start = 0;
    if (end > max_bytes) {
        start = end;
        for (std::uint64_t at = end - max_bytes; at < end;) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, end - at));
            if (!support::read_at(fd, at, length, block)) return std::nullopt;
            if (const auto line_end = block.find('\n'); line_end != std::string::npos) {
                start = at + line_end + 1;
                break;
            }
            at += length;
        }
    }

    // From the end backwards: the pieces that hold the last `count` lines are kept; every byte of the
    // text is judged as UTF-8, since a bad byte anywhere in it means there is no log to show.
    BackwardUtf8Check utf8;
    std::vector<std::string> kept;   // last piece first
    std::uint64_t line_ends_to_pass = count;
    bool keeping = count > 0;
    for (std::uint64_t at = end; at > start;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, at - start));
        at -= length;
        if (!support::read_at(fd, at, length, block)) return std::nullopt;
        if (!utf8.take(block)) return std::nullopt;
        if (!keeping) continue;
        std::size_t from = 0;
        for (std::size_t i = length; i-- > 0;) {
            // A "\n" that is the last byte ends the last line and starts no other.
            if (block[i] != '\n' || at + i == end - 1) continue;
            if (--line_ends_to_pass == 0) {
                from = i + 1;
                keeping = false;
                break;
            }
        }
        kept.push_back(from == 0 ? std::move(block) : block.substr(from));
    }
    if (!utf8.finish()) return std::nullopt;

    std::string tail;
    for (auto piece = kept.rbegin(); piece != kept.rend(); ++piece) tail += *piece;
    return last_lines(tail, count);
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
    auto id = arg_string(task.args(), "id", "quib_log");
    if (!id) return task.answer(std::unexpected(sentence(id.error())));
    auto lines = arg_opt_count(task.args(), "lines", "quib_log");
    if (!lines) return task.answer(std::unexpected(sentence(lines.error())));
    if (!support::is_log_folder_app_id(*id)) return task.answer(std::unexpected(sentence(*id + " is not an app id.")));

    const auto apps = engine::apps_dir(task.launcher().engine);
    const auto path = apps / *id / "quib.log";
    const auto count = lines->value_or(kDefaultLogLines);
    // Even read from its end, a log must be judged as UTF-8 up to the bound, and a large `lines` keeps
    // that much: the disk's work goes to the blocking pool. A log is read only where the app's folder
    // is, inside the apps folder, and never through a link in its place: a link could lead it to the
    // device's key.
    task.answer_after([apps, app = *id, count] {
                          return read_log_lines(support::open_inside(apps, app, "quib.log"), count, kLogReadLimit);
                      },
                      [path](platform::JobResult<std::optional<std::string>> read) -> CommandResult {
                          if (!read || !*read) {
                              return std::unexpected(sentence("There is no log at " + path.string() +
                                                              " yet. The app has not been started on this computer."));
                          }
                          return std::move(**read);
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
