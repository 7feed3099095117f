#pragma once
// Settings writers for tests. BusySettingsWriter: the store's writer busy with a change (autostart
// on) until the test lets go: whatever the thread that delivers page calls asks for meanwhile must
// not wait for it. HeldWriter: a writer started by hand. InlineWriter and change_now: a change
// saved on the calling thread (or by the writer another thread is running), its outcome waited for.

#include <filesystem>
#include <future>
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

// The writer runs on the thread whose change started it.
inline void inline_writer(core::SettingsStore::Work work) { work(); }

// One change, waited for (in the test) until it is saved or refused.
inline core::SettingsStore::Changed change_now(core::SettingsStore& store, const std::filesystem::path& dir,
                                               core::SettingsStore::Edit edit) {
    std::promise<core::SettingsStore::Changed> changed;
    auto outcome = changed.get_future();
    store.change_later(
        dir, std::move(edit), {}, [&changed](core::SettingsStore::Changed c) { changed.set_value(std::move(c)); },
        inline_writer);
    return outcome.get();
}

class BusySettingsWriter {
public:
    // Returns once the store's writer is busy with a change that turns autostart on; it makes it
    // once let go.
    BusySettingsWriter(core::SettingsStore& store, std::filesystem::path dir) {
        store.change_later(
            std::move(dir),
            [](core::Settings& settings) {
                settings.autostart = true;
                return true;
            },
            {}, [](core::SettingsStore::Changed) {},
            [this](core::SettingsStore::Work work) {
                thread_ = std::jthread([this, work = std::move(work)]() mutable {
                    release_.wait();
                    work();
                });
            });
    }
    BusySettingsWriter(const BusySettingsWriter&) = delete;
    BusySettingsWriter& operator=(const BusySettingsWriter&) = delete;
    ~BusySettingsWriter() { let_go(); }

    void let_go() {
        if (std::exchange(released_, true)) return;
        release_.count_down();
    }

private:
    std::latch release_{1};
    bool released_ = false;
    std::jthread thread_;   // last: joined before the latch goes
};

}  // namespace quib::test
