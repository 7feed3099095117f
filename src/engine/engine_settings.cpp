#include "engine/engine_settings.hpp"

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8_lossy.hpp"

namespace quib::engine {
namespace {

// The members of the engine's settings as far as they can be read: a missing file, text that is not
// UTF-8 or not one JSON object (nested too deeply included) count as none. Nothing when the file is
// there but cannot be read whole (too large, unreadable): it is the engine's, and writing it anew
// would lose what it holds.
std::optional<nlohmann::json> readable_settings(const std::filesystem::path& path) {
    auto text = support::read_whole_file(path);
    if (!text) {
        if (text.error() == support::ReadFault::missing) return nlohmann::json::object();
        return std::nullopt;
    }
    if (!support::is_valid_utf8(*text)) return nlohmann::json::object();
    const auto parsed = support::parse_strict_json(*text);
    if (!parsed || !parsed->is_object()) return nlohmann::json::object();
    auto settings = support::plain_json(*parsed);
    if (!settings) return nlohmann::json::object();
    return std::move(*settings);
}

}  // namespace

std::string interpreter_text(const EngineConfig& config) { return support::utf8_lossy(config.python_path.native()); }

void ensure_engine_settings(const EngineConfig& config) {
    const std::string python = interpreter_text(config);
    const auto path = config_dir(config) / "settings.json";

    auto settings = readable_settings(path);
    if (!settings) return;
    if (const auto found = settings->find("python"); found != settings->end() && found->is_string() &&
                                                      found->get_ref<const std::string&>() == python) {
        return;
    }
    (*settings)["python"] = python;
    try {
        (void)support::write_file_atomically(path, support::pretty_json(*settings));
    } catch (...) {
        // Silent by design: the run goes on without it.
    }
}

}  // namespace quib::engine
