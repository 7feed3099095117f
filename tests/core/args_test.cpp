/*
 * Runs the typed argument readers over JSON text and compares the value or the exact error
 * sentence that comes back. Small adapters turn each reader's answer into a string, so a single
 * parameterised table can cover strings, flags, counts, ports and lists. A second table feeds in
 * broken text and checks which argument gets the blame and that nothing sent is repeated. The
 * remaining tests cover text that is not one JSON value, the length limit, and records read
 * through a function the caller passes in.
 */
#include "core/args.hpp"

#include <functional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

namespace quib::core {
namespace {

// Every reader's answer as text, so one table can hold them all: the value read ("none" when
// absent) or the error sentence.
using Reader = std::function<std::string(const Args&)>;

// Gives the value through show, or the error sentence unchanged. Callers write T out, because a
// lambda is not a std::function and T could not be deduced from it.
template <class T>
std::string shown(const ArgRead<T>& read, std::function<std::string(const T&)> show) {
    return read ? show(*read) : read.error();
}

// There are two layers to open: a failed read gives its error, and a successful read may still
// hold no value, which becomes "none". The order matters, as the inner optional exists only after
// a successful read.
template <class T>
std::string shown_opt(const ArgRead<std::optional<T>>& read, std::function<std::string(const T&)> show) {
    if (!read) return read.error();
    return *read ? show(**read) : "none";
}

// The brackets make blanks and emptiness visible: " notes " shows as "[ notes ]", which proves the
// reader does not trim, and an empty string shows as "[]".
const Reader string_reader = [](const Args& a) {
    return shown<std::string>(arg_string(a, "id", "quib_install"), [](const auto& s) { return "[" + s + "]"; });
};
// With the brackets, a name that is itself the word none would show as "[none]" and could not be
// mistaken for an absent one.
const Reader opt_string_reader = [](const Args& a) {
    return shown_opt<std::string>(arg_opt_string(a, "name", "open_app"), [](const auto& s) { return "[" + s + "]"; });
};
// Only the JSON values true and false count as flags; the table expects the number 1 and the
// string "true" to be refused.
const Reader bool_reader = [](const Args& a) {
    return shown<bool>(arg_bool(a, "purge", "quib_remove"), [](bool b) { return b ? "yes" : "no"; });
};
const Reader opt_bool_reader = [](const Args& a) {
    return shown_opt<bool>(arg_opt_bool(a, "load", "quib_start"), [](bool b) { return b ? "yes" : "no"; });
};
// Covers the whole unsigned 64-bit range: 18446744073709551615 is read exactly, and one more is
// refused as beyond 64 bits. 2.0 is refused as a number with a fraction although its value is
// whole, so the written form decides.
const Reader count_reader = [](const Args& a) {
    return shown_opt<std::uint64_t>(arg_opt_count(a, "lines", "quib_log"), [](auto n) { return std::to_string(n); });
};
// Zero and 65535 are both accepted. 65536 is the first value refused, which shows that a large
// number is not cut down to 16 bits, where it would turn into 0.
const Reader port_reader = [](const Args& a) {
    return shown_opt<std::uint16_t>(arg_opt_port(a, "port", "quib_start"), [](auto n) { return std::to_string(n); });
};
// Each item gets its own brackets, so ["a", "b"] becomes "[a][b]" and cannot be confused with one
// item "ab". An empty list gives an empty text, which is a successful read and not an error.
const Reader list_reader = [](const Args& a) {
    return shown<std::vector<std::string>>(arg_string_list(a, "ids", "social_counts"), [](const auto& v) {
        std::string s;
        for (const auto& x : v) s += "[" + x + "]";
        return s;
    });
};

struct ArgCase {
    const char* name;
    Reader reader;
    std::optional<std::string> args;   // JSON text of the arguments object; none: a raw byte payload
    std::string expected;
};

// GoogleTest calls this to describe a parameter; without it, a failure would show the raw bytes of
// the struct.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Needs no state of its own; it ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class ArgumentReaders : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentReaders, FollowTheTable) {
    const auto& c = GetParam();
    // An absent JSON text becomes Args(std::nullopt), the form of a call that carried raw bytes.
    // That differs from the text {}, which is a valid object with nothing in it.
    const Args args = c.args ? Args(*c.args) : Args(std::nullopt);
    EXPECT_EQ(c.reader(args), c.expected);
}

// The common end of the error for a raw payload. The optional string and count readers are
// expected to give it as well, so raw bytes are never taken for an argument left out.
const std::string raw = " is not valid: the call carried raw bytes, not named arguments.";

// Two rules run through the groups. A required reader reports an absent key as missing and null as
// a wrong type, while an optional reader answers "none" to both. A key given twice is an error
// only when it is the key being read: a second id fails the read of id, but a second x does not.
// Nesting is different, as 200 arrays under x fail the read of id and the error names x. The case
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentReaders,
    testing::Values(
        // string
        ArgCase{"string", string_reader, R"({"id": " notes "})", "[ notes ]"},
        ArgCase{"string_empty", string_reader, R"({"id": ""})", "[]"},
        ArgCase{"string_missing", string_reader, R"({})", "The argument id of quib_install is not valid: it is missing."},
        ArgCase{"string_null", string_reader, R"({"id": null})",
                "The argument id of quib_install is not valid: expected a string, got null."},
        ArgCase{"string_number", string_reader, R"({"id": 5})",
                "The argument id of quib_install is not valid: expected a string, got a whole number."},
        ArgCase{"string_raw", string_reader, std::nullopt, "The argument id of quib_install" + raw},
        ArgCase{"string_args_not_object", string_reader, R"(["notes"])",
                "The argument id of quib_install is not valid: the arguments are not a JSON object."},
        ArgCase{"string_key_twice", string_reader, R"({"id": "a", "id": "b"})",
                "The argument id of quib_install is not valid: duplicate key id."},
        ArgCase{"other_key_twice_passed_over", string_reader, R"({"id": "a", "x": 1, "x": 2})", "[a]"},
        ArgCase{"string_args_nested_too_deeply", string_reader,
                R"({"id": "a", "x": )" + std::string(200, '[') + std::string(200, ']') + "}",
                "The argument x of quib_install is not valid: it is nested too deeply."},
        // string?
        ArgCase{"opt_string", opt_string_reader, R"({"name": "Notes"})", "[Notes]"},
        ArgCase{"opt_string_missing", opt_string_reader, R"({})", "none"},
        ArgCase{"opt_string_null", opt_string_reader, R"({"name": null})", "none"},
        ArgCase{"opt_string_bool", opt_string_reader, R"({"name": false})",
                "The argument name of open_app is not valid: expected a string, got false."},
        ArgCase{"opt_string_raw", opt_string_reader, std::nullopt, "The argument name of open_app" + raw},
        // bool
        ArgCase{"bool_true", bool_reader, R"({"purge": true})", "yes"},
        ArgCase{"bool_false", bool_reader, R"({"purge": false})", "no"},
        ArgCase{"bool_missing", bool_reader, R"({})", "The argument purge of quib_remove is not valid: it is missing."},
        ArgCase{"bool_null", bool_reader, R"({"purge": null})",
                "The argument purge of quib_remove is not valid: expected true or false, got null."},
        ArgCase{"bool_text", bool_reader, R"({"purge": "true"})",
                "The argument purge of quib_remove is not valid: expected true or false, got a string."},
        ArgCase{"bool_number", bool_reader, R"({"purge": 1})",
                "The argument purge of quib_remove is not valid: expected true or false, got a whole number."},
        // bool?
        ArgCase{"opt_bool", opt_bool_reader, R"({"load": true})", "yes"},
        ArgCase{"opt_bool_missing", opt_bool_reader, R"({"port": 1})", "none"},
        ArgCase{"opt_bool_null", opt_bool_reader, R"({"load": null})", "none"},
        ArgCase{"opt_bool_object", opt_bool_reader, R"({"load": {}})",
                "The argument load of quib_start is not valid: expected true or false, got an object."},
        // count?
        ArgCase{"count", count_reader, R"({"lines": 40})", "40"},
        ArgCase{"count_zero", count_reader, R"({"lines": 0})", "0"},
        ArgCase{"count_largest", count_reader, R"({"lines": 18446744073709551615})", "18446744073709551615"},
        ArgCase{"count_missing", count_reader, R"({})", "none"},
        ArgCase{"count_null", count_reader, R"({"lines": null})", "none"},
        ArgCase{"count_negative", count_reader, R"({"lines": -1})",
                "The argument lines of quib_log is not valid: expected a whole number from 0 to "
                "18446744073709551615, got a negative number."},
        ArgCase{"count_fraction", count_reader, R"({"lines": 2.5})",
                "The argument lines of quib_log is not valid: expected a whole number from 0 to "
                "18446744073709551615, got a number with a fraction."},
        ArgCase{"count_float_whole", count_reader, R"({"lines": 2.0})",
                "The argument lines of quib_log is not valid: expected a whole number from 0 to "
                "18446744073709551615, got a number with a fraction."},
        ArgCase{"count_beyond_64_bits", count_reader, R"({"lines": 18446744073709551616})",
                "The argument lines of quib_log is not valid: expected a whole number from 0 to "
                "18446744073709551615, got a number beyond 64 bits."},
        ArgCase{"count_text", count_reader, R"({"lines": "40"})",
                "The argument lines of quib_log is not valid: expected a whole number from 0 to "
                "18446744073709551615, got a string."},
        ArgCase{"count_raw", count_reader, std::nullopt, "The argument lines of quib_log" + raw},
        // port?
        ArgCase{"port", port_reader, R"({"port": 8080})", "8080"},
        ArgCase{"port_edges", port_reader, R"({"port": 65535})", "65535"},
        ArgCase{"port_zero", port_reader, R"({"port": 0})", "0"},
        ArgCase{"port_null", port_reader, R"({"port": null})", "none"},
        ArgCase{"port_too_large", port_reader, R"({"port": 70000})",
                "The argument port of quib_start is not valid: expected a port number from 0 to 65535, got a larger number."},
        ArgCase{"port_just_too_large", port_reader, R"({"port": 65536})",
                "The argument port of quib_start is not valid: expected a port number from 0 to 65535, got a larger number."},
        ArgCase{"port_negative", port_reader, R"({"port": -1})",
                "The argument port of quib_start is not valid: expected a port number from 0 to 65535, got a negative number."},
        // list of strings
        ArgCase{"list", list_reader, R"({"ids": ["a", "b"]})", "[a][b]"},
        ArgCase{"list_empty", list_reader, R"({"ids": []})", ""},
        ArgCase{"list_missing", list_reader, R"({})", "The argument ids of social_counts is not valid: it is missing."},
        ArgCase{"list_null", list_reader, R"({"ids": null})",
                "The argument ids of social_counts is not valid: expected a list of strings, got null."},
        ArgCase{"list_of_numbers", list_reader, R"({"ids": ["a", 2]})",
                "The argument ids of social_counts is not valid: at position 1, expected a string, got a whole number."},
        ArgCase{"list_text", list_reader, R"({"ids": "a"})",
                "The argument ids of social_counts is not valid: expected a list of strings, got a string."},
        ArgCase{"list_raw", list_reader, std::nullopt, "The argument ids of social_counts" + raw}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The text the page sent is judged by the strict reader alone: what an ordinary parser would let by
// (trailing text, a NUL byte, a byte-order mark) is no arguments object.
TEST(ArgumentReaders, TextThatIsNotOneJsonValueFailsEveryRead) {
    // The NUL is added to a std::string because a plain literal would end at it and the case would
    // test nothing. The last three texts are empty, unclosed, and hold a doubled comma.
    const std::string texts[] = {R"({"id": "a"} x)", std::string(R"({"id": "a"})") + '\0', "\xEF\xBB\xBF{\"id\": \"a\"}",
                                 "", R"({"id": "a")", R"({"id": "a",, "x": 1})"};
    for (const auto& text : texts) {
        // In several of these texts id could be read before the fault is reached. The read must
        // fail all the same, so the whole text has to be judged before a value is handed out.
        const auto read = arg_string(Args(text), "id", "quib_install");
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), "The argument id of quib_install is not valid: the arguments are not JSON.") << text;
    }
}

// Arguments whose text is broken: the error names the argument that holds the fault, whichever key
// the command was reading, and repeats nothing of what was sent (the parser's own message quotes
// the string it last read).
struct BrokenCase {
    const char* name;
    std::string args;
    const char* key;   // the key the command reads
    std::string expected;
};

// Prints the name alone, which also keeps the very long argument texts out of the test output.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenArguments : public testing::TestWithParam<BrokenCase> {};

// The run of 40 letters gives the leak check something to find: even four of them in a row in an
// error would show that part of the text was repeated.
const std::string kSecret = "quib_" + std::string(40, 'a');
// One byte over the limit, and made of another letter so that its leak has its own check.
const std::string kTooLong(max_argument_text_bytes + 1, 's');

TEST_P(BrokenArguments, AreNamedAndNeverQuoted) {
    const auto& c = GetParam();
    // The key read and the key at fault often differ: with a broken text argument and a read of
    // id, the error must still name text.
    const auto read = arg_string(Args(c.args), c.key, "quib_comment");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.expected);
    // The exact comparison above already fixes the sentence. These searches still fail if an
    // expected sentence in the table is ever changed to one that quotes the input or the parser's
    // own message.
    EXPECT_EQ(read.error().find("aaaa"), std::string::npos);
    EXPECT_EQ(read.error().find("ssss"), std::string::npos);
    EXPECT_EQ(read.error().find("last read"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenArguments,
    testing::Values(
        BrokenCase{"lone_high_surrogate_in_another_argument", R"({"id": "weather-desk", "text": ")" + kSecret + R"(\ud800"})",
                   "id", "The argument text of quib_comment is not valid: it is not valid text."},
        BrokenCase{"lone_high_surrogate_in_the_argument_read", R"({"id": "weather-desk", "text": ")" + kSecret + R"(\ud800"})",
                   "text", "The argument text of quib_comment is not valid: it is not valid text."},
        BrokenCase{"lone_low_surrogate", R"({"text": ")" + kSecret + R"(\udc00x", "id": "a"})", "id",
                   "The argument text of quib_comment is not valid: it is not valid text."},
        BrokenCase{"high_surrogate_then_no_low_one", R"({"id": ")" + kSecret + R"(\ud800\u0041"})", "id",
                   "The argument id of quib_comment is not valid: it is not valid text."},
        BrokenCase{"bad_utf8_byte", "{\"id\": \"" + kSecret + "\xff\"}", "id",
                   "The argument id of quib_comment is not valid: it is not valid text."},
        BrokenCase{"control_character", "{\"id\": \"a\", \"text\": \"" + kSecret + "\x01\"}", "id",
                   "The argument text of quib_comment is not valid: it is not valid text."},
        BrokenCase{"bad_escape", R"({"text": ")" + kSecret + R"(\q"})", "text",
                   "The argument text of quib_comment is not valid: it is not valid text."},
        BrokenCase{"broken_value_that_is_no_string", R"({"id": "a", "text": [1, }])", "id",
                   "The argument text of quib_comment is not valid: it is not JSON."},
        BrokenCase{"nested_too_deeply", R"({"id": "a", "text": )" + std::string(200, '[') + std::string(200, ']') + "}",
                   "id", "The argument text of quib_comment is not valid: it is nested too deeply."},
        // A fault outside every member, or in a member whose key is no argument name, is put on
        // the key being read.
        BrokenCase{"broken_key", R"({")" + kSecret + R"(\ud800": "a"})", "id",
                   "The argument id of quib_comment is not valid: the arguments are not valid text."},
        BrokenCase{"broken_value_under_a_key_that_is_no_name", R"({"a a": ")" + kSecret + R"(\ud800"})", "text",
                   "The argument text of quib_comment is not valid: the arguments are not valid text."},
        BrokenCase{"broken_value_under_a_secret_key", R"({")" + kSecret + std::string(40, 'a') + R"(": ")" + kSecret +
                                                          R"(\ud800"})", "text",
                   "The argument text of quib_comment is not valid: the arguments are not valid text."},
        BrokenCase{"nested_too_deeply_outside_any_member", std::string(200, '[') + std::string(200, ']'), "id",
                   "The argument id of quib_comment is not valid: the arguments are nested too deeply."},
        BrokenCase{"too_long", R"({"id": "a", "text": ")" + kTooLong + R"("})", "text",
                   "The argument text of quib_comment is not valid: it is too long."},
        BrokenCase{"number_beyond_64_bits", R"({"text": 1)" + std::string(30, '1') + "}", "text",
                   "The argument text of quib_comment is not valid: expected a string, got a number beyond 64 bits."},
        BrokenCase{"number_beyond_any_float", R"({"id": "a", "text": 1)" + std::string(400, '1') + "}", "id",
                   "The argument text of quib_comment is not valid: it is not JSON."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The longest text an argument may hold is read whole; one byte more is refused, in a list too.
TEST(ArgumentReaders, TextUpToTheLimitIsRead) {
    // Sits exactly on the limit, so this and kTooLong pin the boundary from both sides. The size
    // is checked to show that nothing was cut off.
    const std::string longest(max_argument_text_bytes, 'k');
    const auto read = arg_string(Args(R"({"key": ")" + longest + R"("})"), "key", "device_save");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), max_argument_text_bytes);
    // Positions count from 0, so the overlong second item is reported at position 1. The limit
    // applies to each item, and the short first item does not save the list.
    const auto list = arg_string_list(Args(R"({"ids": ["a", ")" + kTooLong + R"("]})"), "ids", "social_counts");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "The argument ids of social_counts is not valid: at position 1, the text is too long.");
}

// A record of another command, read by its own rules through the hook.
struct Row {
    std::string id;
};

// Checks the type first, then asks for the members by name; the result follows the order of the
// names, so index 0 is id. That slot is tested before it is followed, since an absent key leaves
// it empty. For {"id": 3} the string reader's complaint gains "in id, " here, and the list reader
// puts "at position 1, " in front when it is the second row. An unknown key such as x is let by.
support::Read<Row> read_row(const support::JsonValue& value) {
    if (!value.is_object()) return support::wrong_type("struct Row", value);
    auto members = support::record_members(value, {"id"});
    if (!members) return support::refuse(members.error());
    if (!(*members)[0]) return support::refuse("missing key id");
    auto id = support::read_string(*(*members)[0]);
    if (!id) return support::in_member("id", id.error());
    return Row{*id};
}

// The same rules with a plain std::expected as the result, so that arg_record is tried with both
// kinds of reader function.
std::expected<Row, std::string> read_row_expected(const support::JsonValue& value) {
    auto row = read_row(value);
    if (!row) return std::unexpected(row.error());
    return *row;
}

TEST(ArgumentReaders, RecordsAreReadByTheirOwnRules) {
    // The second row carries an extra key x, which read_row lets by, so both rows must come back.
    const Args args(R"({"rows": [{"id": "a"}, {"id": "b", "x": 1}], "one": {"id": "c"}})");
    const auto rows = arg_records(args, "rows", "catalog_marks", read_row);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].id, "b");
    const auto one = arg_record(args, "one", "test_command", read_row_expected);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->id, "c");

    struct Case {
        std::string args;
        std::string error;
    } cases[] = {
        {R"({})", "The argument rows of catalog_marks is not valid: it is missing."},
        {R"({"rows": null})", "The argument rows of catalog_marks is not valid: expected a list, got null."},
        {R"({"rows": {"id": "a"}})", "The argument rows of catalog_marks is not valid: expected a list, got an object."},
        {R"({"rows": [{"id": "a"}, {"id": 3}]})",
         "The argument rows of catalog_marks is not valid: at position 1, in id, expected a string, got a whole number."},
        {R"({"rows": [null]})",
         "The argument rows of catalog_marks is not valid: at position 0, expected struct Row, got null."},
    };
    // Null in place of the list is refused before any row is read and speaks of a list, while null
    // inside the list reaches read_row and comes back in its own words, "expected struct Row".
    for (const auto& c : cases) {
        const auto read = arg_records(Args(c.args), "rows", "catalog_marks", read_row);
        ASSERT_FALSE(read) << c.args;
        EXPECT_EQ(read.error(), c.error);
    }
    EXPECT_EQ(arg_records(Args(std::nullopt), "rows", "catalog_marks", read_row).error(), "The argument rows of catalog_marks" + raw);
    // For a single record there is no list to expect, so null goes to read_row and the error
    // carries its wording without a position.
    EXPECT_EQ(arg_record(Args(R"({"one": null})"), "one", "test_command", read_row).error(),
              "The argument one of test_command is not valid: expected struct Row, got null.");
}

}  // namespace
}  // namespace quib::core
