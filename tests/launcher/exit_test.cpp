// The launcher's exit and the settings saves asked for just before it: the exit waits for them, and
// one that fails then, which no page hears of any more, is written down in launcher.log.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "../common/fake_app.hpp"
#include "../common/temp_folder.hpp"
#include "core/launcher.hpp"
#include "core/launcher_log.hpp"
#include "core/settings.hpp"
#include "launcher/dispatcher.hpp"
#include "launcher/start.hpp"
#include "platform/app.hpp"
#include "platform/responder.hpp"

namespace {

struct ExitCase {
    const char* name;
    std::optional<std::string> unreadable;   // launcher.json could not be read at start
    bool on_disk;                            // the page's change is in launcher.json after the exit
    std::string written_down;                // what launcher.log holds then
};

TEST(LauncherExit, WaitsForTheSavesAskedBeforeItAndWritesDownTheOnesThatFail) {
    const ExitCase cases[] = {
        {"saved", std::nullopt, true, ""},
        {"refused", "Input/output error", false,
         "The settings could not be saved: launcher.json could not be read (Input/output error), so it was left as "
         "it is.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quib::test::TempFolder home;
        quib::engine::EngineConfig engine;
        engine.home = home.path().string();
        const auto folder = quib::engine::config_dir(engine);
        auto launcher = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{},
                                                               quib::core::UnreadableFiles{c.unreadable, std::nullopt});
        quib::test::FakeApp app;
        app.manage(launcher);

        // The writer is busy with a change of its own until a moment after the exit has begun.
        std::latch go(1);
        std::jthread writer;
        launcher->settings.change_later(
            folder, [](quib::core::Settings& s) { return s.quibOnPath = true; }, {}, [](quib::core::SettingsStore::Changed) {},
            [&](quib::core::SettingsStore::Work work) {
                writer = std::jthread([&go, work = std::move(work)]() mutable {
                    go.wait();
                    work();
                });
            });
        // A page flips a switch just before Quit; its answer never matters now.
        quib::platform::Invocation flip{"settings_write",
                                        quib::platform::CallArgs(R"({"next": {"quibOnPath": true, "openInBrowser": true}})"),
                                        "main", &app, quib::platform::make_responder([](bool, quib::platform::Json) {})};
        ASSERT_TRUE(quib::launcher::invoke_handler(flip));
        std::jthread later([&go] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            go.count_down();
        });

        // As the main loop ends: the exit is asked for, then made.
        quib::launcher::on_run_event(app, quib::platform::RunEvent::ExitRequested);
        quib::launcher::on_run_event(app, quib::platform::RunEvent::Exit);
        EXPECT_EQ(quib::core::load_settings(folder).openInBrowser, c.on_disk);
        EXPECT_EQ(quib::test::read_text(quib::core::launcher_log_file(folder)),
                  c.written_down.empty() ? "" : c.written_down + c.written_down);
    }
}

}  // namespace
