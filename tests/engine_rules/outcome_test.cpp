/*
 * Checks how a finished engine run becomes an answer or a failure, by sending tables of runs
 * through json_outcome and text_outcome. A row sets one of its two expectations, and the test body
 * chooses its branch by which one is there. The two functions differ on a failed exit that still
 * printed something: for JSON the printed answer decides, for text the run has failed and the
 * printed words are the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/outcome.hpp"

namespace quib::engine {
namespace {

using Lines = std::vector<std::string>;

// Blank output has two messages: this one for an exit that succeeded, kSilent for one that failed
// without an error line that has words in it.
const std::string kNothing = "The quib answered with nothing at all, which means it stopped before it could.";
const std::string kNotJson = "The quib answered with something that is not JSON.";
// Stands for a top-level error without a message string, such as {"error":3}. A message that is an
// empty string is passed on as it is and does not lead here.
const std::string kNoReason = "The quib refused, and did not say why.";
const std::string kSilent = "The quib stopped without saying why.";

struct JsonCase {
    // Becomes part of the test's name, so it must be unique within its table and use just letters,
    // digits and underscores.
    const char* name;
    // In order: whether the exit succeeded, the printed output, and the error lines.
    EngineOutput run;
    std::optional<std::string> answer;   // compact JSON of the success
    std::optional<std::string> failure;  // message of the failure
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// JsonCase.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonOutcome : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonOutcome, FollowsTheRulesInOrder) {
    const auto& c = GetParam();
    auto result = json_outcome(c.run);
    if (c.answer) {
        // The streamed expression is evaluated only when the assertion fails, and then result does
        // hold an error.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // dump() puts keys in sorted order, so {"b":1,"a":[true,null]} comes back with "a" first,
        // and expected answers must be written that way.
        EXPECT_EQ(result->dump(), *c.answer);
    } else {
        ASSERT_FALSE(result.has_value()) << result->dump();
        EXPECT_EQ(result.error().message, *c.failure);
        EXPECT_EQ(result.error().commentary, c.run.error_lines);
        EXPECT_EQ(result.error().trouble, trouble::explain_trouble(*c.failure));
    }
}

// dump() gives these brackets back unchanged, so one string can be both the input and the expected
// answer.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// The exit result matters here just when the output is blank. The last line with words is then the
// message, spaces included: of "first", "  padded  ", "" and "   " it is "  padded  ". Other
// output is parsed first and then searched for a top-level error. Nesting may reach 128, and
// brackets inside a string do not count, so 200 of them pass.
INSTANTIATE_TEST_SUITE_P(
    Rules, JsonOutcome,
    testing::Values(
        JsonCase{"object", {true, "{\"b\":1,\"a\":[true,null]}\n", {"x"}}, "{\"a\":[true,null],\"b\":1}", {}},
        JsonCase{"array_with_space_around", {true, " \n [1, 2] \n\t", {}}, "[1,2]", {}},
        JsonCase{"unicode_space_around", {true, "\u00A0\"hi\"\u2003", {}}, "\"hi\"", {}},
        JsonCase{"scalar_null", {true, "null", {}}, "null", {}},
        JsonCase{"failed_exit_with_answer_succeeds", {false, "{\"ok\":1}", {"boom"}}, "{\"ok\":1}", {}},
        JsonCase{"failed_exit_last_words", {false, "", {"first", "  padded  ", "", "   "}}, {}, "  padded  "},
        JsonCase{"failed_exit_blank_output_counts_blank", {false, " \n ", {"why"}}, {}, "why"},
        JsonCase{"failed_exit_no_words", {false, "", {"", " "}}, {}, kSilent},
        JsonCase{"failed_exit_no_lines", {false, "", {}}, {}, kSilent},
        JsonCase{"nothing", {true, "", {"progress"}}, {}, kNothing},
        JsonCase{"only_space", {true, "\n\n  ", {}}, {}, kNothing},
        JsonCase{"garbage", {true, "hello\n", {}}, {}, kNotJson},
        JsonCase{"object_then_text", {true, "{}\nmore text\n", {}}, {}, kNotJson},
        JsonCase{"two_values", {true, "{} {}", {}}, {}, kNotJson},
        // Only white space around the value: a byte-order mark or a NUL byte is not, whatever an
        // ordinary parser would pass over.
        JsonCase{"byte_order_mark", {true, "\xEF\xBB\xBF{}", {}}, {}, kNotJson},
        JsonCase{"nul_after_value", {true, std::string("{}\0{\"x\":1}", 10), {}}, {}, kNotJson},
        JsonCase{"key_twice_keeps_the_last", {true, R"({"a":1,"b":0,"a":{"c":2}})", {}}, R"({"a":{"c":2},"b":0})", {}},
        JsonCase{"error_twice_the_last_decides", {true, R"({"error":{"message":"first"},"error":{"message":"last"}})", {}},
                 {}, "last"},
        JsonCase{"depth_128", {true, nested(128), {}}, nested(128), {}},
        JsonCase{"depth_129", {true, nested(129), {}}, {}, kNotJson},
        JsonCase{"brackets_in_strings_do_not_nest", {true, "[\"" + std::string(200, '[') + "\\\"\"]", {}},
                 "[\"" + std::string(200, '[') + "\\\"\"]", {}},
        JsonCase{"refusal", {true, R"({"error":{"message":"no device is configured"}})", {"e"}}, {},
                 "no device is configured"},
        JsonCase{"refusal_on_exit_zero_and_failure_alike", {false, R"({"error":{"message":"m"}})", {}}, {}, "m"},
        JsonCase{"refusal_empty_message", {true, R"({"error":{"message":""}})", {}}, {}, ""},
        JsonCase{"refusal_string", {true, R"({"error":"text"})", {}}, {}, kNoReason},
        JsonCase{"refusal_number", {true, R"({"error":3})", {}}, {}, kNoReason},
        JsonCase{"refusal_null", {true, R"({"error":null})", {}}, {}, kNoReason},
        JsonCase{"refusal_message_not_string", {true, R"({"error":{"message":5}})", {}}, {}, kNoReason},
        JsonCase{"nested_error_is_not_a_refusal", {true, R"({"a":{"error":1}})", {}}, R"({"a":{"error":1}})", {}},
        JsonCase{"array_with_error_object_is_not_a_refusal", {true, R"([{"error":1}])", {}}, R"([{"error":1}])", {}}),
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

// The two exits treat blank error lines differently. After a failure they are passed over, so "no
// such app: x" followed by "" gives the former. After a success with blank output the last line is
// taken as read, even " ", and with no lines the answer is empty.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextOutcome,
    testing::Values(
        TextCase{"words_trimmed", {true, "  Removed hello.\n", {"e"}}, "Removed hello.", {}},
        TextCase{"failed_exit_with_words_fails", {false, "  Removed half of it.\n", {"e"}}, {}, "Removed half of it."},
        TextCase{"not_json_is_fine", {true, "{", {}}, "{", {}},
        TextCase{"failed_exit_last_words", {false, "", {"no such app: x", ""}}, {}, "no such app: x"},
        TextCase{"failed_exit_silent", {false, "\n", {}}, {}, kSilent},
        TextCase{"blank_success_last_line_as_read", {true, "", {"a", "  b  "}}, "  b  ", {}},
        TextCase{"blank_success_blank_last_line", {true, "", {"a", " "}}, " ", {}},
        TextCase{"blank_success_no_lines", {true, " ", {}}, "", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The same sentence is available without a run, and both sources have to agree on it.
TEST(LastWords, SilentErrorText) { EXPECT_EQ(engine_silent_error(), kSilent); }

}  // namespace
}  // namespace quib::engine
