/*
 * Checks the rules around a request that need no running site: which base address is used, whether
 * the token may go along, how a refusal is put into words and what counts as a comment. The
 * functions are called directly with strings, or with a response built by hand. For
 * prepare_site_call the tests look at the request it builds, or at the sentence it gives instead
 * of one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../common/hostile_text.hpp"
#include "social/social_commands.hpp"
#include "social/site_request.hpp"
#include "support/strict_json.hpp"

namespace quib::social {
namespace {

const std::string kToken = "quib_" + std::string(40, 'c');

// The built-in address goes in with a slash and comes out without, so trailing slashes are cut
// from either source. White space matters only for telling whether the variable is blank, and
// U+2003 (E2 80 83) counts as such. "///" is not blank, so it is taken, and cutting its slashes
// leaves an empty base.
TEST(SiteBase, TakesTheVariableWhenItIsTextThatIsNotBlank) {
    struct Case {
        const char* variable;
        std::string base;
    };
    const Case cases[] = {
        {nullptr, "https://built.in"},
        {"", "https://built.in"},
        {" \t\n\xE2\x80\x83", "https://built.in"},
        {"http://o\xFF", "https://built.in"},                     // not UTF-8
        {"http://127.0.0.1:9///", "http://127.0.0.1:9"},
        {"  http://x.test  ", "  http://x.test  "},                // used with its white space
        {"http://x.test/ ", "http://x.test/ "},                    // a trailing blank keeps the slash
        {"https://x.test/base/", "https://x.test/base"},
        {"///", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(site_base_from(c.variable, "https://built.in/"), c.base) << (c.variable ? c.variable : "(unset)");
    }
}

// A token is passed on byte for byte or refused whole. A line break inside it would otherwise end
// the header early.
TEST(BearerHeader, RefusesControlCharactersButNotTabsOrHighBytes) {
    EXPECT_EQ(bearer_header(kToken).value(), "Bearer " + kToken);
    EXPECT_EQ(bearer_header("a\tb").value(), "Bearer a\tb");
    EXPECT_EQ(bearer_header("caf\xC3\xA9").value(), "Bearer caf\xC3\xA9");
    for (const char* bad : {"a\nb", "a\rb", "a\x7f", "\x01"}) {
        EXPECT_EQ(bearer_header(bad).error(), "That quib token is not readable.") << bad;
    }
}

TEST(TokenTransport, OnlyHttpsOrPlainHttpToThisComputer) {
    struct Case {
        const char* url;
        bool may;
    };
    const Case cases[] = {
        {"https://quib.example/api", true},
        {"http://127.0.0.1:47811/api", true},
        {"http://localhost:1/api", true},
        {"http://LOCALHOST:1/api", true},
        {"http://[::1]:1/api", true},
        {"http://2130706433/api", true},     // 127.0.0.1 written as one number
        {"http://quib.example/api", false},
        {"http://127.0.0.2/api", false},
        {"http://[::ffff:127.0.0.1]/api", false},
        {"http://localhost.example/api", false},
        {"ftp://127.0.0.1/api", false},
    };
    for (const auto& c : cases) {
        const auto url = support::parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(may_carry_token(*url), c.may) << c.url;
    }
    // A request that would carry the token where it must not go is never made.
    EXPECT_EQ(prepare_site_call("http://quib.example/api/seeds/mine", "GET", kToken, {}).error(), unreachable_sentence());
    // An address that cannot be parsed, or is neither http nor https, gives the same sentence as a
    // site that cannot be reached. A bad token has a sentence of its own.
    EXPECT_EQ(prepare_site_call("not a url", "GET", std::nullopt, {}).error(), unreachable_sentence());
    EXPECT_EQ(prepare_site_call("file:///etc/passwd", "GET", std::nullopt, {}).error(), unreachable_sentence());
    EXPECT_EQ(prepare_site_call("https://x.test/a", "GET", std::string("a\nb"), {}).error(), "That quib token is not readable.");
    // Without a token anything http or https is asked; the address goes out as the parser wrote it.
    const auto call = prepare_site_call("HTTP://Quib.Example/api/seeds/x/social", "GET", std::nullopt, {});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->request.url, "http://quib.example/api/seeds/x/social");
    EXPECT_TRUE(call->request.headers.empty());
    const auto with_token = prepare_site_call("https://quib.example/api/seeds/mine", "GET", kToken, {});
    ASSERT_TRUE(with_token);
    ASSERT_EQ(with_token->request.headers.size(), 1u);
    EXPECT_EQ(with_token->request.headers[0].name, "Authorization");
    EXPECT_EQ(with_token->request.time_limit, std::chrono::milliseconds(15'000));
}

// 18446744073709551615 / 60 is 307445734561825860.25, so rounding up gives 861 at the end; adding
// 59 before dividing would overflow 64 bits and give 0. One plus sign and leading zeros are
// accepted before the digits. Two plus signs, a minus or a trailing blank make the value a text to
// quote.
TEST(WaitSentence, FollowsRetryAfter) {
    struct Case {
        std::optional<std::string> retry_after;
        std::string sentence;
    };
    const Case cases[] = {
        {std::nullopt, "Try again in one hour."},
        {"0", "Try again in 0 seconds."},
        {"1", "Try again in 1 seconds."},
        {"119", "Try again in 119 seconds."},
        {"120", "Try again in 2 minutes."},
        {"121", "Try again in 3 minutes."},
        {"3600", "Try again in 60 minutes."},
        {"+90", "Try again in 90 seconds."},
        {"0090", "Try again in 90 seconds."},
        {"-5", "Try again after -5."},
        {"+", "Try again after +."},
        {"++5", "Try again after ++5."},
        {"5 ", "Try again after 5 ."},
        {"18446744073709551615", "Try again in 307445734561825861 minutes."},
        {"1234567890123456789012345", "Try again after 1234567890123456789012345."},
        {"Wed, 21 Oct 2026 07:28:00 GMT", "Try again after Wed, 21 Oct 2026 07:28:00 GMT."},
    };
    for (const auto& c : cases) EXPECT_EQ(wait_sentence(c.retry_after), c.sentence) << c.retry_after.value_or("(none)");
}

// A date the site wrote is quoted safely: cut, a tab shown as U+FFFD.
TEST(WaitSentence, QuotesTheSitesWordsSafely) {
    // The literal is split after \xBD because the "a" that follows is a hexadecimal digit and
    // would be taken into the escape.
    EXPECT_EQ(wait_sentence("in\ta while"), "Try again after in\xEF\xBF\xBD" "a while.");
    // 301 characters go in and 200 are kept, the W and 199 times x; then come an ellipsis (E2 80
    // A6) and the sentence's own full stop.
    EXPECT_EQ(wait_sentence("W" + std::string(300, 'x')), "Try again after W" + std::string(199, 'x') + "\xE2\x80\xA6.");
    EXPECT_EQ(wait_sentence(test::kHostileText), "Try again after " + test::kHostileQuoted + ".");
}

// A tab is kept at this step although it is not visible; wait_sentence is what replaces it. One
// byte outside ASCII drops the whole value.
TEST(WaitSentence, KeepsOnlyVisibleAsciiAndTreatsAnEmptyValueAsNone) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> kept;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"120", "120"},
        {"in\ta while", "in\ta while"},
        {"caf\xC3\xA9", std::nullopt},
        {"a\x7f", std::nullopt},
    };
    for (const auto& c : cases) {
        support::HttpResponse response;
        response.headers.push_back({"X-Other", "1"});
        // Written in lower case and placed after another header, so the lookup has to accept this
        // spelling and go past the first entry.
        if (c.header) response.headers.push_back({"retry-after", *c.header});
        EXPECT_EQ(kept_retry_after(response), c.kept) << c.header.value_or("(none)");
    }
}

TEST(RefusalMessage, IsTheTopLevelErrorStringWithTheTokenBlankedOut) {
    struct Case {
        std::string body;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {R"({"error": "Down for a moment."})", "Down for a moment."},
        {R"(  {"error": ""}  )", ""},
        {R"({"error": "  spaced  "})", "  spaced  "},
        {R"({"error": "first", "error": "last"})", "last"},
        {R"({"error": "Token )" + kToken + R"( is bad; )" + kToken + R"("})", "Token [quib token] is bad; [quib token]"},
        // However the site wrote it: escaped in JSON it quotes, percent-encoded, hexadecimal in capitals.
        {R"({"error": "Sent {\"t\": \"\\u0071uib\\u005F)" + kToken.substr(5) + R"(\"}"})", R"(Sent {"t": "[quib token]"})"},
        {R"({"error": "See https://q/?t=quib%5f)" + kToken.substr(5) + R"(."})", "See https://q/?t=[quib token]."},
        {R"({"error": "Token quib_)" + std::string(40, 'C') + R"(."})", "Token [quib token]."},
        {R"({"error": {"message": "nested"}})", std::nullopt},
        {R"({"error": null})", std::nullopt},
        {R"({"error": 5})", std::nullopt},
        {R"({"message": "no error"})", std::nullopt},
        {R"(["error"])", std::nullopt},
        {R"({"error": "x"} trailing)", std::nullopt},
        {"<html>Down</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_message(c.body, kToken), c.message) << c.body;
    EXPECT_EQ(refusal_message(R"({"error": "x)" + kToken + R"("})", std::nullopt), "x" + kToken);
}

TEST(ReasonPhrase, ComesFromTheStandardTable) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(418), "<unknown status code>");
    EXPECT_EQ(reason_phrase(599), "<unknown status code>");
}

// Trimming comes before counting: 1000 letters with two blanks before and a line break after are
// 1003 characters and still pass. U+3000 and U+00A0 are trimmed like ASCII white space.
TEST(SocialRules, CommentsAreTrimmedAndCountedInCharacters) {
    const std::string cyrillic_1000 = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "\xD0\x96";   // two bytes each
        return text;
    }();
    EXPECT_EQ(comment_text(" \n hello \r\n"), "hello");
    EXPECT_EQ(comment_text("\xE3\x80\x80hi\xC2\xA0"), "hi");
    EXPECT_EQ(comment_text(cyrillic_1000), cyrillic_1000);
    EXPECT_EQ(comment_text("  " + cyrillic_1000 + "\n"), cyrillic_1000);
    EXPECT_EQ(comment_text(cyrillic_1000 + "x"), std::nullopt);
    // Outside the Basic Multilingual Plane a character is four bytes and two UTF-16 units, and still
    // one character: 1000 emoji are a comment, 1001 are not.
    std::string emoji_1000;
    for (int i = 0; i < 1000; ++i) emoji_1000 += "\xF0\x9F\x8C\xB1";
    EXPECT_EQ(comment_text(emoji_1000), emoji_1000);
    EXPECT_EQ(comment_text(emoji_1000 + "\xF0\x9F\x8C\xB1"), std::nullopt);
    // 600 emoji are 2400 bytes and 1200 UTF-16 units, so a limit of 1000 counted in either would
    // refuse them.
    EXPECT_EQ(comment_text(emoji_1000.substr(0, 600 * 4)), emoji_1000.substr(0, 600 * 4));
    EXPECT_EQ(comment_text(std::string(1000, 'x')), std::string(1000, 'x'));
    EXPECT_EQ(comment_text(std::string(1001, 'x')), std::nullopt);
    EXPECT_EQ(comment_text(" \n\t "), std::nullopt);
    EXPECT_EQ(comment_text(""), std::nullopt);

    // comment_body does not trim: the line break at the end survives, so trimming has to be done
    // by comment_text beforehand. Parsing the body again shows that the quotes were escaped
    // properly.
    const auto body = support::parse_strict_json(comment_body("say \"hi\"\n"));
    ASSERT_TRUE(body);
    ASSERT_EQ(body->members.size(), 1u);
    EXPECT_EQ(body->members[0].key, "text");
    EXPECT_EQ(body->members[0].value.text, "say \"hi\"\n");
}

TEST(SocialRules, AnswersMadeWithoutTheSite) {
    // Compared as text, so the order of the keys is fixed as well, and "social" has to be there as
    // null, not left out.
    EXPECT_EQ(social_answer_json(signed_out_answer()).dump(),
              R"({"state":"signedOut","message":"Sign in with a quib token in Settings to give seeds and comment.","social":null})");
    EXPECT_EQ(social_answer_json(bad_comment_answer()).dump(),
              R"({"state":"error","message":"Write a comment of 1 to 1000 characters.","social":null})");
}

}  // namespace
}  // namespace quib::social
