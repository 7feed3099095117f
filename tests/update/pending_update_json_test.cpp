/*
 * Checks how a found update becomes JSON text and when it counts as offered, using plain values
 * with no launcher or files behind them.
 */
#include <gtest/gtest.h>

#include "update/pending_update_json.hpp"

namespace {

using quib::core::PendingUpdate;

TEST(PendingUpdateJson, WritesVersionNotesDateInThatOrder) {
    // Comparing the dumped text, not parsed values, is what makes the member order count.
    EXPECT_EQ(quib::update::pending_update_json(PendingUpdate{"0.1.6", "Small \"mends\".\n", "2026-12-01 9:30:00.0 +00:00:00"}).dump(),
              R"({"version":"0.1.6","notes":"Small \"mends\".\n","date":"2026-12-01 9:30:00.0 +00:00:00"})");
    // Absent notes and date are written as null rather than left out, while an empty optional
    // gives a bare null instead of an object.
    EXPECT_EQ(quib::update::pending_update_json(PendingUpdate{"0.1.6", std::nullopt, std::nullopt}).dump(),
              R"({"version":"0.1.6","notes":null,"date":null})");
    EXPECT_EQ(quib::update::pending_update_json(std::optional<PendingUpdate>()).dump(), "null");
}

TEST(PendingUpdateJson, OffersWhatIsNeitherBlankNorDismissed) {
    struct Row {
        const char* version;
        std::optional<std::string> dismissed;
        bool offered;
    };
    // Both sides are trimmed before they are compared, so " 0.1.6\t" still dismisses 0.1.6. An
    // empty dismissal equals no real version and hides nothing.
    const Row rows[] = {
        {"0.1.6", std::nullopt, true},
        {"0.1.6", "0.1.6", false},
        {"0.1.6", " 0.1.6\t", false},
        {" 0.1.6", "0.1.6 ", false},
        {"0.1.6\xE2\x80\x83", "0.1.6", false},   // an em space is white space too
        {"0.1.7", "0.1.6", true},
        {"0.1.6", "", true},
        {"0.1.6", "0.1.6.0", true},              // dismissals compare text, not versions
        {"0.1.6", "V0.1.6", true},
        {"", std::nullopt, false},
        {"  ", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(quib::update::is_offered(PendingUpdate{row.version, std::nullopt, std::nullopt}, row.dismissed),
                  row.offered)
            << "'" << row.version << "' against '" << row.dismissed.value_or("(none)") << "'";
    }
}

}  // namespace
