#include "core/status_reads.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/early_reads.hpp"
#include "core/engine_jobs.hpp"
#include "core/running_apps.hpp"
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

    std::vector<std::uint16_t> ports_in_use() {
        std::scoped_lock lock(mutex_);
        return ports_in_use_;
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
        const bool answered = result && *result;
        auto ports = answered ? running_app_ports(read_running_apps(**result)) : std::vector<std::uint16_t>{};
        {
            std::scoped_lock lock(mutex_);
            readers = share_.finished(run);
            // Runs may end out of order: an older run's answer never replaces a newer one's.
            if (answered && run > ports_from_) {
                ports_from_ = run;
                ports_in_use_ = std::move(ports);
            }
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
    Share::RunId ports_from_ = 0;   // the run whose answer ports_in_use_ holds; 0 before any
    std::vector<std::uint16_t> ports_in_use_;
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

std::vector<std::uint16_t> ports_in_use(platform::App& app) { return reads_of(app)->ports_in_use(); }

}  // namespace quib::core
