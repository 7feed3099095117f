#include "models/model_watch.hpp"

#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "engine/engine_command.hpp"
#include "engine/engine_config.hpp"
#include "engine/engine_settings.hpp"
#include "engine/key_mask.hpp"
#include "engine/output_readers.hpp"
#include "engine/verbs.hpp"
#include "models/snapshot_cache.hpp"
#include "models/watch_lines.hpp"
#include "platform/app.hpp"
#include "support/line_reader.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"
#include "trouble/engine_error.hpp"

namespace quib::models {
namespace {

// Whether the watch still runs for the thread of `epoch`.
bool still_runs(const core::ModelWatch& watch, std::uint64_t epoch) {
    return !watch.closed->load() && watch.enabled->load() && watch.epoch->load() == epoch;
}

// Ends a child with its process group and reaps it, unless it has been reaped already.
void end_child(support::ChildProcess& child) {
    if (child.reaped()) return;
    child.kill();
    (void)child.wait();
}

void emit_quietly(platform::App& app, const std::string& event, const platform::Json& payload) {
    try {
        app.emit(event, payload);
    } catch (...) {
        // A lost event costs the page one redraw; the watch goes on.
    }
}

struct Started {
    bool stopped = false;                  // the watch no longer runs for this thread: nothing started
    std::optional<std::string> failure;    // the system's words for a child that did not start
    support::UniqueFd output;
    support::UniqueFd errors;
    support::UniqueFd ended;               // readable once the child has ended
};

// Starts the watch child and puts it in the slot, both under the slot's lock and only while the
// watch still runs for this thread.
Started start_child(const core::ModelWatch& watch, std::uint64_t epoch, const support::ChildCommand& command) {
    Started started;
    watch.child->with([&](std::optional<core::WatchChild>& slot) {
        if (!still_runs(watch, epoch)) {
            started.stopped = true;
            return;
        }
        auto child = support::ChildProcess::spawn(command);
        if (!child) {
            started.failure = child.error();
            return;
        }
        started.output = child->take_stdout();
        started.errors = child->take_stderr();
        started.ended = child->end_watch();
        // The slot holds no other child while this thread runs; should one be there, it is ended
        // and reaped as it goes, never left behind.
        slot = core::WatchChild{epoch, std::move(*child)};
    });
    return started;
}

// Waits until this thread's child has ended, whatever ended it (itself, or a stop that killed it),
// then ends what it left in its process group and reaps it, if a stop has not done so already.
void supervise(const core::ModelWatch& watch, std::uint64_t epoch, const support::UniqueFd& ended) {
    if (ended) {
        pollfd end{ended.get(), POLLIN, 0};
        while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
        }
    }
    watch.child->with([&](std::optional<core::WatchChild>& slot) {
        if (!slot || slot->epoch != epoch) return;   // taken by a stop
        end_child(slot->process);
        slot.reset();
    });
}

// One of a child's two readers: its body tells when it has read its pipe to the end.
struct Reader {
    std::optional<engine::ReaderThread> thread;
    std::optional<engine::OneShotReceiver<bool>> done;

    template <class Body>
    static Reader start(Body body) {
        auto [sender, receiver] = engine::one_shot_channel<bool>();
        Reader reader;
        auto thread = engine::ReaderThread::start(
            [body = std::move(body), sender = std::move(sender)](int stop_fd) mutable {
                body(stop_fd);
                sender.send(true);
            });
        // A reader that cannot start drops its end of the pipe: the child then fails on its next
        // line, ends, and is started again.
        if (thread) {
            reader.thread = std::move(*thread);
            reader.done = std::move(receiver);
        }
        return reader;
    }

    // Waits for the end of the pipe for at most `grace`, then stops the reader; either way it has
    // ended, and closed its pipe, when this returns.
    void finish(std::chrono::milliseconds grace) {
        if (!thread) return;
        if (!done->receive_for(grace)) thread->stop();
        thread->join();
        thread.reset();
    }
};

// A watch line's message with the key hidden. A change is data (ids, kinds, states, figures) and is
// passed on as the engine wrote it.
void hide_key(WatchLine& line, const engine::KeyMask& key_mask) {
    if (key_mask.empty()) return;
    if (auto* trouble = std::get_if<WatchTrouble>(&line)) trouble->sentence = key_mask.hide(trouble->sentence);
}

// A child the watch can no longer read is ended with its process group, so the thread sees its end
// and starts another after its usual delay. Only this thread's own child, and only while it is still
// in the slot: a stop may have taken it, and a newer thread's child is not this one's to end.
void end_unheard_child(const core::ModelWatch& watch, std::uint64_t epoch) {
    watch.child->with([&](std::optional<core::WatchChild>& slot) {
        if (slot && slot->epoch == epoch) slot->process.kill();
    });
}

// Leaving: this thread's own child, if it is still in the slot, is ended and reaped.
void retire(const core::ModelWatch& watch, std::uint64_t epoch) {
    watch.child->with([&](std::optional<core::WatchChild>& slot) {
        if (!slot || slot->epoch != epoch) return;
        end_child(slot->process);
        slot.reset();
    });
}

}  // namespace

void ensure_model_watch(const core::ModelWatch& watch, platform::App& app) {
    if (watch.closed->load() || watch.enabled->exchange(true)) return;
    const std::uint64_t epoch = watch.epoch->fetch_add(1) + 1;
    try {
        // Detached: it holds only the application, which lives as long as the process, and the
        // watch's shared handles; a stop makes it leave at its next look.
        std::thread([&app, watch, epoch] {
            try {
                run_model_watch(app, watch, epoch);
            } catch (...) {
                // Nothing may leave a thread of its own.
            }
        }).detach();
    } catch (...) {
        // No thread, no watch: the next call tries again.
        watch.enabled->store(false);
    }
}

void stop_model_watch(const core::ModelWatch& watch) {
    watch.enabled->store(false);
    watch.epoch->fetch_add(1);
    watch.child->with([](std::optional<core::WatchChild>& slot) {
        if (!slot) return;
        end_child(slot->process);
        slot.reset();
    });
}

void close_model_watch(const core::ModelWatch& watch) {
    // Set before the stop takes the child's slot: a thread about to start a child looks at it under
    // the same lock, so it either starts none or has its child ended by the stop.
    watch.closed->store(true);
    stop_model_watch(watch);
}

void run_model_watch(platform::App& app, core::ModelWatch watch, std::uint64_t epoch) {
    while (still_runs(watch, epoch)) {
        // Each run takes its own copy of the engine's configuration and keeps nothing of Launcher.
        std::optional<engine::EngineConfig> found;
        if (const auto launcher = app.state<core::Launcher>()) found = engine::clone_engine_config(launcher->engine);
        if (!found) break;
        const engine::EngineConfig& config = *found;
        engine::ensure_engine_settings(config);
        auto started = start_child(watch, epoch, engine::engine_command(config, engine::model_watch_verb().arguments));
        if (started.stopped) break;
        if (started.failure) {
            emit_quietly(app, "models:trouble", trouble::could_not_start(*started.failure).message);
        } else {
            auto output = Reader::start([&app, watch, epoch, settings_folder = engine::config_dir(config),
                                         pipe = std::move(started.output)](int stop_fd) mutable {
                watch_models_loop(app, settings_folder, std::move(pipe), stop_fd,
                                  [&watch, epoch] { end_unheard_child(watch, epoch); });
            });
            auto errors = Reader::start([pipe = std::move(started.errors)](int stop_fd) mutable {
                drain_watcher_stderr(std::move(pipe), stop_fd);
            });
            supervise(watch, epoch, started.ended);
            started.ended.reset();
            // The child and its group have ended; a process that left the group may still hold the
            // pipes, so the readers get a moment for what the pipes hold and are then stopped.
            output.finish(watch.delays.reader_grace);
            errors.finish(watch.delays.reader_grace);
            engine::ensure_engine_settings(config);
        }
        if (!still_runs(watch, epoch)) break;
        std::this_thread::sleep_for(watch.delays.restart);
    }
    retire(watch, epoch);
}

namespace {

// The key on file for the watch's lines. A key saved while the watch runs is the one the engine now
// uses, so device.json is read again whenever it changed (it is replaced by a rename: a new inode),
// and a burst of lines costs one stat each, not one read.
class WatchKey {
public:
    explicit WatchKey(std::filesystem::path settings_folder) : folder_(std::move(settings_folder)) {}

    const engine::KeyMask& mask() {
        struct stat st {};
        std::array<long long, 4> stamp{};
        if (::stat((folder_ / "device.json").c_str(), &st) == 0) {
            stamp = {static_cast<long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)};
        }
        if (!stamp_ || *stamp_ != stamp) {
            mask_ = engine::run_key_mask(folder_);
            stamp_ = stamp;
        }
        return mask_;
    }

private:
    std::filesystem::path folder_;
    std::optional<std::array<long long, 4>> stamp_;
    engine::KeyMask mask_;
};

}  // namespace

void watch_models_loop(platform::App& app, const std::filesystem::path& settings_folder, support::UniqueFd output,
                       int stop_fd, const std::function<void()>& unreadable) {
    support::LineReader reader(std::move(output), stop_fd);
    WatchKey key(settings_folder);
    while (auto raw = reader.next_line_within(kWatchLineCap)) {
        // After a line that is not UTF-8, or one too long to hold, nothing more of this child could
        // be heard: it is ended, and a new one started. Until it has gone, the rest is read and
        // dropped, so it never fails on a closed pipe.
        if (!raw->whole || !support::is_valid_utf8(raw->text)) {
            if (unreadable) unreadable();
            reader.skip_to_end();
            break;
        }
        auto line = read_watch_line(support::trim_unicode_space(support::without_line_end(raw->text)));
        if (!std::holds_alternative<std::monostate>(line)) hide_key(line, key.mask());
        if (const auto* trouble = std::get_if<WatchTrouble>(&line)) {
            emit_quietly(app, "models:trouble", trouble->sentence);
        } else if (const auto* change = std::get_if<ModelChange>(&line)) {
            if (const auto launcher = app.state<core::Launcher>()) apply_change_to_cache(launcher->snapshot_cache, *change);
            emit_quietly(app, "models:change", model_change_json(*change));
            core::refresh_tray(app);
        }
    }
    reader.close();
}

void drain_watcher_stderr(support::UniqueFd errors, int stop_fd) {
    support::LineReader reader(std::move(errors), stop_fd);
    reader.skip_to_end();   // line by line or not, nothing of it is kept
    reader.close();
}

void ensure_launcher_model_watch(platform::App& app) {
    if (const auto launcher = app.state<core::Launcher>()) ensure_model_watch(launcher->model_watch, app);
}

void stop_launcher_model_watch(platform::App& app) {
    if (const auto launcher = app.state<core::Launcher>()) stop_model_watch(launcher->model_watch);
}

void close_launcher_model_watch(platform::App& app) {
    if (const auto launcher = app.state<core::Launcher>()) close_model_watch(launcher->model_watch);
}

}  // namespace quib::models
