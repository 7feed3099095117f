/*
 * Finds a version's heading in the changelog and turns its date into words. changelog_release_date
 * walks the text line by line and passes the trimmed date to release_date_words, which splits it,
 * reads each number strictly and checks the calendar. Text that fails any of these steps comes
 * back as it was.
 */
#include "about/release_date.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "support/calendar.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace quib::about {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

// Empty text is refused, so a lone "+" or a missing part is no number.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An unsigned whole number that fits in `T`: ASCII digits with at most one leading "+".
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
    // from_chars takes no leading "+", so one is removed here; a second one then fails the digit
    // check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    T value{};
    // A number too large for T sets error, so it is refused and does not wrap round.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The year: exactly four bytes, four digits or "+" and three digits.
std::optional<unsigned> read_year(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    return read_unsigned<unsigned>(text);
}

// Keeps empty parts: "2031--07" gives "2031", "" and "07", and an empty text gives one empty part.
// The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string release_date_words(std::string_view date) {
    const auto parts = split(date, '-');
    if (parts.size() != 3) return std::string(date);
    const auto year = read_year(parts[0]);
    const auto month = read_unsigned<std::uint64_t>(parts[1]);
    const auto day = read_unsigned<std::uint32_t>(parts[2]);
    // A day that the calendar does not have is no date at all, so it is not dressed up as one.
    if (!year || !month || !day || !support::is_calendar_date(*year, *month, *day)) return std::string(date);
    // The calendar check has already bounded the month, so the index stays within kMonths:
    // "2031-04-07" takes entry 3, April. The year is copied from the text and not from the number,
    // which keeps a "+".
    return std::string(kMonths[*month - 1]) + " " + std::to_string(*day) + ", " + std::string(parts[0]);
}

std::optional<std::string> changelog_release_date(std::string_view changelog, std::string_view version) {
    constexpr std::string_view kHeading = "## ";
    constexpr std::string_view kSeparator = " - ";
    std::size_t start = 0;
    while (start < changelog.size()) {
        std::size_t end = changelog.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended) end = changelog.size();
        std::string_view line = changelog.substr(start, end - start);
        // Moves on before any continue below, so a skipped line cannot be read twice. On a last
        // line without a newline this passes the end and stops the loop.
        start = end + 1;
        if (ended && line.ends_with('\r')) line.remove_suffix(1);

        // "### " headings fail here too, as their third character is "#" and not a blank.
        if (!line.starts_with(kHeading) || !support::is_valid_utf8(line)) continue;
        const std::string_view rest = line.substr(kHeading.size());
        // The blanks around the hyphen matter: in "1.2.0-rc1 - 2031-04-07" the match is at 9, past
        // the hyphen inside the version.
        const std::size_t separator = rest.find(kSeparator);
        if (separator == std::string_view::npos) continue;
        if (support::trim_unicode_space(rest.substr(0, separator)) != version) continue;

        const std::string_view date = support::trim_unicode_space(rest.substr(separator + kSeparator.size()));
        if (date.empty()) return std::nullopt;
        return release_date_words(date);
    }
    return std::nullopt;
}

}  // namespace quib::about
