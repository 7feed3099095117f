#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/runtime.hpp"
#include "site_test.hpp"
#include "social/social_counts.hpp"

namespace quib::social {
namespace {

using test::SiteStandin;
using namespace std::chrono_literals;

// Short enough that a hanging site costs the test little; long enough for a busy machine.
constexpr CountsLimits kLimits{2'000ms, 2 * 1024 * 1024, 8};

class SocialCountsSite : public SiteTest {
protected:
    // The answer as the page gets it, after the site's recorder was emptied.
    nlohmann::json counts(const std::vector<std::string>& ids, CountsLimits limits = kLimits) {
        forget_requests();
        // count_social gives its result to a callback, so a promise makes it something to wait
        // for. The get() below holds this frame until the callback has set the value, which the
        // lambda needs because it keeps only a reference to the promise.
        std::promise<SocialCounts> answered;
        auto answer = answered.get_future();
        count_social(platform::shared_runtime(), site->origin(), filter_app_ids(ids), limits,
                     [&answered](SocialCounts got) { answered.set_value(std::move(got)); });
        return nlohmann::json::parse(social_counts_json(answer.get()).dump());
    }

    void forget_requests() {
        support::HttpRequest request;
        request.url = site->origin() + "/_control/requests";
        request.method = "DELETE";
        ASSERT_TRUE(support::http_send(request));
    }

    // The paths the site was asked for, in order (the fallback's in any order, so sorted after the first).
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& request : site->requests()) out.push_back(request["path"]);
        // Leaving the first path in place lets a test see that the bulk request came before the
        // rest. Without the size check, begin() + 1 would step past the end of an empty list,
        // which the last test does read.
        if (out.size() > 1) std::sort(out.begin() + 1, out.end());
        return out;
    }

    // Built by the same writer as the answer, so the derived stack is compared along with the two
    // numbers. A mistake in that writer would show on both sides, which is why one test below
    // spells a stack out.
    static nlohmann::json count(std::uint64_t seeds, std::uint64_t comments) {
        return nlohmann::json::parse(social_counts_json({{"x", social_count(seeds, comments)}}).dump())["x"];
    }
};

// An id with one wrong character is dropped whole, not repaired. The second "b" stays, so repeats
// pass through the filter.
TEST(FilterAppIds, KeepsOnlyLowerCaseLettersDigitsAndHyphensInOrder) {
    EXPECT_EQ(filter_app_ids({"b", "9lives", "", "Foo", "foo_bar", "a b", "caf\xc3\xa9", "-x", "b", "x/y", "x.y"}),
              (std::vector<std::string>{"b", "9lives", "-x", "b"}));
}

// Of the six ids, "Foo" falls to the filter and the repeated one fills a single key, which leaves
// four. "ghost" gets an entry of zeros here, while the fallback leaves it out.
TEST_F(SocialCountsSite, OneRequestServesTheWholeCatalogue) {
    const auto answer = counts({"weather-desk", "voice-notes", "ghost", "Foo", "9lives", "weather-desk"});
    EXPECT_EQ(answer, (nlohmann::json{{"9lives", count(0, 0)},
                                      {"ghost", count(0, 0)},
                                      {"voice-notes", count(3, 0)},
                                      {"weather-desk", count(12, 2)}}));
    const auto seen = site->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/api/social/counts");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "kemroapp-quib-launcher/0.1.5");
    EXPECT_FALSE(seen[0]["headers"].contains("Authorization"));
    // The stack is the pile of the count.
    EXPECT_EQ(answer["weather-desk"]["stack"], nlohmann::json::parse(R"(
        {"kind": "heap", "rows": [5, 4], "count": 12, "number": 12, "words": "12 seeds"})"));
}

// A bad number costs only itself: "weather-desk" loses its seeds to 3.0 but keeps 3 comments, the
// length of its list. 18446744073709551615 is the largest 64-bit value and is kept; one more no
// longer fits and counts as 0. The single path shows that none of this starts the fallback.
TEST_F(SocialCountsSite, CountsTheSiteGivesBadlyAreZero) {
    routes({{"/api/social/counts", {{"json", nlohmann::json::parse(R"({"apps": {
        "weather-desk": {"seeds": 3.0, "comments": [1, 2, 3]},
        "voice-notes": {"seeds": -2, "comments": 1.5},
        "photo-sorter": {"seeds": "7", "comments": null},
        "quib-charts": [4, 5],
        "garden-log": {},
        "dup": {"seeds": 1, "seeds": 2},
        "BAD ID": {"seeds": 9},
        "a": {"seeds": 18446744073709551615, "comments": 18446744073709551616}
    }})")}}}});
    const auto answer = counts({"weather-desk", "voice-notes", "photo-sorter", "quib-charts", "garden-log", "a"});
    EXPECT_EQ(answer, (nlohmann::json{{"a", count(18446744073709551615u, 0)},
                                      {"garden-log", count(0, 0)},
                                      {"photo-sorter", count(0, 0)},
                                      {"quib-charts", count(0, 0)},
                                      {"voice-notes", count(0, 0)},
                                      {"weather-desk", count(0, 3)}}));
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/social/counts"});

    // An empty "apps" object is still a good answer: the app counts as zero and its own view is
    // not asked.
    routes({{"/api/social/counts", {{"json", {{"apps", nlohmann::json::object()}}}}}});
    EXPECT_EQ(counts({"weather-desk"}), (nlohmann::json{{"weather-desk", count(0, 0)}}));
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/social/counts"});
}

TEST_F(SocialCountsSite, EveryWayTheBulkRequestFailsLeadsToEachAppsOwnView) {
    struct Case {
        const char* what;
        nlohmann::json how;
    };
    // The repeated "apps" is given as raw text, since a nlohmann object holds a key once. The 10
    // MB body is well-formed and says 1 seed, so the 12 expected below shows it was refused for
    // passing the 2 MB of kLimits; the 4-second delay passes its 2 seconds in the same way.
    const Case cases[] = {
        {"server error", {{"status", 500}}},
        {"empty object", {{"json", nlohmann::json::object()}}},
        {"array", {{"json", nlohmann::json::array()}}},
        {"apps as a list", {{"json", {{"apps", nlohmann::json::array()}}}}},
        {"no apps", {{"json", {{"counts", nlohmann::json::object()}}}}},
        {"apps given twice", {{"body", R"({"apps": {}, "apps": {}})"}}},
        {"html", {{"body", "<html><body>Down</body></html>"}, {"contentType", "text/html"}}},
        {"10 MB", {{"body", R"({"apps": {"weather-desk": {"seeds": 1, "pad": ")" + std::string(10 << 20, 'x') + "\"}}}"}}},
        {"hangs", {{"delay", 4}}},
        {"resets", {{"reset", true}}},
        {"not found", {{"status", 404}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        routes({{"/api/social/counts", c.how}});
        // "ghost" is asked for but missing from the result, because a view that fails leaves no
        // entry.
        EXPECT_EQ(counts({"weather-desk", "quib-charts", "ghost"}),
                  (nlohmann::json{{"quib-charts", count(1, 0)}, {"weather-desk", count(12, 2)}}));
        EXPECT_EQ(paths(), (std::vector<std::string>{"/api/social/counts", "/api/seeds/ghost/social",
                                                     "/api/seeds/quib-charts/social", "/api/seeds/weather-desk/social"}));
    }
}

// The limits the command itself uses (the tests above pass shorter ones): a bulk answer that comes
// after 12 seconds is not waited for, and each app's own view is asked instead.
TEST_F(SocialCountsSite, TheCommandsOwnLimitGivesUpOnTheBulkAnswerAfter12Seconds) {
    // One second past the limit; the 99 seeds would show up if the late answer were used.
    nlohmann::json late = {{"delay", 13}};
    late["json"]["apps"]["weather-desk"]["seeds"] = 99;
    routes({{"/api/social/counts", late}});
    EXPECT_EQ(counts({"weather-desk"}, CountsLimits{}), (nlohmann::json{{"weather-desk", count(12, 2)}}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/social/counts", "/api/seeds/weather-desk/social"}));
}

// Readable JSON of the wrong shape gives zeros ("quib-charts", "a3"), while HTML, a reset, a key
// given twice and an unknown app give no entry at all. Seeds win over thumbs, 2 over 7 for
// "photo-sorter", and thumbs count where seeds are null. Comments may be a list, counted by its
// length, or a number.
TEST_F(SocialCountsSite, TheFallbackCountsSeedsBeforeThumbsAndLeavesOutWhatFailed) {
    routes({{"/api/social/counts", {{"status", 503}}},
            {"/api/seeds/weather-desk/social", {{"json", {{"seeds", 5}, {"comments", {1, 2}}}}}},
            {"/api/seeds/voice-notes/social", {{"json", {{"thumbs", 7}, {"seeds", nullptr}, {"comments", 4}}}}},
            {"/api/seeds/photo-sorter/social", {{"json", {{"thumbs", 7}, {"seeds", 2}}}}},
            {"/api/seeds/quib-charts/social", {{"json", nlohmann::json::array({1, 2})}}},
            {"/api/seeds/garden-log/social", {{"body", "<html>no</html>"}, {"contentType", "text/html"}}},
            {"/api/seeds/a1/social", {{"reset", true}}},
            // Not apps of the stand-in's catalogue: told to answer 200 all the same.
            {"/api/seeds/a2/social", {{"status", 200}, {"body", R"({"thumbs": 1, "thumbs": 2})"}}},
            {"/api/seeds/a3/social", {{"status", 200}, {"json", {{"thumbs", -3}, {"comments", "many"}}}}}});
    EXPECT_EQ(counts({"weather-desk", "voice-notes", "photo-sorter", "quib-charts", "garden-log", "a1", "a2", "a3",
                      "ghost"}),
              (nlohmann::json{{"a3", count(0, 0)},
                              {"photo-sorter", count(2, 0)},
                              {"quib-charts", count(0, 0)},
                              {"voice-notes", count(7, 4)},
                              {"weather-desk", count(5, 2)}}));
}

TEST_F(SocialCountsSite, TheFallbackAsksAtMostEightAtOnceAndAnswersWhenTheLastHasEnded) {
    // The half-second delay keeps requests open long enough to overlap. The 20 ids below are well
    // above the limit of 8, so the limit has to hold some of them back.
    routes({{"/api/social/counts", {{"status", 500}}}, {"/api/seeds/*/social", {{"delay", 0.5}}}});
    std::vector<std::string> ids;
    for (int round = 0; round < 4; ++round) {
        for (const char* id : {"weather-desk", "voice-notes", "photo-sorter", "quib-charts", "garden-log"}) ids.push_back(id);
    }
    const auto answer = counts(ids);
    EXPECT_EQ(answer.size(), 5u);
    EXPECT_EQ(answer["weather-desk"], count(12, 2));
    const auto seen = site->requests();
    EXPECT_EQ(seen.size(), 21u);   // the bulk request, then every id as given, repeats too

    support::HttpRequest request;
    request.url = site->origin() + "/_control/requests";
    const auto recorder = nlohmann::json::parse(support::http_send(request)->body);
    EXPECT_LE(recorder["mostAtOnce"].get<int>(), 8);
    EXPECT_GT(recorder["mostAtOnce"].get<int>(), 1);   // side by side, not one after another
}

TEST_F(SocialCountsSite, ASiteThatAnswersNothingGivesNothingAndNoIdAsksNothing) {
    routes({{"/api/*", {{"reset", true}}}});
    EXPECT_EQ(counts({"weather-desk", "voice-notes"}), nlohmann::json::object());
    EXPECT_EQ(paths().size(), 3u);

    // The filter leaves none of these ids, so not even the bulk request goes out.
    EXPECT_EQ(counts({"Weather", "", "x y"}), nlohmann::json::object());
    EXPECT_TRUE(paths().empty());
}

}  // namespace
}  // namespace quib::social
