#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "../core/temp_folder.hpp"
#include "core/settings.hpp"
#include "social/card_marks.hpp"

namespace quib::social {
namespace {

using test::read_text;
using test::TempFolder;

core::Args args(const char* text) { return core::Args(std::string(text)); }

std::string answer(const std::expected<platform::Json, std::string>& result) {
    return result ? result->dump() : "error: " + result.error();
}

TEST(CardRows, ComeAsObjectsOrArraysAndRefuseAKeyGivenTwice) {
    struct Case {
        const char* text;
        std::optional<CardRow> row;   // none: refused
    };
    const Case cases[] = {
        {R"({"id": "a", "version": "1", "installed": null, "updateAvailable": "2", "other": 1})",
         CardRow{"a", "1", std::nullopt, "2"}},
        {R"({"id": " A b "})", CardRow{" A b ", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"other": 1, "other": 2, "id": "a"})", CardRow{"a", std::nullopt, std::nullopt, std::nullopt}},
        {R"(["a"])", CardRow{"a", std::nullopt, std::nullopt, std::nullopt}},
        {R"(["a", null, "1", "2"])", CardRow{"a", std::nullopt, "1", "2"}},
        {R"({"id": "a", "id": "b"})", std::nullopt},
        {R"({"id": "a", "version": "1", "version": "1"})", std::nullopt},
        {R"({"version": "1"})", std::nullopt},
        {R"({"id": 5})", std::nullopt},
        {R"({"id": null})", std::nullopt},
        {R"({"id": "a", "installed": 1.0})", std::nullopt},
        {R"({"id": "a", "updateAvailable": false})", std::nullopt},
        {"[]", std::nullopt},
        {R"(["a", null, null, null, null])", std::nullopt},
        {R"([null])", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = support::parse_strict_json(c.text);
        ASSERT_TRUE(parsed) << c.text;
        const auto row = read_card_row(*parsed);
        EXPECT_EQ(row.has_value(), c.row.has_value()) << c.text << ": " << row.error();
        if (row && c.row) {
            EXPECT_EQ(*row, *c.row) << c.text;
        }
    }
    EXPECT_EQ(read_card_row(*support::parse_strict_json("7")).error(), "expected struct CardRow, got a whole number");
}

TEST(CatalogMarks, ABadArgumentReadsAndWritesNothing) {
    TempFolder dir;
    core::SettingsStore store;
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args("{}"))),
              "error: The argument rows of catalog_marks is not valid: it is missing.");
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [{"id": "a"}, 4]})"))),
              "error: The argument rows of catalog_marks is not valid: at position 1, expected struct CardRow, got a whole number.");
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [{"version": "1"}]})"))),
              "error: The argument rows of catalog_marks is not valid: at position 0, missing id.");
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [["a"], {"id": "b", "id": "c"}]})"))),
              "error: The argument rows of catalog_marks is not valid: at position 1, duplicate key id.");
    EXPECT_EQ(answer(card_seen(store, dir.path(), args(R"({"version": "1"})"))),
              "error: The argument id of card_seen is not valid: it is missing.");
    EXPECT_EQ(answer(card_seen(store, dir.path(), args(R"({"id": "a", "version": 1})"))),
              "error: The argument version of card_seen is not valid: expected a string, got a whole number.");
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));
    EXPECT_FALSE(store.copy().seen);
}

TEST(CatalogMarks, FirstLookRecordsEveryCardAndMarksNoneThenOnlyNewAppsAreFresh) {
    TempFolder dir;
    core::Settings others;
    others.autostart = true;
    others.manualBase = "http://10.0.0.2";
    core::SettingsStore store(others);

    const auto first = catalog_marks(store, dir.path(), args(R"({"rows": [
        {"id": "b", "version": " 2.0 ", "installed": "1.0"},
        ["a", "1.0"],
        {"id": "c"},
        {"id": "b", "version": "2.1", "installed": "2.0"}]})"));
    EXPECT_EQ(answer(first), R"({"a":{"update":null,"fresh":false},"b":{"update":"2.1","fresh":false},)"
                             R"("c":{"update":null,"fresh":false}})");
    const std::string saved = R"({
  "autostart": true,
  "quibOnPath": false,
  "manualBase": "http://10.0.0.2",
  "openInBrowser": false,
  "seen": {
    "a": "1.0",
    "b": "2.1",
    "c": ""
  },
  "dismissedUpdate": null
}
)";
    EXPECT_EQ(read_text(core::settings_file(dir.path())), saved);
    EXPECT_EQ(store.copy(), core::load_settings(dir.path()));

    // A new app in the catalogue is fresh; a recorded one whose version moved is not; nothing is written.
    std::filesystem::remove(core::settings_file(dir.path()));
    const auto next = catalog_marks(store, dir.path(), args(R"({"rows": [
        {"id": "d", "version": "1"}, {"id": "a", "version": "9.0"}, {"id": "b"}, {"id": "c"}]})"));
    EXPECT_EQ(answer(next), R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":false},)"
                            R"("c":{"update":null,"fresh":false},"d":{"update":null,"fresh":true}})");
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));
}

TEST(CatalogMarks, FirstLookWithNoRowsSavesAnEmptyMapSoEveryLaterCardIsFresh) {
    TempFolder dir;
    core::SettingsStore store;
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": []})"))), "{}");
    ASSERT_TRUE(store.copy().seen);
    EXPECT_TRUE(store.copy().seen->empty());
    EXPECT_NE(read_text(core::settings_file(dir.path())).find("\"seen\": {},"), std::string::npos);
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [["a"]]})"))),
              R"({"a":{"update":null,"fresh":true}})");
}

TEST(CatalogMarks, AFailedFirstSaveIsNotReportedAndTheNextLookIsFirstAgain) {
    TempFolder dir;
    const auto blocked = dir / "not-a-folder";
    test::write_text(blocked, "a file where the settings folder should be");
    core::SettingsStore store;
    EXPECT_EQ(answer(catalog_marks(store, blocked, args(R"({"rows": [["a", "1"]]})"))),
              R"({"a":{"update":null,"fresh":false}})");
    EXPECT_FALSE(store.copy().seen);

    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [["a", "1"], ["b"]]})"))),
              R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":false}})");
    ASSERT_TRUE(store.copy().seen);
    EXPECT_EQ(*store.copy().seen, (core::SeenMap{{"a", "1"}, {"b", ""}}));
}

TEST(CardSeen, AnOpenedCardStaysSeenAcrossARestart) {
    TempFolder dir;
    {
        core::SettingsStore store;
        ASSERT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [["a", "1"]]})"))),
                  R"({"a":{"update":null,"fresh":false}})");
        EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [["a", "1"], ["new-app", "0.1"]]})"))),
                  R"({"a":{"update":null,"fresh":false},"new-app":{"update":null,"fresh":true}})");
        EXPECT_EQ(answer(card_seen(store, dir.path(), args(R"({"id": "new-app", "version": " 0.1\n"})"))), "null");
    }
    const std::string saved = R"({
  "autostart": false,
  "quibOnPath": false,
  "manualBase": null,
  "openInBrowser": false,
  "seen": {
    "a": "1",
    "new-app": "0.1"
  },
  "dismissedUpdate": null
}
)";
    EXPECT_EQ(read_text(core::settings_file(dir.path())), saved);

    // The launcher starts again from the file.
    core::SettingsStore restarted(core::load_settings(dir.path()));
    EXPECT_EQ(answer(catalog_marks(restarted, dir.path(), args(R"({"rows": [["a", "1"], ["new-app", "0.2"]]})"))),
              R"({"a":{"update":null,"fresh":false},"new-app":{"update":null,"fresh":false}})");
    // Seen again with another version: nothing changes and nothing is written.
    std::filesystem::remove(core::settings_file(dir.path()));
    EXPECT_EQ(answer(card_seen(restarted, dir.path(), args(R"({"id": "new-app", "version": "0.2"})"))), "null");
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));
    EXPECT_EQ(restarted.copy().seen->at("new-app"), "0.1");
}

TEST(CardSeen, BeforeAnyLookItStartsTheMapWithThatCardAlone) {
    TempFolder dir;
    core::SettingsStore store;
    EXPECT_EQ(answer(card_seen(store, dir.path(), args(R"({"id": "a"})"))), "null");
    EXPECT_EQ(*store.copy().seen, (core::SeenMap{{"a", ""}}));
    EXPECT_EQ(answer(catalog_marks(store, dir.path(), args(R"({"rows": [["a"], ["b"]]})"))),
              R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":true}})");
}

TEST(CardSeen, AFailedSaveIsTheSentenceAndKeepsTheRecordSoTheNextTryWritesAgain) {
    TempFolder dir;
    const auto blocked = dir / "not-a-folder";
    test::write_text(blocked, "a file");
    core::SettingsStore store;
    const auto failed = card_seen(store, blocked, args(R"({"id": "a"})"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("The settings folder could not be made: ")) << failed.error();
    EXPECT_FALSE(store.copy().seen);
    EXPECT_EQ(answer(card_seen(store, dir.path(), args(R"({"id": "a"})"))), "null");
    EXPECT_EQ(*core::load_settings(dir.path()).seen, (core::SeenMap{{"a", ""}}));
}

TEST(CardSeen, ManyAtOnceLoseNoCardAndNoOtherSetting) {
    TempFolder dir;
    core::Settings others;
    others.autostart = true;
    others.quibOnPath = true;
    others.manualBase = "http://k";
    others.openInBrowser = true;
    others.dismissedUpdate = "0.2.0";
    core::SettingsStore store(others);
    constexpr int threads = 8;
    constexpr int cards = 12;
    {
        std::vector<std::jthread> openers;
        for (int t = 0; t < threads; ++t) {
            openers.emplace_back([&, t] {
                for (int c = 0; c < cards; ++c) {
                    const auto id = "app-" + std::to_string(t) + "-" + std::to_string(c);
                    const auto seen = card_seen(store, dir.path(), core::Args(nlohmann::json{{"id", id}, {"version", "1"}}.dump()));
                    EXPECT_TRUE(seen) << seen.error();
                }
            });
        }
    }
    const auto on_disk = core::load_settings(dir.path());
    EXPECT_EQ(on_disk, store.copy());
    ASSERT_TRUE(on_disk.seen);
    EXPECT_EQ(on_disk.seen->size(), static_cast<std::size_t>(threads * cards));
    EXPECT_TRUE(on_disk.autostart);
    EXPECT_TRUE(on_disk.quibOnPath);
    EXPECT_EQ(on_disk.manualBase, "http://k");
    EXPECT_TRUE(on_disk.openInBrowser);
    EXPECT_EQ(on_disk.dismissedUpdate, "0.2.0");
}

}  // namespace
}  // namespace quib::social
