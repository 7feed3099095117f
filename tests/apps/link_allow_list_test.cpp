// The allow-list of addresses the launcher opens in the browser, judged on parsed URLs: what the old
// prefix rule let through for ordinary addresses still passes; look-alikes and user info do not.

#include "apps/link_allow_list.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <glib.h>

#include "../common/hostile_text.hpp"
#include <string>

#include "../common/fake_app.hpp"
#include "../common/json_args.hpp"
#include "apps/open_external_command.hpp"
#include "config/app_context.hpp"
#include "core/launcher.hpp"
#include "platform/app.hpp"

namespace {

using quib::apps::link_allowed;

constexpr std::string_view kCatalogue = "https://quib.example.net";

const std::array<std::string, 8> kAbout = {
    "https://maker.example.com",
    "https://code.example.org/author",
    "https://author.example.com",
    "https://device.example.com",
    "https://quib.example.net",
    "https://other.example.com",
    "https://code.example.org/author/launcher",
    "https://code.example.org/author/launcher/blob/main/LICENSE",
};

struct Row {
    const char* url;
    bool allowed;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.url; }

class AllowList : public testing::TestWithParam<Row> {};

TEST_P(AllowList, Judges) {
    EXPECT_EQ(link_allowed(GetParam().url, kCatalogue, kAbout), GetParam().allowed) << GetParam().url;
}

const Row kLocalApps[] = {
    {"http://localhost:8765/", true},
    {"http://127.0.0.1:8765/path?x=1", true},
    {"http://localhost:8765", true},
    {"http://127.0.0.1:1/#top", true},
    {"http://localhost:80/", true},          // written out, the default port is still a port
    {"http://LOCALHOST:8765/", true},        // the same host once parsed
    {"http://localhost:8765\\app", true},    // a backslash ends the authority of an http address
    {"http://localhost/", false},            // no port
    {"http://localhost", false},
    {"http://localhost:/", false},           // an empty port is no port
    {"http://localhost:", false},
    {"https://localhost:8765/", false},      // other schemes
    {"ftp://localhost:8765/", false},
    {"ws://localhost:8765/", false},
    {"file://localhost/etc/passwd", false},
    {"http://[::1]:8765/", false},           // only the two named hosts
    {"http://192.168.1.5:8765/", false},
    {"http://localhost.evil.com:8765/", false},
    {"http://127.0.0.1.evil.com:8765/", false},
    {"http://localhost:8765@evil.com/", false},          // "localhost:8765" is user info here
    {"http://localhost@evil.com:8765/", false},
    {"http://127.0.0.1:8765@evil.com/", false},
    {"http://localhost:8765.evil.com/", false},          // not a port
    {"http://user@localhost:8765/", false},              // user info on a local address
    {"http://user:secret@127.0.0.1:8765/", false},
    {"http://:secret@localhost:8765/", false},
    {"http://localhost:65536/", false},
    {"http://localhost:+8765/", false},
    {"", false},
    {"localhost:8765", false},
    {"javascript:alert(1)//http://localhost:8765/", false},
};
INSTANTIATE_TEST_SUITE_P(LocalApps, AllowList, testing::ValuesIn(kLocalApps));

const Row kCatalogueSite[] = {
    {"https://quib.example.net", true},
    {"https://quib.example.net/", true},
    {"https://quib.example.net/account/", true},
    {"https://quib.example.net?x=1", true},
    {"https://quib.example.net#top", true},
    {"https://QUIB.example.net/account/", true},
    {"https://quib.example.net:443/account/", true},     // the default port is the same origin
    {"http://quib.example.net/", false},                 // http is another origin
    {"https://quib.example.net:8443/", false},           // so is another port
    {"https://quib.example.net.evil.com/", false},
    {"https://quib.example.netevil.com/", false},
    {"https://quib.example.net@evil.com/", false},
    {"https://user:pw@quib.example.net/", false},        // user info on the catalogue's own origin
    {"https://user@quib.example.net/account/", false},
    {"https://:pw@quib.example.net", false},
    {"https://evil.com/https://quib.example.net/", false},
    {"wss://quib.example.net/", false},
};
INSTANTIATE_TEST_SUITE_P(CatalogueSite, AllowList, testing::ValuesIn(kCatalogueSite));

const Row kAboutLinks[] = {
    {"https://maker.example.com", true},
    {"https://maker.example.com/", true},                // the same address once parsed
    {"https://MAKER.example.com", true},
    {"  https://maker.example.com\n", true},
    {"https://maker.example.com:443", true},
    {"https://code.example.org/author", true},
    {"https://code.example.org/author/launcher", true},
    {"https://code.example.org/author/launcher/blob/main/LICENSE", true},
    {"https://author.example.com", true},
    {"https://device.example.com", true},
    {"https://other.example.com", true},
    {"https://code.example.org/author/", false},         // a trailing slash on a path is another path
    {"https://code.example.org/Author", false},          // paths keep their case
    {"https://code.example.org/author?tab=repositories", false},
    {"https://code.example.org/author#x", false},
    {"https://code.example.org/", false},
    {"https://code.example.org/author/launcher/blob/main/LICENSE/..", false},
    {"https://code.example.org/author/launcher/blob/main/../main/LICENSE", true},  // parses the same
    {"http://maker.example.com", false},
    {"https://maker.example.com/page", false},
    {"https://user@maker.example.com", false},
};
INSTANTIATE_TEST_SUITE_P(AboutLinks, AllowList, testing::ValuesIn(kAboutLinks));

TEST(AllowListOrigin, AnOpaqueCatalogueOriginAllowsNothing) {
    const std::array<std::string, 8> none{};
    EXPECT_FALSE(link_allowed("mailto:someone@example.com", "mailto:someone@example.com", none));
    EXPECT_FALSE(link_allowed("https://quib.example.net/", "not a url", none));
}

TEST(AllowListOrigin, ALoopbackCatalogueOriginIsItsOwnOrigin) {
    const std::array<std::string, 8> none{};
    EXPECT_TRUE(link_allowed("http://127.0.0.1:47811/account/", "http://127.0.0.1:47811", none));
    EXPECT_FALSE(link_allowed("https://127.0.0.1:47811/account/", "http://127.0.0.1:47811", none));
    EXPECT_FALSE(link_allowed("http://user:pw@127.0.0.1:47811/account/", "http://127.0.0.1:47811", none));
}

TEST(AllowListBuild, TheBuildsOwnAboutLinksAndCatalogueAreAllowed) {
    const auto links = quib::config::about_links();
    for (const auto& link : links) EXPECT_TRUE(link_allowed(link, quib::config::site_origin(), links)) << link;
    EXPECT_TRUE(link_allowed(std::string(quib::config::site_origin()) + "/account/", quib::config::site_origin(),
                             links));
}

struct LeaveRow {
    const char* url;
    bool leaves;
};

TEST(LeavingAnAppWindow, OnlyHttpAndHttpsGoToTheOpener) {
    for (const LeaveRow row : {LeaveRow{"http://example.com/", true}, LeaveRow{"https://example.com/x", true},
                               LeaveRow{"HTTPS://example.com/", true}, LeaveRow{"http://localhost:8080/", true},
                               LeaveRow{"file:///etc/passwd", false}, LeaveRow{"javascript:alert(1)", false},
                               LeaveRow{"mailto:a@example.com", false}, LeaveRow{"kemroquib://install/x", false},
                               LeaveRow{"ftp://example.com/", false}, LeaveRow{"data:text/html,x", false},
                               LeaveRow{"blob:https://example.com/1", false}, LeaveRow{"ws://example.com/", false}}) {
        const auto url = quib::support::parse_url(row.url);
        ASSERT_TRUE(url) << row.url;
        EXPECT_EQ(quib::apps::may_leave_app_window(*url), row.leaves) << row.url;
    }
}

// ---- the operation and the command -----------------------------------------------------------

// What open_external_link_then told, once the main loop has turned until it did.
std::expected<void, std::string> opened_link(std::string_view url) {
    std::optional<std::expected<void, std::string>> told;
    quib::apps::open_external_link_then(url, [&](std::expected<void, std::string> result) { told = std::move(result); });
    for (int turn = 0; turn < 100000 && !told; ++turn) g_main_context_iteration(nullptr, TRUE);
    return told.value_or(std::unexpected(std::string("nothing was told")));
}

// Desktop folders with no entries anywhere: nothing handles http, and the opener fails.
void no_desktop_handlers() {
    const auto empty = std::filesystem::temp_directory_path() / "quib-no-handlers";
    std::filesystem::create_directories(empty);
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        ::setenv(name, empty.c_str(), 1);
    }
    ::unsetenv("GIO_USE_PORTALS");
}

TEST(OpenExternalLink, ARefusedAddressGetsTheSentence) {
    for (const char* url : {"http://localhost:8765@evil.com/", "", "https://evil.com/"}) {
        const auto result = opened_link(url);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error(), "The launcher does not open " + std::string(url) + ".");
    }
    // An address from outside is quoted safely: cut, and no control or direction character.
    const auto hostile = opened_link(quib::test::kHostileText);
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error(), "The launcher does not open " + quib::test::kHostileQuoted + ".");
    const auto reversed = opened_link("https://evil.com/\xE2\x80\xAEgpj.exe");
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error(), "The launcher does not open https://evil.com/\xEF\xBF\xBDgpj.exe.");
}

TEST(OpenExternalLink, AnOpenerFailureIsSaid) {
    no_desktop_handlers();
    const auto result = opened_link("http://127.0.0.1:9/");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("That link would not open: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(".")) << result.error();
}

// The command's way: the check answers at once, and the opener's failure arrives later on the main
// loop, in the same words, without holding up the answer.
TEST(OpenExternalLink, WithoutWaitingTheRefusalIsAtOnceAndTheOpenerFailureComesLater) {
    no_desktop_handlers();
    std::vector<std::string> said;
    const auto say = [&](const std::string& why) { said.push_back(why); };

    const auto refused = quib::apps::open_external_link_async("https://evil.com/", say);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The launcher does not open https://evil.com/.");

    ASSERT_TRUE(quib::apps::open_external_link_async("http://127.0.0.1:9/", say));
    EXPECT_TRUE(said.empty());   // nothing is known before the main loop turns
    for (int turn = 0; turn < 100000 && said.empty(); ++turn) g_main_context_iteration(nullptr, TRUE);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("That link would not open: ")) << said[0];
    EXPECT_TRUE(said[0].ends_with(".")) << said[0];
}

TEST(OpenExternalCommand, AnswersTheSentencesAsErrors) {
    quib::test::FakeApp app;
    quib::platform::Invocation call{"open_external", std::nullopt, "about", &app, quib::platform::Responder(nullptr)};
    quib::core::Launcher launcher(quib::engine::EngineConfig{}, quib::core::Settings{}, quib::core::FrameTable{});

    call.args = quib::test::json_args({{"url", "http://localhost@evil.com:8765/"}});
    auto refused = quib::apps::command_open_external(call, launcher);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The launcher does not open http://localhost@evil.com:8765/.");

    call.args = quib::test::json_args({{"url", 5}});
    auto wrong = quib::apps::command_open_external(call, launcher);
    ASSERT_FALSE(wrong);
    ASSERT_TRUE(wrong.error().is_string());
    EXPECT_NE(wrong.error().get<std::string>().find("url"), std::string::npos);

    call.args = quib::test::json_args(nlohmann::json::object());
    EXPECT_FALSE(quib::apps::command_open_external(call, launcher));

    call.args = std::nullopt;  // raw bytes instead of named arguments
    EXPECT_FALSE(quib::apps::command_open_external(call, launcher));
}

}  // namespace
