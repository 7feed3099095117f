/*
 * Checks how an environment value becomes an optional home folder: unset, blank or invalid UTF-8
 * gives none, while a usable path keeps even its surrounding spaces. Each case is tried on the
 * value directly, then through the process environment.
 */
#include "core/launcher_home.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

namespace quib::core {
namespace {

struct HomeCase {
    const char* name;
    const char* value;   // nullptr: the variable is not set
    std::optional<std::string> home;
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class LauncherHome : public testing::TestWithParam<HomeCase> {};

TEST_P(LauncherHome, FollowsTheVariableRule) {
    const auto& c = GetParam();
    EXPECT_EQ(launcher_home_from(c.value), c.home);
    // setenv needs a real string, so the null case removes the variable instead, which also clears
    // what an earlier case set.
    if (c.value) ::setenv("QUIB_LAUNCHER_HOME", c.value, 1);
    else ::unsetenv("QUIB_LAUNCHER_HOME");
    EXPECT_EQ(launcher_home(), c.home);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherHome,
    testing::Values(HomeCase{"unset", nullptr, std::nullopt},
                    HomeCase{"empty", "", std::nullopt},
                    HomeCase{"spaces_only", "   \t ", std::nullopt},
                    HomeCase{"unicode_spaces_only", "\xE3\x80\x80\xC2\xA0", std::nullopt},
                    HomeCase{"plain", "/srv/quib", "/srv/quib"},
                    HomeCase{"spaces_around_kept", " /srv/quib ", " /srv/quib "},
                    HomeCase{"invalid_utf8", "/srv/\xFF", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace quib::core
