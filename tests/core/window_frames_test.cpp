/*
 * Checks windows.json, which keeps the size and place of app windows between starts, and the
 * FrameTable behind it. Most tests save a table or write a text by hand, load it and compare; any
 * breach of the format gives an empty table rather than a partial one. The table's order carries
 * meaning, oldest record first, and both the limit on entries and the limit on file size drop from
 * that end. The last test covers the layer above, which decides whether to save at all and what
 * goes into launcher.log.
 */
#include "core/window_frames.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "../common/temp_folder.hpp"

namespace quib::core {
namespace {

TEST(WindowFramesFile, WritesTheExactForm) {
    test::TempFolder home;
    // Neither folder exists yet, so the save has to create both levels.
    const auto dir = home / "x" / ".kemroapps";
    ASSERT_TRUE(save_window_frames({}, dir));
    EXPECT_EQ(test::read_text(dir / "windows.json"), "{\n  \"frames\": {}\n}\n");

    // Frame takes width, height, x, y in that order. Whole numbers are expected with ".0", so 1000
    // is written as 1000.0.
    const FrameTable one{{"notes", Frame{1000, 700.5, -20, 0.1}}};
    ASSERT_TRUE(save_window_frames(one, dir));
    EXPECT_EQ(test::read_text(dir / "windows.json"),
              "{\n"
              "  \"frames\": {\n"
              "    \"notes\": {\n"
              "      \"width\": 1000.0,\n"
              "      \"height\": 700.5,\n"
              "      \"x\": -20.0,\n"
              "      \"y\": 0.1\n"
              "    }\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(load_window_frames(dir), one);

    // 1.0 / 3 needs all its digits and 1e-7 would be lost with six decimals, so equality after
    // loading shows that no precision went missing.
    const FrameTable two{{"notes", Frame{1000, 700, 5, 6}}, {"paint", Frame{640, 480, 1.0 / 3, 1e-7}}};
    ASSERT_TRUE(save_window_frames(two, dir));
    EXPECT_EQ(load_window_frames(dir), two);   // shortest form reads back as the same value
}

TEST(WindowFramesFile, NumberThatIsNotFiniteIsWrittenAsNullAndReadAsNoTable) {
    test::TempFolder dir;
    // JSON has no infinity. The save still succeeds, and it is the next load that turns the null
    // into an empty table.
    ASSERT_TRUE(save_window_frames({{"a", Frame{std::numeric_limits<double>::infinity(), 1, 2, 3}}}, dir.path()));
    EXPECT_NE(test::read_text(dir / "windows.json").find("\"width\": null"), std::string::npos);
    EXPECT_TRUE(load_window_frames(dir.path()).empty());
}

struct FramesCase {
    const char* name;
    std::string text;
    FrameTable expected;
};

// Lets a failure print the case's name instead of the bytes of its members.
void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

class FramesLoad : public testing::TestWithParam<FramesCase> {};

TEST_P(FramesLoad, ReadsByTheRulesOrGivesAnEmptyTable) {
    const auto& c = GetParam();
    test::TempFolder dir;
    test::write_text(dir / "windows.json", c.text);
    EXPECT_EQ(load_window_frames(dir.path()), c.expected);
}

// The keys stand in another order than Frame's fields, so a reader that went by position would
// give 1, 2, 800, 600 instead of 800, 600, 1, 2.
const char* const good_frame = R"({"x": 1, "y": 2, "width": 800, "height": 600})";

// One bad frame empties the whole table: in frame_lacks_height the good "b" comes first and is
// still dropped. Repeats are judged by place: a repeated app id keeps its last frame, a repeated
// unknown key such as "z" is ignored, but "frames" or "width" given twice refuses the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramesLoad,
    testing::Values(
        FramesCase{"keys_in_any_order_whole_numbers", std::string(R"({"frames": {"a": )") + good_frame + "}}",
                   {{"a", Frame{800, 600, 1, 2}}}},
        FramesCase{"negative_and_fractions", R"({"frames": {"a": {"width": 1.5, "height": 2e2, "x": -3, "y": -0.5}}})",
                   {{"a", Frame{1.5, 200, -3, -0.5}}}},
        FramesCase{"extra_keys_passed_over",
                   R"({"v": 1, "frames": {"a": {"width": 1, "height": 2, "x": 3, "y": 4, "z": null, "z": 1}}})",
                   {{"a", Frame{1, 2, 3, 4}}}},
        FramesCase{"app_id_twice_keeps_last",
                   R"({"frames": {"a": {"width": 1, "height": 1, "x": 1, "y": 1},)"
                   R"( "a": {"width": 2, "height": 2, "x": 2, "y": 2}}})",
                   {{"a", Frame{2, 2, 2, 2}}}},
        FramesCase{"no_frames_key", R"({"other": 1})", {}},
        FramesCase{"empty_frames", R"({"frames": {}})", {}},
        FramesCase{"frames_null", R"({"frames": null})", {}},
        FramesCase{"frames_twice", R"({"frames": {}, "frames": {}})", {}},
        FramesCase{"frame_lacks_height",
                   std::string(R"({"frames": {"b": )") + good_frame + R"(, "a": {"width": 1, "x": 3, "y": 4}}})", {}},
        FramesCase{"frame_key_twice", R"({"frames": {"a": {"width": 1, "width": 1, "height": 2, "x": 3, "y": 4}}})", {}},
        FramesCase{"frame_value_null", R"({"frames": {"a": {"width": null, "height": 2, "x": 3, "y": 4}}})", {}},
        FramesCase{"frame_value_text", R"({"frames": {"a": {"width": "1", "height": 2, "x": 3, "y": 4}}})", {}},
        FramesCase{"frame_as_array", R"({"frames": {"a": [1, 2, 3, 4]}})", {}},
        FramesCase{"byte_order_mark_passed_over", std::string("\xEF\xBB\xBF{\"frames\": {\"a\": ") + good_frame + "}}",
                   {{"a", Frame{800, 600, 1, 2}}}},
        FramesCase{"not_json", "frames", {}},
        FramesCase{"trailing_text", R"({"frames": {}} x)", {}},
        FramesCase{"not_an_object", "[]", {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(WindowFramesFile, FurtherTopLevelKeyIsGoneAfterTheNextSave) {
    test::TempFolder dir;
    test::write_text(dir / "windows.json", std::string(R"({"main": {}, "frames": {"a": )") + good_frame + "}}");
    const auto loaded = load_window_frames(dir.path());
    // Makes sure the frame itself was read; with an empty table the missing "main" below would
    // prove little.
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_TRUE(save_window_frames(loaded, dir.path()));
    EXPECT_EQ(test::read_text(dir / "windows.json").find("main"), std::string::npos);
}

// Frames count as used when they are recorded; the table keeps the most recently recorded ones.
TEST(FrameTable, KeepsTheMostRecentlyRecordedFrames) {
    FrameTable table{{"a", Frame{1, 1, 1, 1}}, {"b", Frame{2, 2, 2, 2}}, {"c", Frame{3, 3, 3, 3}}};
    // Assigning through the brackets moves an existing entry to the end as well as replacing its
    // frame, which turns a, b, c into b, c, a.
    table["a"] = Frame{4, 4, 4, 4};   // recorded again: now the most recent
    std::vector<std::string> order;
    for (const auto& [id, frame] : table) order.push_back(id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(table.find("a")->second, (Frame{4, 4, 4, 4}));
    // Unlike the brackets, find adds nothing and leaves the order alone.
    EXPECT_EQ(table.find("z"), table.end());

    // Three entries are already there, so kept - 3 more fill the table exactly and the next new id
    // must push one out.
    for (std::size_t i = 0; i < FrameTable::kept - 3; ++i) table["app-" + std::to_string(i)] = Frame{5, 5, 5, 5};
    ASSERT_EQ(table.size(), FrameTable::kept);
    table["one-more"] = Frame{6, 6, 6, 6};
    EXPECT_EQ(table.size(), FrameTable::kept);
    EXPECT_EQ(table.find("b"), table.end());   // the least recently recorded went
    // "c" was the next oldest, so finding it shows that one new entry pushed out just one old one.
    EXPECT_NE(table.find("c"), table.end());
    const FrameTable copy = table;
    EXPECT_EQ(copy, table);
    EXPECT_EQ(copy.find("one-more")->second, (Frame{6, 6, 6, 6}));
}

// A file with more frames than the table keeps (written by an older launcher, or by hand): the last
// ones written are the most recent and stay; what is saved then reads back whole.
TEST(WindowFramesFile, MoreFramesThanKeptRoundTripTheOnesKept) {
    test::TempFolder dir;
    // Must be constexpr: the expected Frame below is brace-initialised from ints, and turning an
    // int into a floating-point field inside braces is allowed only for constants. The text built
    // here comes to about 6.9 million bytes, under the 8 MiB used in the next test, so a larger
    // count could fail for its size instead.
    constexpr int written = 120'001;
    std::string text = "{\"frames\":{";
    for (int i = 0; i < written; ++i) {
        if (i) text += ',';
        text += "\"app-" + std::to_string(i) + "\":{\"width\":" + std::to_string(640 + i % 7) +
                ",\"height\":480,\"x\":" + std::to_string(i) + ",\"y\":0.5}";
    }
    text += "}}";
    test::write_text(dir / "windows.json", text);

    const auto loaded = load_window_frames(dir.path());
    ASSERT_EQ(loaded.size(), FrameTable::kept);
    // Ids run from app-0 to app-120000, so the oldest one left is numbered 120001 minus the number
    // kept.
    EXPECT_EQ(loaded.begin()->first, "app-" + std::to_string(written - static_cast<int>(FrameTable::kept)));
    const auto last = loaded.find("app-" + std::to_string(written - 1));
    ASSERT_NE(last, loaded.end());
    // For the last frame i is 120000, and 120000 % 7 is 6, which makes the width 646 and x 120000.
    EXPECT_EQ(last->second, (Frame{640 + (written - 1) % 7, 480, written - 1, 0.5}));

    ASSERT_TRUE(save_window_frames(loaded, dir.path()));
    EXPECT_LT(std::filesystem::file_size(dir / "windows.json"), 1u << 20);
    EXPECT_EQ(load_window_frames(dir.path()), loaded);
}

// App ids long enough to take the file past what a start reads: the least recently recorded frames
// are left out of the file, so the next start still reads the rest.
TEST(WindowFramesFile, FileNeverGrowsPastWhatAStartReads) {
    test::TempFolder dir;
    FrameTable table;
    // Three ids of 3,000,000 characters make over 9,000,000 bytes, more than the 8,388,608 of 8
    // MiB, while two make a little over 6,000,000. Leaving out one frame is therefore enough, and
    // "a" goes because it was recorded first.
    for (char c : std::string("abc")) table[std::string(3'000'000, c)] = Frame{800, 600, 1, 2};
    ASSERT_TRUE(save_window_frames(table, dir.path()));
    EXPECT_LE(std::filesystem::file_size(dir / "windows.json"), 8u << 20);
    const auto loaded = load_window_frames(dir.path());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.begin()->first, std::string(3'000'000, 'b'));
    EXPECT_NE(loaded.find(std::string(3'000'000, 'c')), loaded.end());
}

TEST(WindowFramesFile, ByteOrderMarkAndLinkedFileRoundTrip) {
    test::TempFolder home;
    const FrameTable two{{"notes", Frame{1000, 700, 5, 6}}, {"paint", Frame{640, 480, 1.5, -2}}};
    ASSERT_TRUE(save_window_frames(two, home.path()));
    // The mark is put in front by hand, as an editor might do; the save itself writes none.
    test::write_text(home / "windows.json", "\xEF\xBB\xBF" + test::read_text(home / "windows.json"));
    EXPECT_EQ(load_window_frames(home.path()), two);

    // windows.json as a link to a file kept elsewhere stays a link, and the file behind it is saved.
    std::filesystem::rename(home / "windows.json", home / "kept-frames.json");
    const auto dir = home / ".kemroapps";
    std::filesystem::create_directories(dir);
    // A relative link target counts from the link's own folder, so this leads to kept-frames.json
    // in home. A save that resolved it from the working directory would miss the file.
    std::filesystem::create_symlink("../kept-frames.json", dir / "windows.json");
    auto loaded = load_window_frames(dir);
    EXPECT_EQ(loaded, two);
    loaded["clock"] = Frame{320, 240, 0, 0};
    ASSERT_TRUE(save_window_frames(loaded, dir));
    // Writing a new file and renaming it onto this path would replace the link itself, so the save
    // has to follow the link first.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "windows.json"));
    EXPECT_EQ(load_window_frames(dir), loaded);
    // The file behind the link began with the byte order mark; starting with "{" now shows that it
    // was really rewritten.
    EXPECT_EQ(test::read_text(home / "kept-frames.json").substr(0, 1), "{");
}

TEST(WindowFramesFile, MissingFileGivesAnEmptyTableAndABlockedFolderTheSentence) {
    test::TempFolder home;
    EXPECT_TRUE(load_window_frames(home / "none").empty());
    test::write_text(home / "blocker", "x");
    // The parent is a plain file, so no folder can be made below it, whatever rights the user
    // running the test has.
    const auto saved = save_window_frames({}, home / "blocker" / ".kemroapps");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(),
              "The window sizes could not be saved: " + std::make_error_code(std::errc::not_a_directory).message() + ".");
}

// How the app windows write windows.json: never over a file the start could not read (the log
// says why), and a failure written down only at the exit, when nothing comes after it.
TEST(WindowFramesFile, WritingNeverGoesOverAFileTheStartCouldNotReadAndTheExitWritesDownItsFailure) {
    test::TempFolder home;
    const FrameTable frames{{"notes", Frame{700, 500, 1, 2}}};
    // A missing log reads as empty text, so the checks below need not tell "no log yet" from
    // "nothing written".
    const auto log = [&](const std::filesystem::path& folder) {
        return std::filesystem::exists(folder / "launcher.log") ? test::read_text(folder / "launcher.log") : "";
    };
    const auto dir = home / ".kemroapps";
    test::write_text(dir / "windows.json", "the user's frames");
    for (const auto when : {FramesSaveTime::window_closing, FramesSaveTime::exit}) {
        // The third argument is the reason the start could not read the file. Giving one refuses
        // the save before the file is touched, and is logged at both times, hence the sentence
        // twice below.
        EXPECT_FALSE(write_window_frames(frames, dir, std::string("Input/output error"), when));
    }
    EXPECT_EQ(test::read_text(dir / "windows.json"), "the user's frames");
    const std::string left =
        "The window sizes could not be saved: windows.json could not be read (Input/output error), so it was left as it is.\n";
    EXPECT_EQ(log(dir), left + left);

    // Clears the log so that the checks below see only what the following saves add.
    std::filesystem::remove(dir / "launcher.log");
    std::filesystem::remove(dir / "windows.json");
    std::filesystem::create_directory(dir / "windows.json");   // a save cannot replace it
    EXPECT_EQ(read_window_frames_at_start(dir).unreadable, std::make_error_code(std::errc::is_a_directory).message());
    // With no reason passed, the save is really tried and fails on the folder. A closing window
    // reports that only through the result; the exit also logs it.
    EXPECT_FALSE(write_window_frames(frames, dir, std::nullopt, FramesSaveTime::window_closing));
    EXPECT_EQ(log(dir), "");
    EXPECT_FALSE(write_window_frames(frames, dir, std::nullopt, FramesSaveTime::exit));
    EXPECT_TRUE(log(dir).starts_with("The window sizes could not be saved: ")) << log(dir);

    std::filesystem::remove(dir / "windows.json");
    // A file that is not there does not count as unreadable. Otherwise a first start could never
    // save its frames.
    EXPECT_EQ(read_window_frames_at_start(dir).unreadable, std::nullopt);
    EXPECT_TRUE(write_window_frames(frames, dir, std::nullopt, FramesSaveTime::exit));
    EXPECT_EQ(load_window_frames(dir), frames);
}

}  // namespace
}  // namespace quib::core
