// Outside text as a sentence quotes it: cut to 200 characters with "…", every control and
// direction-changing character, and every part that is not UTF-8, shown as U+FFFD.

#include "support/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/utf8.hpp"

namespace quib::support {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEllipsis = "\xE2\x80\xA6";

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

struct QuoteCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class Quotes : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quotes, ShowWhatTheTableSays) {
    const auto& c = GetParam();
    const auto shown = quote_safely(c.text);
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(is_valid_utf8(shown));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quotes,
    testing::Values(
        QuoteCase{"plain", "weather-desk", "weather-desk"},
        QuoteCase{"empty", "", ""},
        QuoteCase{"letters_of_any_script", "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80",
                  "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80"},
        QuoteCase{"nul", std::string("a\0b", 3), "a" + kFffd + "b"},
        QuoteCase{"line_breaks_and_tabs", "a\nb\r\tc", "a" + kFffd + "b" + kFffd + kFffd + "c"},
        QuoteCase{"escape_code", "\x1B[31mred\x1B[0m", kFffd + "[31mred" + kFffd + "[0m"},
        QuoteCase{"del_and_c1", "a\x7F" "b\xC2\x80" "c\xC2\x85" "d\xC2\x9F" "e\xC2\xA0",
                  "a" + kFffd + "b" + kFffd + "c" + kFffd + "d" + kFffd + "e\xC2\xA0"},
        QuoteCase{"marks_and_overrides",
                  "\xE2\x80\x8E" "\xE2\x80\x8F" "\xE2\x80\xAA" "\xE2\x80\xAB" "\xE2\x80\xAC" "\xE2\x80\xAD" "\xE2\x80\xAE",
                  repeat(kFffd, 7)},
        QuoteCase{"isolates", "\xE2\x81\xA6" "\xE2\x81\xA7" "\xE2\x81\xA8" "\xE2\x81\xA9", repeat(kFffd, 4)},
        QuoteCase{"neighbours_of_the_direction_characters_stay",
                  "\xE2\x80\x8D" "\xE2\x80\x90" "\xE2\x80\xA9" "\xE2\x80\xAF" "\xE2\x81\xA5" "\xE2\x81\xAA",
                  "\xE2\x80\x8D" "\xE2\x80\x90" "\xE2\x80\xA9" "\xE2\x80\xAF" "\xE2\x81\xA5" "\xE2\x81\xAA"},
        QuoteCase{"a_reversed_file_name", "invoice\xE2\x80\xAEgpj.exe", "invoice" + kFffd + "gpj.exe"},
        QuoteCase{"not_utf8", "a\xFF" "b\xC3", "a" + kFffd + "b" + kFffd},
        QuoteCase{"two_hundred_stay_whole", std::string(200, 'x'), std::string(200, 'x')},
        QuoteCase{"two_hundred_and_one_are_cut", std::string(201, 'x'), std::string(200, 'x') + kEllipsis},
        QuoteCase{"four_mebibytes_are_cut", std::string(std::size_t{4} << 20, 'x'), std::string(200, 'x') + kEllipsis},
        QuoteCase{"cut_by_characters_not_bytes", repeat("\xF0\x9F\x98\x80", 300),
                  repeat("\xF0\x9F\x98\x80", 200) + kEllipsis},
        QuoteCase{"a_replaced_character_counts_as_one", repeat(std::string(1, '\0'), 201), repeat(kFffd, 200) + kEllipsis}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Every character of the planes below U+3000, and the ends of the code space: exactly the listed
// ones are unquotable.
TEST(Quotes, OnlyTheListedCharactersAreReplaced) {
    for (char32_t c = 0; c < 0x3000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool listed = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
                            (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
        EXPECT_EQ(quote_safely(utf8_of(c)), listed ? kFffd : utf8_of(c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(quote_safely(utf8_of(0x10FFFF)), utf8_of(0x10FFFF));
}

}  // namespace
}  // namespace quib::support
