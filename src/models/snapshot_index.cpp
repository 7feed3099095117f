#include "models/snapshot_index.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "platform/json_text.hpp"

namespace quib::models {
namespace {

nlohmann::json short_by_of(const std::optional<Snapshot>& snapshot) {
    nlohmann::json out = nlohmann::json::object();
    if (!snapshot || !snapshot->npu.available) return out;
    const std::int64_t available = *snapshot->npu.available;
    for (const auto& model : snapshot->downloaded) {
        if (model.units && *model.units > available) {
            // The difference of two signed 64-bit figures, the larger first, is exact in unsigned
            // 64-bit arithmetic; it is written as the whole number it is.
            const auto difference = static_cast<std::uint64_t>(*model.units) - static_cast<std::uint64_t>(available);
            out[model.id] = difference > static_cast<std::uint64_t>(INT64_MAX)
                                ? nlohmann::json(difference)
                                : nlohmann::json(static_cast<std::int64_t>(difference));
        }
    }
    return out;
}

}  // namespace

SnapshotIndex::SnapshotIndex(std::optional<Snapshot> snapshot)
    : snapshot_(std::move(snapshot)),
      snapshot_json_(snapshot_ ? models::snapshot_json(*snapshot_) : nlohmann::json(nullptr)),
      short_by_(short_by_of(snapshot_)),
      snapshot_text_(platform::json_text(snapshot_json_)),
      short_by_text_(platform::json_text(short_by_)) {
    if (!snapshot_) return;
    for (const auto& model : snapshot_->loaded) {
        loaded_kinds_.insert(model.id);
        if (model.kind) loaded_kinds_.insert(*model.kind);
    }
    const auto& disk = snapshot_->downloaded;
    for (std::size_t at = 0; at < disk.size(); ++at) {
        const Model& model = disk[at];
        const auto add = [&](const std::string& kind) {
            auto& serving = on_disk_[kind];
            (model.units ? serving.with_units : serving.without_units).push_back(at);
        };
        add(model.id);
        // A model whose kind is its own id serves that kind once.
        if (model.kind && *model.kind != model.id) add(*model.kind);
    }
    for (auto& [kind, serving] : on_disk_) {
        std::ranges::sort(serving.with_units, [&](std::size_t a, std::size_t b) {
            return std::tie(*disk[a].units, disk[a].id, a) < std::tie(*disk[b].units, disk[b].id, b);
        });
        std::ranges::sort(serving.without_units,
                          [&](std::size_t a, std::size_t b) { return std::tie(disk[a].id, a) < std::tie(disk[b].id, b); });
    }
}

bool SnapshotIndex::loaded_serves(const std::string& kind) const { return loaded_kinds_.contains(kind); }

std::uint64_t SnapshotIndex::on_disk(const std::string& kind) const {
    const auto found = on_disk_.find(kind);
    return found == on_disk_.end() ? 0 : found->second.with_units.size() + found->second.without_units.size();
}

const Model* SnapshotIndex::pick(const std::string& kind, std::optional<std::int64_t> free,
                                 const std::set<const Model*>& picked) const {
    const auto found = on_disk_.find(kind);
    if (found == on_disk_.end()) return nullptr;
    const auto& disk = snapshot_->downloaded;
    const Model* best = nullptr;
    std::int64_t best_cost = 0;
    std::size_t best_at = 0;
    const auto consider = [&](std::size_t at, std::int64_t cost) {
        const Model& model = disk[at];
        if (!best || std::tie(cost, model.id, at) < std::tie(best_cost, best->id, best_at)) {
            best = &model;
            best_cost = cost;
            best_at = at;
        }
    };
    // Models already picked cost nothing and always fit; there are only as many as kinds judged.
    for (const Model* model : picked) {
        if (model->id == kind || (model->kind && *model->kind == kind)) consider(model - disk.data(), 0);
    }
    // Of the others, the cheapest in each list is the only one that can win: with units, if it does
    // not fit, no dearer one does.
    const auto first_unpicked = [&](const std::vector<std::size_t>& list) -> std::optional<std::size_t> {
        for (const std::size_t at : list) {
            if (!picked.contains(&disk[at])) return at;
        }
        return std::nullopt;
    };
    if (const auto at = first_unpicked(found->second.with_units)) {
        const std::int64_t units = *disk[*at].units;
        if (!free || units <= *free) consider(*at, units);
    }
    if (const auto at = first_unpicked(found->second.without_units)) consider(*at, 0);
    return best;
}

}  // namespace quib::models
