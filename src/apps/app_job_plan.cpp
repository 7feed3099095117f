/*
 * Turns a command's arguments into an AppJobPlan, or into the JSON value to answer in its place.
 * The four queries build a fixed verb and cannot fail. The other five read their arguments one at
 * a time, stop at the first that fails, and only then build the verb, whose own failure is handled
 * in one shared place. The kind set here decides which job run_app_job starts.
 */
#include "apps/app_job_plan.hpp"

#include "trouble/engine_error.hpp"

namespace quib::apps {
namespace {

// An argument failure is answered as a bare JSON string, whereas with_id answers a failed verb as
// an object.
PlanOrError sentence(std::string text) { return std::unexpected(nlohmann::ordered_json(std::move(text))); }

// The verb arrives already built, so its failure surfaces only after every argument has been read:
// a start with both a bad id and a bad port answers with the port's sentence.
PlanOrError with_id(JobKind kind, engine::VerbOrError verb, std::string id) {
    if (!verb) return std::unexpected(nlohmann::ordered_json(trouble::engine_error_json(std::move(verb.error()))));
    return AppJobPlan{kind, std::move(*verb), std::move(id)};
}

}  // namespace

PlanOrError plan_quib_list(const core::Args&, std::string_view, const engine::EngineConfig&) {
    return AppJobPlan{JobKind::Query, engine::list_verb(), {}};
}

PlanOrError plan_quib_status(const core::Args&, std::string_view, const engine::EngineConfig&) {
    return AppJobPlan{JobKind::Query, engine::status_verb(), {}};
}

PlanOrError plan_quib_check(const core::Args&, std::string_view, const engine::EngineConfig&) {
    return AppJobPlan{JobKind::Query, engine::check_verb(), {}};
}

PlanOrError plan_quib_doctor(const core::Args&, std::string_view, const engine::EngineConfig&) {
    return AppJobPlan{JobKind::Query, engine::doctor_verb(), {}};
}

PlanOrError plan_quib_install(const core::Args& args, std::string_view command, const engine::EngineConfig&) {
    auto id = core::arg_string(args, "id", command);
    if (!id) return sentence(std::move(id.error()));
    return with_id(JobKind::Install, engine::install_verb(*id), *id);
}

// Shares the Install kind, so an update runs through install_job and its steps carry this id.
PlanOrError plan_quib_update(const core::Args& args, std::string_view command, const engine::EngineConfig&) {
    auto id = core::arg_string(args, "id", command);
    if (!id) return sentence(std::move(id.error()));
    return with_id(JobKind::Install, engine::update_verb(*id), *id);
}

PlanOrError plan_quib_start(const core::Args& args, std::string_view command, const engine::EngineConfig& config) {
    auto id = core::arg_string(args, "id", command);
    if (!id) return sentence(std::move(id.error()));
    auto port = core::arg_opt_port(args, "port", command);
    if (!port) return sentence(std::move(port.error()));
    auto load = core::arg_opt_bool(args, "load", command);
    if (!load) return sentence(std::move(load.error()));
    // An absent load counts as false, while the port goes on as read, with no default filled in
    // here.
    return with_id(JobKind::Start, engine::start_verb(config, *id, *port, load->value_or(false)), *id);
}

PlanOrError plan_quib_stop(const core::Args& args, std::string_view command, const engine::EngineConfig&) {
    auto id = core::arg_string(args, "id", command);
    if (!id) return sentence(std::move(id.error()));
    return with_id(JobKind::Change, engine::stop_verb(*id), *id);
}

PlanOrError plan_quib_remove(const core::Args& args, std::string_view command, const engine::EngineConfig&) {
    auto id = core::arg_string(args, "id", command);
    if (!id) return sentence(std::move(id.error()));
    // Unlike load in a start, purge gets no default: a failed read ends the plan.
    auto purge = core::arg_bool(args, "purge", command);
    if (!purge) return sentence(std::move(purge.error()));
    return with_id(JobKind::Remove, engine::remove_verb(*id, *purge), *id);
}

}  // namespace quib::apps
