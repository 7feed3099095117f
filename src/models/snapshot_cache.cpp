#include "models/snapshot_cache.hpp"

#include "models/verdicts.hpp"

namespace quib::models {

std::optional<Snapshot> cached_snapshot(core::SnapshotCache& cache) { return cache.snapshot.copy(); }

std::shared_ptr<const SnapshotIndex> indexed_snapshot(core::SnapshotCache& cache) {
    return cache.snapshot.indexed([](std::optional<Snapshot> picture) {
        return std::make_shared<const SnapshotIndex>(std::move(picture));
    });
}

nlohmann::json model_snapshot(core::SnapshotCache& cache, const nlohmann::json& answer, std::uint64_t seen,
                              const std::vector<AppNeeds>& apps) {
    std::optional<Snapshot> fresh;
    if (auto read = read_snapshot(answer)) fresh = std::move(*read);
    auto [chosen, revision] = cache.snapshot.with_revision([&](std::optional<Snapshot>& cached) -> std::optional<Snapshot> {
        if (cache.generation.load() == seen) {
            cached = fresh;
            return fresh;
        }
        // The watch applied a change while the engine ran: its picture is newer than this answer.
        return cached;
    });
    // Indexed here, off the GTK thread, and kept: the page's app_needs calls that follow judge
    // against it without building it again.
    auto index = std::make_shared<const SnapshotIndex>(std::move(chosen));
    cache.snapshot.keep_index(index, revision);
    return app_needs_verdicts(*index, apps, answer);
}

void apply_change_to_cache(core::SnapshotCache& cache, const ModelChange& change) {
    cache.snapshot.with([&](std::optional<Snapshot>& cached) {
        if (cached) apply_model_change(*cached, change);
        // Raised while the lock is held, so a command comparing under the lock never stores an
        // answer older than this change over it.
        cache.generation.fetch_add(1);
    });
}

}  // namespace quib::models
