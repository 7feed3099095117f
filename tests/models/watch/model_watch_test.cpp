// cache, lines that report trouble, lines to pass over, and engines that end or never start.

#include "../../common/process_resources.hpp"
#include <gtest/gtest.h>
// The model watch against a fake engine that prints what each test gives it: lines that change the

#include <future>

#include "launcher/start.hpp"
#include "models/snapshot_cache.hpp"
#include "platform/app.hpp"
#include "watch_fixture.hpp"

namespace quib::models {
namespace {

using namespace testing_support;

class FakeWatch : public WatchTest {
protected:
    std::filesystem::path interpreter() const override {
        return std::filesystem::path(QUIB_TEST_DIR) / "fakes/python3.11";
    }

    void set_mode(const std::string& mode) { std::ofstream(home / "watch-mode") << mode; }
    void write_lines(const std::string& bytes) { std::ofstream(home / "watch-lines", std::ios::binary | std::ios::app) << bytes; }

    std::vector<pid_t> starts() const {
        std::vector<pid_t> pids;
        std::istringstream lines(read_text(home / "watch-starts"));
        for (pid_t pid; lines >> pid;) pids.push_back(pid);
        return pids;
    }

    // The watch children now alive (not zombies), by the ids the fake engine wrote down.
    std::vector<pid_t> live_children() const {
        std::vector<pid_t> alive;
        for (pid_t pid : starts()) {
            const char state = process_state(pid);
            if (state != 0 && state != 'Z' && parent_of(pid) == ::getpid()) alive.push_back(pid);
        }
        return alive;
    }

    // The processes the fake engine's children left in their groups, by the ids they wrote down.
    std::vector<pid_t> leftovers() const {
        std::istringstream ids(read_text(home / "leftovers"));
        std::vector<pid_t> found;
        for (pid_t pid; ids >> pid;) found.push_back(pid);
        return found;
    }

    void seed_cache() {
        launcher->snapshot_cache.snapshot.replace(Snapshot{
            Npu{8, 4, 4}, {Model{"llm-small", "llm", {}, 4, "ready"}}, {Model{"whisper-base", "speech", {}, 2, {}}}});
    }
};

using quib::test::process_resources;

bool gone(pid_t pid) { return process_state(pid) == 0 || process_state(pid) == 'Z'; }

TEST_F(FakeWatch, ThirtyRestartsWhoseLeftoversHoldThePipesLeaveNothingBehind) {
    // The thread that starts children comes with the first child and stays for the process.
    ASSERT_TRUE(support::ChildProcess::spawn({"/bin/true", {}, {}}).has_value());
    const auto before = process_resources();
    launcher->model_watch.delays.restart = 20ms;
    set_mode("leftover");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return leftovers().size() >= 30; }));
    stop_model_watch(launcher->model_watch);
    // Each child's group went with it: no leftover runs on, and the readers, their threads and
    // their pipes are gone with them.
    for (pid_t pid : leftovers()) EXPECT_TRUE(eventually([&] { return gone(pid); }, 2s)) << pid;
    EXPECT_TRUE(eventually([&] { return process_resources() == before; }, 5s))
        << process_resources().first << " threads, " << process_resources().second << " descriptors; before "
        << before.first << ", " << before.second;
}

TEST_F(FakeWatch, ALeftoverOutsideTheGroupHoldingThePipesCostsNoReaderForLong) {
    ASSERT_TRUE(support::ChildProcess::spawn({"/bin/true", {}, {}}).has_value());
    const auto before = process_resources();
    launcher->model_watch.delays.restart = 60s;   // one child only
    set_mode("apart");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return !read_text(home / "leftovers").empty(); }));
    const pid_t apart = std::stoi(read_text(home / "leftovers"));
    // The watch thread itself waits out its long delay; the child's two readers and their pipes are
    // gone a moment after the child ended, though the process that left the group still holds them.
    EXPECT_TRUE(eventually([&] { return process_resources().first == before.first + 1 &&
                                        process_resources().second == before.second; }, 5s))
        << process_resources().first << " threads, " << process_resources().second << " descriptors; before "
        << before.first << ", " << before.second;
    EXPECT_FALSE(gone(apart)) << "a process that left the group on purpose is not the watch's to end";
    ::kill(apart, SIGKILL);
    stop_model_watch(launcher->model_watch);
}

TEST_F(FakeWatch, TheKeyOnFileIsHiddenInTheWatchsMessagesNeverInItsChanges) {
    std::filesystem::create_directories(home / ".kemroapps");
    std::ofstream(home / ".kemroapps" / "device.json") << R"({"base": "http://10.0.0.2/v1", "key": "Watch-Key-9"})";
    write_lines("{\"error\": {\"message\": \"The Kemro turned down Watch-Key-9.\"}}\n"
                "{\"command\": \"models\", \"event\": \"changed\", \"id\": \"llm-small\", \"state\": \"Watch-Key-9\"}\n");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return app.events().size() >= 2; })) << app.events().size();
    const auto events = app.events();
    EXPECT_EQ(events[0], Event("models:trouble", platform::Json("The Kemro turned down [key].")));
    // A change is data: its id and state reach the page as the engine wrote them.
    EXPECT_EQ(events[1].second["state"], "Watch-Key-9");
    EXPECT_EQ(events[1].second["id"], "llm-small");
}

TEST_F(FakeWatch, ChangesEditTheCacheAndReachThePagesAndTheTrayOthersArePassedOver) {
    seed_cache();
    write_lines("not a JSON line\n"
                "[1, 2]\n"
                "{\"error\": {\"message\": \"The Kemro went quiet.\"}}\n"
                "{\"command\": \"models\", \"event\": \"deleted\", \"id\": \"x\"}\n"
                "  {\"command\": \"models\", \"event\": \"loaded\", \"id\": \"whisper-base\", \"kind\": \"speech\", \"units\": 2,"
                " \"state\": \"ready\", \"npu\": {\"total\": 8, \"used\": 6, \"available\": 2}}  \r\n"
                "{\"error\": \"no words\"}\n"
                "{\"command\": \"models\", \"event\": \"changed\", \"id\": \"llm-small\", \"state\": \"busy\", \"npu\": 7}\n");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return app.events().size() >= 4; })) << app.events().size();
    std::this_thread::sleep_for(300ms);   // nothing more follows

    const auto events = app.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], Event("models:trouble", platform::Json("The Kemro went quiet.")));
    EXPECT_EQ(events[1].first, "models:change");
    EXPECT_EQ(events[1].second.dump(),
              R"({"event":"loaded","id":"whisper-base","kind":"speech","units":2,"state":"ready","npu":{"total":8,"used":6,"available":2}})");
    EXPECT_EQ(events[2], Event("models:trouble", platform::Json("The quib stopped watching your Kemro, and did not say why.")));
    EXPECT_EQ(events[3].second.dump(),
              R"({"event":"changed","id":"llm-small","kind":null,"units":null,"state":"busy","npu":{"total":null,"used":null,"available":null}})");

    const auto cached = cached_snapshot(launcher->snapshot_cache);
    ASSERT_TRUE(cached.has_value());
    // The last change carried no readable figures: the known ones stay.
    EXPECT_EQ(cached->npu, (Npu{8, 6, 2}));
    EXPECT_EQ(cached->loaded, (std::vector<Model>{Model{"llm-small", "llm", {}, 4, "busy"},
                                                  Model{"whisper-base", "speech", {}, 2, "ready"}}));
    EXPECT_TRUE(cached->downloaded.empty());
    EXPECT_EQ(launcher->snapshot_cache.generation.load(), 2u);
    EXPECT_EQ(tray_refreshes.load(), 2);
}

TEST_F(FakeWatch, AChangeWhileNothingIsCachedIsReportedAndCountedButNotStored) {
    write_lines("{\"command\": \"models\", \"event\": \"unloaded\", \"id\": \"m1\"}\n");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return !events_named("models:change").empty(); }));
    EXPECT_EQ(launcher->snapshot_cache.generation.load(), 1u);
    EXPECT_FALSE(cached_snapshot(launcher->snapshot_cache).has_value());
    EXPECT_EQ(tray_refreshes.load(), 1);
}

std::string change_line(const std::string& id) {
    return "{\"command\": \"models\", \"event\": \"loaded\", \"id\": \"" + id + "\"}\n";
}

// A change line padded with spaces to `bytes`, its line end included: it still reads.
std::string padded_change_line(const std::string& id, std::size_t bytes) {
    std::string line = change_line(id);
    line.pop_back();
    line.resize(bytes - 1, ' ');
    return line + "\n";
}

struct BadLine {
    const char* name;
    std::string line;
};

void PrintTo(const BadLine& bad, std::ostream* os) { *os << bad.name; }

class UnreadableLines : public FakeWatch, public testing::WithParamInterface<BadLine> {};

// After a line the watch cannot read, it ends that child with its process group and starts another
// after its usual delay, so what the device says later is heard. A line of exactly the cap, its line
// end included, still reads.
TEST_P(UnreadableLines, EndTheChildWithItsGroupAndANewChildIsHeard) {
    set_mode("numbered");
    std::ofstream(home / "watch-lines.1", std::ios::binary)
        << padded_change_line("a", kWatchLineCap) << GetParam().line << change_line("b");
    std::ofstream(home / "watch-lines.2", std::ios::binary) << change_line("c");
    const auto ids = [&] {
        std::vector<std::string> found;
        for (const auto& event : events_named("models:change")) found.push_back(event.second["id"]);
        return found;
    };
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return ids().size() >= 2; })) << ids().size();
    // The new child is heard for as long as it runs, not only for what it said first.
    std::ofstream(home / "watch-lines.2", std::ios::binary | std::ios::app) << change_line("d");
    ASSERT_TRUE(eventually([&] { return ids().size() >= 3; })) << ids().size();
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "d"}));

    const auto pids = starts();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(process_state(pids[0]), 0) << "the first child is ended and reaped";
    EXPECT_EQ(live_children(), std::vector<pid_t>{pids[1]});
    const auto left = leftovers();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(eventually([&] { return gone(left[0]); }, 2s)) << "the first child's group went with it";
    EXPECT_FALSE(gone(left[1]));
}

INSTANTIATE_TEST_SUITE_P(Lines, UnreadableLines,
                         testing::Values(BadLine{"not_utf8", change_line("\xff")},
                                         BadLine{"longer_than_the_cap", padded_change_line("b", kWatchLineCap + 1)}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(FakeWatch, HalfALineAtTheEndIsPassedOverAndTheChildStartsAgain) {
    set_mode("once");
    write_lines("{\"command\": \"models\", \"event\": \"loaded\", \"id\": \"a\"}\n{\"command\": \"models\", \"event\": \"lo");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return starts().size() >= 2; }));
    ASSERT_TRUE(eventually([&] { return events_named("models:change").size() >= 2; }));
    for (const auto& event : app.events()) EXPECT_EQ(event.second["id"], "a");
}

TEST_F(FakeWatch, AnEngineThatCannotWatchIsStartedAgainSilentlyAndLeavesNoZombie) {
    set_mode("exit");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return starts().size() >= 3; }));
    EXPECT_TRUE(app.events().empty());
    // Each ended child was reaped before the next started.
    const auto pids = starts();
    for (std::size_t i = 0; i + 1 < pids.size(); ++i) EXPECT_EQ(process_state(pids[i]), 0) << pids[i];
}

TEST_F(FakeWatch, StartingTwiceRunsOneChildAndAStopEndsAndReapsIt) {
    ensure_model_watch(launcher->model_watch, app);
    ensure_model_watch(launcher->model_watch, app);
    EXPECT_TRUE(call("models_watch").has_value());
    ASSERT_TRUE(eventually([&] { return live_children().size() == 1; }));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(starts().size(), 1u);
    const pid_t first = starts().front();
    // Asked again while its child runs, the watch keeps that child.
    EXPECT_TRUE(call("models_watch").has_value());
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(starts(), std::vector<pid_t>{first});
    EXPECT_EQ(live_children(), std::vector<pid_t>{first});

    stop_model_watch(launcher->model_watch);
    // Gone when the stop returns: killed and reaped, no zombie left.
    EXPECT_EQ(process_state(first), 0);

    ASSERT_TRUE(call("models_watch").has_value());
    ASSERT_TRUE(eventually([&] { return live_children().size() == 1; }));
    EXPECT_NE(live_children().front(), first);
}

TEST_F(FakeWatch, StoppingAndStartingTwoHundredTimesLeavesExactlyOneChild) {
    for (int i = 0; i < 200; ++i) {
        ensure_model_watch(launcher->model_watch, app);
        // Let some threads get as far as starting their child, or just past it.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 4 * 700));
        stop_model_watch(launcher->model_watch);
        // No watch child outlives a stop: none is left running, none is left unreaped.
        ASSERT_EQ(children_with(""), std::vector<pid_t>{}) << "after stop " << i;
    }
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return live_children().size() == 1; }));
    // Every thread of the loop has retired by now; one child is left, and no zombie.
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(live_children().size(), 1u);
    EXPECT_TRUE(children_with("").size() == 1) << children_with("").size();
}

// As the launcher ends, the watch is closed: a start that comes after, or races with it, leaves no
// child behind.
TEST_F(FakeWatch, AClosedWatchStartsNoChildEvenWhenAStartRacesTheClose) {
    for (int i = 0; i < 50; ++i) {
        ensure_model_watch(launcher->model_watch, app);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 4 * 700));
        core::ModelWatch& watch = launcher->model_watch;
        std::thread racing([&] { ensure_model_watch(watch, app); });
        close_model_watch(watch);
        racing.join();
        ensure_model_watch(watch, app);
        EXPECT_TRUE(call("models_watch").has_value());
        std::this_thread::sleep_for(i == 49 ? kSettle : 20ms);
        ASSERT_EQ(children_with(""), std::vector<pid_t>{}) << "after close " << i;
        launcher->model_watch = core::ModelWatch{.delays = kQuickDelays};   // a new launcher's watch for the next round
    }
}

// A thread that retires only ever ends its own child: a newer thread's child, started while the
// old thread waited to start again, runs on.
TEST_F(FakeWatch, ARetiringThreadLeavesANewerThreadsChildAlone) {
    // The old thread's wait to start again spans the stop and the new start, with room on each side.
    launcher->model_watch.delays.restart = 1s;
    set_mode("exit");
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    std::this_thread::sleep_for(400ms);   // the first child has ended; its thread waits to start again
    set_mode("follow");
    stop_model_watch(launcher->model_watch);
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return live_children().size() == 1; }));
    const pid_t newer = live_children().front();
    std::this_thread::sleep_for(1s + kSettle);   // the old thread has woken and left
    EXPECT_EQ(live_children(), std::vector<pid_t>{newer});
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(FakeWatch, TheLaunchersExitLeavesNoWatchChild) {
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return live_children().size() == 1; }));
    const pid_t child = live_children().front();
    launcher::on_run_event(app, platform::RunEvent::Exit);
    EXPECT_EQ(process_state(child), 0);
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(FakeWatch, AChangeDuringAModelsRunWinsOverTheEnginesAnswer) {
    std::ofstream(home / "models-answer") << R"({"npu": {"total": 8}, "loaded": [{"id": "m1"}]})";
    std::ofstream(home / "models-gate") << "";
    ensure_model_watch(launcher->model_watch, app);
    auto answer = std::async(std::launch::async, [&] { return call("quib_models", nlohmann::json::object()); });
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home / "argv.models"); }));
    write_lines("{\"command\": \"models\", \"event\": \"loaded\", \"id\": \"m2\"}\n");
    ASSERT_TRUE(eventually([&] { return !events_named("models:change").empty(); }));
    std::filesystem::remove(home / "models-gate");

    const auto result = answer.get();
    ASSERT_TRUE(result.has_value()) << result.error().dump();
    // Nothing was cached when the change came, so the answer has no snapshot and none is kept,
    // although the engine answered.
    EXPECT_EQ((*result)["models"].dump(), R"({"loaded":[{"id":"m1"}],"npu":{"total":8}})");
    EXPECT_FALSE(cached_snapshot(launcher->snapshot_cache).has_value());
    EXPECT_EQ(read_text(home / "argv.models"), "-m\nquib.quib\n--no-update-check\nmodels\n--json\n");
}

class MissingEngine : public WatchTest {
protected:
    std::filesystem::path interpreter() const override { return home / "runtime/bin/python3.11"; }
};

TEST_F(MissingEngine, AWatchThatCannotStartSaysSoEachTime) {
    ensure_model_watch(launcher->model_watch, app);
    ASSERT_TRUE(eventually([&] { return app.events().size() >= 2; }));
    for (const auto& event : app.events()) {
        EXPECT_EQ(event, Event("models:trouble", platform::Json("The quib could not be started: No such file or directory.")));
    }
    EXPECT_TRUE(children_with("").empty());
}

}  // namespace
}  // namespace quib::models
