// Which days are on the calendar, for both readers of dates.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/calendar.hpp"

namespace quib::support {
namespace {

TEST(CalendarDate, OnlyDaysTheCalendarHas) {
    struct Case {
        std::int64_t year;
        std::uint64_t month, day;
        bool ok;
    };
    constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {2031, 4, 7, true},
        {2031, 1, 31, true},
        {2031, 12, 31, true},
        {2031, 4, 30, true},
        {2031, 4, 31, false},
        {2031, 2, 28, true},
        // February 29: every fourth year, but not a century unless it is a fourth century.
        {2032, 2, 29, true},
        {2031, 2, 29, false},
        {2000, 2, 29, true},
        {1900, 2, 29, false},
        {2100, 2, 29, false},
        {0, 2, 29, true},          // year 0 is a multiple of 400
        {2032, 2, 30, false},
        {2031, 2, 31, false},
        {0, 1, 1, true},
        {9999, 12, 31, true},
        // Months and days out of range, also past what one byte holds.
        {2031, 0, 10, false},
        {2031, 13, 1, false},
        {2031, 4, 0, false},
        {2031, 4, 32, false},
        {2031, 257, 1, false},     // would be month 1 if cut to a byte
        {2031, 1, 257, false},     // would be day 1
        {2031, kHuge, 7, false},
        {2031, 4, kHuge, false},
        {-1, 1, 1, true},
        {40000, 1, 1, false},
        {-40000, 1, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_calendar_date(c.year, c.month, c.day), c.ok) << c.year << "-" << c.month << "-" << c.day;
}

}  // namespace
}  // namespace quib::support
