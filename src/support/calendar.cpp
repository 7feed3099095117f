#include "support/calendar.hpp"

#include <chrono>

namespace quib::support {

bool is_calendar_date(std::int64_t year, std::uint64_t month, std::uint64_t day) {
    // std::chrono keeps a month and a day in one byte each and a year in 16 bits: what is past
    // those is refused before it is handed over.
    constexpr auto kFirstYear = static_cast<int>(std::chrono::year::min());
    constexpr auto kLastYear = static_cast<int>(std::chrono::year::max());
    if (year < kFirstYear || year > kLastYear || month > 12 || day > 31) return false;
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    return date.ok();
}

}  // namespace quib::support
