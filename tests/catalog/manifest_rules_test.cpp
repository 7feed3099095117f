/*
 * Checks the sentences and values that come out of a manifest request, without a catalog to talk
 * to. Most tests build an HTTP outcome by hand, with answer() or failure(), and pass it to
 * manifest_outcome, which gives either the parsed JSON or one sentence for the user. The id tests
 * use an origin on port 1, so a sentence about the id proves that nothing was asked of the network
 * first. The last test runs the page command itself as a task, with a FakeApp and a launcher made
 * from default settings.
 */
#include <gtest/gtest.h>

#include "../common/fake_app.hpp"
#include "../common/hostile_text.hpp"
#include "../common/json_args.hpp"
#include "../common/run_task.hpp"

#include "catalog/manifest.hpp"
#include "core/launcher.hpp"
#include "platform/app.hpp"

namespace quib::catalog {
namespace {

using support::HttpFailure;
using support::HttpFailureKind;
using support::HttpResponse;
using Outcome = std::expected<HttpResponse, HttpFailure>;

constexpr std::string_view kOrigin = "https://quib.example.com";

TEST(ManifestId, BadIdIsRefusedBeforeAnyRequest) {
    // An origin nothing could be fetched from: the sentence shows the id check came first.
    const auto result = fetch_manifest("http://127.0.0.1:1", "a/b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "a/b is not an app id.");
}

// The id is quoted safely in every sentence that names it.
TEST(ManifestId, SentencesQuoteTheIdSafely) {
    EXPECT_EQ(fetch_manifest("http://127.0.0.1:1", test::kHostileText).error(), test::kHostileQuoted + " is not an app id.");
    // An id of 250 letters is shown as its first 200 and an ellipsis, which is three bytes in
    // UTF-8. manifest_outcome does not check the id itself, so such a long one can be passed here.
    const std::string id(250, 'a');
    const std::string shown = std::string(200, 'a') + "\xE2\x80\xA6";
    HttpResponse missing;
    missing.status = 404;
    EXPECT_EQ(manifest_outcome(kOrigin, id, Outcome(missing)).error(), "The catalog has no entry for " + shown + " (404).");
    HttpResponse html;
    html.status = 200;
    html.body = "<p>hi</p>";
    EXPECT_EQ(manifest_outcome(kOrigin, id, Outcome(html)).error(), "The catalog entry for " + shown + " is not readable.");
}

TEST(ManifestAddress, OriginManifestsIdJson) {
    EXPECT_EQ(manifest_address(kOrigin, "weather-desk"), "https://quib.example.com/manifests/weather-desk.json");
}

HttpResponse answer(long status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// The status stays empty when none is known. When there is one, it is weighed before the kind of
// failure: a body cut short after 404 is "no entry (404)", while the same after 200 is "not
// readable".
Outcome failure(HttpFailureKind kind, std::string description, std::optional<long> status = std::nullopt) {
    return std::unexpected(HttpFailure{kind, std::move(description), status});
}

TEST(ManifestOutcome, Sentences) {
    const std::string unreachable =
        "The catalog at https://quib.example.com could not be reached. Check this computer's network.";
    struct Case {
        const char* what;
        Outcome outcome;
        std::string sentence;
    };
    // A plain nlohmann parse skips a leading byte-order mark and takes a NUL as the end of input,
    // so those two rows hold only if the code checks for them itself. The NUL row gives its
    // length, 5, because a bare literal would end at the NUL and leave a valid "{}".
    const Case cases[] = {
        {"no client", failure(HttpFailureKind::NoClient, "Out of memory"),
         "The launcher could not open a connection: Out of memory."},
        {"no response", failure(HttpFailureKind::NoResponse, "Could not resolve host: quib.example.com"), unreachable},
        {"not found", answer(404, "{}"), "The catalog has no entry for ghost (404)."},
        {"redirect not followed", answer(304, ""), "The catalog has no entry for ghost (304)."},
        {"server error", answer(503, "busy"), "The catalog has no entry for ghost (503)."},
        {"html", answer(200, "<!doctype html><p>hi</p>"), "The catalog entry for ghost is not readable."},
        {"empty", answer(200, ""), "The catalog entry for ghost is not readable."},
        {"two values", answer(200, "{} {}"), "The catalog entry for ghost is not readable."},
        {"byte-order mark", answer(200, "\xEF\xBB\xBF{}"), "The catalog entry for ghost is not readable."},
        {"NUL after the value", answer(200, std::string("{}\0{}", 5)), "The catalog entry for ghost is not readable."},
        {"too large", failure(HttpFailureKind::BodyTooLarge, "Maximum file size exceeded", 200),
         "The catalog entry for ghost is not readable."},
        {"too large, status unknown", failure(HttpFailureKind::BodyTooLarge, "Maximum file size exceeded"),
         "The catalog entry for ghost is not readable."},
        {"cut short", failure(HttpFailureKind::BodyFailed, "Transferred a partial file", 200),
         "The catalog entry for ghost is not readable."},
        {"cut short after 404", failure(HttpFailureKind::BodyFailed, "Transferred a partial file", 404),
         "The catalog has no entry for ghost (404)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = manifest_outcome(kOrigin, "ghost", c.outcome);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.sentence);
    }
}

TEST(ManifestOutcome, AnyJsonValueIsTheManifest) {
    // The manifest need not be an object. For the body "null" the result still tests true, since
    // that asks whether there is a value and not what the JSON value is.
    for (const char* body : {R"({"name": "Weather Desk", "media": {"icon": "/i.png"}})", "[1, 2]", "\"words\"", "null",
                             "17", " \n{\"a\": true}\n"}) {
        const auto result = manifest_outcome(kOrigin, "weather-desk", answer(200, body));
        ASSERT_TRUE(result) << body;
        EXPECT_EQ(*result, nlohmann::json::parse(body));
    }
    // Success is not tied to status 200: a 204 with a readable body passes as well.
    EXPECT_TRUE(manifest_outcome(kOrigin, "weather-desk", answer(204, "{}")));
    // A key given twice keeps its last value, as any JSON reader of the page would keep it.
    const auto twice = manifest_outcome(kOrigin, "weather-desk", answer(200, R"({"name": "A", "name": "B"})"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->dump(), R"({"name":"B"})");
}

TEST(ManifestOutcome, NestingIsBounded) {
    // Gives depth opening brackets and as many closing ones, so nested(2) is "[[]]". Such text is
    // valid JSON at any depth, which leaves the bound as the reason for a refusal: 128 levels pass
    // and 129 do not.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(manifest_outcome(kOrigin, "deep", answer(200, nested(128))));
    const auto deeper = manifest_outcome(kOrigin, "deep", answer(200, nested(129)));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error(), "The catalog entry for deep is not readable.");
    // A whole body of brackets, as large as a manifest may be, is refused without parsing it.
    EXPECT_FALSE(manifest_outcome(kOrigin, "deep", answer(200, std::string(kManifestLimits.body_limit, '['))));
    // Brackets inside strings are text, escaped quotes included.
    const std::string text = R"({"a": ")" + std::string(500, '[') + R"(\"{{{{"})";
    // The string holds 500 opening brackets, far over the bound of 128, so counting them as
    // nesting would refuse this body. The escaped quote after them does not end the string, so the
    // four braces that follow are text too.
    const auto in_text = manifest_outcome(kOrigin, "deep", answer(200, text));
    // The error is read only if the check fails, as gtest does not evaluate the streamed part
    // otherwise.
    EXPECT_TRUE(in_text) << in_text.error();
}

TEST(ManifestCommand, AnswerKeepsKeysAscending) {
    // The command hands the sorted value on as an ordered one; its written form is sorted.
    const auto sorted = *manifest_outcome(kOrigin, "x", answer(200, R"({"zeta": 1, "alpha": {"y": 2, "b": 3}})"));
    // nlohmann::json stores keys sorted, while ordered_json keeps the order in which they arrive.
    // Copying from the first to the second therefore fixes the sorted order, in the inner object
    // too.
    EXPECT_EQ(nlohmann::ordered_json(sorted).dump(), R"({"alpha":{"b":3,"y":2},"zeta":1})");
}

TEST(ManifestCommand, ArgumentsAreCheckedFirst) {
    test::FakeApp app;
    auto launcher = std::make_shared<core::Launcher>(engine::EngineConfig{}, core::Settings{}, core::FrameTable{});
    // Takes the arguments as JSON, as a page would send them, and returns the task's result. The
    // three calls share one app and one launcher.
    const auto run = [&](const nlohmann::json& args) {
        return test::run_task(command_quib_manifest, "quib_manifest", test::json_args(args), app, launcher);
    };
    const auto missing = run(nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The argument id of quib_manifest is not valid: it is missing.");

    // The argument is well formed here, so it gets as far as the id rule, which refuses the
    // capital letter with the same sentence fetch_manifest gives.
    const auto bad = run(nlohmann::json{{"id", "Weather"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Weather is not an app id.");

    const auto number = run(nlohmann::json{{"id", 7}});
    ASSERT_FALSE(number);
    // The command's error is a JSON value. Only its being a string is checked, so the wording for
    // a wrong type may change freely.
    EXPECT_TRUE(number.error().is_string());
}

}  // namespace
}  // namespace quib::catalog
