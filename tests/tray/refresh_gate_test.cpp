#include "tray/refresh_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quib::tray {
namespace {

using namespace std::chrono_literals;

// Each step is a request ('r', expecting whether the caller starts a rebuild now) or the end of the
// running rebuild ('e', expecting whether the caller starts the waiting one, after the fold pause).
struct Step {
    char what;
    bool starts;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

TEST(RefreshGate, OneRunsAtATimeWithAtMostOneMoreWaiting) {
    const std::vector<Case> cases = {
        {"a lone request runs and ends", {{'r', true}, {'e', false}}},
        {"a request after the end runs again", {{'r', true}, {'e', false}, {'r', true}, {'e', false}}},
        {"a request meanwhile runs after the end", {{'r', true}, {'r', false}, {'e', true}, {'e', false}}},
        {"many requests meanwhile fold into one",
         {{'r', true}, {'r', false}, {'r', false}, {'r', false}, {'e', true}, {'e', false}}},
        {"a request while the waiting one runs waits again",
         {{'r', true}, {'r', false}, {'e', true}, {'r', false}, {'e', true}, {'e', false}}},
    };
    for (const auto& c : cases) {
        RefreshGate gate;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            if (step.what == 'r') {
                EXPECT_EQ(gate.request(), step.starts) << c.name << ", step " << i;
                continue;
            }
            // The one that waited is held back 200 ms, so a burst folds into a few rebuilds; nothing
            // waited, nothing starts.
            const auto pause = gate.finished();
            EXPECT_EQ(pause, step.starts ? std::optional(200ms) : std::nullopt) << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace quib::tray
