#pragma once
// The background update check, started once by the setup hook: it checks at once and then four
// hours after the end of each check, keeps what it finds in the pending-update slot, rebuilds the
// tray and announces an offered update to the pages; failed checks go to launcher.log. Each check
// runs on the runtime's blocking pool and the wait between two is one of the runtime's timers, so
// the check has no thread of its own.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/pending_update.hpp"

namespace quib::platform {
class App;
class Runtime;
}  // namespace quib::platform
namespace quib::core { struct Launcher; }

namespace quib::update {

inline constexpr std::chrono::seconds kCheckInterval{14'400};

// Starts the checks with the application; returns at once.
void start_update_checks(platform::App& app);

// The schedule: `check` on the blocking pool of `runtime` at once, then again `interval` after the
// end of the check before, for as long as the process lives.
void schedule_checks(platform::Runtime& runtime, std::function<void()> check,
                     std::chrono::milliseconds interval = kCheckInterval);

// What one background check leads to: a message is appended to launcher.log in the settings
// folder; a found update replaces the slot's content, the tray is rebuilt and, when the update is
// offered (not dismissed, not blank), update:ready is sent.
void take_check_result(platform::App& app, core::Launcher& launcher,
                       const std::expected<std::optional<core::PendingUpdate>, std::string>& result);

// Appends "update check failed: {message}" and a line feed to launcher.log in `settings_folder`,
// making the folder when missing. Every failure is ignored.
void append_update_log(const std::filesystem::path& settings_folder, std::string_view message);

// Sends update:ready with the update; the framework's error, if any, is dropped.
void announce_update_ready(platform::App& app, const core::PendingUpdate& update);

}  // namespace quib::update
