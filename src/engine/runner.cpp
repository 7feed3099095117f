#include "engine/runner.hpp"

#include <chrono>

#include "engine/engine_command.hpp"
#include "engine/engine_config.hpp"
#include "engine/key_mask.hpp"
#include "engine/engine_settings.hpp"
#include "support/memory_release.hpp"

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

// The engine's whole process group goes: nothing of a stopped run outlives it.
EngineError kill_at_limit(support::ChildProcess& child, std::uint64_t limit) {
    child.kill();
    child.stdin_pipe().reset();
    (void)child.wait();
    return trouble::took_too_long(limit);
}

// An engine whose output went past the cap is ended at once, with its group, like one past its limit;
// the run then reads as cut off, so the exit it gives here is never looked at.
bool end_past_cap(support::ChildProcess& child) {
    child.kill();
    child.stdin_pipe().reset();
    (void)child.wait();
    return false;
}

std::expected<bool, EngineError> wait_until(support::ChildProcess& child, Clock::time_point deadline,
                                            std::uint64_t limit, const CapReached* cap = nullptr) {
    for (;;) {
        // Asked before the clock is read, so a child that ended during the last sleep has ended.
        auto state = child.try_wait();
        if (!state) {
            child.kill();   // the run is given up: its processes go with it
            return std::unexpected(trouble::could_not_wait(state.error()));
        }
        if (*state) return (*state)->success();
        if (cap && cap->raised()) return end_past_cap(child);
        if (Clock::now() >= deadline) return std::unexpected(kill_at_limit(child, limit));
        // The pause ends early when the child ends or an output reaches its cap, so neither a quick
        // answer nor a runaway one waits for the poll.
        child.pause_unless_ended(kPollInterval, cap ? cap->fd() : -1);
    }
}

// What a reader sent: its whole stream when the stream ended within `grace`, else what it had read
// when it was stopped (a process the engine left behind still holds the pipe). Either way the reader
// has ended and closed its pipe when this returns.
template <class T>
T collect(ReaderThread& reader, OneShotReceiver<T>& receiver, Clock::duration grace) {
    auto value = receiver.receive_for(grace);
    if (!value) {
        reader.stop();
        reader.join();
        value = receiver.receive_for(Clock::duration::zero());
    }
    reader.join();
    return std::move(value).value_or(T{});
}

// A finished run read by `outcome`; the run's texts are let go before the memory they held is given
// back to the system.
template <class Outcome>
auto read_and_let_go(EngineOutput run, Outcome outcome) {
    std::size_t held = run.output.capacity();
    for (const auto& line : run.error_lines) held += line.capacity();
    auto result = outcome(run);
    run = EngineOutput{};
    support::give_back_memory_after(held);
    return result;
}

}  // namespace

std::expected<EngineOutput, EngineError> run_engine_output(const EngineConfig& config,
                                                           const std::vector<std::string>& arguments,
                                                           std::uint64_t limit, RunExtras extras) {
    support::ignore_sigpipe();
    support::return_large_blocks_when_freed();
    ensure_engine_settings(config);

    // Read before the engine starts, so that its first error line is already covered.
    const KeyMask key_mask = run_key_mask(config_dir(config), extras.input);
    auto command = engine_command(config, arguments);
    if (extras.input) command.stdin_mode = support::StdinMode::pipe;
    // Made before the child and the readers, so it outlives both.
    auto reached = CapReached::make();
    if (!reached) return std::unexpected(trouble::could_not_start(reached.error()));
    auto spawned = support::ChildProcess::spawn(command);
    if (!spawned) return std::unexpected(trouble::could_not_start(spawned.error()));
    support::ChildProcess child = std::move(*spawned);

    // The readers start before any input is written, so an engine that talks before it reads can
    // never stall the write. They are declared after the child: on every way out they are stopped and
    // joined first, then the child, if it still runs, is killed with its group and reaped.
    auto [output_sender, output_receiver] = one_shot_channel<std::string>();
    auto [lines_sender, lines_receiver] = one_shot_channel<ErrorStream>();
    auto output_reader = ReaderThread::start(
        [pipe = child.take_stdout(), sender = std::move(output_sender),
         cap = OutputCap{extras.output_cap, &*reached}](int stop_fd) mutable {
            read_all_output(std::move(pipe), stop_fd, std::move(sender), cap);
        });
    if (!output_reader) return std::unexpected(trouble::could_not_start(output_reader.error()));
    auto lines_reader = ReaderThread::start(
        [pipe = child.take_stderr(), sender = std::move(lines_sender), on_line = std::move(extras.on_error_line),
         key_mask](int stop_fd) mutable {
            read_output_lines(std::move(pipe), stop_fd, std::move(sender), std::move(on_line), std::move(key_mask));
        });
    if (!lines_reader) return std::unexpected(trouble::could_not_start(lines_reader.error()));

    const auto deadline = deadline_after(limit);
    std::expected<bool, EngineError> waited = false;
    bool waiting = true;
    if (extras.input) {
        auto written = support::write_all_until(child.stdin_pipe().get(), *extras.input, deadline);
        if (!written && written.error().timed_out) {
            waited = std::unexpected(kill_at_limit(child, limit));
            waiting = false;
        } else if (!written) {
            // The engine is killed with its group here and reaped by the ChildProcess; the settings
            // file is left as it is.
            child.stdin_pipe().reset();
            child.kill();
            return std::unexpected(trouble::could_not_hand_key(written.error().reason));
        }
        child.stdin_pipe().reset();   // the end of the input
    }
    if (waiting) waited = wait_until(child, deadline, limit, &*reached);

    ensure_engine_settings(config);
    if (!waited) return std::unexpected(std::move(waited.error()));

    // The engine has ended; what it left behind is not ended with it (it may be an app it started).
    EngineOutput run;
    run.exit_success = *waited;
    run.output = collect(*output_reader, output_receiver, kOutputGrace);
    auto errors = collect(*lines_reader, lines_receiver, kOutputGrace);
    run.error_lines = std::move(errors.lines);
    run.earlier_words = std::move(errors.earlier_words);
    // Also when the cap was reached after the engine had ended (by a process it left writing on).
    run.cut_off = reached->raised();
    run.key_mask = key_mask;
    return run;
}

std::expected<nlohmann::json, EngineError> run_engine(const EngineConfig& config,
                                                      const std::vector<std::string>& arguments,
                                                      std::uint64_t limit) {
    std::vector<std::string> with_json = arguments;
    with_json.emplace_back("--json");
    auto run = run_engine_output(config, with_json, limit);
    if (!run) return std::unexpected(std::move(run.error()));
    return read_and_let_go(std::move(*run), json_outcome);
}

std::expected<nlohmann::json, EngineError> run_verb(const EngineConfig& config, const EngineVerb& verb) {
    return run_engine(config, verb.arguments, verb.limit.value_or(0));
}

std::expected<std::string, EngineError> run_engine_text(const EngineConfig& config,
                                                        const std::vector<std::string>& arguments,
                                                        std::uint64_t limit) {
    auto run = run_engine_output(config, arguments, limit);
    if (!run) return std::unexpected(std::move(run.error()));
    return read_and_let_go(std::move(*run), text_outcome);
}

}  // namespace quib::engine
