#include "core/status_reads.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/early_reads.hpp"
#include "core/engine_jobs.hpp"
#include "core/status_share.hpp"
#include "engine/runner.hpp"
#include "engine/verbs.hpp"
#include "platform/app.hpp"

namespace quib::core {
namespace {

using Share = StatusShare<StatusReader>;

// The application's table, with the lock every decision takes. Runs are started and readers are
// answered outside the lock, so a reader may ask again at once.
class StatusReads : public std::enable_shared_from_this<StatusReads> {
public:
    void read_now(platform::Runtime& runtime, engine::EngineConfig config, StatusReader reader) {
        Share::RunId run;
        {
            std::scoped_lock lock(mutex_);
            run = share_.read_now(std::move(reader));
        }
        start(runtime, std::move(config), run);
    }

    void read_since_last_change(platform::Runtime& runtime, engine::EngineConfig config, StatusReader reader) {
        std::optional<Share::RunId> run;
        {
            std::scoped_lock lock(mutex_);
            run = share_.read_since(share_.moment(), std::move(reader));
        }
        if (run) start(runtime, std::move(config), *run);
    }

    void change() {
        std::scoped_lock lock(mutex_);
        share_.change();
    }

private:
    void start(platform::Runtime& runtime, engine::EngineConfig config, Share::RunId run) {
        engine_job_then(
            runtime, engine::status_verb().limit.value_or(0),
            [config = std::move(config)] { return engine::run_verb(config, engine::status_verb()); },
            [self = shared_from_this(), run](StatusResult result) { self->answer(run, std::move(result)); });
    }

    void answer(Share::RunId run, StatusResult result) {
        std::vector<StatusReader> readers;
        {
            std::scoped_lock lock(mutex_);
            readers = share_.finished(run);
        }
        for (std::size_t i = 0; i < readers.size(); ++i) {
            try {
                if (i + 1 == readers.size()) readers[i](std::move(result));
                else readers[i](StatusResult(result));
            } catch (...) {
                // A reader answers its own failures; one that throws takes nothing from the others.
            }
        }
    }

    std::mutex mutex_;
    Share share_;
};

std::shared_ptr<StatusReads> reads_of(platform::App& app) {
    if (auto reads = app.state<StatusReads>()) return reads;
    app.manage(std::make_shared<StatusReads>());   // the first one made stays
    return app.state<StatusReads>();
}

}  // namespace

void read_status_now(platform::App& app, engine::EngineConfig config, StatusReader reader) {
    reads_of(app)->read_now(app.runtime(), std::move(config), std::move(reader));
}

void note_status_change(platform::App& app) {
    reads_of(app)->change();
    forget_early_reads(app);
}

void read_status_since_last_change(platform::App& app, engine::EngineConfig config, StatusReader reader) {
    reads_of(app)->read_since_last_change(app.runtime(), std::move(config), std::move(reader));
}

}  // namespace quib::core
