#pragma once
// Whether a year, month and day name a day of the (proleptic Gregorian) calendar. The changelog's
// release dates and the update feed's publication times are both held to it, so both refuse the
// same days: a 13th month, a day 0, February 29 outside a leap year, April 31.

#include <cstdint>

namespace quib::support {

// True for a real date. The numbers are taken as wide as a reader may have read them, so that a
// month or a day far out of range is refused rather than cut down to one in range.
bool is_calendar_date(std::int64_t year, std::uint64_t month, std::uint64_t day);

}  // namespace quib::support
