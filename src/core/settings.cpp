/*
 * Reads launcher.json into a record, and keeps the live record with a queue of changes in front of
 * the file. change_later edits the record in memory and queues the change; write_queued then takes
 * the changes one at a time, saves each through save and save_settings, and ends when the queue is
 * empty. settings_ runs ahead with the changes asked for, on_disk_ follows with those saved, and a
 * failed save rebuilds the first from the second. settings_write is the page command built on this
 * queue.
 */
#include "core/settings.hpp"

#include <system_error>
#include <utility>

#include "core/args.hpp"
#include "platform/autostart.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::core {

std::filesystem::path settings_file(const std::filesystem::path& config_dir) { return config_dir / "launcher.json"; }

ReadAtStart<Settings> read_settings_at_start(const std::filesystem::path& config_dir) {
    auto start = read_start_text(settings_file(config_dir));
    // Text that is not UTF-8 gives the defaults with `unreadable` empty, so a later save may
    // replace that file; only a failed read carries a reason and blocks saving.
    if (!start.text || !support::is_valid_utf8(*start.text)) return {Settings{}, std::move(start.unreadable)};
    auto settings = parse_settings(support::without_byte_order_mark(*start.text));
    if (!settings) return {};
    return {std::move(*settings), std::nullopt};
}

Settings load_settings(const std::filesystem::path& config_dir) { return read_settings_at_start(config_dir).record; }

std::expected<void, std::string> save_settings(const Settings& settings, const std::filesystem::path& config_dir) {
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    if (ec) return std::unexpected("The settings folder could not be made: " + ec.message() + ".");
    std::string text;
    try {
        text = support::pretty_json(settings_json(settings));
    } catch (const nlohmann::json::exception& ex) {
        return std::unexpected("The settings could not be written: " + std::string(ex.what()) + ".");
    }
    // A file the next start would not read would reset every setting then: refuse it now instead.
    if (text.size() > support::small_file_limit) {
        return std::unexpected("The settings could not be written: they would take " + std::to_string(text.size()) +
                               " bytes, more than the " + std::to_string(support::small_file_limit) +
                               " a start reads.");
    }
    if (auto written = support::write_file_atomically(settings_file(config_dir), text); !written)
        return std::unexpected("The settings could not be saved: " + written.error() + ".");
    return {};
}

// `initial` is copied into settings_ before it is moved into on_disk_. Members are initialised in
// declaration order, so swapping the two declarations would copy a moved-from record.
SettingsStore::SettingsStore(Settings initial, std::optional<std::string> unreadable)
    : unreadable_(std::move(unreadable)), settings_(initial), on_disk_(std::move(initial)) {}

Settings SettingsStore::copy() const {
    std::scoped_lock lock(lock_);
    return settings_;
}

void SettingsStore::change_later(std::filesystem::path config_dir, Edit edit, AfterSave after_save, Done done,
                                 const StartWriter& start_writer) {
    bool start = false;
    std::optional<Settings> at_once;
    {
        std::scoped_lock lock(lock_);
        // The edit works on a copy, so an edit that answers false leaves settings_ untouched.
        Settings next = settings_;
        const bool to_save = edit(next);
        if (to_save) settings_ = std::move(next);
        // A change with nothing to save still queues behind waiting ones: a save ahead of it may
        // fail and alter the record it should be answered with.
        if (!to_save && queue_.empty() && !writing_) {
            at_once = settings_;
        } else {
            queue_.push_back(Queued{std::move(config_dir), std::move(edit), std::move(after_save), std::move(done)});
            // The exchange gives the old value: the first change finds false and starts a writer,
            // later ones find true and leave their work to it.
            start = !std::exchange(writing_, true);
        }
    }
    // Called after the lock is released, because `done` may call back into the store and the mutex
    // is not recursive.
    if (at_once) return done(std::move(*at_once));
    if (start) start_writer([this] { write_queued(); });
}

bool SettingsStore::settle(std::chrono::milliseconds within, std::function<void(const std::string&)> write_down) {
    std::unique_lock lock(lock_);
    write_down_ = std::move(write_down);
    // An empty queue alone is not enough, as the writer takes a change off the queue before saving
    // it. The wait can end before the last `done` has run.
    return settled_.wait_for(lock, within, [this] { return queue_.empty() && !writing_; });
}

// `saved` tells a written record from one with nothing to save: both return a value, but only the
// first runs after_save and moves on_disk_ forward.
SettingsStore::Changed SettingsStore::save(const Queued& change, bool& saved) {
    saved = false;
    Settings next;
    {
        std::scoped_lock lock(lock_);
        next = on_disk_;
    }
    // Made on what the file holds, so a change is saved on exactly the changes saved before it.
    if (!change.edit(next)) return next;
    // Tested after the edit, so a change with nothing to save still succeeds when the file must
    // not be written.
    if (unreadable_) {
        return std::unexpected(left_as_it_is("The settings could not be saved: ", "launcher.json", *unreadable_));
    }
    if (auto written = save_settings(next, change.config_dir); !written) return std::unexpected(written.error());
    saved = true;
    return next;
}

void SettingsStore::write_queued() {
    for (;;) {
        Queued next;
        {
            std::scoped_lock lock(lock_);
            // The queue is not empty here: a writer starts only after a push, and goes round again
            // only when it saw more waiting.
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        bool saved = false;
        Changed changed = std::unexpected(std::string());
        try {
            changed = save(next, saved);
        } catch (const std::exception& failure) {
            // A writer that stopped here would leave every later change waiting for ever.
            changed = std::unexpected("The settings could not be saved: " + std::string(failure.what()) + ".");
        }
        if (saved && next.after_save) next.after_save(*changed);
        std::function<void(const std::string&)> write_down;
        bool more = false;
        {
            std::scoped_lock lock(lock_);
            if (saved) {
                on_disk_ = *changed;
            } else if (!changed) {
                // Back to what the file holds, with what is still waiting made on it again.
                settings_ = on_disk_;
                // If change A fails while B waits, settings_ becomes the file's record plus B,
                // which is also what B's own save will write.
                for (const auto& waiting : queue_) {
                    Settings again = settings_;
                    if (waiting.edit(again)) settings_ = std::move(again);
                }
            }
            if (!changed) write_down = write_down_;
        }
        // Written down before the exit's wait can end: at the exit nobody hears the answer.
        if (write_down) write_down(changed.error());
        {
            std::scoped_lock lock(lock_);
            // Looking at the queue and clearing writing_ share one lock: a change queued earlier
            // is seen here, and one queued later finds writing_ false and starts a new writer.
            // Split in two, a change could slip between them and wait with no writer.
            more = !queue_.empty();
            if (!more) {
                writing_ = false;
                settled_.notify_all();
            }
        }
        // The store is not touched after the last `done`: its caller may be what keeps it alive.
        next.done(std::move(changed));
        if (!more) return;
    }
}

void apply_autostart(bool enabled) {
    // A failure leaves the login entry as it was; nothing is reported.
    (void)platform::set_autostart(enabled);
}

nlohmann::ordered_json settings_read(const SettingsStore& store) { return settings_json(store.copy()); }

void settings_write(SettingsStore& store, const std::filesystem::path& config_dir, const Args& args,
                    std::move_only_function<void(SettingsAnswer)> answer,
                    const SettingsStore::StartWriter& start_writer, const std::function<void(bool)>& autostart) {
    // All six keys are judged, although seen and dismissedUpdate are then dropped.
    auto next = arg_record(args, "next", "settings_write", read_settings);
    if (!next) return answer(std::unexpected(next.error()));
    store.change_later(
        config_dir,
        [next = std::move(*next)](Settings& settings) {
            // Copied and not moved out of `next`, because the same edit runs again on the file's
            // record.
            settings.autostart = next.autostart;
            settings.quibOnPath = next.quibOnPath;
            settings.manualBase = next.manualBase;
            settings.openInBrowser = next.openInBrowser;
            return true;   // saved every time, also when nothing differs
        },
        [autostart](const Settings& saved) {
            if (autostart) autostart(saved.autostart);
        },
        [answer = std::move(answer)](SettingsStore::Changed changed) mutable {
            if (!changed) return answer(std::unexpected(std::move(changed.error())));
            answer(settings_json(*changed));
        },
        start_writer);
}

}  // namespace quib::core
