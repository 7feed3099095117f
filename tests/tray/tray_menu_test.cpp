/*
 * Pins down the tray menu's text and structure, from one app's url up to the whole list of
 * entries. port_of_url is tested alone, then app_label, which shows that port among its suffixes,
 * then build_tray_menu, which uses those labels as submenu titles. The menu tests build the
 * expected entries by hand, add the shared tail through with_fixed_end and compare through
 * expect_menu, so a changed label or id has to be changed here too.
 */
#include <gtest/gtest.h>

#include "tray/tray_menu.hpp"

namespace quib::tray {
namespace {

using core::RunningApp;
using platform::TrayMenu;
using platform::TrayMenuItem;
using platform::TraySeparator;
using platform::TraySubmenu;

TEST(PortOfUrl, TakesTheDigitsAfterTheLastColonUpToTheFirstSlash) {
    struct Case {
        std::string url;
        std::optional<std::uint16_t> port;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8123/", 8123},
        {"http://127.0.0.1:5173", 5173},
        {"http://[::1]:8080/x", 8080},
        {"http://127.0.0.1:08080/", 8080},
        {"http://127.0.0.1:+80/", 80},
        {"http://127.0.0.1:0000000000000000000008080/", 8080},
        {"http://127.0.0.1:65535/", 65535},
        {"http://127.0.0.1:65536/", std::nullopt},
        {"http://127.0.0.1:70000/", std::nullopt},
        {"http://127.0.0.1:99999999999999999999999/", std::nullopt},
        {"http://localhost/app", std::nullopt},
        {"5000", 5000},
        {"", std::nullopt},
        {"http://127.0.0.1:/", std::nullopt},
        {"http://127.0.0.1:+/", std::nullopt},
        {"http://127.0.0.1:-/", std::nullopt},
        {"http://127.0.0.1:-80/", std::nullopt},
        {"http://127.0.0.1:++80/", std::nullopt},
        {"http://127.0.0.1:80a/", std::nullopt},
        {"http://127.0.0.1: 80/", std::nullopt},
        {"http://127.0.0.1:８０/", std::nullopt},
        {"http://127.0.0.1:8080?x=1", std::nullopt},
        {"http://127.0.0.1:8080/a:9/b", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(port_of_url(c.url), c.port) << c.url;
}

// Takes health before update, while RunningApp is filled with update before health. Both are
// optional strings, so swapping them would still compile and only show up as wrong labels.
RunningApp app(std::string id, std::optional<std::string> url = std::nullopt, std::optional<std::string> health = std::nullopt,
               std::optional<std::string> update = std::nullopt, std::vector<std::string> unmet = {}) {
    return RunningApp{std::move(id), std::move(url), std::move(update), std::move(health), std::move(unmet), std::nullopt};
}

TEST(AppLabel, PutsTheSuffixesInTheirOrderEachAfterTwoBlanks) {
    struct Case {
        RunningApp row;
        std::string label;
    };
    // A suffix appears only for an exact match or a present value: "Unavailable" and "unavailable
    // " add nothing, yet an empty update still counts as one that is ready. A url without a usable
    // port, such as 70000 or an empty one, leaves the port out. Several unmet needs are joined by
    // "or" in a single suffix.
    const std::vector<Case> cases{
        {app("journal"), "journal"},
        {app("journal", "http://127.0.0.1:8123/", "unavailable", "2.0.0", {"chat"}),
         "journal  port 8123  not answering  update ready  no chat model loaded"},
        {app("journal", std::nullopt, std::nullopt, std::nullopt, {"chat", "vision"}),
         "journal  no chat or vision model loaded"},
        {app("journal", "http://127.0.0.1:70000/"), "journal"},
        {app("journal", ""), "journal"},
        {app("journal", std::nullopt, "Unavailable"), "journal"},
        {app("journal", std::nullopt, "unavailable "), "journal"},
        {app("journal", std::nullopt, "ok"), "journal"},
        {app("journal", std::nullopt, std::nullopt, ""), "journal  update ready"},
        // The id is written as it came: the menu shows it as text.
        {app("my_app"), "my_app"},
        {app("a:b", "http://[::1]:5173"), "a:b  port 5173"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_label(c.row), c.label) << c.label;
}

// Begins with its own separator, so the head passed to with_fixed_end should not end with one.
const TrayMenu kFixedEnd{TraySeparator{}, TrayMenuItem{"show", "Show the quib", true},
                         TrayMenuItem{"about", "About Kemro App Quib", true}, TraySeparator{},
                         TrayMenuItem{"quit", "Quit", true}};

TrayMenu with_fixed_end(TrayMenu head) {
    head.insert(head.end(), kFixedEnd.begin(), kFixedEnd.end());
    return head;
}

bool same(const TrayMenuItem& a, const TrayMenuItem& b) { return a.id == b.id && a.label == b.label && a.enabled == b.enabled; }

// Entries compared field by field, with the first difference named.
void expect_menu(const TrayMenu& got, const TrayMenu& want) {
    // An ASSERT leaves only this function, not the test that called it. Equal sizes make want[i]
    // valid below, and equal indexes keep std::get from throwing. Separators carry nothing more to
    // compare.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].index(), want[i].index()) << "entry " << i;
        if (const auto* item = std::get_if<TrayMenuItem>(&got[i])) {
            const auto& other = std::get<TrayMenuItem>(want[i]);
            EXPECT_TRUE(same(*item, other)) << "entry " << i << ": " << item->id << " / " << item->label;
        } else if (const auto* submenu = std::get_if<TraySubmenu>(&got[i])) {
            const auto& other = std::get<TraySubmenu>(want[i]);
            EXPECT_EQ(submenu->label, other.label) << "entry " << i;
            EXPECT_EQ(submenu->enabled, other.enabled) << "entry " << i;
            // Checked before the loop, which indexes both lists by the size of the first.
            ASSERT_EQ(submenu->items.size(), other.items.size()) << "entry " << i;
            for (std::size_t j = 0; j < submenu->items.size(); ++j) {
                EXPECT_TRUE(same(submenu->items[j], other.items[j]))
                    << "entry " << i << "." << j << ": " << submenu->items[j].id << " / " << submenu->items[j].label;
            }
        }
    }
}

TEST(BuildTrayMenu, NothingRunningAndNoUpdateIsTheFixedMenu) {
    expect_menu(build_tray_menu({}, std::nullopt), with_fixed_end({TrayMenuItem{"nothing", "Nothing is running", false}}));
}

TEST(BuildTrayMenu, AWaitingLauncherComesFirstWhateverItsVersionSays) {
    // Only a missing version leaves the entry out. An empty one still gives it, with two blanks
    // between "Quib" and "is".
    for (const std::string version : {"0.1.6", "", " "}) {
        expect_menu(build_tray_menu({}, version),
                    with_fixed_end({TrayMenuItem{"launcher-update", "Kemro App Quib " + version + " is ready", true},
                                    TraySeparator{}, TrayMenuItem{"nothing", "Nothing is running", false}}));
    }
}

TEST(BuildTrayMenu, EachRunningAppIsASubmenuInTheEnginesOrder) {
    // "zeta" stands before "alpha" to show that nothing is sorted. Open is enabled by the presence
    // of a url, even an empty one, while Update needs a version and then names it in its label.
    // Stop is enabled in all three rows.
    const std::vector<RunningApp> running{
        app("zeta", "http://127.0.0.1:8123/", std::nullopt, "2.0.0"),
        app("alpha"),
        app("empty-url", ""),
    };
    expect_menu(build_tray_menu(running, "0.1.6"),
                with_fixed_end({
                    TrayMenuItem{"launcher-update", "Kemro App Quib 0.1.6 is ready", true},
                    TraySeparator{},
                    TraySubmenu{"zeta  port 8123  update ready",
                                true,
                                {{"open:zeta", "Open", true}, {"stop:zeta", "Stop", true}, {"update:zeta", "Update to 2.0.0", true}}},
                    TraySubmenu{"alpha",
                                true,
                                {{"open:alpha", "Open", false}, {"stop:alpha", "Stop", true}, {"update:alpha", "Update", false}}},
                    TraySubmenu{"empty-url",
                                true,
                                {{"open:empty-url", "Open", true},
                                 {"stop:empty-url", "Stop", true},
                                 {"update:empty-url", "Update", false}}},
                }));
}

}  // namespace
}  // namespace quib::tray
