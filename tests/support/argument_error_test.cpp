// The refusal of arguments too long to read: it names the argument that takes the most of them, found
// by a scan of the text, never by reading it; an argument that cannot be named is not.

#include "support/argument_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quib::support {
namespace {

// Five mebibytes, which outweighs whatever stands beside it. Some rows are only a few bytes long
// and are refused all the same, so arguments_too_long_error leaves judging the total length to its
// caller.
const std::string kBig(5 << 20, 'x');

struct TooLongCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::string refusal;
};

// GoogleTest finds this through the parameter's namespace and prints the short name in place of
// the struct's raw bytes.
void PrintTo(const TooLongCase& c, std::ostream* os) { *os << c.name; }

std::string named(const std::string& key) {
    return "The argument " + key + " of settings_write is not valid: it is too long.";
}
// Expected when the text is not a complete object with members, or when the largest member's key
// may not be repeated in a message.
const std::string kUnnamed = "The arguments of settings_write are too long.";

class TooLong : public testing::TestWithParam<TooLongCase> {};

TEST_P(TooLong, NamesTheLargestArgument) {
    EXPECT_EQ(arguments_too_long_error("settings_write", GetParam().text), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TooLong,
    testing::Values(
        TooLongCase{"one_string", R"({"next":")" + kBig + R"("})", named("next")},
        TooLongCase{"the_largest_of_several", R"({"id":"w1","text":")" + kBig + R"(","more":"abc"})", named("text")},
        TooLongCase{"a_record_with_its_strings_inside",
                    R"( { "id" : "w1" , "next" : {"manualBase":")" + kBig + R"(","a":[1,{"b":"}]"}]} } )", named("next")},
        TooLongCase{"a_list", R"({"ids":[")" + kBig + R"(","]"],"id":"x"})", named("ids")},
        TooLongCase{"brackets_and_quotes_inside_strings_are_text",
                    R"({"a":"{{{[[[\"","b":")" + kBig + R"("})", named("b")},
        TooLongCase{"many_small_ones_against_one_a_little_larger",
                    R"({"a":")" + std::string(100, 'x') + R"(","b":")" + std::string(101, 'x') + R"(","c":")" +
                        std::string(100, 'x') + R"("})",
                    named("b")},
        TooLongCase{"the_first_of_two_as_large", R"({"a":"xy","b":"yx"})", named("a")},
        TooLongCase{"a_long_number", R"({"lines":)" + std::string(5 << 20, '7') + "}", named("lines")},
        TooLongCase{"a_key_written_with_escapes", R"({"\u006e\u0065xt":")" + kBig + R"("})", named("next")},
        TooLongCase{"a_key_that_is_no_argument_name", R"({"next key":")" + kBig + R"("})", kUnnamed},
        TooLongCase{"a_huge_key", R"({")" + kBig + R"(":1})", kUnnamed},
        TooLongCase{"a_secret_as_the_key", R"({"sk-live-secret":"x"})", kUnnamed},
        TooLongCase{"not_an_object", R"([")" + kBig + R"("])", kUnnamed},
        TooLongCase{"a_bare_string", R"(")" + kBig + R"(")", kUnnamed},
        TooLongCase{"an_empty_object", R"({})", kUnnamed},
        TooLongCase{"cut_short", R"({"next":")" + kBig, kUnnamed},
        TooLongCase{"a_member_without_a_value", R"({"next":})", kUnnamed}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ArgumentKeys, OnlyArgumentNamesAreNameable) {
    // The length may run from 1 to 64, so 64 passes and 65 does not. Hyphens, spaces and bytes
    // outside ASCII rule a key out.
    EXPECT_TRUE(is_nameable_argument_key("next"));
    EXPECT_TRUE(is_nameable_argument_key("manual_Base9"));
    EXPECT_TRUE(is_nameable_argument_key(std::string(64, 'k')));
    EXPECT_FALSE(is_nameable_argument_key(std::string(65, 'k')));
    EXPECT_FALSE(is_nameable_argument_key(""));
    EXPECT_FALSE(is_nameable_argument_key("a-b"));
    EXPECT_FALSE(is_nameable_argument_key("a b"));
    EXPECT_FALSE(is_nameable_argument_key("caf\xC3\xA9"));
}

}  // namespace
}  // namespace quib::support
