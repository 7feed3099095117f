#pragma once
// One snapshot with what the verdicts look up in it, built once per picture of the device: which
// kinds its loaded models serve, and for each kind the models on its disk that serve it, ordered the
// way loading picks among them. With these a verdict costs a few hash lookups per declared kind,
// however many models the device lists. Pure: nothing runs or changes after it is built.
//
// A model serves a kind when its id or its kind is exactly that text: bytes compared as they are, no
// case folding, no trimming.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/model_records.hpp"

namespace quib::models {

class SnapshotIndex {
public:
    explicit SnapshotIndex(std::optional<Snapshot> snapshot);
    // Pointers into the snapshot are handed out; it stays where it is.
    SnapshotIndex(const SnapshotIndex&) = delete;
    SnapshotIndex& operator=(const SnapshotIndex&) = delete;

    const std::optional<Snapshot>& snapshot() const { return snapshot_; }
    // The snapshot as the page gets it, or null.
    const nlohmann::json& snapshot_json() const { return snapshot_json_; }
    // Disk models whose units exceed the free units, by how many (empty when either is unknown).
    const nlohmann::json& short_by() const { return short_by_; }
    // The two as JSON text, written once for every answer judged against this picture.
    const std::string& snapshot_text() const { return snapshot_text_; }
    const std::string& short_by_text() const { return short_by_text_; }

    // Whether a loaded model serves `kind` (false without a snapshot).
    bool loaded_serves(const std::string& kind) const;
    // How many models on the disk serve `kind`.
    std::uint64_t on_disk(const std::string& kind) const;
    // The disk model loading would pick for `kind`, or none when nothing serving it fits: a model in
    // `picked` (already chosen for an earlier kind) fits at no cost; any other fits when it has no
    // units, the free units are unknown, or its units are at most `free`, and costs its units (none:
    // 0). Fewest units first, then the id that sorts first by bytes, then the first in the list.
    // `picked` holds models of this index's snapshot.
    const Model* pick(const std::string& kind, std::optional<std::int64_t> free,
                      const std::set<const Model*>& picked) const;

private:
    // Positions in the snapshot's disk list.
    struct Serving {
        std::vector<std::size_t> with_units;      // by units, then id, then position
        std::vector<std::size_t> without_units;   // by id, then position
    };

    std::optional<Snapshot> snapshot_;
    nlohmann::json snapshot_json_;
    nlohmann::json short_by_;
    std::string snapshot_text_;
    std::string short_by_text_;
    std::unordered_set<std::string> loaded_kinds_;
    std::unordered_map<std::string, Serving> on_disk_;
};

}  // namespace quib::models
