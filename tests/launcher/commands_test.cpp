#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "../common/fake_app.hpp"
#include "core/launcher.hpp"
#include "core/small_commands.hpp"
#include "engine/engine_config.hpp"
#include "launcher/dispatcher.hpp"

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

TEST(LogText, LongLogIsReadFromItsLastWholeLine) {
    const auto folder = std::filesystem::temp_directory_path() / ("log-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto log = folder / "quib.log";
    const auto write = [&](const std::string& text) { std::ofstream(log, std::ios::binary) << text; };

    write("first\nsecond\nthird\n");
    EXPECT_EQ(quib::core::read_log_text(log, 100), "first\nsecond\nthird\n");
    // Cut inside "second": that piece of a line goes, the lines after it stay.
    EXPECT_EQ(quib::core::read_log_text(log, 10), "third\n");
    EXPECT_EQ(quib::core::read_log_text(log, 3), "");
    // A character cut in two and a bad byte before the tail are not what is read; a bad byte in it is.
    write("\xFF caf\xC3\xA9 \xC3\xA9t\xC3\xA9\nlast\n");
    EXPECT_EQ(quib::core::read_log_text(log, 8), "last\n");
    write("ok\nbad \xFF\nlast\n");
    EXPECT_EQ(quib::core::read_log_text(log, 12), std::nullopt);
    EXPECT_EQ(quib::core::read_log_text(folder / "none.log", 12), std::nullopt);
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
    quib::core::Launcher launcher(engine, quib::core::Settings{}, quib::core::FrameTable{});
    quib::platform::Invocation call{"quib_log", quib::platform::CallArgs(R"({"id": "notes", "lines": 2})"), "main",
                                    &app, quib::platform::Responder(nullptr)};
    const auto answer = quib::core::command_quib_log(call, launcher);
    std::filesystem::remove_all(home);
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(*answer, "serving on 8080\nstopped");
}

TEST(LogIds, RefusesPathsOutOfTheAppsFolder) {
    for (const char* bad : {"a/b", "a:b", "a\\b", "..", "x..y", "../etc"}) {
        EXPECT_FALSE(quib::core::is_safe_log_id(bad)) << bad;
    }
    for (const char* good : {"", "wiki-notes", "a.b", "A_b"}) {
        EXPECT_TRUE(quib::core::is_safe_log_id(good)) << good;
    }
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
    // Everything that runs the engine, waits on the network or on the update feed is a task.
    const std::set<std::string_view> tasks = {
        "quib_list", "quib_status", "quib_check", "quib_doctor", "quib_install", "quib_update",
        "quib_start", "quib_stop", "quib_remove", "quib_manifest", "open_app", "quib_models",
        "quib_load_model", "device_find", "device_save", "device_probe", "social_counts",
        "quib_account_save", "quib_social", "quib_seed_toggle", "quib_comment", "update_look",
        "update_install"};
    for (const auto& command : table) {
        EXPECT_FALSE(command.at_once && command.task) << command.name;
        if (command.task) EXPECT_TRUE(tasks.contains(command.name)) << command.name;
        if (command.at_once) EXPECT_FALSE(tasks.contains(command.name)) << command.name;
    }
}

}  // namespace
