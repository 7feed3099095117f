#include "apps/app_commands.hpp"

#include "apps/app_job_plan.hpp"
#include "apps/app_jobs.hpp"
#include "apps/command_outcome.hpp"
#include "core/early_reads.hpp"
#include "core/launcher.hpp"
#include "engine/runner.hpp"
#include "core/status_reads.hpp"

namespace quib::apps {
namespace {

// Runs the plan's engine job on the blocking pool and answers once it has ended; nothing runs when
// the plan was refused.
void run_app_job(const core::Task& task, PlanOrError plan) {
    if (!plan) return task.answer(std::unexpected(std::move(plan.error())));

    platform::App& app = task.app();
    auto config = engine::clone_engine_config(task.launcher().engine);   // the job's own; Launcher stays unborrowed
    auto verb = std::move(plan->verb);
    const std::uint64_t limit = verb.limit.value_or(0);
    switch (plan->kind) {
        case JobKind::Query:
            return task.answer_after_run(limit, [config = std::move(config), verb = std::move(verb)] { return engine::run_verb(config, verb); },
                                     [](auto result) { return answer_of(core::found_or_lost(std::move(result))); });
        case JobKind::Start:
            return task.answer_after([config = std::move(config), verb = std::move(verb)] { return engine::run_verb(config, verb); },
                                     [&app](auto result) {
                                         auto outcome = core::found_or_lost(std::move(result));
                                         // The port after the taken one may be where another app of
                                         // the user's runs; the offer passes over those.
                                         if (!outcome) outcome.error().skip_ports_in_use(core::ports_in_use(app));
                                         return after_change(app, std::move(outcome));
                                     });
        case JobKind::Change:
            return task.answer_after_run(limit, [config = std::move(config), verb = std::move(verb)] { return engine::run_verb(config, verb); },
                                     [&app](auto result) { return after_change(app, core::found_or_lost(std::move(result))); });
        case JobKind::Install:
            return task.answer_after_run(
                limit, [config = std::move(config), &app, verb = std::move(verb), id = std::move(plan->id)] {
                    return install_job(config, app, verb, id);
                },
                [&app](auto result) { return after_change(app, core::found_or_lost(std::move(result))); });
        case JobKind::Remove:
            return task.answer_after_run(limit, [config = std::move(config), verb = std::move(verb)] { return remove_job(config, verb); },
                                     [&app](auto result) { return after_change(app, core::found_or_lost(std::move(result))); });
    }
}

// The page's first list and status take the answers of the runs the launcher started with, while
// those still hold (see early_reads); the reader comes back otherwise.
std::optional<core::EngineReader> take_early_answer(const core::Task& task, core::EarlyRead which) {
    return core::take_early_read(task.app(), which, [task](core::EngineReadResult result) {
        task.answer(answer_of(core::found_or_lost(std::move(result))));
    });
}

}  // namespace

void command_quib_list(core::Task task) {
    auto plan = plan_quib_list(task.args(), task.command(), task.launcher().engine);
    if (plan && !take_early_answer(task, core::EarlyRead::list)) return;
    run_app_job(task, std::move(plan));
}
void command_quib_status(core::Task task) {
    auto plan = plan_quib_status(task.args(), task.command(), task.launcher().engine);
    if (!plan) return task.answer(std::unexpected(std::move(plan.error())));
    auto reader = take_early_answer(task, core::EarlyRead::status);
    if (!reader) return;
    // A status run started for this read (the page's reason is now), which the tray's reads may
    // share; see status_reads.
    core::read_status_now(task.app(), engine::clone_engine_config(task.launcher().engine), std::move(*reader));
}
void command_quib_check(core::Task task) { run_app_job(task, plan_quib_check(task.args(), task.command(), task.launcher().engine)); }
void command_quib_doctor(core::Task task) { run_app_job(task, plan_quib_doctor(task.args(), task.command(), task.launcher().engine)); }
void command_quib_install(core::Task task) { run_app_job(task, plan_quib_install(task.args(), task.command(), task.launcher().engine)); }
void command_quib_update(core::Task task) { run_app_job(task, plan_quib_update(task.args(), task.command(), task.launcher().engine)); }
void command_quib_start(core::Task task) { run_app_job(task, plan_quib_start(task.args(), task.command(), task.launcher().engine)); }
void command_quib_stop(core::Task task) { run_app_job(task, plan_quib_stop(task.args(), task.command(), task.launcher().engine)); }
void command_quib_remove(core::Task task) { run_app_job(task, plan_quib_remove(task.args(), task.command(), task.launcher().engine)); }

}  // namespace quib::apps
