/*
 * Drives catalog_marks and card_seen against a settings store and a temporary folder, and compares
 * the answers, the map in memory and the saved file. Both commands take a callback for the answer
 * and a function that starts a writer for queued saves; the tests make that writer run at once,
 * hold it back, or give it a thread. The seen map links the two commands: while it is absent the
 * next look counts as the first and records its cards, and once it exists a card is fresh if its
 * id is not in it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/busy_settings_writer.hpp"
#include "../common/temp_folder.hpp"
#include "core/settings.hpp"
#include "social/card_marks.hpp"

namespace quib::social {
namespace {

using test::read_text;
using test::TempFolder;

core::Args args(const char* text) { return core::Args(std::string(text)); }

// Turns success and failure into one string that a test can compare; a card_seen that worked gives
// "null".
std::string text(const MarksAnswer& result) { return result ? result->dump() : "error: " + result.error(); }

using MarksCommand = void (*)(core::SettingsStore&, const std::filesystem::path&, const core::Args&,
                              std::move_only_function<void(MarksAnswer)>, const core::SettingsStore::StartWriter&);

// Calls a command with a writer that makes the queued changes on the thread that starts it, and
// waits (in the test) for its one answer, which another caller's writer may give.
std::string now(MarksCommand command, core::SettingsStore& store, const std::filesystem::path& dir,
                const core::Args& call) {
    // The answer may be set on another caller's thread, and this one can wake before set_value has
    // returned there, so the callback shares ownership of the promise.
    auto answered = std::make_shared<std::promise<MarksAnswer>>();
    auto answer = answered->get_future();
    command(store, dir, call, [answered](MarksAnswer a) { answered->set_value(std::move(a)); },
            [](core::SettingsStore::Work work) { work(); });
    return text(answer.get());
}
std::string look(core::SettingsStore& store, const std::filesystem::path& dir, const char* call) {
    return now(catalog_marks, store, dir, args(call));
}
std::string seen(core::SettingsStore& store, const std::filesystem::path& dir, const char* call) {
    return now(card_seen, store, dir, args(call));
}

using test::HeldWriter;

// Keeps the answers in the order they come.
std::move_only_function<void(MarksAnswer)> into(std::vector<std::string>& answers) {
    // Appends without a lock and by reference, so it suits calls that are answered on the test's
    // own thread while the vector lives.
    return [&answers](MarksAnswer a) { answers.push_back(text(a)); };
}

TEST(CardRows, ComeAsObjectsOrArraysAndRefuseAKeyGivenTwice) {
    struct Case {
        const char* text;
        std::optional<CardRow> row;   // none: refused
    };
    // The array form takes one to four entries in the order id, version, installed,
    // updateAvailable; a fifth is refused. In the object form unknown keys are passed over, even
    // when repeated, and an id keeps its spaces.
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
        // The parser has to accept a repeated key and keep it visible, so that the refusal comes
        // from read_card_row.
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

// A refused argument is answered at once: nothing is queued, read or written.
TEST(CatalogMarks, ABadArgumentReadsAndWritesNothing) {
    TempFolder dir;
    core::SettingsStore store;
    // Collects the work it is asked to start and leaves it unrun, so an empty list at the end
    // shows that no save was queued.
    HeldWriter writer;
    std::vector<std::string> answers;
    const std::pair<MarksCommand, const char*> calls[] = {
        {catalog_marks, "{}"},
        {catalog_marks, R"({"rows": [{"id": "a"}, 4]})"},
        {catalog_marks, R"({"rows": [{"version": "1"}]})"},
        {catalog_marks, R"({"rows": [["a"], {"id": "b", "id": "c"}]})"},
        {card_seen, R"({"version": "1"})"},
        {card_seen, R"({"id": "a", "version": 1})"},
    };
    for (const auto& [command, call] : calls) command(store, dir.path(), args(call), into(answers), writer.start());
    // Positions count from 0: in the second call the row at 0 is good and the 4 at position 1 is
    // the one named.
    EXPECT_EQ(answers, (std::vector<std::string>{
        "error: The argument rows of catalog_marks is not valid: it is missing.",
        "error: The argument rows of catalog_marks is not valid: at position 1, expected struct CardRow, got a whole number.",
        "error: The argument rows of catalog_marks is not valid: at position 0, missing id.",
        "error: The argument rows of catalog_marks is not valid: at position 1, duplicate key id.",
        "error: The argument id of card_seen is not valid: it is missing.",
        "error: The argument version of card_seen is not valid: expected a string, got a whole number.",
    }));
    EXPECT_TRUE(writer.started.empty());
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));
    // The map stays absent, so a refused look does not use up the first look.
    EXPECT_FALSE(store.copy().seen);
}

TEST(CatalogMarks, FirstLookRecordsEveryCardAndMarksNoneThenOnlyNewAppsAreFresh) {
    TempFolder dir;
    core::Settings others;
    // Settings that have nothing to do with cards, to show that saving the map writes them back
    // unchanged.
    others.autostart = true;
    others.manualBase = "http://10.0.0.2";
    core::SettingsStore store(others);

    // Card b comes twice and its last row counts: version 2.1 against the installed 2.0 gives the
    // update 2.1, and 2.1 is what the map records. Card c has no version and is recorded with an
    // empty one.
    const auto first = look(store, dir.path(), R"({"rows": [
        {"id": "b", "version": " 2.0 ", "installed": "1.0"},
        ["a", "1.0"],
        {"id": "c"},
        {"id": "b", "version": "2.1", "installed": "2.0"}]})");
    EXPECT_EQ(first, R"({"a":{"update":null,"fresh":false},"b":{"update":"2.1","fresh":false},)"
                     R"("c":{"update":null,"fresh":false}})");
    // Compared as whole text, which also fixes the order of the keys, the indentation, the final
    // line break, and null for a setting that has no value.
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

    // A new app in the catalogue is fresh; a recorded one whose version moved is not; nothing is
    // written, and with nothing queued the look is answered at once, without a writer.
    std::filesystem::remove(core::settings_file(dir.path()));
    HeldWriter writer;
    std::vector<std::string> answers;
    catalog_marks(store, dir.path(), args(R"({"rows": [
        {"id": "d", "version": "1"}, {"id": "a", "version": "9.0"}, {"id": "b"}, {"id": "c"}]})"),
                  into(answers), writer.start());
    // No row here names an installed version, so the updates are all null, even for a, which has
    // moved from 1.0 to 9.0.
    EXPECT_EQ(answers, std::vector<std::string>{R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":false},)"
                                                R"("c":{"update":null,"fresh":false},"d":{"update":null,"fresh":true}})"});
    EXPECT_TRUE(writer.started.empty());
    // The file was removed before this look, so finding none shows that nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));
}

TEST(CatalogMarks, FirstLookWithNoRowsSavesAnEmptyMapSoEveryLaterCardIsFresh) {
    TempFolder dir;
    core::SettingsStore store;
    EXPECT_EQ(look(store, dir.path(), R"({"rows": []})"), "{}");
    // Empty and absent are different states: an empty map says that a look has taken place.
    ASSERT_TRUE(store.copy().seen);
    EXPECT_TRUE(store.copy().seen->empty());
    // Written as an empty object and not as null, so the difference survives a restart.
    EXPECT_NE(read_text(core::settings_file(dir.path())).find("\"seen\": {},"), std::string::npos);
    EXPECT_EQ(look(store, dir.path(), R"({"rows": [["a"]]})"), R"({"a":{"update":null,"fresh":true}})");
}

TEST(CatalogMarks, AFailedFirstSaveIsNotReportedAndTheNextLookIsFirstAgain) {
    TempFolder dir;
    // An ordinary file in the folder's place makes the save fail whatever rights the test runs
    // with.
    const auto blocked = dir / "not-a-folder";
    test::write_text(blocked, "a file where the settings folder should be");
    core::SettingsStore store;
    EXPECT_EQ(look(store, blocked, R"({"rows": [["a", "1"]]})"), R"({"a":{"update":null,"fresh":false}})");
    // The failed save takes the map out of memory again. Had it stayed with a alone, card b in the
    // next look would come out fresh.
    EXPECT_FALSE(store.copy().seen);

    EXPECT_EQ(look(store, dir.path(), R"({"rows": [["a", "1"], ["b"]]})"),
              R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":false}})");
    ASSERT_TRUE(store.copy().seen);
    EXPECT_EQ(*store.copy().seen, (core::SeenMap{{"a", "1"}, {"b", ""}}));
}

// A look asked for while saves asked for before it are still waiting is answered after them, as if
// each call had been made in full before the next: a card opened just before is not new, and a first
// look finds the map a card or a first look before it stored, and records nothing of its own.
TEST(CatalogMarks, ALookBehindQueuedSavesIsJudgedAfterThem) {
    struct Case {
        const char* name;
        // What the store holds before the calls; none means that no look has taken place.
        std::optional<core::SeenMap> stored;
        std::vector<std::pair<MarksCommand, const char*>> calls;
        std::vector<std::string> answers;
        core::SeenMap seen_after;
    };
    // In the second case the opened card has already made the map, so the look after it is not a
    // first one: a and c are fresh and stay unrecorded. In the third, a keeps the version 1 from
    // the first look although the second one brings 3.
    const std::vector<Case> cases = {
        {"a card opened, then a usual look",
         core::SeenMap{{"a", "1"}},
         {{card_seen, R"({"id": "b", "version": "2"})"}, {catalog_marks, R"({"rows": [["a"], ["b"], ["c"]]})"}},
         {"null", R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":false},"c":{"update":null,"fresh":true}})"},
         core::SeenMap{{"a", "1"}, {"b", "2"}}},
        {"a card opened before any look, then a first look",
         std::nullopt,
         {{card_seen, R"({"id": "b", "version": "2"})"}, {catalog_marks, R"({"rows": [["a"], ["b"], ["c"]]})"}},
         {"null", R"({"a":{"update":null,"fresh":true},"b":{"update":null,"fresh":false},"c":{"update":null,"fresh":true}})"},
         core::SeenMap{{"b", "2"}}},
        {"a first look, then another look",
         std::nullopt,
         {{catalog_marks, R"({"rows": [["a", "1"], ["b"]]})"}, {catalog_marks, R"({"rows": [["a", "3"], ["c"]]})"}},
         {R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":false}})",
          R"({"a":{"update":null,"fresh":false},"c":{"update":null,"fresh":true}})"},
         core::SeenMap{{"a", "1"}, {"b", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        core::Settings initial;
        initial.seen = c.stored;
        core::SettingsStore store(initial);
        HeldWriter writer;
        std::vector<std::string> answers;
        for (const auto& [command, call] : c.calls) command(store, dir.path(), args(call), into(answers), writer.start());
        // The second call joins the queue of the first and starts no writer of its own.
        ASSERT_EQ(writer.started.size(), 1u);
        // Even a look that has nothing to save waits, since the changes queued before it could
        // still fail and alter its answer.
        EXPECT_TRUE(answers.empty());
        // Running the one piece of work makes the queued saves and gives both answers, in the
        // order of the calls.
        writer.started.front()();
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(store.copy().seen, c.seen_after);
        EXPECT_EQ(core::load_settings(dir.path()), store.copy());
    }
}

// A first look while the writer is busy with a settings change returns at once and records its map
// in memory at once; it is saved, and answered, once the writer has made the change before it.
TEST(CatalogMarks, AFirstLookWhileTheWriterIsBusyDoesNotWait) {
    TempFolder dir;
    core::SettingsStore store;
    // Keeps the store's writer occupied with a change of its own until let_go.
    test::BusySettingsWriter worker(store, dir.path());
    std::promise<MarksAnswer> answered;
    auto answer = answered.get_future();
    // Holds the threads for writers that the command asks for; with one already busy there may be
    // none, and the loop below joins what there is.
    std::vector<std::jthread> writers;
    catalog_marks(
        store, dir.path(), args(R"({"rows": [["a", "1"]]})"),
        [&](MarksAnswer a) { answered.set_value(std::move(a)); },
        [&](core::SettingsStore::Work work) { writers.emplace_back(std::move(work)); });
    // Back here while the writer is still busy: seen at once, nothing answered or saved yet.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(store.copy().seen, (core::SeenMap{{"a", "1"}}));
    // The map is in memory ahead of the disk: the save is still queued behind the change being
    // held.
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));

    worker.let_go();
    EXPECT_EQ(text(answer.get()), R"({"a":{"update":null,"fresh":false}})");
    // The answer can arrive before a writer's thread has finished, so the threads are joined
    // before the states are compared.
    for (auto& writer : writers) writer.join();
    core::Settings both;
    // The busy writer's own change; neither it nor the map may overwrite the other.
    both.autostart = true;
    both.seen = core::SeenMap{{"a", "1"}};
    EXPECT_EQ(store.copy(), both);
    EXPECT_EQ(core::load_settings(dir.path()), both);
}

TEST(CardSeen, AnOpenedCardStaysSeenAcrossARestart) {
    TempFolder dir;
    {
        core::SettingsStore store;
        ASSERT_EQ(look(store, dir.path(), R"({"rows": [["a", "1"]]})"), R"({"a":{"update":null,"fresh":false}})");
        // The look reports new-app as fresh but does not record it; that takes card_seen.
        EXPECT_EQ(look(store, dir.path(), R"({"rows": [["a", "1"], ["new-app", "0.1"]]})"),
                  R"({"a":{"update":null,"fresh":false},"new-app":{"update":null,"fresh":true}})");
        // The version is trimmed before it is stored, so " 0.1\n" becomes "0.1" in the file.
        EXPECT_EQ(seen(store, dir.path(), R"({"id": "new-app", "version": " 0.1\n"})"), "null");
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
    // Freshness goes by the id alone: new-app is recorded with 0.1 and is still not fresh at 0.2.
    EXPECT_EQ(look(restarted, dir.path(), R"({"rows": [["a", "1"], ["new-app", "0.2"]]})"),
              R"({"a":{"update":null,"fresh":false},"new-app":{"update":null,"fresh":false}})");
    // Seen again with another version: nothing changes and nothing is written.
    std::filesystem::remove(core::settings_file(dir.path()));
    EXPECT_EQ(seen(restarted, dir.path(), R"({"id": "new-app", "version": "0.2"})"), "null");
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));
    // The version recorded first stays.
    EXPECT_EQ(restarted.copy().seen->at("new-app"), "0.1");
}

TEST(CardSeen, BeforeAnyLookItStartsTheMapWithThatCardAlone) {
    TempFolder dir;
    core::SettingsStore store;
    EXPECT_EQ(seen(store, dir.path(), R"({"id": "a"})"), "null");
    // A call without a version records an empty string.
    EXPECT_EQ(*store.copy().seen, (core::SeenMap{{"a", ""}}));
    // Had this look come first, it would have recorded b and marked it as not fresh; with the map
    // already there, b counts as new.
    EXPECT_EQ(look(store, dir.path(), R"({"rows": [["a"], ["b"]]})"),
              R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":true}})");
}

TEST(CardSeen, AFailedSaveIsTheSentenceAndKeepsTheRecordSoTheNextTryWritesAgain) {
    TempFolder dir;
    const auto blocked = dir / "not-a-folder";
    test::write_text(blocked, "a file");
    core::SettingsStore store;
    // Unlike a look, which still has marks to give, card_seen passes the failed save on as its
    // answer.
    const auto failed = seen(store, blocked, R"({"id": "a"})");
    EXPECT_TRUE(failed.starts_with("error: The settings folder could not be made: ")) << failed;
    // The card is taken back out of memory. Otherwise the next call would find it recorded, write
    // nothing and still answer null, and the file would never hold it.
    EXPECT_FALSE(store.copy().seen);
    EXPECT_EQ(seen(store, dir.path(), R"({"id": "a"})"), "null");
    EXPECT_EQ(*core::load_settings(dir.path()).seen, (core::SeenMap{{"a", ""}}));
}

// A card opened while the writer is busy with a settings change returns at once and is seen at once;
// it is saved, and answered, once the writer has made the change before it.
TEST(CardSeen, OpenedWhileTheWriterIsBusyDoesNotWait) {
    TempFolder dir;
    core::SettingsStore store;
    test::BusySettingsWriter worker(store, dir.path());
    std::promise<MarksAnswer> answered;
    auto answer = answered.get_future();
    // The work is moved onto its own thread so that card_seen can return while the store is busy.
    std::vector<std::jthread> writers;
    card_seen(
        store, dir.path(), args(R"({"id": "a", "version": "1"})"),
        [&](MarksAnswer a) { answered.set_value(std::move(a)); },
        [&](core::SettingsStore::Work work) { writers.emplace_back(std::move(work)); });
    // Back here while the writer is still busy: seen at once, nothing answered or saved yet.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The card counts as seen before its save has succeeded, so a look made now would already find
    // it.
    EXPECT_EQ(store.copy().seen, (core::SeenMap{{"a", "1"}}));
    EXPECT_FALSE(std::filesystem::exists(core::settings_file(dir.path())));

    worker.let_go();
    // The answer follows the save, so it can come only after the held change has been made.
    EXPECT_EQ(text(answer.get()), "null");
    for (auto& writer : writers) writer.join();
    core::Settings both;
    both.autostart = true;
    both.seen = core::SeenMap{{"a", "1"}};
    EXPECT_EQ(store.copy(), both);
    EXPECT_EQ(core::load_settings(dir.path()), both);
}

TEST(CardSeen, ManyAtOnceLoseNoCardAndNoOtherSetting) {
    TempFolder dir;
    // Each of these is set to something other than its default, so a save that started from stale
    // or empty settings would show up below.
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
            // Eight threads share one store, and a writer runs on whichever thread starts it, so a
            // thread may make the changes of others and give their answers too.
            openers.emplace_back([&, t] {
                for (int c = 0; c < cards; ++c) {
                    // Thread and card number make each id unique, so no two calls fall on the same
                    // entry.
                    const auto id = "app-" + std::to_string(t) + "-" + std::to_string(c);
                    EXPECT_EQ(now(card_seen, store, dir.path(), core::Args(nlohmann::json{{"id", id}, {"version", "1"}}.dump())),
                              "null");
                }
            });
        }
    }
    // The openers were joined at the end of the block, so the file is no longer changing.
    const auto on_disk = core::load_settings(dir.path());
    EXPECT_EQ(on_disk, store.copy());
    ASSERT_TRUE(on_disk.seen);
    // 8 times 12 gives 96 entries; a save built on an outdated map would leave fewer.
    EXPECT_EQ(on_disk.seen->size(), static_cast<std::size_t>(threads * cards));
    EXPECT_TRUE(on_disk.autostart);
    EXPECT_TRUE(on_disk.quibOnPath);
    EXPECT_EQ(on_disk.manualBase, "http://k");
    EXPECT_TRUE(on_disk.openInBrowser);
    EXPECT_EQ(on_disk.dismissedUpdate, "0.2.0");
}

}  // namespace
}  // namespace quib::social
