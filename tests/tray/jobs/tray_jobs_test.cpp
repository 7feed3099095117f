#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>

#include "../../common/png_maker.hpp"
#include "../../common/fake_app.hpp"
#include "../../common/json_args.hpp"
#include "../../common/run_task.hpp"
#include "about/about_window.hpp"
#include "apps/app_commands.hpp"
#include "apps/main_window.hpp"
#include "apps/open_app.hpp"
#include "core/early_answer.hpp"
#include "core/early_reads.hpp"
#include "core/hooks.hpp"
#include "core/launcher.hpp"
#include "tray/tray.hpp"
#include "tray_host.hpp"

namespace quib::tray {
namespace {

using testing_support::FakeTrayHost;
using Lines = std::vector<std::string>;

// A menu one line an entry, so a whole menu is compared at once.
Lines lines(const platform::TrayMenu& menu) {
    struct Line {
        std::string operator()(const platform::TrayMenuItem& item) const {
            return item.id + " '" + item.label + "'" + (item.enabled ? "" : " off");
        }
        std::string operator()(const platform::TraySeparator&) const { return "--"; }
        std::string operator()(const platform::TraySubmenu& submenu) const {
            std::string line = "'" + submenu.label + "' [";
            for (const auto& item : submenu.items) line += " " + (*this)(item);
            return line + " ]";
        }
    };
    Lines out;
    for (const auto& entry : menu) out.push_back(std::visit(Line{}, entry));
    return out;
}

const Lines kFixedEnd{"--", "show 'Show the quib'", "about 'About Kemro App Quib'", "--", "quit 'Quit'"};

Lines ending_fixed(Lines head) {
    head.insert(head.end(), kFixedEnd.begin(), kFixedEnd.end());
    return head;
}

const Lines kNothingRunning = ending_fixed({"nothing 'Nothing is running' off"});

class TrayJobs : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // A fresh home and application, the launcher's settings being `settings`.
    void start(core::Settings settings = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quib-tray-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        std::filesystem::create_directories(home / "resources");
        write("status.json", R"({"running": [{"id": "journal", "url": "http://127.0.0.1:8123/"}]})");
        app = std::make_unique<test::FakeApp>(home / "resources");
        host = std::make_shared<FakeTrayHost>();
        app->manage<platform::TrayHost>(host);
        engine::EngineConfig config;
        config.python_path = std::filesystem::path(QUIB_TEST_DIR) / "fakes/python3.11";
        config.home = home.string();
        launcher = std::make_shared<core::Launcher>(config, std::move(settings), core::FrameTable{});
        app->manage(launcher);
        // The tray reaches the main window, the About window and the apps as the setup hook lets it.
        core::install_window_hooks({
            .show_main_window = apps::show_main_window,
            .open_about_window = [](platform::App& a) { (void)about::open_about_window(a); },
            .open_running_app = apps::open_running_app,
        });
    }

    void TearDown() override {
        // Every test has waited for the work it started to hand over its last result.
        app.reset();
        host.reset();
        core::install_window_hooks({});
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    void write(const std::string& name, const std::string& text) const { std::ofstream(home / name) << text; }

    Lines runs() const {
        Lines out;
        std::ifstream in(home / "runs.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // The tray set up, and its first rebuild ended.
    void set_up_tray() {
        ASSERT_TRUE(setup_tray(*app).has_value());
        wait_for_hand_overs(1);
    }

    // A status run has found "hold" and waits for "go".
    void wait_for_hold_taken() {
        for (int tries = 0; std::filesystem::exists(home / "hold"); ++tries) {
            ASSERT_LT(tries, 6000) << "no status run took the hold";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void wait_for_hand_overs(std::size_t count) {
        ASSERT_TRUE(app->wait_for_hand_overs(count))
            << "only " << app->main_hand_overs() << " of " << count << " rebuilds ended";
    }

    std::vector<platform::TrayMenu> menus() const { return host->menus(); }

    std::size_t events() const { return app->events().size(); }

    // The main page's quib_status, as the dispatcher runs it, answered on another thread (a held
    // run keeps it waiting).
    std::future<core::CommandResult> page_reads_status() {
        return std::async(std::launch::async, [this] {
            return test::run_task(apps::command_quib_status, "quib_status", test::json_args(nlohmann::json::object()),
                                  *app, launcher);
        });
    }

    std::future<core::CommandResult> page_reads_list() {
        return std::async(std::launch::async, [this] {
            return test::run_task(apps::command_quib_list, "quib_list", test::json_args(nlohmann::json::object()), *app,
                                  launcher);
        });
    }

    static std::string first_catalog_id(const core::CommandResult& answer) {
        if (!answer) return "failed: " + answer.error().dump();
        return nlohmann::json::parse(answer->dump()).at("catalog").at(0).at("id").get<std::string>();
    }

    static Lines sorted(Lines lines) {
        std::ranges::sort(lines);
        return lines;
    }

    static std::string first_running_id(const core::CommandResult& answer) {
        if (!answer) return "failed: " + answer.error().dump();
        return nlohmann::json::parse(answer->dump()).at("running").at(0).at("id").get<std::string>();
    }

    std::filesystem::path home;
    std::unique_ptr<test::FakeApp> app;
    std::shared_ptr<FakeTrayHost> host;
    std::shared_ptr<core::Launcher> launcher;
};

TEST_F(TrayJobs, SetupMakesTheIconWithTheFirstMenuThenAsksTheEngine) {
    set_up_tray();
    const auto made = *host->created();
    EXPECT_EQ(made.id, "quib-tray");
    EXPECT_EQ(made.title, "Kemro App Quib");
    EXPECT_FALSE(made.icon.has_value());
    EXPECT_EQ(lines(made.menu), kNothingRunning);
    ASSERT_EQ(menus().size(), 1u);
    EXPECT_EQ(lines(menus()[0]),
              ending_fixed({"'journal  port 8123' [ open:journal 'Open' stop:journal 'Stop' update:journal 'Update' off ]"}));
    EXPECT_EQ(runs(), Lines{"status --json"});
    EXPECT_EQ(events(), 0u);
}

TEST_F(TrayJobs, AnIconThatCannotBeMadeFailsTheSetup) {
    host->fail = true;
    const auto made = setup_tray(*app);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "no tray here");
}

TEST_F(TrayJobs, ThePictureIsTheResourceFoldersPngOrNone) {
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::optional<std::pair<int, int>> size;
    };
    const std::vector<Case> cases{
        {"a PNG", test::make_picture(44, 44), std::pair{44, 44}},
        {"missing", std::nullopt, std::nullopt},
        {"not a PNG", test::make_picture(44, 44, true, "jpeg"), std::nullopt},
        {"text", std::string("not a picture at all"), std::nullopt},
        {"only a PNG's signature", test::make_picture(44, 44).substr(0, 8), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        start();
        if (c.file) {
            std::filesystem::create_directories(home / "resources" / "icons" / "tray");
            std::ofstream(home / "resources" / "icons" / "tray" / "44x44.png", std::ios::binary) << *c.file;
        }
        set_up_tray();
        const auto icon = host->created()->icon;
        ASSERT_EQ(icon.has_value(), c.size.has_value());
        if (icon) {
            EXPECT_EQ(std::pair(icon->width, icon->height), *c.size);
            EXPECT_EQ(icon->pixels.size(), 44u * 44u * 4u);
        }
    }
}

TEST_F(TrayJobs, AFailedStatusRunShowsNothingRunningBesideTheWaitingLauncher) {
    // The user's dismissal of that version does not hide it here.
    core::Settings dismissed;
    dismissed.dismissedUpdate = "0.1.6";
    TearDown();
    start(dismissed);
    launcher->pending_update.replace(core::PendingUpdate{"0.1.6", std::nullopt, std::nullopt});
    set_up_tray();
    std::size_t rebuilds = 1;
    for (const std::string mode : {"refuse", "garbage"}) {
        write("status-mode", mode);
        refresh_tray(*app);
        wait_for_hand_overs(++rebuilds);
        EXPECT_EQ(lines(menus().back()), ending_fixed({"launcher-update 'Kemro App Quib 0.1.6 is ready'", "--",
                                                       "nothing 'Nothing is running' off"}))
            << mode;
    }
    EXPECT_EQ(events(), 0u);   // failures are never reported
}

TEST_F(TrayJobs, ARefreshDuringARebuildWaitsForItThenReadsAFreshStatusWhoseMenuIsShownLast) {
    set_up_tray();
    write("status.json", R"({"running": [{"id": "alpha"}]})");
    write("hold", "");
    refresh_tray(*app);
    wait_for_hold_taken();
    write("status.json", R"({"running": [{"id": "beta"}]})");
    for (int i = 0; i < 5; ++i) refresh_tray(*app);
    // Nothing starts beside the held rebuild: the requests wait for it, folded into one.
    EXPECT_EQ(runs(), (Lines{"status --json", "status --json"}));
    write("go", "");
    wait_for_hand_overs(3);

    const auto set = menus();
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(lines(set[1])[0], "'alpha' [ open:alpha 'Open' off stop:alpha 'Stop' update:alpha 'Update' off ]");
    EXPECT_EQ(lines(set.back())[0], "'beta' [ open:beta 'Open' off stop:beta 'Stop' update:beta 'Update' off ]");
    EXPECT_EQ(runs(), (Lines{"status --json", "status --json", "status --json"}));
}

TEST_F(TrayJobs, ABurstOf100RefreshesCostsTwoStatusRunsAndEndsOnTheNewestMenu) {
    set_up_tray();
    write("status.json", R"({"running": [{"id": "alpha"}]})");
    std::filesystem::remove(home / "runs.log");
    write("hold", "");
    constexpr std::size_t kBurst = 100;
    refresh_tray(*app);
    wait_for_hold_taken();
    write("status.json", R"({"running": [{"id": "beta", "url": "http://127.0.0.1:5173"}]})");
    for (std::size_t i = 1; i < kBurst; ++i) refresh_tray(*app);
    write("go", "");
    wait_for_hand_overs(3);

    // The one that ran when the burst came, and one more for everything that came meanwhile.
    EXPECT_EQ(runs(), Lines(2, "status --json"));
    const auto set = menus();
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(lines(set.back())[0], "'beta  port 5173' [ open:beta 'Open' stop:beta 'Stop' update:beta 'Update' off ]");
    std::cout << "[ figures  ] a burst of " << kBurst << " refreshes: " << runs().size() << " engine runs started\n";
    RecordProperty("burst_engine_runs", static_cast<int>(runs().size()));
}

TEST_F(TrayJobs, AtStartTheFirstMenuAndThePagesFirstReadsTakeTheRunsStartedWithTheLauncher) {
    write("list.json", R"({"catalog": [{"id": "journal"}], "installed": []})");
    write("hold", "");
    // As the setup hook does before the main window is made; the tray comes next.
    core::start_early_reads(*app, launcher->engine, std::chrono::minutes(1));
    ASSERT_TRUE(setup_tray(*app).has_value());
    wait_for_hold_taken();
    // The page asks while the status run is still out, and once more after its first answers.
    auto status = page_reads_status();
    auto list = page_reads_list();
    EXPECT_EQ(first_catalog_id(list.get()), "journal");
    write("go", "");
    EXPECT_EQ(first_running_id(status.get()), "journal");
    wait_for_hand_overs(1);
    EXPECT_EQ(lines(menus().at(0))[0], "'journal  port 8123' [ open:journal 'Open' stop:journal 'Stop' update:journal 'Update' off ]");
    EXPECT_EQ(sorted(runs()), (Lines{"list --json", "status --json"}));

    // Each answer served one read: the page's next reads run the engine.
    write("status.json", R"({"running": [{"id": "beta"}]})");
    write("list.json", R"({"catalog": [{"id": "beta"}], "installed": []})");
    EXPECT_EQ(first_running_id(page_reads_status().get()), "beta");
    EXPECT_EQ(first_catalog_id(page_reads_list().get()), "beta");
    EXPECT_EQ(sorted(runs()), (Lines{"list --json", "list --json", "status --json", "status --json"}));
}

// A clock the test moves by hand, which counts how often it was read.
struct HandClock {
    std::atomic<std::chrono::steady_clock::duration::rep> since_start{0};
    std::atomic<int> reads{0};
    std::chrono::steady_clock::time_point now() {
        ++reads;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since_start.load()));
    }
    void set(std::chrono::milliseconds since) { since_start = std::chrono::steady_clock::duration(since).count(); }
};

// The answers started with the launcher, with the life the launcher gives them: taken up to that
// life after they came; once more has passed, the page's first reads run the engine and see what
// changed meanwhile (an app planted and started from the engine's command line).
TEST_F(TrayJobs, AnswersStartedWithTheLauncherAreNotTakenOnceTheirLifeHasPassed) {
    write("list.json", R"({"catalog": [{"id": "journal"}], "installed": []})");
    auto clock = std::make_shared<HandClock>();
    core::start_early_reads(*app, launcher->engine, core::kEarlyAnswerLife, [clock] { return clock->now(); });
    // Each answer reads the clock as it comes, and nothing else reads it before the page asks.
    for (int tries = 0; clock->reads < 2; ++tries) {
        ASSERT_LT(tries, 6000) << "the runs started with the launcher did not answer";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    write("status.json", R"({"running": [{"id": "beta"}]})");
    write("list.json", R"({"catalog": [{"id": "beta"}], "installed": []})");
    // Its whole life after it came, the status answer is still taken.
    clock->set(core::kEarlyAnswerLife);
    EXPECT_EQ(first_running_id(page_reads_status().get()), "journal");
    // A moment later, the list answer is not.
    clock->set(core::kEarlyAnswerLife + std::chrono::milliseconds(1));
    EXPECT_EQ(first_catalog_id(page_reads_list().get()), "beta");
    EXPECT_EQ(sorted(runs()), (Lines{"list --json", "list --json", "status --json"}));
    EXPECT_EQ(core::kEarlyAnswerLife, std::chrono::seconds(3));
}

TEST_F(TrayJobs, AnUpdateFoundAtStartChangesTheMenuWithoutTakingThePagesFirstStatusFromIt) {
    write("hold", "");
    core::start_early_reads(*app, launcher->engine, std::chrono::minutes(1));
    ASSERT_TRUE(setup_tray(*app).has_value());
    wait_for_hold_taken();
    // A run started from now on would find another app running.
    write("status.json", R"({"running": [{"id": "beta"}]})");
    launcher->pending_update.replace(core::PendingUpdate{"0.1.6", std::nullopt, std::nullopt});
    refresh_tray_update_item(*app);
    auto status = page_reads_status();
    write("go", "");
    EXPECT_EQ(first_running_id(status.get()), "journal");
    // The update's rebuild waited for the first one, and ran on.
    wait_for_hand_overs(2);
    EXPECT_EQ(lines(menus().back())[0], "launcher-update 'Kemro App Quib 0.1.6 is ready'");
}

TEST_F(TrayJobs, AChangeBeforeThePageAsksLeavesTheAnswersStartedWithTheLauncherUntaken) {
    core::start_early_reads(*app, launcher->engine, std::chrono::minutes(1));
    set_up_tray();
    write("status.json", R"({"running": [{"id": "beta"}]})");
    write("list.json", R"({"catalog": [{"id": "beta"}], "installed": []})");
    refresh_tray(*app);   // an app started from the tray, say
    wait_for_hand_overs(2);
    EXPECT_EQ(first_running_id(page_reads_status().get()), "beta");
    EXPECT_EQ(first_catalog_id(page_reads_list().get()), "beta");
    EXPECT_EQ(sorted(runs()), (Lines{"list --json", "list --json", "status --json", "status --json", "status --json"}));
}

TEST_F(TrayJobs, AChangeWhileThePagesStatusRunIsInFlightGetsTheTrayARunOfItsOwn) {
    set_up_tray();
    write("status.json", R"({"running": [{"id": "alpha"}]})");
    write("hold", "");
    auto page = page_reads_status();
    wait_for_hold_taken();
    // The page's run has read the engine; what it reports changes after that, and the tray hears of it.
    write("status.json", R"({"running": [{"id": "beta"}]})");
    refresh_tray(*app);
    // The rebuild ends while the page's run is still held: it did not wait for that one.
    wait_for_hand_overs(2);
    EXPECT_EQ(lines(menus().back())[0], "'beta' [ open:beta 'Open' off stop:beta 'Stop' update:beta 'Update' off ]");
    EXPECT_EQ(runs(), Lines(3, "status --json"));
    write("go", "");
    EXPECT_EQ(first_running_id(page.get()), "alpha");
    EXPECT_EQ(runs(), Lines(3, "status --json"));
}

TEST_F(TrayJobs, AnAppsItemRunsItsVerbThenThePagesHearAndTheMenuIsRebuilt) {
    const std::string long_id(300, 'x');
    struct Case {
        std::string item;
        Lines action_runs;            // before the rebuild's status run
        std::size_t hand_overs = 2;   // the setup's rebuild, the action's rebuild, and an open's window
    };
    const std::vector<Case> cases{
        {"stop:journal", {"stop journal --json"}},
        {"update:journal", {"update journal --yes --json"}},
        {"stop:" + long_id, {"stop " + long_id + " --json"}},
        // Ids that are not app ids never reach the engine.
        {"stop:a:b", {}},
        {"update:--yes", {}},
        {"stop:my_app", {}},
        {"stop:", {}},
        {"open:a:b", {}},
        // A verb of no known kind runs nothing and still tells.
        {"restart:journal", {}},
        // Open asks the engine where the app answers; the window it opens here fails, silently.
        {"open:journal", {"status --json"}, 3},
        {"open:gone", {"status --json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        TearDown();
        start();
        set_up_tray();
        std::filesystem::remove(home / "runs.log");
        host->choose(c.item);
        wait_for_hand_overs(c.hand_overs);
        auto expected = c.action_runs;
        expected.emplace_back("status --json");
        EXPECT_EQ(runs(), expected);
        const auto told = app->events();
        ASSERT_EQ(told.size(), 1u);   // no install:step either
        EXPECT_EQ(told[0].first, "apps:changed");
        EXPECT_TRUE(told[0].second.is_null());
        EXPECT_FALSE(app->exit_code().has_value());
    }
}

TEST_F(TrayJobs, TheFixedItemsRunNothingAndQuitEndsTheLauncherWith0) {
    set_up_tray();
    std::filesystem::remove(home / "runs.log");
    // No main window here to show, no About window yet: these do nothing at all.
    for (const std::string item : {"nothing", "show", "launcher-update", "about", "Quit", "bogus"}) host->choose(item);
    EXPECT_FALSE(app->exit_code().has_value());
    host->choose("quit");
    EXPECT_EQ(app->exit_code(), 0);
    // An app's item after them is the only thing that runs or tells. (Show and the launcher update
    // each hand the window's raising to the main thread, where there is no window to raise.)
    host->choose("restart:journal");
    wait_for_hand_overs(1 + 2 + 1);
    EXPECT_EQ(runs(), Lines{"status --json"});
    EXPECT_EQ(events(), 1u);
}

}  // namespace
}  // namespace quib::tray
