#pragma once
// The publication time of a release, as the update feed gives it (an RFC 3339 date and time with
// its offset) and as the launcher writes it for the pages: "2025-06-01 18:05:07.25 +02:00:00".

#include <optional>
#include <string>
#include <string_view>

namespace quib::update {

// `feed_time` ("2025-06-01T18:05:07.25+02:00", "2025-06-01T09:30:00Z") written as the date, a
// blank, the time with the hour unpadded and the fraction of the second down to its last non-zero
// digit (at least one digit), a blank and the offset with its seconds; the offset stays as the feed
// gave it. Nothing when the text is not a real RFC 3339 date and time.
std::optional<std::string> release_date_text(std::string_view feed_time);

}  // namespace quib::update
