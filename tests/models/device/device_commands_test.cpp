// The device commands as the dispatcher runs them. Against a fake engine that records its arguments,
// environment and standard input: which run each command makes, where the key goes (standard input
// and nowhere else), how a save is judged and what the page is told. Against the stand-in engine and
// the stand-in Kemro: a real save, a wrong key and an engine that writes the key back. And the probe
// against the stand-in Kemro's statuses and misbehaviours.

#include <gtest/gtest.h>

#include "../watch/watch_fixture.hpp"
#include "config/app_context.hpp"
#include "support/http_client.hpp"
#include "../../common/standin_process.hpp"
#include "support/text.hpp"

namespace quib::models {
namespace {

using namespace testing_support;
using nlohmann::json;

const std::string kBase = "http://10.0.0.7:8080/v1";
// Distinctive enough that finding it in a recorded argument, the environment or an answer can only
// mean the key itself got there.
const std::string kKey = "Secret-Key-7f3a";

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The line end after the last line adds no empty entry, while blank lines in between are kept. An
// argument that held a line break would show up as two entries, so a comparison with the expected
// list would fail.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command's error value as the page gets it, as text.
std::string error_text(const core::CommandResult& result) {
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; the
    // empty string then stands in, as error() may not be read from a result that succeeded. dump()
    // keeps the quotes of a JSON string, which is why the expected texts begin and end with one.
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? std::string() : result.error().dump();
}

// Fixture for the fake engine. A test names a behaviour in a file in the home, makes the call,
// then reads under records what the engine was given, so the two sides share nothing but files.
class FakeDeviceEngine : public WatchTest {
protected:
    std::filesystem::path interpreter() const override {
        return std::filesystem::path(QUIB_TEST_DIR) / "fakes/python3.11";
    }

    // The file is replaced whole, so a test may change the behaviour between two calls.
    void behave(const std::string& behaviour) { write_text(home / "behaviour", behaviour); }
    std::string record(const std::string& name) const { return read_text(home / "records" / name); }
    // Judged by the argument record being there. The fixture does not remove records, so this can
    // only show that nothing ran as long as no earlier call of the same test started the engine.
    bool engine_ran() const { return std::filesystem::exists(home / "records" / "argv"); }

    core::CommandResult save(const std::string& base, const std::string& key) {
        return call("device_save", json{{"base", base}, {"key", key}});
    }

    // Nothing of the key outside the engine's standard input: not in its arguments or environment,
    // not in what the page was answered, not in any event.
    void expect_key_only_on_stdin(const std::string& key, const core::CommandResult& answer) {
        // The key must not be empty here: an empty text is found at position 0 of any string, and
        // the check would fail.
        EXPECT_EQ(record("argv").find(key), std::string::npos);
        EXPECT_EQ(record("env").find(key), std::string::npos);
        const auto text = answer.has_value() ? answer->dump() : answer.error().dump();
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        for (const auto& event : app.events()) EXPECT_EQ(event.second.dump().find(key), std::string::npos);
    }
};

TEST_F(FakeDeviceEngine, FindRunsDeviceFindWithJsonAndAnswersTheEnginesSearch) {
    behave("find");
    const auto answer = call("device_find");
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    // The whole argument list is compared, the interpreter first, so an added, dropped or
    // reordered argument fails the test.
    EXPECT_EQ(lines_of(record("argv")), (std::vector<std::string>{interpreter().string(), "-m", "quib.quib",
                                                                   "--no-update-check", "device", "--find", "--json"}));
    // Compared as text, so the order of the keys and the absence of further fields count too.
    EXPECT_EQ(answer->dump(),
              R"({"blocked":false,"found":[{"address":"10.0.0.7","base":"http://10.0.0.7/v1","name":"Desk Kemro",)"
              R"("serial":"KMR-1","via":"cable"}],"python":"/fake/python3.11","unsupported":false})");
    EXPECT_TRUE(app.events().empty());
}

// An engine without the search is not an error for the page: the call succeeds, and unsupported is
// what tells this apart from a search that found nothing.
TEST_F(FakeDeviceEngine, AnEngineTooOldToLookIsAnswered) {
    behave("old");
    const auto answer = call("device_find");
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(answer->dump(), R"({"blocked":false,"command":"device","found":[],"ok":false,"unsupported":true})");
}

TEST_F(FakeDeviceEngine, AnyOtherSearchFailureIsTheEngineError) {
    behave("lines-exit2");
    const auto answer = call("device_find");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["message"], "  the second, as written  ");
    EXPECT_EQ(answer.error()["commentary"].size(), 3u);
}

// Follows one good save through all its traces: the arguments, the standard input, the answer, the
// event and the record read back.
TEST_F(FakeDeviceEngine, SaveHandsTheKeyOverOnStandardInputAloneAndAnswersTheRecord) {
    behave("save");
    const auto answer = save(kBase, kKey);
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(lines_of(record("argv")), (std::vector<std::string>{interpreter().string(), "-m", "quib.quib",
                                                                   "--no-update-check", "device", "--base", kBase,
                                                                   "--key-stdin"}));
    EXPECT_EQ(record("stdin"), kKey);   // exactly the key: nothing added, nothing trimmed
    expect_key_only_on_stdin(kKey, answer);
    EXPECT_EQ(answer->dump(), R"({"base":"http://10.0.0.7:8080/v1","configured":true})");
    // One event without a payload: it says only that something changed, and a page has to ask for
    // the new state itself.
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].first, "apps:changed");
    EXPECT_TRUE(app.events()[0].second.is_null());
    // The save's answer must be the same text as a fresh read of the record, so a page may use
    // either.
    EXPECT_EQ(call("device_current")->dump(), answer->dump());
}

// A key larger than a pipe holds goes over whole while the engine reads it; an empty key is an
// immediate end of input.
TEST_F(FakeDeviceEngine, AHugeKeyAndAnEmptyKeyAreHandedOverAsTheyAre) {
    behave("save");
    // 1 << 20 is 1,048,576 bytes, against the 65,536 a Linux pipe holds by default, so the write
    // can only finish if the engine reads meanwhile. The -end added below shows that the last
    // bytes arrived as well.
    const std::string huge(1 << 20, 'k');
    const auto answer = save(kBase, huge + "-end");
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(record("stdin"), huge + "-end");
    // Four letters are enough to look for: even a cut-off piece of the key among the arguments
    // would be noticed.
    EXPECT_EQ(record("argv").find("kkkk"), std::string::npos);

    // This second save runs in the same home, so the empty record below also shows that the engine
    // ran again and replaced the huge one.
    ASSERT_TRUE(save(kBase, "").has_value());
    EXPECT_EQ(record("stdin"), "");
}

// The exit status decides, not the output: the first behaviour prints a sentence that sounds like
// success and still has to come back as an error.
TEST_F(FakeDeviceEngine, AFailedExitIsAFailureEvenWithWordsAndNothingIsAnnounced) {
    behave("words-exit1");
    const auto answer = save(kBase, kKey);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["message"], "Saved, or so it seemed.");
    EXPECT_TRUE(app.events().empty());

    behave("lines-exit2");
    const auto failed = save(kBase, kKey);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error()["message"], "  the second, as written  ");
    // The lines are passed on untouched, with their outer blanks and the empty last line; the
    // message above is the second of them, not that empty one.
    EXPECT_EQ(failed.error()["commentary"], json::array({"first", "  the second, as written  ", ""}));
    EXPECT_TRUE(app.events().empty());
    // Read after both failures: neither of them left a record behind.
    EXPECT_EQ(call("device_current")->dump(), R"({"base":null,"configured":false})");
}

TEST_F(FakeDeviceEngine, AKeyTheEngineWritesBackIsHiddenOnBothOutputs) {
    behave("echo");
    // The blanks belong to the key as typed and must reach the engine. The search at the end is
    // for the bare key, so hiding only the form with blanks would not be enough.
    const std::string spaced = "  " + kKey + " ";
    const auto answer = save(kBase, spaced);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(record("stdin"), spaced);
    EXPECT_EQ(answer.error()["message"], "no luck with [key]");
    EXPECT_EQ(answer.error()["commentary"], json::array({"could not save [key]", "tried [key]"}));
    expect_key_only_on_stdin(kKey, answer);
}

TEST_F(FakeDeviceEngine, AnEngineThatLeavesBeforeReadingCannotBeHandedTheKey) {
    behave("noread");
    // The size matters: a short key could fit into the pipe's buffer and be written without an
    // error although nobody reads it. With a megabyte the write is still going when the reader
    // leaves, and it fails with EPIPE, whose text is Broken pipe.
    const auto answer = save(kBase, std::string(1 << 20, 'k'));   // more than the pipe holds
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["message"], "The key could not be handed to the quib: Broken pipe.");
    EXPECT_EQ(answer.error()["commentary"], json::array());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(FakeDeviceEngine, AddressesAndKeysThatCannotBeHandedOverRunNothing) {
    behave("save");
    const std::string not_an_address =
        "That is not an address the quib can save. A Kemro's address begins with http:// or https://, like "
        "http://192.168.1.40:8080/v1.";
    // Each row would do harm or make no sense as the value after --base: an option in place of an
    // address, another scheme, no scheme, or a second line smuggled in. The last row has a good
    // address, so only the line break in the key can be what refuses it.
    const struct {
        std::string base;
        std::string key;
        std::string message;
    } cases[] = {
        {"", kKey, not_an_address},
        {"--find", kKey, not_an_address},
        {"-x http://10.0.0.7/v1", kKey, not_an_address},
        {"file:///etc/passwd", kKey, not_an_address},
        {"10.0.0.7/v1", kKey, not_an_address},
        {"http://10.0.0.7/v1\n--find", kKey, not_an_address},
        {kBase, kKey + "\n", "The key has a line break in it, and a Kemro's key has none. Paste it again as one line."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto answer = save(c.base, c.key);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error()["message"], c.message);
        // A refusal must not quote the key, not even in the row where the key is what is wrong.
        EXPECT_EQ(answer.error().dump().find(kKey), std::string::npos);
        // Checked in each round, so the first row that starts the engine is the one named by the
        // trace.
        EXPECT_FALSE(engine_ran());
    }
    EXPECT_TRUE(app.events().empty());
}

TEST_F(FakeDeviceEngine, ArgumentsAreReadBeforeAnythingRunsAndAKeyOfTheWrongTypeIsNotRepeated) {
    behave("save");
    EXPECT_EQ(error_text(call("device_save", json{{"key", kKey}})),
              R"("The argument base of device_save is not valid: it is missing.")");
    EXPECT_EQ(error_text(call("device_save", json{{"base", kBase}})),
              R"("The argument key of device_save is not valid: it is missing.")");
    // The error names the type that came and not the value, so a key sent as a number is not shown
    // in the message.
    EXPECT_EQ(error_text(call("device_save", json{{"base", kBase}, {"key", 73519}})),
              R"("The argument key of device_save is not valid: expected a string, got a whole number.")");
    EXPECT_EQ(error_text(call("device_probe", json{{"base", 5}})),
              R"("The argument base of device_probe is not valid: expected a string, got a whole number.")");
    // Holds for all four calls above, since a single run would have left its argument record.
    EXPECT_FALSE(engine_ran());
}

// ---- The stand-in engine and the stand-in Kemro -------------------------------------------------

// Starts `kemro_device.py --port 0` with `extra`; the base address it prints.
std::optional<support::ChildProcess> start_kemro(std::string& base, std::vector<std::string> extra = {}) {
    auto device = test::start_standin("kemro_device.py", std::move(extra));
    if (!device) return std::nullopt;
    // Set only once the device is up; on failure the caller's string stays as it was. The caller
    // must hold on to the returned process for as long as it needs the device.
    base = device->base;
    return std::move(device->process);
}

// The device's origin: its base without "/v1".
std::string origin_of(const std::string& base) { return base.substr(0, base.size() - 3); }

json control(const std::string& base, const std::optional<json>& change = std::nullopt) {
    support::HttpRequest request;
    request.url = origin_of(base) + "/_control";
    if (change) {
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = change->dump();
    }
    const auto answer = support::http_send(request);
    // No answer and a status other than 200 both become JSON null, so callers check is_null()
    // before they rely on a change.
    if (!answer || answer->status != 200) return nullptr;
    return json::parse(answer->body);
}

class StandinDevice : public WatchTest {
protected:
    std::filesystem::path interpreter() const override { return test::standin_runtime_python(); }

    void SetUp() override {
        WatchTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a missing runtime is
        // reported once and not as a row of odd errors.
        ASSERT_TRUE(std::filesystem::exists(interpreter())) << "the build makes the stand-in runtime";
        device_ = start_kemro(base_, {"--key", kKey});
        ASSERT_TRUE(device_.has_value());
    }

    void TearDown() override {
        // The base fixture is taken down while the device is still there; only then does the
        // device go.
        WatchTest::TearDown();
        device_.reset();   // killed and reaped
    }

    void set_fault(const std::string& fault) {
        // An ofstream makes no folders, so .kemroapps must already be in the home when this is
        // called.
        write_text(home / ".kemroapps/standin-fault.json", json{{"device", fault}}.dump());
    }

    std::optional<support::ChildProcess> device_;
    std::string base_;
};

TEST_F(StandinDevice, TheRightKeySavesTheDeviceAndTheModelsCanBeRead) {
    const auto answer = call("device_save", json{{"base", base_}, {"key", kKey}});
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(answer->dump(), json({{"base", base_}, {"configured", true}}).dump());
    ASSERT_EQ(events_named("apps:changed").size(), 1u);
    // This call names neither address nor key, so it can only succeed with what the save put on
    // file.
    const auto models = call("quib_models", json{{"apps", json::array()}});
    ASSERT_TRUE(models.has_value()) << models.error().dump();
    EXPECT_EQ((*models)["models"]["npu"]["total"], 8);
}

TEST_F(StandinDevice, AWrongKeyIsTheEnginesSentenceAndNothingChanges) {
    const auto answer = call("device_save", json{{"base", base_}, {"key", "not-the-key"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["message"], "The Kemro at " + base_ + " did not accept that key.");
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(call("device_current")->dump(), R"({"base":null,"configured":false})");
}

TEST_F(StandinDevice, AnEngineThatWritesTheKeyBackNeverShowsIt) {
    set_fault("echokey");
    const auto answer = call("device_save", json{{"base", base_}, {"key", kKey}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["message"], "Could not save the key [key].");
    EXPECT_EQ(answer.error()["commentary"], json::array({"The Kemro turned down the key [key] for now."}));
    // Searches the whole error, so a field other than the two checked above would give the key
    // away too.
    EXPECT_EQ(answer.error().dump().find(kKey), std::string::npos);
    EXPECT_TRUE(app.events().empty());
}

// The counterpart of the fake engine's failed exit: both saves are errors, but here the record was
// written. Whether the pages are told depends on the record having changed, not on the exit
// status.
TEST_F(StandinDevice, AnEngineThatSavesButFailsItsExitStillTellsThePages) {
    set_fault("savedfail");
    const auto answer = call("device_save", json{{"base", base_}, {"key", kKey}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error()["message"], "Saved the Kemro at " + base_ + ".");
    // The record changed, so the pages hear of it, and the device on file is the new one.
    EXPECT_EQ(events_named("apps:changed").size(), 1u);
    EXPECT_EQ(call("device_current")->dump(), json({{"base", base_}, {"configured", true}}).dump());
}

// Unlike the megabyte key of the fake engine's test, this one is 15 bytes long, so timing decides
// which of two failures is met and both are accepted.
TEST_F(StandinDevice, AnEngineThatLeavesBeforeReadingIsAFailure) {
    set_fault("noread");
    const auto answer = call("device_save", json{{"base", base_}, {"key", kKey}});
    ASSERT_FALSE(answer.has_value());
    const std::string message = answer.error()["message"];
    // A short key may still fit into the pipe before the engine has gone: then its own words say why.
    EXPECT_TRUE(message == "The stand-in quib left before it read the key." ||
                message == "The key could not be handed to the quib: Broken pipe.")
        << message;
    EXPECT_TRUE(app.events().empty());
}

TEST_F(StandinDevice, TheProbeJudgesTheStatusOfTheModelListAlone) {
    // The answer column holds only the end of the expected text, because the base before it
    // carries a port that differs from run to run.
    const struct {
        json switches;
        std::string answer;
    } cases[] = {
        {{{"open", true}}, R"("found":true,"detail":null,"open":true})"},
        {{{"open", false}}, R"("found":true,"detail":null,"open":false})"},
        {{{"status", 403}}, R"("found":true,"detail":null,"open":false})"},
        {{{"status", 404}}, R"("found":false,"detail":"Something answered there, but it is not a Kemro.","open":false})"},
        {{{"status", 500}}, R"("found":false,"detail":"It answered 500.","open":false})"},
        // A body that never ends is never read: the head is the answer.
        {{{"status", nullptr}, {"endless", true}}, R"("found":true,"detail":null,"open":true})"},
        // A redirect that cannot be followed is no answer.
        {{{"endless", false}, {"redirect", "file:///etc/passwd"}}, R"("found":false,"detail":"Nothing answered there.","open":false})"},
    };
    // One device serves all rows in order, and switches are meant to last: status null takes back
    // the 500 of the row before, and endless false takes back the body without an end. Moving a
    // row can therefore change what the next one meets.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.dump());
        ASSERT_FALSE(control(base_, c.switches).is_null());
        const auto answer = call("device_probe", json{{"base", base_}});
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->dump(), R"({"base":")" + base_ + R"(",)" + c.answer);
    }
    // Every request went to the model list with the launcher's user agent, and none carried a key.
    const auto seen = control(base_)["seen"];
    // Seven rows, seven requests: the probe does not try again, the redirect to a file leads to no
    // second request, and the calls to the control address are not counted.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (const auto& request : seen) {
        EXPECT_EQ(request["path"], "/v1/models");
        EXPECT_EQ(request["hasKey"], false);
        // Compared whole, version included, so a change to the text that is sent has to be made
        // here too.
        EXPECT_EQ(request["userAgent"], "kemroapp-quib-launcher/0.1.5");
    }
}

// The probe's own limit is four seconds: a Kemro that answers only after six is not found.
TEST_F(StandinDevice, TheProbeGivesUpOnADeviceThatAnswersAfterItsLimit) {
    // The device is opened as well, so a prompt answer would have been found and open; only its
    // lateness can explain the result below.
    ASSERT_FALSE(control(base_, json{{"hang", 6}, {"open", true}}).is_null());
    const auto answer = call("device_probe", json{{"base", base_}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->dump(), R"({"base":")" + base_ + R"(","found":false,"detail":"Nothing answered there.","open":false})");
}

TEST_F(StandinDevice, TheProbeAsksTheBareAddressAndOnlyOverHttpOrHttps) {
    // What follows the 17 characters of the prefix is the port with nothing after it, ready to be
    // put into other spellings of the same address.
    const auto port = origin_of(base_).substr(std::string_view("http://127.0.0.1:").size());
    const auto spaced = call("device_probe", json{{"base", "  " + base_ + "//  "}});
    ASSERT_TRUE(spaced.has_value());
    // Blanks around the address and slashes at its end are dropped before the request, and the
    // page gets the tidied base back, not what it sent.
    EXPECT_EQ(spaced->dump(), R"({"base":")" + base_ + R"(","found":true,"detail":null,"open":false})");
    // A scheme in capitals counts as http and is asked like any other.
    const auto upper = call("device_probe", json{{"base", "HTTP://127.0.0.1:" + port + "/v1"}});
    EXPECT_EQ((*upper)["found"], true);
    ASSERT_EQ(control(base_)["seen"].size(), 2u);

    // All but the last two carry the port of the running device, so if the probe asked one of them
    // after all, the count of seen requests could rise above two.
    for (const std::string& base : {"ftp://127.0.0.1:" + port + "/v1", "127.0.0.1:" + port + "/v1",
                                   "-http://127.0.0.1:" + port + "/v1", "http://127.0.0.1:" + port + "/v1\x01",
                                   std::string("///"), std::string("   ")}) {
        const auto answer = call("device_probe", json{{"base", base}});
        ASSERT_TRUE(answer.has_value());
        // An address that cannot be asked is an ordinary answer, worded like a device that is
        // silent, and not an error of the command.
        EXPECT_EQ((*answer)["detail"], "Nothing answered there.") << base;
        EXPECT_EQ((*answer)["found"], false);
    }
    EXPECT_EQ(control(base_)["seen"].size(), 2u);   // none of them was asked
}

TEST_F(StandinDevice, TheProbeFollowsARedirectToAnotherPortAndJudgesWhatAnswersThere) {
    std::string other;
    // The first device would be found if it were judged itself, so the sentence expected below can
    // only come from the 404 of this second one.
    auto second = start_kemro(other, {"--status", "404"});
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(control(base_, json{{"redirect", other + "/models"}}).is_null());
    auto answer = call("device_probe", json{{"base", base_}});
    EXPECT_EQ((*answer)["detail"], "Something answered there, but it is not a Kemro.");

    // The first device still redirects to the same port, so this time the probe fails on the
    // second step and must not report the first device as found.
    second.reset();   // nothing listens there any more
    answer = call("device_probe", json{{"base", base_}});
    EXPECT_EQ((*answer)["detail"], "Nothing answered there.");
}

TEST_F(StandinDevice, AProbeOfADeviceThatNeverAnswersEndsAtItsLimit) {
    // Here the device does not answer at all, so the call comes back only because the probe ends
    // it by itself.
    ASSERT_FALSE(control(base_, json{{"hang", true}}).is_null());
    const auto answer = call("device_probe", json{{"base", base_}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->dump(), R"({"base":")" + base_ + R"(","found":false,"detail":"Nothing answered there.","open":false})");
}

TEST_F(StandinDevice, WithoutAnAddressTheBuiltInOneIsProbed) {
    // A missing base and a null one mean the same to device_probe, whereas device_save refuses a
    // missing base.
    for (const json& args : {json::object(), json{{"base", nullptr}}}) {
        const auto answer = call("device_probe", args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ((*answer)["base"], std::string(config::default_device_base()));
        // Whether something answers at the built-in address depends on the machine, so only the
        // link between the two fields is checked: a detail is given exactly when nothing was
        // found.
        EXPECT_EQ((*answer)["found"], (*answer)["detail"].is_null());
    }
    // The fixture's own device saw no request, so the probe did not fall back on it.
    EXPECT_TRUE(control(base_)["seen"].empty());
}

}  // namespace
}  // namespace quib::models
