// The pace of one job's progress: within a phase at most one step per gap, the newest held back and
// sent when the gap has passed, before a step of another phase or when the job ends; a step of
// another phase at once, in the engine's order; driven by a clock the test moves.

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
    std::string phase;
    std::string line;
};

struct Sent {
    double at_ms;
    std::string line;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) { *os << s.line << "@" << s.at_ms; }

// The fraction a step of the phase carries, as the engine's lines give it.
double fraction_of(const std::string& phase) {
    if (phase == "resolving") return 0.05;
    if (phase == "downloading") return 0.15;
    if (phase == "verified") return 0.8;
    if (phase == "unpacking") return 0.85;
    return 1.0;
}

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
        for (const auto& step : pace.send) sent.push_back({ms_of(now), step.line});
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
        follow(pacer.offer(InstallStep{std::nullopt, fraction_of(arrival.phase), "w1", arrival.line, arrival.phase}));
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

constexpr const char* kDown = "downloading";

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
        PaceCase{"every_phase_goes_at_once",
                 {{0, "resolving", "resolving"}, {1, kDown, "downloading"}, {2, "verified", "verified"},
                  {3, "unpacking", "unpacking"}, {4, "ready", "ready"}},
                 5, {{0, "resolving"}, {1, "downloading"}, {2, "verified"}, {3, "unpacking"}, {4, "ready"}}},
        PaceCase{"a_phase_out_of_order_goes_at_once_and_in_order",
                 {{0, kDown, "downloading"}, {1, "unpacking", "unpacking"}, {2, "verified", "verified"},
                  {3, "unpacking", "unpacking again"}, {4, "ready", "ready"}},
                 5, {{0, "downloading"}, {1, "unpacking"}, {2, "verified"}, {3, "unpacking again"}, {4, "ready"}}},
        PaceCase{"a_new_phase_sends_the_newest_held_step_of_the_one_before_first",
                 {{0, kDown, "a"}, {10, kDown, "b"}, {20, kDown, "c"}, {30, "verified", "v"}, {40, "verified", "w"}},
                 1000, {{0, "a"}, {30, "c"}, {30, "v"}, {80, "w"}}},
        PaceCase{"a_phase_that_comes_back_is_a_new_phase",
                 {{0, kDown, "a"}, {10, "verified", "v"}, {20, kDown, "b"}, {30, kDown, "c"}}, 1000,
                 {{0, "a"}, {10, "v"}, {20, "b"}, {70, "c"}}},
        PaceCase{"the_same_phase_again_is_paced",
                 {{0, "ready", "ready"}, {1, "ready", "ready again"}, {2, "ready", "and again"}}, 1000,
                 {{0, "ready"}, {50, "and again"}}},
        PaceCase{"a_steady_stream_goes_out_one_a_gap",
                 {{0, kDown, "0"}, {20, kDown, "20"}, {40, kDown, "40"}, {60, kDown, "60"}, {80, kDown, "80"},
                  {100, kDown, "100"}, {120, kDown, "120"}, {140, kDown, "140"}},
                 1000, {{0, "0"}, {50, "40"}, {100, "80"}, {150, "140"}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Three hundred thousand steps in three seconds: about twenty a second reach the page, in the order
// they came, and the last one among them.
TEST(StepPacer, AFloodIsThinnedToTheGapAndEndsOnItsLastStep) {
    std::vector<Arrival> flood{{0, "resolving", "Looking up w1"}};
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
