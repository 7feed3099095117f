#pragma once
// Whether each installed app's model needs are met by what the Kemro has loaded, whether loading
// models from its disk would meet them, and the verdict in one plain sentence. Pure: the answer
// depends only on its inputs, and nothing runs or changes.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/model_records.hpp"

namespace quib::models {

class SnapshotIndex;

// The answer of the three model commands: {"models", "needs", "shortBy"}, every object with its keys
// in byte order. "models" is the snapshot when there is one, else `raw` (the engine's answer as it
// came), else null.
nlohmann::json app_needs_verdicts(const std::optional<Snapshot>& snapshot, const std::vector<AppNeeds>& apps,
                                  const std::optional<nlohmann::json>& raw);
// The same answer from a snapshot already indexed (the index's own snapshot, or `raw` without one).
nlohmann::json app_needs_verdicts(const SnapshotIndex& index, const std::vector<AppNeeds>& apps,
                                  const std::optional<nlohmann::json>& raw);

// The answer of `app_needs` (no engine answer) as the JSON text the page receives: the same text the
// answer above is written as, with the index's snapshot and shortages copied in as they were written
// for it once, so a large device costs a copy per call, not a rewrite.
std::string app_needs_answer_text(const SnapshotIndex& index, const std::vector<AppNeeds>& apps);

// "", "a", "a and b", "a, b and c".
std::string join_words(const std::vector<std::string>& words);

// Adds "state" with one of the names "noneDeclared", "unknown", "met", "unmet".
void write_state_tag(nlohmann::json& object, const std::string& state);

}  // namespace quib::models
