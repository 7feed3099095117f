#pragma once
// What the launcher knows of the Kemro: the last picture of its NPU budget and its models, with the
// counter that tells a slow engine answer whether the model watch changed that picture meanwhile,
// and the handles of the model watch itself. The device and models subsystem reads, writes and runs
// all of it; here are only the records that the shared state holds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/guarded.hpp"

namespace quib::core {

// The device's NPU units; each figure is absent when the device did not say it.
struct Npu {
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> used;
    std::optional<std::int64_t> available;   // the free units

    bool operator==(const Npu&) const = default;
};

// One model on the device.
struct Model {
    std::string id;
    std::optional<std::string> kind;         // what apps ask for
    std::optional<std::string> capability;   // carried to the page, never interpreted
    std::optional<std::int64_t> units;       // NPU units it takes while loaded
    std::optional<std::string> state;        // carried to the page, never interpreted

    bool operator==(const Model&) const = default;
};

// What the device has: its budget, the models loaded on it and those only on its disk.
struct Snapshot {
    Npu npu;
    std::vector<Model> loaded;
    std::vector<Model> downloaded;

    bool operator==(const Snapshot&) const = default;
};

}  // namespace quib::core

namespace quib::models {
class SnapshotIndex;
}

namespace quib::core {

// The snapshot under its lock, with the lookups the verdicts built from it. The lookups belong to the
// picture they were built from: every write access drops them, so a large device's lists are indexed
// once per picture, not once per question. Holders of the lock only copy, replace or edit; the lookups
// are built after it is released.
class SnapshotSlot {
public:
    // Edits the snapshot under the lock (a read through here counts as an edit).
    template <class F>
    decltype(auto) with(F&& work) {
        std::scoped_lock lock(mutex_);
        ++revision_;
        index_.reset();
        return std::forward<F>(work)(value_);
    }
    // The same, also giving the revision this edit made, for `keep_index`.
    template <class F>
    auto with_revision(F&& work) {
        std::scoped_lock lock(mutex_);
        ++revision_;
        index_.reset();
        return std::pair{std::forward<F>(work)(value_), revision_};
    }
    // Keeps `index`, built from the snapshot as revision `seen` left it, unless an edit came since.
    void keep_index(std::shared_ptr<const models::SnapshotIndex> index, std::uint64_t seen) {
        std::scoped_lock lock(mutex_);
        if (revision_ == seen && !index_) index_ = std::move(index);
    }
    std::optional<Snapshot> copy() const {
        std::scoped_lock lock(mutex_);
        return value_;
    }
    void replace(std::optional<Snapshot> value) {
        with([&](std::optional<Snapshot>& held) { held = std::move(value); });
    }
    // The lookups of the snapshot as it is now: the ones kept for it, or `build` run on a copy of it
    // outside the lock and kept unless the snapshot changed meanwhile.
    template <class Build>
    std::shared_ptr<const models::SnapshotIndex> indexed(Build build) {
        std::optional<Snapshot> picture;
        std::uint64_t seen = 0;
        {
            std::scoped_lock lock(mutex_);
            if (index_) return index_;
            picture = value_;
            seen = revision_;
        }
        std::shared_ptr<const models::SnapshotIndex> built = build(std::move(picture));
        std::scoped_lock lock(mutex_);
        if (revision_ == seen && !index_) index_ = built;
        return built;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Snapshot> value_;
    std::uint64_t revision_ = 0;
    std::shared_ptr<const models::SnapshotIndex> index_;
};

// The last picture of the device, kept only in memory. `generation` goes up by one for every change
// the model watch reports (while the snapshot's lock is held), so a command that ran the engine can
// tell whether its answer is older than what the watch has applied since.
struct SnapshotCache {
    SnapshotSlot snapshot;
    std::atomic<std::uint64_t> generation{0};
};

// The engine child of one watch run, marked with the epoch of the watch thread that started it, so
// that a thread never ends a child of another.
struct WatchChild {
    std::uint64_t epoch = 0;
    support::ChildProcess process;
};

// The model watch's fixed waits. The launcher keeps these; its tests shorten them, so a test of a
// restart waits a fraction of the launcher's time for the same order of things.
struct WatchDelays {
    // How long a thread waits before it starts its next child, after every kind of end.
    std::chrono::milliseconds restart{2000};
    // How long a child's readers may go on after the child and its group have ended: long enough for
    // what the pipes still hold, short when a process that left the group holds them open.
    std::chrono::milliseconds reader_grace{1000};
};

// The model watch's handles, shared between the launcher and every watch thread it started.
struct ModelWatch {
    std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(false);
    // Set once, as the launcher ends: no watch starts after that.
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<support::Guarded<std::optional<WatchChild>>> child =
        std::make_shared<support::Guarded<std::optional<WatchChild>>>();
    // Read by each thread as it starts: a change reaches the threads started after it.
    WatchDelays delays;
};

}  // namespace quib::core
