#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "../../common/temp_folder.hpp"
#include "site_test.hpp"
#include "social/quib_token.hpp"
#include "social/site_request.hpp"

namespace quib::social {
namespace {

using test::SiteStandin;
using test::TempFolder;

// 45 characters: "quib_" and 40 hexadecimal digits, here beef and then 36 times a.
const std::string kToken = "quib_" + std::string(40, 'a').replace(0, 4, "beef");
const std::string kOtherToken = "quib_" + std::string(40, 'b');
// Two ways to fail after the site was reached: kRead when the body did not arrive whole or was too
// large, kShape when it arrived but is not a view that can be read.
const std::string kRead = "The quib answered, but its answer could not be read.";
const std::string kShape = "The quib answered in a shape this launcher cannot read.";

// Takes three bytes as one 24-bit number and writes it as four letters of 6 bits. A last group of
// one byte ends in "==" and one of two bytes in "=", so the single byte 0xFF becomes "/w==".
// Routes are set through JSON, whose strings cannot hold bytes that are not UTF-8, so such bodies
// are given in this form.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Where char is signed, a byte from 0x80 up would be negative without the cast, and its
        // sign bits would spoil the letters before it.
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// ASCII text (with "\xFC" standing for one Latin-1 letter) as UTF-16LE.
std::string utf16le(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The byte is the low half of the UTF-16 unit and the zero its high half, which is right
        // for characters below U+0100: 0xFC becomes FC 00, which is U+00FC.
        out += c;
        out += '\0';
    }
    return out;
}

// One string for either outcome lets a table hold answers and failures in the same column, and the
// prefix keeps them apart.
std::string answer_text(const SocialResult& result) {
    return result ? social_answer_json(*result).dump() : "failure: " + result.error();
}

std::string refused(std::string_view state, std::string_view message) {
    return social_answer_json({std::string(state), std::string(message), std::nullopt}).dump();
}

class SocialRequestSite : public SiteTest {
protected:
    // The check is an EXPECT because ASSERT needs a function that returns void. A failed start
    // therefore still returns, and the caller has to test the optional before using it.
    static std::optional<SiteStandin> another_site(std::vector<std::string> extra = {}, std::filesystem::path ca = {}) {
        std::string failure;
        auto started = SiteStandin::start(failure, std::move(extra), std::move(ca));
        EXPECT_TRUE(started) << failure;
        return started;
    }

    // The time limit passed in is overwritten with 5 seconds, while other settings in `limits`,
    // such as ca_file, go through. The token given here is the one to send; the folder is where a
    // saved one lies, and saving is left to the test.
    SocialResult ask(std::string method, std::string path, std::optional<std::string> token,
                     std::optional<std::string> body = std::nullopt, std::optional<std::string> base = std::nullopt,
                     SiteLimits limits = {}) {
        limits.time_limit = std::chrono::milliseconds(5'000);
        return social_request({folder.path(), std::move(token), std::move(method), std::move(path), std::move(body)},
                              base.value_or(site->origin()), limits);
    }
    SocialResult view(std::optional<std::string> token = kToken) {
        return ask("GET", "/api/seeds/weather-desk/social", std::move(token));
    }

    // Looks only for the file; a test that cares which token is in it calls read_quib_token.
    bool token_kept() const { return std::filesystem::exists(quib_token_file(folder.path())); }

    // The Authorization header of each request a site saw, or "(none)".
    static std::vector<std::string> authorizations(const SiteStandin& on) {
        std::vector<std::string> out;
        for (const auto& request : on.requests())
            out.push_back(request["headers"].contains("Authorization") ? request["headers"]["Authorization"].get<std::string>() : "(none)");
        return out;
    }

    // gtest builds a new fixture object for each test, so each one has a folder of its own and a
    // token saved in one test is not met in the next.
    TempFolder folder;
};

// The four requests are read back by position at the end: a view with the token, a view without, a
// seed given, a comment written. The seed goes out with an empty body, and the comment's JSON must
// arrive exactly as it was passed in.
TEST_F(SocialRequestSite, ReadsGivesAndWritesWithTheTokenWhereOneIsGiven) {
    const auto read = view();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->state, "ok");
    EXPECT_EQ(read->social->seeds, 12u);
    EXPECT_EQ(read->social->comments.size(), 2u);
    EXPECT_EQ(read->social->stack.kind, "heap");
    EXPECT_EQ(view(std::nullopt)->social->seeds, 12u);

    const auto given = ask("POST", "/api/seeds/weather-desk/seed", kToken);
    EXPECT_EQ(given->social->seeds, 13u);
    EXPECT_TRUE(given->social->mine);
    const auto written = ask("POST", "/api/seeds/voice-notes/comments", kToken, R"({"text":"Works well."})");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->social->comments.back().text, "Works well.");
    EXPECT_EQ(written->social->comments.back().author.handle, "you");

    const auto seen = site->requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0]["headers"]["Authorization"], "Bearer " + kToken);
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "kemroapp-quib-launcher/0.1.5");
    EXPECT_FALSE(seen[1]["headers"].contains("Authorization"));
    EXPECT_EQ(seen[2]["method"], "POST");
    EXPECT_EQ(seen[2]["path"], "/api/seeds/weather-desk/seed");
    EXPECT_EQ(seen[2]["body"], "");
    EXPECT_EQ(seen[3]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(seen[3]["body"], R"({"text":"Works well."})");
}

// A refusal status, even 599, comes back as an answer with a state and a sentence; a failure is
// left for a broken exchange or a success whose body is no view. Waits up to 119 seconds are told
// in seconds and longer ones in minutes rounded up, so 121 gives 3. A Retry-After that is no plain
// number, or one too long to hold such as the 25 digits, is quoted instead.
TEST_F(SocialRequestSite, EveryStatusIsAnAnswerAndOnlyAnUnreadableExchangeFails) {
    struct Case {
        const char* what;
        nlohmann::json how;
        std::string answer;
    };
    const std::string hour = refused("rateLimited", "Try again in one hour.");
    // The 3 MB body is well-formed JSON, so getting kRead and not kShape shows that its size was
    // what stopped it.
    const Case cases[] = {
        {"401", {{"status", 401}}, refused("signedOut", "Sign in with a quib token in Settings to give seeds and comment.")},
        {"403", {{"status", 403}}, refused("unverified", "Comments need a verified Kemro on your quib account.")},
        {"429 without Retry-After", {{"status", 429}}, hour},
        {"429 empty", {{"status", 429}, {"headers", {{"Retry-After", ""}}}}, hour},
        {"429 0", {{"status", 429}, {"headers", {{"Retry-After", "0"}}}}, refused("rateLimited", "Try again in 0 seconds.")},
        {"429 119", {{"status", 429}, {"headers", {{"Retry-After", "119"}}}}, refused("rateLimited", "Try again in 119 seconds.")},
        {"429 120", {{"status", 429}, {"headers", {{"Retry-After", "120"}}}}, refused("rateLimited", "Try again in 2 minutes.")},
        {"429 121", {{"status", 429}, {"headers", {{"Retry-After", "121"}}}}, refused("rateLimited", "Try again in 3 minutes.")},
        {"429 3600", {{"status", 429}, {"headers", {{"Retry-After", "3600"}}}}, refused("rateLimited", "Try again in 60 minutes.")},
        {"429 +90", {{"status", 429}, {"headers", {{"Retry-After", "+90"}}}}, refused("rateLimited", "Try again in 90 seconds.")},
        {"429 -5", {{"status", 429}, {"headers", {{"Retry-After", "-5"}}}}, refused("rateLimited", "Try again after -5.")},
        {"429 25 digits", {{"status", 429}, {"headers", {{"Retry-After", "1234567890123456789012345"}}}},
         refused("rateLimited", "Try again after 1234567890123456789012345.")},
        {"429 date", {{"status", 429}, {"headers", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}},
         refused("rateLimited", "Try again after Wed, 21 Oct 2026 07:28:00 GMT.")},
        {"500 with the site's words", {{"status", 500}, {"json", {{"error", "Down for a moment."}}}},
         refused("error", "Down for a moment.")},
        {"500 saying the token back", {{"status", 500}, {"echo", "Token {token} is odd; {token}!"}},
         refused("error", "Token [quib token] is odd; [quib token]!")},
        {"429 saying the token back", {{"status", 429}, {"headers", {{"Retry-After", "after " + kToken}}}},
         refused("rateLimited", "Try again after after [quib token].")},
        {"404 with an error object", {{"status", 404}, {"json", {{"error", {{"message", "x"}}}}}},
         refused("error", "The quib answered 404 Not Found.")},
        {"599 not JSON", {{"status", 599}, {"body", "oops"}}, refused("error", "The quib answered 599 <unknown status code>.")},
        {"204", {{"status", 204}, {"body", ""}}, "failure: " + kShape},
        {"200 empty", {{"body", ""}}, "failure: " + kShape},
        {"200 html", {{"body", "<html></html>"}, {"contentType", "text/html"}}, "failure: " + kShape},
        {"a key twice", {{"body", R"({"seeds": 1, "seeds": 2})"}}, "failure: " + kShape},
        {"null comments", {{"json", {{"seeds", 1}, {"comments", nullptr}}}}, "failure: " + kShape},
        {"3 MB", {{"body", R"({"seeds": 1, "pad": ")" + std::string(3 << 20, 'x') + "\"}"}}, "failure: " + kRead},
        {"cut short", {{"truncate", 10}}, "failure: " + kRead},
        {"reset", {{"reset", true}}, "failure: " + unreachable_sentence()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        routes({{"/api/seeds/*/social", c.how}});
        EXPECT_EQ(answer_text(view()), c.answer);
    }
    // Nothing answers at all.
    EXPECT_EQ(answer_text(ask("GET", "/x", kToken, std::nullopt, "http://127.0.0.1:1")), "failure: " + unreachable_sentence());
}

TEST_F(SocialRequestSite, ASuccessThatSaysTheTokenBackShowsItOnlyBlankedOutInItsWords) {
    // Puts the same token in each text field, so the checks can tell field by field where it is
    // blanked out. The last form has the underscore percent-encoded: substr(5) skips "quib_" and
    // leaves the 40 digits.
    const auto comment = [](const std::string& said) {
        return nlohmann::json{{"id", "c-" + said},
                              {"author", {{"handle", said}, {"name", "Me " + said}, {"avatar", "https://a.example/" + said}}},
                              {"text", "My token is " + said + ", twice: " + said + "; as an address: https://q/?t=quib%5F" +
                                           said.substr(5)},
                              {"at", said}};
    };
    routes({{"/api/seeds/*/social", {{"json", {{"seeds", 2}, {"comments", {comment(kToken)}}}}}}});
    const auto read = view();
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->social->comments.size(), 1u);
    const auto& shown = read->social->comments[0];
    // The words people read have it hidden, however it was written.
    EXPECT_EQ(shown.text, "My token is [quib token], twice: [quib token]; as an address: https://q/?t=[quib token]");
    EXPECT_EQ(shown.author.handle, "[quib token]");
    EXPECT_EQ(shown.author.name, "Me [quib token]");
    // What the comment carries as data stays as the site gave it.
    EXPECT_EQ(shown.id, "c-" + kToken);
    EXPECT_EQ(shown.author.avatar, "https://a.example/" + kToken);
    EXPECT_EQ(shown.at, kToken);
    EXPECT_EQ(read->social->seeds, 2u);

    // Another token, or none sent: nothing of the user's is in the answer, and it stays as it came.
    const auto other = view(kOtherToken);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->social->comments[0].text, comment(kToken)["text"].get<std::string>());
    EXPECT_EQ(view(std::nullopt)->social->comments[0].author.handle, kToken);
}

TEST_F(SocialRequestSite, BodiesAreDecodedByTheirCharset) {
    const std::string view_text = R"({"comments": [{"id": "c", "author": {"name": "J)" "\xFC" R"(rgen"}, "text": "Gr)" "\xFC"
                                  R"(\u00df", "at": "t"}]})";
    struct Case {
        const char* what;
        nlohmann::json how;
        std::string name;
    };
    // The rows lead to the same name except the last, where the lone 0xFC is read as UTF-8 and
    // becomes U+FFFD (EF BF BD) without spoiling the rest. A charset may be quoted and in
    // capitals, and the byte order mark FF FE beats it.
    const Case cases[] = {
        {"utf-16le without a mark", {{"bytes", base64(utf16le(view_text))}, {"contentType", "application/json; charset=utf-16le"}},
         "J\xC3\xBCrgen"},
        {"utf-16le with its mark", {{"bytes", base64("\xFF\xFE" + utf16le(view_text))}, {"contentType", "application/json; charset=\"UTF-16LE\""}},
         "J\xC3\xBCrgen"},
        {"the mark wins over the charset", {{"bytes", base64("\xFF\xFE" + utf16le(view_text))}, {"contentType", "application/json; charset=utf-8"}},
         "J\xC3\xBCrgen"},
        {"latin1", {{"bytes", base64(view_text)}, {"contentType", "application/json; charset=latin1"}}, "J\xC3\xBCrgen"},
        {"an unknown charset is UTF-8", {{"bytes", base64(R"({"comments": [{"id": "c", "author": {"name": "J)" "\xC3\xBC" R"(rgen"}, "text": "x", "at": "t"}]})")},
                                         {"contentType", "application/json; charset=x-nope"}},
         "J\xC3\xBCrgen"},
        {"invalid bytes", {{"bytes", base64(view_text)}, {"contentType", "application/json"}}, "J\xEF\xBF\xBDrgen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        routes({{"/api/seeds/*/social", c.how}});
        const auto read = view();
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->social->comments.size(), 1u);
        EXPECT_EQ(read->social->comments[0].author.name, c.name);
    }
}

// The order of steps matters. The token is saved once and has to outlive three requests answered
// with 401 before the fourth removes it, so a step that forgot it too early fails the check right
// after it.
TEST_F(SocialRequestSite, A401ForgetsTheTokenOnlyWhenItRefusedTheVeryTokenSaved) {
    routes({{"/api/seeds/*/social", {{"status", 401}}}});
    ASSERT_TRUE(save_quib_token(folder.path(), kToken));
    // Sent without a token: nothing of the user's was refused.
    EXPECT_EQ(view(std::nullopt)->state, "signedOut");
    EXPECT_TRUE(token_kept());
    // The request carried another token than the one saved meanwhile.
    EXPECT_EQ(view(kOtherToken)->state, "signedOut");
    EXPECT_EQ(read_quib_token(folder.path()), kToken);
    // A 401 whose body never arrives whole is no answer at all.
    routes({{"/api/seeds/*/social", {{"status", 401}, {"truncate", 5}}}});
    EXPECT_EQ(answer_text(view()), "failure: " + kRead);
    EXPECT_TRUE(token_kept());
    // The very token saved.
    routes({{"/api/seeds/*/social", {{"status", 401}}}});
    EXPECT_EQ(view()->state, "signedOut");
    EXPECT_FALSE(token_kept());
    EXPECT_EQ(view()->state, "signedOut");   // and again, with nothing left to remove
}

TEST_F(SocialRequestSite, TheTokenNeverFollowsARedirectToAnotherOrigin) {
    auto elsewhere = another_site();
    ASSERT_TRUE(elsewhere);
    routes({{"/api/seeds/moved/social", {{"status", 302}, {"headers", {{"Location", "/api/seeds/weather-desk/social"}}}}},
            {"/api/seeds/away/social", {{"status", 307}, {"headers", {{"Location", elsewhere->origin() + "/api/seeds/weather-desk/social"}}}}}});
    routes(*elsewhere, {{"/api/seeds/*/social", {{"status", 401}}}});
    ASSERT_TRUE(save_quib_token(folder.path(), kToken));

    // Within the same origin the token goes along.
    EXPECT_EQ(ask("GET", "/api/seeds/moved/social", kToken)->state, "ok");
    // One entry for the first request and one for the request after the redirect. They are read
    // before the next call, which adds another to this site's recorder.
    EXPECT_EQ(authorizations(*site), (std::vector<std::string>{"Bearer " + kToken, "Bearer " + kToken}));

    // To another origin it does not; and that origin's 401 says nothing about the token.
    EXPECT_EQ(ask("GET", "/api/seeds/away/social", kToken)->state, "signedOut");
    EXPECT_EQ(authorizations(*elsewhere), std::vector<std::string>{"(none)"});
    // The saved token is the very one ask() was given, so a rule that looked only at the 401 would
    // have removed it.
    EXPECT_EQ(read_quib_token(folder.path()), kToken);
}

TEST_F(SocialRequestSite, OverHttpsTheTokenGoesAndARedirectToPlainHttpLeavesItBehind) {
    TempFolder tls;
    auto secure = another_site({"--https", tls.path().string()}, tls / "ca.pem");
    ASSERT_TRUE(secure);
    ASSERT_TRUE(secure->origin().starts_with("https://"));
    routes(*secure, {{"/api/seeds/down/social", {{"status", 301}, {"headers", {{"Location", site->origin() + "/api/seeds/weather-desk/social"}}}}}});
    SiteLimits limits;
    limits.ca_file = tls / "ca.pem";

    const auto read = ask("GET", "/api/seeds/weather-desk/social", kToken, std::nullopt, secure->origin(), limits);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->state, "ok");
    EXPECT_EQ(ask("GET", "/api/seeds/down/social", kToken, std::nullopt, secure->origin(), limits)->state, "ok");
    EXPECT_EQ(authorizations(*secure), (std::vector<std::string>{"Bearer " + kToken, "Bearer " + kToken}));
    // This site does get the token when it is asked directly over plain http, so its absence here
    // comes from the redirect.
    EXPECT_EQ(authorizations(*site), std::vector<std::string>{"(none)"});
}

TEST_F(SocialRequestSite, PlainHttpToAnotherHostNeverCarriesTheToken) {
    // The same stand-in, named by an address that is not one of this computer's own names.
    const std::string port = site->origin().substr(site->origin().rfind(':') + 1);
    const std::string mapped = "http://[::ffff:127.0.0.1]:" + port;
    // The first 13 characters are exactly the state "ok" with its key, enough to tell success
    // without spelling out the whole view.
    EXPECT_EQ(answer_text(view(std::nullopt)).substr(0, 13), R"({"state":"ok")");
    EXPECT_EQ(answer_text(ask("GET", "/api/seeds/weather-desk/social", std::nullopt, std::nullopt, mapped)).substr(0, 13),
              R"({"state":"ok")");
    EXPECT_EQ(answer_text(ask("GET", "/api/seeds/weather-desk/social", kToken, std::nullopt, mapped)),
              "failure: " + unreachable_sentence());
    // Two entries after three calls: the one with the token ended before anything reached the
    // site, though its sentence is that of a site that cannot be reached.
    EXPECT_EQ(authorizations(*site), (std::vector<std::string>{"(none)", "(none)"}));
}

}  // namespace
}  // namespace quib::social
