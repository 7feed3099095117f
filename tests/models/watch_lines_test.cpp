// The model watch's lines: which are changes, which are problems, which are passed over, and how a
// change edits the cached snapshot.

#include "models/watch_lines.hpp"

#include <gtest/gtest.h>

namespace quib::models {
namespace {

// Checks the two halves of handling a watch line apart from any process or device. read_watch_line
// turns text into a change, a trouble or a monostate for a line to pass over; apply_model_change
// then edits a snapshot in place, and model_change_json writes the change for the page. The
// helpers model() and change() build the values, leaving out what a case does not mention, and an
// absent optional means "not said". Expected values are compared whole, so a member that was
// altered by mistake fails a test too.
Model model(std::string id, std::optional<std::string> kind = {}, std::optional<std::int64_t> units = {},
            std::optional<std::string> state = {}, std::optional<std::string> capability = {}) {
    // Filled by position: Model holds capability third, while this helper takes it last so that
    // calls can leave it off.
    return Model{std::move(id), std::move(kind), std::move(capability), units, std::move(state)};
}

// The text given when a line has an error member but no string message in it. An empty message is
// still a string and is kept as it is.
constexpr const char* kSilent = "The quib stopped watching your Kemro, and did not say why.";

struct LineCase {
    const char* name;
    const char* line;
    // Holds one of three alternatives. Two are equal only when they hold the same alternative with
    // equal contents, so a trouble never passes for a line that was passed over.
    WatchLine expected;
};

// GoogleTest finds this by the argument's namespace. Without it a parameter would be printed as
// raw bytes, here mostly pointers.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class WatchLineReading : public testing::TestWithParam<LineCase> {};

TEST_P(WatchLineReading, SortsEachLine) {
    const auto& c = GetParam();
    EXPECT_EQ(read_watch_line(c.line), c.expected) << c.line;
}

ModelChange change(std::string event, std::string id, std::optional<std::string> kind = {},
                   std::optional<std::int64_t> units = {}, std::optional<std::string> state = {},
                   std::optional<Npu> npu = {}) {
    return ModelChange{std::move(event), std::move(id), std::move(kind), units, std::move(state), npu};
}

// An error member of any type, even null, wins over a change on the same line. Otherwise command,
// event and id must all be right or the line is passed over, while a bad optional member is just
// left out: units of 9223372036854775808 is one above the largest 64-bit signed integer, so the
// change stands without units. One bad figure drops the whole npu; as an array it is read as
// total, used, available. The case names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchLineReading,
    testing::Values(
        LineCase{"a_full_change",
                 R"({"command": "models", "event": "loaded", "id": "m1", "kind": "llm", "units": 4, "state": "ready",
                     "npu": {"total": 8, "used": 4, "available": 4}, "extra": [1]})",
                 change("loaded", "m1", "llm", 4, "ready", Npu{8, 4, 4})},
        LineCase{"a_bare_change", R"({"command": "models", "event": "unloaded", "id": "m1"})", change("unloaded", "m1")},
        LineCase{"null_members_are_absent", R"({"command": "models", "event": "changed", "id": "m1", "kind": null, "units": null})",
                 change("changed", "m1")},
        LineCase{"units_with_a_fraction", R"({"command": "models", "event": "loaded", "id": "m1", "units": 2.5})", change("loaded", "m1")},
        LineCase{"units_negative", R"({"command": "models", "event": "loaded", "id": "m1", "units": -2})", change("loaded", "m1", {}, -2)},
        LineCase{"units_too_large", R"({"command": "models", "event": "loaded", "id": "m1", "units": 9223372036854775808})",
                 change("loaded", "m1")},
        LineCase{"kind_of_another_type", R"({"command": "models", "event": "loaded", "id": "m1", "kind": 3, "state": []})",
                 change("loaded", "m1")},
        LineCase{"npu_a_string", R"({"command": "models", "event": "loaded", "id": "m1", "npu": "full"})", change("loaded", "m1")},
        LineCase{"npu_with_a_fraction", R"({"command": "models", "event": "loaded", "id": "m1", "npu": {"total": 8.5}})",
                 change("loaded", "m1")},
        LineCase{"npu_as_an_array", R"({"command": "models", "event": "loaded", "id": "m1", "npu": [8, 1, 7]})",
                 change("loaded", "m1", {}, {}, {}, Npu{8, 1, 7})},
        LineCase{"a_key_twice_keeps_the_later", R"({"command": "models", "event": "loaded", "id": "a", "id": "b"})", change("loaded", "b")},
        LineCase{"an_error_with_a_message", R"({"error": {"message": "The Kemro is not answering."}})",
                 WatchTrouble{"The Kemro is not answering."}},
        LineCase{"an_error_with_an_empty_message", R"({"error": {"message": ""}})", WatchTrouble{""}},
        LineCase{"an_error_as_a_string", R"({"error": "no device"})", WatchTrouble{kSilent}},
        LineCase{"an_error_whose_message_is_a_number", R"({"error": {"message": 7}})", WatchTrouble{kSilent}},
        LineCase{"an_error_null", R"({"error": null})", WatchTrouble{kSilent}},
        LineCase{"an_error_beside_a_change", R"({"command": "models", "event": "loaded", "id": "m1", "error": {"message": "x"}})",
                 WatchTrouble{"x"}},
        LineCase{"another_command", R"({"command": "status", "event": "loaded", "id": "m1"})", std::monostate{}},
        LineCase{"command_missing", R"({"event": "loaded", "id": "m1"})", std::monostate{}},
        LineCase{"another_event", R"({"command": "models", "event": "deleted", "id": "m1"})", std::monostate{}},
        LineCase{"event_in_another_case", R"({"command": "models", "event": "Loaded", "id": "m1"})", std::monostate{}},
        LineCase{"id_a_number", R"({"command": "models", "event": "loaded", "id": 1})", std::monostate{}},
        LineCase{"id_missing", R"({"command": "models", "event": "loaded"})", std::monostate{}},
        LineCase{"garbage", "not a JSON line", std::monostate{}},
        LineCase{"half_a_line", R"({"command": "models", "event": "load)", std::monostate{}},
        LineCase{"an_array", R"([{"command": "models", "event": "loaded", "id": "m1"}])", std::monostate{}},
        LineCase{"a_string", R"("loaded")", std::monostate{}},
        LineCase{"empty", "", std::monostate{}},
        LineCase{"two_values", R"({"command": "models", "event": "loaded", "id": "m1"} {})", std::monostate{}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Shares its name with the parameterised suite without a clash, because that one is registered
// with the prefix Cases/.
TEST(WatchLineReading, DeepNestingIsPassedOver) {
    // The brackets are balanced, so this is well-formed JSON with a valid change in it. An unknown
    // member alone does no harm, as a_full_change shows with extra; only the depth of 5000 gets
    // the line passed over.
    const std::string deep = R"({"command": "models", "event": "loaded", "id": "m1", "x": )" + std::string(5000, '[') +
                             std::string(5000, ']') + "}";
    EXPECT_EQ(read_watch_line(deep), WatchLine{std::monostate{}});
}

// Total, used, available.
const Npu kKnown{8, 4, 4};

// Loaded models come first, then those on the disk in id order. The loaded units add up to 5 while
// the figures say 4 used: the edits take figures from the change and do not work them out from the
// lists.
Snapshot device() {
    return Snapshot{kKnown,
                    {model("llm-small", "llm", 4, "ready", "chat"), model("tts", "speech", 1, "ready")},
                    {model("vision-lite", "vision", 3), model("whisper-base", "speech", 2)}};
}

TEST(ApplyingChanges, UnloadedMovesTheModelToTheDiskInIdOrderWithoutItsState) {
    auto snapshot = device();
    // The change names only the id, so kind, units and capability must come from the loaded entry.
    // It lands ahead of vision-lite by its id, and its state is dropped because that belongs to a
    // loaded model.
    apply_model_change(snapshot, change("unloaded", "llm-small", {}, {}, {}, Npu{8, 0, 8}));
    EXPECT_EQ(snapshot.npu, (Npu{8, 0, 8}));
    EXPECT_EQ(snapshot.loaded, std::vector<Model>{model("tts", "speech", 1, "ready")});
    EXPECT_EQ(snapshot.downloaded, (std::vector<Model>{model("llm-small", "llm", 4, {}, "chat"), model("vision-lite", "vision", 3),
                                                       model("whisper-base", "speech", 2)}));
}

// An unload of something not in the loaded list must not invent an entry or add a second one on
// the disk, but its npu is still news and replaces 8, 4, 4.
TEST(ApplyingChanges, UnloadedForAModelNotLoadedChangesOnlyTheFigures) {
    auto snapshot = device();
    apply_model_change(snapshot, change("unloaded", "vision-lite", {}, {}, {}, Npu{9, 1, 8}));
    auto expected = device();
    expected.npu = Npu{9, 1, 8};
    EXPECT_EQ(snapshot, expected);
}

TEST(ApplyingChanges, UnloadedForAModelAlsoOnTheDiskLeavesTheDiskAsItWas) {
    auto snapshot = device();
    // Differs from the loaded tts in units, 9 against 1, and stands out of id order at the end, so
    // an overwrite, a second copy or a new sort would all show.
    snapshot.downloaded.push_back(model("tts", "speech", 9));
    apply_model_change(snapshot, change("unloaded", "tts", {}, {}, {}, kKnown));
    EXPECT_EQ(snapshot.loaded, std::vector<Model>{model("llm-small", "llm", 4, "ready", "chat")});
    EXPECT_EQ(snapshot.downloaded.size(), 3u);
    EXPECT_EQ(snapshot.downloaded.back(), model("tts", "speech", 9));
}

TEST(ApplyingChanges, LoadedTakesEveryCopyOffTheDiskAndAppendsOneWithoutCapability) {
    auto snapshot = device();
    // A second entry with the same id and a capability of its own. Both must go, and "see" must
    // not be carried over to the loaded entry, which is built from the change alone.
    snapshot.downloaded.push_back(model("vision-lite", "vision", 3, {}, "see"));
    apply_model_change(snapshot, change("loaded", "vision-lite", "vision", 3, "warming", kKnown));
    EXPECT_EQ(snapshot.downloaded, std::vector<Model>{model("whisper-base", "speech", 2)});
    EXPECT_EQ(snapshot.loaded.back(), model("vision-lite", "vision", 3, "warming"));
    EXPECT_EQ(snapshot.loaded.size(), 3u);
}

// For a model already loaded, a member absent from the change leaves the old value: the state goes
// from ready to busy, while llm, 4 and chat stay.
TEST(ApplyingChanges, ChangedWithOnlyAStateKeepsTheRest) {
    auto snapshot = device();
    apply_model_change(snapshot, change("changed", "llm-small", {}, {}, "busy", kKnown));
    EXPECT_EQ(snapshot.loaded.front(), model("llm-small", "llm", 4, "busy", "chat"));
}

TEST(ApplyingChanges, AChangeWithoutNpuKeepsTheKnownFigures) {
    auto snapshot = device();
    // Units go from 4 to 5, yet the used figure stays at 4, since a change without npu says
    // nothing of the totals.
    apply_model_change(snapshot, change("changed", "llm-small", {}, 5));
    EXPECT_EQ(snapshot.npu, kKnown);
    EXPECT_EQ(snapshot.loaded.front().units, 5);
    // An "npu" that says nothing of a figure still says so.
    apply_model_change(snapshot, change("changed", "llm-small", {}, {}, {}, Npu{8, {}, {}}));
    EXPECT_EQ(snapshot.npu, (Npu{8, {}, {}}));
}

// The page can count on every key being there. A change with no npu at all is written as an object
// of three nulls, not as a null npu, so the page can read npu.total without a check first.
TEST(ChangePayload, KeepsItsDeclaredOrderAndWritesAbsentFiguresAsNull) {
    EXPECT_EQ(model_change_json(change("loaded", "m1", "llm", -2, {}, Npu{8, {}, 4})).dump(),
              R"({"event":"loaded","id":"m1","kind":"llm","units":-2,"state":null,"npu":{"total":8,"used":null,"available":4}})");
    EXPECT_EQ(model_change_json(change("unloaded", "m1")).dump(),
              R"({"event":"unloaded","id":"m1","kind":null,"units":null,"state":null,"npu":{"total":null,"used":null,"available":null}})");
}

}  // namespace
}  // namespace quib::models
