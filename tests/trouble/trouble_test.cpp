/*
 * Checks how an engine's error text becomes advice for the user, and how that advice travels
 * inside an EngineError. The parameterized cases feed messages to explain_trouble, whose rules are
 * tried in order until one matches. Further tests cover the port offered when some are in use,
 * both in explain_trouble and in skip_ports_in_use, which changes an error already built. The last
 * ones fix the exact sentences, JSON and debug text made from such errors. The expected Trouble
 * values near the top are shared by most of these tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trouble/engine_error.hpp"
#include "trouble/trouble.hpp"

namespace quib::trouble {
namespace {

// These texts are written out again rather than taken from the code under test, so a change of
// wording there fails here until both agree.
const std::string kChecksumAlso =
    "Nothing was unpacked and nothing on this computer changed. A download can arrive damaged, so it is "
    "worth trying once more.";
const std::string kPortAlso =
    "Something else on this computer is listening there, and this app declares one port and reads no "
    "setting for another. Stop whatever has the port, or ask its author to let the port be moved.";
const std::string kStoppedAlso = "The last lines it wrote are below. They are the app's own words, not the quib's.";
const std::string kTooLongAlso =
    "It was stopped rather than left running. An install stages everything before it touches what is "
    "already there, so nothing is half done.";
const std::string kNoKemroAlso = "Settings, Your Kemro, and paste the key KemroOS shows.";

struct Case {
    std::string message;
    Trouble expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the same namespace as Case. The message then names the case in the test output.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.message << '"'; }

class ExplainTrouble : public testing::TestWithParam<Case> {};

TEST_P(ExplainTrouble, GivesTheRuleThatMatchesFirst) {
    EXPECT_EQ(explain_trouble(GetParam().message), GetParam().expected) << GetParam().message;
}

// The fields are head, also, offer_port and offer_log, in that order. Of these values only
// kStopped offers the log.
const Trouble kChecksum{"The download did not match the catalog", kChecksumAlso, std::nullopt, false};
const Trouble kStopped{"It started and then stopped", kStoppedAlso, std::nullopt, true};
const Trouble kTooLong{"That took too long", kTooLongAlso, std::nullopt, false};
const Trouble kNoKemro{"There is no Kemro on file", kNoKemroAlso, std::nullopt, false};
const Trouble kFallback{"That did not work", "", std::nullopt, false};
// The second text is empty whenever the message mentions "--port", even if no port can be offered.
// Without that mention the cases pass kPortAlso instead.
Trouble port(std::optional<std::uint16_t> offer, std::string also = "") {
    return Trouble{"That port is taken", std::move(also), offer, false};
}

// Several cases match two rules to fix their order: a checksum message that also names a taken
// port stays a checksum failure, and a taken port wins over "exited". The matching phrases ignore
// case, but "Port " and "--port" do not. The number is read from the digits right after the first
// "Port ", so "08080x" gives 8080 and an offer of 8081, while a second blank gives none. 65535 has
// no successor, hence no offer. The last case starts with U+0130, whose full lower-casing takes
// three UTF-8 bytes instead of two.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExplainTrouble,
    testing::Values(
        // Rule 1 and its precedence.
        Case{"checksum mismatch for hello.tar.gz", kChecksum},
        Case{"The Size Does Not Match the manifest", kChecksum},
        Case{"CHECKSUM MISMATCH, and the app exited", kChecksum},
        Case{"checksum mismatch; Port 8080 is already in use (--port)", kChecksum},
        // Rule 2: the port number and "--port" are read from the text itself.
        Case{"Port 8080 is already in use. Try --port", port(8081)},
        Case{"Port 8080 is already in use.", port(std::nullopt, kPortAlso)},
        Case{"Port 65535 is already in use. Try --port", port(std::nullopt)},
        Case{"Port 65534 is already in use. Try --port", port(65535)},
        Case{"Port 65536 is already in use. Try --port", port(std::nullopt)},
        Case{"Port 99999999999999999999 is already in use. Try --port", port(std::nullopt)},
        Case{"Port 0 is already in use. Try --port", port(1)},
        Case{"Port 08080x is already in use. Try --port", port(8081)},
        Case{"port 8080 is already in use. Try --port", port(std::nullopt)},
        Case{"Port  8080 is already in use. Try --port", port(std::nullopt)},
        Case{"Port is already in use. Port 9000. Try --port", port(std::nullopt)},
        Case{"Port 8080 is already in use. Try --PORT", port(std::nullopt, kPortAlso)},
        Case{"Port 8080 is ALREADY IN USE. Try --port", port(8081)},
        Case{"Port 8080 already in use, the app exited. --port", port(8081)},
        Case{"already in use", port(std::nullopt, kPortAlso)},
        // Rule 3.
        Case{"hello timed out waiting for readiness", kStopped},
        Case{"hello EXITED with status 1", kStopped},
        Case{"see /home/u/kemroapps/hello/quib.log", kStopped},
        Case{"it exited; The quib took longer than 60 seconds", kStopped},
        // Rule 4.
        Case{"The quib took longer than 60 seconds and was stopped. Nothing was left half done: an install "
             "stages everything before it touches what is already there.",
             kTooLong},
        // Rule 5, also behind the full Unicode lower-casing (KELVIN SIGN lower-cases to "k").
        Case{"No device is configured.", kNoKemro},
        Case{"no kemro is on file", kNoKemro},
        Case{"No \u212Aemro is on file", kNoKemro},
        // Rule 6.
        Case{"The quib stopped without saying why.", kFallback},
        Case{"", kFallback},
        Case{"checksum  mismatch", kFallback},
        Case{"\xC4\xB0s it exited?", kStopped}));

TEST(Trouble, FallbackIsRuleSix) { EXPECT_EQ(fallback_trouble(), kFallback); }

// The port offered after a taken one passes over the ports running apps answer on.
TEST(ExplainTrouble, OfferedPortIsNoneThatARunningAppHolds) {
    struct PortCase {
        std::string message;
        std::vector<std::uint16_t> in_use;
        std::optional<std::uint16_t> offer;
    };
    // The search starts one above the taken port and climbs while the candidate is in the list,
    // whose order does not matter: from 8731 with 8733, 8732 and 8734 in use it reaches 8735.
    // Ports in use elsewhere, such as 8730 or 8740, change nothing. When 65534 and 65535 are both
    // held the result is no offer, not a wrap to 0.
    const std::vector<PortCase> cases{
        {"Port 8731 is already in use. Try --port", {}, 8732},
        {"Port 8731 is already in use. Try --port", {8732}, 8733},
        {"Port 8731 is already in use. Try --port", {8733, 8732, 8734}, 8735},
        {"Port 8731 is already in use. Try --port", {8731, 8730, 8740}, 8732},
        {"Port 65533 is already in use. Try --port", {65534}, 65535},
        {"Port 65533 is already in use. Try --port", {65535, 65534}, std::nullopt},
        {"Port 65535 is already in use. Try --port", {1}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(explain_trouble(c.message, c.in_use), port(c.offer)) << c.message << " with " << c.in_use.size();
    }
    // Without "--port" there is nothing to offer, whatever runs.
    EXPECT_EQ(explain_trouble("Port 8731 is already in use.", std::vector<std::uint16_t>{8732}), port(std::nullopt, kPortAlso));
    // Other failures are explained as before.
    EXPECT_EQ(explain_trouble("hello exited", std::vector<std::uint16_t>{8732}), kStopped);
}

TEST(EngineError, ExplainsItsOwnMessage) {
    // The constructor derives the trouble from the message, and the commentary takes no part in
    // it. display() gives the message alone, without the commentary lines.
    const EngineError error("Port 8080 is already in use, use --port", {"a", "b"});
    EXPECT_EQ(error.trouble, port(8081));
    EXPECT_EQ(error.display(), "Port 8080 is already in use, use --port");
    EXPECT_EQ(error.commentary, (std::vector<std::string>{"a", "b"}));
}

TEST(EngineError, AnOfferMovedPastThePortsInUseIsAFreeOne) {
    EngineError error("Port 8731 is already in use. Start it on another port with --port.", {"a"});
    const std::vector<std::uint16_t> in_use{8732, 8733};
    // The constructor had offered 8732. That and 8733 are in use, so the offer moves to 8734,
    // while the message and commentary stay as they were.
    error.skip_ports_in_use(in_use);
    EXPECT_EQ(error.trouble, port(8734));
    EXPECT_EQ(engine_error_json(error).at("trouble").at("offerPort"), 8734);
    EXPECT_EQ(error.message, "Port 8731 is already in use. Start it on another port with --port.");
    EXPECT_EQ(error.commentary, (std::vector<std::string>{"a"}));

    // The offer is moved, not the words read again: a secret hidden in them since changes nothing.
    EngineError masked("Port 8731 is already in use. Start it on another port with --port.");
    // Reading this text again would find no digits after "Port " and so lose the offer. Getting
    // 8734 shows that the move starts from the stored one.
    masked.message = "Port [key] is already in use. Start it on another port with --port.";
    masked.skip_ports_in_use(in_use);
    EXPECT_EQ(masked.trouble, port(8734));

    // No offer stays no offer; an offer past every free port becomes none.
    EngineError taken("Port 8731 is already in use.");
    taken.skip_ports_in_use(in_use);
    EXPECT_EQ(taken.trouble, port(std::nullopt, kPortAlso));
    EngineError last("Port 65533 is already in use. Try --port");
    // The first offer, 65534, is in use and so is 65535, after which no port is left to try.
    last.skip_ports_in_use(std::vector<std::uint16_t>{65534, 65535});
    EXPECT_EQ(last.trouble.offer_port, std::nullopt);
}

TEST(EngineError, RunnerSentences) {
    EXPECT_EQ(could_not_start("No such file or directory").message,
              "The quib could not be started: No such file or directory.");
    EXPECT_EQ(could_not_wait("No child processes").message, "The quib could not be waited for: No child processes.");
    EXPECT_EQ(took_too_long(60).message,
              "The quib took longer than 60 seconds and was stopped. Nothing was left half done: an install "
              "stages everything before it touches what is already there.");
    // Ties the sentence to rule 4: rewording it without the phrase that rule looks for would turn
    // this into another trouble.
    EXPECT_EQ(took_too_long(60).trouble, kTooLong);
    EXPECT_EQ(could_not_hand_key("Broken pipe").message, "The key could not be handed to the quib: Broken pipe.");
    EXPECT_EQ(lost_track_of_job("cancelled").message, "The launcher lost track of that job: cancelled.");
    // The largest 64-bit unsigned value, which would come out different if the seconds passed
    // through a narrower or signed type.
    EXPECT_TRUE(took_too_long(18446744073709551615ull).message.find("18446744073709551615 seconds") != std::string::npos);
}

TEST(EngineErrorJson, KeysInAscendingOrderAndNullPort) {
    // Compares the whole dump, so key order counts at both levels, and a missing offer must be
    // written as null rather than left out.
    EXPECT_EQ(engine_error_json(EngineError("nope")).dump(),
              R"({"commentary":[],"message":"nope","trouble":{"also":"","head":"That did not work","offerLog":false,"offerPort":null}})");
    // The raw string needs its own delimiter because the message ends in a parenthesis followed by
    // a quote, which would close a plain one early.
    EXPECT_EQ(engine_error_json(EngineError("Port 80 is already in use (--port)", {"x", "y"})).dump(),
              R"x({"commentary":["x","y"],"message":"Port 80 is already in use (--port)","trouble":{"also":"","head":"That port is taken","offerLog":false,"offerPort":81}})x");
    EXPECT_EQ(engine_error_json(EngineError("see quib.log")).at("trouble").at("offerLog"), true);
}

TEST(EngineErrorJson, TextThatCannotBeWrittenBecomesTheWritersReason) {
    // The byte 0xFF never occurs in valid UTF-8, so the commentary cannot be serialized. The
    // result is then a JSON string holding the reason instead of the usual object, and no
    // exception reaches the caller.
    const auto json = engine_error_json(EngineError("fine", {"bad \xFF byte"}));
    ASSERT_TRUE(json.is_string());
    EXPECT_NE(json.get<std::string>().find("UTF-8"), std::string::npos);
}

TEST(EngineErrorDebug, OneLineAndAlternate) {
    const EngineError error("say \"hi\"\n", {"a"});
    // Quotes and the newline come out escaped, which keeps the first form on one line.
    EXPECT_EQ(debug_form(error),
              R"x(EngineError { message: "say \"hi\"\n", commentary: ["a"], trouble: Trouble { head: "That did not work", also: "", offer_port: none, offer_log: false } })x");
    // Passing true selects the indented form, with four blanks a level and a comma after each
    // field. An empty list stays "[]" on its line.
    EXPECT_EQ(debug_form(EngineError("Port 1 already in use --port"), true),
              "EngineError {\n"
              "    message: \"Port 1 already in use --port\",\n"
              "    commentary: [],\n"
              "    trouble: Trouble {\n"
              "        head: \"That port is taken\",\n"
              "        also: \"\",\n"
              "        offer_port: some(2),\n"
              "        offer_log: false,\n"
              "    },\n"
              "}");
}

}  // namespace
}  // namespace quib::trouble
