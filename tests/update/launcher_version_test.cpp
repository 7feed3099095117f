/*
 * Runs tables of strings through parse_launcher_version and compare_versions, to pin down which
 * strings count as a version and how two of them order.
 */
#include <gtest/gtest.h>

#include "update/launcher_version.hpp"

namespace {

using quib::update::compare_versions;
using quib::update::parse_launcher_version;

TEST(LauncherVersion, ReadsOnlyVersionNumbers) {
    for (const char* good : {"0.1.6", "1", "1.0", "10.20.30", "0.1.6-rc.1", "1.0.0+20261201", "1.0.0-alpha-1+b.7",
                             "007.1"}) {
        EXPECT_TRUE(parse_launcher_version(good)) << good;
    }
    // Comes to 65 characters, and its second number is also far too large for 64 bits.
    const std::string too_long = "1." + std::string(63, '1');
    for (const std::string& bad : std::initializer_list<std::string>{"", " 0.1.6", "0.1.6 ", "v0.1.6", "1..2", ".1", "1.", "1.a", "1.0-", "1.0+",
                                  "1.0-rc..1", "1.0-r c", "0.1.6/..", "../0.1.6", "1.0-\xC3\xBC",
                                  "99999999999999999999999", too_long}) {
        EXPECT_FALSE(parse_launcher_version(bad)) << bad;
    }
}

TEST(LauncherVersion, OrdersAsReleasesAreNumbered) {
    struct Row {
        const char* a;
        const char* b;
        int order;   // -1: a is older, 0: the same version, 1: a is newer
    };
    // Parts compare as numbers, so 0.1.10 is newer than 0.1.9 although it sorts earlier as text.
    // Missing parts count as zero, a pre-release comes before its release, and what follows a plus
    // sign does not count.
    const Row rows[] = {
        {"1.0", "1.0.0", 0},          {"1", "1.0.0.0", 0},          {"0.1.6", "0.1.5", 1},
        {"0.1.10", "0.1.9", 1},       {"0.2", "0.1.99", 1},         {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},                       {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},                      {"1.0.0-rc.1", "1.0-rc.1", 0},
        {"1.0.0+a", "1.0.0+b", 0},    {"007.1", "7.1", 0},          {"0.1.5-rc.1", "0.1.4", 1},
    };
    for (const auto& row : rows) {
        const auto a = parse_launcher_version(row.a);
        const auto b = parse_launcher_version(row.b);
        ASSERT_TRUE(a && b) << row.a << " " << row.b;
        const auto order = compare_versions(*a, *b);
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), row.order) << row.a << " against " << row.b;
        // Swapping the two must flip the sign, which catches a rule applied to one side only.
        const auto back = compare_versions(*b, *a);
        EXPECT_EQ(back < 0 ? -1 : (back > 0 ? 1 : 0), -row.order) << row.b << " against " << row.a;
    }
}

}  // namespace
