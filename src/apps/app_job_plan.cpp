#include "apps/app_job_plan.hpp"

#include <algorithm>

#include "trouble/engine_error.hpp"

namespace quib::apps {
namespace {

using Plan = std::expected<AppJobPlan, nlohmann::ordered_json>;

Plan sentence(std::string text) { return std::unexpected(nlohmann::ordered_json(std::move(text))); }

Plan with_id(JobKind kind, engine::VerbOrError verb, std::string id) {
    if (!verb) return std::unexpected(nlohmann::ordered_json(trouble::engine_error_json(std::move(verb.error()))));
    return AppJobPlan{kind, std::move(*verb), std::move(id)};
}

}  // namespace

Plan plan_app_job(std::string_view command, const lib::Args& args, const engine::EngineConfig& config) {
    if (command == "quib_list") return AppJobPlan{JobKind::Query, engine::list_verb(), {}};
    if (command == "quib_status") return AppJobPlan{JobKind::Query, engine::status_verb(), {}};
    if (command == "quib_check") return AppJobPlan{JobKind::Query, engine::check_verb(), {}};
    if (command == "quib_doctor") return AppJobPlan{JobKind::Query, engine::doctor_verb(), {}};

    constexpr std::string_view kWithId[] = {"quib_install", "quib_update", "quib_start", "quib_stop", "quib_remove"};
    if (std::ranges::find(kWithId, command) == std::ranges::end(kWithId))
        return sentence("There is no app command named " + std::string(command) + ".");

    auto id = lib::arg_string(args, "id", command);
    if (!id) return sentence(std::move(id.error()));

    if (command == "quib_install") return with_id(JobKind::Install, engine::install_verb(*id), *id);
    if (command == "quib_update") return with_id(JobKind::Install, engine::update_verb(*id), *id);
    if (command == "quib_stop") return with_id(JobKind::Change, engine::stop_verb(*id), *id);
    if (command == "quib_start") {
        auto port = lib::arg_opt_port(args, "port", command);
        if (!port) return sentence(std::move(port.error()));
        auto load = lib::arg_opt_bool(args, "load", command);
        if (!load) return sentence(std::move(load.error()));
        return with_id(JobKind::Change, engine::start_verb(config, *id, *port, load->value_or(false)), *id);
    }
    // quib_remove
    auto purge = lib::arg_bool(args, "purge", command);
    if (!purge) return sentence(std::move(purge.error()));
    return with_id(JobKind::Remove, engine::remove_verb(*id, *purge), *id);
}

}  // namespace quib::apps
