/*
 * Pins down how JSON text is read strictly and then judged. parse_strict_json turns a text into a
 * JsonValue tree or an error; the typed readers, record_members, last_member and plain_json then
 * work on that tree, and several report a refusal in words that are compared exactly here. Two
 * tables feed the parameterised suites, one for which texts are accepted and one for numbers. The
 * tree keeps repeated keys, so it is the later steps that decide what a repetition means.
 */
#include "support/strict_json.hpp"

#include <limits>
#include <string>

#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quib::support {
namespace {

struct ParseCase {
    const char* name;
    // A std::string rather than a C string, so that a row can hold a NUL: std::string("{}\0", 3)
    // keeps all three bytes, where a C string would end after the braces and be accepted.
    std::string text;
    bool accepted;
};

// GoogleTest finds this by the argument's type and shows a parameter by its name, which keeps rows
// such as the 200000 brackets out of the test listing.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class StrictParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StrictParse, AcceptsExactlyOneValueWithWhiteSpaceAround) {
    const auto& c = GetParam();
    const auto read = parse_strict_json(c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << c.text << " -> " << read.error();
    if (!read) {
        // A refusal has to carry some words, though this suite leaves open which.
        EXPECT_FALSE(read.error().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictParse,
    testing::Values(
        ParseCase{"object", "{}", true},
        ParseCase{"white_space_around", " \t\r\n{\"a\": [1, 2]}\n\n ", true},
        ParseCase{"scalar", "\"text\"", true},
        ParseCase{"trailing_word", "{} x", false},
        ParseCase{"second_value", "{}{}", false},
        ParseCase{"trailing_comma", "[1,]", false},
        ParseCase{"empty", "", false},
        ParseCase{"only_space", "   ", false},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
        ParseCase{"comment", "// note\n{}", false},
        ParseCase{"truncated", "{\"a\": [1, 2", false},
        ParseCase{"nul_after_value", std::string("{}\0", 3), false},
        ParseCase{"invalid_utf8_in_string", "\"\xFF\"", false},
        ParseCase{"lone_surrogate_escape", "\"\\ud800\"", false},
        ParseCase{"number_overflowing_double", "1e400", false},
        ParseCase{"single_quotes", "{'a': 1}", false},
        ParseCase{"nested_to_the_limit", std::string(128, '[') + std::string(128, ']'), true},
        ParseCase{"nested_past_the_limit", std::string(129, '[') + std::string(129, ']'), false},
        ParseCase{"deep_garbage", std::string(200000, '['), false},
        ParseCase{"deep_objects", [] {
                      std::string s;
                      // Opens 5000 objects and closes none, so that nesting through members is
                      // tried as well as nesting through arrays.
                      for (int i = 0; i < 5000; ++i) s += "{\"a\":";
                      return s;
                  }(), false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(StrictJson, KeepsRepeatedKeysAtEveryDepthInOrder) {
    // Both levels repeat a key: the outer object holds a twice, and the first a holds b twice.
    // Nothing may be merged or reordered, so the inner values read 1, then 2.
    const auto read = parse_strict_json(R"({"a": {"b": 1, "b": 2}, "a": 3})");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->members.size(), 2u);
    EXPECT_EQ(read->members[0].key, "a");
    EXPECT_EQ(read->members[1].key, "a");
    const auto& inner = read->members[0].value;
    ASSERT_EQ(inner.members.size(), 2u);
    EXPECT_EQ(inner.members[0].value.whole, 1u);
    EXPECT_EQ(inner.members[1].value.whole, 2u);
}

TEST(StrictJson, RecordMembersRefuseOnlyTheRecordsOwnKeysTwice) {
    const auto value = parse_strict_json(R"({"x": 1, "other": 1, "other": 2, "y": 2})");
    ASSERT_TRUE(value);
    // The answer follows the order of the keys asked for, not that of the text: y gives 2, x gives
    // 1, and the absent z gives a null pointer in its place. The key other is not asked for, so
    // its repetition does no harm.
    const auto found = record_members(*value, {"y", "x", "z"});
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0]->whole, 2u);
    EXPECT_EQ((*found)[1]->whole, 1u);
    EXPECT_EQ((*found)[2], nullptr);

    // Both x members hold 1, and the record is refused all the same: the repeated key counts, not
    // whether the values differ.
    const auto twice = parse_strict_json(R"({"x": 1, "y": 2, "x": 1})");
    ASSERT_TRUE(twice);
    const auto refused = record_members(*twice, {"x", "y"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "duplicate key x");
}

// One number with the verdict of three readers. The fields u64 and f64 are compared only where
// their flag is true, so refused rows just put 0 in u64.
struct NumberCase {
    const char* text;
    bool u64_ok;
    std::uint64_t u64;
    bool port_ok;
    bool f64_ok;
    double f64;
    const char* got = "";   // how a refusal of read_u64 tells the number: by its kind, never its text
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class StrictNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(StrictNumbers, ReadersJudgeKindAndRange) {
    const auto& c = GetParam();
    const auto value = parse_strict_json(c.text);
    // Each row must parse: a number too large for read_u64 is still valid JSON, and the refusal
    // belongs to the reader.
    ASSERT_TRUE(value) << c.text << ": " << value.error();
    const auto u = read_u64(*value);
    EXPECT_EQ(u.has_value(), c.u64_ok) << c.text;
    if (u && c.u64_ok) {
        EXPECT_EQ(*u, c.u64);
    }
    if (!u) {
        EXPECT_EQ(u.error(), std::string("expected a whole number from 0 to 18446744073709551615, got ") + c.got);
    }
    // Only the verdict is checked: 0 and 65535 pass, 65536 does not.
    EXPECT_EQ(read_port(*value).has_value(), c.port_ok) << c.text;
    const auto f = read_f64(*value);
    EXPECT_EQ(f.has_value(), c.f64_ok) << c.text;
    if (f && c.f64_ok) {
        EXPECT_EQ(*f, c.f64) << c.text;
    }
}

// The rows sit on the edges of the ranges. 18446744073709551615 is the largest 64-bit value, and
// the next number is refused as too large, yet both are fine as doubles, where they round to the
// same value. 2.0 and 1e2 are whole in value but refused by read_u64, because the way a number is
// written decides its kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictNumbers,
    testing::Values(NumberCase{"0", true, 0, true, true, 0.0},
                    NumberCase{"65535", true, 65535, true, true, 65535.0},
                    NumberCase{"65536", true, 65536, false, true, 65536.0},
                    NumberCase{"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max(), false, true,
                               18446744073709551615.0},
                    NumberCase{"18446744073709551616", false, 0, false, true, 18446744073709551616.0,
                               "a number beyond 64 bits"},
                    NumberCase{"-1", false, 0, false, true, -1.0, "a negative number"},
                    NumberCase{"-9223372036854775809", false, 0, false, true, -9223372036854775809.0, "a negative number"},
                    NumberCase{"12.5", false, 0, false, true, 12.5, "a number with a fraction"},
                    NumberCase{"2.0", false, 0, false, true, 2.0, "a number with a fraction"},
                    NumberCase{"1e2", false, 0, false, true, 100.0, "a number with an exponent"},
                    NumberCase{"-0.25", false, 0, false, true, -0.25, "a number with a fraction"}));

TEST(StrictJson, TypeReadersNameWhatTheyExpected) {
    const auto null = parse_strict_json("null");
    const auto text = parse_strict_json("\"x\"");
    const auto yes = parse_strict_json("true");
    ASSERT_TRUE(null && text && yes);
    EXPECT_EQ(read_bool(*null).error(), "expected true or false, got null");
    EXPECT_EQ(read_string(*yes).error(), "expected a string, got true");
    EXPECT_EQ(read_bool(*text).error(), "expected true or false, got a string");
    EXPECT_EQ(read_f64(*text).error(), "expected a number, got a string");
    // Null is a successful read of no string: the outer result holds a value, and the optional
    // inside it is empty.
    EXPECT_FALSE(read_opt_string(*null)->has_value());
    EXPECT_EQ(read_opt_string(*text)->value(), "x");
    EXPECT_EQ(read_opt_string(*yes).error(), "expected a string or null, got true");
    // The caller supplies the name of what was expected, and it goes into the message word for
    // word.
    EXPECT_EQ(read_object(*text, "struct Thing").error(), "expected struct Thing, got a string");
    EXPECT_TRUE(read_bool(*yes).value());
}

// What is passed on unjudged (an engine answer, a manifest) keeps its numbers' kinds, keeps the last
// of a key given twice, as an ordinary reader would, and never nests deeper than the reader allows.
TEST(StrictJson, PlainValueKeepsKindsAndTheLastOfARepeatedKey) {
    const auto read = parse_strict_json(R"({"b": [2, -3, 2.5, 18446744073709551615, "x", true, null], "a": 1, "a": {"c": 2}})");
    ASSERT_TRUE(read) << read.error();
    const auto plain = plain_json(*read);
    ASSERT_TRUE(plain) << plain.error();
    // The dump lists a before b although the text has b first, because nlohmann::json sorts object
    // keys by default. Of the two a members the later one, the object, is left.
    EXPECT_EQ(plain->dump(), R"({"a":{"c":2},"b":[2,-3,2.5,18446744073709551615,"x",true,null]})");
    EXPECT_TRUE((*plain)["b"][0].is_number_unsigned());
    EXPECT_TRUE((*plain)["b"][1].is_number_integer());
    EXPECT_TRUE((*plain)["b"][2].is_number_float());

    const auto nested = parse_strict_json(std::string(128, '[') + std::string(128, ']'));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(plain_json(*nested));
    // A value made deeper than the reader allows is refused, not written.
    JsonValue deeper = *nested;
    // One more array around 128 levels makes 129. The parser refuses such a text, so the value has
    // to be put together by hand.
    JsonValue outer;
    outer.kind = JsonValue::Kind::array;
    outer.items.push_back(std::move(deeper));
    EXPECT_EQ(plain_json(outer).error(), "the value is nested too deeply");

    // The first a is the number 1 and has no members; finding c shows that the second was taken.
    EXPECT_EQ(last_member(*read, "a")->members.at(0).key, "c");
    EXPECT_EQ(last_member(*read, "z"), nullptr);
}

}  // namespace
}  // namespace quib::support
