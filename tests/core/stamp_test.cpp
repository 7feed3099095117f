/*
 * Checks how a stamp is read from JSON text. A table of texts is written to a temporary
 * runtime.json and read back through read_stamp, where a refused text and an empty object look the
 * same: both give the empty stamp. The reason for a refusal shows only through parse_stamp, so its
 * sentences are checked there, without a file. The last test covers paths that hold nothing, a
 * folder, or a file of megabytes.
 */
#include "core/stamp.hpp"

#include <optional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

#include "../common/temp_folder.hpp"

namespace quib::core {
namespace {

const Stamp full{"x86_64-unknown-linux-gnu", "3.11.9", "0.4.2", "git 1a2b", 1234, 5678};

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct StampCase {
    const char* name;
    std::string text;
    Stamp expected;
};

// googletest finds this by argument lookup, so a failing case prints its name instead of the raw
// bytes of the struct.
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class StampText : public testing::TestWithParam<StampCase> {};

TEST_P(StampText, ReadsTheFileOrGivesTheEmptyStamp) {
    const auto& c = GetParam();
    test::TempFolder folder;
    test::write_text(folder / "runtime.json", c.text);
    EXPECT_EQ(read_stamp(folder / "runtime.json"), c.expected);
}

// Must hold the same values as the stamp above. The truncated case cuts this text after 60
// characters, just past the quote that opens the "quib" key, so two whole members are read before
// the break.
const std::string full_text =
    R"({"target": "x86_64-unknown-linux-gnu", "python": "3.11.9", "quib": "0.4.2", "quibFrom": "git 1a2b",
        "files": 1234, "bytes": 5678})";

// Refusal is all or nothing: the bad cases carry a good "quib" next to the bad member, so keeping
// what was already read would fail them. Unknown keys may repeat, known ones may not, even with
// equal values. Counts go up to 18446744073709551615; one more is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampText,
    testing::Values(
        StampCase{"full", full_text, full},
        StampCase{"keys_in_any_order_with_white_space",
                  "\n {\"bytes\": 5678, \"files\": 1234, \"quibFrom\": \"git 1a2b\", \"quib\": \"0.4.2\", "
                  "\"python\": \"3.11.9\", \"target\": \"x86_64-unknown-linux-gnu\"} \n",
                  full},
        StampCase{"extra_key_passed_over",
                  R"({"quib": "0.4.2", "extra": {"deep": [1, null]}, "extra": 5, "files": 3})",
                  Stamp{"", "", "0.4.2", std::nullopt, 3, 0}},
        StampCase{"quibFrom_null", R"({"quib": "0.4.2", "quibFrom": null, "bytes": 9})",
                  Stamp{"", "", "0.4.2", std::nullopt, 0, 9}},
        StampCase{"largest_counts", R"({"files": 18446744073709551615, "bytes": 0})",
                  Stamp{"", "", "", std::nullopt, 18446744073709551615u, 0}},
        StampCase{"empty_object", "{}", Stamp{}},
        StampCase{"files_negative", R"({"quib": "0.4.2", "files": -1})", Stamp{}},
        StampCase{"files_fraction", R"({"quib": "0.4.2", "files": 12.5})", Stamp{}},
        StampCase{"files_exponent", R"({"quib": "0.4.2", "files": 1e3})", Stamp{}},
        StampCase{"bytes_beyond_64_bits", R"({"quib": "0.4.2", "bytes": 18446744073709551616})", Stamp{}},
        StampCase{"quib_twice", R"({"quib": "0.4.2", "target": "t", "quib": "0.4.2"})", Stamp{}},
        StampCase{"quibFrom_number", R"({"quib": "0.4.2", "quibFrom": 5})", Stamp{}},
        StampCase{"target_null", R"({"quib": "0.4.2", "target": null})", Stamp{}},
        StampCase{"not_an_object", R"(["x86_64", "3.11.9"])", Stamp{}},
        StampCase{"trailing_text", full_text + " {}", Stamp{}},
        StampCase{"truncated", full_text.substr(0, 60), Stamp{}},
        StampCase{"binary", std::string("\x00\xFF\xFE{\x01\x02", 6), Stamp{}},
        StampCase{"not_utf8_inside_a_string", "{\"quib\": \"0.4\xC0\"}", Stamp{}},
        StampCase{"empty_file", "", Stamp{}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Stamp, RefusalSaysWhy) {
    EXPECT_EQ(parse_stamp("[]").error(), "expected struct Stamp, got an array");
    EXPECT_EQ(parse_stamp(R"({"files": -1})").error(),
              "in files, expected a whole number from 0 to 18446744073709551615, got a negative number");
    EXPECT_EQ(parse_stamp(R"({"quib": "a", "quib": "a"})").error(), "duplicate key quib");
}

TEST(Stamp, MissingFolderInPlaceOrHugeFileGivesTheEmptyStamp) {
    test::TempFolder folder;
    EXPECT_EQ(read_stamp(folder / "runtime.json"), Stamp{});

    // The same path now exists but cannot be read as a file.
    std::filesystem::create_directory(folder / "runtime.json");
    EXPECT_EQ(read_stamp(folder / "runtime.json"), Stamp{});

    // Far larger than any runtime description: passed over rather than read into memory whole.
    std::string huge = R"({"quib": "0.4.2", "pad": ")" + std::string(9u << 20, 'a') + "\"}";
    // The padding alone is 9 MiB and the JSON is well formed, so only the size can lead to the
    // empty stamp. The next text has the same form with 1 MiB.
    test::write_text(folder / "huge.json", huge);
    EXPECT_EQ(read_stamp(folder / "huge.json"), Stamp{});

    // Large but plausible: read.
    std::string large = R"({"quib": "0.4.2", "pad": ")" + std::string(1u << 20, 'a') + "\"}";
    test::write_text(folder / "large.json", large);
    EXPECT_EQ(read_stamp(folder / "large.json").quib, "0.4.2");
}

}  // namespace
}  // namespace quib::core
