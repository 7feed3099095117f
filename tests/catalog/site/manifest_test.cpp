#include <gtest/gtest.h>

#include <string>

#include "catalog/manifest.hpp"
#include "../../common/site_standin.hpp"

namespace quib::catalog {
namespace {

using test::RawServer;
using test::SiteStandin;
using namespace std::chrono_literals;

// The site is started for each test, so its routes and its record of requests begin fresh. Tests
// may therefore count requests from zero.
class CatalogSite : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        site = SiteStandin::start(failure);
        ASSERT_TRUE(site) << failure;
    }

    // One route of the site answers as `how` says.
    void route(const std::string& pattern, nlohmann::json how) {
        ASSERT_TRUE(site->control({{"routes", {{pattern, std::move(how)}}}}));
    }

    // Built when called, because the origin is known only once the site has started.
    std::string unreachable() const {
        return "The catalog at " + site->origin() + " could not be reached. Check this computer's network.";
    }

    std::optional<SiteStandin> site;
};

TEST_F(CatalogSite, ManifestIsTheSitesJson) {
    const auto manifest = fetch_manifest(site->origin(), "weather-desk");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->at("name"), "Weather Desk");
    EXPECT_TRUE(manifest->at("media").at("icon").is_string());

    const auto seen = site->requests();
    // One request is the whole exchange: the manifest is fetched without any question beforehand.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/manifests/weather-desk.json");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "kemroapp-quib-launcher/0.1.5");
}

TEST_F(CatalogSite, AnswersOfTheSite) {
    const std::string path = "/manifests/weather-desk.json";
    struct Case {
        const char* what;
        nlohmann::json how;
        std::string expected_error;   // empty: the manifest is `expected_value`
        nlohmann::json expected_value = nullptr;
    };
    // In the row that is not UTF-8, the two bytes of the accented letter go out in ISO-8859-1 as
    // the single byte 0xE9, which is not valid UTF-8. The row that is too large would be valid
    // JSON, a 1 after many spaces, so its size alone refuses it. With a 404, the status decides
    // even though the body is too large as well.
    const Case cases[] = {
        {"server error", {{"status", 500}}, "The catalog has no entry for weather-desk (500)."},
        {"html page", {{"status", 200}, {"body", "<html><body>Hello</body></html>"}, {"contentType", "text/html"}},
         "The catalog entry for weather-desk is not readable."},
        {"json then words", {{"body", "{\"a\": 1} and more"}}, "The catalog entry for weather-desk is not readable."},
        {"not utf-8", {{"body", "\"caf\xc3\xa9\""}, {"charset", "iso-8859-1"}},
         "The catalog entry for weather-desk is not readable."},
        {"json array", {{"json", {1, "two", nullptr}}}, "", nlohmann::json::array({1, "two", nullptr})},
        {"json string", {{"body", "\"just words\""}}, "", "just words"},
        {"too large", {{"body", std::string(kManifestLimits.body_limit + 1, ' ') + "1"}},
         "The catalog entry for weather-desk is not readable."},
        {"not found and too large", {{"status", 404}, {"body", std::string(kManifestLimits.body_limit + 1, 'x')}},
         "The catalog has no entry for weather-desk (404)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases answer on the same path, so each route takes the place of the one before.
        route(path, c.how);
        const auto manifest = fetch_manifest(site->origin(), "weather-desk");
        if (c.expected_error.empty()) {
            ASSERT_TRUE(manifest) << manifest.error();
            EXPECT_EQ(*manifest, c.expected_value);
        } else {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error(), c.expected_error);
        }
    }
}

TEST_F(CatalogSite, BodyOfExactlyTheLimitIsRead) {
    // The two quotes count towards the limit, so limit - 2 letters make a body of exactly the
    // limit. The row "too large" above covers the other side of this edge.
    std::string body = "\"" + std::string(kManifestLimits.body_limit - 2, 'a') + "\"";
    route("/manifests/weather-desk.json", {{"body", body}});
    const auto manifest = fetch_manifest(site->origin(), "weather-desk");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->get<std::string>().size(), kManifestLimits.body_limit - 2);
}

TEST_F(CatalogSite, UnknownAppIsNoEntry) {
    const auto manifest = fetch_manifest(site->origin(), "ghost");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "The catalog has no entry for ghost (404).");
}

TEST_F(CatalogSite, BadIdsSendNothing) {
    // Covers a capital letter, a slash, nothing at all, a dot and a climb out of the folder. For
    // the empty id the sentence simply starts with a space.
    for (const std::string id : {"Weather", "a/b", "", "weather-desk.json", "../catalog"}) {
        const auto manifest = fetch_manifest(site->origin(), id);
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error(), id + " is not an app id.");
    }
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(CatalogSite, SlowSiteIsUnreachableAfterTheLimit) {
    route("/manifests/weather-desk.json", {{"delay", 3}});
    // Shortens the time limit to 300 ms and keeps the usual body limit, so the late answer is the
    // one thing that can fail. A timeout gives the same sentence as a site that is down.
    const auto manifest = fetch_manifest(site->origin(), "weather-desk", {300ms, kManifestLimits.body_limit});
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), unreachable());
}

TEST_F(CatalogSite, RedirectsWithinHttpAreFollowed) {
    // The relative target is resolved against the site. What comes back is the manifest of
    // voice-notes although weather-desk was asked for, so the content is not compared with the id.
    route("/manifests/weather-desk.json", {{"status", 302}, {"body", ""}, {"headers", {{"Location", "/manifests/voice-notes.json"}}}});
    const auto manifest = fetch_manifest(site->origin(), "weather-desk");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->at("name"), "Voice Notes");
}

TEST_F(CatalogSite, RedirectsToOtherSchemesAreRefused) {
    // A refused redirect counts as no answer at all: the sentence is the unreachable one, not "no
    // entry (302)". Following the file target would instead have read from the local disk.
    for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/manifest.json", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(target);
        route("/manifests/weather-desk.json", {{"status", 302}, {"body", ""}, {"headers", {{"Location", target}}}});
        const auto manifest = fetch_manifest(site->origin(), "weather-desk");
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error(), unreachable());
    }
}

TEST(CatalogNetwork, NobodyListeningIsUnreachable) {
    // Port 1 on loopback: nothing listens there, so the connection is refused at once.
    const auto manifest = fetch_manifest("http://127.0.0.1:1", "weather-desk");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "The catalog at http://127.0.0.1:1 could not be reached. Check this computer's network.");
}

TEST(CatalogNetwork, OnlyHttpOriginsAreSpoken) {
    const auto manifest = fetch_manifest("file://", "weather-desk");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "The catalog at file:// could not be reached. Check this computer's network.");
}

}  // namespace
}  // namespace quib::catalog
