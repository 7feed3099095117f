#pragma once
// The launcher's updater: asks the feed whether a newer launcher exists, and downloads, verifies and
// installs it. Everything here blocks (network, disk): run it on the blocking pool or the update
// check's own thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/pending_update.hpp"
#include "update/install_layout.hpp"
#include "update/update_requests.hpp"

namespace quib::update {

// The check: none when nothing newer exists, the newer release as a PendingUpdate, or the message
// (the feed variable's refusal or the updater's words). It reads nothing of the running launcher's
// state and changes nothing.
std::expected<std::optional<core::PendingUpdate>, std::string> update_check();

inline constexpr std::string_view kNothingNewer = "This is already the newest launcher.";

// The install: asks the feed afresh, downloads its release (calling `on_chunk` for every piece),
// checks the signature and the signed version, unpacks the release into the install layout and
// makes it current. Gives the new version's program, or the command's failure sentence. Nothing is
// changed on any failure. `find_layout` finds the install layout of the running launcher (tests
// give one of their own).
using LayoutFinder = std::function<std::expected<InstallLayout, std::string>()>;
std::expected<std::filesystem::path, std::string> install_update(
    const ChunkCallback& on_chunk, const LayoutFinder& find_layout = [] { return find_install_layout(); });

}  // namespace quib::update
