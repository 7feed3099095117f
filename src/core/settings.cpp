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

Settings load_settings(const std::filesystem::path& config_dir) {
    const auto text = support::read_small_file(settings_file(config_dir));
    if (!text || !support::is_valid_utf8(*text)) return {};
    auto settings = parse_settings(support::without_byte_order_mark(*text));
    if (!settings) return {};
    return std::move(*settings);
}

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

Settings SettingsStore::copy() const {
    std::scoped_lock lock(lock_);
    return settings_;
}

std::expected<Settings, std::string> SettingsStore::change(const std::filesystem::path& config_dir,
                                                           const std::function<bool(Settings&)>& edit,
                                                           const std::function<void(const Settings&)>& after_save) {
    std::scoped_lock writer(write_mutex_);
    Settings next = copy();
    if (!edit(next)) return next;
    if (auto saved = save_settings(next, config_dir); !saved) return std::unexpected(saved.error());
    if (after_save) after_save(next);
    {
        std::scoped_lock lock(lock_);
        settings_ = next;
    }
    return next;
}

void SettingsStore::change_later(std::filesystem::path config_dir, std::function<bool(Settings&)> edit,
                                 std::function<void(const Settings&)> after_save,
                                 std::move_only_function<void(Changed)> done, const StartWriter& start_writer) {
    bool start = false;
    {
        std::scoped_lock queue(queue_lock_);
        queue_.push_back(Queued{std::move(config_dir), std::move(edit), std::move(after_save), std::move(done)});
        start = !std::exchange(writing_, true);
    }
    if (start) start_writer([this] { write_queued(); });
}

std::optional<Settings> SettingsStore::copy_if_settled() const {
    // The queue's lock, then the settings lock: nowhere are they taken the other way round.
    std::scoped_lock queue(queue_lock_);
    if (writing_) return std::nullopt;
    return copy();
}

void SettingsStore::write_queued() {
    for (;;) {
        Queued next;
        {
            std::scoped_lock queue(queue_lock_);
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        Changed changed = std::unexpected(std::string());
        try {
            changed = change(next.config_dir, next.edit, next.after_save);
        } catch (const std::exception& failure) {
            // A writer that stopped here would leave every later change queued for ever.
            changed = std::unexpected("The settings could not be saved: " + std::string(failure.what()) + ".");
        }
        bool more = false;
        {
            std::scoped_lock queue(queue_lock_);
            more = !queue_.empty();
            if (!more) writing_ = false;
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
