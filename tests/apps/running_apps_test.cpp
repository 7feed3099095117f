#include <gtest/gtest.h>

#include "apps/open_app.hpp"
#include "core/running_apps.hpp"

namespace quib::apps {
namespace {

using nlohmann::json;

TEST(ReadRunningApps, ReadsEachRowByItsRules) {
    auto rows = core::read_running_apps(json::parse(R"({"running": [
        {"id": "notes", "url": "http://127.0.0.1:8765/", "updateAvailable": "1.2.0", "health": "ok",
         "models": {"unmet": ["llama", 3, "whisper"]}, "pid": 12},
        {"id": "clock", "url": null, "updateAvailable": false, "health": 5, "models": []},
        {"id": 7, "url": "http://127.0.0.1:1/"},
        "notes",
        {"url": "http://127.0.0.1:2/"},
        {"id": "tide", "models": {"unmet": "llama"}}
    ]})"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "notes");
    EXPECT_EQ(rows[0].url, "http://127.0.0.1:8765/");
    EXPECT_EQ(rows[0].updateAvailable, "1.2.0");
    EXPECT_EQ(rows[0].health, "ok");
    EXPECT_EQ(rows[0].unmet, (std::vector<std::string>{"llama", "whisper"}));
    EXPECT_EQ(rows[1].id, "clock");
    EXPECT_EQ(rows[1].url, std::nullopt);
    EXPECT_EQ(rows[1].updateAvailable, std::nullopt);
    EXPECT_EQ(rows[1].health, std::nullopt);
    EXPECT_TRUE(rows[1].unmet.empty());
    EXPECT_EQ(rows[2].id, "tide");
    EXPECT_TRUE(rows[2].unmet.empty());
}

TEST(ReadRunningApps, AnswersWithoutARunningArrayHaveNoRows) {
    for (const char* text : {R"([])", R"(null)", R"({})", R"({"running": {"id": "notes"}})", R"({"running": null})"}) {
        EXPECT_TRUE(core::read_running_apps(json::parse(text)).empty()) << text;
    }
}

TEST(RunningAppUrl, OnlyTheFirstRowOfTheIdCounts) {
    auto rows = core::read_running_apps(json::parse(R"({"running": [
        {"id": "clock", "url": null}, {"id": "clock", "url": "http://127.0.0.1:3/"},
        {"id": "notes", "url": "http://127.0.0.1:4/"}, {"id": "notes", "url": "http://127.0.0.1:5/"}]})"));
    EXPECT_EQ(core::running_app_url(rows, "notes"), "http://127.0.0.1:4/");
    EXPECT_EQ(core::running_app_url(rows, "clock"), std::nullopt);
    EXPECT_EQ(core::running_app_url(rows, "Notes"), std::nullopt);
    EXPECT_EQ(core::running_app_url(rows, "tide"), std::nullopt);
}

TEST(OpenedApp, KeepsItsThreeKeysInOrder) {
    EXPECT_EQ(opened_app_json("notes", "http://127.0.0.1:8765/", "window").dump(),
              R"({"id":"notes","url":"http://127.0.0.1:8765/","where":"window"})");
}

}  // namespace
}  // namespace quib::apps
