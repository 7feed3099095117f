#include "core/early_reads.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "core/early_answer.hpp"
#include "core/engine_jobs.hpp"
#include "engine/runner.hpp"
#include "engine/verbs.hpp"
#include "platform/app.hpp"

namespace quib::core {
namespace {

using Answer = EarlyAnswer<EngineReadResult, EngineReader>;

void answer_reader(Answer::Ready ready) {
    try {
        ready.reader(std::move(ready.result));
    } catch (...) {
        // A reader answers its own failures; nothing may escape into a worker.
    }
}

// The two answers, with the lock every decision takes; readers are answered outside it.
class EarlyReads : public std::enable_shared_from_this<EarlyReads> {
public:
    EarlyReads(platform::Runtime& runtime, std::chrono::milliseconds life, EarlyReadsClock clock)
        : runtime_(runtime), life_(life), clock_(std::move(clock)), list_(life), status_(life) {}

    void started() {
        std::scoped_lock lock(mutex_);
        list_.started();
        status_.started();
    }

    // The run of `which` has ended (on a worker).
    void arrived(EarlyRead which, EngineReadResult result) {
        std::optional<Answer::Ready> ready;
        {
            std::scoped_lock lock(mutex_);
            ready = answer(which).arrived(std::move(result), clock_());
        }
        if (ready) return answer_reader(std::move(*ready));
        // Kept for the page's first read: let go once it is too old to be taken, so a page that never
        // asks does not keep a large catalogue for the launcher's whole run.
        runtime_.after(life_ + std::chrono::milliseconds(1), [weak = weak_from_this(), which] {
            const auto self = weak.lock();
            if (!self) return;
            std::scoped_lock lock(self->mutex_);
            self->answer(which).expire(self->clock_());
        });
    }

    std::optional<EngineReader> take(EarlyRead which, EngineReader reader) {
        Answer::Claim claim = [&] {
            std::scoped_lock lock(mutex_);
            return answer(which).claim(std::move(reader), clock_());
        }();
        if (auto* yourself = std::get_if<Answer::ReadYourself>(&claim)) return std::move(yourself->reader);
        if (auto* ready = std::get_if<Answer::Ready>(&claim)) {
            // The reader writes the page's answer, which is no work for the caller's thread (the GTK
            // thread, for a page's command).
            runtime_.spawn([ready = std::move(*ready)]() mutable { answer_reader(std::move(ready)); });
        }
        return std::nullopt;
    }

    void forget() {
        std::scoped_lock lock(mutex_);
        list_.forget();
        status_.forget();
    }

private:
    Answer& answer(EarlyRead which) { return which == EarlyRead::list ? list_ : status_; }

    platform::Runtime& runtime_;
    const std::chrono::milliseconds life_;
    const EarlyReadsClock clock_;
    std::mutex mutex_;
    Answer list_;
    Answer status_;
};

}  // namespace

void start_early_reads(platform::App& app, const engine::EngineConfig& config, std::chrono::milliseconds life,
                       EarlyReadsClock clock) {
    auto reads = std::make_shared<EarlyReads>(app.runtime(), life, std::move(clock));
    app.manage(reads);
    reads->started();
    engine_job_then(
        app.runtime(), engine::list_verb().limit.value_or(0),
        [config = engine::clone_engine_config(config)] { return engine::run_verb(config, engine::list_verb()); },
        [reads](EngineReadResult result) { reads->arrived(EarlyRead::list, std::move(result)); });
    read_status_since_last_change(app, engine::clone_engine_config(config),
                                  [reads](StatusResult result) { reads->arrived(EarlyRead::status, std::move(result)); });
}

std::optional<EngineReader> take_early_read(platform::App& app, EarlyRead which, EngineReader reader) {
    const auto reads = app.state<EarlyReads>();
    if (!reads) return reader;
    return reads->take(which, std::move(reader));
}

void forget_early_reads(platform::App& app) {
    if (const auto reads = app.state<EarlyReads>()) reads->forget();
}

}  // namespace quib::core
