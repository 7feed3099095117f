#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/small_commands.hpp"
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
        const char* text;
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
