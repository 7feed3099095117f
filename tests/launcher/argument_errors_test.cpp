// Argument errors through the dispatcher, as a page meets them: every command that takes a secret
// and a sample of the others are called with broken text, wrong types, huge strings and deeply
// nested values. The answer names the argument at fault, and neither it, nor an event, nor anything
// the launcher writes (its output, its files) holds the secret or the argument's text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "../common/fake_app.hpp"
#include "core/args.hpp"
#include "core/launcher.hpp"
#include "engine/engine_config.hpp"
#include "launcher/dispatcher.hpp"
#include "platform/responder.hpp"

namespace {

// Plain ASCII with no quote or backslash, so the text reads the same inside JSON, in a dump and in
// a file, and one raw search finds it in all three. The length is 5 + 40 = 45 bytes, so this
// followed by kPadding is 45 bytes over the limit.
const std::string kToken = "quib_" + std::string(40, 'a');
const std::string kKey = "kemro-key-c0ffeec0ffeec0ffee";
const std::string kComment = "a private note 9f1c";
// A well-formed address for the device_save rows where the key is at fault. The row with a broken
// address spells out its own.
const std::string kBase = "http://10.0.0.5/v1";
// Longer than any argument may be.
const std::string kPadding(quib::core::max_argument_text_bytes, 'x');

// Wraps JSON text, not a plain string: nested("\"x\"", 2) gives [["x"]]. Text that should be a
// string has to go through quoted first, or the result would not parse.
std::string nested(const std::string& inner, int depth) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}
// Adds the quotes and escapes nothing, so it suits only text that JSON can carry as it stands,
// like the constants above.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct ErrorCase {
    const char* name;
    const char* command;
    std::string args;           // the JSON text the bridge hands over, as JSON.stringify writes it
    // Must not be empty: searching for an empty string succeeds at position 0, so the checks for
    // its absence would fail. In the rows that pass a number it is the number's digits.
    std::string secret;         // what must come back nowhere
    // Compared for equality, so a changed word or an added detail in the sentence fails the row.
    std::string expected;       // the whole answer
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct, which would include the arguments.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// With "token", "quib_account_save" and "it is too long" this gives: The argument token of
// quib_account_save is not valid: it is too long.
std::string sentence(const char* key, const char* command, const char* reason) {
    return std::string("The argument ") + key + " of " + command + " is not valid: " + reason + ".";
}

// Owns a fresh folder for one test and deletes it with all its content at the end of the scope,
// also when an ASSERT leaves the test early.
class Home {
public:
    Home() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quib-args-XXXXXX").string();
        // mkdtemp creates the folder and writes its real name over the six X's in place, so it
        // needs a writable buffer, and the path is taken from that buffer only afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Home() {
        std::error_code ec;
        // The overload with an error code does not report a failed removal by throwing; an
        // exception leaving a destructor would end the whole test program.
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// The answer of one call through the dispatcher; task commands answer from the shared runtime.
quib::platform::Json call(quib::test::FakeApp& app, const ErrorCase& c) {
    // Shared, because the callback may run on another thread and a promise cannot be copied: the
    // lambda's copy of the pointer keeps it alive for as long as the responder exists.
    auto answered = std::make_shared<std::promise<quib::platform::Json>>();
    auto answer = answered->get_future();
    quib::platform::Invocation invocation{
        c.command, quib::platform::CallArgs(c.args), "main", &app,
        quib::platform::make_responder([answered](bool ok, quib::platform::Json value) {
            // Both halves go into one object, so a single dump of it covers the whole answer. A
            // promise takes one value, so a second answer to the same call would throw here.
            answered->set_value(quib::platform::Json{{"ok", ok}, {"value", std::move(value)}});
        })};
    EXPECT_TRUE(quib::launcher::invoke_handler(invocation)) << c.command;
    // Blocks until the responder has run, so output written before the answer falls inside the
    // caller's capture.
    return answer.get();
}

bool file_holds(const std::filesystem::path& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

class ArgumentErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ArgumentErrors, NameTheArgumentAndRepeatNothing) {
    const auto& c = GetParam();
    // Declared first and so destroyed last: the folder is still there while the app and the engine
    // settings are torn down.
    Home home;
    quib::engine::EngineConfig engine;
    // Points the engine at the throwaway folder, which is the same folder the walk at the end
    // searches.
    engine.home = home.path.string();
    quib::test::FakeApp app;
    app.manage(std::make_shared<quib::core::Launcher>(engine, quib::core::Settings{}, quib::core::FrameTable{}));

    // Capture starts after the setup, so only what the call prints is judged.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto answer = call(app, c);
    // Fetching the text also ends both captures, which has to happen before the checks so that
    // their failure messages reach the real output.
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    EXPECT_EQ(answer["ok"], false);
    // Fatal, because reading a non-string value as a string would throw on the next step. The dump
    // is cut to 300 characters since an answer that echoed a huge argument would flood the report.
    ASSERT_TRUE(answer["value"].is_string()) << answer.dump().substr(0, 300);
    EXPECT_EQ(answer["value"].get<std::string>(), c.expected);
    // Separate from the equality above, so it also catches a row whose expected sentence itself
    // contains the secret.
    EXPECT_EQ(answer.dump().find(c.secret), std::string::npos);
    // The JSON library's parse errors quote the input after the words "last read", so this phrase
    // would show that its raw message got through.
    EXPECT_EQ(answer.dump().find("last read"), std::string::npos);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(said.find(c.secret), std::string::npos);
    // Walks subfolders too. A call that wrote nothing leaves the loop without a pass, which is a
    // success.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path)) {
        if (entry.is_regular_file()) {
            EXPECT_FALSE(file_holds(entry.path(), c.secret)) << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    testing::Values(
        // The quib token.
        ErrorCase{"token_lone_surrogate", "quib_account_save", R"({"token":")" + kToken + R"(\ud800"})", kToken,
                  sentence("token", "quib_account_save", "it is not valid text")},
        ErrorCase{"token_lone_low_surrogate_first", "quib_account_save", R"({"token":"\udc00)" + kToken + R"("})", kToken,
                  sentence("token", "quib_account_save", "it is not valid text")},
        ErrorCase{"token_in_a_list", "quib_account_save", R"({"token":[)" + quoted(kToken) + "]}", kToken,
                  sentence("token", "quib_account_save", "expected a string, got an array")},
        ErrorCase{"token_in_an_object", "quib_account_save", R"({"token":{"value":)" + quoted(kToken) + "}}", kToken,
                  sentence("token", "quib_account_save", "expected a string, got an object")},
        ErrorCase{"token_huge", "quib_account_save", R"({"token":")" + kToken + kPadding + R"("})", kToken,
                  sentence("token", "quib_account_save", "it is too long")},
        ErrorCase{"token_nested_deeply", "quib_account_save", R"({"token":)" + nested(quoted(kToken), 200) + "}", kToken,
                  sentence("token", "quib_account_save", "it is nested too deeply")},
        ErrorCase{"token_beside_a_broken_argument", "quib_account_save",
                  R"({"token":")" + kToken + R"(","extra":"\ud800"})", kToken,
                  sentence("extra", "quib_account_save", "it is not valid text")},
        ErrorCase{"token_as_a_broken_key", "quib_account_save", R"({")" + kToken + R"(\ud800":"x"})", kToken,
                  sentence("token", "quib_account_save", "the arguments are not valid text")},
        // The device key, read after the address.
        ErrorCase{"key_lone_surrogate", "device_save",
                  R"({"base":")" + kBase + R"(","key":")" + kKey + R"(\ud800"})", kKey,
                  sentence("key", "device_save", "it is not valid text")},
        ErrorCase{"key_before_a_broken_address", "device_save",
                  R"({"base":"http://10.0.0.5/\udbff","key":")" + kKey + R"("})", kKey,
                  sentence("base", "device_save", "it is not valid text")},
        ErrorCase{"key_as_digits", "device_save", R"({"base":")" + kBase + R"(","key":73519024466181})", "73519024466181",
                  sentence("key", "device_save", "expected a string, got a whole number")},
        ErrorCase{"key_in_a_list", "device_save", R"({"base":")" + kBase + R"(","key":[)" + quoted(kKey) + "]}", kKey,
                  sentence("key", "device_save", "expected a string, got an array")},
        ErrorCase{"key_huge", "device_save", R"({"base":")" + kBase + R"(","key":")" + kKey + kPadding + R"("})", kKey,
                  sentence("key", "device_save", "it is too long")},
        ErrorCase{"key_nested_deeply", "device_save",
                  R"({"base":")" + kBase + R"(","key":)" + nested(quoted(kKey), 129) + "}", kKey,
                  sentence("key", "device_save", "it is nested too deeply")},
        // A sample of the others.
        ErrorCase{"comment_lone_surrogate", "quib_comment",
                  R"({"id":"weather-desk","text":")" + kComment + R"(\ud800"})", kComment,
                  sentence("text", "quib_comment", "it is not valid text")},
        ErrorCase{"comment_in_an_object", "quib_comment",
                  R"({"id":"weather-desk","text":{"t":)" + quoted(kComment) + "}}", kComment,
                  sentence("text", "quib_comment", "expected a string, got an object")},
        ErrorCase{"comment_huge", "quib_comment", R"({"id":"weather-desk","text":")" + kComment + kPadding + R"("})",
                  kComment, sentence("text", "quib_comment", "it is too long")},
        ErrorCase{"install_id_lone_surrogate", "quib_install", R"({"id":"notes-)" + kComment + R"(\ud83d"})", kComment,
                  sentence("id", "quib_install", "it is not valid text")},
        ErrorCase{"install_id_huge", "quib_install", R"({"id":"notes-)" + kComment + kPadding + R"("})", kComment,
                  sentence("id", "quib_install", "it is too long")},
        ErrorCase{"install_id_nested_deeply", "quib_install", R"({"id":)" + nested(quoted(kComment), 300) + "}",
                  kComment, sentence("id", "quib_install", "it is nested too deeply")},
        ErrorCase{"install_id_as_a_long_number", "quib_install", R"({"id":)" + std::string(30, '7') + "}",
                  std::string(30, '7'), sentence("id", "quib_install", "expected a string, got a number beyond 64 bits")},
        ErrorCase{"settings_record_lone_surrogate", "settings_write",
                  R"({"next":{"manualBase":")" + kComment + R"(\ud800"}})", kComment,
                  sentence("next", "settings_write", "it is not valid text")},
        ErrorCase{"settings_record_a_string", "settings_write", R"({"next":)" + quoted(kComment) + "}", kComment,
                  sentence("next", "settings_write", "expected struct Settings, got a string")},
        ErrorCase{"settings_record_seen_entry_of_the_wrong_type", "settings_write",
                  R"({"next":{"seen":{")" + kComment + R"(":5}}})", kComment,
                  sentence("next", "settings_write", "in seen, in an entry, expected a string, got a whole number")},
        ErrorCase{"settings_record_nested_deeply", "settings_write",
                  R"({"next":{"seen":{"a":)" + nested(quoted(kComment), 200) + "}}}", kComment,
                  sentence("next", "settings_write", "it is nested too deeply")}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
