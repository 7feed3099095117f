/*
 * Builds finished runs by hand, without starting a process, and checks how json_outcome and
 * text_outcome judge them. Two tables run through the rules: a run goes in, and either an answer
 * or a failure with its message, commentary and trouble comes out. The KeyMask tests then judge
 * runs with and without a key, to show that hiding it changes the words people read and leaves the
 * verdict, the answer and the offered port alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/outcome.hpp"

namespace quib::engine {
namespace {

using Lines = std::vector<std::string>;

const std::string kNothing = "The quib answered with nothing at all, which means it stopped before it could.";
const std::string kNotJson = "The quib answered with something that is not JSON.";
const std::string kNoReason = "The quib refused, and did not say why.";
const std::string kSilent = "The quib stopped without saying why.";
const std::string kTooLarge = "The quib's answer was larger than 64 MiB, more than the launcher reads, so it was stopped.";

// A run as the runner gives it, with no key to hide.
EngineOutput out(bool exit_success, std::string output, Lines error_lines) {
    EngineOutput run;
    run.exit_success = exit_success;
    run.output = std::move(output);
    run.error_lines = std::move(error_lines);
    return run;
}

// A run whose standard output went past what a run holds: whatever was kept, it is no answer.
EngineOutput cut(bool exit_success, std::string output, Lines error_lines) {
    EngineOutput run = out(exit_success, std::move(output), std::move(error_lines));
    run.cut_off = true;
    return run;
}

// A run whose last words had left the commentary before a flood of blank lines.
EngineOutput flooded(std::string output, Lines error_lines, std::string earlier) {
    EngineOutput run = out(false, std::move(output), std::move(error_lines));
    run.earlier_words = std::move(earlier);
    return run;
}

// One row of the JSON table. Just one of answer and failure is set: the test takes the failure
// branch whenever answer is empty, and reads failure there without checking it.
struct JsonCase {
    const char* name;
    EngineOutput run;
    std::optional<std::string> answer;   // compact JSON of the success
    std::optional<std::string> failure;  // message of the failure
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise print the bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonOutcome : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonOutcome, FollowsTheRulesInOrder) {
    const auto& c = GetParam();
    auto result = json_outcome(c.run);
    if (c.answer) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // nlohmann::json keeps the members of an object sorted by key, so {"b":1,"a":...} is
        // expected back with "a" first, whatever order the run wrote.
        EXPECT_EQ(result->dump(), *c.answer);
    } else {
        ASSERT_FALSE(result.has_value()) << result->dump();
        EXPECT_EQ(result.error().message, *c.failure);
        // The commentary is handed on whole, blank lines included, even when one of its lines
        // became the message.
        EXPECT_EQ(result.error().commentary, c.run.error_lines);
        EXPECT_EQ(result.error().trouble, trouble::explain_trouble(*c.failure));
    }
}

// nested(2) gives "[[]]". The table uses it on both sides of the depth limit: 128 levels are an
// answer, 129 count as not JSON.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// The rules in the order the rows show. A cut-off run fails whatever else it holds. Blank output
// after a failed exit gives the last error line that is not blank, untrimmed, then the earlier
// words, then the silent text; after a good exit it is the "nothing at all" failure. Other output
// must be a single JSON value. An object with "error" at its top level is a refusal whatever the
// exit, and any other value is a success, even after a failed exit.
INSTANTIATE_TEST_SUITE_P(
    Rules, JsonOutcome,
    testing::Values(
        JsonCase{"object", out(true, "{\"b\":1,\"a\":[true,null]}\n", {"x"}), "{\"a\":[true,null],\"b\":1}", {}},
        JsonCase{"array_with_space_around", out(true, " \n [1, 2] \n\t", {}), "[1,2]", {}},
        JsonCase{"unicode_space_around", out(true, "\u00A0\"hi\"\u2003", {}), "\"hi\"", {}},
        JsonCase{"scalar_null", out(true, "null", {}), "null", {}},
        JsonCase{"failed_exit_with_answer_succeeds", out(false, "{\"ok\":1}", {"boom"}), "{\"ok\":1}", {}},
        JsonCase{"failed_exit_last_words", out(false, "", {"first", "  padded  ", "", "   "}), {}, "  padded  "},
        JsonCase{"failed_exit_blank_output_counts_blank", out(false, " \n ", {"why"}), {}, "why"},
        JsonCase{"failed_exit_no_words", out(false, "", {"", " "}), {}, kSilent},
        JsonCase{"failed_exit_no_lines", out(false, "", {}), {}, kSilent},
        JsonCase{"nothing", out(true, "", {"progress"}), {}, kNothing},
        JsonCase{"only_space", out(true, "\n\n  ", {}), {}, kNothing},
        JsonCase{"garbage", out(true, "hello\n", {}), {}, kNotJson},
        JsonCase{"object_then_text", out(true, "{}\nmore text\n", {}), {}, kNotJson},
        JsonCase{"two_values", out(true, "{} {}", {}), {}, kNotJson},
        // Only white space around the value: a byte-order mark or a NUL byte is not, whatever an
        // ordinary parser would pass over.
        JsonCase{"byte_order_mark", out(true, "\xEF\xBB\xBF{}", {}), {}, kNotJson},
        JsonCase{"nul_after_value", out(true, std::string("{}\0{\"x\":1}", 10), {}), {}, kNotJson},
        JsonCase{"key_twice_keeps_the_last", out(true, R"({"a":1,"b":0,"a":{"c":2}})", {}), R"({"a":{"c":2},"b":0})", {}},
        JsonCase{"error_twice_the_last_decides", out(true, R"({"error":{"message":"first"},"error":{"message":"last"}})", {}),
                 {}, "last"},
        JsonCase{"depth_128", out(true, nested(128), {}), nested(128), {}},
        JsonCase{"depth_129", out(true, nested(129), {}), {}, kNotJson},
        JsonCase{"brackets_in_strings_do_not_nest", out(true, "[\"" + std::string(200, '[') + "\\\"\"]", {}),
                 "[\"" + std::string(200, '[') + "\\\"\"]", {}},
        JsonCase{"refusal", out(true, R"({"error":{"message":"no device is configured"}})", {"e"}), {},
                 "no device is configured"},
        JsonCase{"refusal_on_exit_zero_and_failure_alike", out(false, R"({"error":{"message":"m"}})", {}), {}, "m"},
        JsonCase{"refusal_empty_message", out(true, R"({"error":{"message":""}})", {}), {}, ""},
        JsonCase{"refusal_string", out(true, R"({"error":"text"})", {}), {}, kNoReason},
        JsonCase{"refusal_number", out(true, R"({"error":3})", {}), {}, kNoReason},
        JsonCase{"refusal_null", out(true, R"({"error":null})", {}), {}, kNoReason},
        JsonCase{"refusal_message_not_string", out(true, R"({"error":{"message":5}})", {}), {}, kNoReason},
        JsonCase{"cut_off_answer", cut(true, "{\"a\": 1}\n", {"x"}), {}, kTooLarge},
        JsonCase{"cut_off_whatever_the_exit", cut(false, "", {"last words"}), {}, kTooLarge},
        JsonCase{"last_words_before_a_flood", flooded("", {"", " "}, "the disk is full"), {}, "the disk is full"},
        JsonCase{"last_words_in_the_commentary_come_first", flooded("", {"", "later", ""}, "earlier"), {}, "later"},
        JsonCase{"nested_error_is_not_a_refusal", out(true, R"({"a":{"error":1}})", {}), R"({"a":{"error":1}})", {}},
        JsonCase{"array_with_error_object_is_not_a_refusal", out(true, R"([{"error":1}])", {}), R"([{"error":1}])", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One row of the text table, with the same bargain as JsonCase: words set means success, otherwise
// failure must be set.
struct TextCase {
    const char* name;
    EngineOutput run;
    std::optional<std::string> words;
    std::optional<std::string> failure;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextOutcome : public testing::TestWithParam<TextCase> {};

TEST_P(TextOutcome, FollowsTheRulesInOrder) {
    const auto& c = GetParam();
    auto result = text_outcome(c.run);
    if (c.words) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, *c.words);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error().message, *c.failure);
        EXPECT_EQ(result.error().commentary, c.run.error_lines);
    }
}

// Text differs from JSON in two ways. The exit decides, so words after a failed exit are the
// reason for the failure and not an answer. And blank output after a good exit still succeeds,
// with the last error line exactly as read, even when that line is blank: {"a", "  b  "} gives "
// b  ", and {"a", " "} gives " ".
INSTANTIATE_TEST_SUITE_P(
    Rules, TextOutcome,
    testing::Values(
        TextCase{"words_trimmed", out(true, "  Removed hello.\n", {"e"}), "Removed hello.", {}},
        TextCase{"failed_exit_with_words_fails", out(false, "  Removed half of it.\n", {"e"}), {}, "Removed half of it."},
        TextCase{"not_json_is_fine", out(true, "{", {}), "{", {}},
        TextCase{"failed_exit_last_words", out(false, "", {"no such app: x", ""}), {}, "no such app: x"},
        TextCase{"failed_exit_silent", out(false, "\n", {}), {}, kSilent},
        TextCase{"blank_success_last_line_as_read", out(true, "", {"a", "  b  "}), "  b  ", {}},
        TextCase{"blank_success_blank_last_line", out(true, "", {"a", " "}), " ", {}},
        TextCase{"blank_success_no_lines", out(true, " ", {}), "", {}},
        TextCase{"cut_off_words", cut(true, "Removed hello.\n", {}), {}, kTooLarge},
        TextCase{"last_words_before_a_flood", flooded("", {""}, "no such app: x"), {}, "no such app: x"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LastWords, SilentErrorText) { EXPECT_EQ(engine_silent_error(), kSilent); }

// Adds the keys in the order given, so the row with "abc" before "abcdef" shows that the longer
// key goes first whatever the order of adding.
KeyMask mask_of(const std::vector<std::string>& keys) {
    KeyMask mask;
    for (const auto& key : keys) mask.add(key);
    return mask;
}

// The order of replacement shows in the results. With " s3cret " as the key, the form with its
// spaces is replaced before the trimmed one, so "' s3cret '" becomes "'[key]'"; trimmed first, it
// would keep the spaces around the mark. In the same way "abc" replaced before "abcdef" would
// leave "[key]def".
TEST(KeyMask, HidesEachKeyAsGivenAndAsTrimmedButNeverABlankOne) {
    const struct {
        const char* what;
        std::vector<std::string> keys;
        std::string text;
        std::string hidden;
    } cases[] = {
        {"every occurrence", {"s3cret"}, "the key s3cret was refused, s3cret!", "the key [key] was refused, [key]!"},
        {"as given and trimmed", {" s3cret "}, "got ' s3cret ' and s3cret", "got '[key]' and [key]"},
        {"a key inside another: the longer first", {"abc", "abcdef"}, "abcdef, abc", "[key], [key]"},
        {"no key", {}, "s3cret", "s3cret"},
        {"an empty key", {""}, "nothing to hide", "nothing to hide"},
        {"a blank key", {"   "}, "nothing   to hide", "nothing   to hide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mask_of(c.keys).hide(c.text), c.hidden);
    }
    // Blank keys are not stored at all, so a mask that was given nothing else still counts as
    // empty.
    EXPECT_TRUE(mask_of({"", " \t"}).empty());
}

// Whatever the key is, the run is judged as if there were none: the same success, answer, refusal,
// heading and offers. Only the words people read have it hidden.
TEST(KeyMask, NeverChangesWhatTheRunGaveOnlyTheWords) {
    struct Case {
        const char* what;
        std::string key;
        bool exit_success;
        std::string output;
        Lines error_lines;
        std::string message;   // of the failure with the key hidden; empty for a success
        Lines commentary;
    };
    const std::string port_taken = "Port 1234 is already in use. Pass --port to pick another.";
    // Each key here collides with something the rules look at: a member name, part of one, a port,
    // an id, the digits of a number. The key "e" also shows that the mark is not masked again:
    // "checksum" becomes "ch[key]cksum", though "[key]" itself holds an "e".
    const Case cases[] = {
        {"an answer holding the key everywhere", "Key-1", true,
         R"({"a": ["with Key-1"], "Key-1": 17, "u": "\u004bey-1", "n": 17})", {"Key-1"}, "", {}},
        {"the key as the refusal's member", "error", true, R"({"error": {"message": "error: busy"}})", {}, "[key]: busy", {}},
        {"the key inside the member name", "rr", true, R"({"error": {"message": "no"}})", {}, "no", {}},
        {"the key as the member's first letter", "e", true, R"({"error": {"message": "checksum mismatch"}})",
         {"checking"}, "ch[key]cksum mismatch", {"ch[key]cking"}},
        {"the key as the taken port", "1234", true, R"({"error": {"message": ")" + port_taken + R"("}})", {},
         "Port [key] is already in use. Pass --port to pick another.", {}},
        {"the key in the last words", "1234", false, "", {port_taken, ""},
         "Port [key] is already in use. Pass --port to pick another.",
         {"Port [key] is already in use. Pass --port to pick another.", ""}},
        {"the key as a state and an address", "running", true,
         R"({"running": [{"id": "running", "url": "http://running:1234/", "port": 1234}]})", {}, "", {}},
        {"the key as the app's id", "weather-desk", true,
         R"({"running": [{"id": "weather-desk", "port": 8080}], "note": "weather-desk"})", {}, "", {}},
        {"the key as a number's digits", "17", true, R"({"port": 17, "text": "17"})", {}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EngineOutput plain = out(c.exit_success, c.output, c.error_lines);
        EngineOutput keyed = plain;
        // Both runs are the same but for the mask, so a difference between the two outcomes can
        // only come from it.
        keyed.key_mask = mask_of({c.key});
        const auto judged = json_outcome(plain);
        const auto shown = json_outcome(keyed);
        ASSERT_EQ(shown.has_value(), judged.has_value());
        // An empty message in the row stands for a success, so this also checks that the row says
        // what the unmasked run gives.
        ASSERT_EQ(shown.has_value(), c.message.empty());
        if (shown) {
            // A successful answer is data and must come through untouched, so the masked run is
            // compared with the unmasked one and not with a text.
            EXPECT_EQ(shown->dump(), judged->dump());
            continue;
        }
        EXPECT_EQ(shown.error().message, c.message);
        EXPECT_EQ(shown.error().commentary, c.commentary);
        EXPECT_EQ(shown.error().trouble, judged.error().trouble);
        // The trouble is worked out from the words before the key is hidden. Explaining the masked
        // message instead would lose whatever the key covered, such as the port number in "Port
        // 1234 is already in use."
        EXPECT_EQ(shown.error().trouble, trouble::explain_trouble(judged.error().message));
    }
    // The taken port is offered as the engine named it.
    auto taken = out(true, R"({"error": {"message": ")" + port_taken + R"("}})", {});
    taken.key_mask = mask_of({"1234"});
    // 1234 is both the key and the taken port. The offer is the next port, 1235, which could not
    // be worked out from "Port [key] is already in use."
    EXPECT_EQ(json_outcome(taken).error().trouble.offer_port, 1235);
}

TEST(KeyMask, IsHiddenInTheWordsOfATextAnswer) {
    // The members are filled by position, so this depends on EngineOutput starting with the exit,
    // the output, the error lines and the mask, in that order. The members left out keep their
    // defaults.
    const auto run = [](bool success, std::string output, std::string key) {
        return EngineOutput{success, std::move(output), {"Key-1 on the error stream"}, mask_of({std::move(key)})};
    };
    EXPECT_EQ(text_outcome(run(true, "  Removed with Key-1.\n", "Key-1")), "Removed with [key].");
    // %4B is the percent-encoded "K", so a key written that way, as in a URL, is hidden as well.
    EXPECT_EQ(text_outcome(run(true, "  Removed with %4Bey-1.\n", "Key-1")), "Removed with [key].");
    const auto stuck = text_outcome(run(false, "Key-1 stuck\n", "Key-1"));
    // After a failed exit the words on standard output become the message, and they are trimmed
    // and masked just as an answer would be.
    EXPECT_EQ(stuck.error().message, "[key] stuck");
    EXPECT_EQ(stuck.error().commentary, Lines{"[key] on the error stream"});
    // With no output, the answer is taken from the error stream, so the mask has to reach that
    // path too.
    EXPECT_EQ(text_outcome(run(true, "", "Key-1")), "[key] on the error stream");
    EXPECT_EQ(text_outcome(run(true, "  Removed with Key-1.\n", "")), "Removed with Key-1.");
    // With a blank output the last error line is the answer, the key hidden in it.
    EXPECT_EQ(text_outcome(run(true, " ", "e")), "K[key]y-1 on th[key] [key]rror str[key]am");
}

}  // namespace
}  // namespace quib::engine
