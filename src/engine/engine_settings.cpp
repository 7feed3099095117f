#include "engine/engine_settings.hpp"

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/text.hpp"
#include "support/utf8_lossy.hpp"

namespace quib::engine {

std::string interpreter_text(const EngineConfig& config) { return support::utf8_lossy(config.python_path.native()); }

void ensure_engine_settings(const EngineConfig& config) {
    const std::string python = interpreter_text(config);
    const auto path = config_dir(config) / "settings.json";

    // The engine's file may be big for all we know; read it whole rather than take a size cap for
    // "unreadable" and throw the engine's other members away.
    std::string text = support::read_small_file(path, std::size_t{256} << 20).value_or(std::string());
    if (!support::is_valid_utf8(text)) text.clear();
    nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
    if (!settings.is_object()) settings = nlohmann::json::object();

    if (const auto found = settings.find("python"); found != settings.end() && found->is_string() &&
                                                     found->get_ref<const std::string&>() == python) {
        return;
    }
    settings["python"] = python;
    try {
        (void)support::write_file_atomically(path, support::pretty_json(settings));
    } catch (...) {
        // Silent by design: the run goes on without it.
    }
}

}  // namespace quib::engine
