#pragma once
// The launcher's one picture of the device and how the model commands and the model watch change it.
// Holders of the cache's lock only copy, replace or edit the snapshot; verdicts are built after it is
// released.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device_models.hpp"
#include "models/model_records.hpp"
#include "models/snapshot_index.hpp"
#include "models/watch_lines.hpp"

namespace quib::models {

// A deep copy of the cached snapshot, or nothing when none is cached.
std::optional<Snapshot> cached_snapshot(core::SnapshotCache& cache);

// The cached snapshot indexed for the verdicts: built by the first call after the snapshot changed,
// shared by every call until it changes again.
std::shared_ptr<const SnapshotIndex> indexed_snapshot(core::SnapshotCache& cache);

// After an engine run that began when the cache's generation was `seen`: the answer read as a
// snapshot replaces the cache (an unreadable one empties it) unless the model watch has applied a
// change since, in which case the cache stays and answers instead. Gives the models answer.
nlohmann::json model_snapshot(core::SnapshotCache& cache, const nlohmann::json& answer, std::uint64_t seen,
                              const std::vector<AppNeeds>& apps);

// One change the model watch reported: applied to the cached snapshot when there is one, and the
// generation raised in any case, both under the cache's lock.
void apply_change_to_cache(core::SnapshotCache& cache, const ModelChange& change);

}  // namespace quib::models
