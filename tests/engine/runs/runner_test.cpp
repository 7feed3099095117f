/*
 * Runs the real runner against a fake interpreter, whose behaviour is chosen by its first argument
 * and which leaves its traces as files in a throwaway home. The tests read the outcome and then
 * those files, to check what the engine was given and which processes outlived it. They cover the
 * time limit, the cap on the answer, floods on the error stream, the environment and settings
 * file, the input and the hiding of keys. run_engine and run_engine_text return a judged outcome;
 * run_engine_output returns the run before it is judged, so the streams can be checked on their
 * own.
 */
#include <gtest/gtest.h>
#include "../../common/process_resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/engine_settings.hpp"
#include "engine/run_turns.hpp"
#include "engine/runner.hpp"
#include "fake_engine.hpp"

namespace quib::engine {
namespace {

using testing_support::FakeEngine;
using testing_support::read_text;
using testing_support::write_text;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kLimit = 30;   // generous: these runs end on their own long before it

using quib::test::comes_back_to;
using quib::test::process_resources;

// Adds a short way to run one behaviour for its JSON answer. The home goes along as the second
// argument, which tells the fake where to leave its files.
class Runner : public FakeEngine {
protected:
    std::expected<nlohmann::json, EngineError> run(const std::string& behaviour, std::uint64_t limit = kLimit) {
        // run_engine appends "--json" itself, as the recorded command line further down shows, so
        // it is not passed here.
        return run_engine(config, {behaviour, home.string()}, limit);
    }
};

TEST_F(Runner, AnswerIsTheParsedValue) {
    auto answer = run("answer");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->dump(), R"({"a":"x","b":1})");
}

TEST_F(Runner, FailureTexts) {
    struct Case {
        std::string behaviour;
        std::string message;
        Lines commentary;
    };
    // "fail-words" shows the message and the commentary parting: the message is the last line that
    // is not blank, with its spaces kept, while the commentary still ends with the blank line.
    // "signal" shows that the last words count in the same way when the engine did not exit by
    // itself.
    for (const auto& c : std::vector<Case>{
             {"refuse", "Port 8080 is already in use. Pass --port to pick another.", {"checking the port"}},
             {"silent", "The quib answered with nothing at all, which means it stopped before it could.", {}},
             {"garbage", "The quib answered with something that is not JSON.", {}},
             {"fail-words", "  two  ", {"one", "  two  ", ""}},
             {"fail-silent", "The quib stopped without saying why.", {}},
             {"signal", "going down", {"going down"}},
         }) {
        auto answer = run(c.behaviour);
        ASSERT_FALSE(answer.has_value()) << c.behaviour << ": " << answer->dump();
        EXPECT_EQ(answer.error().message, c.message) << c.behaviour;
        EXPECT_EQ(answer.error().commentary, c.commentary) << c.behaviour;
        EXPECT_EQ(answer.error().trouble, trouble::explain_trouble(c.message));
        if (const auto pid = pid_in("pid")) {
            // The process id must be unknown to the kernel by now: the run has to reap its engine
            // before it returns, whichever way the run failed.
            EXPECT_TRUE(gone(*pid)) << c.behaviour;
        }
    }
}

TEST_F(Runner, RefusedPortOffersTheNextOne) {
    auto answer = run("refuse");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().trouble.head, "That port is taken");
    // The refusal names port 8080, and the offer is the one after it.
    EXPECT_EQ(answer.error().trouble.offer_port, 8081);
}

TEST_F(Runner, FailedExitWithAnAnswerSucceeds) {
    auto answer = run("answer-exit-1");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->dump(), R"({"ok":true})");
}

TEST_F(Runner, KilledAtTheLimitNamingIt) {
    // The fake never ends by itself here, so the limit of one second is what brings the run back.
    // The number in the message is that limit, put in as it is.
    auto answer = run("hang", 1);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message,
              "The quib took longer than 1 seconds and was stopped. Nothing was left half done: an install stages "
              "everything before it touches what is already there.");
    EXPECT_TRUE(answer.error().commentary.empty());
    EXPECT_EQ(answer.error().trouble.head, "That took too long");
}

TEST_F(Runner, KeepsDrainingAfterTextThatIsNotUtf8) {
    // The run is taken unjudged, so that both streams can be looked at before json_outcome uses it
    // up.
    auto run_output = run_engine_output(config, {"bad-utf8", home.string()}, kLimit);
    ASSERT_TRUE(run_output.has_value()) << run_output.error().message;
    EXPECT_EQ(run_output->output, "{\"a\": 1}\n");
    // Only the line before the unreadable text is kept, yet the pipe has to be emptied to its end.
    // If reading stopped there, an engine with more to say would block on a full pipe and never
    // write "finished".
    EXPECT_EQ(run_output->error_lines, Lines{"before"});
    EXPECT_TRUE(std::filesystem::exists(home / "finished")) << "the engine could not write all it had";
    auto answer = json_outcome(std::move(*run_output));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->dump(), R"({"a":1})");
}

TEST_F(Runner, KilledAtTheLimitWithEverythingItStartedButTheApp) {
    auto answer = run("hang-with-children", 1);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message.find("took longer than 1 seconds"), std::string::npos);
    const auto engine = pid_in("pid"), grandchild = pid_in("grandchild"), app = pid_in("app");
    ASSERT_TRUE(engine && grandchild && app);
    // The engine is the runner's own child and has been reaped by the time the run returns, so no
    // waiting is needed here.
    EXPECT_TRUE(gone(*engine));
    // The grandchild is different: it is sent the signal but is not the runner's to reap. The
    // fixture makes this process the subreaper, and ends() waits until the kernel has finished
    // with it.
    EXPECT_TRUE(ends(*grandchild)) << "a process the engine started outlived the stopped run";
    // A signal to a process group does not reach a process in a session of its own, so an app that
    // was started that way survives the limit.
    EXPECT_TRUE(running(*app)) << "an app started in a session of its own goes its own way";
}

TEST_F(Runner, ARunHoldsNoMoreDescriptorsAndThreadsThanItsPlaceIsCountedFor) {
    ASSERT_TRUE(run("answer").has_value());   // the thread that starts children is there from now on
    // Taken before the waiter thread starts, so that thread is counted in the run's cost, as the
    // thread that waits for a run should be.
    const auto before = process_resources();
    std::atomic<bool> done = false;
    long most_threads = 0, most_descriptors = 0;
    // This thread stands for the blocking-pool thread that waits for the run.
    std::thread waiter([&] {
        (void)run_engine_output(config, {"hang", home.string(), "--json"}, 2);
        done = true;
    });
    // Samples the process every 5 ms while the two-second run hangs and keeps the highest counts,
    // each as a difference from the state before.
    while (!done) {
        const auto [threads, descriptors] = process_resources();
        most_threads = std::max(most_threads, threads - before.first);
        most_descriptors = std::max(most_descriptors, descriptors - before.second);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    // The lower bounds keep the upper ones honest: had the sampling missed the run, the peaks
    // would be 0 and the limits below would pass without showing anything.
    EXPECT_GE(most_threads, 3) << "the run was seen under way";
    // The number of runs let through at once is worked out from what one run costs. If a run comes
    // to need more threads or descriptors, the constants must grow with it, or too many runs would
    // be allowed together.
    EXPECT_LE(most_threads, static_cast<long>(kThreadsPerRun));
    EXPECT_GE(most_descriptors, 5) << "the run was seen under way";
    EXPECT_LE(most_descriptors, static_cast<long>(kDescriptorsPerRun));
    EXPECT_TRUE(comes_back_to(before));
}

TEST_F(Runner, LeftoverHoldingThePipesCostsNeitherTheAnswerNorTheReaders) {
    // The thread that starts children comes with the first run and stays for the process.
    ASSERT_TRUE(run("answer").has_value());
    // Measured after the first run, so the lasting thread that starts children is not taken for
    // something this run left behind.
    const auto before = process_resources();
    auto run_output = run_engine_output(config, {"leftover", home.string(), "--json"}, kLimit);
    ASSERT_TRUE(run_output.has_value()) << run_output.error().message;
    // Neither stream has ended 5 seconds after the engine: what was read of each is taken.
    EXPECT_EQ(run_output->output, "{\"left\": \"running\"}\n");
    EXPECT_EQ(run_output->error_lines, Lines{"left something running"});
    EXPECT_EQ(json_outcome(std::move(*run_output))->dump(), R"({"left":"running"})");
    // The readers have ended and closed their ends of the pipes, though the leftover holds the other
    // ends open for as long as it runs.
    EXPECT_TRUE(comes_back_to(before)) << process_resources().first << " threads, " << process_resources().second
                                       << " descriptors; before " << before.first << ", " << before.second;
    // What the engine left behind after ending normally is not the run's to end.
    const auto grandchild = pid_in("grandchild"), app = pid_in("app");
    ASSERT_TRUE(grandchild && app);
    // This is the opposite of the run stopped at its limit: after a normal end the group is not
    // killed, so both processes must still be running. The fixture ends them in TearDown.
    EXPECT_TRUE(running(*grandchild));
    EXPECT_TRUE(running(*app));
}

TEST_F(Runner, TensOfMegabytes) {
    auto run_output = run_engine_output(config, {"huge", home.string(), "--json"}, kLimit);
    ASSERT_TRUE(run_output.has_value()) << run_output.error().message;
    // The commentary keeps the last thousand of its 120,000 lines.
    EXPECT_EQ(run_output->error_lines, Lines(1000, "progress line"));
    auto answer = json_outcome(std::move(*run_output));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    ASSERT_TRUE(answer->is_string());
    // 30,000,000 bytes are well within the 64 MiB cap of 67,108,864, so an answer of this size has
    // to arrive whole.
    EXPECT_EQ(answer->get_ref<const std::string&>().size(), 30000000u);
}

// Counts one byte more than the text of each line. The commentary's own bound leaves the line ends
// out, which is why the checks that use this allow 1 MiB plus one byte for each line.
std::size_t bytes_of(const Lines& lines) {
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size() + 1;   // each was read with its "\n"
    return bytes;
}

// Set through RunExtras in place of the real cap, so that 4 MiB of output is enough to go well
// past it.
constexpr std::size_t kSmallCap = std::size_t{1} << 20;

const std::string kTooLarge = "The quib's answer was larger than 64 MiB, more than the launcher reads, so it was stopped.";

TEST_F(Runner, AnAnswerPastTheCapEndsTheEngineAndItsGroupAndSaysSo) {
    for (const std::string shape : {"line", "lines"}) {
        RunExtras extras;
        extras.output_cap = kSmallCap;
        // Four times the cap, and then the engine waits for a process of its group: only the cap ends it.
        auto run_output = run_engine_output(
            config, {"flood", home.string(), "out", shape, std::to_string(4 * kSmallCap), "--json"}, kLimit,
            std::move(extras));
        // Going past the cap is not an error at this level: the run comes back with cut_off set,
        // and it is the outcome functions that turn it into a failure.
        ASSERT_TRUE(run_output.has_value()) << shape << ": " << run_output.error().message;
        EXPECT_TRUE(run_output->cut_off) << shape;
        // Nothing past the cap was held.
        EXPECT_LE(run_output->output.capacity(), kSmallCap) << shape;

        // Not moved from, because text_outcome judges the same run next.
        auto answer = json_outcome(*run_output);
        ASSERT_FALSE(answer.has_value()) << shape;
        // Even if the part that was kept could be read, it is no answer, so both ways of judging
        // give this one message.
        EXPECT_EQ(answer.error().message, kTooLarge) << shape;
        auto words = text_outcome(*run_output);
        ASSERT_FALSE(words.has_value()) << shape;
        EXPECT_EQ(words.error().message, kTooLarge) << shape;

        const auto engine = pid_in("pid"), grandchild = pid_in("grandchild");
        ASSERT_TRUE(engine && grandchild) << shape;
        EXPECT_TRUE(gone(*engine)) << shape;
        EXPECT_TRUE(ends(*grandchild)) << shape << ": a process of the engine's group outlived the cut";
    }
}

TEST_F(Runner, TheAnswerHoldsUpToItsCapAndNotAByteMore) {
    struct Case {
        std::size_t output, errors;
        bool answered;
    };
    // The boundary byte by byte: 1,048,576 bytes are still an answer and 1,048,577 are cut off. In
    // the third row 4 MiB go to the error stream next to 10 bytes of output, and the run still
    // answers.
    for (const auto& c : std::vector<Case>{
             {kSmallCap, 0, true},
             {kSmallCap + 1, 0, false},
             {10, 4 * kSmallCap, true},   // the error stream is no part of it
         }) {
        const std::string name = std::to_string(c.output) + "/" + std::to_string(c.errors);
        RunExtras extras;
        extras.output_cap = kSmallCap;
        auto run_output = run_engine_output(config,
                                            {"sized", home.string(), std::to_string(c.output), std::to_string(c.errors)},
                                            kLimit, std::move(extras));
        ASSERT_TRUE(run_output.has_value()) << name << ": " << run_output.error().message;
        EXPECT_EQ(run_output->cut_off, !c.answered) << name;
        if (c.answered) {
            EXPECT_EQ(run_output->output.size(), c.output) << name;
            // The capacity is checked and not only the size, since a string that grows by doubling
            // could reserve well past the cap while holding less.
            EXPECT_LE(run_output->output.capacity(), kSmallCap) << name;
        }
        auto answer = json_outcome(std::move(*run_output));
        ASSERT_EQ(answer.has_value(), c.answered) << name;
        if (c.answered) {
            // The output is a JSON string, and three of its bytes, its two quotes among them, are
            // not part of the text: 10 bytes of output give 7 characters.
            EXPECT_EQ(answer->get_ref<const std::string&>().size(), c.output - 3) << name;
        } else {
            EXPECT_EQ(answer.error().message, kTooLarge) << name;
        }
    }
}

TEST_F(Runner, TheRealCapHoldsAnAnswerOfItsSizeAndNoMore) {
    auto full = run_engine(config, {"sized", home.string(), std::to_string(kOutputCap), "0"}, kLimit);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full->get_ref<const std::string&>().size(), kOutputCap - 3);
    // Lets go of the first answer, which is nearly as large as the cap, before the next run reads
    // as much again.
    full = nlohmann::json();

    auto over = run_engine(config, {"sized", home.string(), std::to_string(kOutputCap + 1), "0"}, kLimit);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, kTooLarge);
    // The text runner is held to the same cap, with the same message.
    auto words = run_engine_text(config, {"sized", home.string(), std::to_string(kOutputCap + 1), "0"}, kLimit);
    ASSERT_FALSE(words.has_value());
    EXPECT_EQ(words.error().message, kTooLarge);
}

// The error stream never ends a run, whatever its shape: the engine is read to its end and answers,
// and the commentary holds its last 1,000 lines and at most 1 MiB of them.
TEST_F(Runner, AFloodOnTheErrorStreamIsReadToItsEndAndKeptWithinTheCommentary) {
    // 16 MiB, sixteen times what the commentary may hold.
    constexpr std::size_t kFlood = std::size_t{16} << 20;
    // What is left of one endless line: its first 1 MiB, which fills the byte bound by itself.
    const std::string giant_start(std::size_t{1} << 20, 'g');
    // With its line end this makes 1,024 bytes, so the flood is 16,777,216 / 1,024 = 16,384 such
    // lines.
    const std::string long_line(1023, 'l');
    struct Case {
        std::string shape;
        std::size_t lines;           // what the engine wrote, its first line of last words included
        std::string last_words;      // the message of a failed exit
        std::size_t kept;            // lines in the commentary
        std::string newest;          // the commentary's last line
    };
    // "empty" writes one line per byte, so its last words were pushed out long before the end and
    // must come from the words kept apart. "long" is held by the number of lines: 1,000 of 1,023
    // bytes are 1,023,000, still under 1 MiB. "line" is a single line that fills the bound and
    // pushes the first one out, so one line is kept of two.
    for (const auto& c : std::vector<Case>{
             {"empty", 1 + kFlood, "the last words", 1000, ""},
             {"long", 1 + kFlood / 1024, long_line, 1000, long_line},
             {"line", 2, giant_start, 1, giant_start},
         }) {
        SCOPED_TRACE(c.shape);
        auto lines_seen = std::make_shared<std::atomic<std::size_t>>(0);
        RunExtras extras;
        // The callback holds its own share of the counter, so the counter lives as long as the
        // callback does, and the count is atomic in case the lines are delivered on another
        // thread.
        extras.on_error_line = [lines_seen](std::string_view, const KeyMask&) { ++*lines_seen; };
        auto answered = run_engine_output(config, {"err-flood", home.string(), std::to_string(kFlood), c.shape, "answer", "--json"},
                                          kLimit, std::move(extras));
        ASSERT_TRUE(answered.has_value()) << answered.error().message;
        EXPECT_FALSE(answered->cut_off);
        EXPECT_LE(answered->error_lines.size(), 1000u);
        EXPECT_LE(bytes_of(answered->error_lines), (std::size_t{1} << 20) + answered->error_lines.size());
        // Every line reached the progress reader as it came, the first and the flood's.
        EXPECT_EQ(lines_seen->load(), c.lines);
        auto answer = json_outcome(*answered);
        ASSERT_TRUE(answer.has_value()) << answer.error().message;
        EXPECT_EQ(answer->dump(), R"({"ok":true})");

        // The same flood with a failed exit, where the message has to be found in what the flood
        // left.
        auto failed = run_engine(config, {"err-flood", home.string(), std::to_string(kFlood), c.shape, "fail"}, kLimit);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().message, c.last_words);
        ASSERT_EQ(failed.error().commentary.size(), c.kept);
        EXPECT_LE(bytes_of(failed.error().commentary), (std::size_t{1} << 20) + c.kept);
        // The newest line has to survive, since the bounds drop lines from the old end.
        EXPECT_EQ(failed.error().commentary.back(), c.newest);
        EXPECT_TRUE(gone(*pid_in("pid")));

        auto words = run_engine_text(config, {"err-flood", home.string(), std::to_string(kFlood), c.shape, "words"}, kLimit);
        ASSERT_TRUE(words.has_value()) << words.error().message;
        // The flood must not leak into a text answer: the words come from standard output, and the
        // error stream is used only when that is blank.
        EXPECT_EQ(*words, "Removed hello.");
    }
}

TEST_F(Runner, CannotStart) {
    // A path that does not exist fails when the program is started, so there is no run to judge
    // and no commentary, just the system's own reason within the sentence.
    config.python_path = home / "no-such-python";
    auto answer = run("answer");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "The quib could not be started: No such file or directory.");
    EXPECT_TRUE(answer.error().commentary.empty());

    write_text(home / "not-executable", "#!/bin/sh\n");
    // This file exists but was written without the execute permission, which gives a different
    // reason from the missing one.
    config.python_path = home / "not-executable";
    auto text = run_engine_text(config, {"answer"}, kLimit);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "The quib could not be started: Permission denied.");
}

TEST_F(Runner, TextRunner) {
    auto removed = run_engine_text(config, {"text", home.string(), "0"}, kLimit);
    ASSERT_TRUE(removed.has_value()) << removed.error().message;
    EXPECT_EQ(*removed, "Removed hello.");
    // A failed exit with words on standard output fails, with the words as its reason.
    auto failed = run_engine_text(config, {"text", home.string(), "1"}, kLimit);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Removed hello.");
    // The same behaviour is a failure for the JSON runner, which needs a value. For text, a good
    // exit with nothing said is an empty answer.
    auto silent = run_engine_text(config, {"silent", home.string()}, kLimit);
    ASSERT_TRUE(silent.has_value()) << silent.error().message;
    EXPECT_EQ(*silent, "");
    // Standard output has no words here, so the reason falls back to the last error line that is
    // not blank, with its spaces.
    auto words = run_engine_text(config, {"fail-words", home.string()}, kLimit);
    ASSERT_FALSE(words.has_value());
    EXPECT_EQ(words.error().message, "  two  ");
}

TEST_F(Runner, CommandLineEnvironmentAndStreamsAsRecorded) {
    ::setenv("QUIB_TEST_INHERITED", "kept", 1);
    ::setenv("PYTHONUNBUFFERED", "0", 1);
    ::setenv("USERPROFILE", "inherited-profile", 1);
    // A descriptor opened without O_CLOEXEC by someone else in the process must not reach the engine.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // The number of the stray descriptor is passed along so that the fake can look at that very
    // one. The argument with a space in it shows that arguments are handed over separately and are
    // not split by a shell.
    auto answer = run_engine(config, {"record", home.string(), std::to_string(stray), "two words"}, kLimit);
    ::close(stray);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;

    // The order matters: the options of the engine as a whole come before the command, and
    // "--json" is added after the caller's arguments.
    EXPECT_EQ(read_text(home / "argv"), config.python_path.string() + "\n-m\nquib.quib\n--no-update-check\nrecord\n" +
                                            home.string() + "\n" + std::to_string(stray) + "\ntwo words\n--json\n");
    // The leading line break lets the search below match whole lines, the first one included.
    // Without it, "HOME=..." could also be found at the end of a longer name.
    const std::string env = "\n" + read_text(home / "env");
    for (const std::string& line : std::vector<std::string>{"PYTHONDONTWRITEBYTECODE=1", "PYTHONNOUSERSITE=1", "PYTHONUNBUFFERED=1",
                                   "QUIB_TEST_INHERITED=kept", "HOME=" + home.string(),
                                   "USERPROFILE=" + home.string()}) {
        EXPECT_NE(env.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // The inherited value must be replaced and not just followed by the new one: with a name given
    // twice, it would be left to the reader which of them counts.
    EXPECT_EQ(env.find("PYTHONUNBUFFERED=0"), std::string::npos);
    EXPECT_EQ(read_text(home / "cwd"), std::filesystem::current_path().string() + "\n");
    // No input was set for this run, so the engine's standard input is the null device and a read
    // ends at once, where an inherited terminal could make it wait.
    EXPECT_EQ(read_text(home / "stdin"), "/dev/null\n");
    // The stray descriptor is open in this process and has no close-on-exec flag, so the runner
    // has to keep it from the child itself.
    EXPECT_EQ(read_text(home / "fd"), "closed\n");
    // The settings file was in line before the engine ran.
    EXPECT_EQ(read_text(home / "settings-during"), "{\n  \"python\": \"" + config.python_path.string() + "\"\n}\n");
}

TEST_F(Runner, WithoutALauncherHomeHomeStaysInherited) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USERPROFILE", "inherited-profile", 1);
    // Without a launcher home, the runner has nothing to put in place of HOME and USERPROFILE, so
    // both must reach the engine as this process has them.
    config.home.reset();
    auto answer = run_engine(config, {"record", home.string(), "99"}, kLimit);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const std::string env = "\n" + read_text(home / "env");
    EXPECT_NE(env.find("\nHOME=" + home.string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nUSERPROFILE=inherited-profile\n"), std::string::npos);
}

TEST_F(Runner, SettingsAreBroughtBackInLineAfterTheRun) {
    auto answer = run("clobber");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    // The engine changed the settings file during the run. The runner writes it again afterwards,
    // so the file names the configured interpreter whatever the engine left there.
    EXPECT_EQ(read_text(settings_file()), "{\n  \"python\": \"" + config.python_path.string() + "\"\n}\n");
}

TEST_F(Runner, ErrorLinesArriveAsTheyAreWritten) {
    struct Seen {
        std::mutex mutex;
        Lines lines;
    };
    auto seen = std::make_shared<Seen>();
    RunExtras extras;
    // The callback answers the first line with a file in the home that the engine can see. If
    // lines were held back until the end of the run, that file would appear only once the engine
    // had gone.
    extras.on_error_line = [seen, ack = home / "ack"](std::string_view line, const KeyMask&) {
        // The lines may be delivered on a thread other than the one that checks them below, so
        // both sides take this lock.
        std::lock_guard lock(seen->mutex);
        seen->lines.emplace_back(line);
        if (line == "Looking up hello") write_text(ack, "");
    };
    auto run_output = run_engine_output(config, {"progress", home.string(), "--json"}, kLimit, std::move(extras));
    ASSERT_TRUE(run_output.has_value()) << run_output.error().message;
    EXPECT_EQ(run_output->error_lines, (Lines{"Looking up hello", "Ready."}));
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->lines, (Lines{"Looking up hello", "Ready."}));
    EXPECT_EQ(json_outcome(std::move(*run_output))->dump(), R"({"installed":true})");
}

TEST_F(Runner, InputIsHandedOverAndKeptOutOfTheErrors) {
    RunExtras extras;
    // The input is a key, and it joins the mask of the run without being on file: the engine
    // repeats it on its error stream, and the words shown have "[key]" in its place.
    extras.input = "s3cret-Key";
    auto run_output = run_engine_output(config, {"key", home.string()}, kLimit, std::move(extras));
    ASSERT_TRUE(run_output.has_value()) << run_output.error().message;
    EXPECT_EQ(read_text(home / "key"), "s3cret-Key");
    EXPECT_FALSE(run_output->exit_success);
    // The hiding happens when the run is judged, which is why the run is put through text_outcome
    // here before its words are compared.
    const auto failed = text_outcome(*run_output);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "the key [key] was refused");
    EXPECT_EQ(failed.error().commentary, (Lines{"reading the key", "the key [key] was refused"}));
}

// Deeper than the 128 levels an answer may have, so a device.json that holds this can give up its
// key only to a reader without that limit.
std::string nested_200_deep() { return std::string(200, '[') + std::string(200, ']'); }

TEST_F(Runner, TheKeyOnFileIsHiddenInWhateverAnyRunSays) {
    const std::string key = "Kemro-Key-77";
    // Each row is a device.json and what should stand for the key in the run's words. Where the
    // shown text is the key itself, the file gave no such key: it is absent, not a string,
    // followed by another "key" member, or in a file that is not JSON because of a trailing comma.
    // 1e400 is past the range of a double, and NaN and Infinity are outside the JSON standard, yet
    // the key next to them must still be found.
    const struct {
        const char* what;
        std::optional<std::string> device_json;
        std::string shown;   // what stands for the key in the run's words
    } cases[] = {
        {"a key on file", R"({"base": "http://10.0.0.2/v1", "key": "Kemro-Key-77"})", "[key]"},
        {"no device.json", std::nullopt, key},
        {"an empty key on file", R"({"base": "http://10.0.0.2/v1", "key": ""})", key},
        {"a key that is not a string", R"({"key": 77})", key},
        // What the engine's own reader takes, though the strict reader would not.
        {"nested 200 deep", R"({"deep": )" + nested_200_deep() + R"(, "key": "Kemro-Key-77"})", "[key]"},
        {"a number past every float", R"({"limit": 1e400, "key": "Kemro-Key-77", "n": 123456789012345678901234567890})", "[key]"},
        {"NaN and Infinity", R"({"a": NaN, "b": [Infinity, -Infinity], "key": "Kemro-Key-77"})", "[key]"},
        {"the key escaped in the file", R"({"key": "Kemro-Key-\u0037\u0037"})", "[key]"},
        {"a key given twice: the last", R"({"key": "other", "key": "Kemro-Key-77"})", "[key]"},
        {"a key given twice: the last is another", R"({"key": "Kemro-Key-77", "key": "other"})", key},
        {"not JSON", R"({"key": "Kemro-Key-77",})", key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto device_json = home / ".kemroapps" / "device.json";
        // The home is shared by all the rows, so the file from the row before has to go, or the
        // row without one would still find a key.
        std::filesystem::remove(device_json);
        if (c.device_json) write_text(device_json, *c.device_json);

        // The progress reader gets each line as the engine wrote it, and the mask for what it shows.
        auto seen = std::make_shared<Lines>();
        auto shown = std::make_shared<Lines>();
        RunExtras extras;
        extras.on_error_line = [seen, shown](std::string_view line, const KeyMask& key_mask) {
            seen->emplace_back(line);
            shown->push_back(key_mask.hide(line));
        };
        auto answered = run_engine_output(config, {"say-key", home.string(), key, "answer", "--json"}, kLimit,
                                          std::move(extras));
        ASSERT_TRUE(answered.has_value()) << answered.error().message;
        EXPECT_EQ(*seen, Lines{"using " + key});
        EXPECT_EQ(*shown, Lines{"using " + c.shown});
        // An answer is data: passed on as the engine gave it.
        EXPECT_EQ(json_outcome(*answered)->dump(), R"({"note":"with )" + key + R"(","units":4})");

        auto refused = run_engine(config, {"say-key", home.string(), key, "refuse"}, kLimit);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, c.shown + " was refused");
        EXPECT_EQ(refused.error().commentary, Lines{"using " + c.shown});
        // The expected trouble is built from the sentence with the key in it: the explanation
        // looks at what the engine said, not at what is shown.
        EXPECT_EQ(refused.error().trouble, trouble::explain_trouble(key + " was refused"));

        // Comparing with a plain string also checks for success, since an outcome that holds an
        // error is never equal to a value.
        EXPECT_EQ(run_engine_text(config, {"say-key", home.string(), key, "words"}, kLimit), "Removed with " + c.shown + ".");
    }
}

TEST_F(Runner, OnlyTheKeyIsReadAsTheEngineReadsTheFileTheBaseStrictly) {
    write_text(home / ".kemroapps" / "device.json", R"({"base": "http://10.0.0.2/v1", "a": NaN, "key": "k-1"})");
    EXPECT_EQ(read_device_key(home / ".kemroapps"), "k-1");
    // The one NaN makes the whole file unreadable to the strict reader, so even a well-formed
    // "base" is not returned. The same member is found further down once the NaN is gone.
    EXPECT_EQ(read_device_member(home / ".kemroapps", "base"), std::nullopt);
    write_text(home / ".kemroapps" / "device.json", R"({"base": "http://10.0.0.2/v1", "key": "k-1"})");
    EXPECT_EQ(read_device_member(home / ".kemroapps", "base"), "http://10.0.0.2/v1");
}

TEST_F(Runner, InputTheEngineNeverReads) {
    const std::string big(1 << 20, 'k');   // more than a pipe holds
    {
        RunExtras extras;
        extras.input = big;
        auto run_output = run_engine_output(config, {"key-unread", home.string()}, kLimit, std::move(extras));
        ASSERT_FALSE(run_output.has_value());
        // This engine ends without reading. The pipe cannot take the whole key, so the write is
        // still under way when the reader goes, and it fails with the broken pipe.
        EXPECT_EQ(run_output.error().message, "The key could not be handed to the quib: Broken pipe.");
        EXPECT_TRUE(run_output.error().commentary.empty());
        EXPECT_TRUE(gone(*pid_in("pid")));
    }
    {
        RunExtras extras;
        extras.input = big;
        // This engine stays alive and never reads, so the write could block for good. The limit of
        // one second has to cover handing over the input as well as waiting for the answer.
        auto run_output = run_engine_output(config, {"key-stuck", home.string()}, 1, std::move(extras));
        ASSERT_FALSE(run_output.has_value());
        EXPECT_NE(run_output.error().message.find("took longer than 1 seconds"), std::string::npos);
        // Eight characters of the key are enough to look for: the message must not quote even a
        // part of it.
        EXPECT_EQ(run_output.error().message.find(big.substr(0, 8)), std::string::npos);
    }
}

TEST_F(Runner, EmptyInputIsAnImmediateEnd) {
    RunExtras extras;
    // An input that is set but empty is not the same as no input: the engine still gets a stream
    // to read, and that stream ends at once.
    extras.input = "";
    auto run_output = run_engine_output(config, {"key", home.string()}, kLimit, std::move(extras));
    ASSERT_TRUE(run_output.has_value()) << run_output.error().message;
    EXPECT_EQ(read_text(home / "key"), "");
    EXPECT_EQ(run_output->error_lines, (Lines{"reading the key", "the key  was refused"}));
}

}  // namespace
}  // namespace quib::engine
