#pragma once
// The release date of a version as the changelog gives it, and that date in words. Pure logic.
//
// A release heading in the changelog is a line "## {version} - {date}", the date written as year,
// month and day joined by "-" (2031-04-07). Every other line is ignored.

#include <optional>
#include <string>
#include <string_view>

namespace quib::about {

// "April 7, 2031" for "2031-04-07": the month's English name, the day without leading zeros and the
// year exactly as written. The year is four bytes (four digits, or "+" and three digits), the month
// and the day are unsigned whole numbers (an optional "+", leading zeros allowed). Any other text,
// and any date that is not on the calendar (a 13th month, February 31, April 31), is given back
// unchanged.
std::string release_date_words(std::string_view date);

// The release date of `version` in `changelog`, in words. The first heading whose text before its
// first " - " trims to `version` decides: nothing when the text after it is blank, otherwise
// release_date_words of that text, trimmed. Nothing when no heading names the version. Lines end at
// "\n"; a "\r" before it is dropped.
std::optional<std::string> changelog_release_date(std::string_view changelog, std::string_view version);

}  // namespace quib::about
