// Reading the device's records and the apps' model needs, in both their forms, and writing a
// snapshot back for the page.

#include "models/model_records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quib::models {
namespace {

using nlohmann::json;

// A gtest ASSERT needs a function that returns nothing, so a parse failure is only recorded here
// and an empty value handed back; the caller's own checks then run on that value.
support::JsonValue value_of(const std::string& text) {
    auto parsed = support::parse_strict_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : support::JsonValue{};
}

// The engine's answers and the watch's lines are parsed JSON, whose objects hold one value per key.
std::optional<Snapshot> snapshot_of(const std::string& text) {
    // json::parse throws on malformed text, so an empty result means the records were refused, not
    // that the text was no JSON. The error text is dropped, as the table only asks whether reading
    // worked.
    auto read = read_snapshot(json::parse(text));
    if (!read) return std::nullopt;
    return *read;
}

// The arguments follow the order of the array form: id, kind, capability, units, state. Those left
// out are absent, not empty strings.
Model model(std::string id, std::optional<std::string> kind = {}, std::optional<std::string> capability = {},
            std::optional<std::int64_t> units = {}, std::optional<std::string> state = {}) {
    return Model{std::move(id), std::move(kind), std::move(capability), units, std::move(state)};
}

struct SnapshotCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    const char* text;
    std::optional<Snapshot> expected;   // nothing: unreadable
};

// gtest finds this by its argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class SnapshotReading : public testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotReading, ReadsAsTheRecordRulesSay) {
    const auto& c = GetParam();
    // Two empty optionals are equal, so this one comparison covers both the refused texts and the
    // snapshots read.
    EXPECT_EQ(snapshot_of(c.text), c.expected) << c.text;
}

const Snapshot kFull{Npu{8, 4, 4},
                     {model("llm-small", "llm", "chat", 4, "ready")},
                     {model("whisper-base", "speech", std::nullopt, 2), model("vision-lite", "vision", {}, 3)}};

// A missing key leaves its default, but a null npu, loaded or downloaded is refused. For a model's
// capability, units and state null counts as absent; its id must be a string. Units must be
// written as integers that fit 64 signed bits, so 4.0 and 1e3 are refused while -3 passes. Objects
// ignore unknown keys; arrays may be short but not longer than their fields, so six items in a
// model or four in a snapshot are refused. One bad model refuses the whole snapshot.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotReading,
    testing::Values(
        SnapshotCase{"full",
                     R"({"npu": {"total": 8, "used": 4, "available": 4},
                         "loaded": [{"id": "llm-small", "kind": "llm", "capability": "chat", "units": 4, "state": "ready"}],
                         "downloaded": [{"id": "whisper-base", "kind": "speech", "units": 2},
                                        {"id": "vision-lite", "kind": "vision", "units": 3, "extra": true}],
                         "command": "models"})",
                     kFull},
        SnapshotCase{"array_forms",
                     R"([[8, 4, 4], [["llm-small", "llm", "chat", 4, "ready"]],
                         [["whisper-base", "speech", null, 2], ["vision-lite", "vision", null, 3, null]]])",
                     kFull},
        SnapshotCase{"nothing_given", "{}", Snapshot{}},
        SnapshotCase{"empty_array", "[]", Snapshot{}},
        SnapshotCase{"one_loaded_model", R"({"loaded": [{"id": "m1"}]})", Snapshot{{}, {model("m1")}, {}}},
        SnapshotCase{"npu_null", R"({"npu": null})", std::nullopt},
        SnapshotCase{"loaded_null", R"({"loaded": null})", std::nullopt},
        SnapshotCase{"downloaded_an_object", R"({"downloaded": {"id": "m1"}})", std::nullopt},
        SnapshotCase{"a_string", R"("models")", std::nullopt},
        SnapshotCase{"null", "null", std::nullopt},
        SnapshotCase{"model_without_id", R"({"loaded": [{"id": "m1"}], "downloaded": [{"kind": "llm"}]})", std::nullopt},
        SnapshotCase{"id_null", R"({"loaded": [{"id": null}]})", std::nullopt},
        SnapshotCase{"id_a_number", R"({"loaded": [{"id": 7}]})", std::nullopt},
        SnapshotCase{"units_with_a_fraction", R"({"loaded": [{"id": "m1", "units": 2.5}]})", std::nullopt},
        SnapshotCase{"units_written_as_a_float", R"({"loaded": [{"id": "m1", "units": 4.0}]})", std::nullopt},
        SnapshotCase{"units_with_an_exponent", R"({"loaded": [{"id": "m1", "units": 1e3}]})", std::nullopt},
        SnapshotCase{"units_negative", R"({"loaded": [{"id": "m1", "units": -3}]})",
                     Snapshot{{}, {model("m1", {}, {}, -3)}, {}}},
        SnapshotCase{"units_null", R"({"loaded": [{"id": "m1", "units": null}]})", Snapshot{{}, {model("m1")}, {}}},
        SnapshotCase{"units_at_the_top", R"({"npu": {"total": 9223372036854775807, "used": -9223372036854775808}})",
                     Snapshot{Npu{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), {}}, {}, {}}},
        SnapshotCase{"units_past_the_top", R"({"npu": {"total": 9223372036854775808}})", std::nullopt},
        SnapshotCase{"units_a_string", R"({"loaded": [{"id": "m1", "units": "4"}]})", std::nullopt},
        SnapshotCase{"kind_a_number", R"({"loaded": [{"id": "m1", "kind": 3}]})", std::nullopt},
        SnapshotCase{"a_key_in_another_case_is_ignored", R"({"loaded": [{"id": "m1", "Units": 4}]})",
                     Snapshot{{}, {model("m1")}, {}}},
        SnapshotCase{"model_array_short", R"({"loaded": [["m1", "llm"]]})", Snapshot{{}, {model("m1", "llm")}, {}}},
        SnapshotCase{"model_array_empty", R"({"loaded": [[]]})", std::nullopt},
        SnapshotCase{"model_array_too_long", R"({"loaded": [["m1", "llm", null, 4, "ready", "x"]]})", std::nullopt},
        SnapshotCase{"snapshot_array_too_long", R"([{}, [], [], []])", std::nullopt},
        SnapshotCase{"npu_a_string", R"({"npu": "8"})", std::nullopt},
        SnapshotCase{"a_key_twice_keeps_the_later", R"({"npu": {"total": 8, "available": 3, "total": 9}})",
                     Snapshot{Npu{9, {}, 3}, {}, {}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SnapshotReading, AHugeListReadsWhole) {
    json answer = {{"downloaded", json::array()}};
    for (int i = 0; i < 100000; ++i) answer["downloaded"].push_back({{"id", "m" + std::to_string(i)}, {"units", i}});
    const auto read = read_snapshot(answer);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->downloaded.size(), 100000u);
    // The last entry was made with i = 99999; finding it at the back shows that the end was not
    // cut off.
    EXPECT_EQ(read->downloaded.back(), model("m99999", {}, {}, 99999));
}

TEST(NpuReading, GivesNothingForWhatIsNotAnNpu) {
    // The brackets around Npu keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ(read_npu(json::parse(R"({"total": 8, "used": 1, "available": 7})")), (Npu{8, 1, 7}));
    EXPECT_EQ(read_npu(json::parse(R"([8])")), (Npu{8, {}, {}}));
    // A null figure gives an Npu with no figures, which is still a value. A null in place of the
    // whole npu, as in the last check, gives no Npu at all.
    EXPECT_EQ(read_npu(json::parse(R"({"total": null})")), Npu{});
    EXPECT_EQ(read_npu(json::parse(R"("8 units")")), std::nullopt);
    EXPECT_EQ(read_npu(json::parse(R"({"total": 8.5})")), std::nullopt);
    EXPECT_EQ(read_npu(json::parse(R"([1, 2, 3, 4])")), std::nullopt);
    EXPECT_EQ(read_npu(json::parse("null")), std::nullopt);
}

struct NeedsCase {
    const char* name;
    const char* text;
    std::optional<std::vector<AppNeeds>> expected;
};

void PrintTo(const NeedsCase& c, std::ostream* os) { *os << c.name; }

class AppNeedsReading : public testing::TestWithParam<NeedsCase> {};

TEST_P(AppNeedsReading, ReadsAsTheRecordRulesSay) {
    const auto& c = GetParam();
    const auto read = read_app_needs(value_of(c.text));
    if (!c.expected) {
        EXPECT_FALSE(read.has_value()) << c.text;
        // Guards error(), which may not be read on a result that holds a value; the EXPECT above
        // does not stop the test.
        if (!read) {
            EXPECT_FALSE(read.error().empty());
        }
        return;
    }
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, *c.expected);
}

// id and name are required, needs and prefers may be left out. If given, they must be lists of
// strings, so null is refused here although null units are accepted in a model. The array form
// takes two to four items: one item lacks the name and five are too many. Kinds come through
// untouched, with repeats, outer spaces and empty strings.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppNeedsReading,
    testing::Values(
        NeedsCase{"object_without_lists", R"([{"id": "a", "name": "A"}])", std::vector<AppNeeds>{{"a", "A", {}, {}}}},
        NeedsCase{"object_full",
                  R"([{"id": "a", "name": "A", "needs": ["chat", "chat"], "prefers": ["speech"], "x": 1}])",
                  std::vector<AppNeeds>{{"a", "A", {"chat", "chat"}, {"speech"}}}},
        NeedsCase{"array_form_in_declared_order", R"([["a", "A", ["llm"]], ["b", "B", [], ["vision"]]])",
                  std::vector<AppNeeds>{{"a", "A", {"llm"}, {}}, {"b", "B", {}, {"vision"}}}},
        NeedsCase{"kinds_kept_as_sent", R"([{"id": "a", "name": "A", "needs": [" Chat ", ""]}])",
                  std::vector<AppNeeds>{{"a", "A", {" Chat ", ""}, {}}}},
        NeedsCase{"empty_list", "[]", std::vector<AppNeeds>{}},
        NeedsCase{"array_with_only_an_id", R"([["a"]])", std::nullopt},
        NeedsCase{"array_too_long", R"([["a", "A", [], [], 1]])", std::nullopt},
        NeedsCase{"needs_null", R"([{"id": "a", "name": "A", "needs": null}])", std::nullopt},
        NeedsCase{"needs_a_string", R"([{"id": "a", "name": "A", "needs": "chat"}])", std::nullopt},
        NeedsCase{"needs_holding_a_number", R"([{"id": "a", "name": "A", "needs": ["chat", 1]}])", std::nullopt},
        NeedsCase{"name_missing", R"([{"id": "a"}])", std::nullopt},
        NeedsCase{"one_bad_element_spoils_the_list", R"([{"id": "a", "name": "A"}, 7])", std::nullopt},
        NeedsCase{"an_object_instead_of_a_list", R"({"id": "a", "name": "A"})", std::nullopt},
        NeedsCase{"null", "null", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(SignedReading, TakesWholeNumbersThatFitSixtyFourSignedBits) {
    EXPECT_EQ(*support::read_i64(value_of("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(*support::read_i64(value_of("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(*support::read_i64(value_of("0")), 0);
    // The first two are one past each end of the range. 5.0 and 1e3 have whole values but are not
    // written as integers, so the written form counts and not the value alone.
    for (const char* refused : {"9223372036854775808", "-9223372036854775809", "5.0", "1e3", "\"4\"", "null", "true"}) {
        EXPECT_FALSE(support::read_i64(value_of(refused)).has_value()) << refused;
    }
}

TEST(SnapshotWriting, WritesEveryKeyInByteOrderWithAbsentFiguresAsNull) {
    EXPECT_EQ(model_json(model("m1")).dump(), R"({"capability":null,"id":"m1","kind":null,"state":null,"units":null})");
    // The figures are total 8, used absent and available 3. The absent one must come out as null,
    // so that a reader can tell it from zero, and the units of -1 unchanged.
    const Snapshot snapshot{Npu{8, {}, 3}, {model("b", "llm", "chat", 4, "ready")}, {model("a", {}, {}, -1)}};
    EXPECT_EQ(snapshot_json(snapshot).dump(),
              R"({"downloaded":[{"capability":null,"id":"a","kind":null,"state":null,"units":-1}],)"
              R"("loaded":[{"capability":"chat","id":"b","kind":"llm","state":"ready","units":4}],)"
              R"("npu":{"available":3,"total":8,"used":null}})");
}

TEST(SnapshotWriting, KeysTheRecordsDoNotHoldAreNotCarried) {
    // spare and note are dropped. downloaded, which the text lacks, comes back as an empty list,
    // and used and available as null, so a snapshot written back need not equal the text it was
    // read from.
    const auto read = read_snapshot(json::parse(R"({"npu": {"total": 1, "spare": 2}, "loaded": [], "note": "x"})"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(snapshot_json(*read).dump(), R"({"downloaded":[],"loaded":[],"npu":{"available":null,"total":1,"used":null}})");
}

}  // namespace
}  // namespace quib::models
