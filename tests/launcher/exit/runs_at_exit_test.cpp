// The launcher's ordinary exit ends the engine runs still going, each with its whole process group,
// SIGTERM first.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "../../common/fake_app.hpp"
#include "../../common/sigterm_witness.hpp"
#include "../../common/temp_folder.hpp"
#include "core/launcher.hpp"
#include "launcher/start.hpp"

namespace {

TEST(RunsAtExit, TheExitSendsSigtermToEachRunsWholeGroup) {
    quib::test::TempFolder home;
    quib::engine::EngineConfig engine;
    engine.home = home.path().string();
    auto launcher = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{},
                                                           quib::core::UnreadableFiles{});
    quib::test::FakeApp app;
    app.manage(launcher);
    // Started as the runner starts an engine: a group of its own that ends with the launcher.
    auto run = quib::test::start_sigterm_witness(home / "told");
    ASSERT_TRUE(run.has_value()) << run.error();

    quib::launcher::on_run_event(app, quib::platform::RunEvent::Exit);
    // Long enough for any machine; without the exit's SIGTERM the group would run on.
    const bool witnessed = quib::test::sigterm_witnessed(home / "told", std::chrono::seconds(30));
    if (!witnessed) run->kill();
    EXPECT_TRUE(witnessed) << "a process of the run's group did not hear SIGTERM as the launcher ended";
    const auto ended = run->wait();
    ASSERT_TRUE(ended.has_value()) << ended.error();
}

}  // namespace
