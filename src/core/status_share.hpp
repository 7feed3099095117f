#pragma once
// Which run of the engine's `status` answers which read. The main page and the tray both ask the
// engine what is running, often at the same moment (at start both ask at once; after a change the
// tray asks, and the page reads again). One run may answer several reads, but only reads whose reason
// arose before the run started: a read made because something changed never takes a run that began
// before the change.
//
// Reasons are counted as moments: every change the status may show moves the moment on, and a run
// carries the moment at which it started. A read for the moment M joins a run in flight that started
// at M or later; if there is none, it starts one. A read that must see the engine as it is now (the
// page's: it cannot say what made it ask, a poll or the user coming back) always starts a run of its
// own, which later reads may join.
//
// Pure bookkeeping, no threads and no engine: the caller starts the runs it is told to start, holds
// a lock around every call, and answers the readers `finished` gives back.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quib::core {

template <class Reader>
class StatusShare {
public:
    using RunId = std::uint64_t;

    // The moment now.
    std::uint64_t moment() const { return moment_; }

    // Something the status may show has changed: no run in flight answers a read made from now on.
    void change() { ++moment_; }

    // A read for the moment `since`: it joins the newest run in flight that started at that moment
    // or later; else a run starts for it. The run the caller is to start, if any.
    std::optional<RunId> read_since(std::uint64_t since, Reader reader) {
        for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
            if (run->started_at >= since) {
                run->readers.push_back(std::move(reader));
                return std::nullopt;
            }
        }
        return start(std::move(reader));
    }

    // A read that needs a run started for it now. The run the caller is to start.
    RunId read_now(Reader reader) { return start(std::move(reader)); }

    // The run has ended: the reads it answers, in the order they came. It answers no later read.
    std::vector<Reader> finished(RunId id) {
        for (auto run = runs_.begin(); run != runs_.end(); ++run) {
            if (run->id == id) {
                auto readers = std::move(run->readers);
                runs_.erase(run);
                return readers;
            }
        }
        return {};
    }

    // Runs started and not yet finished.
    std::size_t in_flight() const { return runs_.size(); }

private:
    struct Run {
        RunId id;
        std::uint64_t started_at;
        std::vector<Reader> readers;
    };

    RunId start(Reader reader) {
        Run run{++last_run_, moment_, {}};
        run.readers.push_back(std::move(reader));
        runs_.push_back(std::move(run));
        return last_run_;
    }

    std::uint64_t moment_ = 0;
    RunId last_run_ = 0;
    std::vector<Run> runs_;   // oldest first
};

}  // namespace quib::core
