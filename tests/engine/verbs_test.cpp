/*
 * Pins the argument lists and limits that the verb functions produce, and the refusals they give
 * for bad ids. A function that takes an id checks it first and returns an error in place of a
 * verb, so an id that reads as an option does not get into an argument list. engine_command then
 * puts the interpreter, the leading arguments and the environment around such a list.
 */
#include <gtest/gtest.h>

#include "../common/hostile_text.hpp"
#include "engine/engine_command.hpp"
#include "engine/verbs.hpp"

namespace quib::engine {
namespace {

using Args = std::vector<std::string>;

TEST(CheckAppId, AcceptsOnlyPlainIds) {
    for (const char* id : {"hello", "a", "0", "hello-world-2", "a--b", "x-"}) {
        EXPECT_TRUE(check_app_id(id).has_value()) << id;
    }
    // Lower-case ASCII letters, digits and hyphens pass, with a hyphen anywhere but first. The
    // empty id is refused as well, and its message then begins with a space.
    for (const char* id : {"", "-", "--json", "-x", "Hello", "hello world", "he_llo", "a/b", "a.b", "..",
                           "h\xC3\xA9llo", " a"}) {
        auto checked = check_app_id(id);
        ASSERT_FALSE(checked.has_value()) << id;
        EXPECT_EQ(checked.error(), std::string(id) + " is not an app id.");
    }
}

// An id from outside is quoted safely in the refusal: cut, and no control or direction character.
TEST(CheckAppId, TheRefusalQuotesTheIdSafely) {
    EXPECT_EQ(check_app_id("a\n").error(), "a\xEF\xBF\xBD is not an app id.");
    EXPECT_EQ(check_app_id(test::kHostileText).error(), test::kHostileQuoted + " is not an app id.");
    EXPECT_EQ(start_verb(EngineConfig{}, test::kHostileText, std::nullopt, false).error().message,
              test::kHostileQuoted + " is not an app id.");
    EXPECT_EQ(load_model_verb(test::kHostileText).error().message, test::kHostileQuoted + " is not a model id.");
    // The leading hyphen causes the refusal. Of the 251 characters the quote keeps 200, the hyphen
    // and 199 letters, and the ellipsis marks the cut.
    EXPECT_EQ(load_model_verb("-" + std::string(250, 'm')).error().message,
              "-" + std::string(199, 'm') + "\xE2\x80\xA6 is not a model id.");
}

TEST(Verbs, QueriesAndLimits) {
    EXPECT_EQ(list_verb().arguments, Args{"list"});
    EXPECT_EQ(list_verb().limit, 180u);
    EXPECT_EQ(status_verb().arguments, Args{"status"});
    EXPECT_EQ(status_verb().limit, 60u);
    EXPECT_EQ(check_verb().arguments, Args{"check"});
    EXPECT_EQ(check_verb().limit, 180u);
    EXPECT_EQ(doctor_verb().arguments, Args{"doctor"});
    EXPECT_EQ(doctor_verb().limit, 180u);
    EXPECT_EQ(models_verb().arguments, Args{"models"});
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(device_find_verb().arguments, (Args{"device", "--find"}));
    // The key is not a parameter and does not appear among the arguments; --key-stdin announces
    // that it comes another way.
    EXPECT_EQ(device_save_verb("http://10.0.0.2/v1").arguments,
              (Args{"device", "--base", "http://10.0.0.2/v1", "--key-stdin"}));
    EXPECT_EQ(device_save_verb("x").limit, 180u);
    EXPECT_EQ(model_watch_verb().arguments, (Args{"models", "--watch", "--interval", "3", "--json"}));
    // The watch has no limit at all, so code that reads limit must allow for an empty optional.
    EXPECT_FALSE(model_watch_verb().limit.has_value());
}

TEST(Verbs, AppVerbs) {
    EngineConfig config;
    config.python_path = "/opt/quib/runtime/bin/python3.11";
    EXPECT_EQ(start_verb(config, "hello", std::nullopt, false)->arguments,
              (Args{"start", "hello", "--python", "/opt/quib/runtime/bin/python3.11"}));
    EXPECT_EQ(start_verb(config, "hello", std::nullopt, false)->limit, 180u);
    // The order is part of the expectation: --load, then --port, then --python last. This start
    // gets 900 where the plain one gets 180.
    EXPECT_EQ(start_verb(config, "hello", 8081, true)->arguments,
              (Args{"start", "hello", "--load", "--port", "8081", "--python", "/opt/quib/runtime/bin/python3.11"}));
    EXPECT_EQ(start_verb(config, "hello", 8081, true)->limit, 900u);
    // Port 0 is a port that was given, so it is passed on; nullopt is what leaves --port out.
    // Index 3 comes after start, hello and --port.
    EXPECT_EQ(start_verb(config, "hello", 0, false)->arguments[3], "0");
    config.python_path = "/opt/\xFFq/python3.11";
    // The byte 0xFF cannot occur in UTF-8, so U+FFFD takes its place and the argument is valid
    // text.
    EXPECT_EQ(start_verb(config, "hello", std::nullopt, false)->arguments.back(), "/opt/\xEF\xBF\xBDq/python3.11");

    EXPECT_EQ(stop_verb("hello")->arguments, (Args{"stop", "hello"}));
    EXPECT_EQ(stop_verb("hello")->limit, 180u);
    EXPECT_EQ(install_verb("hello")->arguments, (Args{"install", "hello", "--yes", "--json"}));
    EXPECT_EQ(install_verb("hello")->limit, 900u);
    EXPECT_EQ(update_verb("hello")->arguments, (Args{"update", "hello", "--yes", "--json"}));
    EXPECT_EQ(update_verb("hello")->limit, 900u);
    EXPECT_EQ(remove_verb("hello", false)->arguments, (Args{"remove", "hello"}));
    EXPECT_EQ(remove_verb("hello", true)->arguments, (Args{"remove", "hello", "--purge"}));
    EXPECT_EQ(remove_verb("hello", true)->limit, 180u);
    EXPECT_EQ(load_model_verb("whisper-small")->arguments, (Args{"models", "--load", "whisper-small"}));
    EXPECT_EQ(load_model_verb("whisper-small")->limit, 900u);
}

TEST(Verbs, EveryVerbWithAnIdRefusesABadOne) {
    EngineConfig config;
    config.python_path = "/p";
    // Let through, this id would be read as an option, and remove would be left with no app named.
    const std::string id = "--purge";
    std::vector<VerbOrError> refused{start_verb(config, id, std::nullopt, false), stop_verb(id), install_verb(id),
                                     update_verb(id), remove_verb(id, true)};
    for (const auto& verb : refused) {
        ASSERT_FALSE(verb.has_value());
        EXPECT_EQ(verb.error().message, "--purge is not an app id.");
        EXPECT_TRUE(verb.error().commentary.empty());
        EXPECT_EQ(verb.error().trouble.head, "That did not work");
    }
}

TEST(Verbs, AModelIdGoesAsItIsUnlessItReadsAsAnOptionOrHoldsAControlCharacter) {
    // The rule is looser than for app ids: capitals, dots, spaces, accents and even the empty
    // string pass unchanged.
    for (const std::string id : {"Qwen2.5-0.5B", "whisper_base", "llm-small", "a b", "modèle", "x-", ""}) {
        const auto verb = load_model_verb(id);
        ASSERT_TRUE(verb.has_value()) << id;
        EXPECT_EQ(verb->arguments, (Args{"models", "--load", id}));
    }
    const std::string fffd = "\xEF\xBF\xBD";
    // U+0085 is two bytes, C2 85, yet gives one replacement mark, so characters are judged and not
    // bytes. The NUL is built by length because a plain "\0" literal would arrive as the empty id,
    // which is accepted.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"--purge", "--purge"}, {"-x", "-x"},          {"a\nb", "a" + fffd + "b"},    {"a\tb", "a" + fffd + "b"},
        {"a\x7f", "a" + fffd}, {"a\xc2\x85", "a" + fffd}, {std::string(1, '\0'), fffd},
    };
    for (const auto& [id, shown] : refused) {
        const auto verb = load_model_verb(id);
        ASSERT_FALSE(verb.has_value()) << id;
        EXPECT_EQ(verb.error().message, shown + " is not a model id.");
        EXPECT_TRUE(verb.error().commentary.empty());
    }
}

TEST(EngineCommand, HeadArgumentsAndEnvironment) {
    EngineConfig config;
    config.python_path = "runtime/bin/python3.11";
    auto command = engine_command(config, {"start", "a b", "--json"});
    EXPECT_EQ(command.program, "runtime/bin/python3.11");
    // The verb's own arguments follow the leading ones, and "a b" stays a single argument without
    // quoting.
    EXPECT_EQ(command.args, (Args{"-m", "quib.quib", "--no-update-check", "start", "a b", "--json"}));
    using Env = std::vector<std::pair<std::string, std::string>>;
    // The pairs are compared as a vector, so their order counts. With no home configured, HOME and
    // USERPROFILE are left out, not set to an empty value.
    EXPECT_EQ(command.env_overrides,
              (Env{{"PYTHONDONTWRITEBYTECODE", "1"}, {"PYTHONNOUSERSITE", "1"}, {"PYTHONUNBUFFERED", "1"}}));
    EXPECT_EQ(command.stdin_mode, support::StdinMode::null_device);
    // One setting feeds both variables, and its outer spaces must survive.
    config.home = " /home/x ";
    EXPECT_EQ(engine_command(config, {}).env_overrides,
              (Env{{"PYTHONDONTWRITEBYTECODE", "1"},
                   {"PYTHONNOUSERSITE", "1"},
                   {"PYTHONUNBUFFERED", "1"},
                   {"HOME", " /home/x "},
                   {"USERPROFILE", " /home/x "}}));
}

}  // namespace
}  // namespace quib::engine
