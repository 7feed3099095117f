/*
 * Follows install links from their text to their effect. install_link_app_id takes the app id out
 * of a link or refuses it, handle_install_link keeps that id as the launcher's pending link and
 * tells the pages, and on_second_instance feeds in the links found among another start's
 * arguments. FakeApp records the events, so the tests compare what was told with what is pending.
 * Listening comes after the launcher is registered, because it also delivers the hand-overs that
 * were waiting.
 */
#include <gtest/gtest.h>

#include "deeplink/deep_link.hpp"

namespace {

struct LinkCase {
    const char* link;
    const char* id;   // nullptr: ignored
};

// Runs on the text alone, with neither an app nor a launcher.
class InstallLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(InstallLinkTest, ReadsTheAppId) {
    const auto& c = GetParam();
    const auto id = quib::deeplink::install_link_app_id(c.link);
    if (c.id == nullptr) {
        EXPECT_FALSE(id.has_value()) << c.link << " gave " << id.value_or("");
    } else {
        ASSERT_TRUE(id.has_value()) << c.link;
        EXPECT_EQ(*id, c.id);
    }
}

// The id is what follows "install" and any number of slashes, even none, up to the next "/", "?"
// or "#". White space around it is trimmed, Unicode spaces included, and the rest must be
// lower-case letters, digits and hyphens. So "install/ wiki-notes " gives "wiki-notes", while
// "install/?x" leaves nothing and is refused. The scheme has to match in lower case here.
INSTANTIATE_TEST_SUITE_P(
    Links, InstallLinkTest,
    ::testing::Values(LinkCase{"kemroquib://install/wiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://install//wiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://install///wiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://installwiki-notes", "wiki-notes"},
                      LinkCase{"kemroquib://install/wiki-notes/extra", "wiki-notes"},
                      LinkCase{"kemroquib://install/wiki-notes?from=web", "wiki-notes"},
                      LinkCase{"kemroquib://install/wiki-notes#top", "wiki-notes"},
                      LinkCase{"kemroquib://install/ wiki-notes ", "wiki-notes"},
                      LinkCase{"kemroquib://install/\u00a0wiki-notes\u3000", "wiki-notes"},
                      LinkCase{"kemroquib://install/9lives", "9lives"},
                      LinkCase{"kemroquib://install/x-", "x-"},
                      // An id that begins with "-" could be read as an option: refused.
                      LinkCase{"kemroquib://install/-x", nullptr},
                      LinkCase{"kemroquib://install/ --help", nullptr},
                      LinkCase{"kemroquib://install/two words", nullptr},
                      LinkCase{"kemroquib://install/wiki\u00e9", nullptr},
                      LinkCase{"kemroquib://install/\xff", nullptr},
                      LinkCase{"kemroquib://install", nullptr},
                      LinkCase{"kemroquib://install/", nullptr},
                      LinkCase{"kemroquib://install/?x", nullptr},
                      LinkCase{"kemroquib://install/Wiki", nullptr},
                      LinkCase{"kemroquib://install/wiki_notes", nullptr},
                      LinkCase{"KEMROQUIB://install/wiki", nullptr},
                      LinkCase{"kemroquib://", nullptr},
                      LinkCase{"kemroquib://open/wiki", nullptr}));

}  // namespace

#include "../common/fake_app.hpp"
#include "core/launcher.hpp"

namespace {

// Returns the launcher it registers with the app, so that a test can look at pending_link after
// the link code has run.
std::shared_ptr<quib::core::Launcher> registered_launcher(quib::test::FakeApp& app) {
    auto launcher = std::make_shared<quib::core::Launcher>(quib::engine::EngineConfig{}, quib::core::Settings{},
                                                          quib::core::FrameTable{});
    app.manage(launcher);
    return launcher;
}

// The ids the pages were told about, in order.
std::vector<std::string> told(const quib::test::FakeApp& app) {
    std::vector<std::string> ids;
    for (const auto& [event, payload] : app.events()) {
        // Also guards the event name: any other event the app recorded fails the test that asked
        // for the ids.
        EXPECT_EQ(event, "deep-link:install");
        ids.push_back(payload.get<std::string>());
    }
    return ids;
}

TEST(InstallLink, HasNoLengthLimit) {
    const std::string id(500, 'a');
    EXPECT_EQ(quib::deeplink::install_link_app_id("kemroquib://install/" + id), id);
}

TEST(HandleInstallLink, KeepsTheLatestIdAndTellsThePages) {
    quib::test::FakeApp app;
    auto launcher = registered_launcher(app);
    quib::deeplink::handle_install_link(app, "kemroquib://install/first");
    // The capital letter makes the id invalid. The link neither reaches the pages nor clears the
    // pending "first".
    quib::deeplink::handle_install_link(app, "kemroquib://install/Bad");
    quib::deeplink::handle_install_link(app, "kemroquib://install/second");
    EXPECT_EQ(told(app), (std::vector<std::string>{"first", "second"}));
    // Only the newest id is pending although the pages heard of both. Taking it empties the place,
    // so a second take finds nothing and an install is not offered twice.
    EXPECT_EQ(launcher->pending_link.take(), std::optional<std::string>("second"));
    EXPECT_EQ(launcher->pending_link.take(), std::nullopt);
}

TEST(SecondInstance, HandsOverEveryLinkInOrder) {
    quib::test::FakeApp app;
    auto launcher = registered_launcher(app);
    quib::deeplink::listen_for_links(app);
    // The flag and the link without an id are skipped without stopping the search, so the link
    // after them is still handled.
    quib::deeplink::on_second_instance(app, {"--flag", "kemroquib://install/one", "kemroquib://", "kemroquib://install/two"});
    EXPECT_EQ(told(app), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(launcher->pending_link.take(), std::optional<std::string>("two"));
}

TEST(SecondInstance, WithoutLinksChangesNothing) {
    quib::test::FakeApp app;
    auto launcher = registered_launcher(app);
    quib::deeplink::listen_for_links(app);
    quib::deeplink::on_second_instance(app, {});
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(launcher->pending_link.take(), std::nullopt);
}

// An empty ids list means that the hand-over must tell the pages nothing.
struct HandOverCase {
    std::vector<std::string> args;   // the second start's arguments after the program name
    std::vector<std::string> ids;    // the ids handled, in order
};

class SecondStartTest : public ::testing::TestWithParam<HandOverCase> {};

// The desktop opens a link by starting the program with the link as its one argument. Each link is
// handled once, whichever way it is read.
TEST_P(SecondStartTest, HandlesEachLinkOnce) {
    quib::test::FakeApp app;
    registered_launcher(app);
    quib::deeplink::listen_for_links(app);
    quib::deeplink::on_second_instance(app, GetParam().args);
    // Compares the whole list, so a link matched both as plain text and as a URL would show up
    // here as the same id twice.
    EXPECT_EQ(told(app), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(
    HandOvers, SecondStartTest,
    ::testing::Values(HandOverCase{{"kemroquib://install/weather-desk"}, {"weather-desk"}},
                      // As URLs are read: the scheme in any case.
                      HandOverCase{{"KEMROQUIB://install/weather-desk"}, {"weather-desk"}},
                      HandOverCase{{"KemroQuib://install//weather-desk#top"}, {"weather-desk"}},
                      HandOverCase{{"  kemroquib://install/weather-desk"}, {"weather-desk"}},
                      // Only a lone argument is read as a URL.
                      HandOverCase{{"KEMROQUIB://install/one", "kemroquib://install/two"}, {"two"}},
                      HandOverCase{{"kemroquib://install/ spaced "}, {"spaced"}},
                      HandOverCase{{"kemroquib://install/two words"}, {}},
                      HandOverCase{{"kemroquib://install/-x"}, {}},
                      HandOverCase{{"KEMROQUIB://install/-x"}, {}},
                      HandOverCase{{"kemroquib://install/"}, {}},
                      HandOverCase{{"install/weather-desk"}, {}},
                      HandOverCase{{"kemroquib:install/weather-desk"}, {}},
                      HandOverCase{{"https://install/weather-desk"}, {}},
                      HandOverCase{{"kemroquib://[install/weather-desk"}, {}}));

TEST(SecondInstance, HandOversBeforeListeningWaitForTheListener) {
    quib::test::FakeApp app;
    quib::deeplink::on_second_instance(app, {"kemroquib://install/early"});
    quib::deeplink::on_second_instance(app, {"kemroquib://install/later"});
    // There is no listener and no launcher yet, so both links have to be held back rather than
    // dropped.
    EXPECT_TRUE(app.events().empty());

    auto launcher = registered_launcher(app);
    quib::deeplink::listen_for_links(app);
    // Listening delivers the waiting links in the order they arrived, which leaves the last one
    // pending.
    EXPECT_EQ(told(app), (std::vector<std::string>{"early", "later"}));
    EXPECT_EQ(launcher->pending_link.take(), std::optional<std::string>("later"));

    quib::deeplink::listen_for_links(app);   // nothing is handled twice
    quib::deeplink::on_second_instance(app, {"kemroquib://install/now"});
    // "early" and "later" appear once each, so the first listen emptied the queue, and "now"
    // appears once although listening was asked for twice.
    EXPECT_EQ(told(app), (std::vector<std::string>{"early", "later", "now"}));
}

}  // namespace
