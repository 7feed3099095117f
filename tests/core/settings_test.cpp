#include "core/settings.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <future>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "../common/busy_settings_writer.hpp"

#include "../common/json_args.hpp"
#include "support/files.hpp"
#include "../common/temp_folder.hpp"

namespace quib::core {
namespace {

const char* const example_file =
    "{\n"
    "  \"autostart\": false,\n"
    "  \"quibOnPath\": false,\n"
    "  \"manualBase\": null,\n"
    "  \"openInBrowser\": true,\n"
    "  \"seen\": {},\n"
    "  \"dismissedUpdate\": null\n"
    "}\n";

TEST(SettingsFile, WritesTheExactForm) {
    test::TempFolder home;
    const auto dir = home / "a" / "b" / ".kemroapps";   // parents made too
    Settings s;
    s.openInBrowser = true;
    s.seen = SeenMap{};
    ASSERT_TRUE(save_settings(s, dir));
    EXPECT_EQ(test::read_text(dir / "launcher.json"), example_file);
    EXPECT_EQ(load_settings(dir), s);

    Settings full{true, true, "http://10.0.0.2:8000/", false,
                  SeenMap{{"zeta", "2.0"}, {"alpha", "1.0"}, {"Beta", ""}}, "0.2.0"};
    ASSERT_TRUE(save_settings(full, dir));
    EXPECT_EQ(test::read_text(dir / "launcher.json"),
              "{\n"
              "  \"autostart\": true,\n"
              "  \"quibOnPath\": true,\n"
              "  \"manualBase\": \"http://10.0.0.2:8000/\",\n"
              "  \"openInBrowser\": false,\n"
              "  \"seen\": {\n"
              "    \"Beta\": \"\",\n"
              "    \"alpha\": \"1.0\",\n"
              "    \"zeta\": \"2.0\"\n"
              "  },\n"
              "  \"dismissedUpdate\": \"0.2.0\"\n"
              "}\n");
    EXPECT_EQ(load_settings(dir), full);
    // Nothing but the file itself is left in the folder (the temporary file was renamed).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

struct LoadCase {
    const char* name;
    std::string text;
    Settings expected;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class SettingsLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, ReadsByTheRulesOrGivesTheDefaults) {
    const auto& c = GetParam();
    test::TempFolder dir;
    test::write_text(dir / "launcher.json", c.text);
    EXPECT_EQ(load_settings(dir.path()), c.expected);
    EXPECT_EQ(test::read_text(dir / "launcher.json"), c.text);   // never touched by a read
}

Settings with_browser() {
    Settings s;
    s.openInBrowser = true;
    return s;
}

Settings with_seen(SeenMap seen) {
    Settings s;
    s.seen = std::move(seen);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    testing::Values(
        LoadCase{"example", example_file, [] {
                     Settings s = with_browser();
                     s.seen = SeenMap{};
                     return s;
                 }()},
        LoadCase{"missing_keys_default", R"({"openInBrowser": true})", with_browser()},
        LoadCase{"extra_key_passed_over", R"({"openInBrowser": true, "theme": "dark", "theme": 1})", with_browser()},
        LoadCase{"seen_null", R"({"seen": null})", Settings{}},
        LoadCase{"seen_id_twice_keeps_last", R"({"seen": {"a": "1", "a": "2"}})", with_seen({{"a", "2"}})},
        LoadCase{"manualBase_empty_kept", R"({"manualBase": ""})", [] {
                     Settings s;
                     s.manualBase = "";
                     return s;
                 }()},
        LoadCase{"key_twice", R"({"openInBrowser": true, "openInBrowser": true})", Settings{}},
        LoadCase{"autostart_null", R"({"openInBrowser": true, "autostart": null})", Settings{}},
        LoadCase{"autostart_number", R"({"openInBrowser": true, "autostart": 1})", Settings{}},
        LoadCase{"manualBase_number", R"({"openInBrowser": true, "manualBase": 5})", Settings{}},
        LoadCase{"seen_list", R"({"openInBrowser": true, "seen": ["a"]})", Settings{}},
        LoadCase{"seen_value_number", R"({"openInBrowser": true, "seen": {"a": 1}})", Settings{}},
        LoadCase{"text_after_brace", std::string(R"({"openInBrowser": true})") + "\n}", Settings{}},
        LoadCase{"array_form", "[true, false]", Settings{}},
        LoadCase{"byte_order_mark_passed_over", std::string("\xEF\xBB\xBF") + R"({"openInBrowser": true})",
                 with_browser()},
        LoadCase{"byte_order_mark_twice", std::string("\xEF\xBB\xBF\xEF\xBB\xBF") + R"({"openInBrowser": true})",
                 Settings{}},
        LoadCase{"larger_than_a_start_reads",
                 R"({"openInBrowser": true, "manualBase": ")" + std::string(8u << 20, 'x') + "\"}", Settings{}},
        LoadCase{"not_utf8", "{\"manualBase\": \"\xFF\"}", Settings{}},
        LoadCase{"empty", "", Settings{}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SettingsFile, MissingFileGivesDefaultsAndExtraKeysAreNotWrittenBack) {
    test::TempFolder dir;
    EXPECT_EQ(load_settings(dir / "nowhere"), Settings{});

    test::write_text(dir / "launcher.json", R"({"autostart": true, "theme": "dark"})");
    const auto loaded = load_settings(dir.path());
    EXPECT_TRUE(loaded.autostart);
    ASSERT_TRUE(save_settings(loaded, dir.path()));
    EXPECT_EQ(test::read_text(dir / "launcher.json").find("theme"), std::string::npos);
}

TEST(SettingsFile, ReasonsNameWhatWasExpected) {
    EXPECT_EQ(parse_settings("\"on\"").error(), "expected struct Settings, got a string");
    EXPECT_EQ(parse_settings(R"({"seen": 5})").error(), "in seen, expected a map, got a whole number");
    EXPECT_EQ(parse_settings("null").error(), "expected struct Settings, got null");
}

// An editor may put a byte-order mark before the JSON; nothing the user had is lost to it.
TEST(SettingsFile, FileWithAByteOrderMarkRoundTrips) {
    test::TempFolder dir;
    Settings full{true, false, "http://10.0.0.2:8000/", true, SeenMap{{"alpha", "1.0"}}, "0.2.0"};
    ASSERT_TRUE(save_settings(full, dir.path()));
    test::write_text(dir / "launcher.json", "\xEF\xBB\xBF" + test::read_text(dir / "launcher.json"));
    EXPECT_EQ(load_settings(dir.path()), full);
    ASSERT_TRUE(save_settings(load_settings(dir.path()), dir.path()));
    EXPECT_EQ(test::read_text(dir / "launcher.json").substr(0, 1), "{");
    EXPECT_EQ(load_settings(dir.path()), full);
}

// A save replaces the file's contents, not what kind of file it is.
TEST(SettingsFile, SaveKeepsThePermissionsAndTheLink) {
    test::TempFolder home;
    const auto dir = home / ".kemroapps";
    ASSERT_TRUE(save_settings(Settings{}, dir));
    ASSERT_EQ(::chmod((dir / "launcher.json").c_str(), 0600), 0);
    ASSERT_TRUE(save_settings(with_browser(), dir));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "launcher.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::filesystem::rename(dir / "launcher.json", home / "kept.json");
    std::filesystem::create_symlink(home / "kept.json", dir / "launcher.json");
    Settings next = with_browser();
    next.autostart = true;
    ASSERT_TRUE(save_settings(next, dir));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "launcher.json"));
    EXPECT_EQ(load_settings(dir), next);
    ASSERT_EQ(::stat((home / "kept.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A file where the folder should be: the folder cannot be made.
TEST(SettingsFile, SaveIntoAFolderThatCannotBeMade) {
    test::TempFolder home;
    test::write_text(home / "blocker", "x");
    test::write_text(home / ".kemroapps", "x");
    for (const auto& dir : {home / "blocker" / ".kemroapps", home / ".kemroapps"}) {
        const auto saved = save_settings(Settings{}, dir);
        ASSERT_FALSE(saved) << dir;
        EXPECT_EQ(saved.error(), "The settings folder could not be made: " +
                                     std::make_error_code(std::errc::not_a_directory).message() + ".");
    }
}

Args next_args(nlohmann::json next) { return test::json_args(nlohmann::json{{"next", std::move(next)}}); }

// settings_write with a writer that runs on the calling thread, waiting (in the test) for its answer,
// which another thread's writer may give.
SettingsAnswer write_now(SettingsStore& store, const std::filesystem::path& dir, const Args& args,
                         const std::function<void(bool)>& autostart) {
    std::promise<SettingsAnswer> answered;
    auto answer = answered.get_future();
    settings_write(
        store, dir, args, [&answered](SettingsAnswer a) { answered.set_value(std::move(a)); },
        [](SettingsStore::Work work) { work(); }, autostart);
    return answer.get();
}

using test::HeldWriter;

TEST(SettingsCommands, WriteTakesTheSwitchesAndKeepsTheStoredMarks) {
    test::TempFolder dir;
    Settings stored;
    stored.seen = SeenMap{{"app", "1.0"}};
    stored.dismissedUpdate = "0.9.0";
    stored.manualBase = "http://old/";
    stored.quibOnPath = true;
    SettingsStore store(stored);
    std::vector<bool> applied;

    const auto answer = write_now(
        store, dir.path(),
        next_args({{"autostart", true}, {"manualBase", ""}, {"seen", {{"other", "2.0"}}}, {"dismissedUpdate", nullptr}}),
        [&](bool on) { applied.push_back(on); });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(),
              R"({"autostart":true,"quibOnPath":false,"manualBase":"","openInBrowser":false,)"
              R"("seen":{"app":"1.0"},"dismissedUpdate":"0.9.0"})");
    EXPECT_EQ(applied, std::vector<bool>{true});
    EXPECT_EQ(settings_read(store), *answer);
    EXPECT_EQ(load_settings(dir.path()), store.copy());

    // The same switches again: saved and applied again all the same.
    ASSERT_TRUE(write_now(store, dir.path(), next_args({{"autostart", true}, {"manualBase", ""}}),
                               [&](bool on) { applied.push_back(on); }));
    EXPECT_EQ(applied, (std::vector<bool>{true, true}));
}

TEST(SettingsCommands, RefusedNextChangesNothing) {
    test::TempFolder dir;
    SettingsStore store(with_browser());
    bool applied = false;
    const auto apply = [&](bool) { applied = true; };
    struct Case {
        Args args;
        std::string error;
    } cases[] = {
        {next_args({{"autostart", true}, {"seen", {{"a", 1}}}}),
         "The argument next of settings_write is not valid: in seen, in an entry, expected a string, got a whole number."},
        {next_args("on"), "The argument next of settings_write is not valid: expected struct Settings, got a string."},
        {next_args(nullptr), "The argument next of settings_write is not valid: expected struct Settings, got null."},
        {next_args({{"autostart", nullptr}}),
         "The argument next of settings_write is not valid: in autostart, expected true or false, got null."},
        {next_args({{"seen", true}}), "The argument next of settings_write is not valid: in seen, expected a map, got true."},
        {test::json_args(nlohmann::json::object()), "The argument next of settings_write is not valid: it is missing."},
        {std::nullopt,
         "The argument next of settings_write is not valid: the call carried raw bytes, not named arguments."},
    };
    for (const auto& c : cases) {
        const auto answer = write_now(store, dir.path(), c.args, apply);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(applied);
    EXPECT_EQ(store.copy(), with_browser());
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));
}

// `next` is read from the text the page sent, by the same strict reader as launcher.json: a key of
// the record given twice is refused, wherever it stands.
TEST(SettingsCommands, NextWithAKeyGivenTwiceIsRefused) {
    test::TempFolder dir;
    SettingsStore store(with_browser());
    bool applied = false;
    const struct {
        const char* args;
        const char* key;
    } cases[] = {{R"({"next": {"autostart": true, "autostart": false}})", "autostart"},
                 {R"({"next": {"autostart": true}, "next": {"autostart": true}})", "next"}};
    for (const auto& c : cases) {
        const auto answer = write_now(store, dir.path(), Args(c.args), [&](bool) { applied = true; });
        ASSERT_FALSE(answer) << c.args;
        EXPECT_EQ(answer.error(),
                  "The argument next of settings_write is not valid: duplicate key " + std::string(c.key) + ".");
    }
    EXPECT_FALSE(applied);
    EXPECT_EQ(store.copy(), with_browser());
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));
}

// What is saved is what the next start reads: a record too large for it is refused before anything
// on disk changes, whichever change asked for the save.
TEST(SettingsCommands, SaveTheNextStartCouldNotReadIsRefused) {
    test::TempFolder dir;
    SettingsStore store(with_browser());
    ASSERT_TRUE(save_settings(store.copy(), dir.path()));
    const std::string before = test::read_text(dir / "launcher.json");
    bool applied = false;

    const auto answer = write_now(store, dir.path(), next_args({{"manualBase", std::string(10'000'000, 'x')}}),
                                       [&](bool) { applied = true; });
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("The settings could not be written: ")) << answer.error().substr(0, 200);
    EXPECT_TRUE(answer.error().ends_with(".")) << answer.error().substr(0, 200);
    EXPECT_FALSE(applied);

    const auto marks = test::change_now(store, dir.path(), [](Settings& s) {
        s.seen = SeenMap{};
        for (int i = 0; i < 2'000; ++i) (*s.seen)["app-" + std::to_string(i)] = std::string(5'000, '1');
        return true;
    });
    ASSERT_FALSE(marks);
    EXPECT_TRUE(marks.error().starts_with("The settings could not be written: "));

    EXPECT_EQ(store.copy(), with_browser());
    EXPECT_EQ(test::read_text(dir / "launcher.json"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // Just within what a start reads: saved, and read back whole.
    Settings largest = with_browser();
    largest.manualBase = "";
    largest.manualBase = std::string((8u << 20) - support::pretty_json(settings_json(largest)).size(), 'y');
    ASSERT_EQ(support::pretty_json(settings_json(largest)).size(), 8u << 20);
    ASSERT_TRUE(save_settings(largest, dir.path()));
    EXPECT_EQ(load_settings(dir.path()), largest);
}

TEST(SettingsCommands, FailedSaveKeepsTheRecordAndTheLoginEntry) {
    test::TempFolder home;
    test::write_text(home / "blocker", "x");
    SettingsStore store(with_browser());
    bool applied = false;
    const auto answer = write_now(store, home / "blocker" / ".kemroapps", next_args({{"autostart", true}}),
                                       [&](bool) { applied = true; });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "The settings folder could not be made: " + std::make_error_code(std::errc::not_a_directory).message() + ".");
    EXPECT_FALSE(applied);
    EXPECT_EQ(store.copy(), with_browser());
    EXPECT_EQ(settings_read(store), settings_json(with_browser()));
}

TEST(SettingsStore, ChangeThatSaysNothingChangedSavesNothing) {
    test::TempFolder dir;
    SettingsStore store;
    const auto kept = test::change_now(store, dir.path(), [](Settings& s) {
        s.autostart = true;
        return false;
    });
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->autostart);
    EXPECT_FALSE(store.copy().autostart);
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));
}

// Many writers at once, each adding its own mark: none of them may undo another's, in memory or
// on disk.
TEST(SettingsStore, OverlappingChangesNeverUndoEachOther) {
    test::TempFolder dir;
    SettingsStore store;
    constexpr int writers = 8;
    constexpr int changes = 15;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < changes; ++i) {
                const auto id = "app-" + std::to_string(w) + "-" + std::to_string(i);
                const auto changed = test::change_now(store, dir.path(), [id](Settings& s) {
                    if (!s.seen) s.seen = SeenMap{};
                    (*s.seen)[id] = "1.0";
                    return true;
                });
                ASSERT_TRUE(changed) << changed.error();
            }
        });
    }
    // settings_write at the same time must not drop the marks either.
    threads.emplace_back([&] {
        for (int i = 0; i < changes; ++i)
            ASSERT_TRUE(write_now(store, dir.path(), next_args({{"openInBrowser", true}}), [](bool) {}));
    });
    for (auto& t : threads) t.join();
    const auto final_settings = store.copy();
    ASSERT_TRUE(final_settings.seen);
    EXPECT_EQ(final_settings.seen->size(), static_cast<std::size_t>(writers * changes));
    EXPECT_TRUE(final_settings.openInBrowser);
    EXPECT_EQ(load_settings(dir.path()), final_settings);
}

// A read right after a change sees it, though its save has not been made; each change is answered
// only once the file holds it, in the order asked, and the last one asked is what ends on disk.
TEST(SettingsStore, AReadRightAfterAChangeSeesItAndTheAnswerWaitsForTheFile) {
    test::TempFolder dir;
    SettingsStore store(with_browser());
    HeldWriter writer;
    std::vector<SettingsAnswer> answers;
    std::vector<bool> applied;
    constexpr int kWrites = 20;
    for (int i = 0; i < kWrites; ++i) {
        settings_write(
            store, dir.path(), next_args({{"manualBase", "try-" + std::to_string(i)}, {"autostart", i % 2 == 0}}),
            [&](SettingsAnswer a) { answers.push_back(std::move(a)); }, writer.start(),
            [&](bool on) { applied.push_back(on); });
        EXPECT_EQ(settings_read(store)["manualBase"], "try-" + std::to_string(i));
    }
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));

    ASSERT_EQ(writer.started.size(), 1u);   // one writer for them all
    writer.started.front()();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kWrites));
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_TRUE(answers[i]) << answers[i].error();
        EXPECT_EQ((*answers[i])["manualBase"], "try-" + std::to_string(i));
        EXPECT_EQ(applied[i], i % 2 == 0);
    }
    EXPECT_EQ(load_settings(dir.path()).manualBase, "try-" + std::to_string(kWrites - 1));
    EXPECT_EQ(load_settings(dir.path()), store.copy());
}

// Adds `id` to the seen map, saved in `folder`; the answer goes to `answers` as "{id} saved" or
// "{id}: {sentence}", with the seen map in memory at that moment.
void mark_seen(SettingsStore& store, const std::filesystem::path& folder, std::string id,
               std::vector<std::string>& answers, const SettingsStore::StartWriter& start) {
    store.change_later(
        folder,
        [id](Settings& s) {
            if (!s.seen) s.seen.emplace();
            (*s.seen)[id] = "1";
            return true;
        },
        {},
        [&store, &answers, id](SettingsStore::Changed changed) {
            std::string in_memory;
            for (const auto& [seen, version] : store.copy().seen.value_or(SeenMap{})) in_memory += seen;
            answers.push_back((changed ? id + " saved" : id + ": " + changed.error()) + " [" + in_memory + "]");
        },
        start);
}

// Saves are made in the order the changes were asked for, each on what the file holds after the
// ones before it. A save that fails answers its sentence and takes only its own change back out:
// the record in memory goes back to what the file holds, with the changes still waiting made on it
// again.
TEST(SettingsStore, AFailedSaveTakesOnlyItsOwnChangeBackOut) {
    test::TempFolder dir;
    test::write_text(dir / "blocker", "a file where a folder should be");
    const auto blocked = dir / "blocker" / ".kemroapps";
    const std::string cannot = "The settings folder could not be made: " +
                               std::make_error_code(std::errc::not_a_directory).message() + ".";
    SettingsStore store(with_browser());
    HeldWriter writer;
    std::vector<std::string> answers;
    mark_seen(store, dir.path(), "a", answers, writer.start());
    mark_seen(store, blocked, "b", answers, writer.start());
    mark_seen(store, dir.path(), "c", answers, writer.start());
    EXPECT_EQ(store.copy().seen, (SeenMap{{"a", "1"}, {"b", "1"}, {"c", "1"}}));

    writer.started.front()();
    EXPECT_EQ(answers, (std::vector<std::string>{"a saved [abc]", "b: " + cannot + " [ac]", "c saved [ac]"}));
    Settings saved = with_browser();
    saved.seen = SeenMap{{"a", "1"}, {"c", "1"}};
    EXPECT_EQ(store.copy(), saved);
    EXPECT_EQ(load_settings(dir.path()), saved);

    // The last change failing: the record is what the file holds.
    mark_seen(store, blocked, "d", answers, writer.start());
    EXPECT_EQ(store.copy().seen->size(), 3u);
    writer.started.back()();
    EXPECT_EQ(answers.back(), "d: " + cannot + " [ac]");
    EXPECT_EQ(store.copy(), saved);
}

// A launcher.json the start could not read holds what the user had: no change is ever saved over it.
// Each is answered with the sentence and taken back out of the record in memory.
TEST(SettingsStore, AFileTheStartCouldNotReadIsLeftAsItIs) {
    test::TempFolder dir;
    test::write_text(dir / "launcher.json", "what the user had");
    SettingsStore store(Settings{}, "Permission denied");
    const std::string refused =
        "The settings could not be saved: launcher.json could not be read (Permission denied), so it was left as it is.";
    bool applied = false;
    const auto written = write_now(store, dir.path(), next_args({{"openInBrowser", true}}), [&](bool) { applied = true; });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), refused);
    EXPECT_FALSE(applied);
    const auto marked = test::change_now(store, dir.path(), [](Settings& s) {
        s.seen = SeenMap{{"a", ""}};
        return true;
    });
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), refused);
    EXPECT_EQ(store.copy(), Settings{});
    EXPECT_EQ(test::read_text(dir / "launcher.json"), "what the user had");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// What a start takes from launcher.json, and when it names the file as one it could not read: only
// a file that is there and could not be read; a missing file and one that is not JSON are replaced
// at the next save as before.
TEST(SettingsFile, TheStartNamesOnlyAFileThatIsThereButCouldNotBeRead) {
    test::TempFolder dir;
    EXPECT_EQ(read_settings_at_start(dir.path()).unreadable, std::nullopt);   // missing
    for (const std::string& text : {std::string("not json"), std::string("{\"manualBase\": \"\xFF\"}"),
                                   R"({"manualBase": ")" + std::string(8u << 20, 'x') + "\"}"}) {
        test::write_text(dir / "launcher.json", text);
        const auto start = read_settings_at_start(dir.path());
        EXPECT_EQ(start.record, Settings{});
        EXPECT_EQ(start.unreadable, std::nullopt);
    }
    test::write_text(dir / "launcher.json", "\xEF\xBB\xBF{\"openInBrowser\": true}");
    EXPECT_EQ(read_settings_at_start(dir.path()).record, with_browser());

    std::filesystem::remove(dir / "launcher.json");
    std::filesystem::create_directory(dir / "launcher.json");
    const auto folder = read_settings_at_start(dir.path());
    EXPECT_EQ(folder.record, Settings{});
    EXPECT_EQ(folder.unreadable, std::make_error_code(std::errc::is_a_directory).message());
}

// The exit waits for the saves already asked for, and writes down one that fails then: nobody hears
// its answer any more.
TEST(SettingsStore, TheExitWaitsForTheSavesAskedAndWritesDownAFailure) {
    test::TempFolder dir;
    test::write_text(dir / "blocker", "a file where a folder should be");
    SettingsStore store;
    std::latch go(1);
    std::vector<std::string> answers;   // before the writer: its last answer may come after the wait
    std::vector<std::jthread> writers;
    const auto late_writer = [&](SettingsStore::Work work) {
        writers.emplace_back([&go, work = std::move(work)]() mutable {
            go.wait();
            work();
        });
    };
    mark_seen(store, dir.path(), "a", answers, late_writer);
    mark_seen(store, dir / "blocker" / ".kemroapps", "b", answers, late_writer);
    std::jthread later([&go] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        go.count_down();
    });
    std::vector<std::string> written_down;
    EXPECT_TRUE(store.settle(kExitWaitForSaves, [&](const std::string& failure) { written_down.push_back(failure); }));
    EXPECT_EQ(load_settings(dir.path()).seen, (SeenMap{{"a", "1"}}));
    EXPECT_EQ(written_down, std::vector<std::string>{"The settings folder could not be made: " +
                                                     std::make_error_code(std::errc::not_a_directory).message() + "."});
}

TEST(SettingsStore, TheExitWaitsNoLongerThanItsBound) {
    test::TempFolder dir;
    SettingsStore store;
    HeldWriter writer;   // never runs
    std::vector<std::string> answers;
    mark_seen(store, dir.path(), "a", answers, writer.start());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.settle(kExitWaitForSaves, [](const std::string&) {}));
    EXPECT_GE(std::chrono::steady_clock::now() - began, kExitWaitForSaves);
    EXPECT_TRUE(answers.empty());
}

// While the writer is busy, a change (as the thread that delivers page calls asks for one) returns
// at once, is seen at once, and is saved after the busy one, on the record it left.
TEST(SettingsStore, AChangeWhileTheWriterIsBusyDoesNotWait) {
    test::TempFolder dir;
    SettingsStore store;
    test::BusySettingsWriter busy(store, dir.path());
    std::promise<SettingsStore::Changed> answered;
    auto answer = answered.get_future();
    store.change_later(
        dir.path(),
        [](Settings& s) {
            s.openInBrowser = true;
            return true;
        },
        {}, [&](SettingsStore::Changed c) { answered.set_value(std::move(c)); },
        [](SettingsStore::Work) { ADD_FAILURE() << "a second writer was started"; });
    Settings both;
    both.autostart = true;
    both.openInBrowser = true;
    EXPECT_EQ(store.copy(), both);
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));

    busy.let_go();
    const auto written = answer.get();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, both);
    EXPECT_EQ(load_settings(dir.path()), both);
}

}  // namespace
}  // namespace quib::core
