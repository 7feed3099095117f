#pragma once
// Settings writers for tests. BusySettingsWriter: a worker in the middle of a settings change,
// holding the store's writer until the test lets go: whatever the thread that delivers page calls
// asks for meanwhile must not wait for it. HeldWriter: a writer started by hand.

#include <filesystem>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "core/settings.hpp"

namespace quib::test {

// A writer started by hand: what the store hands over waits here until the test runs it.
struct HeldWriter {
    std::vector<core::SettingsStore::Work> started;
    core::SettingsStore::StartWriter start() {
        return [this](core::SettingsStore::Work work) { started.push_back(std::move(work)); };
    }
};

class BusySettingsWriter {
public:
    // Returns once the worker is inside its change, which turns autostart on when let go.
    BusySettingsWriter(core::SettingsStore& store, std::filesystem::path dir)
        : thread_([this, &store, dir = std::move(dir)] {
              (void)store.change(dir, [this](core::Settings& settings) {
                  editing_.count_down();
                  release_.wait();
                  settings.autostart = true;
                  return true;
              });
          }) {
        editing_.wait();
    }
    BusySettingsWriter(const BusySettingsWriter&) = delete;
    BusySettingsWriter& operator=(const BusySettingsWriter&) = delete;
    ~BusySettingsWriter() { let_go(); }

    void let_go() {
        if (std::exchange(released_, true)) return;
        release_.count_down();
    }

private:
    std::latch editing_{1};
    std::latch release_{1};
    bool released_ = false;
    std::jthread thread_;   // last: started once the latches exist, joined before they go
};

}  // namespace quib::test
