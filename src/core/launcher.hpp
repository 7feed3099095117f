#pragma once
// The one application state, built by the setup hook and registered with the application; every
// command, window handler and background thread finds it there. Each part that changes while the
// launcher runs has a lock of its own, and no operation holds two of them at once.

#include <map>
#include <optional>
#include <string>

#include "core/device_models.hpp"
#include "engine/engine_config.hpp"
#include "core/pending_update.hpp"
#include "core/settings.hpp"
#include "core/window_frames.hpp"
#include "support/guarded.hpp"

namespace quib::core {

// Why launcher.json or windows.json, which are there, could not be read at start (nothing: read, or
// not there). Such a file still holds what the user had, so it is never written over.
struct UnreadableFiles {
    std::optional<std::string> settings;
    std::optional<std::string> window_frames;
};

struct Launcher {
    Launcher(engine::EngineConfig engine_, Settings settings_, FrameTable frames_, UnreadableFiles unreadable = {})
        : engine(std::move(engine_)),
          settings(std::move(settings_), std::move(unreadable.settings)),
          window_frames(std::move(frames_)),
          window_frames_unreadable(std::move(unreadable.window_frames)) {}

    const engine::EngineConfig engine;            // fixed after setup; read without a lock
    SettingsStore settings;                       // launcher.json
    support::Guarded<FrameTable> window_frames;   // app id -> last frame of its window
    const std::optional<std::string> window_frames_unreadable;   // windows.json is never written over
    support::Guarded<std::optional<std::string>> pending_link;
    SnapshotCache snapshot_cache;                 // the last picture of the device, only in memory
    ModelWatch model_watch;                       // off, epoch 0, no child at start
    support::Guarded<std::optional<PendingUpdate>> pending_update;   // empty until a newer launcher is found

    // The version of the launcher update waiting, if any, copied under its lock.
    std::optional<std::string> pending_update_version() const {
        return pending_update.with([](const std::optional<PendingUpdate>& update) -> std::optional<std::string> {
            if (!update) return std::nullopt;
            return update->version;
        });
    }
};

}  // namespace quib::core
