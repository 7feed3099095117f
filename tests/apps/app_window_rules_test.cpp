#include <cmath>
#include <limits>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../common/hostile_text.hpp"
#include "apps/app_window_rules.hpp"

namespace quib::apps {

// How a failing row of the navigation tables prints: by name, not as the bytes of an enum.
static const char* name_of(NavigationFrame frame) {
    switch (frame) {
        case NavigationFrame::Top: return "Top";
        case NavigationFrame::Inner: return "Inner";
        case NavigationFrame::Unknown: return "Unknown";
    }
    return "?";
}
static const char* name_of(NavigationCause cause) {
    switch (cause) {
        case NavigationCause::LinkClicked: return "LinkClicked";
        case NavigationCause::FormSubmitted: return "FormSubmitted";
        case NavigationCause::BackForward: return "BackForward";
        case NavigationCause::Reload: return "Reload";
        case NavigationCause::FormResubmitted: return "FormResubmitted";
        case NavigationCause::Other: return "Other";
    }
    return "?";
}
static const char* name_of(Verdict verdict) {
    switch (verdict) {
        case Verdict::Load: return "Load";
        case Verdict::Refuse: return "Refuse";
        case Verdict::Browser: return "Browser";
    }
    return "?";
}
static void PrintTo(NavigationFrame frame, std::ostream* out) { *out << name_of(frame); }
static void PrintTo(NavigationCause cause, std::ostream* out) { *out << name_of(cause); }
static void PrintTo(Verdict verdict, std::ostream* out) { *out << name_of(verdict); }

namespace {

const std::string kNotLocal = ", which is not an address on this computer, so the launcher will not open a window on it.";

TEST(AppWindowLabel, IsThePrefixAndTheId) { EXPECT_EQ(app_window_label("notes"), "app:notes"); }

struct AddressCase {
    std::string url;
    std::string base;   // empty: refused
    std::string sentence;
};

class AppAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AppAddressTest, GivesTheBaseOrTheSentence) {
    const auto& c = GetParam();
    auto address = app_address("notes", c.url);
    if (c.base.empty()) {
        ASSERT_FALSE(address.has_value()) << c.url;
        EXPECT_EQ(address.error(), c.sentence);
    } else {
        ASSERT_TRUE(address.has_value()) << c.url << ": " << address.error();
        EXPECT_EQ(address->base, c.base);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AppAddressTest,
    testing::Values(
        AddressCase{"http://127.0.0.1:8765/", "http://127.0.0.1:8765", ""},
        AddressCase{"http://localhost:8765", "http://localhost:8765", ""},
        AddressCase{"http://localhost:8080/app/?x=1", "http://localhost:8080", ""},
        AddressCase{"http://localhost:0/", "http://localhost:0", ""},
        // The base is the parser's form, so the app's own pages are inside it whatever the port's
        // spelling.
        AddressCase{"http://localhost:80/", "http://localhost", ""},
        AddressCase{"http://127.0.0.1:08080/", "http://127.0.0.1:8080", ""},
        AddressCase{"https://localhost:8765/", "", "notes is answering at https://localhost:8765/" + kNotLocal},
        AddressCase{"http://localhost/", "", "notes is answering at http://localhost/" + kNotLocal},
        AddressCase{"http://localhost:/", "", "notes is answering at http://localhost:/" + kNotLocal},
        AddressCase{"http://localhost:65536/", "", "notes is answering at http://localhost:65536/" + kNotLocal},
        AddressCase{"http://LOCALHOST:8765/", "", "notes is answering at http://LOCALHOST:8765/" + kNotLocal},
        AddressCase{"http://[::1]:8765/", "", "notes is answering at http://[::1]:8765/" + kNotLocal},
        AddressCase{"http://192.168.1.5:8765/", "", "notes is answering at http://192.168.1.5:8765/" + kNotLocal},
        AddressCase{"http://localhost:-1/", "", "notes is answering at http://localhost:-1/" + kNotLocal},
        AddressCase{"http://localhost:+/", "", "notes is answering at http://localhost:+/" + kNotLocal},
        AddressCase{"http://user@localhost:8765/", "", "notes is answering at http://user@localhost:8765/" + kNotLocal},
        AddressCase{"http:/", "", "notes is answering at http:/" + kNotLocal},
        // An address from outside is quoted safely.
        AddressCase{quib::test::kHostileText, "", "notes is answering at " + quib::test::kHostileQuoted + kNotLocal},
        AddressCase{"http://localhost:+8765/\x1B[2J" + std::string(300, 'x'), "",
                    "notes gave a link the launcher cannot read: http://localhost:+8765/\xEF\xBF\xBD[2J" +
                        std::string(173, 'x') + "\xE2\x80\xA6."},
        // Passes the port test, but a browser's parser refuses the "+".
        AddressCase{"http://localhost:+8765/", "", "notes gave a link the launcher cannot read: http://localhost:+8765/."}));

TEST(LocalAppAuthority, IsTheAuthorityAsWritten) {
    EXPECT_EQ(local_app_authority("http://localhost:+8765/x"), "localhost:+8765");
    EXPECT_EQ(local_app_authority("http://127.0.0.1:0008080?q"), "127.0.0.1:0008080");
    EXPECT_EQ(local_app_authority("http://localhost:65535#top"), "localhost:65535");
    EXPECT_EQ(local_app_authority("http://localhost:8080:9090/"), std::nullopt);
}

struct NavigationCase {
    std::string address;
    Route route;
    std::string handed;   // the address given on
};

class NavigationTest : public testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationTest, StaysInsideTheAppOnly) {
    const auto& c = GetParam();
    auto navigation = judge_navigation(c.address, "http://localhost:8080");
    EXPECT_EQ(navigation.route, c.route) << c.address;
    if (c.route != Route::Drop) {
        EXPECT_EQ(navigation.address, c.handed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationTest,
    testing::Values(NavigationCase{"http://localhost:8080/next", Route::Stay, "http://localhost:8080/next"},
                    NavigationCase{"http://localhost:8080?tab=2", Route::Stay, "http://localhost:8080/?tab=2"},
                    NavigationCase{"http://localhost:8080#top", Route::Stay, "http://localhost:8080/#top"},
                    NavigationCase{"http://LOCALHOST:08080/a", Route::Stay, "http://localhost:8080/a"},
                    NavigationCase{"http://localhost:80801/", Route::Drop, ""},
                    NavigationCase{"http://localhost:8081/", Route::Browser, "http://localhost:8081/"},
                    NavigationCase{"https://example.com/docs", Route::Browser, "https://example.com/docs"},
                    NavigationCase{"http://localhost:8080@example.com/", Route::Browser, "http://localhost:8080@example.com/"},
                    NavigationCase{"mailto:someone@example.com", Route::Drop, ""},
                    NavigationCase{"file:///etc/passwd", Route::Drop, ""},
                    NavigationCase{"kemroquib://open/notes", Route::Drop, ""},
                    NavigationCase{"about:blank", Route::Drop, ""},
                    NavigationCase{"", Route::Drop, ""}));

struct DecisionCase {
    std::string address;
    NavigationFrame frame;
    bool user_gesture;
    NavigationCause cause;
    Verdict verdict;
};

// A row as one line: "about:blank, Top frame, with a gesture, LinkClicked -> Refuse".
std::string described(const DecisionCase& c) {
    return testing::PrintToString(c.address) + ", " + name_of(c.frame) + " frame, " +
           (c.user_gesture ? "with" : "without") + " a gesture, " + name_of(c.cause) + " -> " + name_of(c.verdict);
}
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << described(c); }

class DecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTest, KeepsTheTopFrameOnTheAppAndSendsOnlyWhatTheUserAskedFor) {
    const auto& c = GetParam();
    auto decided = decide_navigation("http://localhost:8080", {c.address, c.frame, c.user_gesture, c.cause});
    EXPECT_EQ(decided.verdict, c.verdict) << described(c);
    if (c.verdict == Verdict::Browser) {
        EXPECT_EQ(decided.address, judge_navigation(c.address, "http://localhost:8080").address);
    }
}

using enum NavigationFrame;
using enum NavigationCause;
using enum Verdict;
INSTANTIATE_TEST_SUITE_P(
    Navigations, DecisionTest,
    testing::Values(
        // The app's own pages load in every frame, however they were asked for.
        DecisionCase{"http://localhost:8080/next", Top, false, Other, Load},
        DecisionCase{"http://localhost:8080?tab=2", Top, true, LinkClicked, Load},
        DecisionCase{"http://localhost:8080/", Unknown, false, Reload, Load},
        DecisionCase{"http://localhost:8080/", Inner, false, BackForward, Load},
        // The top frame never shows anything but the app: no empty or written-in-place document, no
        // data or blob document, no other scheme, whoever asks.
        DecisionCase{"about:blank", Top, false, Other, Refuse},
        DecisionCase{"about:blank", Top, true, LinkClicked, Refuse},
        DecisionCase{"about:srcdoc", Top, false, Other, Refuse},
        DecisionCase{"data:text/html,<p>x</p>", Top, true, Other, Refuse},
        DecisionCase{"blob:http://localhost:8080/0b2c", Top, false, Other, Refuse},
        DecisionCase{"mailto:someone@example.com", Top, true, LinkClicked, Refuse},
        DecisionCase{"file:///etc/passwd", Top, true, LinkClicked, Refuse},
        DecisionCase{"", Top, true, LinkClicked, Refuse},
        // Another web address leaves for the browser only when the user's action asked for it.
        DecisionCase{"https://example.com/docs", Top, true, LinkClicked, Browser},
        DecisionCase{"https://example.com/docs", Top, true, Other, Browser},
        DecisionCase{"http://localhost:8081/", Top, true, FormSubmitted, Browser},
        DecisionCase{"https://example.com/docs", Top, false, Other, Refuse},
        DecisionCase{"https://example.com/docs", Top, false, LinkClicked, Refuse},
        // A history step or a reload is no request for a new page.
        DecisionCase{"https://example.com/docs", Top, true, BackForward, Refuse},
        DecisionCase{"https://example.com/docs", Top, true, Reload, Refuse},
        DecisionCase{"https://example.com/docs", Top, true, FormResubmitted, Refuse},
        // Frames inside the page load as the engine allows them.
        DecisionCase{"https://example.com/embedded", Inner, false, Other, Load},
        DecisionCase{"about:blank", Inner, false, Other, Load},
        DecisionCase{"mailto:someone@example.com", Inner, false, Other, Load},
        // Not knowing the frame: an about: address gives nothing a frame lacks, so only the one that
        // writes a frame in place goes on; everything else is left to the guards that know the frame,
        // and nothing goes to the browser from here.
        DecisionCase{"about:blank", Unknown, false, Other, Refuse},
        DecisionCase{"about:blank#top", Unknown, true, LinkClicked, Refuse},
        DecisionCase{"ABOUT:BLANK", Unknown, false, Other, Refuse},
        DecisionCase{"about:version", Unknown, false, Other, Refuse},
        DecisionCase{"about:srcdoc", Unknown, false, Other, Load},
        DecisionCase{"data:text/html,<p>x</p>", Unknown, false, Other, Load},
        DecisionCase{"https://example.com/docs", Unknown, true, LinkClicked, Load},
        DecisionCase{"https://example.com/docs", Unknown, false, Other, Load}),
    // Each row's name says its frame, gesture, cause and verdict; its place in the table keeps it unique.
    [](const testing::TestParamInfo<DecisionCase>& info) {
        const auto& c = info.param;
        return std::string(name_of(c.frame)) + (c.user_gesture ? "Gesture" : "NoGesture") + name_of(c.cause) +
               name_of(c.verdict) + "_" + std::to_string(info.index);
    });

TEST(Navigation, ABaseOfTheDefaultPortTakesTheAppsPages) {
    auto address = app_address("notes", "http://localhost:80/");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(judge_navigation("http://localhost/next", address->base).route, Route::Stay);
    EXPECT_EQ(judge_navigation("http://localhost:80/next", address->base).route, Route::Stay);
    EXPECT_EQ(judge_navigation("http://localhost.example/", address->base).route, Route::Browser);
}

TEST(Navigation, ALongerPortIsAnotherApp) {
    EXPECT_EQ(judge_navigation("http://localhost:8080/", "http://localhost:808").route, Route::Browser);
    EXPECT_EQ(judge_navigation("http://localhost:808/", "http://localhost:808").route, Route::Stay);
}

// What an app window hands the browser, told as a run of the user's input ("input") and the
// addresses the page asks for with ("asked") or without ("unasked") the web engine's user-gesture
// mark: one trip for each input, the first address that comes with a gesture taking it.
TEST(BrowserTrips, OneGestureIsAtMostOneTrip) {
    struct Case {
        std::vector<std::string> run;
        std::string trips;   // "+" a trip, "-" stays home, for each address in the run
    };
    const Case cases[] = {
        {{"asked"}, "-"},                                    // no input: nothing leaves
        {{"unasked"}, "-"},
        {{"input", "unasked"}, "-"},                         // a timer long after the click
        {{"input", "asked"}, "+"},
        {{"input", "asked", "asked", "asked"}, "+--"},       // a loop of window.open
        {{"input", "unasked", "asked"}, "-+"},               // the way stays open for the asked one
        {{"input", "input", "asked", "asked"}, "+-"},        // two inputs before: still one way
        {{"input", "asked", "input", "asked", "asked"}, "++-"},
    };
    for (const auto& c : cases) {
        BrowserTrips trips;
        std::string told;
        for (const auto& step : c.run) {
            if (step == "input") trips.user_input();
            else told += trips.take(step == "asked") ? "+" : "-";
        }
        EXPECT_EQ(told, c.trips) << testing::PrintToString(c.run);
    }
}

TEST(TopFrameRules, BlockEveryTopFrameDocumentButTheAppsOwn) {
    const auto rules = nlohmann::json::parse(top_frame_rules("http://127.0.0.1:8080"));
    ASSERT_EQ(rules.size(), 2u);
    for (const auto& rule : rules) {
        // Only the top frame's documents: frames inside the page and their resources are left alone.
        EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"}));
        EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
        EXPECT_EQ(rule["trigger"]["url-filter-is-case-sensitive"], true);
    }
    EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
    EXPECT_EQ(rules[0]["action"], nlohmann::json({{"type", "block"}}));
    EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^http://127\\.0\\.0\\.1:8080[/?#]");
    EXPECT_EQ(rules[1]["action"], nlohmann::json({{"type", "ignore-previous-rules"}}));
}

TEST(TopFrameRules, LetThroughExactlyTheAddressesThatStay) {
    // The engine matches its own form of an address, which is the URL parser's.
    for (const char* base : {"http://localhost:8080", "http://localhost:808", "http://127.0.0.1:8080", "http://localhost"}) {
        const auto rules = nlohmann::json::parse(top_frame_rules(base));
        const std::regex inside(rules[1]["trigger"]["url-filter"].get<std::string>());
        for (const char* address : {"http://localhost:8080/next", "http://localhost:8080/?tab=2", "http://localhost/",
                                    "http://127.0.0.1:8080/a#top", "http://localhost:8081/",
                                    "http://localhost.example/", "http://127.0.0.1:8080@evil.example/",
                                    "http://127x0x0x1:8080/", "https://localhost:8080/", "mailto:a@localhost"}) {
            const bool stays = judge_navigation(address, base).route == Route::Stay;
            const auto parsed = support::parse_url(address);
            ASSERT_TRUE(parsed) << address;
            EXPECT_EQ(std::regex_search(parsed->href(), inside, std::regex_constants::match_continuous), stays)
                << base << " " << parsed->href();
        }
    }
}

TEST(TopFrameRules, AreNamedAfterTheirBaseWithoutClashes) {
    EXPECT_EQ(top_frame_rules_name("http://localhost:8080"), "app-window-http_3a_2f_2flocalhost_3a8080");
    std::set<std::string> names;
    for (const char* base : {"http://localhost:8080", "http://localhost:808", "http://127.0.0.1:8080",
                             "http://127_2e0.0.1:8080", "http://localhost"}) {
        names.insert(top_frame_rules_name(base));
    }
    EXPECT_EQ(names.size(), 5u);
}

struct FrameCase {
    core::Frame frame;
    bool usable;
};

class FrameBoundsTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameBoundsTest, UsesOnlyPlausibleFrames) {
    const auto& c = GetParam();
    EXPECT_EQ(frame_in_bounds(c.frame), c.usable)
        << c.frame.width << " x " << c.frame.height << " at " << c.frame.x << ", " << c.frame.y;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameBoundsTest,
    testing::Values(FrameCase{{640, 480, 100, 50}, true}, FrameCase{{320, 240, -9999.5, -1999.5}, true},
                    FrameCase{{20000, 20000, 19999.9, 19999.9}, true},
                    // Narrower than the window's minimum, but still a frame the user could have left.
                    FrameCase{{399, 319, 0, 0}, true}, FrameCase{{300, 480, 0, 0}, false},
                    FrameCase{{640, 239, 0, 0}, false}, FrameCase{{20001, 480, 0, 0}, false},
                    FrameCase{{640, 20001, 0, 0}, false}, FrameCase{{640, 480, -10000, 0}, false},
                    FrameCase{{640, 480, 20000, 0}, false}, FrameCase{{640, 480, 0, -2000}, false},
                    FrameCase{{640, 480, 0, 20000}, false}, FrameCase{{kNaN, 480, 0, 0}, false},
                    FrameCase{{640, 480, kNaN, 0}, false}, FrameCase{{640, kInf, 0, 0}, false}));

TEST(FindSavedFrame, TakesTheBareIdAndItsBounds) {
    core::FrameTable frames{{"notes", {640, 480, 100, 50}}, {"wide", {300, 480, 0, 0}}, {"app:clock", {640, 480, 0, 0}}};
    EXPECT_EQ(find_saved_frame(frames, "notes"), (core::Frame{640, 480, 100, 50}));
    EXPECT_EQ(find_saved_frame(frames, "wide"), std::nullopt);
    EXPECT_EQ(find_saved_frame(frames, "clock"), std::nullopt);
    EXPECT_EQ(find_saved_frame(frames, "Notes"), std::nullopt);
}

struct DownloadCase {
    std::string url;
    std::string name;
};

class DownloadNameTest : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadNameTest, IsTheLastSegmentAsWritten) {
    EXPECT_EQ(download_file_name(GetParam().url), GetParam().name) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadNameTest,
    testing::Values(DownloadCase{"http://localhost:8080/files/report.pdf", "report.pdf"},
                    DownloadCase{"http://localhost:8080/export/", "download"},
                    DownloadCase{"http://localhost:8080/a%20b.txt", "a%20b.txt"},
                    DownloadCase{"http://localhost:8080/get?file=x.csv#part", "get"},
                    DownloadCase{"http://localhost:8080", "download"},
                    DownloadCase{"http://localhost:8080/files/../up.txt", "up.txt"},
                    DownloadCase{"http://localhost:8080/files/..", "download"},
                    DownloadCase{"blob:http://localhost:8080/7d1f4a", "download"},
                    DownloadCase{"data:text/plain,hello", "download"},
                    DownloadCase{"not a url", "download"}));

TEST(FreeDownloadPath, NumbersTheNameBeforeItsExtension) {
    const std::filesystem::path folder = "/home/u/Downloads";
    std::set<std::filesystem::path> taken;
    auto is_taken = [&](const std::filesystem::path& p) { return taken.contains(p); };

    EXPECT_EQ(free_download_path(folder, "report.pdf", is_taken), folder / "report.pdf");
    taken = {folder / "report.pdf"};
    EXPECT_EQ(free_download_path(folder, "report.pdf", is_taken), folder / "report (1).pdf");
    taken = {folder / "report.pdf", folder / "report (1).pdf"};
    EXPECT_EQ(free_download_path(folder, "report.pdf", is_taken), folder / "report (2).pdf");
    taken = {folder / "download"};
    EXPECT_EQ(free_download_path(folder, "download", is_taken), folder / "download (1)");
    taken = {folder / ".profile"};
    EXPECT_EQ(free_download_path(folder, ".profile", is_taken), folder / ".profile (1)");
    taken = {folder / "data.tar.gz"};
    EXPECT_EQ(free_download_path(folder, "data.tar.gz", is_taken), folder / "data.tar (1).gz");
}

}  // namespace
}  // namespace quib::apps
