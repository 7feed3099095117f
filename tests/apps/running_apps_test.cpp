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

TEST(ReadRunningApps, APortIsAWholeNumberFrom1To65535) {
    auto rows = core::read_running_apps(json::parse(R"({"running": [
        {"id": "a", "port": 8732}, {"id": "b", "port": "8733"}, {"id": "c", "port": 0}, {"id": "d", "port": 65535},
        {"id": "e", "port": 65536}, {"id": "f", "port": -8734}, {"id": "g", "port": 8735.5}, {"id": "h"},
        {"id": "i", "port": 1}, {"id": "j", "port": null}, {"id": "k", "port": 18446744073709551615}
    ]})"));
    ASSERT_EQ(rows.size(), 11u);
    const std::vector<std::optional<std::uint16_t>> ports{8732, std::nullopt, std::nullopt, 65535, std::nullopt,
                                                          std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt,
                                                          std::nullopt};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].port, ports[i]) << rows[i].id;
    EXPECT_EQ(core::running_app_ports(rows), (std::vector<std::uint16_t>{8732, 65535, 1}));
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
