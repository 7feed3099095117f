#pragma once
// What a command body is. A command either answers at once, on the thread that delivers page calls,
// runs as a task on the shared async runtime, or is queued at once and answered later. A task never waits: it reads its arguments, hands
// its blocking work (an engine run, a network request) to the runtime's blocking pool, and answers
// when that work has ended, from a worker thread or from the main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

#include "core/args.hpp"
#include "core/engine_jobs.hpp"
#include "platform/app.hpp"

namespace quib::core {

struct Launcher;

// A command's answer, or its error value (a sentence as a JSON string, or an EngineError object).
using CommandResult = std::expected<platform::Json, platform::Json>;

// The body of a command answered at once.
using AtOnceBody = CommandResult (*)(platform::Invocation&, Launcher&);

// One command call running as a task. Copies share the call; the first answer is the one the page
// gets. A task whose every copy is gone unanswered releases the page's call.
class Task {
public:
    Task(platform::Invocation call, std::shared_ptr<Launcher> launcher)
        : state_(std::make_shared<State>(State{std::move(call), std::move(launcher)})) {}

    const Args& args() const { return state_->call.args; }
    platform::App& app() const { return *state_->call.app; }
    Launcher& launcher() const { return *state_->launcher; }
    const std::string& command() const { return state_->call.command; }

    void answer(CommandResult result) const {
        if (result) state_->call.responder.resolve(std::move(*result));
        else state_->call.responder.reject(std::move(result.error()));
    }

    // Hands `job` to the blocking pool; once it has ended, `finish` turns its result
    // (`platform::JobResult<T>`) into the answer, on a worker thread.
    template <class Job, class Finish>
    void answer_after(Job job, Finish finish) const {
        app().runtime().blocking_then(std::move(job), [task = *this, finish = std::move(finish)](auto result) mutable {
            task.answer(finish(std::move(result)));
        });
    }

    // The same for a job that is one engine run of at most `limit` seconds: it waits its turn among
    // runs before it takes a thread of the pool.
    template <class Job, class Finish>
    void answer_after_run(std::uint64_t limit, Job job, Finish finish) const {
        engine_job_then(app().runtime(), limit, std::move(job),
                        [task = *this, finish = std::move(finish)](auto result) mutable {
                            task.answer(finish(std::move(result)));
                        });
    }

    // Hands `job` to the blocking pool; once it has ended, `next` gets this task and the job's result
    // on a worker thread and answers when it will (possibly after further work).
    template <class Job, class Next>
    void then_blocking(Job job, Next next) const {
        app().runtime().blocking_then(std::move(job), [task = *this, next = std::move(next)](auto result) mutable {
            next(task, std::move(result));
        });
    }

private:
    struct State {
        platform::Invocation call;
        std::shared_ptr<Launcher> launcher;
    };
    std::shared_ptr<State> state_;
};

// The body of a command that runs as a task.
using TaskBody = void (*)(Task);

// The body of a command that is begun at once, on the thread that delivers page calls, so that the
// work it queues keeps the order of the calls, and answers later through its task. It only queues:
// it never waits for the disk or for a lock that a worker may hold across slow work.
using QueuedBody = void (*)(Task);

}  // namespace quib::core
