/*
 * Runs the app commands against a fake interpreter and checks three things: the answer, the events
 * the app received, and the files the engine left in the throwaway home. Most tests go through
 * call(), which takes the command's body from the dispatcher's table and waits for its answer; the
 * time limit test calls the jobs directly. The fake is steered by files in that home, so a mode
 * has to be written before the command starts. Events pile up in app for the length of a test, so
 * tests that make several calls either note the count beforehand or compare the whole list.
 * GoogleTest builds a new fixture for each test, which gives each one its own home, launcher and
 * event list.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../../common/loopback.hpp"
#include "app_jobs_fixture.hpp"
#include "apps/app_jobs.hpp"
#include "apps/step_pacer.hpp"
#include "engine/run_turns.hpp"
#include "engine/runner.hpp"
#include "support/http_client.hpp"

namespace quib::apps {
namespace {

using test::Event;
using testing_support::read_lines;
using testing_support::read_text;
using Strings = std::vector<std::string>;

// Points the shared fixture at the fake interpreter and adds the helpers that read back what a run
// did: whether a process has ended, which events are new, and which verbs reached the engine.
class FakeEngineJobs : public testing_support::AppJobs {
protected:
    // SetUp calls this while it builds the engine config, before launcher exists, so the path must
    // not depend on launcher.
    std::filesystem::path interpreter() const override {
        // QUIB_TEST_DIR is a macro this file does not define, so the build has to supply it.
        return std::filesystem::path(QUIB_TEST_DIR) / "fakes/python3.11";
    }

    // Taken from the launcher's own config, so expected arguments are compared with the path the
    // commands were really given.
    std::filesystem::path python() const { return launcher->engine.python_path; }

    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone counts as
    // gone, because a permission error would mean the process is there. A child that ended but was
    // not reaped still exists for kill, so true also means that somebody has waited for it.
    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    // Gives the events from index from onwards, where from is a count taken earlier and so not
    // above the present size.
    std::vector<Event> events_since(std::size_t from) const {
        // One named copy supplies both iterators; two separate calls to events() could hand back
        // two different containers.
        const auto all = app.events();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    // Each engine run leaves its arguments in a file named after its verb, so an empty result
    // means that no run got as far as the engine. The order is the directory's and means nothing.
    std::vector<std::string> recorded_runs() const {
        std::vector<std::string> verbs;
        for (const auto& entry : std::filesystem::directory_iterator(home)) {
            const auto name = entry.path().filename().string();
            // The prefix "argv." is five characters, so "argv.install" gives "install".
            if (name.starts_with("argv.")) verbs.push_back(name.substr(5));
        }
        return verbs;
    }
};

// Builds the payload a progress event is expected to carry. The bytes member is present even when
// the line names no size, as null, because a payload without it would not compare equal.
platform::Json step(const std::string& id, const std::string& phase, const std::string& line, double fraction,
                    std::optional<std::uint64_t> bytes = std::nullopt) {
    platform::Json out = platform::Json::object();
    out["bytes"] = bytes ? platform::Json(*bytes) : platform::Json(nullptr);
    out["fraction"] = fraction;
    out["id"] = id;
    out["line"] = line;
    out["phase"] = phase;
    return out;
}

// The five steps of a full install in order. Each fraction starts as a float and is widened, since
// 0.05f as a double is not the same number as 0.05 and the comparison is exact. Sizes count in
// thousands: "2 MB" becomes 2000000 bytes. The last fraction, 1.0, is exact in both types.
std::vector<Event> planted_steps(const std::string& id) {
    return {
        {"install:step", step(id, "resolving", "Looking up " + id + " in the catalog", static_cast<double>(0.05f))},
        {"install:step", step(id, "downloading", "Downloading 2 MB of " + id, static_cast<double>(0.15f), 2000000)},
        {"install:step", step(id, "verified", "The download matches the checksum.", static_cast<double>(0.8f))},
        {"install:step", step(id, "unpacking", "Unpacking " + id + " into somewhere", static_cast<double>(0.85f))},
        {"install:step", step(id, "ready", "Ready. " + id + " is planted.", 1.0)},
    };
}

// The change event carries a null payload: it says that something changed, not what.
const Event kAppsChanged{"apps:changed", nullptr};

// Checks the full argument list and the exact answer for each command. The options are covered
// both ways: a null port and a false load add no arguments, while port 8081 with load true adds
// "--load --port 8081" ahead of the interpreter.
TEST_F(FakeEngineJobs, EachCommandRunsItsExactArguments) {
    const std::string py = python().string();
    struct Case {
        std::string command;
        nlohmann::json args;
        Strings argv;   // after the fixed head
        std::string answer;
    };
    // The answers are compared as dumped text, so the order of members counts too. A removal is
    // run without --json and answers in words, which is why its expected answer is a quoted JSON
    // string.
    const std::vector<Case> cases{
        {"quib_list", nlohmann::json::object(), {"list", "--json"}, R"({"a":"x","b":1,"verb":"list"})"},
        {"quib_status", nlohmann::json::object(), {"status", "--json"}, R"({"a":"x","b":1,"verb":"status"})"},
        {"quib_check", nlohmann::json::object(), {"check", "--json"}, R"({"a":"x","b":1,"verb":"check"})"},
        {"quib_doctor", nlohmann::json::object(), {"doctor", "--json"}, R"({"a":"x","b":1,"verb":"doctor"})"},
        {"quib_install", {{"id", "weather-desk"}}, {"install", "weather-desk", "--yes", "--json"},
         R"({"id":"weather-desk","installed":true,"version":"1.0"})"},
        {"quib_update", {{"id", "weather-desk"}}, {"update", "weather-desk", "--yes", "--json"},
         R"({"id":"weather-desk","installed":true,"version":"1.0"})"},
        {"quib_start", {{"id", "w1"}, {"port", nullptr}, {"load", false}}, {"start", "w1", "--python", py, "--json"},
         R"({"a":"x","b":1,"verb":"start"})"},
        {"quib_start", {{"id", "w1"}, {"port", 8081}, {"load", true}},
         {"start", "w1", "--load", "--port", "8081", "--python", py, "--json"}, R"({"a":"x","b":1,"verb":"start"})"},
        {"quib_stop", {{"id", "w1"}}, {"stop", "w1", "--json"}, R"({"a":"x","b":1,"verb":"stop"})"},
        {"quib_remove", {{"id", "w1"}, {"purge", false}}, {"remove", "w1"}, R"("Removed w1.")"},
        {"quib_remove", {{"id", "w1"}, {"purge", true}}, {"remove", "w1", "--purge"}, R"("Removed w1.")"},
    };
    // The start and remove verbs come up twice and write to the same argv file, so each case reads
    // that file before the next one runs.
    for (const auto& c : cases) {
        const auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << c.command << ": " << answer.error().dump();
        EXPECT_EQ(answer->dump(), c.answer) << c.command;
        // The fixed head of every case here: the interpreter, the module it runs, and the switch
        // that turns off the update check.
        Strings expected{py, "-m", "quib.quib", "--no-update-check"};
        expected.insert(expected.end(), c.argv.begin(), c.argv.end());
        // The file is named after the first argument behind the head, which is the verb, and holds
        // one argument per line. Comparing whole lists also catches an extra or misplaced
        // argument.
        EXPECT_EQ(read_lines(home / ("argv." + c.argv.front())), expected) << c.command << " " << c.args.dump();
    }
}

// A server that takes connections into its queue and never answers them: every request to it waits
// until its time limit, or until the server goes away.
class SilentServer {
public:
    // If listening fails, url_ stays empty, and the test checks for that before it uses the
    // server.
    SilentServer() {
        const auto listener = test::listen_on_loopback(1024);
        listener_ = listener.fd;
        if (listener_ < 0) return;
        url_ = "http://127.0.0.1:" + std::to_string(listener.port) + "/slow";
    }
    ~SilentServer() { stop(); }
    // Closing the listening socket drops the connections still in its queue, so waiting clients
    // fail at once instead of sitting out their time limit. The -1 makes a second call harmless:
    // the destructor calls stop() again, and by then the old number could belong to another
    // descriptor.
    void stop() {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }
    const std::string& url() const { return url_; }

private:
    // Owned by this object; -1 means not listening, or already stopped.
    int listener_ = -1;
    std::string url_;
};

// Fills the run places with hanging engines and the blocking pool with stuck requests, then asks
// for an app's log and expects the answer before any of that slow work ends. Afterwards it
// releases everything and checks that all 400 pieces of work reported back.
TEST_F(FakeEngineJobs, SlowEngineRunsAndRequestsInFlightNeverHoldUpAQuickCommand) {
    // Has to be larger than the number of run places, so that some runs are really left waiting;
    // an assertion below checks this.
    constexpr int kSlow = 200;
    // Must exist before the first status run starts, because this file is what makes those engines
    // hang.
    std::ofstream(home / "hang.status") << "";
    // Counts finished runs and finished requests together. It is atomic because the callbacks may
    // arrive on other threads, and they hold a reference to it, which is why the test waits for
    // them at the end.
    std::atomic<int> ended{0};

    // 200 status commands whose engine hangs, started as the dispatcher starts tasks.
    core::TaskBody status = nullptr;
    // call() would wait for each answer, so the body is looked up here and started directly.
    for (const auto& entry : launcher::command_table()) {
        if (entry.name == "quib_status") status = entry.task;
    }
    ASSERT_NE(status, nullptr);
    for (int i = 0; i < kSlow; ++i) {
        // The responder counts an answer whether it is a success or a failure, since the engines
        // killed below are not expected to succeed.
        platform::Invocation invocation{"quib_status", platform::CallArgs("{}"), "main", &app,
                                        platform::make_responder([&ended](bool, platform::Json) { ++ended; })};
        status(core::Task(std::move(invocation), launcher));
    }
    // 200 requests to a site that never answers, handed over as manifests and icons hand theirs.
    SilentServer site;
    // Without a listening server the requests would fail at once and prove nothing about work in
    // flight.
    ASSERT_FALSE(site.url().empty());
    for (int i = 0; i < kSlow; ++i) {
        // The first function does the waiting and the second counts its end. The url is copied
        // into each request, so none of them refers back to site.
        app.runtime().blocking_then(
            [url = site.url()] {
                support::HttpRequest request;
                request.url = url;
                // Longer than the 50 seconds the engines get to start, so that the requests are
                // still stuck when the quick command is asked.
                request.time_limit = std::chrono::seconds(120);
                return support::http_send(request).has_value();
            },
            [&ended](auto) { ++ended; });
    }

    // As many hanging engines as runs have places have started before the quick command is asked;
    // the rest wait their turn, holding no thread.
    const std::size_t places = engine::run_turns().places();
    ASSERT_LT(places, static_cast<std::size_t>(kSlow));
    // Each hanging engine leaves a file named after its process id. "hanging." is eight
    // characters, so "hanging.4321" gives 4321.
    const auto hanging = [this] {
        std::vector<pid_t> pids;
        for (const auto& entry : std::filesystem::directory_iterator(home)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("hanging.")) pids.push_back(std::stoi(name.substr(8)));
        }
        return pids;
    };
    // A generous limit for slow machines; the loop leaves as soon as enough engines have shown up.
    const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (hanging().size() < places && std::chrono::steady_clock::now() < started_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Gives any engine started beyond the limit time to show itself, so that the equality below
    // tests an upper bound as well as a lower one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(hanging().size(), places);

    // A command whose work waits on the blocking pool (reading an app's log) is not held up by them.
    std::filesystem::create_directories(home / "kemroapps" / "weather-desk");
    // The folder name has to match the id passed to quib_log. The answer comes back without the
    // line's final newline.
    std::ofstream(home / "kemroapps" / "weather-desk" / "quib.log") << "one line\n";
    const auto answer = call("quib_log", nlohmann::json{{"id", "weather-desk"}});
    // Read straight after the answer and before the checks, so slow work that ends during them is
    // not counted.
    const int ended_before_the_quick_answer = ended.load();
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"("one line")");
    EXPECT_EQ(ended_before_the_quick_answer, 0);

    // Let everything go: the site's queue is dropped, every hanging engine is ended, and the runs
    // that waited their turn answer as they come to it.
    site.stop();
    // Removed before the kills: each killed engine frees a place, and the run that takes it would
    // hang as well if the file were still there.
    std::filesystem::remove(home / "hang.status");
    for (const pid_t pid : hanging()) ::kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // 200 runs and 200 requests make 400 endings. The deadline turns a lost callback into a failed
    // check instead of a test that never returns.
    while (ended.load() < 2 * kSlow && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ended.load(), 2 * kSlow);
}

// Both commands go through the same five steps, and the change comes after the last of them.
TEST_F(FakeEngineJobs, InstallAndUpdateReportEveryStepThenTheChangeBeforeAnswering) {
    for (const std::string command : {"quib_install", "quib_update"}) {
        // The update's events follow the install's in the same list, so each round compares only
        // what came after this count.
        const auto before = app.events().size();
        const auto answer = call(command, nlohmann::json{{"id", "weather-desk"}});
        ASSERT_TRUE(answer.has_value()) << answer.error().dump();
        // Everything below was emitted by the time the answer came back.
        auto expected = planted_steps("weather-desk");
        expected.push_back(kAppsChanged);
        EXPECT_EQ(events_since(before), expected) << command;
    }
}

// The expected list grows with the cases and is compared whole after every call: it stays empty
// through the four queries, then holds one, two and three changes after start, stop and remove. A
// stray event from a query would show up at once.
TEST_F(FakeEngineJobs, OnlyTheChangingCommandsAnnounceAChange) {
    const std::vector<std::pair<std::string, nlohmann::json>> cases{
        {"quib_list", nlohmann::json::object()},  {"quib_status", nlohmann::json::object()},
        {"quib_check", nlohmann::json::object()}, {"quib_doctor", nlohmann::json::object()},
        {"quib_start", {{"id", "w1"}}},           {"quib_stop", {{"id", "w1"}}},
        {"quib_remove", {{"id", "w1"}, {"purge", false}}},
    };
    std::vector<Event> expected;
    for (const auto& [command, args] : cases) {
        ASSERT_TRUE(call(command, args).has_value()) << command;
        // In this table exactly the changing commands take an id, so having one marks a case that
        // must announce a change.
        if (args.contains("id")) expected.push_back(kAppsChanged);
        EXPECT_EQ(app.events(), expected) << command;
    }
}

// A failed install still reports the steps it went through, but no change follows them. In the
// first case the message is the engine's own; in the second the engine gives no answer and a
// general message takes its place.
TEST_F(FakeEngineJobs, AFailedInstallAnswersItsLinesAndAnnouncesNoChange) {
    // Seven lines, of which five become steps; the blank line and the plain comment do not. The
    // padded download line keeps its spaces in the commentary, while the step made from it is
    // trimmed.
    const Strings lines{"Looking up w1 in the catalog", "", "  Downloading 2 MB of w1  ", "a line that is only commentary",
                        "The download matches the checksum.", "Unpacking w1 into somewhere", "Ready. w1 is planted."};
    struct Case {
        std::string mode;
        std::string message;
        std::string head;
    };
    for (const auto& c : std::vector<Case>{
             {"refuse", "checksum mismatch: the download of w1 is damaged", "The download did not match the catalog"},
             {"silent", "The quib answered with nothing at all, which means it stopped before it could.", "That did not work"},
         }) {
        const auto before = app.events().size();
        // Overwrites the mode of the round before, since both rounds share one home.
        set_mode(c.mode);
        const auto answer = call("quib_install", nlohmann::json{{"id", "w1"}});
        ASSERT_FALSE(answer.has_value()) << c.mode;
        const auto& error = answer.error();
        EXPECT_EQ(error["message"], c.message);
        EXPECT_EQ(error["commentary"].get<Strings>(), lines) << c.mode;   // untrimmed, blank lines kept
        EXPECT_EQ(error["trouble"]["head"], c.head);
        EXPECT_EQ(events_since(before), planted_steps("w1")) << c.mode;            // the steps, and nothing after
    }
}

// Covers two changing commands and one query. Only the start of the message is checked, and the
// event list is looked at once, after all three failures.
TEST_F(FakeEngineJobs, FailedChangesAnnounceNothing) {
    set_mode("refuse");
    for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"quib_start", {{"id", "w1"}}}, {"quib_stop", {{"id", "w1"}}}, {"quib_list", nlohmann::json::object()}}) {
        const auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command;
        EXPECT_TRUE(answer.error()["message"].get<std::string>().starts_with("checksum mismatch: ")) << command;
    }
    EXPECT_TRUE(app.events().empty());
}

// A removal answers in plain words, so words alone do not show that it worked: with exit status 1
// the same output becomes the error's message, and the other line becomes the commentary.
TEST_F(FakeEngineJobs, ARemovalThatFailedWithWordsIsAFailure) {
    set_mode("words-exit1");
    const auto answer = call("quib_remove", nlohmann::json{{"id", "w1"}, {"purge", true}});
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(answer.error()["message"], "Removed half of w1.");
    EXPECT_EQ(answer.error()["commentary"], nlohmann::json::array({"could not delete the rest"}));
    EXPECT_TRUE(app.events().empty());
}

// Proves that steps are passed on as they come and not collected until the end. The engine stops
// after its first line until the file "go" appears, so an event seen before that file is written
// was sent during the run.
TEST_F(FakeEngineJobs, StepsArriveWhileTheEngineIsStillWorking) {
    set_mode("gated");
    std::optional<core::CommandResult> answer;
    // The command runs on its own thread because call() blocks until the answer. The thread writes
    // answer, so the test reads it only after join().
    std::jthread install([&] { answer = call("quib_install", nlohmann::json{{"id", "w1"}}); });
    // The engine waits for "go" after its first line; the event must reach us before that.
    ASSERT_TRUE(app.wait_for_events(1));
    EXPECT_EQ(app.events().front().second["phase"], "resolving");
    std::ofstream(home / "go") << "";
    install.join();
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(app.events().size(), 3u);   // resolving, ready, apps:changed
    EXPECT_EQ(app.events().back(), kAppsChanged);
}

// 300,000 progress lines: the page gets a step per gap of the pacer at most, in the engine's order,
// and the last line before the change and the answer.
TEST_F(FakeEngineJobs, AFloodOfStepsIsThinnedAndEndsOnItsLastStep) {
    // The mode that makes the engine print its flood of progress lines.
    set_mode("flood");
    const auto started = std::chrono::steady_clock::now();
    const auto answer = call("quib_install", nlohmann::json{{"id", "w1"}});
    // Includes the engine's start and end, so the bound worked out from it is never too tight for
    // the time the lines were coming.
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    const auto events = app.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back(), kAppsChanged);
    EXPECT_EQ(events.front().second["line"], "Looking up w1");
    // The last event is the change, so the one before it is the final step. It must be the
    // engine's last line even if it came within a gap.
    EXPECT_EQ(events[events.size() - 2].second["line"], "Downloading 300000 KB of w1");
    std::vector<std::uint64_t> sizes;
    // Skips the first event, whose step names no size, and the last, which is the change. What is
    // left are the downloading steps.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) sizes.push_back(events[i].second["bytes"].get<std::uint64_t>());
    // Sizes that go down would mean an older step was sent after a newer one.
    EXPECT_TRUE(std::ranges::is_sorted(sizes));
    // The first step, one a gap while the lines came, and the last at the end.
    EXPECT_LE(sizes.size(), static_cast<std::size_t>(took / StepPacer::kGap) + 2) << sizes.size();
}

// Steps that come faster than the pace, in an order of phases the engine chose: every phase reaches
// the page when it came, the newest step of each, none overtaken by a later one.
TEST_F(FakeEngineJobs, PhasesOutOfTheirUsualOrderAllArriveInTheEnginesOrder) {
    // Here the engine goes from unpacking back to verified and then to unpacking again, so the
    // expected fractions fall from 0.85 to 0.8 and rise again. Sorting by phase or by fraction
    // would break the order.
    set_mode("backtrack");
    const auto answer = call("quib_install", nlohmann::json{{"id", "w1"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    const auto fraction = [](float f) { return static_cast<double>(f); };
    EXPECT_EQ(app.events(),
              (std::vector<Event>{
                  {"install:step", step("w1", "resolving", "Looking up w1", fraction(0.05f))},
                  {"install:step", step("w1", "downloading", "Downloading 1 KB of w1", fraction(0.15f), 1000)},
                  {"install:step", step("w1", "downloading", "Downloading 2 KB of w1", fraction(0.15f), 2000)},
                  {"install:step", step("w1", "unpacking", "Unpacking w1", fraction(0.85f))},
                  {"install:step", step("w1", "verified", "The download matches the checksum.", fraction(0.8f))},
                  {"install:step", step("w1", "unpacking", "Unpacking w1 again", fraction(0.85f))},
                  {"install:step", step("w1", "ready", "Ready.", 1.0)},
                  kAppsChanged,
              }));
}

// The first line still becomes a step, but no steps follow the line that is not valid UTF-8. The
// job runs on to a success and its change is announced, so losing progress does not lose the
// install.
TEST_F(FakeEngineJobs, AnUnreadableLineEndsTheProgressButNotTheJob) {
    set_mode("badutf8");
    const auto answer = call("quib_install", nlohmann::json{{"id", "w1"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(app.events(), (std::vector<Event>{{"install:step", step("w1", "resolving", "Looking up w1",
                                                                       static_cast<double>(0.05f))},
                                                 kAppsChanged}));
}

// The time limit is part of the verb handed to the engine, so the jobs are called directly with a
// limit of one second. Install, query and removal are each stopped and name that limit in their
// message.
TEST_F(FakeEngineJobs, KilledAtTheLimitNamingIt) {
    set_mode("hang");
    const auto outcome = install_job(launcher->engine, app, engine::EngineVerb{{"install", "w1", "--yes", "--json"}, 1}, "w1");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message,
              "The quib took longer than 1 seconds and was stopped. Nothing was left half done: an install stages "
              "everything before it touches what is already there.");
    EXPECT_TRUE(outcome.error().commentary.empty());
    EXPECT_EQ(outcome.error().trouble.head, "That took too long");
    // The engine writes its process id to this file. Checking it right after the call shows that
    // the process was ended and reaped before the job answered.
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(read_text(home / "pid")))));

    // The same mode and the same pid file serve this run, so the id read next is that of the
    // status engine.
    const auto query = engine::run_verb(launcher->engine, engine::EngineVerb{{"status"}, 1});
    ASSERT_FALSE(query.has_value());
    EXPECT_TRUE(query.error().message.starts_with("The quib took longer than 1 seconds and was stopped."));
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(read_text(home / "pid")))));

    // The removal, which answers in words, is stopped at its own verb's limit too.
    const auto removal = remove_job(launcher->engine, engine::EngineVerb{{"remove", "w1"}, 1});
    ASSERT_FALSE(removal.has_value());
    EXPECT_TRUE(removal.error().message.starts_with("The quib took longer than 1 seconds and was stopped."))
        << removal.error().message;
    EXPECT_TRUE(gone(static_cast<pid_t>(std::stol(read_text(home / "pid")))));
}

// An install and an update run side by side while their events land in one list. Sorted out by id,
// each app must show its own five phases in order, and each job must announce its own change.
TEST_F(FakeEngineJobs, TwoInstallsAtOnceKeepTheirStepsApart) {
    set_mode("interleave");
    std::optional<core::CommandResult> first, second;
    {
        // Both threads are joined at the end of this block, so first and second are set and no
        // longer written to when they are read below.
        std::jthread a([&] { first = call("quib_install", nlohmann::json{{"id", "alpha"}}); });
        std::jthread b([&] { second = call("quib_update", nlohmann::json{{"id", "beta"}}); });
    }
    ASSERT_TRUE(first && first->has_value());
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ(first->value().dump(), R"({"id":"alpha"})");
    EXPECT_EQ(second->value().dump(), R"({"id":"beta"})");
    std::map<std::string, Strings> phases;
    std::size_t changes = 0;
    for (const auto& [name, payload] : app.events()) {
        if (name == "apps:changed") {
            ++changes;
            continue;
        }
        const auto id = payload["id"].get<std::string>();
        // The id and the line of one event must belong to the same job; a step that mixed alpha's
        // id with beta's line would fail here.
        EXPECT_NE(payload["line"].get<std::string>().find(id), std::string::npos) << payload.dump();
        phases[id].push_back(payload["phase"]);
    }
    const Strings all{"resolving", "downloading", "verified", "unpacking", "ready"};
    EXPECT_EQ(phases["alpha"], all);
    EXPECT_EQ(phases["beta"], all);
    EXPECT_EQ(changes, 2u);
}

// An id such as "--help" would reach the engine's command line as an option. Each command that
// takes such an id must refuse it before a run starts, with a message naming the id and an empty
// commentary.
TEST_F(FakeEngineJobs, AnIdThatCouldPassAsAnOptionRunsNothing) {
    for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"quib_install", {{"id", "--help"}}},
             {"quib_update", {{"id", "--help"}}},
             {"quib_start", {{"id", "--help"}, {"port", 8080}, {"load", true}}},
             {"quib_stop", {{"id", "--help"}}},
             {"quib_remove", {{"id", "--help"}, {"purge", true}}},
         }) {
        const auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command;
        EXPECT_EQ(answer.error()["message"], "--help is not an app id.") << command;
        EXPECT_EQ(answer.error()["commentary"], nlohmann::json::array());
    }
    // No argv file means the engine was never started, which the error message alone would not
    // prove.
    EXPECT_TRUE(recorded_runs().empty());
    EXPECT_TRUE(app.events().empty());
}

// With drop_jobs set, the work handed to the app is lost. Each command must still answer, with a
// failure that says so, instead of leaving its caller waiting.
TEST_F(FakeEngineJobs, ALostJobIsAFailureAndRunsNothing) {
    app.drop_jobs = true;
    for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"quib_list", nlohmann::json::object()}, {"quib_status", nlohmann::json::object()},
             {"quib_check", nlohmann::json::object()}, {"quib_doctor", nlohmann::json::object()},
             {"quib_install", {{"id", "w1"}}}, {"quib_update", {{"id", "w1"}}},
             {"quib_start", {{"id", "w1"}}}, {"quib_stop", {{"id", "w1"}}},
             {"quib_remove", {{"id", "w1"}, {"purge", false}}},
         }) {
        const auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command;
        const auto message = answer.error()["message"].get<std::string>();
        // Only the beginning and the closing full stop are fixed; the reason in between is left
        // open.
        EXPECT_TRUE(message.starts_with("The launcher lost track of that job: ")) << message;
        EXPECT_TRUE(message.ends_with(".")) << message;
        EXPECT_EQ(answer.error()["commentary"], nlohmann::json::array());
    }
    EXPECT_TRUE(recorded_runs().empty());
    EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace quib::apps
