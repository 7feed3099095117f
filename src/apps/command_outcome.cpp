#include "apps/command_outcome.hpp"

#include "core/hooks.hpp"
#include "platform/app.hpp"

namespace quib::apps {
namespace {

void announce_change(platform::App& app) {
    try {
        app.emit("apps:changed", nullptr);
    } catch (...) {
        // The page reads the list again on its next refresh; the job itself has succeeded.
    }
    core::refresh_tray(app);
}

// The EngineError's object (keys in ascending order) as the error value.
core::CommandResult refusal(trouble::EngineError error) {
    return std::unexpected(nlohmann::ordered_json(trouble::engine_error_json(std::move(error))));
}

}  // namespace

core::CommandResult answer_of(core::Outcome<nlohmann::json> outcome) {
    if (!outcome) return refusal(std::move(outcome.error()));
    return nlohmann::ordered_json(std::move(*outcome));
}

core::CommandResult after_change(platform::App& app, core::Outcome<nlohmann::json> outcome) {
    if (!outcome) return refusal(std::move(outcome.error()));
    announce_change(app);
    return nlohmann::ordered_json(std::move(*outcome));
}

core::CommandResult after_change(platform::App& app, core::Outcome<std::string> outcome) {
    if (!outcome) return refusal(std::move(outcome.error()));
    announce_change(app);
    return nlohmann::ordered_json(std::move(*outcome));
}

}  // namespace quib::apps
