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

// A release installed and made current, in the layout it went into.
struct InstalledUpdate {
    InstallLayout layout;
    InstalledVersion installed;
};

// The install: asks the feed afresh, downloads its release (calling `on_chunk` for every piece),
// checks the signature and the signed version, unpacks the release into the install layout and
// makes it current. Gives what was installed, or the command's failure sentence. Nothing is
// changed on any failure. `find_layout` finds the install layout of the running launcher (tests
// give one of their own).
using LayoutFinder = std::function<std::expected<InstallLayout, std::string>()>;
std::expected<InstalledUpdate, std::string> install_update(
    const ChunkCallback& on_chunk, const LayoutFinder& find_layout = [] { return find_install_layout(); });

// Starts the installed version in this launcher's place through `restart_into` (the application's
// hand-over, which ends this launcher once the new one has taken over). When the new version cannot
// start, the install is taken back and the failure sentence says so; this launcher carries on.
std::expected<void, std::string> start_installed_update(
    const InstalledUpdate& update,
    const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& restart_into);

}  // namespace quib::update
