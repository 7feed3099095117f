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

// A run as the runner gives it, with no key to hide.
EngineOutput out(bool exit_success, std::string output, Lines error_lines) {
    EngineOutput run;
    run.exit_success = exit_success;
    run.output = std::move(output);
    run.error_lines = std::move(error_lines);
    return run;
}

struct JsonCase {
    const char* name;
    EngineOutput run;
    std::optional<std::string> answer;   // compact JSON of the success
    std::optional<std::string> failure;  // message of the failure
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonOutcome : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonOutcome, FollowsTheRulesInOrder) {
    const auto& c = GetParam();
    auto result = json_outcome(c.run);
    if (c.answer) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->dump(), *c.answer);
    } else {
        ASSERT_FALSE(result.has_value()) << result->dump();
        EXPECT_EQ(result.error().message, *c.failure);
        EXPECT_EQ(result.error().commentary, c.run.error_lines);
        EXPECT_EQ(result.error().trouble, trouble::explain_trouble(*c.failure));
    }
}

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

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
        JsonCase{"nested_error_is_not_a_refusal", out(true, R"({"a":{"error":1}})", {}), R"({"a":{"error":1}})", {}},
        JsonCase{"array_with_error_object_is_not_a_refusal", out(true, R"([{"error":1}])", {}), R"([{"error":1}])", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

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
        TextCase{"blank_success_no_lines", out(true, " ", {}), "", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LastWords, SilentErrorText) { EXPECT_EQ(engine_silent_error(), kSilent); }

KeyMask mask_of(const std::vector<std::string>& keys) {
    KeyMask mask;
    for (const auto& key : keys) mask.add(key);
    return mask;
}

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
    EXPECT_TRUE(mask_of({"", " \t"}).empty());
}

TEST(KeyMask, IsHiddenInWhatTheOutcomesTakeFromTheOutput) {
    const auto run = [](bool success, std::string output, std::string key) {
        return EngineOutput{success, std::move(output), {"[key] on the error stream"}, mask_of({std::move(key)})};
    };
    // In every string of an answer, member names and escaped forms included; the shape is kept, and
    // numbers are not strings.
    EXPECT_EQ(json_outcome(run(true, R"({"a": ["with Key-1"], "Key-1": 17, "u": "\u004bey-1", "n": 17})", "Key-1"))->dump(),
              R"({"[key]":17,"a":["with [key]"],"n":17,"u":"[key]"})");
    EXPECT_EQ(json_outcome(run(true, R"({"port": 17, "text": "17"})", "17"))->dump(), R"({"port":17,"text":"[key]"})");
    const auto refused = json_outcome(run(false, R"({"error": {"message": "Key-1 was refused"}})", "Key-1"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "[key] was refused");
    EXPECT_EQ(refused.error().commentary, Lines{"[key] on the error stream"});
    EXPECT_EQ(refused.error().trouble, trouble::explain_trouble("[key] was refused"));

    EXPECT_EQ(text_outcome(run(true, "  Removed with Key-1.\n", "Key-1")), "Removed with [key].");
    EXPECT_EQ(text_outcome(run(false, "Key-1 stuck\n", "Key-1")).error().message, "[key] stuck");
    EXPECT_EQ(text_outcome(run(true, "  Removed with Key-1.\n", "")), "Removed with Key-1.");
}

}  // namespace
}  // namespace quib::engine
