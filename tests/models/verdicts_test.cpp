// The verdicts on the apps' model needs: the worked example, the states with their sentences, how
// models to load are picked against the free NPU units, and the units each disk model is short by.

#include "models/verdicts.hpp"

#include <gtest/gtest.h>

#include "models/snapshot_index.hpp"
#include "platform/json_text.hpp"

namespace quib::models {
namespace {

using nlohmann::json;

// Pins the answer of app_needs_verdicts as exact JSON text. A snapshot of the device and a list of
// apps go in; models, needs by app id and shortBy come out. The table of cases judges one app at a
// time through verdict_of, and the separate tests cover what needs several apps, no snapshot or
// extreme figures. A last pair of tests holds the text writer to the same bytes and checks how
// words are joined. Since whole strings are compared, a change to a key, its order or a sentence's
// wording shows up here.
Model model(std::string id, std::optional<std::string> kind = {}, std::optional<std::int64_t> units = {},
            std::optional<std::string> capability = {}) {
    // Model takes capability before units, while the helper takes units first. State is left
    // empty, so a test that wants one sets it afterwards.
    return Model{std::move(id), std::move(kind), std::move(capability), units, std::nullopt};
}

// Judges a single app with no engine answer, and picks its verdict out by the app's id. The
// verdict is returned by value, so it outlives the temporary answer it is read from.
json verdict_of(const std::optional<Snapshot>& snapshot, const AppNeeds& app) {
    return app_needs_verdicts(snapshot, {app}, std::nullopt)["needs"][app.id];
}

// With 4 units free, c7 needs 6 and is short by 2. For chat, c3a and c3b both cost 3 and fit, and
// the lower id wins the tie, so c3a would load. No vision model is on the disk, which alone makes
// the whole app not loadable. The loaded s1 only satisfies a preference, which has no say in
// whether the app can start.
TEST(Verdicts, TheWorkedExample) {
    // The Npu figures are total, used and available, in that order; the loaded models come next,
    // then the ones on the disk.
    const Snapshot snapshot{Npu{10, 6, 4},
                            {model("s1", "speech", 6)},
                            {model("c7", "chat", 6), model("c3b", "chat", 3), model("c3a", "chat", 3)}};
    const auto answer = app_needs_verdicts(snapshot, {{"notes", "Notes", {"chat", "vision"}, {"speech"}}}, std::nullopt);
    EXPECT_EQ(answer["shortBy"].dump(), R"({"c7":2})");
    // onDisk is 3 because it counts each chat model on the disk, c7 included, though that one does
    // not fit. Units and wouldLoad are null where nothing can be picked.
    EXPECT_EQ(answer["needs"].dump(),
              R"({"notes":{"canLoadAndStart":false,"canStart":false,)"
              R"("needs":[{"kind":"chat","loaded":false},{"kind":"vision","loaded":false}],)"
              R"("prefers":[{"kind":"speech","loaded":true}],)"
              R"("sentence":"Notes needs chat and vision models, and your Kemro has not got them loaded. )"
              R"(There is no vision model on it to load; download one in KemroOS first.",)"
              R"("state":{"loadable":false,"missing":[{"kind":"chat","onDisk":3,"units":3,"wouldLoad":"c3a"},)"
              R"({"kind":"vision","onDisk":0,"units":null,"wouldLoad":null}],"state":"unmet"}}})");
    // The answer's own keys, and the snapshot written back.
    EXPECT_EQ(answer.dump().substr(0, 30), R"({"models":{"downloaded":[{"cap)");
    EXPECT_EQ(answer["models"], snapshot_json(snapshot));
}

// One row of the table. An empty snapshot optional means that nothing is known of the device,
// which differs from a snapshot that lists no models: the first gives "unknown" for an app with
// needs, the second "unmet".
struct VerdictCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char* name;
    std::optional<Snapshot> snapshot;
    AppNeeds app;
    // Keys stand in byte order, as nlohmann's json sorts them, so canLoadAndStart comes before
    // canStart.
    const char* expected;   // the verdict as written
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failing row
// would be shown as a dump of the struct's raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictCases : public testing::TestWithParam<VerdictCase> {};

// Two rules run through the rows. An app that could not be judged may still start, so canStart is
// true without a snapshot. And canLoadAndStart is true only where canStart is false and each
// missing kind has a model to load; an app whose needs are met has it false, as there is nothing
// to load.
TEST_P(VerdictCases, JudgeByTheRules) {
    const auto& c = GetParam();
    EXPECT_EQ(verdict_of(c.snapshot, c.app).dump(), c.expected);
}

// On this device 4 units are free. Speech (2) and vision (3) each fit alone but not together: an
// app that needs both in that order gets whisper-base, has 2 units left, and finds nothing that
// fits for vision.
const Snapshot kDevice{Npu{8, 4, 4}, {model("llm-small", "llm", 4)}, {model("whisper-base", "speech", 2), model("vision-lite", "vision", 3)}};

// Needs are served in the order declared, each pick lowering the units left. In the row with two
// kinds served by v1, vision takes 3 of 4, the need for "v1" by id costs nothing more, and chat's
// c2 needs 2 where 1 is left. A model without units counts as free of cost: picking z over a1
// keeps both units for v2. Ties compare ids as unsigned bytes, so C9 (0x43) beats c3 (0x63), and é
// (0xC3) comes last; signed chars would put é first. In the sentence, kinds absent from the disk
// are told before kinds that do not fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictCases,
    testing::Values(
        VerdictCase{"none_declared_whatever_it_prefers", kDevice, {"a", "A", {}, {"vision"}},
                    R"({"canLoadAndStart":false,"canStart":true,"needs":[],"prefers":[{"kind":"vision","loaded":false}],)"
                    R"("sentence":"","state":{"state":"noneDeclared"}})"},
        VerdictCase{"none_declared_without_a_snapshot", std::nullopt, {"a", "A", {}, {"llm"}},
                    R"({"canLoadAndStart":false,"canStart":true,"needs":[],"prefers":[{"kind":"llm","loaded":null}],)"
                    R"("sentence":"","state":{"state":"noneDeclared"}})"},
        VerdictCase{"unknown_without_a_snapshot", std::nullopt, {"a", "Notes", {"chat"}, {}},
                    R"({"canLoadAndStart":false,"canStart":true,"needs":[{"kind":"chat","loaded":null}],"prefers":[],)"
                    R"("sentence":"Notes needs your Kemro, and the quib could not ask it what is loaded.",)"
                    R"("state":{"needs":["chat"],"state":"unknown"}})"},
        VerdictCase{"met_by_kind", kDevice, {"a", "A", {"llm"}, {}},
                    R"({"canLoadAndStart":false,"canStart":true,"needs":[{"kind":"llm","loaded":true}],"prefers":[],)"
                    R"("sentence":"","state":{"state":"met"}})"},
        VerdictCase{"met_by_an_id_whatever_its_kind", Snapshot{{}, {model("m1", "other")}, {}}, {"a", "A", {"m1"}, {}},
                    R"({"canLoadAndStart":false,"canStart":true,"needs":[{"kind":"m1","loaded":true}],"prefers":[],)"
                    R"("sentence":"","state":{"state":"met"}})"},
        VerdictCase{"a_capability_serves_nothing", Snapshot{{}, {model("m1", "llm", 1, "chat")}, {}}, {"a", "Chat", {"chat"}, {}},
                    R"({"canLoadAndStart":false,"canStart":false,"needs":[{"kind":"chat","loaded":false}],"prefers":[],)"
                    R"("sentence":"Chat needs a chat model, and your Kemro has not got one loaded. )"
                    R"(There is no chat model on it to load; download one in KemroOS first.",)"
                    R"("state":{"loadable":false,"missing":[{"kind":"chat","onDisk":0,"units":null,"wouldLoad":null}],"state":"unmet"}})"},
        VerdictCase{"unmet_and_loadable_from_the_disk", kDevice, {"voice", "Voice Notes", {"speech"}, {}},
                    R"({"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"speech","loaded":false}],"prefers":[],)"
                    R"("sentence":"Voice Notes needs a speech model, and your Kemro has not got one loaded.",)"
                    R"("state":{"loadable":true,"missing":[{"kind":"speech","onDisk":1,"units":2,"wouldLoad":"whisper-base"}],"state":"unmet"}})"},
        VerdictCase{"three_missing_kinds_joined", kDevice, {"a", "A", {"speech", "vision", "depth"}, {}},
                    R"({"canLoadAndStart":false,"canStart":false,"needs":[{"kind":"speech","loaded":false},{"kind":"vision","loaded":false},)"
                    R"({"kind":"depth","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs speech, vision and depth models, and your Kemro has not got them loaded. )"
                    R"(There is no depth model on it to load; download one in KemroOS first. )"
                    R"(Nothing it has for vision fits in the NPU units that are free; unload something first.",)"
                    R"("state":{"loadable":false,"missing":[{"kind":"speech","onDisk":1,"units":2,"wouldLoad":"whisper-base"},)"
                    R"({"kind":"vision","onDisk":1,"units":null,"wouldLoad":null},{"kind":"depth","onDisk":0,"units":null,"wouldLoad":null}],"state":"unmet"}})"},
        VerdictCase{"short_by_units_so_nothing_fits", Snapshot{Npu{8, 7, 1}, {}, {model("v3", "vision", 3)}}, {"a", "A", {"vision"}, {}},
                    R"({"canLoadAndStart":false,"canStart":false,"needs":[{"kind":"vision","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs a vision model, and your Kemro has not got one loaded. )"
                    R"(Nothing it has for vision fits in the NPU units that are free; unload something first.",)"
                    R"("state":{"loadable":false,"missing":[{"kind":"vision","onDisk":1,"units":null,"wouldLoad":null}],"state":"unmet"}})"},
        VerdictCase{"both_sorts_absent_first", Snapshot{Npu{8, 7, 1}, {}, {model("v3", "vision", 3)}}, {"a", "A", {"vision", "depth"}, {}},
                    R"({"canLoadAndStart":false,"canStart":false,"needs":[{"kind":"vision","loaded":false},{"kind":"depth","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs vision and depth models, and your Kemro has not got them loaded. )"
                    R"(There is no depth model on it to load; download one in KemroOS first. )"
                    R"(Nothing it has for vision fits in the NPU units that are free; unload something first.",)"
                    R"("state":{"loadable":false,"missing":[{"kind":"vision","onDisk":1,"units":null,"wouldLoad":null},)"
                    R"({"kind":"depth","onDisk":0,"units":null,"wouldLoad":null}],"state":"unmet"}})"},
        VerdictCase{"the_first_kind_takes_the_units", Snapshot{Npu{8, 4, 4}, {}, {model("c3", "chat", 3), model("v2", "vision", 2)}},
                    {"a", "A", {"chat", "vision"}, {}},
                    R"({"canLoadAndStart":false,"canStart":false,"needs":[{"kind":"chat","loaded":false},{"kind":"vision","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs chat and vision models, and your Kemro has not got them loaded. )"
                    R"(Nothing it has for vision fits in the NPU units that are free; unload something first.",)"
                    R"("state":{"loadable":false,"missing":[{"kind":"chat","onDisk":1,"units":3,"wouldLoad":"c3"},)"
                    R"({"kind":"vision","onDisk":1,"units":null,"wouldLoad":null}],"state":"unmet"}})"},
        // A model picked once is loaded once: a repeated kind, or another kind it serves, takes it
        // again without taking its units again.
        VerdictCase{"a_repeated_kind_counts_its_model_once", Snapshot{Npu{8, 4, 4}, {}, {model("c3", "chat", 3)}},
                    {"a", "A", {"chat", "chat"}, {}},
                    R"({"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"chat","loaded":false},{"kind":"chat","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs chat and chat models, and your Kemro has not got them loaded.",)"
                    R"("state":{"loadable":true,"missing":[{"kind":"chat","onDisk":1,"units":3,"wouldLoad":"c3"},)"
                    R"({"kind":"chat","onDisk":1,"units":3,"wouldLoad":"c3"}],"state":"unmet"}})"},
        VerdictCase{"a_model_serving_two_kinds_counts_once", Snapshot{Npu{8, 4, 4}, {}, {model("v1", "vision", 3), model("c2", "chat", 2)}},
                    {"a", "A", {"vision", "v1", "chat"}, {}},
                    R"({"canLoadAndStart":false,"canStart":false,"needs":[{"kind":"vision","loaded":false},{"kind":"v1","loaded":false},)"
                    R"({"kind":"chat","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs vision, v1 and chat models, and your Kemro has not got them loaded. )"
                    R"(Nothing it has for chat fits in the NPU units that are free; unload something first.",)"
                    R"("state":{"loadable":false,"missing":[{"kind":"vision","onDisk":1,"units":3,"wouldLoad":"v1"},)"
                    R"({"kind":"v1","onDisk":1,"units":3,"wouldLoad":"v1"},{"kind":"chat","onDisk":1,"units":null,"wouldLoad":null}],"state":"unmet"}})"},
        VerdictCase{"units_absent_everything_fits", Snapshot{Npu{8, {}, {}}, {}, {model("big", "chat", 99)}}, {"a", "A", {"chat"}, {}},
                    R"({"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"chat","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs a chat model, and your Kemro has not got one loaded.",)"
                    R"("state":{"loadable":true,"missing":[{"kind":"chat","onDisk":1,"units":99,"wouldLoad":"big"}],"state":"unmet"}})"},
        VerdictCase{"a_model_without_units_wins_and_costs_nothing",
                    Snapshot{Npu{8, 6, 2}, {}, {model("a1", "chat", 1), model("z", "chat"), model("v2", "vision", 2)}},
                    {"a", "A", {"chat", "vision"}, {}},
                    R"({"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"chat","loaded":false},{"kind":"vision","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs chat and vision models, and your Kemro has not got them loaded.",)"
                    R"("state":{"loadable":true,"missing":[{"kind":"chat","onDisk":2,"units":null,"wouldLoad":"z"},)"
                    R"({"kind":"vision","onDisk":1,"units":2,"wouldLoad":"v2"}],"state":"unmet"}})"},
        VerdictCase{"equal_units_take_the_shorter_of_two_ids_sharing_a_start",
                    Snapshot{Npu{8, 0, 8}, {}, {model("c3b", "chat", 3), model("c3", "chat", 3), model("c4", "chat", 3)}},
                    {"a", "A", {"chat"}, {}},
                    R"({"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"chat","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs a chat model, and your Kemro has not got one loaded.",)"
                    R"("state":{"loadable":true,"missing":[{"kind":"chat","onDisk":3,"units":3,"wouldLoad":"c3"}],"state":"unmet"}})"},
        VerdictCase{"equal_units_compare_ids_by_bytes",
                    Snapshot{Npu{8, 0, 8}, {}, {model("c3", "chat", 3), model("C9", "chat", 3), model("\xC3\xA9", "chat", 3)}},
                    {"a", "A", {"chat"}, {}},
                    R"({"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"chat","loaded":false}],"prefers":[],)"
                    R"("sentence":"A needs a chat model, and your Kemro has not got one loaded.",)"
                    R"("state":{"loadable":true,"missing":[{"kind":"chat","onDisk":3,"units":3,"wouldLoad":"C9"}],"state":"unmet"}})"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Each app is judged as if it alone were to be loaded. c3 takes all 3 free units for the first
// app, and the second still starts its count from 3.
TEST(Verdicts, AppsDoNotShareTheFreeUnits) {
    const Snapshot snapshot{Npu{8, 5, 3}, {}, {model("c3", "chat", 3)}};
    const auto answer = app_needs_verdicts(snapshot, {{"a", "A", {"chat"}, {}}, {"b", "B", {"chat"}, {}}}, std::nullopt);
    EXPECT_EQ(answer["needs"]["a"]["canLoadAndStart"], true);
    EXPECT_EQ(answer["needs"]["b"]["canLoadAndStart"], true);
}

// The later entry replaces the earlier one whole. The first "a" needs depth, which this device
// lacks, and would be unmet; the second needs llm, which is loaded, so "met" proves which one was
// kept.
TEST(Verdicts, AnAppGivenTwiceKeepsItsLaterVerdictAndIdsAreInByteOrder) {
    const auto answer = app_needs_verdicts(kDevice, {{"b", "B", {}, {}}, {"a", "First", {"depth"}, {}}, {"a", "Later", {"llm"}, {}}},
                                           std::nullopt);
    EXPECT_EQ(answer["needs"].size(), 2u);
    EXPECT_EQ(answer["needs"]["a"]["state"]["state"], "met");
    // The app "b" was given first, so finding "a" at the front shows that the order comes from the
    // ids and not from the request.
    EXPECT_EQ(answer["needs"].begin().key(), "a");
}

// With nothing to report, needs and shortBy are still empty objects, not null; only models is
// null.
TEST(Verdicts, NoAppsNoSnapshotNoAnswer) {
    EXPECT_EQ(app_needs_verdicts(std::nullopt, {}, std::nullopt).dump(), R"({"models":null,"needs":{},"shortBy":{}})");
    // Without a snapshot the engine's answer is shown as it came, keys in byte order.
    EXPECT_EQ(app_needs_verdicts(std::nullopt, {}, json::parse(R"({"loaded": null, "b": 1})")).dump(),
              R"({"models":{"b":1,"loaded":null},"needs":{},"shortBy":{}})");
    // The engine's answer need not be an object: a bare JSON string passes through unchanged.
    EXPECT_EQ(app_needs_verdicts(std::nullopt, {}, json("a string")).dump(), R"({"models":"a string","needs":{},"shortBy":{}})");
}

// Only disk models that need more than the free units are listed, so a shortage of 0 never
// appears.
TEST(Verdicts, ShortByCountsTheUnitsAboveTheFreeOnes) {
    // Against 4 free units, "equal" is short by 0 and left out, "none" has no units to compare,
    // and "big" is already loaded. For the id given twice the later entry counts: 6 - 4 = 2, not 9
    // - 4 = 5.
    const Snapshot snapshot{Npu{8, 4, 4},
                            {model("big", "x", 100)},
                            {model("equal", {}, 4), model("one-above", {}, 5), model("none"), model("twice", {}, 9),
                             model("twice", {}, 6)}};
    EXPECT_EQ(app_needs_verdicts(snapshot, {}, std::nullopt)["shortBy"].dump(), R"({"one-above":1,"twice":2})");
    Snapshot no_free = snapshot;
    no_free.npu.available.reset();
    // Total and used would still give 8 - 4 = 4 free, but the figure is not worked out from them:
    // without available, no model is called short.
    EXPECT_EQ(app_needs_verdicts(no_free, {}, std::nullopt)["shortBy"].dump(), "{}");
    // The widest gap there can be: 2^63 - 1 minus -2^63 is 2^64 - 1. It does not fit a signed
    // 64-bit integer, so the difference has to be taken and written as unsigned.
    const Snapshot extreme{Npu{{}, {}, INT64_MIN}, {}, {model("m", {}, INT64_MAX)}};
    EXPECT_EQ(app_needs_verdicts(extreme, {}, std::nullopt)["shortBy"].dump(), R"({"m":18446744073709551615})");
}

// app_needs answers with text made of the index's parts written once: the same text, byte for byte, as
// the whole answer written out, whatever the snapshot holds.
TEST(Verdicts, TheWrittenAnswerIsTheAnswerWritten) {
    // The quote and the line break must be escaped in the text, and the letters outside ASCII must
    // come out alike from both writers. The models also differ in which optional fields they have,
    // and with 2 units free one is too large, one fits and one has no units.
    Snapshot odd{Npu{8, 4, 2}, {model("é-llm", "llm", 4, "chat ✓")}, {model("a\"b", "x\ny", 9), model("none"), model("c", "c", 1)}};
    odd.downloaded[1].state = "ready";
    // The ids are out of order, "b" is given twice and "c" is needed twice, so the writer has to
    // sort, keep the later "b" and repeat a kind just as the JSON object does.
    const std::vector<AppNeeds> apps{{"b", "B", {"x\ny"}, {"llm"}}, {"a", "Á", {"c", "c"}, {}}, {"b", "Later", {}, {}},
                                     {"z", "Z", {"nothing"}, {"é-llm"}}};
    // An absent snapshot and an empty one are both tried, since the first writes models as null
    // and the second as an object.
    for (const auto& snapshot : {std::optional<Snapshot>(), std::optional<Snapshot>(Snapshot{}), std::optional<Snapshot>(kDevice),
                                 std::optional<Snapshot>(odd)}) {
        for (const auto& asked : {std::vector<AppNeeds>{}, apps}) {
            const SnapshotIndex index(snapshot);
            // The two writers are compared only with each other; what the answer should say is
            // pinned by the tests above. The text writer takes no engine answer, hence the nullopt
            // on the other side.
            EXPECT_EQ(app_needs_answer_text(index, asked), platform::json_text(app_needs_verdicts(index, asked, std::nullopt)));
        }
    }
}

// No comma stands before "and". The sentences of the verdicts show the same joining, as in
// "speech, vision and depth", and repeated words are kept: "chat and chat".
TEST(JoinWords, JoinsWithCommasAndOneAnd) {
    EXPECT_EQ(join_words({}), "");
    EXPECT_EQ(join_words({"a"}), "a");
    EXPECT_EQ(join_words({"a", "b"}), "a and b");
    EXPECT_EQ(join_words({"a", "b", "c"}), "a, b and c");
    EXPECT_EQ(join_words({"a", "b", "c", "d"}), "a, b, c and d");
}

}  // namespace
}  // namespace quib::models
