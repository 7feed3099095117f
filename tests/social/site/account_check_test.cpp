#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "../../common/fake_app.hpp"
#include "../../common/hostile_text.hpp"
#include "../../common/json_args.hpp"
#include "../../common/run_task.hpp"
#include "../../common/temp_folder.hpp"
#include "core/launcher.hpp"
#include "social/account_check.hpp"
#include "social/social_commands.hpp"
#include "site_test.hpp"

namespace quib::social {
namespace {

using test::read_text;
using test::SiteStandin;
using test::TempFolder;

// 36 sevens and the four letters of cafe make the 40 hex digits the form asks for.
const std::string kToken = "quib_" + std::string(36, '7') + "cafe";
const std::string kOld = "quib_" + std::string(40, 'd');
const std::string kForm = "error: Paste the quib_ token from your quib account.";

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Each test gets a fresh folder, so no token is saved at the start unless the test saves one.
class AccountCheck : public SiteTest {
protected:

    // Folds both outcomes into one string, the status JSON or "error: " and the message, so a
    // single comparison covers success and failure.
    std::string save(std::string_view pasted) {
        SiteLimits limits;
        // The check gets five seconds in all; the test with the trickling body relies on this
        // limit being shorter than the body takes.
        limits.time_limit = std::chrono::milliseconds(5'000);
        const auto got = check_and_save_token(folder.path(), pasted, site->origin(), limits);
        return got ? account_status_json(*got).dump() : "error: " + got.error();
    }
    std::string saved() const { return read_text(quib_token_file(folder.path())); }
    std::size_t asked() const { return site->requests().size(); }

    TempFolder folder;
};

TEST_F(AccountCheck, ATokenOfTheRightFormIsCheckedThenSavedTrimmed) {
    EXPECT_EQ(save(" \n" + kToken + " \r\n"), R"({"configured":true,"label":"Token saved"})");
    EXPECT_EQ(saved(), kToken + "\n");
    EXPECT_EQ(mode_of(quib_token_file(folder.path())), 0600u);
    const auto seen = site->requests();
    // ASSERT and not EXPECT, because seen[0] is read next and must exist.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/api/seeds/mine");
    // The header holds the trimmed token; the spaces and line breaks pasted around it must not
    // reach the request.
    EXPECT_EQ(seen[0]["headers"]["Authorization"], "Bearer " + kToken);
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "kemroapp-quib-launcher/0.1.5");
}

TEST_F(AccountCheck, AMalformedTokenIsRefusedWithoutAsking) {
    // The row with a space inside swaps one character for it and so keeps the length at 45: only
    // outer white space is forgiven. Blank and empty text get the same message as a wrong form.
    for (const std::string& pasted : {"quib_" + std::string(39, 'a') + "A", "quib_" + std::string(39, 'a'),
                                      "quib_" + std::string(41, 'a'), "kemr_" + std::string(40, 'a'),
                                      kToken.substr(0, 10) + " " + kToken.substr(11), kToken + "\x01",
                                      std::string(" \t\n "), std::string(), kToken + "\xFF"}) {
        EXPECT_EQ(save(pasted), kForm) << pasted;
    }
    // Counted once after the loop, so a request made for any of the rows would show here.
    EXPECT_EQ(asked(), 0u);
    EXPECT_FALSE(std::filesystem::exists(quib_token_file(folder.path())));
}

TEST_F(AccountCheck, OnlyA2xxAnswerSavesAndNothingElseTouchesTheSavedToken) {
    struct Case {
        nlohmann::json how;
        std::string answer;
    };
    // A 401 has a message of its own, while other answers outside 2xx are reported with their
    // status. The 302 is reported as 302, so the redirect is not followed. The last row sends a 3
    // MiB body (3 << 20 bytes) with its 401, and the status still decides the answer, not the
    // size.
    const Case cases[] = {
        {{{"status", 401}}, "error: That quib token was not accepted."},
        {{{"status", 403}}, "error: The quib could not check that token (403)."},
        {{{"status", 500}}, "error: The quib could not check that token (500)."},
        {{{"status", 302}, {"headers", {{"Location", "/api/seeds/elsewhere"}}}}, "error: The quib could not check that token (302)."},
        {{{"reset", true}}, "error: The quib could not be reached. Check this computer's network."},
        {{{"status", 401}, {"body", std::string(3 << 20, 'x')}}, "error: That quib token was not accepted."},
    };
    for (const auto& c : cases) {
        // Saved anew for each row, so every case starts from the same old token and a change made
        // by one cannot hide in the next.
        ASSERT_TRUE(save_quib_token(folder.path(), kOld));
        routes({{"/api/seeds/mine", c.how}});
        // The message is cut to 200 characters to keep the 3 MiB body out of a failure report.
        EXPECT_EQ(save(kToken), c.answer) << c.how.dump().substr(0, 200);
        EXPECT_EQ(saved(), kOld + "\n");
    }
    // 204 with an empty body shows that success depends neither on the exact status 200 nor on
    // there being anything to read.
    routes({{"/api/seeds/mine", {{"status", 204}, {"body", ""}}}});
    EXPECT_EQ(save(kToken), R"({"configured":true,"label":"Token saved"})");
    EXPECT_EQ(saved(), kToken + "\n");
}

// Only the head counts: a 200 whose body trickles in for longer than the check may take still saves.
TEST_F(AccountCheck, AnAnswerWhoseBodyTricklesSavesOnItsHead) {
    // The body goes out as 64 chunks of one byte with a delay set between them. A check that
    // waited for the end would run into the limit set in save() and report a failure.
    routes({{"/api/seeds/mine", {{"status", 200}, {"body", std::string(64, 'x')}, {"chunkDelay", 1}, {"chunkSize", 1}}}});
    EXPECT_EQ(save(kToken), R"({"configured":true,"label":"Token saved"})");
    EXPECT_EQ(saved(), kToken + "\n");
}

// A token pasted with the spaces other scripts use around it (no-break space, ideographic space) is
// still the token.
TEST_F(AccountCheck, UnicodeSpaceAroundAPastedTokenIsTrimmed) {
    EXPECT_EQ(save("\u00a0" + kToken + "\u3000\u2003"), R"({"configured":true,"label":"Token saved"})");
    EXPECT_EQ(saved(), kToken + "\n");
}

// The commands as the dispatcher starts them, against the site QUIB_LAUNCHER_SITE names.
class SocialCommands : public AccountCheck {
protected:
    // The base SetUp has to run first, since site->origin() is read right after it. The variable
    // is given a trailing slash that the origin lacks, so the commands must cope with one when
    // they build their paths.
    void SetUp() override {
        AccountCheck::SetUp();
        ::setenv("QUIB_LAUNCHER_SITE", (site->origin() + "/").c_str(), 1);
        engine::EngineConfig engine;
        engine.home = home.path().string();
        launcher = std::make_shared<core::Launcher>(engine, core::Settings{}, core::FrameTable{});
        // The commands keep their token in .kemroapps under the engine's home, so the tests read
        // and prepare the file there and not in the inherited folder.
        settings_folder = home / ".kemroapps";
    }
    // The environment belongs to the whole process; without this, later tests would inherit the
    // address of this test's site.
    void TearDown() override { ::unsetenv("QUIB_LAUNCHER_SITE"); }

    // Runs a command that works as a task. Errors are JSON values here, so their text appears in
    // quotes after "error: ", unlike in save(). The command name is passed along because messages
    // about arguments quote it.
    std::string run(core::TaskBody body, const std::string& command, const nlohmann::json& args) {
        const auto got = test::run_task(body, command, test::json_args(args), app, launcher);
        return got ? got->dump() : "error: " + got.error().dump();
    }
    // Calls the body directly and takes the answer from its return value, so the responder can be
    // null. The arguments are an empty object, which suits the two commands used with it, status
    // and sign-out.
    std::string at_once(core::AtOnceBody body, const std::string& command) {
        platform::Invocation call{command, core::Args(std::string("{}")), "main", &app, platform::Responder(nullptr)};
        const auto got = body(call, *launcher);
        return got ? got->dump() : "error: " + got.error().dump();
    }

    TempFolder home;
    std::filesystem::path settings_folder;
    test::FakeApp app;
    std::shared_ptr<core::Launcher> launcher;
};

TEST_F(SocialCommands, SaveStatusAndSignOut) {
    const std::string signed_out = R"({"configured":false,"label":null})";
    const std::string saved_status = R"({"configured":true,"label":"Token saved"})";
    EXPECT_EQ(at_once(command_quib_account_status, "quib_account_status"), signed_out);
    // Signing out with nothing saved succeeds and gives the same status as before.
    EXPECT_EQ(at_once(command_quib_account_sign_out, "quib_account_sign_out"), signed_out);
    EXPECT_EQ(run(command_quib_account_save, "quib_account_save", nlohmann::json::object()),
              R"(error: "The argument token of quib_account_save is not valid: it is missing.")");
    EXPECT_EQ(run(command_quib_account_save, "quib_account_save", {{"token", kToken}}), saved_status);
    // One request in all: the call without a token argument above was refused before the site was
    // asked.
    EXPECT_EQ(site->requests().size(), 1u);   // asked at QUIB_LAUNCHER_SITE
    EXPECT_EQ(at_once(command_quib_account_status, "quib_account_status"), saved_status);

    // A saved token the site would refuse still counts as saved until a request says otherwise.
    routes({{"/api/seeds/mine", {{"status", 401}}}});
    EXPECT_EQ(run(command_quib_account_save, "quib_account_save", {{"token", kOld}}),
              R"(error: "That quib token was not accepted.")");
    // The site now answers 401 on the token route, yet the status does not change: it goes by the
    // saved file. The refused kOld has not replaced kToken either.
    EXPECT_EQ(at_once(command_quib_account_status, "quib_account_status"), saved_status);
    EXPECT_EQ(read_quib_token(settings_folder), kToken);

    EXPECT_EQ(at_once(command_quib_account_sign_out, "quib_account_sign_out"), signed_out);
    EXPECT_FALSE(std::filesystem::exists(quib_token_file(settings_folder)));
    // A directory at the token's path makes the removal fail, and sign-out passes that error on
    // instead of claiming to be signed out.
    std::filesystem::create_directories(quib_token_file(settings_folder));
    EXPECT_EQ(at_once(command_quib_account_sign_out, "quib_account_sign_out"),
              R"(error: "The quib token could not be removed: Is a directory.")");
}

TEST_F(SocialCommands, EachCommandChecksInItsOwnOrder) {
    // Signed out: the view is asked for without a token; giving and writing answer at once.
    EXPECT_EQ(run(command_quib_social, "quib_social", {{"id", "1app"}}), R"(error: "1app is not an app id.")");
    EXPECT_EQ(run(command_quib_social, "quib_social", {{"id", test::kHostileText}}),
              "error: \"" + test::kHostileQuoted + " is not an app id.\"");
    const std::string signed_out =
        R"({"state":"signedOut","message":"Sign in with a quib token in Settings to give seeds and comment.","social":null})";
    // The same bad id that quib_social rejects above gives signedOut here, so the toggle looks for
    // a token before it looks at the id.
    EXPECT_EQ(run(command_quib_seed_toggle, "quib_seed_toggle", {{"id", "1app"}}), signed_out);
    EXPECT_EQ(run(command_quib_comment, "quib_comment", {{"id", "App"}, {"text", "hi"}}), signed_out);
    // A missing argument is reported even when signed out, so arguments are read before the token
    // is looked for.
    EXPECT_EQ(run(command_quib_comment, "quib_comment", {{"id", "app"}}),
              R"(error: "The argument text of quib_comment is not valid: it is missing.")");
    // Thirteen characters are exactly {"state":"ok", which checks the outcome without fixing the
    // rest of the view.
    EXPECT_EQ(run(command_quib_social, "quib_social", {{"id", "voice-notes"}}).substr(0, 13), R"({"state":"ok")");
    // Only the view of voice-notes reached the site; the other calls so far were answered locally.
    EXPECT_EQ(site->requests().size(), 1u);

    ASSERT_TRUE(save_quib_token(settings_folder, kToken));
    EXPECT_EQ(run(command_quib_seed_toggle, "quib_seed_toggle", {{"id", "-app"}}), R"(error: "-app is not an app id.")");
    // The text is trimmed before it is measured, so this one has length 0. With 1001 in the next
    // call, both sides of the range 1 to 1000 are covered, and neither call sends a request.
    EXPECT_EQ(run(command_quib_comment, "quib_comment", {{"id", "voice-notes"}, {"text", " \n "}}),
              R"({"state":"error","message":"Write a comment of 1 to 1000 characters.","social":null})");
    EXPECT_EQ(run(command_quib_comment, "quib_comment", {{"id", "voice-notes"}, {"text", std::string(1001, 'x')}}),
              R"({"state":"error","message":"Write a comment of 1 to 1000 characters.","social":null})");
    EXPECT_EQ(site->requests().size(), 1u);

    const auto written = nlohmann::json::parse(run(command_quib_comment, "quib_comment", {{"id", "voice-notes"}, {"text", "\n hello \r\n"}}));
    EXPECT_EQ(written["state"], "ok");
    EXPECT_EQ(written["social"]["comments"].back()["text"], "hello");
    const auto given = nlohmann::json::parse(run(command_quib_seed_toggle, "quib_seed_toggle", {{"id", "voice-notes"}}));
    EXPECT_EQ(given["social"]["mine"], true);
    EXPECT_EQ(given["social"]["seeds"], 4);
    const auto seen = site->requests();
    // The view, the comment and the toggle, in that order, which is why the comment is at index 1
    // and the toggle at index 2.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1]["path"], "/api/seeds/voice-notes/comments");
    EXPECT_EQ(seen[1]["body"], R"({"text":"hello"})");
    EXPECT_EQ(seen[1]["headers"]["Authorization"], "Bearer " + kToken);
    EXPECT_EQ(seen[2]["path"], "/api/seeds/voice-notes/seed");

    // The site refuses the token: it is forgotten, and the next toggle asks nothing.
    routes({{"/api/seeds/*/seed", {{"status", 401}}}});
    // A 401 during the call gives the same answer as having no token at all, so the caller has one
    // signed-out state to handle.
    EXPECT_EQ(run(command_quib_seed_toggle, "quib_seed_toggle", {{"id", "voice-notes"}}), signed_out);
    EXPECT_EQ(read_quib_token(settings_folder), std::nullopt);
    EXPECT_EQ(run(command_quib_seed_toggle, "quib_seed_toggle", {{"id", "voice-notes"}}), signed_out);
    // The count starts again with routes(), or it would be at least 4 by now. The 1 is the refused
    // toggle; a second toggle that reached the site would make it 2.
    EXPECT_EQ(site->requests().size(), 1u);
}

}  // namespace
}  // namespace quib::social
