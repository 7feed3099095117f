// The model commands and the model watch against the stand-in engine (the build's runtime folder)
// and the stand-in Kemro on a free port: what the page is answered, what the cache keeps, and what
// the watch reports of loads and unloads made on the device.

#include <gtest/gtest.h>

#include "models/snapshot_cache.hpp"
#include "support/http_client.hpp"
#include "../../common/standin_process.hpp"
#include "watch_fixture.hpp"

namespace quib::models {
namespace {

using namespace testing_support;
using nlohmann::json;

// Runs the model commands through the dispatcher's table with an engine child process and a device
// that answers over HTTP. A command's arguments come in through call(), the engine finds the
// device by device.json in the throwaway home, and the picture it brings back goes into the answer
// and into launcher->snapshot_cache, from which app_needs judges later. A change made with
// on_device reaches the launcher only once the watch has seen it. The device starts with 8 units,
// 4 of them used by llm-small, while whisper-base (2) and vision-lite (3) are on its disk; the
// expected figures follow from these.
constexpr const char* kKey = "test-device-key";

// One app for each kind of verdict: speech is on the disk and can be loaded, depth is nowhere on
// the device, and the last app has no needs key at all, which is judged as noneDeclared.
const json kApps = json::array({{{"id", "voice-notes"}, {"name", "Voice Notes"}, {"needs", {"speech"}}},
                                {{"id", "photo-sorter"}, {"name", "Photo Sorter"}, {"needs", {"depth"}}},
                                {{"id", "weather-desk"}, {"name", "Weather Desk"}}});

class StandinModels : public WatchTest {
protected:
    std::filesystem::path interpreter() const override { return test::standin_runtime_python(); }

    // The base goes first because it makes home and its .kemroapps folder, where write_device_file
    // puts the address. That file in turn needs base_, known only once the device has started.
    void SetUp() override {
        WatchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(interpreter())) << "the build makes the stand-in runtime";
        auto device = test::start_standin("kemro_device.py", {"--key", kKey});
        ASSERT_TRUE(device.has_value());
        // Moved into the fixture so that the process outlives this function.
        device_ = std::move(device->process);
        base_ = device->base;
        write_device_file();
    }

    // The base stops the watch first, so the device goes away only after nothing is meant to be
    // polling it.
    void TearDown() override {
        WatchTest::TearDown();
        device_.reset();   // killed and reaped
    }

    void write_device_file() {
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // the disk before an engine is started to read it.
        std::ofstream(home / ".kemroapps/device.json") << json{{"base", base_}, {"key", kKey}}.dump();
    }

    // A load or an unload made on the device itself, behind the launcher's back.
    void on_device(const std::string& model, const std::string& action) {
        support::HttpRequest request;
        request.url = base_ + "/models/" + model + "/" + action;
        request.method = "POST";
        request.headers = {{"Authorization", std::string("Bearer ") + kKey}};
        const auto answer = support::http_send(request);
        // A failed ASSERT leaves only this helper, not the test that called it, and needs a
        // function returning void.
        ASSERT_TRUE(answer.has_value()) << answer.error().description;
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // How many times the device was asked for its models.
    std::size_t model_reads() {
        support::HttpRequest request;
        // Cuts the three-character version part off the end of base_, since the control page sits
        // beside the versioned paths. What it lists under seen are full paths, such as /v1/models.
        request.url = base_.substr(0, base_.size() - 3) + "/_control";
        const auto answer = support::http_send(request);
        if (!answer) return 0;
        std::size_t count = 0;
        const auto control = json::parse(answer->body);
        for (const auto& seen : control["seen"]) count += seen["path"] == "/v1/models" ? 1 : 0;
        return count;
    }

    std::optional<support::ChildProcess> device_;
    std::string base_;
};

TEST_F(StandinModels, ModelsAnswerTheDevicesPictureWithVerdictsAndKeepIt) {
    const auto answer = call("quib_models", json{{"apps", kApps}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(answer->dump().substr(0, 10), R"({"models":)");
    EXPECT_EQ((*answer)["models"].dump(),
              R"({"downloaded":[{"capability":"transcribe","id":"whisper-base","kind":"speech","state":"ready","units":2},)"
              R"({"capability":"image","id":"vision-lite","kind":"vision","state":"ready","units":3}],)"
              R"("loaded":[{"capability":"text","id":"llm-small","kind":"llm","state":"ready","units":4}],)"
              R"("npu":{"available":4,"total":8,"used":4}})");
    // Nothing is short: 4 units are free, and the models on the disk need 2 and 3.
    EXPECT_EQ((*answer)["shortBy"].dump(), "{}");
    EXPECT_EQ((*answer)["needs"]["voice-notes"]["canLoadAndStart"], true);
    EXPECT_EQ((*answer)["needs"]["photo-sorter"]["sentence"],
              "Photo Sorter needs a depth model, and your Kemro has not got one loaded. "
              "There is no depth model on it to load; download one in KemroOS first.");
    EXPECT_EQ((*answer)["needs"]["weather-desk"]["state"]["state"], "noneDeclared");

    // app_needs answers from what was kept, without asking the device again.
    const auto reads = model_reads();
    const auto again = call("app_needs", json{{"apps", kApps}});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dump(), answer->dump());
    EXPECT_EQ(model_reads(), reads);
    EXPECT_EQ(tray_refreshes.load(), 0);
}

TEST_F(StandinModels, LoadingAModelKeepsTheNewPictureAndHasTheTrayRebuiltOnce) {
    const auto answer = call("quib_load_model", json{{"id", "whisper-base"}, {"apps", kApps}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ((*answer)["needs"]["voice-notes"]["state"].dump(), R"({"state":"met"})");
    // whisper-base takes 2 of the 4 free units. vision-lite needs 3, so it is now short by 1.
    EXPECT_EQ((*answer)["models"]["npu"]["available"], 2);
    EXPECT_EQ((*answer)["shortBy"].dump(), R"({"vision-lite":1})");
    EXPECT_EQ(tray_refreshes.load(), 1);
    const auto cached = cached_snapshot(launcher->snapshot_cache);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->loaded.size(), 2u);

    // A load the device refuses is the engine's failure: nothing kept, no tray rebuilt.
    const auto refused = call("quib_load_model", json{{"id", "vision-lite"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().dump().substr(0, 15), R"({"commentary":[)");
    EXPECT_EQ(tray_refreshes.load(), 1);
    EXPECT_EQ(cached_snapshot(launcher->snapshot_cache), cached);
}

TEST_F(StandinModels, WithNoDeviceOnFileTheFailureReachesThePageAndTheCacheStays) {
    ASSERT_TRUE(call("quib_models", json{{"apps", kApps}}).has_value());
    const auto kept = cached_snapshot(launcher->snapshot_cache);
    // The device keeps running; only the record of its address and key is gone, so the engine
    // fails before it can ask.
    std::filesystem::remove(home / ".kemroapps/device.json");
    const auto failed = call("quib_models", json{{"apps", kApps}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error()["message"], "No device is configured. Find your Kemro in Settings and save it with its key.");
    EXPECT_EQ(cached_snapshot(launcher->snapshot_cache), kept);
    const auto from_cache = call("app_needs", json{{"apps", kApps}});
    ASSERT_TRUE(from_cache.has_value());
    // The verdicts still rest on the picture kept before the failure, not on an empty one.
    EXPECT_EQ((*from_cache)["models"], snapshot_json(*kept));
}

TEST_F(StandinModels, TheWatchReportsALoadAndAnUnloadMadeOnTheDevice) {
    ASSERT_TRUE(call("quib_models", json{{"apps", kApps}}).has_value());
    // Taken before the watch starts, so a higher count can only come from the watch's engine. A
    // load made before that first look would be part of its starting picture and never be reported
    // as a change.
    const auto reads = model_reads();
    ASSERT_TRUE(call("models_watch").has_value());
    // The watch's engine has had its first look at the device; changes after it are reported.
    ASSERT_TRUE(eventually([&] { return model_reads() > reads; }));
    // Exactly one engine serves the watch. The count takes in zombies too, so a child that died
    // and was not reaped would also show.
    ASSERT_EQ(children_with("models --watch --interval 3 --json").size(), 1u);

    on_device("whisper-base", "load");
    ASSERT_TRUE(eventually([&] { return !events_named("models:change").empty(); }, 30s));
    auto change = events_named("models:change").front().second;
    // The figures come with the event: 4 units used by llm-small and 2 by whisper-base make 6 of
    // 8. The text is compared, so the order of the keys counts as well.
    EXPECT_EQ(change.dump(), R"({"event":"loaded","id":"whisper-base","kind":"speech","units":2,"state":"ready",)"
                             R"("npu":{"total":8,"used":6,"available":2}})");
    auto verdicts = call("app_needs", json{{"apps", kApps}});
    ASSERT_TRUE(verdicts.has_value());
    // canStart, not canLoadAndStart: the speech model is loaded now. No quib_models call was made
    // in between, so the cache was edited by the watch.
    EXPECT_EQ((*verdicts)["needs"]["voice-notes"]["canStart"], true);
    EXPECT_EQ(tray_refreshes.load(), 1);

    on_device("whisper-base", "unload");
    // The load's event is still in the list, so the unload is the second one and is read from the
    // back.
    ASSERT_TRUE(eventually([&] { return events_named("models:change").size() >= 2; }, 30s));
    change = events_named("models:change").back().second;
    EXPECT_EQ(change["event"], "unloaded");
    EXPECT_EQ(change["id"], "whisper-base");
    verdicts = call("app_needs", json{{"apps", kApps}});
    EXPECT_EQ((*verdicts)["needs"]["voice-notes"]["canStart"], false);
    const auto cached = cached_snapshot(launcher->snapshot_cache);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->downloaded.front().id, "vision-lite");   // back on the disk, in id order
    EXPECT_EQ(cached->downloaded.back().id, "whisper-base");
    // One kept quib_models answer and two watched changes leave the generation at 2.
    EXPECT_EQ(launcher->snapshot_cache.generation.load(), 2u);
}

// An id starting with dashes could be taken by the engine's command line for an option, so it is
// turned down before an engine is started.
TEST_F(StandinModels, AnIdThatIsNotAModelIdRunsNothing) {
    const auto refused = call("quib_load_model", json{{"id", "--help"}, {"apps", kApps}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error()["message"], "--help is not a model id.");
    EXPECT_FALSE(std::filesystem::exists(home / ".kemroapps/settings.json"));   // no engine run aligned it
    EXPECT_EQ(model_reads(), 0u);
}

// Each case must fail with a plain string naming the argument and the command. app_needs insists
// on a list of apps, while quib_models also takes null.
TEST_F(StandinModels, ArgumentsAreReadBeforeAnythingRuns) {
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // The braces decide the JSON type: a list made up of pairs that start with a string becomes an
    // object, so {{"id", "a"}} is an object, and json::array around it gives a list holding that
    // object.
    const Case cases[] = {
        {"app_needs", json::object(), "The argument apps of app_needs is not valid: it is missing."},
        {"app_needs", json{{"apps", nullptr}}, "The argument apps of app_needs is not valid: expected a list, got null."},
        {"quib_models", json{{"apps", {{"id", "a"}}}},
         "The argument apps of quib_models is not valid: expected a list, got an object."},
        {"quib_models", json{{"apps", json::array({{{"id", "a"}}})}},
         "The argument apps of quib_models is not valid: at position 0, missing key name."},
        {"quib_load_model", json{{"apps", kApps}}, "The argument id of quib_load_model is not valid: it is missing."},
        {"quib_load_model", json{{"id", 3}}, "The argument id of quib_load_model is not valid: expected a string, got a whole number."},
        {"quib_load_model", json{{"id", "vision-lite"}, {"apps", "x"}},
         "The argument apps of quib_load_model is not valid: expected a list, got a string."},
    };
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.error(), platform::Json(c.error)) << c.command << " " << c.args.dump();
    }
    // Checked before the call below, which is valid and does ask the device. The last case has a
    // good id and bad apps, so a load begun before all arguments were read would be caught here.
    EXPECT_EQ(model_reads(), 0u);
    // Absent or null apps judge no app.
    const auto none = call("quib_models", json{{"apps", nullptr}});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ((*none)["needs"].dump(), "{}");
}

// The device is up, but nothing has been kept yet. app_needs then gives null for models and words
// the verdict as a Kemro that could not be asked, rather than as a missing model.
TEST_F(StandinModels, AppNeedsBeforeAnyModelsAnswerJudgesWithoutASnapshot) {
    const auto answer = call("app_needs", json{{"apps", kApps}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["models"].is_null());
    EXPECT_EQ((*answer)["needs"]["voice-notes"]["sentence"],
              "Voice Notes needs your Kemro, and the quib could not ask it what is loaded.");
}

}  // namespace
}  // namespace quib::models
