#include "engine/engine_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "engine/settings_text.hpp"
#include "support/files.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace quib::engine {
namespace {

// One line at the end of quib.log beside the settings file, in one write so that it never mixes
// with a line the engine writes at the same time.
void append_log_line(const std::filesystem::path& folder, const std::string& sentence) {
    const auto path = folder / "quib.log";
    support::UniqueFd log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!log) return;
    const std::string line = sentence + "\n";
    (void)!::write(log.get(), line.data(), line.size());
}

// Says `sentence` about the settings text `text` once: the check runs before and after every engine
// run, and a file left as it was would otherwise add the same line each time.
void say_once(const std::filesystem::path& folder, const std::string& sentence, std::string_view text) {
    static std::mutex mutex;
    static std::optional<std::size_t> said;
    const std::size_t now = std::hash<std::string>{}(folder.string() + '\0' + sentence + '\0' + std::string(text));
    {
        std::scoped_lock lock(mutex);
        if (said == now) return;
        said = now;
    }
    append_log_line(folder, sentence);
}

}  // namespace

std::string interpreter_text(const EngineConfig& config) { return support::utf8_lossy(config.python_path.native()); }

void ensure_engine_settings(const EngineConfig& config) {
    try {
        const std::string python = interpreter_text(config);
        const auto folder = config_dir(config);
        const auto path = folder / "settings.json";

        // A file that is there but cannot be read whole (too large, unreadable) is the engine's all
        // the same: writing it anew would lose what it holds.
        const auto text = support::read_whole_file(path);
        if (!text && text.error() != support::ReadFault::missing) return;

        const auto change = settings_change(text ? std::string_view(*text) : std::string_view{}, python);
        if (const auto* write = std::get_if<WriteSettings>(&change)) {
            (void)support::write_file_atomically(path, write->text);
        } else if (const auto* leave = std::get_if<LeaveSettings>(&change)) {
            say_once(folder, leave->sentence, text ? std::string_view(*text) : std::string_view{});
        }
    } catch (...) {
        // Silent by design: the run goes on without it.
    }
}

}  // namespace quib::engine
