#pragma once
// Starts a task command's body as the dispatcher would and waits (in the test, never in the launcher)
// for the one answer it gives through its responder, read as the page reads it (an answer handed over
// as prepared JSON text comes back as the value it stands for).

#include <future>
#include <memory>
#include <string>

#include "core/command.hpp"
#include "platform/json_text.hpp"
#include "platform/responder.hpp"

namespace quib::test {

inline core::CommandResult run_task(core::TaskBody body, const std::string& command, core::Args args,
                                    platform::App& app, std::shared_ptr<core::Launcher> launcher) {
    auto answered = std::make_shared<std::promise<core::CommandResult>>();
    auto answer = answered->get_future();
    platform::Invocation invocation{command, std::move(args), "main", &app,
                                    platform::make_responder([answered](bool ok, platform::Json value) {
                                        if (ok) answered->set_value(platform::readable_json(value));
                                        else answered->set_value(std::unexpected(platform::readable_json(value)));
                                    })};
    body(core::Task(std::move(invocation), std::move(launcher)));
    return answer.get();
}

}  // namespace quib::test
