// The pace of one job's progress: at most one step per gap, the newest held back and sent when the
// gap has passed or the job ends, a rising fraction at once; driven by a clock the test moves.

#include "apps/step_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quib::apps {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = StepPacer::Clock;

struct Arrival {
    double at_ms;
    double fraction;
    std::string line;
};

struct Sent {
    double at_ms;
    std::string line;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) { *os << s.line << "@" << s.at_ms; }

// Plays the arrivals against a pacer, keeping every wake-up it asks for at the time it names (before
// an arrival at the same moment), ends the job at `end_ms`, then plays the wake-ups still asked for.
// Gives each step sent with the time it went.
std::vector<Sent> play(const std::vector<Arrival>& arrivals, double end_ms) {
    Clock::time_point now{};
    StepPacer pacer([&] { return now; });
    std::vector<Sent> sent;
    std::vector<Clock::time_point> wakes;
    const auto at = [](double ms) { return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                                                    std::chrono::duration<double, std::milli>(ms)); };
    const auto ms_of = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - Clock::time_point{}).count();
    };
    const auto follow = [&](StepPacer::Pace pace) {
        if (pace.send) sent.push_back({ms_of(now), pace.send->line});
        if (pace.wake_at) {
            EXPECT_TRUE(wakes.empty()) << "a second wake-up asked for while one is waiting";
            EXPECT_GT(*pace.wake_at, now);
            wakes.push_back(*pace.wake_at);
        }
    };
    const auto wake_until = [&](Clock::time_point until) {
        while (!wakes.empty() && wakes.front() <= until) {
            now = wakes.front();
            wakes.erase(wakes.begin());
            follow(pacer.wake());
        }
    };
    for (const auto& arrival : arrivals) {
        wake_until(at(arrival.at_ms));
        now = at(arrival.at_ms);
        follow(pacer.offer(InstallStep{std::nullopt, arrival.fraction, "w1", arrival.line, "downloading"}));
    }
    wake_until(at(end_ms));
    now = at(end_ms);
    if (auto last = pacer.finish()) sent.push_back({end_ms, last->line});
    wake_until(Clock::time_point::max());
    return sent;
}

struct PaceCase {
    const char* name;
    std::vector<Arrival> arrivals;
    double end_ms;
    std::vector<Sent> expected;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class PaceCases : public testing::TestWithParam<PaceCase> {};

TEST_P(PaceCases, SendWhatTheTableSays) {
    const auto& c = GetParam();
    EXPECT_EQ(play(c.arrivals, c.end_ms), c.expected);
}

constexpr double kDown = 0.15;

INSTANTIATE_TEST_SUITE_P(
    Cases, PaceCases,
    testing::Values(
        PaceCase{"the_first_step_goes_at_once", {{0, kDown, "a"}}, 1000, {{0, "a"}}},
        PaceCase{"steps_a_gap_apart_all_go_when_they_come",
                 {{0, kDown, "a"}, {50, kDown, "b"}, {100, kDown, "c"}, {400, kDown, "d"}}, 1000,
                 {{0, "a"}, {50, "b"}, {100, "c"}, {400, "d"}}},
        PaceCase{"a_burst_keeps_its_newest_for_the_end_of_the_gap",
                 {{0, kDown, "a"}, {10, kDown, "b"}, {20, kDown, "c"}, {49.999, kDown, "d"}}, 1000,
                 {{0, "a"}, {50, "d"}}},
        PaceCase{"the_held_step_goes_with_the_end_of_the_job_and_not_again",
                 {{0, kDown, "a"}, {10, kDown, "b"}}, 20, {{0, "a"}, {20, "b"}}},
        PaceCase{"nothing_held_nothing_at_the_end", {{0, kDown, "a"}, {60, kDown, "b"}}, 61, {{0, "a"}, {60, "b"}}},
        PaceCase{"every_rising_phase_goes_at_once",
                 {{0, 0.05, "resolving"}, {1, 0.15, "downloading"}, {2, 0.8, "verified"}, {3, 0.85, "unpacking"},
                  {4, 1.0, "ready"}},
                 5, {{0, "resolving"}, {1, "downloading"}, {2, "verified"}, {3, "unpacking"}, {4, "ready"}}},
        PaceCase{"a_rise_drops_the_older_held_step",
                 {{0, kDown, "a"}, {10, kDown, "b"}, {20, 0.8, "c"}, {30, 0.8, "d"}}, 1000,
                 {{0, "a"}, {20, "c"}, {70, "d"}}},
        PaceCase{"a_fraction_below_the_top_is_paced", {{0, 0.8, "a"}, {5, kDown, "b"}}, 1000, {{0, "a"}, {50, "b"}}},
        PaceCase{"the_same_fraction_again_is_no_rise",
                 {{0, 1.0, "ready"}, {1, 1.0, "ready again"}, {2, 1.0, "and again"}}, 1000,
                 {{0, "ready"}, {50, "and again"}}},
        PaceCase{"a_steady_stream_goes_out_one_a_gap",
                 {{0, kDown, "0"}, {20, kDown, "20"}, {40, kDown, "40"}, {60, kDown, "60"}, {80, kDown, "80"},
                  {100, kDown, "100"}, {120, kDown, "120"}, {140, kDown, "140"}},
                 1000, {{0, "0"}, {50, "40"}, {100, "80"}, {150, "140"}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Three hundred thousand steps in three seconds: about twenty a second reach the page, in the order
// they came, and the last one among them.
TEST(StepPacer, AFloodIsThinnedToTheGapAndEndsOnItsLastStep) {
    std::vector<Arrival> flood{{0, 0.05, "Looking up w1"}};
    for (int i = 1; i <= 300'000; ++i) flood.push_back({i * 0.01, kDown, "Downloading " + std::to_string(i) + " KB"});
    const auto sent = play(flood, 3000.005);
    const double gaps = 3000.005 / static_cast<double>(StepPacer::kGap.count());
    EXPECT_LE(sent.size(), static_cast<std::size_t>(gaps) + 3);
    EXPECT_GE(sent.size(), static_cast<std::size_t>(gaps) - 1);
    EXPECT_EQ(sent.front().line, "Looking up w1");
    EXPECT_EQ(sent.back().line, "Downloading 300000 KB");
    std::vector<int> order;
    for (std::size_t i = 1; i < sent.size(); ++i) order.push_back(std::stoi(sent[i].line.substr(12)));
    EXPECT_TRUE(std::ranges::is_sorted(order));
    // Paced ones a gap apart; only the end of the job may send sooner.
    for (std::size_t i = 2; i + 1 < sent.size(); ++i) {
        EXPECT_GE(sent[i].at_ms - sent[i - 1].at_ms, StepPacer::kGap.count() - 1e-6) << sent[i].line;
    }
}

}  // namespace
}  // namespace quib::apps
