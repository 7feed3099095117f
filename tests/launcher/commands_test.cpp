#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <set>

#include "../common/fake_app.hpp"
#include "../common/run_task.hpp"
#include "../common/hostile_text.hpp"
#include "../common/temp_folder.hpp"
#include "core/app_log.hpp"
#include "platform/json_text.hpp"
#include "platform/responder.hpp"
#include "core/launcher.hpp"
#include "core/small_commands.hpp"
#include "engine/engine_config.hpp"
#include "launcher/dispatcher.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"

namespace {

using quib::core::last_lines;

TEST(LastLines, KeepsTheLastLinesWithoutCarriageReturns) {
    const std::string log = "one\r\ntwo\nthree\n";
    EXPECT_EQ(last_lines(log, 2), "two\nthree");
    EXPECT_EQ(last_lines(log, 10), "one\ntwo\nthree");
    EXPECT_EQ(last_lines(log, 0), "");
    EXPECT_EQ(last_lines("", 40), "");
    EXPECT_EQ(last_lines("last line without end", 1), "last line without end");
    EXPECT_EQ(last_lines("a\n\nb\n", 2), "\nb");          // a blank line is a line
    EXPECT_EQ(last_lines("\n", 5), "");                   // one empty line
    EXPECT_EQ(last_lines("a\rb\n", 1), "a\rb");           // only a CR right before LF goes
}

// What quib_log answers for a log read whole: the text of its last `max_bytes` bytes without the
// continuation bytes (at most three) a cut through a character left at its start, nothing when that
// text is not UTF-8, then its last lines.
std::optional<std::string> whole_read_answer(std::string_view file, std::uint64_t count, std::size_t max_bytes) {
    std::string_view text = file;
    if (text.size() > max_bytes) {
        text = text.substr(text.size() - max_bytes);
        for (int i = 0; i < 3 && !text.empty() && quib::support::is_utf8_continuation_byte(text.front()); ++i) {
            text.remove_prefix(1);
        }
    }
    if (!quib::support::is_valid_utf8(text)) return std::nullopt;
    return last_lines(text, count);
}

std::optional<std::string> read_log(const std::filesystem::path& log, std::uint64_t count, std::size_t bound,
                                    std::size_t block = std::size_t{64} << 10) {
    return quib::core::read_log_end(quib::support::open_for_reading(log), count, bound, block);
}

// Read from the end in small blocks, the log gives the same answer as read whole, byte for byte, for
// every bound, block size and count: line ends split across blocks, characters split across blocks
// and the bound, bad bytes inside and outside the text.
TEST(LogTail, AnswersWhatTheWholeReadAnswered) {
    const auto folder = std::filesystem::temp_directory_path() / ("log-tail-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto log = folder / "quib.log";
    std::string long_line;
    for (int i = 0; i < 40; ++i) long_line += "line \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 " + std::to_string(i);
    const std::string files[] = {
        "",
        "\n",
        "\n\n\n",
        "a",
        "a\n",
        "one\r\ntwo\nthree\n",
        "one\r\ntwo\nthree",
        "a\n\nb\n",
        "a\rb\n",
        "last\r",
        "\r\n\r\n",
        "\r\n\rx\r\n",
        "caf\xC3\xA9\n\xC3\xA9t\xC3\xA9\nna\xC3\xAFve",
        "\xF0\x9F\x98\x80\n\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n",
        long_line + "\n" + long_line + "\r\n" + long_line,
        "\xFF caf\xC3\xA9 \xC3\xA9t\xC3\xA9\nlast\n",         // bad byte in the first line only
        "ok\nbad \xFF\nlast\n",                               // bad byte in the middle
        "ok\nlast \xC3",                                      // a character cut short at the end
        "\xA9 tail\nend\n",                                   // begins inside a character
        "a\n\x80\x80\x80\x80\n",                              // a run of continuation bytes
        "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80",                  // one long line, cut anywhere
        "x\xE2\x82\n\xAC\n",                                  // a character broken by a line end
        "over\xC0\xAF\nlong\n",                               // an overlong form
        "sur\xED\xA0\x80rogate\n",                            // a surrogate
        "big\xF4\x90\x80\x80\n",                              // past U+10FFFF
        std::string("nul\0byte\n", 9),
    };
    const std::uint64_t counts[] = {0, 1, 2, 3, 4, 7, 1000, std::numeric_limits<std::uint64_t>::max()};
    const std::size_t bounds[] = {0, 1, 2, 3, 4, 5, 7, 9, 13, 20, 64, 1000, std::size_t{64} << 20};
    const std::size_t blocks[] = {1, 2, 3, 4, 5, 8, std::size_t{64} << 10};
    for (const auto& file : files) {
        std::ofstream(log, std::ios::binary | std::ios::trunc) << file;
        for (const auto count : counts) {
            for (const auto bound : bounds) {
                const auto expected = whole_read_answer(file, count, bound);
                for (const auto block : blocks) {
                    ASSERT_EQ(read_log(log, count, bound, block), expected)
                        << testing::PrintToString(file) << " count " << count << " bound " << bound << " block "
                        << block;
                }
            }
        }
    }
    EXPECT_EQ(read_log(folder / "none.log", 1, 100), std::nullopt);
    EXPECT_EQ(read_log(folder, 1, 100), std::nullopt);
    std::filesystem::remove_all(folder);
}

// A log larger than the launcher reads whole still has its last lines; it is not "no log".
TEST(QuibLog, LogOverTheReadCapAnswersItsLastLines) {
    const auto home = std::filesystem::temp_directory_path() / ("quib-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    quib::engine::EngineConfig engine;
    engine.home = home.string();
    const auto log = quib::engine::apps_dir(engine) / "notes" / "quib.log";
    std::filesystem::create_directories(log.parent_path());
    {
        std::ofstream out(log, std::ios::binary);
        out << "started\n";
    }
    // Sparse: a gigabyte and more without writing it, then the lines the app wrote last.
    std::filesystem::resize_file(log, (std::uintmax_t{1} << 30) + 1);
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << "\nserving on 8080\r\nstopped\n";
    }
    quib::test::FakeApp app;
    auto launcher = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{});
    const auto ask = [&](const char* args) {
        return quib::test::run_task(quib::core::command_quib_log, "quib_log", quib::core::Args(args), app, launcher);
    };
    const auto answer = ask(R"({"id": "notes", "lines": 2})");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(*answer, "serving on 8080\nstopped");

    // The bound is the code's own: the last 4 MiB start inside the run of zero bytes, the end of a
    // line that began long before, which is shown as far as it was read.
    const auto all = ask(R"({"id": "notes", "lines": 5})");
    ASSERT_TRUE(all) << all.error().dump();
    const std::string last = "\nserving on 8080\r\nstopped\n";
    EXPECT_EQ(*all, std::string(quib::core::kLogReadLimit - last.size(), '\0') + "\nserving on 8080\nstopped");

    const auto missing = ask(R"({"id": "other"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(*missing.error().get_ptr<const std::string*>(),
              "There is no log at " + (quib::engine::apps_dir(engine) / "other" / "quib.log").string() +
                  " yet. The app has not been started on this computer.");
    std::filesystem::remove_all(home);
}

// A log is read only from the app's own folder inside the apps folder and never through a link in
// its place: linked to device.json, it would hand the device's key to the page.
TEST(QuibLog, ALinkNeverLeadsTheLogOutOfTheAppsFolder) {
    const auto home = std::filesystem::temp_directory_path() / ("quib-log-links-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    quib::engine::EngineConfig engine;
    engine.home = home.string();
    const auto apps = quib::engine::apps_dir(engine);
    const auto secret = home / ".kemroapps" / "device.json";
    std::filesystem::create_directories(secret.parent_path());
    std::ofstream(secret) << R"({"base": "http://10.0.0.2/v1", "key": "sekret-key"})" << "\n";
    const auto outside = home / "elsewhere";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "quib.log") << "outside\n";

    std::filesystem::create_directories(apps / "linked-log");
    std::filesystem::create_symlink(secret, apps / "linked-log" / "quib.log");
    std::filesystem::create_directory_symlink(outside, apps / "linked-folder");
    std::filesystem::create_directories(apps / "real");
    std::ofstream(apps / "real" / "quib.log") << "inside\n";
    std::filesystem::create_directory_symlink(apps / "real", apps / "alias");

    quib::test::FakeApp app;
    auto launcher = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{});
    const auto ask = [&](const std::string& id) {
        return quib::test::run_task(quib::core::command_quib_log, "quib_log",
                                    quib::core::Args(nlohmann::json{{"id", id}}.dump()), app, launcher);
    };
    for (const std::string id : {"linked-log", "linked-folder"}) {
        const auto answer = ask(id);
        ASSERT_FALSE(answer) << id;
        EXPECT_EQ(*answer.error().get_ptr<const std::string*>(),
                  "There is no log at " + (apps / id / "quib.log").string() +
                      " yet. The app has not been started on this computer.")
            << id;
    }
    // A folder linked to another folder of the apps folder stays inside it.
    EXPECT_EQ(ask("alias"), quib::core::CommandResult(std::string("inside")));
    EXPECT_EQ(ask("real"), quib::core::CommandResult(std::string("inside")));
    std::filesystem::remove_all(home);
}

// quib_log as the page asks it, in a throwaway home.
class QuibLogHome : public ::testing::Test {
protected:
    QuibLogHome() {
        engine.home = home.path().string();
        launcher = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{});
    }
    // The answer as the page would read it: "text: ..." for a log, "refused: ..." for a sentence.
    std::string ask(const nlohmann::json& args) {
        const auto answer = quib::test::run_task(quib::core::command_quib_log, "quib_log", quib::core::Args(args.dump()),
                                                 app, launcher);
        const auto& value = answer ? *answer : answer.error();
        return std::string(answer ? "text: " : "refused: ") + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    std::filesystem::path apps() const { return quib::engine::apps_dir(engine); }
    std::string no_log(const std::filesystem::path& log) const {
        return "refused: There is no log at " + log.string() + " yet. The app has not been started on this computer.";
    }

    quib::test::TempFolder home;
    quib::engine::EngineConfig engine;
    quib::test::FakeApp app;
    std::shared_ptr<quib::core::Launcher> launcher;
};

// A line longer than what is read shows its end, and a character the cut went through is left out,
// with the code's own bound.
TEST_F(QuibLogHome, ALastLineLongerThanWhatIsReadShowsItsEnd) {
    constexpr std::size_t kBound = quib::core::kLogReadLimit;
    struct Case {
        const char* name;
        std::string log;
        std::string answer;   // to one line
    };
    std::string long_ascii = "first line\n" + std::string(kBound, 'x') + "the end";
    // Two-byte characters, then one byte: the last 4 MiB start in the middle of a character.
    std::string long_accents = "\n#";
    for (std::size_t i = 0; i < kBound / 2 + 2; ++i) long_accents += "\xC3\xA9";
    long_accents += "!";
    std::string accents_answer;
    for (std::size_t i = 0; i < kBound / 2 - 1; ++i) accents_answer += "\xC3\xA9";
    accents_answer += "!";
    // A four-byte character cut before its last byte, and a line end after the line.
    std::string long_emoji = "\xF0\x9F\x98\x80" + std::string(kBound - 3, 'y') + "\r\n";
    const Case cases[] = {
        {"ascii", long_ascii, std::string(kBound - 7, 'x') + "the end"},
        {"accents", long_accents, accents_answer},
        {"emoji", long_emoji, std::string(kBound - 3, 'y')},
    };
    for (const auto& c : cases) {
        quib::test::write_text(apps() / "long" / "quib.log", c.log);
        const auto answer = ask({{"id", "long"}, {"lines", 1}});
        EXPECT_EQ(answer.size(), c.answer.size() + 6) << c.name << ": " << answer.substr(0, 200);
        EXPECT_TRUE(answer == "text: " + c.answer) << c.name << ": " << answer.substr(0, 200);
    }
    // A bad byte inside what is read is still no log.
    quib::test::write_text(apps() / "long" / "quib.log", "\xFF" + std::string(kBound - 2, 'z') + "\xFF\n");
    EXPECT_EQ(ask({{"id", "long"}}), no_log(apps() / "long" / "quib.log"));
}

// The empty id reads the apps folder's own quib.log, and never through a link in its place.
TEST_F(QuibLogHome, TheEmptyIdReadsTheAppsFoldersOwnLog) {
    quib::test::write_text(apps() / "quib.log", "one\ntwo\nthree\n");
    EXPECT_EQ(ask({{"id", ""}, {"lines", 2}}), "text: two\nthree");
    std::filesystem::remove(apps() / "quib.log");
    EXPECT_EQ(ask({{"id", ""}}), no_log(apps() / "quib.log"));
    const auto secret = home / ".kemroapps" / "device.json";
    quib::test::write_text(secret, R"({"base": "http://10.0.0.2/v1", "key": "sekret-key"})");
    std::filesystem::create_symlink(secret, apps() / "quib.log");
    EXPECT_EQ(ask({{"id", ""}}), no_log(apps() / "quib.log"));
}

// An id with a control character in it names no app's folder: "a\0b" must not read the log of "a".
TEST_F(QuibLogHome, AnIdHoldingAControlCharacterIsNoAppId) {
    quib::test::write_text(apps() / "a" / "quib.log", "the log of a\n");
    struct Case {
        std::string id;
        std::string sentence;
    };
    const Case cases[] = {
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b is not an app id."},
        {std::string("a\0", 2), "a\xEF\xBF\xBD is not an app id."},
        {"a\n", "a\xEF\xBF\xBD is not an app id."},
        {"a\x1B[2J", "a\xEF\xBF\xBD[2J is not an app id."},
        {"a\x7F", "a\xEF\xBF\xBD is not an app id."},
        {"a\xC2\x85", "a\xEF\xBF\xBD is not an app id."},
        {quib::test::kHostileText, quib::test::kHostileQuoted + " is not an app id."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask({{"id", c.id}}), "refused: " + c.sentence) << testing::PrintToString(c.id);
    }
    EXPECT_EQ(ask({{"id", "a"}}), "text: the log of a");
}

// An app that holds what is handed to its main thread until the test lets it run, as a busy GTK
// thread would.
class HeldMainThread : public quib::test::FakeApp {
public:
    void on_main(quib::platform::Work work) override {
        std::scoped_lock lock(mutex_);
        held_.push_back(std::move(work));
    }
    void run_held() {
        std::vector<quib::platform::Work> works;
        {
            std::scoped_lock lock(mutex_);
            works.swap(held_);
        }
        for (auto& work : works) work();
    }

private:
    std::mutex mutex_;
    std::vector<quib::platform::Work> held_;
};

// Whole tails of logs are read and handed to the page one at a time: the next read starts only once
// the answer before it has been handed over on the main thread.
TEST(QuibLog, ReadsAreHandedOverOneAtATime) {
    const auto home = std::filesystem::temp_directory_path() / ("quib-log-turns-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    quib::engine::EngineConfig engine;
    engine.home = home.string();
    const auto log = quib::engine::apps_dir(engine) / "notes" / "quib.log";
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log) << "one\ntwo\n";
    HeldMainThread app;
    auto launcher = std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{});
    std::mutex mutex;
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        quib::platform::Invocation invocation{
            "quib_log", quib::core::Args(R"({"id": "notes"})"), "main", &app,
            quib::platform::make_responder([&](bool, quib::platform::Json value) {
                std::scoped_lock lock(mutex);
                answers.push_back(quib::platform::readable_json(value).get<std::string>());
            })};
        quib::core::command_quib_log(quib::core::Task(std::move(invocation), launcher));
    }
    auto answered = [&] {
        std::scoped_lock lock(mutex);
        return answers.size();
    };
    for (std::size_t expected = 1; expected <= 3; ++expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (answered() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(answered(), expected);
        // Nothing more comes while the main thread has not handed this answer over.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(answered(), expected);
        app.run_held();
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"one\ntwo", "one\ntwo", "one\ntwo"}));
    std::filesystem::remove_all(home);
}

TEST(AppWindowIds, SortsAndKeepsOnlyAppWindows) {
    const auto ids = quib::core::app_window_ids({"main", "app:zeta", "about", "app:alpha", "app:", "app:zeta"});
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "zeta"}));
}

class DeviceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("device-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void write(const std::string& text) { std::ofstream(folder_ / "device.json", std::ios::binary) << text; }
    std::filesystem::path folder_;
};

TEST_F(DeviceFileTest, ReadsTheBaseUntouched) {
    struct Case {
        std::string text;
        std::optional<std::string> base;
    };
    const Case cases[] = {
        {R"({"base": "http://10.0.0.5/v1", "key": "x"})", "http://10.0.0.5/v1"},
        {R"({"base": ""})", ""},
        {R"({"base": " spaced "})", " spaced "},
        {R"({"base": 5})", std::nullopt},
        {R"(["base"])", std::nullopt},
        {R"({"base": "x")", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {R"({"base": "first", "base": "last"})", "last"},
        {std::string("{\"base\": \"x\"}\n\0{", 16), std::nullopt},   // nothing but white space after the value
        {"\xEF\xBB\xBF{\"base\": \"x\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        write(c.text);
        EXPECT_EQ(quib::core::read_device_base(folder_), c.base) << c.text;
    }
    std::filesystem::remove(folder_ / "device.json");
    EXPECT_EQ(quib::core::read_device_base(folder_), std::nullopt);
    std::filesystem::create_directory(folder_ / "device.json");
    EXPECT_EQ(quib::core::read_device_base(folder_), std::nullopt);
}

TEST(DeviceRecord, WritesBaseThenConfigured) {
    EXPECT_EQ(quib::core::device_record_json(std::string("")).dump(), R"({"base":"","configured":true})");
    EXPECT_EQ(quib::core::device_record_json(std::nullopt).dump(), R"({"base":null,"configured":false})");
}

TEST(CommandTable, HoldsEveryCommandOnceWithItsWayOfRunning) {
    const auto table = quib::launcher::command_table();
    ASSERT_EQ(table.size(), 44u);
    std::set<std::string_view> names;
    for (const auto& command : table) EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // Everything that runs the engine, waits on the network or on the update feed, or reads a log that
    // may be large, is a task.
    const std::set<std::string_view> tasks = {
        "quib_list", "quib_status", "quib_check", "quib_doctor", "quib_install", "quib_update",
        "quib_start", "quib_stop", "quib_remove", "quib_manifest", "open_app", "quib_models",
        "quib_load_model", "device_find", "device_save", "device_probe", "social_counts",
        "quib_account_save", "quib_social", "quib_seed_toggle", "quib_comment", "update_look",
        "update_install", "quib_log"};
    // A settings save is queued at once, so saves keep the order of the calls, and answered once saved;
    // a look at the card marks keeps its place among them.
    const std::set<std::string_view> queued = {"settings_write", "catalog_marks", "card_seen", "update_dismiss"};
    for (const auto& command : table) {
        EXPECT_LE(int{command.at_once != nullptr} + int{command.task != nullptr} + int{command.queued != nullptr}, 1)
            << command.name;
        const bool is_task = tasks.contains(command.name);
        const bool is_queued = queued.contains(command.name);
        EXPECT_EQ(command.task != nullptr, is_task) << command.name;
        EXPECT_EQ(command.queued != nullptr, is_queued) << command.name;
        EXPECT_EQ(command.at_once != nullptr, !is_task && !is_queued) << command.name;
    }
}

// Every command answered at once runs on the GTK thread, where nothing may wait. Each is named here
// with why it is cheap; a command added as at-once without a reason here fails this test.
TEST(CommandTable, EveryAtOnceCommandIsNamedWithWhyItIsCheap) {
    const std::set<std::string_view> cheap = {
        "launcher_info",          // copies facts held in memory; no file, no engine, no network
        "open_log",               // one stat; the file manager is asked without waiting for it
        "open_external",          // parses the address; the browser is started without waiting for it
        "device_current",         // reads device.json, one small file
        "models_watch",           // starts the watch thread if it is off; never waits for it
        "open_app_windows",       // lists the labels of open windows, in memory
        "quib_account_status",    // reads the token file, one small file
        "quib_account_sign_out",  // deletes the token file
        "about_info",             // facts compiled in
        "settings_read",          // copies the settings held in memory
        "show_window",            // raises the main window
        "app_needs",              // judges against the cached snapshot, indexed once per picture; no engine
        "update_pending",         // copies the update found earlier, in memory
        "about_open",             // opens or raises the About window
        "about_close",            // closes the About window
        "take_deep_link",         // takes the link held in memory
    };
    std::set<std::string_view> at_once;
    for (const auto& command : quib::launcher::command_table()) {
        if (!command.at_once) continue;
        at_once.insert(command.name);
        EXPECT_TRUE(cheap.contains(command.name)) << command.name << " is answered at once but not named as cheap";
    }
    for (const auto name : cheap) EXPECT_TRUE(at_once.contains(name)) << name << " is named as at-once but is not";
}

}  // namespace
