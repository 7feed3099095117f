#include <gtest/gtest.h>

#include "deeplink/deep_link.hpp"

namespace {

struct LinkCase {
    const char* link;
    const char* id;   // nullptr: ignored
};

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
                      LinkCase{"kemroquib://install/9lives", "9lives"},
                      LinkCase{"kemroquib://install/-x", "-x"},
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

std::shared_ptr<quib::core::Launcher> registered_launcher(quib::test::FakeApp& app) {
    auto launcher = std::make_shared<quib::core::Launcher>(quib::engine::EngineConfig{}, quib::core::Settings{},
                                                          quib::core::FrameTable{});
    app.manage(launcher);
    return launcher;
}

TEST(HandleInstallLink, KeepsTheLatestIdAndTellsThePages) {
    quib::test::FakeApp app;
    auto launcher = registered_launcher(app);
    quib::deeplink::handle_install_link(app, "kemroquib://install/first");
    quib::deeplink::handle_install_link(app, "kemroquib://install/Bad");
    quib::deeplink::handle_install_link(app, "kemroquib://install/second");
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "deep-link:install");
    EXPECT_EQ(app.events[0].second, "first");
    EXPECT_EQ(app.events[1].second, "second");
    EXPECT_EQ(launcher->pending_link.take(), std::optional<std::string>("second"));
    EXPECT_EQ(launcher->pending_link.take(), std::nullopt);
}

TEST(SecondInstance, HandsOverEveryLinkInOrder) {
    quib::test::FakeApp app;
    auto launcher = registered_launcher(app);
    quib::deeplink::on_second_instance(app, {"--flag", "kemroquib://install/one", "kemroquib://", "kemroquib://install/two"});
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].second, "one");
    EXPECT_EQ(app.events[1].second, "two");
    EXPECT_EQ(launcher->pending_link.take(), std::optional<std::string>("two"));
}

TEST(SecondInstance, WithoutLinksChangesNothing) {
    quib::test::FakeApp app;
    auto launcher = registered_launcher(app);
    quib::deeplink::on_second_instance(app, {});
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(launcher->pending_link.take(), std::nullopt);
}

}  // namespace
