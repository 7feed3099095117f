#include <gtest/gtest.h>

#include <string>

#include "../../common/process_resources.hpp"
#include "../../common/site_standin.hpp"
#include "support/http_client.hpp"

namespace quib::support {
namespace {

using test::RawServer;
using test::SiteStandin;

std::optional<SiteStandin> start_site() {
    std::string failure;
    auto site = SiteStandin::start(failure);
    EXPECT_TRUE(site) << failure;
    return site;
}

// The requests the site saw for `path`.
std::vector<nlohmann::json> seen_at(const SiteStandin& site, const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& request : site.requests()) {
        if (request["path"] == path) found.push_back(request);
    }
    return found;
}

TEST(HttpClient, PostSendsBodyHeadersAndReadsTheAnswer) {
    auto site = start_site();
    ASSERT_TRUE(site);
    HttpRequest request;
    request.url = site->origin() + "/api/social/counts";
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"X-Quib-Test", "yes"}};
    request.body = R"({"text":"hello"})";
    const auto answer = http_send(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_GT(answer->status, 0);
    EXPECT_TRUE(answer->header("content-type").has_value());
    EXPECT_EQ(answer->header("Content-Length"), std::to_string(answer->body.size()));

    const auto seen = seen_at(*site, "/api/social/counts");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["body"], R"({"text":"hello"})");
    EXPECT_EQ(seen[0]["headers"]["X-Quib-Test"], "yes");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "kemroapp-quib-launcher/0.1.5");
}

// Authorization goes to the origin it was given for, and never along a redirect to another origin
// (the same host on another port is another origin).
TEST(HttpClient, AuthorizationStaysWithItsOrigin) {
    auto first = start_site();
    auto second = start_site();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->control({{"routes",
                                 {{"/away", {{"status", 302}, {"body", ""}, {"headers", {{"Location", second->origin() + "/catalog.json"}}}}},
                                  {"/home", {{"status", 302}, {"body", ""}, {"headers", {{"Location", "/catalog.json"}}}}}}}}));

    for (const char* path : {"/away", "/home"}) {
        HttpRequest request;
        request.url = first->origin() + path;
        request.headers = {{"Authorization", "Bearer quib_0123456789abcdef0123456789abcdef01234567"}, {"X-Other", "kept"}};
        const auto answer = http_send(request);
        ASSERT_TRUE(answer) << answer.error().description;
        EXPECT_EQ(answer->status, 200);
        // The answer says where it came from.
        EXPECT_EQ(answer->final_url, (path == std::string("/away") ? second : first)->origin() + "/catalog.json");
    }
    const auto there = seen_at(*second, "/catalog.json");
    ASSERT_EQ(there.size(), 1u);
    EXPECT_FALSE(there[0]["headers"].contains("Authorization"));
    EXPECT_EQ(there[0]["headers"]["X-Other"], "kept");
    const auto here = seen_at(*first, "/catalog.json");
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0]["headers"]["Authorization"], "Bearer quib_0123456789abcdef0123456789abcdef01234567");
}

TEST(HttpClient, RedirectsAreBounded) {
    auto site = start_site();
    ASSERT_TRUE(site);
    ASSERT_TRUE(site->control({{"routes", {{"/loop", {{"status", 302}, {"body", ""}, {"headers", {{"Location", "/loop"}}}}}}}}));
    HttpRequest request;
    request.url = site->origin() + "/loop";
    request.max_redirects = 3;
    const auto answer = http_send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpFailureKind::NoResponse);
    EXPECT_EQ(seen_at(*site, "/loop").size(), 4u);
}

struct RawCase {
    const char* what;
    std::string reply;
    std::size_t limit;
    HttpFailureKind kind;
    std::optional<long> status;
};

// Answers the stand-in cannot give: a body without Content-Length that runs past the limit (caught
// while it streams in), and a body cut short of its Content-Length.
TEST(HttpClient, BodiesThatCannotBeHeld) {
    const RawCase cases[] = {
        {"streams past the limit", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(5000, 'x'), 4096,
         HttpFailureKind::BodyTooLarge, 200},
        {"declared past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'), 4096,
         HttpFailureKind::BodyTooLarge, 200},
        {"cut short", "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nonly a little", 4096,
         HttpFailureKind::BodyFailed, 404},
        {"no answer at all", "", 4096, HttpFailureKind::NoResponse, std::nullopt},
        {"not http", "SSH-2.0-OpenSSH_9.2\r\n", 4096, HttpFailureKind::NoResponse, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.reply);
        ASSERT_FALSE(server.origin().empty());
        HttpRequest request;
        request.url = server.origin() + "/";
        request.body_limit = c.limit;
        const auto answer = http_send(request);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, c.kind);
        EXPECT_EQ(answer.error().status, c.status);
        EXPECT_FALSE(answer.error().description.empty());
    }
}

TEST(HttpClient, StreamedBodyWithinTheLimitIsWhole) {
    RawServer server("HTTP/1.0 200 OK\r\nX-Kind: plain\r\n\r\n" + std::string(4096, 'y'));
    HttpRequest request;
    request.url = server.origin() + "/";
    request.body_limit = 4096;
    const auto answer = http_send(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, std::string(4096, 'y'));
    EXPECT_EQ(answer->header("x-kind"), "plain");
}

TEST(HttpClient, PiecesOfASuccessfulBodyAreHandedOverWithTheAnnouncedLength) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::uint64_t> announced;
        std::size_t handed;   // bytes handed over
    };
    const Case cases[] = {
        {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'a'), 70000, 70000},
        {"without a length", "HTTP/1.0 200 OK\r\n\r\n" + std::string(70000, 'b'), std::nullopt, 70000},
        {"an error page", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.reply);
        HttpRequest request;
        request.url = server.origin() + "/";
        request.body_limit = 1 << 20;
        std::string handed;
        std::vector<std::optional<std::uint64_t>> lengths;
        request.on_body_piece = [&](std::string_view piece, std::optional<std::uint64_t> announced) {
            handed += piece;
            lengths.push_back(announced);
            return true;
        };
        const auto answer = http_send(request);
        ASSERT_TRUE(answer) << answer.error().description;
        EXPECT_TRUE(answer->body.empty());
        EXPECT_EQ(handed.size(), c.handed);
        for (const auto& length : lengths) EXPECT_EQ(length, c.announced);
    }

    // A piece refused by its taker ends the transfer.
    RawServer server("HTTP/1.0 200 OK\r\n\r\n" + std::string(70000, 'c'));
    HttpRequest request;
    request.url = server.origin() + "/";
    request.on_body_piece = [](std::string_view, std::optional<std::uint64_t>) { return false; };
    const auto answer = http_send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpFailureKind::BodyFailed);
}

// A request that wants only the head ends once the final head is in, whatever the body would be:
// announced far past any limit, or after an interim answer.
TEST(HttpClient, AHeadOnlyRequestNeverReadsTheBody) {
    const struct {
        const char* what;
        std::string reply;
        long status;
    } cases[] = {
        {"announced past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\nX-Kind: huge\r\n\r\n" + std::string(5000, 'x'), 200},
        {"no length", "HTTP/1.0 200 OK\r\nX-Kind: open-ended\r\n\r\n" + std::string(5000, 'x'), 200},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\nX-Kind: key\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.reply);
        HttpRequest request;
        request.url = server.origin() + "/";
        request.body_limit = 4096;
        request.head_only = true;
        const auto answer = http_send(request);
        ASSERT_TRUE(answer) << answer.error().description;
        EXPECT_EQ(answer->status, c.status);
        EXPECT_TRUE(answer->header("X-Kind").has_value());
        EXPECT_TRUE(answer->body.empty());
    }

    // Redirects are followed to the final head.
    auto site = start_site();
    ASSERT_TRUE(site);
    ASSERT_TRUE(site->control({{"routes", {{"/home", {{"status", 302}, {"body", ""}, {"headers", {{"Location", "/catalog.json"}}}}}}}}));
    HttpRequest request;
    request.url = site->origin() + "/home";
    request.head_only = true;
    const auto answer = http_send(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body.empty());
    EXPECT_EQ(seen_at(*site, "/catalog.json").size(), 1u);
}

// A proxy named in the environment carries the request, as for programs that use libcurl; a host
// named in no_proxy is reached directly (here: nothing answers there).
TEST(HttpClient, AProxyNamedInTheEnvironmentCarriesTheRequest) {
    RawServer proxy("HTTP/1.0 200 OK\r\n\r\nfrom the proxy");
    const struct {
        const char* variable;
        const char* direct;
        bool through_proxy;
    } cases[] = {
        {"http_proxy", nullptr, true},
        {"all_proxy", nullptr, true},
        {"http_proxy", "elsewhere.invalid, quib.invalid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        ::setenv(c.variable, proxy.origin().c_str(), 1);
        if (c.direct) ::setenv("no_proxy", c.direct, 1);
        HttpRequest request;
        request.url = "http://quib.invalid/catalog.json";
        request.time_limit = std::chrono::seconds(10);
        const auto answer = http_send(request);
        ::unsetenv(c.variable);
        ::unsetenv("no_proxy");
        if (c.through_proxy) {
            ASSERT_TRUE(answer) << answer.error().description;
            EXPECT_EQ(answer->body, "from the proxy");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind, HttpFailureKind::NoResponse);
        }
    }
}

// Each request's session, connection and context go with it: a catalogue of a thousand manifests
// is a thousand requests.
TEST(HttpClient, RequestsLeaveNoDescriptorBehind) {
    auto site = start_site();
    ASSERT_TRUE(site);
    HttpRequest warm_up;
    warm_up.url = site->origin() + "/catalog.json";
    ASSERT_TRUE(http_send(warm_up));
    const auto before = test::process_resources();
    for (int i = 0; i < 40; ++i) {
        for (const char* path : {"/catalog.json", "/manifests/no-such-app.json"}) {
            HttpRequest request;
            request.url = site->origin() + path;
            ASSERT_TRUE(http_send(request));
        }
    }
    const auto after = test::process_resources();
    EXPECT_LE(after.second, before.second + 2) << "descriptors before " << before.second << ", after " << after.second;
    EXPECT_LE(after.first, before.first + 2) << "threads before " << before.first << ", after " << after.first;
}

TEST(HttpClient, HttpsOnlyRefusesPlainHttp) {
    RawServer server("HTTP/1.0 200 OK\r\n\r\nplain");
    HttpRequest request;
    request.url = server.origin() + "/";
    request.https_only = true;
    const auto answer = http_send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpFailureKind::NoResponse);
}

}  // namespace
}  // namespace quib::support
