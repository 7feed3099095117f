// The release date of this version as the changelog gives it, and that date in words.

#include "about/release_date.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quib::about::changelog_release_date;
using quib::about::release_date_words;

// A case whose two strings are the same expects the input back untouched; the others expect it in
// words.
TEST(ReleaseDateWords, WritesRealDatesInWordsAndGivesBackEverythingElse) {
    struct Case {
        const char* date;
        const char* words;
    };
    // Month and day may carry one plus sign and leading zeros, so "0004" and "+007" read as 4 and
    // 7, while the year must be four characters long and is copied as it stands. 2000 is a leap
    // year because 400 divides it, 1900 is not. The two long numbers are 2^64 + 4 and 2^32 + 7: if
    // they wrapped around they would pass for April and the 7th.
    const Case cases[] = {
        {"2031-04-07", "April 7, 2031"},
        {"2031-4-7", "April 7, 2031"},
        {"2031-+4-07", "April 7, 2031"},
        {"2031-0004-+007", "April 7, 2031"},
        {"2031-01-31", "January 31, 2031"},
        {"2031-12-01", "December 1, 2031"},
        {"+031-04-07", "April 7, +031"},        // the year as written
        {"2032-02-29", "February 29, 2032"},    // a leap year
        {"2000-02-29", "February 29, 2000"},
        // Not on the calendar: no such day in that month.
        {"2031-02-31", "2031-02-31"},
        {"2031-02-29", "2031-02-29"},
        {"1900-02-29", "1900-02-29"},
        {"2031-04-31", "2031-04-31"},
        // Not the date form.
        {"2031-13-01", "2031-13-01"},
        {"2031-00-10", "2031-00-10"},
        {"2031-04-32", "2031-04-32"},
        {"2031-04-00", "2031-04-00"},
        {"31-04-07", "31-04-07"},
        {"20310-04-07", "20310-04-07"},
        {"2031-04", "2031-04"},
        {"2031-04-07-1", "2031-04-07-1"},
        {"2031--4-07", "2031--4-07"},
        {"2031-++4-07", "2031-++4-07"},
        {"2031-+-07", "2031-+-07"},
        {"2031-04- 7", "2031-04- 7"},
        {"203a-04-07", "203a-04-07"},
        {"2031-18446744073709551620-07", "2031-18446744073709551620-07"},   // past 64 bits
        {"2031-04-4294967303", "2031-04-4294967303"},                       // past 32 bits
        {"soon", "soon"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(release_date_words(c.date), c.words) << c.date;
}

// Every case looks for version 0.1.5, so headings of other versions have to be passed over.
TEST(ChangelogReleaseDate, TheFirstHeadingOfTheVersionDecides) {
    struct Case {
        const char* name;
        std::string changelog;
        // Empty when no date is found. A heading whose date is not a real one still gives its text
        // back as written.
        std::optional<std::string> released;
    };
    const std::string title = "# Changelog\n\nWhat changed.\n\n";
    // The version and the date are split at the first " - ", so "2031-04-07 - hotfix" is one
    // piece, is no date and comes back whole. A heading without that separator is passed over, and
    // a later one may still match. A heading with the separator but a blank date ends the search,
    // even with a good heading after it.
    const Case cases[] = {
        {"a real date", title + "## 0.1.5 - 2031-04-07\n\n### Apps\n\n- More.\n", "April 7, 2031"},
        {"February 31", title + "## 0.1.5 - 2031-02-31\n", "2031-02-31"},
        {"a word for a date", title + "## 0.1.5 - soon\n", "soon"},
        {"no heading at all", title + "- 0.1.5 - 2031-04-07\n", std::nullopt},
        {"an empty changelog", "", std::nullopt},
        {"only other versions", "## 0.1.4 - 2031-01-02\n## 0.1.6 - 2031-05-06\n", std::nullopt},
        {"newest first, this one second", "## 0.1.6 - 2031-05-06\n## 0.1.5 - 2031-04-07\n", "April 7, 2031"},
        {"white space around both parts", "##   0.1.5\t -  2031-04-07  \n", "April 7, 2031"},
        {"the first separator splits", "## 0.1.5 - 2031-04-07 - hotfix\n", "2031-04-07 - hotfix"},
        {"a hyphen without a space is no separator", "## 0.1.5 -2031-04-07\n## 0.1.5-\n", std::nullopt},
        {"a blank date stops the scan", "## 0.1.5 -   \n## 0.1.5 - 2031-04-07\n", std::nullopt},
        {"a blank date at the very end", "## 0.1.5 - ", std::nullopt},
        {"v0.1.5 is another version", "## v0.1.5 - 2031-04-07\n", std::nullopt},
        {"0.1.50 is another version", "## 0.1.50 - 2031-04-07\n", std::nullopt},
        {"no space after the signs", "##0.1.5 - 2031-04-07\n", std::nullopt},
        {"three signs", "### 0.1.5 - 2031-04-07\n", std::nullopt},
        {"an indented heading", " ## 0.1.5 - 2031-04-07\n", std::nullopt},
        {"CR LF line ends", "# Changelog\r\n\r\n## 0.1.5 - 2031-04-07\r\n- More.\r\n", "April 7, 2031"},
        {"a last line without a line feed", "# Changelog\n## 0.1.5 - 2031-04-07", "April 7, 2031"},
        {"a later heading after other ones", "## 0.1.5 without a date\n## 0.1.5 - 2031-04-07\n", "April 7, 2031"},
    };
    // The name is printed on failure because the changelog texts are hard to tell apart.
    for (const auto& c : cases) EXPECT_EQ(changelog_release_date(c.changelog, "0.1.5"), c.released) << c.name;
}

}  // namespace
