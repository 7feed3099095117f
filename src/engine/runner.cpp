#include "engine/runner.hpp"

#include <chrono>

#include "engine/engine_command.hpp"
#include "engine/engine_settings.hpp"

namespace quib::engine {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(40);
constexpr auto kOutputGrace = std::chrono::seconds(5);

// A limit too far away for the clock never comes.
Clock::time_point deadline_after(std::uint64_t limit) {
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (limit >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(limit));
}

EngineError kill_at_limit(support::ChildProcess& child, std::uint64_t limit) {
    child.kill();
    child.stdin_pipe().reset();
    (void)child.wait();
    return trouble::took_too_long(limit);
}

std::expected<bool, EngineError> wait_until(support::ChildProcess& child, Clock::time_point deadline,
                                            std::uint64_t limit) {
    for (;;) {
        // Asked before the clock is read, so a child that ended during the last sleep has ended.
        auto state = child.try_wait();
        if (!state) return std::unexpected(trouble::could_not_wait(state.error()));
        if (*state) return (*state)->success();
        if (Clock::now() >= deadline) return std::unexpected(kill_at_limit(child, limit));
        // The pause ends early when the child ends, so a quick answer is not held back by the poll.
        child.pause_unless_ended(kPollInterval);
    }
}

}  // namespace

std::expected<bool, EngineError> wait_with_deadline(support::ChildProcess& child, std::uint64_t limit) {
    return wait_until(child, deadline_after(limit), limit);
}

std::expected<EngineOutput, EngineError> run_engine_output(const EngineConfig& config,
                                                           const std::vector<std::string>& arguments,
                                                           std::uint64_t limit, RunExtras extras) {
    support::ignore_sigpipe();
    ensure_engine_settings(config);

    auto command = engine_command(config, arguments);
    if (extras.input) command.stdin_mode = support::StdinMode::pipe;
    auto spawned = support::ChildProcess::spawn(command);
    if (!spawned) return std::unexpected(trouble::could_not_start(spawned.error()));
    support::ChildProcess child = std::move(*spawned);

    // The readers start before any input is written, so an engine that talks before it reads can
    // never stall the write.
    auto [output_sender, output_receiver] = one_shot_channel<std::string>();
    auto [lines_sender, lines_receiver] = one_shot_channel<std::vector<std::string>>();
    auto started = start_detached([pipe = child.take_stdout(), sender = std::move(output_sender)]() mutable {
        read_all_output(std::move(pipe), std::move(sender));
    });
    if (started) {
        started = start_detached([pipe = child.take_stderr(), sender = std::move(lines_sender),
                                  on_line = std::move(extras.on_error_line),
                                  secret = extras.input.value_or(std::string())]() mutable {
            read_output_lines(std::move(pipe), std::move(sender), std::move(on_line), std::move(secret));
        });
    }
    if (!started) {
        // The ChildProcess kills and reaps the engine on the way out; a reader that did start sees its
        // pipe end with it.
        return std::unexpected(trouble::could_not_start(started.error()));
    }

    const auto deadline = deadline_after(limit);
    std::expected<bool, EngineError> waited = false;
    bool waiting = true;
    if (extras.input) {
        auto written = support::write_all_until(child.stdin_pipe().get(), *extras.input, deadline);
        if (!written && written.error().timed_out) {
            waited = std::unexpected(kill_at_limit(child, limit));
            waiting = false;
        } else if (!written) {
            // The engine is killed and reaped by the ChildProcess; the settings file is left as it is.
            child.stdin_pipe().reset();
            child.kill();
            return std::unexpected(trouble::could_not_hand_key(written.error().reason));
        }
        child.stdin_pipe().reset();   // the end of the input
    }
    if (waiting) waited = wait_until(child, deadline, limit);

    ensure_engine_settings(config);
    if (!waited) return std::unexpected(std::move(waited.error()));

    EngineOutput run;
    run.exit_success = *waited;
    run.output = output_receiver.receive_for(kOutputGrace).value_or(std::string());
    run.error_lines = lines_receiver.receive_for(kOutputGrace).value_or(std::vector<std::string>());
    return run;
}

std::expected<nlohmann::json, EngineError> run_engine(const EngineConfig& config,
                                                      const std::vector<std::string>& arguments,
                                                      std::uint64_t limit) {
    std::vector<std::string> with_json = arguments;
    with_json.emplace_back("--json");
    auto run = run_engine_output(config, with_json, limit);
    if (!run) return std::unexpected(std::move(run.error()));
    return json_outcome(std::move(*run));
}

std::expected<std::string, EngineError> run_engine_text(const EngineConfig& config,
                                                        const std::vector<std::string>& arguments) {
    auto run = run_engine_output(config, arguments, kTextRunLimit);
    if (!run) return std::unexpected(std::move(run.error()));
    return text_outcome(std::move(*run));
}

}  // namespace quib::engine
