#pragma once
// launcher.json and the settings commands. The record in memory is the authority while the launcher
// runs; the file is its copy. Every change goes copy -> save -> replace, so the record in memory
// changes only once the file holds the change. The thread that delivers page calls never saves: it
// queues its changes, in call order, for a writer off that thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "core/settings_record.hpp"

namespace quib::core {

// launcher.json in the settings folder.
std::filesystem::path settings_file(const std::filesystem::path& config_dir);

// The settings from launcher.json; any fault of the file (missing, larger than a start reads,
// unreadable, not UTF-8, refused by the reading rules) gives the defaults, silently, and leaves the
// file as it is. A byte-order mark before the JSON (an editor may add one) is passed over.
Settings load_settings(const std::filesystem::path& config_dir);

// Makes the folder (with its parents) and replaces launcher.json with the record, pretty-printed,
// keys in declaration order, one "\n" at the end. Fails with one of "The settings folder could not be
// made: {}.", "The settings could not be written: {}." or "The settings could not be saved: {}.";
// a record too large for the next start to read is refused as not written, and nothing on disk
// changes.
std::expected<void, std::string> save_settings(const Settings& settings, const std::filesystem::path& config_dir);

// The shared settings of the running launcher.
class SettingsStore {
public:
    explicit SettingsStore(Settings initial = {}) : settings_(std::move(initial)) {}
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A copy taken under the settings lock.
    Settings copy() const;

    // One change of the settings: copy, `edit` the copy, save it, and on success replace the shared
    // record with it. `edit` says whether there is anything to save; when it says no, nothing is
    // saved or replaced and the unchanged copy is given. `after_save` runs after a successful save,
    // before the replace. A failed save gives its sentence and changes nothing.
    //
    // Only one change runs at a time (the write mutex is held throughout), so two overlapping
    // changes never undo each other; the settings lock itself is held only for the copy and the
    // replace, so readers never wait for the disk.
    std::expected<Settings, std::string> change(const std::filesystem::path& config_dir,
                                                const std::function<bool(Settings&)>& edit,
                                                const std::function<void(const Settings&)>& after_save = {});

    using Changed = std::expected<Settings, std::string>;
    using Work = std::move_only_function<void()>;
    // Runs the writing somewhere that may wait for the disk (the runtime's blocking pool).
    using StartWriter = std::function<void(Work)>;

    // One change as `change` makes it, queued behind every change queued before it; returns at once.
    // The queued changes are made one at a time in the order they were queued, by one writer that
    // `start_writer` runs, and each `done` then gets what `change` gives. The caller waits neither for
    // the disk nor for a change running elsewhere (only the queue's own lock is taken, which nobody
    // holds across a save), so the thread that delivers page calls may call it. The store must
    // outlive every queued change.
    void change_later(std::filesystem::path config_dir, std::function<bool(Settings&)> edit,
                      std::function<void(const Settings&)> after_save, std::move_only_function<void(Changed)> done,
                      const StartWriter& start_writer);

    // A copy when no queued change is waiting or being made, so it holds every change queued before
    // this call; nothing otherwise. Waits neither for the disk nor for a change running elsewhere.
    std::optional<Settings> copy_if_settled() const;

private:
    struct Queued {
        std::filesystem::path config_dir;
        std::function<bool(Settings&)> edit;
        std::function<void(const Settings&)> after_save;
        std::move_only_function<void(Changed)> done;
    };
    void write_queued();

    mutable std::mutex lock_;         // the settings lock: guards settings_
    std::mutex write_mutex_;          // one writer at a time across copy, save and replace
    Settings settings_;
    mutable std::mutex queue_lock_;   // guards queue_ and writing_; never held across a change
    std::deque<Queued> queue_;
    bool writing_ = false;            // a writer is making the queued changes
};

// Asks the login-autostart facility to enable or disable the launcher's login entry; its result is
// dropped.
void apply_autostart(bool enabled);

// Command settings_read: the shared record.
nlohmann::ordered_json settings_read(const SettingsStore& store);

// Command settings_write: reads `next` (the argument error when it breaks the reading rules),
// takes autostart, quibOnPath, manualBase and openInBrowser from it (seen and dismissedUpdate stay
// as stored), saves, applies autostart and answers the new record, or the save's sentence. The save
// is queued with `change_later`; `answer` is called once, at once for an argument error, otherwise
// by the writer when the save has ended.
using SettingsAnswer = std::expected<nlohmann::ordered_json, std::string>;
void settings_write(SettingsStore& store, const std::filesystem::path& config_dir, const Args& args,
                    std::move_only_function<void(SettingsAnswer)> answer,
                    const SettingsStore::StartWriter& start_writer,
                    const std::function<void(bool)>& autostart = apply_autostart);

}  // namespace quib::core
