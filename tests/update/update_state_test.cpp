#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "../common/busy_settings_writer.hpp"
#include "../common/fake_app.hpp"
#include "../common/json_args.hpp"
#include "../common/temp_folder.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "platform/responder.hpp"
#include "update/update_check.hpp"
#include "update/update_commands.hpp"

namespace {

using quib::core::PendingUpdate;
using quib::test::read_text;

std::atomic<int> tray_refreshes = 0;

class UpdateStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        quib::engine::EngineConfig engine;
        engine.home = home_.path().string();
        launcher_ = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{});
        tray_refreshes = 0;
        quib::core::install_hooks({.tray_update_item = [](quib::platform::App&) { ++tray_refreshes; }});
    }
    void TearDown() override { quib::core::install_hooks({}); }
    std::filesystem::path settings_folder() const { return home_.path() / ".kemroapps"; }
    quib::core::CommandResult at_once(quib::core::AtOnceBody body, const std::string& command, nlohmann::json args) {
        quib::platform::Invocation call{command, quib::test::json_args(args), "main", &app_,
                                        quib::platform::make_responder([](bool, quib::platform::Json) {})};
        return body(call, *launcher_);
    }
    // Begins a queued command as the dispatcher does; its saves are made on the runtime's blocking
    // pool, and the answer comes from there.
    std::future<quib::core::CommandResult> queued(quib::core::QueuedBody body, const std::string& command,
                                                  nlohmann::json args) {
        auto answered = std::make_shared<std::promise<quib::core::CommandResult>>();
        auto answer = answered->get_future();
        quib::platform::Invocation call{command, quib::test::json_args(args), "main", &app_,
                                        quib::platform::make_responder([answered](bool ok, quib::platform::Json value) {
                                            if (ok) answered->set_value(std::move(value));
                                            else answered->set_value(std::unexpected(std::move(value)));
                                        })};
        body(quib::core::Task(std::move(call), launcher_));
        return answer;
    }
    quib::core::CommandResult dismiss_answer(nlohmann::json args) {
        return queued(quib::update::command_update_dismiss, "update_dismiss", std::move(args)).get();
    }
    void dismiss(const std::string& version) {
        auto answer = dismiss_answer({{"version", version}});
        ASSERT_TRUE(answer) << answer.error().dump();
    }
    std::string pending() {
        return at_once(quib::update::command_update_pending, "update_pending", nlohmann::json::object())->dump();
    }
    std::vector<std::string> ready_events() const {
        std::vector<std::string> payloads;
        for (const auto& [name, payload] : app_.events()) {
            if (name == "update:ready") payloads.push_back(payload.dump());
        }
        return payloads;
    }

    quib::test::TempFolder home_;
    quib::test::FakeApp app_;
    std::shared_ptr<quib::core::Launcher> launcher_;
};

TEST_F(UpdateStateTest, AFoundUpdateIsKeptAndAnnouncedUnlessDismissed) {
    EXPECT_EQ(pending(), "null");
    quib::update::take_check_result(app_, *launcher_, PendingUpdate{"0.1.6", "Mends.", std::nullopt});
    EXPECT_EQ(pending(), R"({"version":"0.1.6","notes":"Mends.","date":null})");
    EXPECT_EQ(ready_events(), std::vector<std::string>{R"({"version":"0.1.6","notes":"Mends.","date":null})"});

    dismiss(" 0.1.6 ");
    EXPECT_EQ(launcher_->settings.copy().dismissedUpdate, "0.1.6");
    EXPECT_NE(read_text(settings_folder() / "launcher.json").find(R"("dismissedUpdate": "0.1.6")"), std::string::npos);
    EXPECT_EQ(pending(), "null");

    // The same version again: kept for the tray, not announced; a newer one is both.
    quib::update::take_check_result(app_, *launcher_, PendingUpdate{"0.1.6", std::nullopt, std::nullopt});
    EXPECT_EQ(launcher_->pending_update.copy()->notes, std::nullopt);
    EXPECT_EQ(ready_events().size(), 1u);
    quib::update::take_check_result(app_, *launcher_, PendingUpdate{"0.1.7", std::nullopt, std::nullopt});
    EXPECT_EQ(ready_events().size(), 2u);
    EXPECT_EQ(pending(), R"({"version":"0.1.7","notes":null,"date":null})");

    // A blank version is kept, never offered nor announced; nothing found keeps what was kept.
    quib::update::take_check_result(app_, *launcher_, PendingUpdate{" ", std::nullopt, std::nullopt});
    EXPECT_EQ(launcher_->pending_update.copy()->version, " ");
    EXPECT_EQ(pending(), "null");
    EXPECT_EQ(ready_events().size(), 2u);
    quib::update::take_check_result(app_, *launcher_, std::optional<PendingUpdate>());
    EXPECT_EQ(launcher_->pending_update.copy()->version, " ");
}

TEST_F(UpdateStateTest, DismissingBlanksStoresAnEmptyTextAndAFailedSaveChangesNothing) {
    dismiss("   ");
    EXPECT_EQ(launcher_->settings.copy().dismissedUpdate, "");
    EXPECT_EQ(tray_refreshes, 1);
    quib::update::take_check_result(app_, *launcher_, PendingUpdate{"0.1.6", std::nullopt, std::nullopt});
    EXPECT_NE(pending(), "null");
    const int refreshed = tray_refreshes;

    // The settings folder cannot be written: the sentence comes back, memory keeps the old value and
    // the tray is left as it is.
    std::filesystem::remove_all(settings_folder());
    quib::test::write_text(settings_folder(), "a file where the folder should be");
    auto answer = dismiss_answer({{"version", "0.1.6"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().get<std::string>().starts_with("The settings folder could not be made: "))
        << answer.error().dump();
    EXPECT_EQ(launcher_->settings.copy().dismissedUpdate, "");
    EXPECT_EQ(tray_refreshes, refreshed);

    auto missing = dismiss_answer(nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().get<std::string>(), "The argument version of update_dismiss is not valid: it is missing.");
    EXPECT_EQ(tray_refreshes, refreshed);
}

// A dismissal while the writer is busy with a settings change returns at once, and the update is no
// longer offered from then on; it is saved once the writer has made the change before it, and only
// then is the tray rebuilt and the dismissal answered.
TEST_F(UpdateStateTest, DismissingWhileTheWriterIsBusyDoesNotWait) {
    launcher_->pending_update.replace(PendingUpdate{"0.1.6", std::nullopt, std::nullopt});
    ASSERT_NE(pending(), "null");
    quib::test::BusySettingsWriter worker(launcher_->settings, settings_folder());
    auto answer = queued(quib::update::command_update_dismiss, "update_dismiss", {{"version", "0.1.6"}});
    // Back here while the writer is still busy: dismissed at once, nothing answered, saved or
    // refreshed yet.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(launcher_->settings.copy().dismissedUpdate, "0.1.6");
    EXPECT_EQ(pending(), "null");
    EXPECT_FALSE(std::filesystem::exists(settings_folder() / "launcher.json"));
    EXPECT_EQ(tray_refreshes, 0);

    worker.let_go();
    const auto dismissed = answer.get();
    ASSERT_TRUE(dismissed) << dismissed.error().dump();
    EXPECT_EQ(dismissed->dump(), "null");
    EXPECT_EQ(tray_refreshes, 1);
    quib::core::Settings both;
    both.autostart = true;
    both.dismissedUpdate = "0.1.6";
    EXPECT_EQ(launcher_->settings.copy(), both);
    EXPECT_EQ(quib::core::load_settings(settings_folder()), both);
}

TEST_F(UpdateStateTest, FailedChecksAreAppendedToTheLauncherLog) {
    quib::update::take_check_result(app_, *launcher_, std::unexpected(std::string("the feed did not answer")));
    quib::update::take_check_result(app_, *launcher_, std::unexpected(std::string("again")));
    EXPECT_EQ(read_text(settings_folder() / "launcher.log"),
              "update check failed: the feed did not answer\nupdate check failed: again\n");
    EXPECT_TRUE(app_.events().empty());
    EXPECT_EQ(launcher_->pending_update.copy(), std::nullopt);

    // A log that cannot be written is no failure of the check.
    std::filesystem::remove(settings_folder() / "launcher.log");
    std::filesystem::create_directory(settings_folder() / "launcher.log");
    quib::update::take_check_result(app_, *launcher_, std::unexpected(std::string("lost")));
    EXPECT_TRUE(std::filesystem::is_directory(settings_folder() / "launcher.log"));
}

}  // namespace
