/*
 * Checks two decisions behind the tray menu: what a clicked entry's id asks for, and whether a
 * finished rebuild may still replace the menu on display. The first test runs a table of ids
 * through read_menu_id and compares the resulting variants. The second takes numbers from one
 * MenuOrder and offers them back out of order, with a callback in the tray's place.
 */
#include <gtest/gtest.h>

#include "tray/menu_action.hpp"
#include "tray/menu_order.hpp"

namespace quib::tray {
namespace {

TEST(ReadMenuId, EachIdAsksForItsOneThing) {
    struct Case {
        std::string id;
        MenuAction action;
    };
    // The first colon splits an id, so "stop:a:b" gives "stop" and "a:b". Neither half is checked:
    // an empty one or a word like "restart" passes through.
    const std::vector<Case> cases{
        {"show", ShowMainWindow{}},
        {"launcher-update", ShowMainWindow{}},
        {"about", OpenAboutWindow{}},
        {"quit", QuitLauncher{}},
        {"nothing", NoAction{}},
        {"Quit", NoAction{}},
        {"show ", NoAction{}},
        {"", NoAction{}},
        {"open:journal", AppAction{"open", "journal"}},
        {"stop:journal", AppAction{"stop", "journal"}},
        {"update:journal", AppAction{"update", "journal"}},
        {"stop:a:b", AppAction{"stop", "a:b"}},
        {"restart:journal", AppAction{"restart", "journal"}},
        {"update:--yes", AppAction{"update", "--yes"}},
        {"stop:", AppAction{"stop", ""}},
        {":journal", AppAction{"", "journal"}},
    };
    for (const auto& c : cases) {
        const auto action = read_menu_id(c.id);
        // Has to end the test on a mismatch, since std::get below throws for the wrong
        // alternative.
        ASSERT_EQ(action.index(), c.action.index()) << c.id;
        if (const auto* job = std::get_if<AppAction>(&action)) {
            EXPECT_EQ(*job, std::get<AppAction>(c.action)) << c.id;
        }
    }
}

TEST(MenuOrder, AMenuIsSetOnlyWhenItsRebuildStartedAfterTheOneShown) {
    MenuOrder order;
    const auto first = order.start();
    const auto second = order.start();
    const auto third = order.start();
    std::vector<std::uint64_t> shown;
    // The callback's result decides whether the number counts as shown.
    auto set = [&](std::uint64_t number) { return order.set_if_newer(number, [&] { shown.push_back(number); return true; }); };

    EXPECT_TRUE(set(second));
    EXPECT_FALSE(set(first));    // its engine answered after a later rebuild's
    EXPECT_FALSE(set(second));   // never twice
    // A menu the tray would not take leaves the newer number free.
    EXPECT_FALSE(order.set_if_newer(third, [] { return false; }));
    EXPECT_TRUE(set(third));
    EXPECT_EQ(shown, (std::vector<std::uint64_t>{second, third}));
}

}  // namespace
}  // namespace quib::tray
