#pragma once
// launcher.json and the settings commands. The record in memory is the authority while the launcher
// runs; the file is its copy. A change is made in memory at once, in the order the changes are
// asked for, so every read after it sees it; one writer then saves the changes in that same order,
// off the thread that delivers page calls, and each change is answered once the file holds it. A
// save that fails puts the record in memory back to what the file holds.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "core/read_at_start.hpp"
#include "core/settings_record.hpp"

namespace quib::core {

// launcher.json in the settings folder.
std::filesystem::path settings_file(const std::filesystem::path& config_dir);

// The settings from launcher.json; any fault of the file (missing, larger than a start reads,
// unreadable, not UTF-8, refused by the reading rules) gives the defaults, silently, and leaves the
// file as it is. A byte-order mark before the JSON (an editor may add one) is passed over. A file
// that is there but could not be read is named in `unreadable`: it is never written over.
ReadAtStart<Settings> read_settings_at_start(const std::filesystem::path& config_dir);
Settings load_settings(const std::filesystem::path& config_dir);

// Makes the folder (with its parents) and replaces launcher.json with the record, pretty-printed,
// keys in declaration order, one "\n" at the end. Fails with one of "The settings folder could not be
// made: {}.", "The settings could not be written: {}." or "The settings could not be saved: {}.";
// a record too large for the next start to read is refused as not written, and nothing on disk
// changes.
std::expected<void, std::string> save_settings(const Settings& settings, const std::filesystem::path& config_dir);

// How long the launcher's exit waits for the settings saves already asked for.
inline constexpr std::chrono::milliseconds kExitWaitForSaves{2000};

// The shared settings of the running launcher.
class SettingsStore {
public:
    // `unreadable`: why launcher.json, which is there, could not be read at start. Every save then
    // answers "The settings could not be saved: launcher.json could not be read ({unreadable}), so it
    // was left as it is." and the file stays as it is.
    explicit SettingsStore(Settings initial = {}, std::optional<std::string> unreadable = std::nullopt);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A copy taken under the settings lock: every change asked for so far is in it.
    Settings copy() const;

    // Changes a record, and says whether there is anything to save (when it says no, what it changed
    // is dropped). It may be called more than once (on the record in memory, then on what the file
    // holds), and gives the same change each time.
    using Edit = std::function<bool(Settings&)>;
    // Runs after a successful save of a change, with the record saved.
    using AfterSave = std::function<void(const Settings&)>;
    // The record as the change left the file, or the save's sentence.
    using Changed = std::expected<Settings, std::string>;
    using Done = std::move_only_function<void(Changed)>;
    using Work = std::move_only_function<void()>;
    // Runs the writer somewhere that may wait for the disk (the runtime's blocking pool).
    using StartWriter = std::function<void(Work)>;

    // One change of the settings; returns at once, without waiting for the disk or for a save under
    // way, so the thread that delivers page calls may call it.
    //
    // `edit` is made on the record in memory at once, after every change asked for before it. When
    // it has nothing to save and no change is waiting, `done` gets the record at once. Otherwise the
    // change waits its turn for the one writer (started with `start_writer` when none runs), which
    // makes `edit` again on what the file holds, saves that when there is anything to save, runs
    // `after_save`, and then gives `done` the record saved. When the save fails, `done` gets its
    // sentence and the record in memory goes back to what the file holds, with the changes still
    // waiting made on it again. The store must outlive every change.
    void change_later(std::filesystem::path config_dir, Edit edit, AfterSave after_save, Done done,
                      const StartWriter& start_writer);

    // For the launcher's exit. From now on a save that fails is also handed to `write_down`; then
    // waits, for at most `within`, until every change asked for has been saved (or has failed).
    // Whether they all were.
    bool settle(std::chrono::milliseconds within, std::function<void(const std::string&)> write_down);

private:
    struct Queued {
        std::filesystem::path config_dir;
        Edit edit;
        AfterSave after_save;
        Done done;
    };
    void write_queued();
    // The save of one change: on success the record the file holds now.
    Changed save(const Queued& change, bool& saved);

    const std::optional<std::string> unreadable_;
    mutable std::mutex lock_;              // the settings lock: guards everything below
    Settings settings_;                    // the record with every change asked for
    Settings on_disk_;                     // what launcher.json holds (or, unread, what the start took)
    std::deque<Queued> queue_;             // changes waiting for the writer, in the order asked
    bool writing_ = false;                 // a writer is saving the waiting changes
    std::condition_variable settled_;      // the queue went empty and the writer stopped
    std::function<void(const std::string&)> write_down_;   // set at the exit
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
