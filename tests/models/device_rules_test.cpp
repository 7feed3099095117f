// The device setup's and the probe's own rules, without an engine or a device: when an engine is too
// old to look, which addresses and keys are handed over, how a save run is read and the key hidden in
// what it said, and how the probe's address and answer are made.

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "models/device_address.hpp"
#include "models/device_probe.hpp"
#include "models/device_setup.hpp"

namespace quib::models {
namespace {

using Lines = std::vector<std::string>;

// An engine counts as too old only when its words hold both --find and one of two complaints,
// unrecognized arguments or invalid choice. Either half alone gives false, so a refused --base or
// a --find that ran and failed is not taken for it.
TEST(DeviceFind, AnEngineTooOldToLookIsKnownByItsWordsInAnyCase) {
    const struct {
        const char* message;
        bool unsupported;
    } cases[] = {
        {"quib: error: unrecognized arguments: --find", true},
        {"QUIB: ERROR: UNRECOGNIZED ARGUMENTS: --FIND", true},
        {"argument --find: invalid choice: 'x'", true},
        {"Invalid Choice for --Find", true},
        {"invalid choice: 'device'", false},
        {"unrecognized arguments: --base", false},
        {"--find failed on its own", false},
        {"The quib stopped without saying why.", false},
    };
    for (const auto& c : cases) EXPECT_EQ(find_is_unsupported(c.message), c.unsupported) << c.message;
    EXPECT_EQ(unsupported_find_answer().dump(),
              R"({"blocked":false,"command":"device","found":[],"ok":false,"unsupported":true})");
}

// The same rule serves the probe's request and the address the engine is handed.
TEST(DeviceAddress, OnlyHttpAndHttpsAddressesWithAHostAndNothingThatReadsAsAnOption) {
    // base is a std::string because one row has a zero byte inside. Its length of 20 is 18
    // characters of address, the zero byte and the x; read as a C string it would end at 18 and
    // look like a good address. The last row's two bytes are the control character U+0085 in
    // UTF-8, so control characters beyond ASCII are refused too.
    const struct {
        std::string base;
        bool accepted;
    } cases[] = {
        {"http://192.168.1.40:8080/v1", true},
        {"https://kemro.local/v1", true},
        {"HTTP://Kemro.Local/v1", true},
        {"http://[::1]:8080/v1", true},
        {"", false},
        {"-h", false},
        {"--find", false},
        {"-http://10.0.0.2/v1", false},
        {"ftp://10.0.0.2/v1", false},
        {"file:///etc/passwd", false},
        {"kemro.local/v1", false},
        {"localhost:8080/v1", false},
        {"http://", false},
        {"http://10.0.0.2/v1\n--find", false},
        {"http://10.0.0.2/v1\r", false},
        {"http://10.0.0.2/\tv1", false},
        {std::string("http://10.0.0.2/v1\0x", 20), false},
        {"http://10.0.0.2/v1\x7f", false},
        {"http://10.0.0.2/v1\xc2\x85", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_device_base(c.base).has_value(), c.accepted) << c.base;
        EXPECT_EQ(check_save_base(c.base).has_value(), c.accepted) << c.base;
    }
    EXPECT_EQ(check_save_base("ftp://10.0.0.2/v1").error(),
              "That is not an address the quib can save. A Kemro's address begins with http:// or https://, "
              "like http://192.168.1.40:8080/v1.");
}

TEST(DeviceSave, AKeyWithALineBreakIsRefusedWithoutRepeatingIt) {
    // Only line breaks are refused: an empty key, outer spaces, a tab and a key of 1,048,576
    // characters all pass.
    EXPECT_TRUE(check_save_key("").has_value());
    EXPECT_TRUE(check_save_key("  spaced key\t").has_value());
    EXPECT_TRUE(check_save_key(std::string(1 << 20, 'k')).has_value());
    for (const char* key : {"abc\ndef", "abc\n", "abc\r", "\r\nabc"}) {
        const auto checked = check_save_key(key);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), "The key has a line break in it, and a Kemro's key has none. Paste it again as one line.");
    }
}

// A run as the runner gives it for a save of " Key-123 ": its error lines have the key hidden already,
// and it carries the mask for its output.
engine::EngineOutput run(bool success, std::string output, Lines lines) {
    engine::KeyMask key_mask;
    key_mask.add(" Key-123 ");
    return {success, std::move(output), std::move(lines), std::move(key_mask)};
}

TEST(DeviceSave, OnlyASuccessfulExitIsASaveAndTheReasonNeverHoldsTheKey) {
    const struct {
        const char* what;
        engine::EngineOutput run;
        std::optional<std::string> message;   // none: the save succeeded
        Lines commentary;
    } cases[] = {
        {"exit 0, silent", run(true, "", {}), std::nullopt, {}},
        {"exit 0, words", run(true, "Saved the Kemro.\n", {"checking"}), std::nullopt, {}},
        {"a failed exit with words fails with them", run(false, "  Saved, or so it seemed.\n", {"a line"}),
         "Saved, or so it seemed.", {"a line"}},
        {"a failed exit without words: the last non-blank line as written",
         run(false, " \n", {"first", "  the second, as written  ", ""}), "  the second, as written  ",
         {"first", "  the second, as written  ", ""}},
        {"nothing said at all", run(false, "", {"", "  "}), "The quib stopped without saying why.", {"", "  "}},
        {"the key written back on both outputs", run(false, "no luck with Key-123\n", {"could not save Key-123"}),
         "no luck with [key]", {"could not save [key]"}},
        {"the key written back escaped", run(false, "no luck with Key%2D123\n", {R"(could not save "Key\u002d123")"}),
         "no luck with [key]", {R"(could not save "[key]")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The exit decides first. After a failed one the message is the trimmed output if that has
        // words, else the last non-blank error line with its spaces kept, else a stock sentence.
        // In the fourth row the output is blank and the final empty line is skipped, so the second
        // line becomes the message.
        const auto outcome = device_save_outcome(c.run);
        ASSERT_EQ(outcome.has_value(), !c.message.has_value());
        if (c.message) {
            EXPECT_EQ(outcome.error().message, *c.message);
            EXPECT_EQ(outcome.error().commentary, c.commentary);
            // The comparisons above cover two fields; this searches the whole serialized error, so
            // the plain key cannot slip in through another one.
            EXPECT_EQ(trouble::engine_error_json(outcome.error()).dump().find("Key-123"), std::string::npos);
        }
    }
}

// Outer spaces go first, Unicode ones such as U+00A0 and U+3000 included, then the slashes at the
// end, and nothing is trimmed a second time. That is why the last row keeps a space: the final
// slash goes and the space before it stays. Only a missing address becomes the built-in one; an
// empty or blank one stays empty.
TEST(DeviceProbe, TheProbedBaseIsTrimmedOfSpacesAndTrailingSlashes) {
    const struct {
        std::optional<std::string> given;
        std::string probed;
    } cases[] = {
        {std::nullopt, std::string(config::default_device_base())},
        {"  http://10.0.0.2:8080/v1//  ", "http://10.0.0.2:8080/v1"},
        {"\u00a0http://10.0.0.2/v1/\u3000", "http://10.0.0.2/v1"},
        {"", ""},
        {"   ", ""},
        {"///", ""},
        {"http://10.0.0.2/v1/ /", "http://10.0.0.2/v1/ "},
    };
    for (const auto& c : cases) EXPECT_EQ(probed_base(c.given), c.probed) << c.given.value_or("(none)");
}

TEST(DeviceProbe, TheBuiltInAddressIsPlainHttpEndingInV1) {
    const auto url = parse_device_base(config::default_device_base());
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_TRUE(config::default_device_base().ends_with("/v1"));
}

TEST(DeviceProbe, TheStatusDecides) {
    const struct {
        long status;
        std::string answer;
    } cases[] = {
        {200, R"({"base":"b","found":true,"detail":null,"open":true})"},
        {401, R"({"base":"b","found":true,"detail":null,"open":false})"},
        {403, R"({"base":"b","found":true,"detail":null,"open":false})"},
        {404, R"({"base":"b","found":false,"detail":"Something answered there, but it is not a Kemro.","open":false})"},
        {500, R"({"base":"b","found":false,"detail":"It answered 500.","open":false})"},
        {204, R"({"base":"b","found":false,"detail":"It answered 204.","open":false})"},
        {302, R"({"base":"b","found":false,"detail":"It answered 302.","open":false})"},
    };
    // Of these statuses only 200 is found and open, while 401 and 403 are found but not open. 404
    // has its own sentence and the rest are quoted by number, even 204 from the success range.
    // Comparing the text also fixes the key order base, found, detail, open, which sorting would
    // break.
    for (const auto& c : cases) EXPECT_EQ(device_probe_json(judge_probe_status("b", c.status)).dump(), c.answer);
    EXPECT_EQ(device_probe_json(nothing_answered("")).dump(),
              R"({"base":"","found":false,"detail":"Nothing answered there.","open":false})");
}

}  // namespace
}  // namespace quib::models
