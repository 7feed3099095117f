#pragma once
// The background update check: a thread of its own, started once by the setup hook, that checks
// at once and then every four hours, keeps what it finds in the pending-update slot, rebuilds the
// tray and announces an offered update to the pages; failed checks go to launcher.log.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/pending_update.hpp"

namespace quib::platform { class App; }
namespace quib::core { struct Launcher; }

namespace quib::update {

inline constexpr std::chrono::seconds kCheckInterval{14'400};

// Starts the check thread (detached) with the application; returns at once.
void start_update_checks(platform::App& app);

// The thread's loop: `check` at once, then again each time `sleep` has waited `interval` after the
// end of the check before. The thread's `sleep` waits on the monotonic clock and always gives true;
// one that gives false ends the loop (tests inject theirs).
void run_check_loop(const std::function<bool(std::chrono::seconds)>& sleep, const std::function<void()>& check,
                    std::chrono::seconds interval = kCheckInterval);

// Waits `length` on the monotonic clock; a wait interrupted by a signal goes on for what remained.
bool sleep_monotonic(std::chrono::seconds length);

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
